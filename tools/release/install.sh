#!/bin/sh
# Installs Tarnline's terminal launcher for the current user, without root:
#
#   curl -fsSL https://id.tarnline.app/tl/install.sh | sh
#   wget -qO- https://id.tarnline.app/tl/install.sh | sh
#
# It puts tl in ~/.local/bin (TL_INSTALL_DIR chooses another folder), the
# notices of the software tl carries in ~/.local/share/tarnline/NOTICES.txt
# (under XDG_DATA_HOME when that is set), a private Node 22 with its npm in
# ~/.tarnline/runtime/node, and the pinned Pi in ~/.tarnline/runtime/pi
# (through tl install-pi-runtime). Everything comes from the release host
# under TL_AUTH_HOST (default https://id.tarnline.app) followed by /tl, and is
# checked against the release's SHA256SUMS before it is used. Proxies come
# from the usual variables (https_proxy, no_proxy, ...), extra trust from
# SSL_CERT_FILE.
#
# tl is one self-contained program for Linux on x86-64 or arm64 that needs
# only glibc 2.28 or newer, and for macOS 11 or newer on Intel and Apple
# silicon; the installer refuses other systems up front and lets a run of
# the downloaded tl decide the rest.
#
# Running it again repairs or upgrades what is not current and leaves the
# rest alone. A failure says what failed and leaves the previous install as
# it was: the Node tree is unpacked and checked beside the old one and
# swapped in by renames, its manifest.json is written last, and tl is
# replaced by renaming a finished copy over it.
#
# Everything below is function definitions; the last line calls main, so a
# download cut off part-way runs nothing.

say() { printf 'tl: %s\n' "$*"; }
die() {
    printf 'tl: %s\n' "$*" >&2
    exit 1
}

# ---- the machine

check_platform() {
    os="$(uname -s 2>/dev/null || echo unknown)"
    machine="$(uname -m 2>/dev/null || echo unknown)"
    # The release names its files by system and architecture:
    # tl-<tl_os>-<tl_arch> and node-v<version>-<tl_os>-<node_arch>.tar.gz.
    case "$os/$machine" in
        Linux/x86_64 | Linux/amd64) tl_os=linux tl_arch=amd64 node_arch=x64 loader_arch=x86_64 ;;
        Linux/aarch64 | Linux/arm64)
            tl_os=linux tl_arch=arm64 node_arch=arm64 loader_arch=aarch64
            # A 32-bit system on a 64-bit ARM kernel (as Raspberry Pi OS
            # ships) says aarch64 too, but has no loader for 64-bit programs.
            # musl's is left to the C library check.
            if [ ! -e /lib/ld-linux-aarch64.so.1 ] && [ ! -e /lib/ld-musl-aarch64.so.1 ]; then
                die "this machine runs a 32-bit system on a 64-bit ARM processor (there is no /lib/ld-linux-aarch64.so.1); tl needs a 64-bit (arm64) Linux system."
            fi
            ;;
        Darwin/arm64) tl_os=darwin tl_arch=arm64 node_arch=arm64 ;;
        Darwin/x86_64)
            tl_os=darwin tl_arch=amd64 node_arch=x64
            # A shell under Rosetta on Apple silicon says x86_64 as well; the
            # processor gets its native build (an Intel Mac has no such key).
            if [ "$(sysctl -n sysctl.proc_translated 2>/dev/null)" = 1 ]; then
                tl_arch=arm64 node_arch=arm64
            fi
            ;;
        *) die "this installer supports Linux on x86-64 and on 64-bit ARM (arm64), and macOS on Intel and Apple silicon, only; this machine is $os on $machine." ;;
    esac
    case "$tl_os/$tl_arch" in
        darwin/arm64) platform_name="macOS on Apple silicon" ;;
        darwin/amd64) platform_name="macOS on Intel" ;;
        *) platform_name="Linux on $machine" ;;
    esac
}

