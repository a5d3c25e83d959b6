/*
 * Gathers a run's routes from its output lines and removes those still standing, once. mutex_
 * guards the ledger, the stream count and done_, while removing_ is held through the whole
 * removal. expect_stream has to precede the matching stream_ended, since a count of zero ends the
 * wait in remove_standing.
 */
#include "helper/daemon/openvpn_run_routes.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "common/log/log.hpp"
#include "common/timing/timing.hpp"
#include "helper/daemon/openvpn_child.hpp"
#include "helper/daemon/route_removal.hpp"
#include "helper/daemon/tunnel_state.hpp"

namespace vantory::daemon {

void remove_child_routes(const ChildProcess& child) {
  const auto fate = child.fate();
  if (fate && fate->routes) fate->routes->remove_standing(timing::ms(timing::Key::helper_exit_status_wait_ms));
}

void drop_ended_child(std::optional<ChildProcess>& child) {
  if (child) remove_child_routes(*child);
  child.reset();
}

void RunRoutes::expect_stream() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++streams_;
}

void RunRoutes::stream_ended() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    --streams_;
  }
  changed_.notify_all();
}

void RunRoutes::observe(std::string_view line) {
  auto route = route_line(line);
  if (!route) return;
  std::lock_guard<std::mutex> lock(mutex_);
  if (done_ || !ledger_.observe(*route) || !record_) return;
  if (auto written = record_->update(ledger_.routes()); !written)
    log::warn(kDaemonTarget, "Could not record the routes of the OpenVPN process: {}", written.error());
}

void RunRoutes::remove_standing(std::chrono::milliseconds drain) {
  std::lock_guard<std::mutex> one_at_a_time(removing_);
  std::vector<Route> standing;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    if (done_) return;
    // The wait releases mutex_, so observe can still add routes from the last lines.
    changed_.wait_for(lock, drain, [&] { return streams_ <= 0; });
    // Set under the same lock as the copy: later observe calls return before touching record_,
    // which is removed below without mutex_.
    done_ = true;
    standing = ledger_.routes();
    ledger_.clear();
  }
  remove_routes(standing);
  // The record goes only once its routes have: a helper killed before this still finds them.
  if (record_) record_->remove();
}

}  // namespace vantory::daemon
