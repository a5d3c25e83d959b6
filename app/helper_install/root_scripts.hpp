#pragma once
// The fixed shell scripts that root runs (through sudo, as "/bin/sh -c SCRIPT NAME ARGS...")
// to place the helper, its user record and its unit. Every value reaches them as a positional
// argument, never spliced into the text, and every tool in them is named by its absolute path.
// Each writes a new file under a temporary name in a root-owned directory (an entry already
// there is removed first: rm never follows a link; the file is then created exclusively, so
// never through a link), removes it on every way out but success, and renames it into place
// (rename replaces a link there instead of following it).
#include <string_view>

namespace vantory::app::helper_install {

// $1 expected SHA-256, $2 expected size, $3 temporary path, $4 installed path. Standard input is
// the shipped helper as the application opened it (without following a link, checked to be a
// regular file): root never opens a path the user could have changed. At most the expected
// size is read into a private (0700) copy, which is checked against the expected SHA-256 by
// root, and only then made 0755, root's, and moved into place.
// Exit status 3: the copy did not match (nothing was left behind).
std::string_view install_helper_script();
inline constexpr int kCopyMismatchStatus = 3;

// $1 the user's numeric uid, $2 the directory, $3 the record file, $4 its temporary name.
// Root checks that $1 is a number and writes it (and a line feed) itself, mode 0644.
std::string_view record_user_script();

// $1 the file, $2 its temporary name, $3 the text (written followed by one line feed), 0644.
std::string_view write_file_script();

}  // namespace vantory::app::helper_install