# macos_older_than_floor VERSION: VERSION (such as 10.15.7) is below 11, the
# oldest macOS that tl and the Node it installs are built for.
macos_older_than_floor() {
    printf '%s\n' "$1" | awk -F. '{ exit !($1 + 0 < 11) }'
}

# A macOS this cannot name is left to the trial run of tl.
check_macos() {
    macos_version="$(sw_vers -productVersion 2>/dev/null || true)"
    case "$macos_version" in
        [0-9]*)
            if macos_older_than_floor "$macos_version"; then
                die "this Mac runs macOS $macos_version; tl needs macOS 11 (Big Sur) or newer. Update macOS and run this again."
            fi
            ;;
    esac
}

# glibc_older_than_floor VERSION: VERSION (such as 2.31) is below 2.28.
glibc_older_than_floor() {
    printf '%s\n' "$1" | awk -F. '{ exit !($1 + 0 < 2 || ($1 + 0 == 2 && $2 + 0 < 28)) }'
}

# tl is linked against glibc 2.28. Only what is known for sure is refused
# here; a C library this cannot name is left to the trial run of tl.
check_libc() {
    libc="$(getconf GNU_LIBC_VERSION 2>/dev/null || true)"
    case "$libc" in
        "glibc "[0-9]*.[0-9]*)
            glibc_version="${libc#glibc }"
            if glibc_older_than_floor "$glibc_version"; then
                die "this machine has glibc $glibc_version; tl needs glibc 2.28 or newer (Debian 10, Ubuntu 20.04, RHEL 8 and later have it). Upgrade the system and run this again."
            fi
            return 0
            ;;
    esac
    if ldd --version 2>&1 | grep -qi musl || [ -e "/lib/ld-musl-$loader_arch.so.1" ]; then
        die "this machine's C library is musl (as on Alpine Linux); tl needs glibc 2.28 or newer and does not run on musl."
    fi
}

# ---- tools

need() {
    command -v "$1" >/dev/null 2>&1 || die "this installer needs $1; install it and run this again"
}

find_tools() {
    need uname
    need tar
    need gzip
    need awk
    need mktemp
    need find
    need id
    if command -v sha256sum >/dev/null 2>&1; then
        sha256_tool=sha256sum
    elif command -v shasum >/dev/null 2>&1; then
        sha256_tool=shasum
    else
        die "this installer needs sha256sum or shasum to check the downloads; install either and run this again"
    fi
    if command -v curl >/dev/null 2>&1; then
        downloader=curl
    elif command -v wget >/dev/null 2>&1; then
        downloader=wget
    else
        die "this installer needs curl or wget; install either and run this again"
    fi
}

sha256() {
    if [ "$sha256_tool" = sha256sum ]; then
        sha256sum "$1" | cut -d' ' -f1
    else
        shasum -a 256 "$1" | cut -d' ' -f1
    fi
}

# fetch URL FILE: the body of a 200 answer in FILE, or a failure.
fetch() {
    if [ "$downloader" = curl ]; then
        if [ -n "${SSL_CERT_FILE:-}" ]; then
            curl -fsSL --retry 2 --cacert "$SSL_CERT_FILE" -o "$2" "$1"
        else
            curl -fsSL --retry 2 -o "$2" "$1"
        fi
    else
        if [ -n "${SSL_CERT_FILE:-}" ]; then
            wget -q --tries=3 --ca-certificate="$SSL_CERT_FILE" -O "$2" "$1"
        else
            wget -q --tries=3 -O "$2" "$1"
        fi
    fi
}

# looks_like_html FILE: a captive portal or proxy error page, not our file.
looks_like_html() {
    dd if="$1" bs=512 count=1 2>/dev/null | tr -d ' \t\r\n' | grep -qiE '^<(!doctype|html|head|body)'
}

# ---- one install at a time, in a work folder beside the runtime

cleanup() {
    [ -n "$work" ] && rm -rf "$work"
    [ -n "$locked" ] && rm -rf "$lock"
}

