/*
 * Checks the tray from its fixed menu entries up to quitting the app, using a fake app, menu and
 * connection. State flows one way: connection status, selection and protocol are turned into menu
 * texts, enabled flags and an icon, and a signature of them records what was last applied. The
 * sync loop queues such updates for the app's main thread, which these tests play themselves by
 * pumping the queue, so nothing reaches the menu until they pump. Menu events go the other way,
 * into focus, toggle, protocol and quit actions. The quit cases also use a real local socket that
 * plays a helper which answers or hangs.
 */
#include "app/tray/tray.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "app/startup/startup.hpp"
#include "app/tray/shell_tray.hpp"
#include "tests/support/shell/fake_app.hpp"

namespace {

using namespace std::chrono_literals;
using vantory::app::Runtime;
using vantory::app::tray::apply_tray_state;
using vantory::app::tray::Icon;
using vantory::app::tray::ItemId;
using vantory::app::tray::Tray;
using vantory::app::tray::TrayParts;

// Quit runs on a detached thread that holds the tray until the app's exit call has returned: the
// case's app and tray must outlive that thread, or its last release reads what the case freed.
void wait_for_the_quit_thread(const std::shared_ptr<Tray>& tray) {
  // A count of 1 means that only the caller's own pointer is left, so the caller must hold exactly
  // one. The 10 second limit turns a stuck thread into a failed check instead of an endless wait.
  auto end = std::chrono::steady_clock::now() + 10s;
  while (tray.use_count() > 1 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(tray.use_count(), 1);
}
using vantory::app::tray::TraySelection;
using vantory::app::tray::TraySelectionState;
using vantory::app::vpn::ConnectionState;
using vantory::app::vpn::VpnStatus;
using vantory::testing::FakeApp;
using vantory::testing::FakeMenu;
using vantory::testing::FakeVpn;
using Json = nlohmann::ordered_json;

// The states the apply test loops over; a state left out of this list is not checked there.
const ConnectionState kStates[] = {ConnectionState::Disconnected, ConnectionState::Connecting,
                                   ConnectionState::Connected, ConnectionState::Disconnecting, ConnectionState::Error};

// The one selection used throughout. "Lab server" reappears in the expected menu texts and
// signatures, and the config path in the toggle test, so a changed value here has to be changed
// there too.
TraySelection lab_selection(bool has_tcp) {
  TraySelection s;
  s.vpn_key = "lab-1";
  s.server_type = "machines";
  s.display_label = "Lab server";
  s.config.name = "lab-1";
  s.config.config_path = "/tmp/lab-1.ovpn";
  s.has_tcp = has_tcp;
  return s;
}

TEST(TrayMenu, EntriesAndIdentifiers) {
  using vantory::app::tray::kMenuEntries;
  // The checks below address entries by position, so the order of the menu is part of what is
  // tested.
  ASSERT_EQ(kMenuEntries.size(), 8u);
  EXPECT_EQ(vantory::app::tray::item_identifier(ItemId::open), "tray_menu_open");
  EXPECT_EQ(kMenuEntries[3].text, "\u25CF Protocol: UDP");
  EXPECT_EQ(kMenuEntries[4].text, "\u25CB Protocol: TCP");
  // Entry 6 is the separator. It stands for no item, which is why the loop over identifiers
  // further down skips it.
  EXPECT_FALSE(kMenuEntries[6].item.has_value());
  auto items = vantory::app::tray::tray_menu_items();
  ASSERT_EQ(items.size(), 8u);
  EXPECT_EQ(items[0].id, "tray_menu_open");
  EXPECT_EQ(items[1].id, "tray_menu_selected");
  EXPECT_FALSE(items[1].enabled);
  EXPECT_EQ(items[2].label, "Connect");
  // The menu is created before any status or selection is known, so Connect starts out disabled.
  EXPECT_FALSE(items[2].enabled);
  EXPECT_TRUE(items[6].separator);
  EXPECT_EQ(items[7].id, "tray_menu_quit");
  for (const auto& item : items)
    if (!item.separator) {
      // Menu events arrive as identifier strings, so each clickable entry's identifier has to lead
      // back to an item; otherwise choosing it would do nothing.
      EXPECT_TRUE(vantory::app::tray::item_from_identifier(item.id).has_value()) << item.id;
    }
  EXPECT_FALSE(vantory::app::tray::item_from_identifier("tray_menu_other").has_value());
}

TEST(TrayState, SignatureJoinsStateLabelProtocolAndTcp) {
  using vantory::app::tray::state_signature;
  EXPECT_EQ(state_signature(ConnectionState::Connected, lab_selection(true), "tcp"), "Connected|Lab server|tcp|true");
  // Without a selection the label reads "none" and TCP counts as not offered. The sync loop test
  // waits for these same texts to learn which state has reached the menu.
  EXPECT_EQ(state_signature(ConnectionState::Disconnected, std::nullopt, "udp"), "Disconnected|none|udp|false");
  EXPECT_EQ(state_signature(ConnectionState::Disconnecting, lab_selection(false), "udp"),
            "Disconnecting|Lab server|udp|false");
}

TEST(TrayState, ApplyForEveryStateSelectionAndTcp) {
  // Runs through 5 states, 2 selections, 2 TCP offers and 2 protocols, 40 combinations in all.
  // Each starts from a new menu, so no value can be left over from the one before.
  for (auto state : kStates) {
    for (bool selected : {false, true}) {
      for (bool has_tcp : {false, true}) {
        for (std::string protocol : {"udp", "tcp"}) {
          SCOPED_TRACE(std::string(vantory::app::vpn::display_name(state)) + (selected ? " selected" : " none") +
                       (has_tcp ? " tcp-offered " : " ") + protocol);
          FakeMenu menu;
          VpnStatus status;
          status.state = state;
          std::optional<std::string> label;
          if (selected) label = "Lab server";
          ASSERT_TRUE(apply_tray_state(menu, status, label, protocol, has_tcp));

          // Connecting counts as busy, so a connection attempt can be cancelled from the menu.
          // Error does not, so a new attempt can be made from there.
          const bool busy = state == ConnectionState::Connecting || state == ConnectionState::Connected ||
                            state == ConnectionState::Disconnecting;
          const bool editable = !busy;
          EXPECT_EQ(menu.items[ItemId::selected].text, selected ? "Selected: Lab server" : "Selected: none");
          EXPECT_FALSE(menu.items[ItemId::selected].enabled);
          EXPECT_EQ(menu.items[ItemId::protocol_udp].text,
                    protocol == "tcp" ? "\u25CB Protocol: UDP" : "\u25CF Protocol: UDP");
          EXPECT_EQ(menu.items[ItemId::protocol_tcp].text,
                    protocol == "tcp" ? "\u25CF Protocol: TCP" : "\u25CB Protocol: TCP");
          EXPECT_EQ(menu.items[ItemId::protocol_udp].enabled, editable);
          // TCP needs two things: no connection in progress and a selection that offers it. UDP
          // needs only the first.
          EXPECT_EQ(menu.items[ItemId::protocol_tcp].enabled, editable && has_tcp);
          EXPECT_EQ(menu.items[ItemId::toggle].text, busy ? "Disconnect" : "Connect");
          // While disconnecting there is nothing to choose. While connecting or connected,
          // Disconnect works even with no selection. Otherwise Connect needs one: Error with a
          // selection gives true, Error without gives false.
          const bool toggle_enabled = state == ConnectionState::Disconnecting ? false : busy ? true : selected;
          EXPECT_EQ(menu.items[ItemId::toggle].enabled, toggle_enabled);
          EXPECT_EQ(menu.icon, busy ? Icon::active : Icon::idle);
          // Items that never change keep their creation state.
          EXPECT_EQ(menu.items[ItemId::open].text, "Open");
          EXPECT_EQ(menu.items[ItemId::quit].text, "Quit");
        }
      }
    }
  }
  // Any protocol text but "tcp" marks UDP.
  FakeMenu menu;
  // The comparison is exact, so the upper-case "TCP" does not count as tcp and the mark stays on
  // UDP.
  ASSERT_TRUE(apply_tray_state(menu, VpnStatus{}, std::nullopt, "TCP", true));
  EXPECT_EQ(menu.items[ItemId::protocol_udp].text, "\u25CF Protocol: UDP");
}

TEST(TrayState, ApplyStopsAtTheFirstFailure) {
  FakeMenu menu;
  menu.fail_from_call = 2;  // the UDP item's text
  VpnStatus status;
  status.state = ConnectionState::Connected;
  auto result = apply_tray_state(menu, status, std::string("Lab server"), "tcp", true);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "menu call failed");
  // Changes made before the failure stay in place; nothing is rolled back.
  EXPECT_EQ(menu.items[ItemId::selected].text, "Selected: Lab server");
  // With tcp asked for, this text would have lost its filled mark. It still shows the creation
  // text because this very call failed.
  EXPECT_EQ(menu.items[ItemId::protocol_udp].text, "\u25CF Protocol: UDP");
  // A connected state would give "Disconnect" and an active icon. The old text and the unset icon
  // show that the steps after the failure were not run.
  EXPECT_EQ(menu.items[ItemId::toggle].text, "Connect");
  EXPECT_FALSE(menu.icon.has_value());
}

// Holds the fakes as shared pointers, so a test can change the connection, selection or menu while
// the tray made from them is running.
class TrayTest : public ::testing::Test {
 protected:
  // Builds the tray from the fixture's fakes and also keeps it in the fixture, so that the
  // destructor can stop it. The sync loop does not run until a test calls start_sync().
  std::shared_ptr<Tray> make_tray(std::function<void()> disconnect_helper = {}) {
    TrayParts parts;
    parts.runtime = &runtime;
    parts.app = &app;
    parts.menu = menu;
    parts.vpn = vpn;
    parts.selection = selection;
    parts.disconnect_helper = std::move(disconnect_helper);
    tray = Tray::create(std::move(parts));
    return tray;
  }

