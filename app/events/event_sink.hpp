#pragma once
// Where the backend's named events go: the window shell implements it for the page; tests
// stand in with a recorder. emit may be called from any thread.
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vantory::app {

class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(std::string_view event, const nlohmann::ordered_json& payload) = 0;
  // As emit, for callers that report a failed delivery; sinks that cannot fail keep this.
  virtual std::expected<void, std::string> try_emit(std::string_view event, const nlohmann::ordered_json& payload) {
    emit(event, payload);
    return {};
  }
};

}  // namespace vantory::app
