# The release of both platforms installs and chats on an arm64 Debian 11
# (glibc 2.31), run here under qemu: the installer picks the arm64 tl and
# Node, tl picks the arm64 Pi tree, and the real Pi runs on the arm64 Node.
DEBIAN_SUITE=bullseye
DEBIAN_ARCH=arm64
DEBIAN_RELEASE_DIR="${TL_E2E_FIXTURES:?}/dist-arm64"
source "$(dirname "$0")/debian_system.sh"
debian_scenario
