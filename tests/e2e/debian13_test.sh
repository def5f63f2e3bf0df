# The release installs and chats on Debian 13, the newest libraries it meets.
DEBIAN_SUITE=trixie
source "$(dirname "$0")/debian_system.sh"
debian_scenario