  // Stops the tray before shutting down the runtime that serves it, and both before any member is
  // destroyed. The tray is null in a test that never made one.
  ~TrayTest() override {
    if (tray) tray->stop();
    runtime.shutdown();
  }

  // Pumps the main-thread queue until the condition holds or the limit passes.
  template <class Pred>
  bool pump_until(Pred pred, std::chrono::milliseconds limit = 3s) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      // Queued main-thread work runs here, on the test's own thread, and the condition is checked
      // right after it. That is why conditions can read the fake menu without a lock.
      app.pump();
      if (pred()) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

  // The tray is given plain pointers to the runtime and the app, so both are declared before it
  // and outlive it.
  Runtime runtime{2, 4};
  FakeApp app;
  std::shared_ptr<FakeMenu> menu = std::make_shared<FakeMenu>();
  std::shared_ptr<FakeVpn> vpn = std::make_shared<FakeVpn>();
  std::shared_ptr<TraySelectionState> selection = std::make_shared<TraySelectionState>();
  std::shared_ptr<Tray> tray;
};

// Nothing is selected yet, so neither a TCP offer nor something to connect to is known: TCP and
// Connect are both disabled, while UDP can be chosen.
TEST_F(TrayTest, RightAfterStartTheTcpItemIsDisabled) {
  make_tray();
  ASSERT_TRUE(tray->apply_current_state());
  EXPECT_EQ(menu->items[ItemId::selected].text, "Selected: none");
  EXPECT_EQ(menu->items[ItemId::toggle].text, "Connect");
  EXPECT_FALSE(menu->items[ItemId::toggle].enabled);
  EXPECT_TRUE(menu->items[ItemId::protocol_udp].enabled);
  EXPECT_FALSE(menu->items[ItemId::protocol_tcp].enabled);
  EXPECT_EQ(menu->icon, Icon::idle);
  // If the status cannot be read, the call reports failure instead of showing a guessed state.
  vpn->status_fails = true;
  EXPECT_FALSE(tray->apply_current_state());
}

TEST_F(TrayTest, SyncLoopFollowsChangesAndRetriesAFailedUpdate) {
  // The interval is shortened for this suite (tray_sync_interval_ms in the test environment).
  make_tray();
  tray->start_sync();
  // Waits for the first state to be applied, so that the changes below are real transitions and
  // not part of the first update.
  ASSERT_TRUE(pump_until([&] { return tray->applied_signature() == "Disconnected|none|udp|false"; }));

  selection->set_selection(lab_selection(true));
  ASSERT_TRUE(pump_until([&] { return menu->items[ItemId::selected].text == "Selected: Lab server"; }));
  EXPECT_TRUE(menu->items[ItemId::toggle].enabled);
  EXPECT_TRUE(menu->items[ItemId::protocol_tcp].enabled);

  // An update that fails is not remembered, so the next pass tries it again.
  menu->fail_from_call = menu->calls;
  menu->failures_left = 1;
  selection->set_protocol("tcp");
  vpn->set_state(ConnectionState::Connected);
  // The loop may notice the new protocol and the new state in separate passes, so the test waits
  // for the signature that contains both.
  ASSERT_TRUE(pump_until([&] { return tray->applied_signature() == "Connected|Lab server|tcp|true"; }));
  // Zero shows that the armed failure was really used up, so the finished update came after a
  // failed one.
  EXPECT_EQ(menu->failures_left, 0);
  EXPECT_EQ(menu->items[ItemId::protocol_tcp].text, "\u25CF Protocol: TCP");
  EXPECT_EQ(menu->items[ItemId::toggle].text, "Disconnect");
  EXPECT_FALSE(menu->items[ItemId::protocol_udp].enabled);
  EXPECT_EQ(menu->icon, Icon::active);

  // Refused by the shell: nothing stored, the update comes once the shell takes work again.
  app.refuse_main_thread = true;
  vpn->set_state(ConnectionState::Disconnecting);
  // Gives the loop time to run into the refusal. The signature must still be the old one, since
  // storing it early would make the loop believe that the menu is up to date.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(tray->applied_signature(), "Connected|Lab server|tcp|true");
  app.refuse_main_thread = false;
  ASSERT_TRUE(pump_until([&] { return tray->applied_signature() == "Disconnecting|Lab server|tcp|true"; }));
  EXPECT_FALSE(menu->items[ItemId::toggle].enabled);

  // A status that cannot be read skips passes without touching the menu.
  int calls = menu->calls;
  // Set before the state changes, so the loop cannot read the Error state and queue an update for
  // it.
  vpn->status_fails = true;
  vpn->set_state(ConnectionState::Error);
  std::this_thread::sleep_for(200ms);
  // Runs whatever might have been queued, so that an unwanted update would show in the call count
  // instead of staying unseen in the queue.
  app.pump();
  EXPECT_EQ(menu->calls, calls);
}

TEST_F(TrayTest, ToggleInEachState) {
  make_tray();
  // The first two fields set up a case; the others are the expected effects: disconnect calls,
  // connect calls and whether the page is asked to choose.
  struct Row {
    ConnectionState state;
    bool selected;
    int disconnects;
    std::size_t connects;
    bool asks_page;
  };
  // A row expects at most one effect. Connected and Connecting disconnect, with or without a
  // selection; Disconnecting does nothing; Disconnected and Error connect to the selection if
  // there is one and otherwise ask the page.
  const Row rows[] = {
      {ConnectionState::Connected, true, 1, 0, false},   {ConnectionState::Connecting, false, 1, 0, false},
      {ConnectionState::Disconnecting, true, 0, 0, false}, {ConnectionState::Disconnected, false, 0, 0, true},
      {ConnectionState::Error, false, 0, 0, true},        {ConnectionState::Disconnected, true, 0, 1, false},
      {ConnectionState::Error, true, 0, 1, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(vantory::app::vpn::display_name(row.state)) + (row.selected ? " selected" : ""));
    // New fakes for each row make the counters start at zero. The menu can be shared because this
    // test never looks at it.
    FakeApp fresh;
    auto fresh_vpn = std::make_shared<FakeVpn>();
    auto fresh_selection = std::make_shared<TraySelectionState>();
    if (row.selected) fresh_selection->set_selection(lab_selection(false));
    fresh_vpn->set_state(row.state);
    TrayParts parts{&runtime, &fresh, menu, fresh_vpn, fresh_selection, {}};
    auto t = Tray::create(std::move(parts));
    // Called directly, toggle() has done its work by the time it returns, so the checks need no
    // pumping.
    t->toggle();
    EXPECT_EQ(fresh_vpn->disconnects, row.disconnects);
    // An assertion that ends the test, because the next check reads element 0.
    ASSERT_EQ(fresh_vpn->connects.size(), row.connects);
    if (row.connects) {
      EXPECT_EQ(fresh_vpn->connects[0].config_path, "/tmp/lab-1.ovpn");
    }
    auto events = fresh.main_window->events();
    if (row.asks_page) {
      // The window is brought forward before the request is sent, so the user can see the page
      // that is being asked.
      EXPECT_EQ(fresh.main_window->calls(),
                (std::vector<std::string>{"show", "unminimize", "set_focus", "emit tray-connect-request"}));
      ASSERT_EQ(events.size(), 1u);
      EXPECT_EQ(events[0].second, Json(nullptr));
    } else {
      EXPECT_TRUE(fresh.main_window->calls().empty());
    }
  }

  // A status that cannot be read does nothing; a window that cannot be focused still gets the
  // request.
  vpn->status_fails = true;
  tray->toggle();
  EXPECT_EQ(vpn->disconnects, 0);
  EXPECT_TRUE(app.main_window->calls().empty());
  vpn->status_fails = false;
  // The failing show ends the focus steps, so unminimize and set_focus are missing from the
  // expected calls, but the connect request is still sent.
  app.main_window->fail_call = "show";
  tray->toggle();
  EXPECT_EQ(app.main_window->calls(), (std::vector<std::string>{"show", "emit tray-connect-request"}));

  // Chosen from the menu, the toggle runs as a task and the handler returns at once.
  vpn->set_state(ConnectionState::Connected);
  tray->handle_menu_event("tray_menu_toggle");
  ASSERT_TRUE(pump_until([&] {
    // The toggle now runs on another thread, so the counter is read under the fake's own lock.
    std::lock_guard lock(vpn->mutex_);
    return vpn->disconnects == 1;
  }));
}

TEST_F(TrayTest, OpenHelpProtocolAndUnknownItems) {
  make_tray();
  tray->handle_menu_event("tray_menu_open");
  // Open only brings the window forward; no event goes to the page.
  EXPECT_EQ(app.main_window->calls(), (std::vector<std::string>{"show", "unminimize", "set_focus"}));

  tray->handle_menu_event("tray_menu_help");
  auto events = app.main_window->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "tray-open-help");
  EXPECT_EQ(events[0].second, Json(nullptr));

