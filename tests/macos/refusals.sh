#!/usr/bin/env bash
# A file the Mac build must never ship, and the checker's refusal of it:
#
#   refusals.sh CASE CHECKER ARCH ZIG TL
#
# Each case makes its file for real (with the build's own Zig, or from a
# copy of the built tl changed in one place) and passes when the checker
# refuses it, saying why.
set -euo pipefail
case="$1" checker="$2" arch="$3" zig="$4" tl="$5"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"

other=aarch64
[[ "$arch" == aarch64 ]] && other=x86_64
printf 'int main(void) { return 0; }\n' >hello.c

# patchByte FILE OFFSET XOR: flips bits of one byte in place.
patchByte() {
    local byte
    byte=$(od -An -tu1 -j "$2" -N1 "$1" | tr -d ' ')
    printf "$(printf '\\%03o' $((byte ^ $3)))" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none
}
# signatureOffset FILE: where LC_CODE_SIGNATURE says the signature starts.
signatureOffset() {
    llvm-objdump --macho --private-headers "$1" |
        awk '/cmd LC_CODE_SIGNATURE/ { found = 1 } found && /dataoff/ { print $2; exit }'
}

expectRefusal() { # FILE, text the refusal must hold
    local out
    if out="$("$checker" --arch "$arch" --floor 11.0 "$1" 2>&1)"; then
        echo "accepted: $out"
        exit 1
    fi
    [[ "$out" == *"$2"* ]] || { echo "refused, but without \"$2\": $out"; exit 1; }
    echo "refused as expected: $out"
}

case "$case" in
    other_architecture)
        "$zig" cc -target "$other-macos.11.0" hello.c -o hello
        expectRefusal hello "built for $([[ $other == aarch64 ]] && echo arm64 || echo x86_64), not"
        ;;
    newer_macos)
        "$zig" cc -target "$arch-macos.13.0" hello.c -o hello
        expectRefusal hello "needs macOS 13.0.0, above the floor 11.0.0"
        ;;
    library_outside_the_system)
        printf 'int answer(void) { return 42; }\n' >answer.c
        "$zig" cc -target "$arch-macos.11.0" -shared answer.c -o libanswer.dylib \
            -Wl,-install_name,/usr/local/lib/libanswer.dylib
        printf 'int answer(void);\nint main(void) { return answer(); }\n' >uses.c
        "$zig" cc -target "$arch-macos.11.0" uses.c -L. -lanswer -o uses
        expectRefusal uses "loads /usr/local/lib/libanswer.dylib, which is outside /usr/lib and /System/Library"
        ;;
    not_position_independent)
        # The header's flags (offset 24): MH_PIE is 0x200000, bit 5 of byte 26.
        cp "$tl" tl
        patchByte tl 26 0x20
        expectRefusal tl "not position-independent"
        ;;
    changed_page)
        # One byte of code changed after signing: its page hash no longer matches.
        cp "$tl" tl
        patchByte tl $(($(signatureOffset tl) / 2)) 0x01
        expectRefusal tl "page hashes does not match the file (page "
        ;;
    changed_code_directory)
        # A stored page hash changed: it no longer matches its page.
        cp "$tl" tl
        offset="$(signatureOffset tl)"
        # The CodeDirectory is the first blob (its offset at 16 in the
        # super blob); its hashes start at its own offset 16 (big-endian).
        cd=$((offset + $(od -An -tu1 -j $((offset + 16)) -N4 tl | awk '{ print $1 * 16777216 + $2 * 65536 + $3 * 256 + $4 }')))
        hashes=$(od -An -tu1 -j $((cd + 16)) -N4 tl | awk '{ print $1 * 16777216 + $2 * 65536 + $3 * 256 + $4 }')
        patchByte tl $((cd + hashes)) 0x80
        expectRefusal tl "page hashes does not match the file (page 0)"
        ;;
    truncated_signature)
        cp "$tl" tl
        truncate -s $(($(signatureOffset tl) + 64)) tl
        expectRefusal tl "the code signature lies outside the file"
        ;;
    linux_program)
        expectRefusal /bin/true "not a 64-bit Mach-O file"
        ;;
    cut_load_commands)
        # The file ends inside its load commands.
        cp "$tl" tl
        truncate -s 200 tl
        expectRefusal tl "the load commands run past the file"
        ;;
    missing_function)
        # The link against macOS's libSystem stubs is the check that no
        # function macOS lacks is called: pipe2 is Linux's alone. The same
        # program with pipe links, so the failure is the missing function's.
        printf '#include <unistd.h>\nint main(void) { int p[2]; return pipe(p); }\n' >pipe.c
        "$zig" cc -target "$arch-macos.11.0" pipe.c -o pipe
        printf '#include <fcntl.h>\nint pipe2(int[2], int);\nint main(void) { int p[2]; return pipe2(p, O_CLOEXEC); }\n' >pipe2.c
        if out="$("$zig" cc -target "$arch-macos.11.0" pipe2.c -o pipe2 2>&1)"; then
            echo "a call to pipe2 linked for macOS"
            exit 1
        fi
        [[ "$out" == *"undefined reference to symbol '_pipe2'"* ]] || { echo "failed otherwise: $out"; exit 1; }
        echo "refused as expected: $out"
        ;;
    *)
        echo "unknown case $case" >&2
        exit 2
        ;;
esac
