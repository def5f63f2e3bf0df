#!/bin/sh
# Installs Tarnline's terminal launcher for the current user, without root:
#
#   curl -fsSL https://id.tarnline.app/tl/install.sh | sh
#
# It puts tl in ~/.local/bin (TL_INSTALL_DIR chooses another folder), a
# private Node 22 in ~/.tarnline/runtime/node, and the pinned Pi in
# ~/.tarnline/runtime/pi (through tl install-pi-runtime). Everything comes
# from the release host under TL_AUTH_HOST (default https://id.tarnline.app)
# followed by /tl, and is checked against the release's SHA256SUMS before it
# is used. Proxies come from the usual variables (https_proxy, no_proxy, ...),
# extra trust from SSL_CERT_FILE.
#
# Running it again repairs or upgrades what is not current and leaves the
# rest alone. A failure says what failed and leaves the previous install as
# it was: the Node tree is unpacked and checked beside the old one and
# swapped in by renames, its manifest.json is written last, and tl is
# replaced by renaming a finished copy over it.
set -u

say() { printf 'tl: %s\n' "$*"; }
die() {
    printf 'tl: %s\n' "$*" >&2
    exit 1
}

base="${TL_AUTH_HOST:-https://id.tarnline.app}"
base="${base%/}"
case "$base" in
    http://* | https://*) ;;
    *) die "TL_AUTH_HOST must be an http:// or https:// address, not \"$base\"" ;;
esac
release="$base/tl"

os="$(uname -s 2>/dev/null || echo unknown)"
arch="$(uname -m 2>/dev/null || echo unknown)"
case "$os/$arch" in
    Linux/x86_64 | Linux/amd64) ;;
    *) die "this installer supports Linux on x86-64 only for now; this machine is $os on $arch." ;;
esac