  tray->handle_menu_event("tray_menu_protocol_tcp");
  // The window keeps its events, so the counts add up: one from help, two after choosing TCP,
  // three after UDP.
  ASSERT_TRUE(pump_until([&] { return app.main_window->events().size() == 2; }));
  EXPECT_EQ(selection->protocol(), "tcp");
  EXPECT_EQ(app.main_window->events()[1], std::make_pair(std::string("tray-protocol-change"), Json("tcp")));
  tray->handle_menu_event("tray_menu_protocol_udp");
  ASSERT_TRUE(pump_until([&] { return app.main_window->events().size() == 3; }));
  EXPECT_EQ(selection->protocol(), "udp");

  auto before = app.main_window->calls().size();
  // The selected entry is only a label, and an unknown identifier matches no item; neither may
  // touch the window.
  tray->handle_menu_event("tray_menu_selected");
  tray->handle_menu_event("something_else");
  EXPECT_EQ(app.main_window->calls().size(), before);

  // Without the window every action only logs.
  app.main_window = nullptr;
  EXPECT_EQ(vantory::app::tray::focus_main_window(app),
            vantory::app::tray::TrayResult(std::unexpected(std::string("main window not found"))));
  tray->handle_menu_event("tray_menu_open");
  tray->handle_menu_event("tray_menu_help");
  // The choice is stored even though there is no window to tell. The protocol was udp before this
  // call, so tcp can only come from here.
  tray->choose_protocol("tcp");
  EXPECT_EQ(selection->protocol(), "tcp");
}

