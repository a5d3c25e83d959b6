/*
 * Keeps the tray menu in line with the connection and carries out the menu's choices. A timer on
 * the runtime reads status and selection, reduces them to a signature and, when it differs from
 * the last one applied, posts an update to the main thread. Menu choices arrive on the main
 * thread; window work is done there, while toggling, protocol changes and Quit move to other
 * threads. The signature is shared between the timer's passes and the main thread, so it has its
 * own mutex.
 */
#include "app/tray/tray.hpp"

#include <thread>
#include <utility>

#include "app/events/event_names.hpp"
#include "common/log/log.hpp"
#include "common/timing/timing.hpp"

namespace vantory::app::tray {
namespace {

using vpn::ConnectionState;

// Whether the protocol may be switched. Connecting, Connected and Disconnecting lock both protocol
// items, so the choice cannot change under a tunnel that is up or in transition.
bool is_editable(ConnectionState state) {
  return state == ConnectionState::Disconnected || state == ConnectionState::Error;
}

}  // namespace

// With a selection labelled Oslo that offers TCP, and protocol udp, the state's name is followed
// by |Oslo|udp|true; with no selection it is followed by |none|udp|false. An input that newly
// affects the menu must be added here too, or a change in it alone would not trigger an update.
std::string state_signature(ConnectionState state, const std::optional<TraySelection>& selection,
                            std::string_view protocol) {
  std::string signature(vpn::display_name(state));
  signature += '|';
  signature += selection ? selection->display_label : std::string("none");
  signature += '|';
  signature += protocol;
  signature += '|';
  signature += selection && selection->has_tcp ? "true" : "false";
  return signature;
}

TrayResult apply_tray_state(TrayMenu& menu, const vpn::VpnStatus& status,
                            const std::optional<std::string>& label, std::string_view protocol,
                            bool has_tcp) {
  if (auto r = menu.set_text(ItemId::selected, "Selected: " + (label ? *label : std::string("none"))); !r)
    return r;
  if (auto r = menu.set_enabled(ItemId::selected, false); !r) return r;

  // Anything other than "tcp" counts as UDP, so exactly one of the two items gets the filled mark.
  const bool tcp = protocol == "tcp";
  const std::string udp_text = std::string(tcp ? kEmptyMark : kFilledMark) + "Protocol: UDP";
  const std::string tcp_text = std::string(tcp ? kFilledMark : kEmptyMark) + "Protocol: TCP";
  if (auto r = menu.set_text(ItemId::protocol_udp, udp_text); !r) return r;
  if (auto r = menu.set_text(ItemId::protocol_tcp, tcp_text); !r) return r;

  const bool editable = is_editable(status.state);
  if (auto r = menu.set_enabled(ItemId::protocol_udp, editable); !r) return r;
  // TCP needs both conditions: when Disconnected with a selection lacking TCP, UDP can be chosen
  // and TCP cannot.
  if (auto r = menu.set_enabled(ItemId::protocol_tcp, editable && has_tcp); !r) return r;

  std::string_view toggle_text = "Connect";
  // These defaults serve Disconnected and Error, where connecting needs a selection. Connected
  // without a label still gives an enabled Disconnect, since ending a tunnel needs no selection.
  bool toggle_enabled = label.has_value();
  Icon icon = Icon::idle;
  switch (status.state) {
    case ConnectionState::Connecting:
    case ConnectionState::Connected:
      toggle_text = "Disconnect";
      toggle_enabled = true;
      icon = Icon::active;
      break;
    case ConnectionState::Disconnecting:
      toggle_text = "Disconnect";
      toggle_enabled = false;
      icon = Icon::active;
      break;
    case ConnectionState::Disconnected:
    case ConnectionState::Error:
      break;
  }
  if (auto r = menu.set_text(ItemId::toggle, toggle_text); !r) return r;
  if (auto r = menu.set_enabled(ItemId::toggle, toggle_enabled); !r) return r;
  return menu.set_icon(icon);
}

// The window may be hidden as well as minimised, because closing it only hides it, so it is shown
// first and focused last. A failing step skips the ones after it.
TrayResult focus_main_window(shell::AppHandle& app) {
  auto window = app.get_window(kMainWindow);
  if (!window) return std::unexpected(std::string("main window not found"));
  if (auto r = window->show(); !r) return r;
  if (auto r = window->unminimize(); !r) return r;
  return window->set_focus();
}

namespace {

TrayResult emit_to_main(shell::AppHandle& app, std::string_view event, const nlohmann::ordered_json& payload) {
  auto window = app.get_window(kMainWindow);
  if (!window) return std::unexpected(std::string("main window not found"));
  return window->emit(event, payload);
}

}  // namespace

// timer_ takes its executor from parts_, not from the moved-from parameter; this relies on parts_
// being declared before timer_. The runtime pointer must not be null.
Tray::Tray(TrayParts parts) : parts_(std::move(parts)), timer_(parts_.runtime->io()) {}

Tray::~Tray() = default;

// The constructor is private, which rules out std::make_shared. Going through here puts the object
// in a shared_ptr, as shared_from_this and weak_from_this require.
std::shared_ptr<Tray> Tray::create(TrayParts parts) {
  return std::shared_ptr<Tray>(new Tray(std::move(parts)));
}

// Stores no signature, so the loop's first successful pass still compares against "" and applies
// the state once more.
TrayResult Tray::apply_current_state() {
  auto status = parts_.vpn->get_status();
  if (!status) return std::unexpected(status.error());
  auto snapshot = parts_.selection->snapshot();
  std::optional<std::string> label;
  if (snapshot.selection) label = snapshot.selection->display_label;
  return apply_tray_state(*parts_.menu, *status, label, snapshot.protocol,
                          snapshot.selection && snapshot.selection->has_tcp);
}

// The timer is armed on its own executor rather than on the caller's thread; the posted task keeps
// the tray alive until then.
void Tray::start_sync() {
  stopped_ = false;
  asio::post(timer_.get_executor(), [self = shared_from_this()] { self->schedule_pass(); });
}

// The flag is set before the cancel is posted. Cancelling ends a wait in progress, while the flag
// stops a pass whose timer has already fired from arming the next one.
void Tray::stop() {
  stopped_ = true;
  asio::post(timer_.get_executor(), [self = shared_from_this()] { self->timer_.cancel(); });
}

std::string Tray::applied_signature() const {
  std::lock_guard lock(signature_mutex_);
  return applied_signature_;
}

void Tray::schedule_pass() {
  if (stopped_) return;
  timer_.expires_after(timing::ms(timing::Key::tray_sync_interval_ms));
  // The weak pointer keeps a pending wait from prolonging the tray's life. The next wait is armed
  // after the pass returns, so the interval counts from the end of one pass to the start of the
  // next.
  timer_.async_wait([weak = weak_from_this()](const std::error_code& ec) {
    auto self = weak.lock();
    if (ec || !self || self->stopped_) return;
    self->sync_pass();
    self->schedule_pass();
  });
}

// Reads the state on the runtime but leaves the menu alone, since the menu may be touched only on
// the main thread.
void Tray::sync_pass() {
  auto status = parts_.vpn->get_status();
  if (!status) return;  // a status that cannot be read skips the pass
  auto snapshot = parts_.selection->snapshot();
  auto signature = state_signature(status->state, snapshot.selection, snapshot.protocol);
  // If the main thread has not yet run an earlier update, the old signature is still stored, and
  // the same update may be posted again; it then just sets the same values.
  if (signature == applied_signature()) return;

  // The task gets copies of this reading, so the menu and the stored signature describe the same
  // state even if the selection changes before the task runs.
  std::optional<std::string> label;
  if (snapshot.selection) label = snapshot.selection->display_label;
  const bool has_tcp = snapshot.selection && snapshot.selection->has_tcp;
  // The signature is stored only once the menu shows it, so a failed update is tried again on
  // the next pass instead of waiting for the next change.
  auto posted = parts_.app->run_on_main_thread(
      [weak = weak_from_this(), status = *status, label, protocol = snapshot.protocol, has_tcp,
       signature]() mutable {
        auto self = weak.lock();
        if (!self) return;
        if (auto r = apply_tray_state(*self->parts_.menu, status, label, protocol, has_tcp); !r) {
          log::warn(kLogTarget, "tray sync: {}", r.error());
          return;
        }
        std::lock_guard lock(self->signature_mutex_);
        self->applied_signature_ = std::move(signature);
      });
  if (!posted) log::warn(kLogTarget, "tray run_on_main_thread: {}", posted.error());
}

// Runs on the main thread and must return quickly, or the window would stall. An identifier that
// belongs to no item is ignored.
void Tray::handle_menu_event(std::string_view identifier) {
  auto item = item_from_identifier(identifier);
  if (!item) return;
  switch (*item) {
    case ItemId::open:
      if (auto r = focus_main_window(*parts_.app); !r) log::warn(kLogTarget, "tray Open: {}", r.error());
      break;
    case ItemId::help:
      // A failed focus does not hold back the event: the two steps are independent and logged
      // separately.
      if (auto r = focus_main_window(*parts_.app); !r)
        log::warn(kLogTarget, "tray Help (focus): {}", r.error());
      if (auto r = emit_to_main(*parts_.app, app::events::kTrayOpenHelp, nullptr); !r)
        log::warn(kLogTarget, "tray Help (emit): {}", r.error());
      break;
    case ItemId::toggle:
      // connect and disconnect wait on the helper, so they go to the blocking pool.
      parts_.runtime->spawn_blocking([self = shared_from_this()] { self->toggle(); });
      break;
    case ItemId::protocol_udp:
    case ItemId::protocol_tcp: {
      std::string protocol = *item == ItemId::protocol_tcp ? "tcp" : "udp";
      parts_.runtime->spawn([self = shared_from_this(), protocol] { self->choose_protocol(protocol); });
      break;
    }
    case ItemId::quit:
      quit();
      break;
    case ItemId::selected:
      break;
  }
}

// Decides from the status read now, not from the text the menu showed at the click, which may be
// up to a pass or more behind.
void Tray::toggle() {
  auto status = parts_.vpn->get_status();
  if (!status) {
    log::error(kLogTarget, "tray toggle: get_status: {}", status.error());
    return;
  }
  switch (status->state) {
    case ConnectionState::Connecting:
    case ConnectionState::Connected:
      if (auto r = parts_.vpn->disconnect(); !r) log::error(kLogTarget, "tray disconnect: {}", r.error());
      return;
    case ConnectionState::Disconnecting:
      return;
    case ConnectionState::Disconnected:
    case ConnectionState::Error:
      break;
  }
  // A stored selection is connected directly. Without one the page is asked to connect; the menu
  // normally disables the toggle then, but the selection can, for instance, be cleared after the
  // last update.
  if (auto selection = parts_.selection->selection()) {
    if (auto r = parts_.vpn->connect(selection->config); !r)
      log::error(kLogTarget, "tray connect (cached selection): {}", r.error());
    return;
  }
  if (auto r = focus_main_window(*parts_.app); !r) log::warn(kLogTarget, "tray Connect (focus): {}", r.error());
  if (auto r = emit_to_main(*parts_.app, app::events::kTrayConnectRequest, nullptr); !r)
    log::warn(kLogTarget, "tray Connect (emit): {}", r.error());
}

// The protocol is stored before the page is told, so a failed emit leaves it switched. The menu's
// marks move with a later synchronisation pass.
void Tray::choose_protocol(const std::string& protocol) {
  parts_.selection->set_protocol(protocol);
  if (auto r = emit_to_main(*parts_.app, app::events::kTrayProtocolChange, protocol); !r)
    log::warn(kLogTarget, "tray protocol change (emit): {}", r.error());
}

bool Tray::shown() const { return parts_.menu && parts_.menu->shown(); }

void Tray::quit() {
  // exchange returns the previous value, so only the first call sees false and starts the thread.
  // The flag is not reset afterwards.
  if (quitting_.exchange(true)) return;  // a second Quit while the first is under way
  // The helper exchange runs on a thread of its own, bounded by the helper client's limits, so
  // the window and the menu stay responsive even when the helper hangs; the application exits
  // once the exchange is over, whatever its outcome.
  std::thread([self = shared_from_this()] {
    // Calling an empty function would throw and end the process from this thread, so without a
    // disconnect step Quit goes straight to exit.
    if (self->parts_.disconnect_helper) self->parts_.disconnect_helper();
    // exit may be called from any thread; it ends the event loop with that status.
    self->parts_.app->exit(0);
  }).detach();
}

}  // namespace vantory::app::tray
