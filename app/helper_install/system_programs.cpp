/*
 * Hands back a program's absolute path, in test builds moved under a root directory taken from the
 * environment.
 */
#include "app/helper_install/system_programs.hpp"

#ifdef VANTORY_TESTING
#include <cstdlib>
#endif

namespace vantory::app::helper_install {

std::string system_program(std::string_view absolute_path) {
#ifdef VANTORY_TESTING
  // Joined as plain strings: "/tmp/t" and "/bin/rm" give "/tmp/t/bin/rm".
  if (const char* root = std::getenv("VANTORY_TEST_SYSTEM_ROOT"); root != nullptr && root[0] == '/')
    return std::string(root) + std::string(absolute_path);
#endif
  return std::string(absolute_path);
}

}  // namespace vantory::app::helper_install
