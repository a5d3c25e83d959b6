/*
 * Holds three shell scripts as constants and hands them out as views, which stay valid for the
 * whole run. They share one pattern: clear the temporary name, set the cleanup trap, create the
 * file exclusively, then rename it over the target. After the rename the trap finds nothing left
 * to remove.
 */
#include "app/helper_install/root_scripts.hpp"

namespace vantory::app::helper_install {
namespace {

// Signals end the script through its EXIT trap, so a stopped run removes its copy too.
constexpr std::string_view kInstallHelper =
    "set -u\n"
    "umask 077\n"
    "hash=$1 size=$2 tmp=$3 dest=$4\n"
    "/bin/rm -f -- \"$tmp\" || exit 1\n"
    "trap '/bin/rm -f -- \"$tmp\"' EXIT\n"
    "trap 'exit 1' HUP INT TERM\n"
    "/bin/dd of=\"$tmp\" conv=excl bs=65536 iflag=fullblock,count_bytes count=\"$size\" status=none || exit 1\n"
    "/bin/chmod 0700 -- \"$tmp\" || exit 1\n"
    "if ! printf '%s  %s\\n' \"$hash\" \"$tmp\" | /usr/bin/sha256sum --check --status --strict; then\n"
    "  printf '%s\\n' 'the copy does not match the helper program this application was built with; nothing was installed.' >&2\n"
    "  exit 3\n"
    "fi\n"
    "/bin/chown root:root -- \"$tmp\" || exit 1\n"
    "/bin/chmod 0755 -- \"$tmp\" || exit 1\n"
    "/bin/mv -f -T -- \"$tmp\" \"$dest\" || exit 1\n";

// An empty or non-digit uid ends with status 2 before anything is touched, as does one over ten
// digits: 4294967295 passes, 42949672950 does not. The link test comes before install -d, which
// would otherwise accept a link to a directory.
constexpr std::string_view kRecordUser =
    "set -u\n"
    "umask 022\n"
    "uid=$1 dir=$2 file=$3 tmp=$4\n"
    "case $uid in\n"
    "  ''|*[!0-9]*) printf '%s\\n' 'the user id is not a number.' >&2; exit 2 ;;\n"
    "esac\n"
    "if [ ${#uid} -gt 10 ]; then printf '%s\\n' 'the user id is too long.' >&2; exit 2; fi\n"
    "if [ -L \"$dir\" ]; then printf '%s\\n' \"$dir is a symbolic link.\" >&2; exit 1; fi\n"
    "/usr/bin/install -d -m 0755 -o root -g root -- \"$dir\" || exit 1\n"
    "/bin/rm -f -- \"$tmp\" || exit 1\n"
    "trap '/bin/rm -f -- \"$tmp\"' EXIT\n"
    "trap 'exit 1' HUP INT TERM\n"
    "printf '%s\\n' \"$uid\" | /bin/dd of=\"$tmp\" conv=excl status=none || exit 1\n"
    "/bin/mv -f -T -- \"$tmp\" \"$file\" || exit 1\n";

// The umask turns dd's default 0666 into 0644, so no chmod is needed before the rename.
constexpr std::string_view kWriteFile =
    "set -u\n"
    "umask 022\n"
    "file=$1 tmp=$2\n"
    "/bin/rm -f -- \"$tmp\" || exit 1\n"
    "trap '/bin/rm -f -- \"$tmp\"' EXIT\n"
    "trap 'exit 1' HUP INT TERM\n"
    "printf '%s\\n' \"$3\" | /bin/dd of=\"$tmp\" conv=excl status=none || exit 1\n"
    "/bin/mv -f -T -- \"$tmp\" \"$file\" || exit 1\n";

}  // namespace

// The byte count cuts longer input at the expected size, and shorter input fails the hash check.
// Status 3 survives the EXIT trap, so the caller can tell a mismatch from other failures.
std::string_view install_helper_script() { return kInstallHelper; }
std::string_view record_user_script() { return kRecordUser; }
std::string_view write_file_script() { return kWriteFile; }

}  // namespace vantory::app::helper_install
