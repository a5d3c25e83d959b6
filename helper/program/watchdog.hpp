#pragma once
// The "heartbeat-watchdog" thread: wakes every watchdog period and, under the daemon lock,
// stops a running OpenVPN once no request has come for the heartbeat limit.
#include "helper/program/socket_server.hpp"

namespace vantory::helper {

// Starts the thread (detached); ends the program abnormally when it cannot be started.
void start_watchdog(DaemonHandle daemon);

}  // namespace vantory::helper
