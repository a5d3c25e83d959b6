#pragma once
// Lays out a stand-in OpenVPN that the helper accepts (an ELF program named openvpn in folders
// only root can change) running a test's shell script: DIR/NAME/openvpn, a copy of the
// launcher, runs DIR/NAME/script/NAME, so the script is the helper's child under the name NAME.
// Test programs that use it get VANTORY_FAKE_OPENVPN_LAUNCHER from the build.
#include <filesystem>
#include <fstream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace vantory::test {

// Returns the program path to hand the helper (DIR/NAME/openvpn).
inline std::string install_fake_openvpn(const std::string& dir, const std::string& name, const std::string& script) {
  namespace fs = std::filesystem;
  const fs::path folder = fs::path(dir) / name;
  fs::create_directories(folder / "script");
  ::chmod(folder.c_str(), 0755);
  ::chmod((folder / "script").c_str(), 0755);
  const fs::path program = folder / "openvpn";
  fs::copy_file(VANTORY_FAKE_OPENVPN_LAUNCHER, program, fs::copy_options::overwrite_existing);
  ::chown(program.c_str(), 0, 0);
  ::chmod(program.c_str(), 0755);
  const fs::path body = folder / "script" / name;
  { std::ofstream(body, std::ios::binary | std::ios::trunc) << script; }
  ::chown(body.c_str(), 0, 0);
  ::chmod(body.c_str(), 0755);
  return program.string();
}

}  // namespace vantory::test
