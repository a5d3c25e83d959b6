/*
 * Fetches the running machines from the service and reduces each to four texts. The request and
 * the parsing can end in an error; the conversion after them checks the type of each value before
 * reading it and falls back to empty.
 */
#include "app/commands/instance.hpp"

#include <fmt/format.h>

#include "app/bkm_client/text.hpp"
#include "common/log/log.hpp"

namespace vantory::app::commands::instance {
namespace {

using json = nlohmann::ordered_json;

// A missing key and a value of another type, such as a number or null, both give an empty text, so
// get<std::string>() is not reached with a type it would throw on.
std::string text_or_empty(const json& element, const char* key) {
  if (!element.is_object()) return {};
  auto it = element.find(key);
  return it != element.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::expected<json, std::string> get_running_instances(bkm::BKMClient& client) {
  auto response = client.get("/api/v2/vms/running");
  if (!response) return std::unexpected(response.error().display_text());
  json out = json::array();
  // A refused list is shown empty, and nothing is reported.
  if (!response->is_success()) return out;
  json body;
  try {
    body = json::parse(response->body);
  } catch (const std::exception& e) {
    return std::unexpected(fmt::format("Failed to parse user data: {}", e.what()));
  }
  return running_instances_json(body);
}

json running_instances_json(const json& body) {
  json out = json::array();
  if (!body.is_object()) return out;
  auto data = body.find("data");
  if (data == body.end() || !data->is_array()) return out;
  for (const auto& element : *data) {
    std::string ip;
    if (element.is_object())
      if (auto remote = element.find("remote"); remote != element.end() && remote->is_object())
        ip = text_or_empty(*remote, "privateIP");
    // internalIP is used only when remote.privateIP is missing or not a string. A privateIP that
    // is present but empty blocks it: {"remote": {"privateIP": ""}, "internalIP": "x"} gives "ip":
    // "".
    if (ip.empty() && !(element.is_object() && element.contains("remote") && element["remote"].is_object() &&
                        element["remote"].contains("privateIP") && element["remote"]["privateIP"].is_string()))
      ip = text_or_empty(element, "internalIP");
    // An element that is not an object still adds an entry, with four empty texts, so the result
    // has as many entries as data.
    out.push_back(json{{"id", text_or_empty(element, "id")},
                       {"title", text_or_empty(element, "title")},
                       {"region", text_or_empty(element, "region")},
                       {"ip", ip}});
  }
  return out;
}

}  // namespace vantory::app::commands::instance
