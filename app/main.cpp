// vantory-vpn: the desktop application. It takes no command-line arguments.
#include "app/startup/startup.hpp"

int main() { vantory::app::startup::run(); }