# running PID: the process exists and has not ended (a killed run's process
# may linger as a zombie until its parent reaps it). A Mac has no /proc.
running() {
    kill -0 "$1" 2>/dev/null || return 1
    if [ -r "/proc/$1/status" ]; then
        ! grep -q '^State:[[:space:]]*Z' "/proc/$1/status" 2>/dev/null
    else
        case "$(ps -o stat= -p "$1" 2>/dev/null)" in
            Z*) return 1 ;;
        esac
    fi
}

# shell_word TEXT: TEXT as one shell word, quoted only when it must be, so
# that a command shown with it can be pasted as it stands.
shell_word() {
    case "$1" in
        '' | *[!A-Za-z0-9/._+,:@%=-]*) ;;
        *)
            printf '%s' "$1"
            return
            ;;
    esac
    rest="$1" quoted=""
    while :; do
        case "$rest" in
            *"'"*)
                quoted="$quoted${rest%%"'"*}'\\''"
                rest="${rest#*"'"}"
                ;;
            *) break ;;
        esac
    done
    printf "'%s%s'" "$quoted" "$rest"
}

# FOLDER: refused, as tl refuses it, when someone but this user could change
# what tl would read and run from it: another owner, or write access for
# group or others. A link the user put in its place is followed and the
# folder behind it checked (the fix is then to the link); a missing folder
# is made owner-only below.
users_own() {
    [ -e "$1" ] || return 0
    if [ -L "$1" ]; then
        subject="$1 is a link to $(cd -P "$1" && pwd -P), which"
        owner_fix="link it to a folder of your own"
        mode_fix="$owner_fix"
    else
        subject="$1"
        word="$(shell_word "$1")"
        owner_fix="move it aside: mv $word $(shell_word "$1.foreign")"
        mode_fix="run: chmod go-w $word"
    fi
    [ -n "$(find -H "$1" -prune -user "$(id -u)")" ] ||
        die "$subject belongs to another user; $owner_fix"
    [ -z "$(find -H "$1" -prune \( -perm -020 -o -perm -002 \))" ] ||
        die "$subject is writable by other users; $mode_fix"
}

take_lock() {
    mkdir "$lock" 2>/dev/null && return 0
    holder="$(cat "$lock/pid" 2>/dev/null || true)"
    if [ -n "$holder" ] && running "$holder"; then
        die "another install is running (process $holder); wait for it to finish"
    fi
    # The last install was killed; its work folders go with its lock.
    rm -rf "$lock"
    mkdir "$lock" 2>/dev/null || die "cannot create $lock"
}

# ---- the release's checksum list; everything else is checked against it

listed() { # name: its digest in SHA256SUMS, or nothing
    awk -v want="$1" 'NF == 2 { n = $2; sub(/^\*/, "", n); if (n == want && length($1) == 64) { print tolower($1); exit } }' "$sums"
}
must_list() {
    digest="$(listed "$1")"
    [ -n "$digest" ] || die "$release/SHA256SUMS lists no $1; the release is incomplete. Nothing was changed."
    printf '%s\n' "$digest"
}

# download REMOTE-PATH FILE DIGEST WHAT: fetched and verified, or a failure.
download() {
    fetch "$release/$1" "$2" || die "could not download $release/$1 ($4); check the connection and run this again. Nothing was changed."
    got="$(sha256 "$2")"
    if [ "$got" != "$3" ]; then
        if looks_like_html "$2"; then
            die "$release/$1 came back as an HTML page, not $4 (a proxy or login page in the way?). Nothing was changed."
        fi
        die "$release/$1 ($4) does not match the release's checksum (got $got, expected $3); refusing to install it. Nothing was changed."
    fi
}

# ---- tl: downloaded, verified and tried before anything is put in place

