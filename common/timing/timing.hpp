#pragma once
// Every timing constant of both programs (and the helper's log size cap, which the tests shorten
// alike), in one table with the values the product ships with.
// A test build (VANTORY_TESTING) may shorten them through VANTORY_TEST_TIMINGS, a comma-separated
// list of name=value pairs ("helper_watchdog_interval_ms=200,watcher_attempts=5"); a release
// build compiles the table in and reads no override.
#include <chrono>
#include <cstdint>

namespace vantory::timing {

// X(name, value): durations end in _ms and are milliseconds; the rest are counts.
#define VANTORY_TIMINGS(X)                                                                     \
  /* helper daemon */                                                                          \
  X(helper_watchdog_interval_ms, 10000)                                                        \
  X(helper_heartbeat_limit_ms, 60000)                                                          \
  X(helper_reconnect_pause_ms, 500)                                                            \
  X(helper_sigterm_grace_ms, 5000)                                                             \
  /* a stop repeats its SIGTERM after this: OpenVPN's exit notification, however long the */   \
  /* profile or the server asked for, ends then and its own clean-up runs inside the grace */  \
  X(helper_exit_notify_allowance_ms, 1000)                                                     \
  /* OpenVPN's name lookups (glibc's RES_OPTIONS in its environment): it acts on a signal   */ \
  /* only between lookups, so one lookup of a resolver that never answers must end well     */ \
  /* inside the grace; per try (whole seconds, 1 to 30) and tries per name server (1 to 5)  */ \
  X(helper_openvpn_lookup_try_ms, 1000)                                                        \
  X(helper_openvpn_lookup_tries, 1)                                                            \
  X(helper_connection_idle_ms, 10000)                                                          \
  /* one served connection's whole time (it holds the daemon): the longest request, a       */ \
  /* ForceReconnect, takes some 11 s; the application sends one request per connection     */ \
  X(helper_connection_limit_ms, 20000)                                                         \
  X(helper_ip_command_limit_ms, 5000)                                                          \
  X(helper_exit_status_wait_ms, 2000)                                                          \
  /* reading a profile with the asking user's rights (a child process) */                      \
  X(helper_config_read_limit_ms, 5000)                                                         \
  /* refused peers: at most one log line per user in this window, then a count of the rest */  \
  X(helper_refusal_log_window_ms, 60000)                                                       \
  /* not a timing, but shortened by the tests the same way: the helper's log file size cap */  \
  X(helper_log_file_cap_bytes, 10485760)                                                       \
  /* helper client: one whole exchange */                                                      \
  X(helper_exchange_limit_ms, 30000)                                                           \
  /* diagnostics: one helper exchange (a stalled helper must not hold a run up for long) */   \
  X(diagnostics_helper_exchange_limit_ms, 5000)                                                \
  /* diagnostics: one post-connect name lookup (on the blocking pool) */                       \
  X(post_connect_lookup_limit_ms, 5000)                                                        \
  /* connection watcher and heartbeat */                                                       \
  X(watcher_initial_wait_ms, 2000)                                                             \
  X(watcher_attempt_pause_ms, 1000)                                                            \
  X(watcher_attempts, 70)                                                                      \
  X(watcher_slow_after_attempt, 5)                                                             \
  X(watcher_slow_extra_ms, 5000)                                                               \
  X(heartbeat_interval_ms, 15000)                                                              \
  X(log_streamer_interval_ms, 5000)                                                            \
  /* helper installation */                                                                    \
  X(helper_upgrade_pause_ms, 500)                                                              \
  X(helper_systemctl_start_pause_ms, 2000)                                                     \
  X(helper_direct_start_pause_ms, 5000)                                                        \
  X(helper_running_wait_limit_ms, 10000)                                                       \
  X(helper_running_poll_ms, 250)                                                               \
  /* the troubleshooter's helper restart: pause after Shutdown, wait for it, probe interval */ \
  X(restart_shutdown_pause_ms, 1000)                                                           \
  X(restart_wait_limit_ms, 15000)                                                              \
  X(restart_probe_interval_ms, 500)                                                            \
  /* outside programs: a sudo run may wait for a person at a password dialog */                \
  X(sudo_run_limit_ms, 900000)                                                                 \
  X(program_probe_limit_ms, 10000)                                                             \
  X(noninteractive_sudo_limit_ms, 60000)                                                       \
  /* a package manager is never stopped inside a transaction: past this we stop waiting only */ \
  X(package_install_limit_ms, 1800000)                                                         \
  X(child_stop_grace_ms, 2000)                                                                 \
  /* tray */                                                                                   \
  X(tray_sync_interval_ms, 2000)                                                               \
  /* leaving the application: how long the log streamer may take to stop */                  \
  X(shutdown_stop_limit_ms, 2000)                                                              \
  /* web service */                                                                            \
  X(http_connect_limit_ms, 10000)                                                              \
  X(http_total_limit_ms, 30000)                                                                \
  X(signin_wait_ms, 120000)                                                                    \
  /* usage events: the caller waits at most usage_event_limit_ms; the event itself (helper    \
     version, CSRF token, post) goes on detached until usage_event_send_limit_ms */            \
  X(usage_event_limit_ms, 5000)                                                                \
  X(usage_event_send_limit_ms, 30000)                                                          \
  /* diagnostics: a whole run of the checks (covers every network probe of a full run */       \
  /* waiting out its own 5-second bound) */                                                    \
  X(diagnostics_run_limit_ms, 60000)                                                           \
  /* diagnostics probes: a TCP connect or the captive-portal request; one name lookup; the */  \
  /* clock check's whole request (redirects included) */                                       \
  X(diag_probe_timeout_ms, 5000)                                                               \
  X(diag_lookup_limit_ms, 5000)                                                                \
  X(diag_clock_request_limit_ms, 5000)

enum class Key {
#define VANTORY_TIMING_ENUM(name, value) name,
  VANTORY_TIMINGS(VANTORY_TIMING_ENUM)
#undef VANTORY_TIMING_ENUM
};

// The value in force for a key: a count, or milliseconds for the _ms keys.
std::int64_t value(Key key);

inline std::chrono::milliseconds ms(Key key) { return std::chrono::milliseconds(value(key)); }

}  // namespace vantory::timing