[ -n "${HOME:-}" ] && [ -d "$HOME" ] || die "HOME is not set to a folder"
install_dir="${TL_INSTALL_DIR:-$HOME/.local/bin}"
case "$install_dir" in
    /*) ;;
    *) die "TL_INSTALL_DIR must be an absolute path, not \"$install_dir\"" ;;
esac
launcher_home="$HOME/.tarnline"
runtime="$launcher_home/runtime"

# ---- tools

need() {
    command -v "$1" >/dev/null 2>&1 || die "this installer needs $1; install it with your package manager and run it again"
}
need uname
need tar
need gzip
need awk
need mktemp
if command -v sha256sum >/dev/null 2>&1; then
    sha256() { sha256sum "$1" | cut -d' ' -f1; }
elif command -v shasum >/dev/null 2>&1; then
    sha256() { shasum -a 256 "$1" | cut -d' ' -f1; }
else
    die "this installer needs sha256sum (coreutils) or shasum (perl) to check the downloads"
fi
if command -v curl >/dev/null 2>&1; then
    downloader=curl
elif command -v wget >/dev/null 2>&1; then
    downloader=wget
else
    die "this installer needs curl or wget"
fi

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
    dd if="$1" bs=512 count=1 2>/dev/null | tr -d ' \t\r\n' | grep -qi '^<\(!doctype\|html\|head\|body\)'
}

# ---- the shared libraries the release tl loads

ldconfig_bin=""
for candidate in "$(command -v ldconfig 2>/dev/null || true)" /sbin/ldconfig /usr/sbin/ldconfig; do
    if [ -n "$candidate" ] && [ -x "$candidate" ]; then
        ldconfig_bin="$candidate"
        break
    fi
done
library_cache=""
if [ -n "$ldconfig_bin" ]; then
    library_cache="$("$ldconfig_bin" -p 2>/dev/null || true)"
fi

# has_library SONAME: the loader finds a 64-bit x86 copy of SONAME.
has_library() {
    if [ -n "$library_cache" ]; then
        printf '%s\n' "$library_cache" | awk -v so="$1" '$1 == so && /x86-64/ { found = 1 } END { exit !found }'
        return
    fi
    for dir in /lib/x86_64-linux-gnu /usr/lib/x86_64-linux-gnu /lib64 /usr/lib64 /usr/local/lib; do
        [ -e "$dir/$1" ] && return 0
    done
    return 1
}

missing=""
check_library() { # soname what debian-package fedora-package
    if ! has_library "$1"; then
        missing="$missing
  $2 ($1): sudo apt-get install $3   (Debian/Ubuntu)   or   sudo dnf install $4   (Fedora)"
    fi
}
check_library libcurl.so.4 "libcurl 4" libcurl4 libcurl
check_library libcrypto.so.3 "OpenSSL 3 libcrypto" libssl3 openssl-libs
check_library libarchive.so.13 "libarchive 13" libarchive13 libarchive
if [ -n "$missing" ]; then
    die "this machine lacks shared libraries that tl loads; install them and run this again:$missing
  (on Ubuntu 24.04 the Debian names end in t64: libcurl4t64, libssl3t64, libarchive13t64)"
fi

# ---- one install at a time, in a work folder beside the runtime

umask 022
mkdir -p "$runtime" || die "cannot create $runtime"
chmod 0700 "$launcher_home" "$runtime" || die "cannot set the permissions of $runtime"

lock="$launcher_home/.install.lock"
locked=""
work=""
cleanup() {
    [ -n "$work" ] && rm -rf "$work"
    [ -n "$locked" ] && rm -rf "$lock"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

# running PID: the process exists and has not ended (a killed run's process
# may linger as a zombie until its parent reaps it).
running() {
    kill -0 "$1" 2>/dev/null || return 1
    ! grep -q '^State:[[:space:]]*Z' "/proc/$1/status" 2>/dev/null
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
take_lock
locked=1
echo $$ >"$lock/pid"
rm -rf "$launcher_home"/.install-?????? "$runtime"/.node-stage-?????? "$runtime"/.node-old-??????
work="$(mktemp -d "$launcher_home/.install-XXXXXX")" || die "cannot create a work folder in $launcher_home"

# ---- the release's checksum list first; everything else is checked against it

sums="$work/SHA256SUMS"
fetch "$release/SHA256SUMS" "$sums" || die "could not download $release/SHA256SUMS; check the connection (and https_proxy) and run this again. Nothing was changed."
if looks_like_html "$sums"; then
    die "$release/SHA256SUMS came back as an HTML page, not a checksum list (a proxy or login page in the way?). Nothing was changed."
fi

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

tl_name="tl-linux-amd64"
tl_digest="$(must_list "$tl_name")" || exit 1
node_archive="$(awk 'NF == 2 { n = $2; sub(/^\*/, "", n); if (n ~ /^node-v[0-9]+\.[0-9]+\.[0-9]+-linux-x64\.tar\.gz$/) { print n; exit } }' "$sums")"
[ -n "$node_archive" ] || die "$release/SHA256SUMS lists no Node archive (node-v*-linux-x64.tar.gz); the release is incomplete. Nothing was changed."
node_digest="$(must_list "$node_archive")" || exit 1
node_version="${node_archive#node-v}"
node_version="${node_version%-linux-x64.tar.gz}"

# ---- tl: downloaded, verified and tried before anything is put in place

download "bin/$tl_name" "$work/tl" "$tl_digest" "the tl program"
chmod 0755 "$work/tl"
if ! tl_version="$("$work/tl" --version 2>"$work/tl.err")"; then
    needed="$(sed -n "s/.*GLIBC_\([0-9.]*\)' not found.*/\1/p" "$work/tl.err" | sort -t. -k1,1n -k2,2n | tail -n 1)"
    have="$(getconf GNU_LIBC_VERSION 2>/dev/null || echo "no glibc")"
    if [ -n "$needed" ]; then
        die "tl needs glibc $needed or newer; this machine has $have. Upgrade the system (for example Debian 13, Ubuntu 24.04 or Fedora 40) and run this again."
    fi
    die "the downloaded tl does not run on this machine: $(cat "$work/tl.err")"
