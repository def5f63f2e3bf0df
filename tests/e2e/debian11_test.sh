# The release installs and chats on Debian 11 (glibc 2.31, OpenSSL 1.1.1):
# the oldest system it promises to run on.
DEBIAN_SUITE=bullseye
source "$(dirname "$0")/debian_system.sh"
debian_scenario
