/*
 * Passes each event to the labelled window; a failed delivery becomes a log warning, unseen by
 * callers.
 */
#include "app/events/window_events.hpp"

#include "common/log/log.hpp"

namespace vantory::app {

void WindowEvents::emit(std::string_view event, const nlohmann::ordered_json& payload) {
  if (auto sent = app_.emit_to(label_, event, payload); !sent)
    log::warn("vantory_vpn", "Event {} not delivered: {}", event, sent.error());
}

}  // namespace vantory::app
