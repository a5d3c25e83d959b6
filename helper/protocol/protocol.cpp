/*
 * Turns helper commands and replies into single-line JSON and back. Two tables give each variant's
 * wire name and kind, and a row's position equals the alternative's index in the std::variant,
 * which both directions rely on. Writing goes through to_json and a dump, except that log replies
 * take a direct writer. Reading lets the enum reader pick a row, fills variants with content from
 * inside a callback, and creates those without content afterwards from the index.
 */
#include "helper/protocol/protocol.hpp"

#include <utility>

#include "common/json/reader.hpp"
#include "common/text/utf8.hpp"
#include "helper/protocol/logs_writer.hpp"

namespace vantory::protocol {

namespace {

using nlohmann::ordered_json;
using json::Field;
using json::Reader;
using json::Result;
using json::Variant;
using json::VariantKind;

// The order must match the alternatives of HelperCommand: variant_name looks a name up by index(),
// and read_command switches on these positions. Adding a command in the middle therefore shifts
// the case numbers there too.
constexpr std::array<Variant, 12> kCommandVariants = {{
    {"Connect", VariantKind::Struct},
    {"ForceReconnect", VariantKind::Struct},
    {"Disconnect", VariantKind::Unit},
    {"Status", VariantKind::Unit},
    {"GetLogs", VariantKind::Struct},
    {"GetLogsSince", VariantKind::Struct},
    {"ValidateConnection", VariantKind::Unit},
    {"GetVersion", VariantKind::Unit},
    {"Ping", VariantKind::Unit},
    {"Shutdown", VariantKind::Unit},
    {"EnsureTapAdapter", VariantKind::Unit},
    {"ReinstallTapAdapter", VariantKind::Unit},
}};
// Catches a missing or extra row, but not two rows in the wrong order.
static_assert(kCommandVariants.size() == std::variant_size_v<HelperCommand>);

// Same order rule as for the commands, here with HelperResponse and the case numbers in
// read_response.
constexpr std::array<Variant, 8> kResponseVariants = {{
    {"Success", VariantKind::Unit},
    {"Error", VariantKind::Newtype},
    {"Status", VariantKind::Newtype},
    {"ConnectionState", VariantKind::Newtype},
    {"Logs", VariantKind::Newtype},
    {"ValidationResult", VariantKind::Newtype},
    {"Version", VariantKind::Newtype},
    {"Pong", VariantKind::Unit},
}};
static_assert(kResponseVariants.size() == std::variant_size_v<HelperResponse>);

// No default: an enumerator without its name stops the build (-Werror=switch).
constexpr std::string_view state_name(ConnectionState state) {
  switch (state) {
    case ConnectionState::Disconnected: return "Disconnected";
    case ConnectionState::Connecting: return "Connecting";
    case ConnectionState::Connected: return "Connected";
    case ConnectionState::Error: return "Error";
  }
  // Reached by a value outside the enumerators; the check below the state table uses this empty
  // name to find the end of the enum.
  return {};
}

constexpr std::array<Variant, 4> kStateVariants = {{
    {"Disconnected", VariantKind::Unit},
    {"Connecting", VariantKind::Unit},
    {"Connected", VariantKind::Unit},
    {"Error", VariantKind::Unit},
}};
// The reader's variants are the states' names, in order, one for each.
static_assert([] {
  for (std::size_t i = 0; i < kStateVariants.size(); ++i)
    if (kStateVariants[i].name != state_name(static_cast<ConnectionState>(i))) return false;
  // Position 4 is one past the last state and must have no name. A fifth state added to state_name
  // but not to the table would yield a name here and stop the build.
  return state_name(static_cast<ConnectionState>(kStateVariants.size())).empty();
}());

// The default-constructed alternative number `index` of V.
template <class V, std::size_t... I>
V alternative_at(std::size_t index, std::index_sequence<I...>) {
  V out;
  ((index == I ? (out = V(std::in_place_index<I>), 0) : 0), ...);
  return out;
}
template <class V>
V alternative_at(std::size_t index) {
  return alternative_at<V>(index, std::make_index_sequence<std::variant_size_v<V>>{});
}

// Texts that are not UTF-8 repaired by the one lossy rule both programs use; the keys are our
// own names.
void repair_texts(ordered_json& value) {
  if (value.is_string()) {
    // A reference into the tree, so the repaired text replaces the old one in place.
    auto& string = value.get_ref<std::string&>();
    if (!text::valid_utf8(string)) string = text::utf8_lossy(string);
  } else if (value.is_structured()) {
    // Covers arrays and objects alike; iterating an object yields its values, so the keys are not
    // visited.
    for (auto& element : value) repair_texts(element);
  }
}

// The lenient writer: never fails.
std::string dump(ordered_json value) {
  // Works on the by-value parameter, so a caller that passes its own tree as an lvalue keeps the
  // original bytes.
  repair_texts(value);
  // An indent of -1 gives the one-line form, which the line framing of the socket needs.
  return value.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

// ---- reading -------------------------------------------------------------------------------

Result<ConnectionState> read_state(Reader& r) {
  // States carry no content, so the callback has nothing to read and the index is the whole
  // result.
  auto index = r.read_enum(kStateVariants, [](std::size_t, Reader&) -> Result<void> { return {}; },
                           "enum ConnectionState");
  if (!index) return std::unexpected(index.error());
  // The compile-time check on kStateVariants makes this cast land on the enumerator of the same
  // name.
  return static_cast<ConnectionState>(*index);
}

// The fields point the reader at members of the local entry, which is handed out once read_struct
// succeeds; a failure returns the error and drops a partly filled entry.
Result<LogEntry> read_log_entry(Reader& r) {
  LogEntry entry;
  const Field fields[] = {
      {"id", json::into(entry.id)},
      {"timestamp", json::into(entry.timestamp)},
      {"level", json::into(entry.level)},
      {"message", json::into(entry.message)},
  };
  if (auto s = r.read_struct("struct LogEntry", fields); !s) return std::unexpected(s.error());
  return entry;
}

Result<VersionInfo> read_version_info(Reader& r) {
  VersionInfo info;
  const Field fields[] = {
      {"version", json::into(info.version)},
      {"features", json::into(info.features)},
  };
  if (auto s = r.read_struct("struct VersionInfo", fields); !s) return std::unexpected(s.error());
  return info;
}

Result<ValidationResult> read_validation_result(Reader& r) {
  // Starts with the flags false and the optionals empty; the two fields marked true below are the
  // ones stored in std::optional members.
  ValidationResult result;
  const Field fields[] = {
      {"is_connected", json::into(result.is_connected)},
      {"has_vpn_interface", json::into(result.has_vpn_interface)},
      {"has_vpn_routes", json::into(result.has_vpn_routes)},
      {"vpn_ip", json::into(result.vpn_ip), true},
      {"default_route_interface", json::into(result.default_route_interface), true},
      {"details", json::into(result.details)},
  };
  if (auto s = r.read_struct("struct ValidationResult", fields); !s) return std::unexpected(s.error());
  return result;
}

// A template because Connect and ForceReconnect are separate types with the same two members.
template <class Paths>
Result<void> read_paths(Reader& r, std::string_view expected, Paths& out) {
  const Field fields[] = {
      {"openvpn_path", json::into(out.openvpn_path)},
      {"config_path", json::into(out.config_path)},
  };
  return r.read_struct(expected, fields);
}

// Lets a reply case read a value and store it in one expression: on success store receives the
// value by move, on failure the error is passed on and store does not run.
template <class T, class F>
Result<void> assign(Result<T> value, F&& store) {
  if (!value) return std::unexpected(value.error());
  store(std::move(*value));
  return {};
}

}  // namespace

std::string_view to_string(ConnectionState state) { return state_name(state); }

std::string_view variant_name(const HelperCommand& command) { return kCommandVariants[command.index()].name; }
std::string_view variant_name(const HelperResponse& response) { return kResponseVariants[response.index()].name; }

// ---- writing -------------------------------------------------------------------------------

ordered_json to_json(const LogEntry& entry) {
  // ordered_json keeps insertion order, so this list fixes the member order on the wire, and
  // append_log_entry has to write the same one.
  return ordered_json{{"id", entry.id}, {"timestamp", entry.timestamp}, {"level", entry.level}, {"message", entry.message}};
}

ordered_json to_json(const VersionInfo& info) {
  return ordered_json{{"version", info.version}, {"features", info.features}};
}

ordered_json to_json(const ValidationResult& result) {
  ordered_json out = ordered_json::object();
  out["is_connected"] = result.is_connected;
  out["has_vpn_interface"] = result.has_vpn_interface;
  out["has_vpn_routes"] = result.has_vpn_routes;
  // An absent value becomes null and the member stays, so the object has the same six members for
  // any result.
  out["vpn_ip"] = result.vpn_ip ? ordered_json(*result.vpn_ip) : ordered_json(nullptr);
  out["default_route_interface"] =
      result.default_route_interface ? ordered_json(*result.default_route_interface) : ordered_json(nullptr);
  out["details"] = result.details;
  return out;
}

ordered_json to_json(const HelperCommand& command) {
  std::string name(variant_name(command));
  // Puts the content under the variant's name, giving {"GetLogs":{"limit":null}} for a GetLogs
  // without a limit.
  auto wrap = [&](ordered_json inner) {
    ordered_json out = ordered_json::object();
    out[name] = std::move(inner);
    return out;
  };
  auto paths = [&](const auto& c) {
    ordered_json inner = ordered_json::object();
    inner["openvpn_path"] = c.openvpn_path;
    inner["config_path"] = c.config_path;
    return wrap(std::move(inner));
  };
  if (auto* c = std::get_if<cmd::Connect>(&command)) return paths(*c);
  if (auto* c = std::get_if<cmd::ForceReconnect>(&command)) return paths(*c);
  if (auto* c = std::get_if<cmd::GetLogs>(&command)) {
    ordered_json inner = ordered_json::object();
    inner["limit"] = c->limit ? ordered_json(*c->limit) : ordered_json(nullptr);
    return wrap(std::move(inner));
  }
  if (auto* c = std::get_if<cmd::GetLogsSince>(&command)) {
    ordered_json inner = ordered_json::object();
    inner["since_id"] = c->since_id;
    return wrap(std::move(inner));
  }
  // Reached by the commands without content, whose written form is the bare name as a JSON string.
  return name;
}

ordered_json to_json(const HelperResponse& response) {
  std::string name(variant_name(response));
  auto wrap = [&](ordered_json inner) {
    ordered_json out = ordered_json::object();
    out[name] = std::move(inner);
    return out;
  };
  return std::visit(
      [&](const auto& r) -> ordered_json {
        using T = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<T, resp::Error>) {
          return wrap(r.message);
        } else if constexpr (std::is_same_v<T, resp::Status>) {
          return wrap(r.text);
        } else if constexpr (std::is_same_v<T, resp::ConnectionState>) {
          return wrap(std::string(to_string(r.state)));
        } else if constexpr (std::is_same_v<T, resp::Logs>) {
          ordered_json list = ordered_json::array();
          for (const auto& entry : r.entries) list.push_back(to_json(entry));
          return wrap(std::move(list));
        } else if constexpr (std::is_same_v<T, resp::ValidationResult>) {
          return wrap(to_json(r.result));
        } else if constexpr (std::is_same_v<T, resp::Version>) {
          return wrap(to_json(r.info));
        } else {
          // Success and Pong end up here. A new reply type with content needs its own branch
          // above, or it would be written as its name alone.
          return name;
        }
      },
      response);
}

std::string write_command(const HelperCommand& command) { return dump(to_json(command)); }

std::string write_response(const HelperResponse& response) {
  std::string out;
  // Shares append_response, so both entry points produce the same bytes.
  append_response(out, response);
  return out;
}

void append_response(std::string& out, const HelperResponse& response) {
  // A full log ring is the one large reply: written entry by entry, not through a JSON tree.
  if (auto* logs = std::get_if<resp::Logs>(&response))
    append_logs_reply(out, logs->entries);
  else
    out += dump(to_json(response));
}

std::expected<std::string, std::string> try_write_command(const HelperCommand& command) {
  try {
    // The strict handler throws on bytes that are not UTF-8, where dump would have replaced them.
    return to_json(command).dump(-1, ' ', false, ordered_json::error_handler_t::strict);
  } catch (const nlohmann::json::exception& e) {
    // The tag is cut at the first closing bracket followed by a blank; a message that does not
    // begin with the tag is kept whole.
    std::string what = e.what();
    // Drop the library's "[json.exception.type_error.316] " tag.
    if (auto close = what.find("] "); what.starts_with("[json.exception.") && close != std::string::npos)
      what = what.substr(close + 2);
    return std::unexpected(what);
  }
}

// ---- reading -------------------------------------------------------------------------------

std::expected<HelperCommand, std::string> read_command(std::string_view text) {
  // Begins as an empty Connect, the first alternative, and is returned only when read_all reports
  // no error.
  HelperCommand out;
  auto index = json::read_all(text, [&](Reader& reader) {
    return reader.read_enum(kCommandVariants, [&](std::size_t variant, Reader& r) -> Result<void> {
      switch (variant) {
        // Case numbers are positions in kCommandVariants; 0, 1, 4 and 5 are the rows marked
        // Struct.
        case 0: {
          cmd::Connect c;
          if (auto s = read_paths(r, "struct variant HelperCommand::Connect", c); !s) return s;
          out = std::move(c);
          return {};
        }
        case 1: {
          cmd::ForceReconnect c;
          if (auto s = read_paths(r, "struct variant HelperCommand::ForceReconnect", c); !s) return s;
          out = std::move(c);
          return {};
        }
        case 4: {
          cmd::GetLogs c;
          const Field fields[] = {{"limit", json::into(c.limit), true}};
          if (auto s = r.read_struct("struct variant HelperCommand::GetLogs", fields); !s) return s;
          out = c;
          return {};
        }
        case 5: {
          cmd::GetLogsSince c;
          const Field fields[] = {{"since_id", json::into(c.since_id)}};
          if (auto s = r.read_struct("struct variant HelperCommand::GetLogsSince", fields); !s) return s;
          out = c;
          return {};
        }
        default: return {};
      }
    }, "enum HelperCommand");
  });
  if (!index) return std::unexpected(index.error().text());
  // The text "Ping" gives index 8 and so cmd::Ping. Without this step a command without content
  // would come back as the initial Connect.
  if (kCommandVariants[*index].kind == VariantKind::Unit) out = alternative_at<HelperCommand>(*index);
  return out;
}

std::expected<HelperResponse, std::string> read_response(std::string_view text) {
  HelperResponse out;
  auto index = json::read_all(text, [&](Reader& reader) {
    return reader.read_enum(kResponseVariants, [&](std::size_t variant, Reader& r) -> Result<void> {
      switch (variant) {
        case 1: return assign(r.read_string(), [&](std::string s) { out = resp::Error{std::move(s)}; });
        case 2: return assign(r.read_string(), [&](std::string s) { out = resp::Status{std::move(s)}; });
        case 3: return assign(read_state(r), [&](ConnectionState s) { out = resp::ConnectionState{s}; });
        case 4:
          return assign(r.read_seq<LogEntry>(read_log_entry),
                        [&](std::vector<LogEntry> entries) { out = resp::Logs{std::move(entries)}; });
        case 5:
          return assign(read_validation_result(r),
                        [&](ValidationResult result) { out = resp::ValidationResult{std::move(result)}; });
        case 6: return assign(read_version_info(r), [&](VersionInfo info) { out = resp::Version{std::move(info)}; });
        // Positions 0 and 7, Success and Pong, have no content to read and are created from the
        // index below.
        default: return {};
      }
    }, "enum HelperResponse");
  });
  if (!index) return std::unexpected(index.error().text());
  if (kResponseVariants[*index].kind == VariantKind::Unit) out = alternative_at<HelperResponse>(*index);
  return out;
}

}  // namespace vantory::protocol