TEST(TrayFocus, StopsAtTheFirstFailingStep) {
  FakeApp app;
  // show has already succeeded and is not undone; set_focus is never tried, and the error names
  // the step that failed.
  app.main_window->fail_call = "unminimize";
  auto result = vantory::app::tray::focus_main_window(app);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "unminimize refused");
  EXPECT_EQ(app.main_window->calls(), (std::vector<std::string>{"show", "unminimize"}));
}

// A socket that accepts connections and, when told, answers each request line.
class FakeHelperSocket {
 public:
  // Listens under a name made of the process id and a running number, so parallel test runs and
  // several sockets in one run do not collide. The thread starts only after listen() has
  // succeeded, so a client can connect as soon as the constructor returns.
  explicit FakeHelperSocket(bool answer) : answer_(answer) {
    path_ = std::filesystem::temp_directory_path() /
            ("vantory-tray-quit-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++) + ".sock");
    // bind() fails if the path already exists, so a file left behind by an earlier run is removed
    // first.
    std::filesystem::remove(path_);
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path_.c_str());
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 4) != 0)
      throw std::runtime_error("cannot listen");
    thread_ = std::thread([this] { serve(); });
  }
  ~FakeHelperSocket() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    // serve() appends to clients_ without a lock, so the thread has to end before the list is read
    // here.
    thread_.join();
    for (int c : clients_) ::close(c);
    std::filesystem::remove(path_);
  }
  std::string path() const { return path_.string(); }
  // Returns a copy made under the lock, because serve() writes the line from its own thread.
  std::string received() {
    std::lock_guard lock(mutex_);
    return received_;
  }

 private:
  // Handles one connection at a time and reads a single request line from it. It ends when accept4
  // fails, which the destructor brings about by shutting the socket down.
  void serve() {
    for (;;) {
      int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) return;
      // Kept open until the destructor runs. In the hung case, closing the connection would tell
      // the client that no answer is coming, and it would not have to wait.
      clients_.push_back(client);
      if (!answer_) continue;  // hung: never reads, never answers
      std::string line;
      char c;
      while (::read(client, &c, 1) == 1 && c != '\n') line += c;
      {
        std::lock_guard lock(mutex_);
        // Stored before the reply is written, so a client that has its answer can count on the
        // line being there. It lacks the newline, and a later request replaces it.
        received_ = line;
      }
      // The newline ends the reply; the size is reduced by one so that the string's terminating
      // zero is not sent.
      const char reply[] = "\"Success\"\n";
      (void)!::write(client, reply, sizeof reply - 1);
    }
  }
  static inline std::atomic<int> counter_{0};
  bool answer_;
  std::filesystem::path path_;
  int fd_ = -1;
  std::thread thread_;
  std::vector<int> clients_;
  std::mutex mutex_;
  std::string received_;
};

