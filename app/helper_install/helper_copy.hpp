#pragma once
// The shipped helper on its way to root: opened once by the application, checked, and read by
// root through that open file only.
#include <expected>
#include <filesystem>
#include <string>

#include "app/helper_install/askpass.hpp"
#include "common/fd/unique_fd.hpp"

namespace vantory::app::helper_install {

// SHA-256 of a file as lower-case hex, read without following a link at the last component.
std::expected<std::string, std::string> sha256_of_file(const std::filesystem::path& path);
// The same for an open file, read from its start; its position is left unchanged.
std::expected<std::string, std::string> sha256_of_descriptor(int fd);

// The shipped helper, opened once by us (as the user) without following a link at the last
// component and without blocking on a FIFO. Root later reads exactly this open file as its
// standard input and never opens the path, so swapping the path afterwards changes nothing.
class ShippedHelper {
 public:
  // Errors: "Helper binary not found at: ...", "... may be changed by other users; ...", "... is
  // not the helper program this application was built with; ...".
  static std::expected<ShippedHelper, std::string> open(const std::string& path);
  int fd() const { return fd_.get(); }

 private:
  explicit ShippedHelper(int fd) : fd_(fd) {}
  UniqueFd fd_;
};

// Has root copy it to the installed path: a private copy made from the open file, checked by
// root against the compiled-in hash, removed on every failure, then made 0755 and moved into
// place. Errors: "Failed to install helper: ...".
std::expected<void, std::string> install_copy(const AskpassScript& script, const ShippedHelper& source);

}  // namespace vantory::app::helper_install
