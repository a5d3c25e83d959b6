#pragma once
// Programs written by a test into a private directory, and PATH pointed at that directory alone
// for the test's length (the checks find their outside programs there, or not at all).
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <stdlib.h>
#include <sys/stat.h>

namespace vantory::testing {

class StubPrograms {
 public:
  StubPrograms() {
    char dir_template[] = "/tmp/vantory-diag-stubs-XXXXXX";
    dir_ = ::mkdtemp(dir_template);
    if (const char* path = std::getenv("PATH")) saved_path_ = path;
    ::setenv("PATH", dir_.c_str(), 1);
  }
  ~StubPrograms() {
    ::setenv("PATH", saved_path_.c_str(), 1);
    std::filesystem::remove_all(dir_);
  }
  StubPrograms(const StubPrograms&) = delete;
  StubPrograms& operator=(const StubPrograms&) = delete;

  // A /bin/sh script named `name` with the given body; returns its path.
  std::string add(const std::string& name, const std::string& body, mode_t mode = 0755) {
    std::string path = dir_ + "/" + name;
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), mode);
    return path;
  }
  // A script that prints `text` (as printf %s would) and exits with `status`.
  std::string add_printing(const std::string& name, const std::string& text, int status = 0) {
    std::string path = dir_ + "/" + name + ".out";
    std::ofstream(path) << text;
    return add(name, "/bin/cat '" + path + "'\nexit " + std::to_string(status));
  }
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
  std::string saved_path_;
};

}  // namespace vantory::testing