// Closing the main window hides it; only when the desktop shows no tray icon (nothing could
// bring the window back) does it then quit as the tray's Quit does.
TEST_F(TrayTest, ClosingTheWindowQuitsOnlyWithoutATrayIcon) {
  using vantory::shell::WindowEvent;
  using vantory::shell::WindowEventKind;
  for (bool shown : {true, false}) {
    SCOPED_TRACE(shown ? "tray shown" : "no tray");
    FakeApp close_app;
    auto fake_menu = std::make_shared<FakeMenu>();
    fake_menu->icon_shown = shown;
    std::atomic<int> disconnects{0};
    // The helper call is only counted. The quit thread does the counting, hence the atomic, and it
    // refers to a local of this loop, so that thread must be finished before the round ends.
    TrayParts parts{&runtime, &close_app, fake_menu, vpn, selection, [&] { ++disconnects; }};
    auto t = Tray::create(std::move(parts));

    WindowEvent focus(WindowEventKind::Focused);
    vantory::app::startup::on_main_window_event(*close_app.main_window, focus, t.get());
    // Closing a window that is not the main one goes ahead normally and leaves the main window
    // alone.
    vantory::testing::FakeWindow other("other");
    WindowEvent other_close(WindowEventKind::CloseRequested);
    vantory::app::startup::on_main_window_event(other, other_close, t.get());
    EXPECT_FALSE(other_close.close_prevented());
    EXPECT_TRUE(close_app.main_window->calls().empty());

    WindowEvent close(WindowEventKind::CloseRequested);
    vantory::app::startup::on_main_window_event(*close_app.main_window, close, t.get());
    // The close is stopped whether or not a tray icon is shown. Without one the app still quits,
    // but through the tray's own quit path, so the helper is asked to disconnect first.
    EXPECT_TRUE(close.close_prevented());
    EXPECT_EQ(close_app.main_window->calls(), std::vector<std::string>{"hide"});
    if (shown) {
      // An absence can only be watched for a while: no exit within 200 ms counts as none.
      EXPECT_FALSE(close_app.wait_for_exit(200ms).has_value());
      EXPECT_EQ(disconnects, 0);
    } else {
      EXPECT_EQ(close_app.wait_for_exit(5s), 0);
      wait_for_the_quit_thread(t);
      EXPECT_EQ(disconnects, 1);
    }
  }
}