try_tl() {
    download "bin/$tl_name" "$work/tl" "$tl_digest" "the tl program"
    chmod 0755 "$work/tl"
    if ! tl_version="$("$work/tl" --version 2>"$work/tl.err" </dev/null)"; then
        needed="$(sed -n "s/.*GLIBC_\([0-9.]*\)' not found.*/\1/p" "$work/tl.err" | sort -t. -k1,1n -k2,2n | tail -n 1)"
        if [ -n "$needed" ]; then
            die "tl needs glibc $needed or newer; this machine has ${glibc_version:-an unknown C library}. Upgrade the system and run this again."
        fi
        die "the downloaded tl does not run on this machine: $(cat "$work/tl.err")"
    fi
    tl_version="${tl_version#tl }"
}

# ---- the managed Node tree, with its npm

node_current() {
    [ -f "$manifest" ] && [ ! -L "$node_root" ] && [ -d "$node_root" ] &&
        [ -f "$node_root/bin/node" ] && [ ! -L "$node_root/bin/node" ] &&
        [ -f "$node_root/$npm_cli" ] || return 1
    grep -q "\"sha256\": \"$node_digest\"" "$manifest" || return 1
    [ "$("$node_root/bin/node" --version 2>/dev/null)" = "v$node_version" ]
}

install_node() {
    if node_current; then
        node_note="Node $node_version already in place"
        return 0
    fi
    say "downloading Node $node_version ..."
    download "bin/$node_archive" "$work/$node_archive" "$node_digest" "the Node $node_version archive"
    stage="$(mktemp -d "$runtime/.node-stage-XXXXXX")" || die "cannot create a folder in $runtime"
    tar -xzf "$work/$node_archive" -C "$stage" --no-same-owner ||
        die "could not unpack $node_archive (disk full?). Nothing was changed."
    { [ -d "$stage/node" ] && [ ! -L "$stage/node" ]; } || die "$node_archive holds no node folder. Nothing was changed."
    for entry in "$stage"/* "$stage"/.[!.]*; do
        [ -e "$entry" ] || [ -L "$entry" ] || continue
        [ "$entry" = "$stage/node" ] || die "$node_archive holds more than the node folder. Nothing was changed."
    done
    [ "$("$stage/node/bin/node" --version 2>/dev/null)" = "v$node_version" ] ||
        die "the Node in $node_archive does not run as v$node_version. Nothing was changed."
    # tl installs Pi's web-search package with this npm, run by this Node.
    { [ -f "$stage/node/$npm_cli" ] && [ ! -L "$stage/node/$npm_cli" ]; } ||
        die "$node_archive holds no npm ($npm_cli). Nothing was changed."
    npm_version="$(npm_config_update_notifier=false "$stage/node/bin/node" "$stage/node/$npm_cli" --version 2>/dev/null </dev/null)"
    case "$npm_version" in
        [0-9]*.[0-9]*) ;;
        *) die "the npm in $node_archive does not run. Nothing was changed." ;;
    esac
    chmod 0755 "$stage/node"
    # The old tree moves aside before the new one moves in (a folder cannot
    # be renamed over another). In between there is no node folder while the
    # old manifest still stands, which tl reports as a damaged install rather
    # than a half tree it would run.
    if [ -e "$node_root" ] || [ -L "$node_root" ]; then
        mv "$node_root" "$stage/old" || die "could not move the old $node_root aside. Nothing was changed."
    fi
    if ! mv "$stage/node" "$node_root"; then
        [ -e "$stage/old" ] && mv "$stage/old" "$node_root"
        die "could not put the new Node tree in place at $node_root; the old one was kept."
    fi
    { printf '{\n  "node": {\n    "version": "%s",\n    "archive": "%s",\n    "sha256": "%s"\n  }\n}\n' \
        "$node_version" "$node_archive" "$node_digest" >"$runtime/.manifest.json.new" &&
        chmod 0644 "$runtime/.manifest.json.new" &&
        mv -f "$runtime/.manifest.json.new" "$manifest"; } ||
        die "could not write $manifest"
    rm -rf "$stage"
    node_note="Node $node_version installed in $node_root"
    changed=1
}

# ---- Pi, through the new tl before it replaces the old one (it knows the Pi
# version it pins; a failure here leaves the previous tl in place)

install_pi() {
    pi_dir="$runtime/pi"
    pi_before="$(ls -di "$pi_dir" 2>/dev/null || true)"
    "$work/tl" install-pi-runtime </dev/null ||
        die "tl could not install Pi (see above); the previous tl was kept. Run this again when the connection is back."
    pi_after="$(ls -di "$pi_dir" 2>/dev/null || true)"
    pi_version="$(sed -n 's/^[[:space:]]*"version":[[:space:]]*"\([^"]*\)".*/\1/p' "$pi_dir/node_modules/@earendil-works/pi-coding-agent/package.json" 2>/dev/null | head -n 1)"
    [ -n "$pi_version" ] || die "tl did not put Pi in place in $pi_dir; run this again."
}

