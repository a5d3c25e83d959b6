#pragma once
// The routes of one OpenVPN run as its output readers learn them, kept in the run's leftover
// record, and removed by whoever drops the run's child once it has ended: Disconnect (and so
// ForceReconnect, the watchdog and Shutdown), Status or a connect that finds it ended, and the
// end of its output. OpenVPN removes its own routes when a signal ends it; this covers an OpenVPN
// killed at the end of its grace (inside a name lookup, say) or dead.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "helper/daemon/openvpn_leftover.hpp"
#include "helper/daemon/openvpn_routes.hpp"

namespace vantory::daemon {

class ChildProcess;

// Once `child` has ended (collected): removes the routes its run added that still stand.
void remove_child_routes(const ChildProcess& child);
// Lets go of a child that has ended: its run's standing routes first, then the handle (and its
// pipes); the optional is then empty.
void drop_ended_child(std::optional<ChildProcess>& child);

class RunRoutes {
 public:
  explicit RunRoutes(std::optional<OpenVpnRecord> record) : record_(std::move(record)) {}

  // A reader is about to read one of the run's streams; it calls stream_ended at its end.
  void expect_stream();
  void stream_ended();
  // One output line of the run (reader threads).
  void observe(std::string_view line);
  // Once the child has ended: waits up to `drain` for the readers to take in what OpenVPN wrote
  // last, removes every route of the run still standing, then the record. A later call finds
  // nothing; one during another waits for it, so nothing of this run is removed after it returns.
  void remove_standing(std::chrono::milliseconds drain);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  RouteLedger ledger_;
  std::optional<OpenVpnRecord> record_;
  int streams_ = 0;
  bool done_ = false;
  std::mutex removing_;
};

}  // namespace vantory::daemon
