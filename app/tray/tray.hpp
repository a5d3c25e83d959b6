#pragma once
// The tray: mirrors the connection, the page's selection and the protocol into the tray menu,
// and turns the menu's choices into connects, disconnects and events for the page.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <asio/steady_timer.hpp>

#include "app/runtime/runtime.hpp"
#include "app/tray/tray_menu.hpp"
#include "app/tray/tray_selection.hpp"
#include "app/tray/tray_vpn.hpp"
#include "app/vpn/vpn_status.hpp"
#include "shell/shell.hpp"

namespace vantory::app::tray {

inline constexpr std::string_view kLogTarget = "vantory_vpn::tray";
inline constexpr std::string_view kMainWindow = "main";

// What the menu is derived from, as one text: state|label|protocol|has_tcp.
std::string state_signature(vpn::ConnectionState state, const std::optional<TraySelection>& selection,
                            std::string_view protocol);

// Brings the menu in line with the status, the selection's label, the protocol and whether the
// selection offers TCP. Main thread only. Stops at the first failing call; the items not yet
// updated keep their old state.
TrayResult apply_tray_state(TrayMenu& menu, const vpn::VpnStatus& status,
                            const std::optional<std::string>& label, std::string_view protocol,
                            bool has_tcp);

// Shows the window "main", undoes its minimisation and focuses it.
TrayResult focus_main_window(shell::AppHandle& app);

struct TrayParts {
  Runtime* runtime = nullptr;
  shell::AppHandle* app = nullptr;  // lives as long as the application
  std::shared_ptr<TrayMenu> menu;
  std::shared_ptr<TrayVpn> vpn;
  std::shared_ptr<TraySelectionState> selection;
  // Asks the helper to disconnect; bounded by the helper client's limits, outcome ignored.
  std::function<void()> disconnect_helper;
};

class Tray : public std::enable_shared_from_this<Tray> {
 public:
  static std::shared_ptr<Tray> create(TrayParts parts);
  ~Tray();

  // The update at the end of the set-up: reads the status and applies it (main thread).
  TrayResult apply_current_state();
  // Starts the synchronisation loop on the runtime; it runs until stop() or the runtime ends.
  void start_sync();
  void stop();

  // The menu's handler, called on the main thread with the chosen item's identifier.
  void handle_menu_event(std::string_view identifier);

  // The task bodies the menu starts; public so that tests can run them directly.
  void toggle();
  void choose_protocol(const std::string& protocol);

  // The signature of the last update that reached the menu ("" before the first).
  std::string applied_signature() const;

  // Whether the desktop shows the tray icon (and so its menu can bring the window back).
  bool shown() const;

  // Quit: Disconnect to the helper (bounded, outcome ignored), then exit with status 0. Returns
  // at once; a second call while the first is under way does nothing.
  void quit();

 private:
  explicit Tray(TrayParts parts);
  void schedule_pass();
  void sync_pass();

  TrayParts parts_;
  asio::steady_timer timer_;
  std::atomic<bool> stopped_{false};
  std::atomic<bool> quitting_{false};
  mutable std::mutex signature_mutex_;
  std::string applied_signature_;
};

}  // namespace vantory::app::tray