# place FILE TARGET MODE: TARGET becomes a copy of FILE by renaming a
# finished copy over it; an identical TARGET is left alone. Succeeds with
# "placed" set when it wrote.
place() {
    placed=""
    [ -f "$2" ] && [ "$(sha256 "$1")" = "$(sha256 "$2" 2>/dev/null)" ] && return 0
    temp="$(mktemp "$(dirname "$2")/.tl-install-XXXXXX")" || return 1
    if ! cp "$1" "$temp" || ! chmod "$3" "$temp" || ! mv -f "$temp" "$2"; then
        rm -f "$temp"
        return 1
    fi
    placed=1
}

# ---- tl itself, and beside it the notices of what it carries

install_tl() {
    target="$install_dir/tl"
    mkdir -p "$install_dir" || die "cannot create $install_dir"
    place "$work/tl" "$target" 0755 || die "could not install tl to $target; the previous one (if any) was kept."
    if [ -n "$placed" ]; then
        tl_note="tl $tl_version installed to $target"
        changed=1
    else
        tl_note="tl $tl_version already in place at $target"
    fi
}

install_notices() {
    notices_note=""
    [ -n "$notices_digest" ] || return 0
    mkdir -p "$notices_dir" || die "cannot create $notices_dir"
    place "$work/NOTICES.txt" "$notices_dir/NOTICES.txt" 0644 ||
        die "could not write $notices_dir/NOTICES.txt"
    if [ -n "$placed" ]; then
        notices_note="notices of the software tl carries in $notices_dir/NOTICES.txt"
        changed=1
    fi
}

