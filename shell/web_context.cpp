/*
 * Builds the one WebKitWebContext that the windows' views are created with. It picks the data
 * manager first, on disk when both private directories can be prepared and in memory otherwise,
 * because the context takes its manager at construction. It then registers the app's scheme and a
 * handler that answers its requests from the AppServices it was given. That object travels into
 * the callbacks as a raw pointer, so it has to outlive the context.
 */
#include "shell/web_context.hpp"

#include <filesystem>

#include "common/fs/private_files.hpp"
#include "common/log/log.hpp"
#include "shell/app_services.hpp"
#include "shell/internal.hpp"
#include "shell/page_server.hpp"
#include "shell/web_origin.hpp"

namespace vantory::shell::detail {

WebContext make_web_context(AppServices& app) {
  WebContext made;
  // Local storage and the rest of the page's data live in the per-user data directory, so they
  // survive a restart.
  const std::string& identifier = app.context().identifier;
  std::filesystem::path data = std::filesystem::path(g_get_user_data_dir()) / identifier / "webview";
  std::filesystem::path cache = std::filesystem::path(g_get_user_cache_dir()) / identifier / "webview";
  WebKitWebsiteDataManager* manager = nullptr;
  auto data_ok = fs::ensure_private_dir(data);
  auto cache_ok = fs::ensure_private_dir(cache);
  // One failing directory is enough to fall back to the ephemeral manager; the other then goes
  // unused as well.
  if (data_ok && cache_ok) {
    manager = webkit_website_data_manager_new("base-data-directory", data.c_str(), "base-cache-directory",
                                              cache.c_str(), nullptr);
  } else {
    log::warn(kLog, "Page data is not kept across runs: {}", !data_ok ? data_ok.error() : cache_ok.error());
    manager = webkit_website_data_manager_new_ephemeral();
  }
  WebKitWebContext* web_context = webkit_web_context_new_with_website_data_manager(manager);
  // The context holds its own reference to the manager, so the one from the constructor is
  // released here.
  g_object_unref(manager);
  webkit_web_context_set_cache_model(web_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  webkit_web_context_register_uri_scheme(
      web_context, kScheme,
      [](WebKitURISchemeRequest* request, gpointer self) {
        serve_page(request, static_cast<AppServices*>(self)->context());
      },
      &app, nullptr);

#ifdef VANTORY_TESTING
  // WebKitWebDriver starts the program with WEBKIT_INSPECTOR_SERVER set; only test builds let
  // it take the window over.
  if (g_getenv("WEBKIT_INSPECTOR_SERVER") != nullptr) {
    // Handed back to the caller because a view's is-controlled-by-automation property can only be
    // set while the view is constructed.
    made.automation = true;
    webkit_web_context_set_automation_allowed(web_context, TRUE);
    g_signal_connect(web_context, "automation-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
                       WebKitApplicationInfo* info = webkit_application_info_new();
                       webkit_application_info_set_name(info, "vantory-vpn");
                       webkit_application_info_set_version(info, 1, 0, 0);
                       webkit_automation_session_set_application_info(session, info);
                       webkit_application_info_unref(info);
                       // The outer handler's self is the AppServices pointer, passed on so that
                       // the session can ask it for a view.
                       g_signal_connect(session, "create-web-view",
                                        G_CALLBACK(+[](WebKitAutomationSession*, gpointer app) -> WebKitWebView* {
                                          return static_cast<AppServices*>(app)->automation_view();
                                        }),
                                        self);
                     }),
                     &app);
  }
#endif
  made.context = web_context;
  return made;
}

}  // namespace vantory::shell::detail
