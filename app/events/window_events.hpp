#pragma once
// Backend events for the page in one window (by default "main"), through the window shell.
// Registered at start-up as the managed EventSink, so commands and tasks can look it up with
// app.state<EventSink>(). emit may be called from any thread; failures are logged.
#include <string>

#include "app/events/event_sink.hpp"
#include "shell/shell.hpp"

namespace vantory::app {

class WindowEvents final : public EventSink {
 public:
  explicit WindowEvents(shell::AppHandle& app, std::string label = "main") : app_(app), label_(std::move(label)) {}
  void emit(std::string_view event, const nlohmann::ordered_json& payload) override;

 private:
  shell::AppHandle& app_;  // lives as long as the process
  std::string label_;
};

}  // namespace vantory::app