main() {
    set -u
    check_platform
    if [ "$tl_os" = darwin ]; then
        check_macos
    else
        check_libc
    fi

    base="${TL_AUTH_HOST:-https://id.tarnline.app}"
    base="${base%/}"
    case "$base" in
        http://* | https://*) ;;
        *) die "TL_AUTH_HOST must be an http:// or https:// address, not \"$base\"" ;;
    esac
    release="$base/tl"

    { [ -n "${HOME:-}" ] && [ -d "$HOME" ]; } || die "HOME is not set to a folder"
    install_dir="${TL_INSTALL_DIR:-$HOME/.local/bin}"
    case "$install_dir" in
        /*) ;;
        *) die "TL_INSTALL_DIR must be an absolute path, not \"$install_dir\"" ;;
    esac
    # A relative XDG_DATA_HOME is to be ignored, as the base directory rules say.
    case "${XDG_DATA_HOME:-}" in
        /*) notices_dir="$XDG_DATA_HOME/tarnline" ;;
        *) notices_dir="$HOME/.local/share/tarnline" ;;
    esac
    launcher_home="$HOME/.tarnline"
    runtime="$launcher_home/runtime"
    node_root="$runtime/node"
    manifest="$runtime/manifest.json"
    npm_cli="lib/node_modules/npm/bin/npm-cli.js"

    find_tools

    users_own "$launcher_home"
    users_own "$runtime"
    umask 022
    mkdir -p "$runtime" || die "cannot create $runtime"
    # Owner-only, but nothing is changed through a link the user put in
    # place of a folder: the folder behind it keeps the user's mode.
    for folder in "$launcher_home" "$runtime"; do
        [ -L "$folder" ] || chmod 0700 "$folder" || die "cannot set the permissions of $folder"
    done

    lock="$launcher_home/.install.lock"
    locked=""
    work=""
    trap cleanup EXIT
    trap 'exit 130' INT
    trap 'exit 143' TERM
    trap 'exit 129' HUP
    take_lock
    locked=1
    echo $$ >"$lock/pid"
    rm -rf "$launcher_home"/.install-?????? "$runtime"/.node-stage-?????? "$runtime"/.node-old-??????
    work="$(mktemp -d "$launcher_home/.install-XXXXXX")" || die "cannot create a work folder in $launcher_home"

    sums="$work/SHA256SUMS"
    fetch "$release/SHA256SUMS" "$sums" || die "could not download $release/SHA256SUMS; check the connection (and https_proxy) and run this again. Nothing was changed."
    if looks_like_html "$sums"; then
        die "$release/SHA256SUMS came back as an HTML page, not a checksum list (a proxy or login page in the way?). Nothing was changed."
    fi

    tl_name="tl-$tl_os-$tl_arch"
    tl_digest="$(listed "$tl_name")"
    # Every release has the first platform's tl; one without another
    # platform's was made before that platform was added.
    if [ -z "$tl_digest" ] && [ "$tl_name" != tl-linux-amd64 ]; then
        die "$release has no tl for $platform_name ($tl_name is not in its SHA256SUMS). Nothing was changed."
    fi
    tl_digest="$(must_list "$tl_name")" || exit 1
    node_platform="$tl_os-$node_arch"
    node_archive="$(awk -v platform="$node_platform" 'NF == 2 { n = $2; sub(/^\*/, "", n); if (n ~ ("^node-v[0-9]+\\.[0-9]+\\.[0-9]+-" platform "\\.tar\\.gz$")) { print n; exit } }' "$sums")"
    [ -n "$node_archive" ] || die "$release/SHA256SUMS lists no Node archive (node-v*-$node_platform.tar.gz); the release is incomplete. Nothing was changed."
    node_digest="$(must_list "$node_archive")" || exit 1
    node_version="${node_archive#node-v}"
    node_version="${node_version%-"$node_platform".tar.gz}"
    # Releases made before the notices file existed list none.
    notices_digest="$(listed NOTICES.txt)"

    try_tl
    if [ -n "$notices_digest" ]; then
        download NOTICES.txt "$work/NOTICES.txt" "$notices_digest" "the notices file"
    fi
    changed=""
    install_node
    install_pi
    install_tl
    install_notices

    if [ "$pi_before" = "$pi_after" ] && [ -z "$changed" ]; then
        say "everything is already current (tl $tl_version, Node $node_version, Pi $pi_version); nothing was changed."
    else
        say "$tl_note"
        say "$node_note"
        if [ "$pi_before" = "$pi_after" ]; then
            say "Pi $pi_version already in place in $pi_dir"
        else
            say "Pi $pi_version installed in $pi_dir"
        fi
        [ -z "$notices_note" ] || say "$notices_note"
    fi
    case ":${PATH:-}:" in
        *":$install_dir:"*) say "start it with: tl" ;;
        *)
            # The file a login shell reads: a Mac's Terminal starts zsh as one.
            # Shown as the user would type it, so the tilde stays.
            # shellcheck disable=SC2088
            profile="~/.profile"
            # shellcheck disable=SC2088
            [ "$tl_os" != darwin ] || profile="~/.zprofile"
            say "$install_dir is not on your PATH; add it (for example in $profile):"
            # shellcheck disable=SC2016 # the line to paste, $PATH unexpanded
            printf '    export PATH="%s:$PATH"\n' "$install_dir"
            ;;
    esac
}

main "$@"
