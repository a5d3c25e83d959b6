#include "app/startup/startup.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

#include <spdlog/sinks/stdout_sinks.h>

#include "app/bkm_client/bkm_client.hpp"
#include "app/bkm_client/usage_events.hpp"
#include "app/paths/openvpn_setting.hpp"
#include "app/log_streamer/log_streamer.hpp"
#include "app/registry/command_registry.hpp"
#include "app/runtime/runtime.hpp"
#include "app/tray/setup_tray.hpp"
#include "app/tray/tray.hpp"
#include "app/tray/tray_selection.hpp"
#include "app/vpn/saved_configs.hpp"
#include "app/vpn/vpn_manager.hpp"
#include "common/log/log.hpp"
#include "common/text/utf8.hpp"
#include "common/timing/timing.hpp"
#include "config/context.hpp"

namespace vantory::app::startup {
namespace {

constexpr std::size_t kContextStack = 8 * 1024 * 1024;  // 8 MiB

// A value that is set and valid UTF-8 is kept, whatever it says.
void default_env(const char* name) {
  const char* value = std::getenv(name);
  if (value != nullptr && text::valid_utf8(value)) return;
  ::setenv(name, "1", 1);
}

}  // namespace

void init_logging() {
  auto logger = std::make_shared<spdlog::logger>("vantory-vpn", std::make_shared<spdlog::sinks::stdout_sink_mt>());
  log::install_logger(std::move(logger), log::level_from_env(spdlog::level::info));
}

void prepare_environment() {
  default_env("WEBKIT_DISABLE_DMABUF_RENDERER");
  default_env("NO_AT_BRIDGE");
}

shell::Result<> setup_application(shell::AppHandle& app) {
  auto runtime = app.state<Runtime>();
  auto vpn_manager = app.state<vpn::VpnManager>();
  if (!runtime || !vpn_manager) return std::unexpected(std::string("The runtime and VpnManager must be managed before set-up"));

  // 1. The OpenVPN path override saved in config.json.
  if (auto path = load_openvpn_path()) {
    log::info(kTarget, "Restoring saved OpenVPN path override: {}", *path);
    vpn_manager->set_openvpn_path(*path);
  }

  // 2. The installation identifier.
  app.manage(std::make_shared<bkm::InstallId>(bkm::InstallId{bkm::load_or_create_install_id()}));

  // 3. The session cookies and the service client.
  log::info(kTarget, "Initializing secure cookie storage (OS Keychain)");
  auto client = bkm::BKMClient::create();
  if (!client) return std::unexpected(client.error());
  app.manage(std::make_shared<bkm::BKMClient>(std::move(*client)));

  // Backend events for the page; commands and tasks find them as the managed EventSink.
  auto events = std::make_shared<registry::AppEventSink>(app);
  app.manage<EventSink>(events);

  // 4. The log streamer.
  auto streamer = std::make_shared<log_streamer::LogStreamer>();
  app.manage(streamer);
  if (auto started = log_streamer::start_log_streamer(events, streamer); !started) {
    // Without it the helper's watchdog would drop the tunnel: the program cannot go on.
    log::error(kTarget, "{}", started.error());
    std::fprintf(stderr, "%s\n", started.error().c_str());
    std::_Exit(101);
  }
  log::info(kTarget, "Log streamer initialized");

  // 5. The tray.
  if (auto tray = tray::setup_tray(app, *runtime); !tray) return std::unexpected(tray.error());
  return {};
}

void on_main_window_event(shell::Window& window, shell::WindowEvent& event, tray::Tray* tray) {
  if (window.label() != "main" || event.kind() != shell::WindowEventKind::CloseRequested) return;
  event.prevent_close();
  if (auto hidden = window.hide(); !hidden) log::error(kTarget, "Failed to hide main window: {}", hidden.error());
  // A hidden window comes back only through the tray's menu; without a tray icon the window
  // would be gone for good while the tunnel stays up, so closing it quits as Quit does.
  if (tray == nullptr || tray->shown()) return;
  log::info(kTarget, "No tray icon is shown: closing the window quits the application");
  tray->quit();
}

void end_process(int status, shell::StateRegistry& states) {
  // Worker threads (commands on the runtime, usage events, the streamer, helper exchanges) may
  // still be at work: nothing they use may be destroyed under them. The loops that can stop do;
  // then the log is flushed and the process ends without running destructors.
  if (auto tray = states.get<tray::Tray>()) tray->stop();
  if (auto streamer = states.get<log_streamer::LogStreamer>())
    (void)streamer->stop_within(timing::ms(timing::Key::shutdown_stop_limit_ms));
  log::info(kTarget, "Vantory VPN application ended");
  if (auto logger = spdlog::default_logger_raw()) logger->flush();
  std::fflush(stdout);
  std::fflush(stderr);
  std::quick_exit(status);
}

shell::Context build_context_on_large_stack() {
  struct Job {
    std::optional<std::expected<shell::Context, std::string>> result;
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t thread;
  int rc = pthread_create(
      &thread, &attr,
      [](void* data) -> void* {
        auto* j = static_cast<Job*>(data);
        j->result = config::build_context();
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::fputs("unable to create thread with 8MiB stack\n", stderr);
    std::abort();
  }
  pthread_join(thread, nullptr);
  if (!job.result || !*job.result) {
    std::fprintf(stderr, "Failed to build the application context: %s\n",
                 job.result ? job.result->error().c_str() : "no result");
    std::exit(101);
  }
  return std::move(**job.result);
}

void run() {
  init_logging();
  prepare_environment();
  log::info(kTarget, "Starting Vantory VPN application");

  // The shared asynchronous runtime of every command and task; it lives until the process ends.
  auto runtime = std::make_shared<Runtime>();
  auto vpn_manager = std::make_shared<vpn::VpnManager>(*runtime);

  shell::Builder builder;
  // The page never uses the HTTP request facility, so it is not granted (the policy blocks it too).
  builder.extension(shell::Extension::Dialog).extension(shell::Extension::Opener);
  // The registry lives as long as the application: the shell keeps it.
  builder.on_window_event([&states = builder.states()](shell::Window& window, shell::WindowEvent& event) {
    on_main_window_event(window, event, states.get<tray::Tray>().get());
  });
  builder.manage(vpn_manager);
  builder.manage(std::make_shared<vpn::SavedConfigs>());
  builder.manage(std::make_shared<tray::TraySelectionState>());
  builder.manage(runtime);
  auto commands = std::make_shared<registry::CommandRegistry>(*runtime, registry::application_commands());
  builder.invoke_handler(registry::CommandRegistry::dispatcher(commands));
  builder.setup([commands](shell::AppHandle& app) {
    commands->attach(app);
    return setup_application(app);
  });

  shell::Context context = build_context_on_large_stack();
  auto status = builder.run(std::move(context));
  if (!status) {
    log::error(kTarget, "Fatal error while running the application: {}", status.error());
    std::fprintf(stderr, "Failed to start application: %s\n", status.error().c_str());
    std::fflush(stdout);
    std::_Exit(101);
  }
  end_process(*status, builder.states());
}

}  // namespace vantory::app::startup
