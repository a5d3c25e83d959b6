/*
 * Runs a detached thread that sleeps, takes the daemon lock and asks the daemon to check its
 * heartbeat, over and over.
 */
#include "helper/program/watchdog.hpp"

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

#include <pthread.h>

#include "common/timing/timing.hpp"

namespace vantory::helper {

void start_watchdog(DaemonHandle daemon) {
  try {
    // The thread owns its own share of the handle, so the daemon outlives the caller's copy.
    std::thread([daemon = std::move(daemon)] {
      pthread_setname_np(pthread_self(), "heartbeat-watchdog");
      for (;;) {
        std::this_thread::sleep_for(timing::ms(timing::Key::helper_watchdog_interval_ms));
        auto guard = daemon->lock();
        // A failed lock only skips this round.
        if (!guard) continue;
        (void)(*guard)->check_heartbeat_timeout();
      }
    }).detach();
  } catch (const std::system_error&) {
    std::fputs("Failed to spawn heartbeat watchdog thread\n", stderr);
    std::abort();
  }
}

}  // namespace vantory::helper
