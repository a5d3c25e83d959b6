// vantory-helper: the privileged daemon when run as root (or without arguments), the
// command-line client of a running daemon when run by another user with a command word.
#include <csignal>
#include <iostream>
#include <string>
#include <vector>

#include <unistd.h>

#include "helper/program/cli.hpp"
#include "helper/program/daemon_main.hpp"

int main(int argc, char** argv) {
  // A client that goes away before its reply must give us an error, not end the daemon.
  std::signal(SIGPIPE, SIG_IGN);
  if (::geteuid() != 0 && argc > 1) {
    std::vector<std::string> args(argv + 1, argv + argc);
    return vantory::helper::run_cli(args, vantory::protocol::HelperClient{}, std::cout, std::cerr);
  }
  return vantory::helper::run_daemon();
}