TEST_F(TrayTest, QuitExitsWithStatusZeroWhateverTheHelperDoes) {
  using vantory::app::tray::helper_disconnect;
  using vantory::protocol::HelperClient;
  struct Case {
    std::string name;
    std::function<std::string()> socket;
  };
  // Absent: nothing listens there.
  {
    FakeApp quit_app;
    TrayParts parts{&runtime, &quit_app, menu, vpn, selection,
                    helper_disconnect(HelperClient("/tmp/vantory-tray-no-helper-here.sock"))};
    auto t = Tray::create(std::move(parts));
    auto before = std::chrono::steady_clock::now();
    t->handle_menu_event("tray_menu_quit");
    // The handler must not wait for the helper, since it would hold up whoever delivers the menu
    // event. The work is left to the quit thread.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 100ms);
    EXPECT_EQ(quit_app.wait_for_exit(2s), 0);
    wait_for_the_quit_thread(t);
  }
  // Answering: it is asked to disconnect first.
  {
    // Declared before the app and the tray, so the socket is still there until both are gone.
    FakeHelperSocket helper(true);
    FakeApp quit_app;
    TrayParts parts{&runtime, &quit_app, menu, vpn, selection, helper_disconnect(HelperClient(helper.path()))};
    auto t = Tray::create(std::move(parts));
    t->handle_menu_event("tray_menu_quit");
    EXPECT_EQ(quit_app.wait_for_exit(5s), 0);
    wait_for_the_quit_thread(t);
    // Read after the exit, so finding the request here shows that the helper was asked before the
    // app was gone.
    EXPECT_NE(helper.received().find("Disconnect"), std::string::npos) << helper.received();
  }
  // Hung: accepts and never answers. The menu handler returns at once and the exit follows
  // once the client's bound (shortened for this suite) has passed; a second Quit adds nothing.
  {
    FakeHelperSocket helper(false);
    FakeApp quit_app;
    TrayParts parts{&runtime, &quit_app, menu, vpn, selection, helper_disconnect(HelperClient(helper.path()))};
    auto t = Tray::create(std::move(parts));
    auto before = std::chrono::steady_clock::now();
    t->handle_menu_event("tray_menu_quit");
    t->handle_menu_event("tray_menu_quit");
    EXPECT_LT(std::chrono::steady_clock::now() - before, 100ms);
    // No exit after 100 ms shows that quitting really does wait for the helper at first; the next
    // line shows that this wait has an end.
    EXPECT_FALSE(quit_app.wait_for_exit(100ms).has_value());
    EXPECT_EQ(quit_app.wait_for_exit(10s), 0);
    wait_for_the_quit_thread(t);
  }
}

}  // namespace
