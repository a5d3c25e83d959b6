// service-probe: runs one piece of the service client in a process of its own, so tests can
// run it as another user or start it twice (an application restart).
//   service-probe keystore write TEXT | keystore read | keystore delete
//   service-probe install-id
//   service-probe helper-version      the vantory_helper_version a usage event would carry
// Prints the result on standard output; exit status 0 on success, 1 on failure.
#include <cstdio>
#include <iostream>
#include <string>

#include "app/bkm_client/bkm_client.hpp"
#include "app/bkm_client/key_store.hpp"
#include "app/bkm_client/usage_events.hpp"

int main(int argc, char** argv) {
  using namespace vantory;
  std::string what = argc > 1 ? argv[1] : "";
  if (what == "keystore" && argc > 2) {
    auto entry = bkm::KeyEntry::open(bkm::kKeyService, bkm::kKeyEntryName);
    if (!entry) {
      std::cerr << entry.error() << "\n";
      return 1;
    }
    std::string op = argv[2];
    if (op == "write" && argc > 3) {
      auto written = entry->write(argv[3]);
      if (!written) std::cerr << written.error() << "\n";
      return written ? 0 : 1;
    }
    if (op == "read") {
      auto text = entry->read();
      if (!text) {
        std::cout << (text.error().missing ? "MISSING" : "ERROR " + text.error().text) << "\n";
        return 1;
      }
      std::cout << *text;
      return 0;
    }
    if (op == "delete") {
      auto removed = entry->remove();
      if (!removed) std::cout << (removed.error().missing ? "MISSING" : "ERROR " + removed.error().text) << "\n";
      return removed ? 0 : 1;
    }
  }
  if (what == "helper-version") {
    auto props = bkm::system_properties("probe", bkm::running_helper_version);
    std::cout << props["vantory_helper_version"].get<std::string>() << "\n";
    return 0;
  }
  if (what == "install-id") {
    std::cout << bkm::load_or_create_install_id() << "\n";
    return 0;
  }
  std::cerr << "usage: service-probe keystore write TEXT|read|delete | install-id | helper-version\n";
  return 2;
}