fi
tl_version="${tl_version#tl }"

# ---- the managed Node tree

node_root="$runtime/node"
manifest="$runtime/manifest.json"
node_current() {
    [ -f "$manifest" ] && [ ! -L "$node_root" ] && [ -d "$node_root" ] &&
        [ -f "$node_root/bin/node" ] && [ ! -L "$node_root/bin/node" ] || return 1
    grep -q "\"sha256\": \"$node_digest\"" "$manifest" || return 1
    [ "$("$node_root/bin/node" --version 2>/dev/null)" = "v$node_version" ]
}
changed=""
if node_current; then
    node_note="Node $node_version already in place"
else
    say "downloading Node $node_version ..."
    download "bin/$node_archive" "$work/$node_archive" "$node_digest" "the Node $node_version archive"
    stage="$(mktemp -d "$runtime/.node-stage-XXXXXX")" || die "cannot create a folder in $runtime"
    tar -xzf "$work/$node_archive" -C "$stage" --no-same-owner ||
        die "could not unpack $node_archive (disk full?). Nothing was changed."
    [ -d "$stage/node" ] && [ ! -L "$stage/node" ] || die "$node_archive holds no node folder. Nothing was changed."
    for entry in "$stage"/* "$stage"/.[!.]*; do
        [ -e "$entry" ] || [ -L "$entry" ] || continue
        [ "$entry" = "$stage/node" ] || die "$node_archive holds more than the node folder. Nothing was changed."
    done
    [ "$("$stage/node/bin/node" --version 2>/dev/null)" = "v$node_version" ] ||
        die "the Node in $node_archive does not run as v$node_version. Nothing was changed."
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
    printf '{\n  "node": {\n    "version": "%s",\n    "archive": "%s",\n    "sha256": "%s"\n  }\n}\n' \
        "$node_version" "$node_archive" "$node_digest" >"$runtime/.manifest.json.new" &&
        chmod 0644 "$runtime/.manifest.json.new" &&
        mv -f "$runtime/.manifest.json.new" "$manifest" ||
        die "could not write $manifest"
    rm -rf "$stage"
    node_note="Node $node_version installed in $node_root"
    changed=1
fi

# ---- Pi, through the new tl before it replaces the old one (it knows the Pi
# version it pins; a failure here leaves the previous tl in place)

pi_dir="$runtime/pi"
pi_before="$(ls -di "$pi_dir" 2>/dev/null || true)"
"$work/tl" install-pi-runtime || die "tl could not install Pi (see above); the previous tl was kept. Run this again when the connection is back."
pi_after="$(ls -di "$pi_dir" 2>/dev/null || true)"
pi_version="$(sed -n 's/^[[:space:]]*"version":[[:space:]]*"\([^"]*\)".*/\1/p' "$pi_dir/node_modules/@earendil-works/pi-coding-agent/package.json" 2>/dev/null | head -n 1)"
[ -n "$pi_version" ] || die "tl did not put Pi in place in $pi_dir; run this again."

# ---- tl itself

target="$install_dir/tl"
mkdir -p "$install_dir" || die "cannot create $install_dir"
if [ -f "$target" ] && cmp -s "$work/tl" "$target"; then
    tl_note="tl $tl_version already in place at $target"
else
    temp="$(mktemp "$install_dir/.tl-install-XXXXXX")" || die "cannot write to $install_dir"
    if ! cp "$work/tl" "$temp" || ! chmod 0755 "$temp" || ! mv -f "$temp" "$target"; then
        rm -f "$temp"
        die "could not install tl to $target; the previous one (if any) was kept."
    fi
    tl_note="tl $tl_version installed to $target"
    changed=1
fi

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
fi
case ":${PATH:-}:" in
    *":$install_dir:"*) say "start it with: tl" ;;
    *)
        say "$install_dir is not on your PATH; add it (for example in ~/.profile):"
        printf '    export PATH="%s:$PATH"\n' "$install_dir"
        ;;
esac
