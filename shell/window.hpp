#pragma once
// One window of the shell: a GTK window holding one web view that shows the app's page, and
// the events held for the page until it listens.
#include <webkit2/webkit2.h>

#include <deque>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "shell/bridge.hpp"
#include "shell/shell.hpp"

namespace vantory::shell::detail {

class AppServices;

class WindowImpl final : public PageWindow {
 public:
  WindowImpl(AppServices& app, WindowConfig config) : app_(app), config_(std::move(config)) {}
  const std::string& label() const override { return config_.label; }
  Result<> show() override;
  Result<> hide() override;
  Result<> unminimize() override;
  Result<> set_focus() override;
  Result<bool> is_visible() override;
  Result<> emit(std::string_view event, const Json& payload) override;

  // Main thread: builds the GTK window and its web view and starts loading the page.
  void build(WebKitWebContext* web_context, bool automation);

  WebKitWebView* page_view() const override { return view_; }
  void deliver(const std::string& event, const std::string& payload_text);
  // Main thread: the page said it listens (flushes what was held) or began loading again.
  void page_ready() override;
  void page_loading() { page_listening_ = false; }
  // Main thread: the application's window-event handler gets files dropped onto the window.
  void files_dropped(std::vector<std::filesystem::path> paths);

  AppServices& app_;
  WindowConfig config_;
  GtkWindow* gtk_ = nullptr;  // main thread only; null once destroyed
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  // Events sent before the page listens wait here (main thread only).
  bool page_listening_ = false;
  std::deque<std::pair<std::string, std::string>> held_;
  bool held_overflow_logged_ = false;
};

}  // namespace vantory::shell::detail
