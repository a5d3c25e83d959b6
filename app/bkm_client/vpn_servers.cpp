/*
 * Fetches the two server lists and turns one chosen server into a configuration file on disk. The
 * lists are read leniently: fetch_vpn_servers requests both in parallel, and odd elements still
 * become entries with default values. The download is strict: download_vpn_config checks its
 * arguments before they reach a request path, demands an exact answer shape, and takes the text
 * from an inline data URL or a second HTTPS request. The suggested name then passes through
 * clean_file_name, and the file is written into config_directory with path checks before and
 * after. Failures travel back as text in std::expected.
 */
#include "app/bkm_client/vpn_servers.hpp"

#include <algorithm>
#include <cstdlib>
#include <future>
#include <locale.h>
#include <wctype.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "app/bkm_client/text.hpp"
#include "app/paths/runtime_dir.hpp"
#include "common/fs/private_files.hpp"
#include "common/log/log.hpp"
#include "common/text/utf8.hpp"

namespace vantory::bkm {
namespace {

constexpr const char* kServerLog = "vantory_vpn::commands::server";

using json = nlohmann::ordered_json;
namespace fs = std::filesystem;
namespace files = vantory::fs;

constexpr const char* kMachinesPath = "/api/v2/vantory-vpn/servers/machines";
constexpr const char* kNetworksPath = "/api/v2/vantory-vpn/servers/networks";
// Compared exactly and case-sensitively, so a data URL with another media type or an extra
// parameter ends in the unknown-format error.
constexpr std::string_view kInlinePrefix = "data:application/x-openvpn-profile;base64,";
// 4 * 1048576 = 4194304 bytes, set as the body limit of the HTTPS download.
constexpr std::size_t kMaxConfigBytes = 4u << 20;

// A non-object, a missing key and a value of another type all become nullopt, so callers pick the
// default with value_or. An empty string still counts as a value.
std::optional<std::string> text_member(const json& element, const char* key) {
  if (!element.is_object()) return std::nullopt;
  auto it = element.find(key);
  if (it == element.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

json nullable(const std::optional<std::string>& value) { return value ? json(*value) : json(nullptr); }

// The list in one answer: nullopt for a parse failure (with the text), an empty list for a
// refused answer or a missing data array.
std::expected<std::vector<VpnServer>, std::string> list_from(const HttpResponse& response, VpnServer (*map)(const json&),
                                                             bool log_body) {
  std::vector<VpnServer> out;
  // A refused list is shown empty, and nothing is reported.
  if (!response.is_success()) return out;
  json body;
  try {
    body = json::parse(response.body);
  } catch (const std::exception& e) {
    return std::unexpected(fmt::format("Failed to parse user data: {}", e.what()));
  }
  // This dump stands outside the try block, so the replace handler is used to substitute invalid
  // UTF-8 where the default handler would throw. The indent of -1 keeps the body on one line.
  if (log_body) log::debug(kServerLog, "Main servers response: {}", body.dump(-1, ' ', false, json::error_handler_t::replace));
  if (body.is_object()) {
    auto data = body.find("data");
    if (data != body.end() && data->is_array())
      for (const auto& element : *data) out.push_back(map(element));
  }
  return out;
}

// The dots are matched as a substring, so "a..b" is refused too, while "a.b" passes.
bool has_forbidden(const std::string& value) {
  return value.find('/') != std::string::npos || value.find('\\') != std::string::npos ||
         value.find("..") != std::string::npos;
}

// The error_code overload reports failure without throwing. fs::canonical needs an existing path,
// so callers must create the directory or file first.
std::expected<std::string, std::string> canonical_text(const fs::path& path) {
  std::error_code ec;
  auto out = fs::canonical(path, ec);
  if (ec) return std::unexpected(ec.message());
  return out.string();
}

// Compares whole components, not characters, so /tmp/ab is not inside /tmp/a. The directory itself
// gives false, because file must have at least one component left over. Pass canonical paths:
// links and ".." are not resolved here.
bool inside(const fs::path& file, const fs::path& dir) {
  auto f = file.begin();
  for (auto d = dir.begin(); d != dir.end(); ++d, ++f)
    if (f == file.end() || *f != *d) return false;
  return f != file.end();
}

}  // namespace

json to_json(const VpnServer& server) {
  json out{{"vpn_key", server.vpn_key},
           {"label", server.label},
           {"region", server.region},
           {"status", nullable(server.status)},
           {"room_code", nullable(server.room_code)},
           {"room_title", nullable(server.room_title)}};
  if (server.has_tcp) out["has_tcp"] = *server.has_tcp;
  return out;
}

json to_json(const VpnServerLists& lists) {
  json out{{"machines", json::array()}, {"networks", json::array()}};
  for (const auto& s : lists.machines) out["machines"].push_back(to_json(s));
  for (const auto& s : lists.networks) out["networks"].push_back(to_json(s));
  return out;
}

json to_json(const VpnConfigResult& result) {
  return json{{"config_path", result.config_path},
              {"config_content", result.config_content},
              {"filename", result.filename}};
}

// A missing or empty region falls back to the key: {"vpnKey": "de-1", "region": ""} gets the
// region "de-1". Status and the room fields stay unset, so to_json writes them as null.
VpnServer machine_server(const json& element) {
  VpnServer server;
  server.vpn_key = text_member(element, "vpnKey").value_or("");
  server.label = text_member(element, "label").value_or("");
  auto region = text_member(element, "region");
  server.region = region && !region->empty() ? *region : server.vpn_key;
  // Only a real JSON boolean counts. A string "true" or the number 1 leaves has_tcp unset, and
  // to_json then omits the key.
  if (element.is_object())
    if (auto tcp = element.find("hasTCP"); tcp != element.end() && tcp->is_boolean()) server.has_tcp = tcp->get<bool>();
  return server;
}

// Unlike in machine_server, the default region replaces only a missing or non-string member; an
// empty string is kept. has_tcp is not read for networks.
VpnServer network_server(const json& element) {
  VpnServer server;
  server.vpn_key = text_member(element, "vpnKey").value_or("");
  server.label = text_member(element, "label").value_or("");
  server.region = text_member(element, "region").value_or("eu-west-1");
  server.status = text_member(element, "status");
  server.room_code = text_member(element, "roomCode");
  server.room_title = text_member(element, "roomTitle");
  return server;
}

// Both threads use the same client by reference, so its get must bear concurrent calls. A request
// error on either list fails the whole call, whereas an answer with a refusing status merely
// leaves that list empty.
std::expected<VpnServerLists, std::string> fetch_vpn_servers(BKMClient& client) {
  // Both lists at once; neither failure cancels the other.
  auto machines_request = std::async(std::launch::async, [&client] { return client.get(kMachinesPath); });
  auto networks_request = std::async(std::launch::async, [&client] { return client.get(kNetworksPath); });
  // Both results are collected before either is checked. If both requests fail, the error of the
  // machines list is the one returned.
  auto machines = machines_request.get();
  auto networks = networks_request.get();
  if (!machines) return std::unexpected(machines.error().display_text());
  if (!networks) return std::unexpected(networks.error().display_text());
  auto machine_list = list_from(*machines, machine_server, true);
  if (!machine_list) return std::unexpected(machine_list.error());
  auto network_list = list_from(*networks, network_server, false);
  if (!network_list) return std::unexpected(network_list.error());
  return VpnServerLists{std::move(*machine_list), std::move(*network_list)};
}

// Only computes the path; download_vpn_config has the directory created before it writes.
fs::path config_directory() {
  // A runtime folder we cannot use (after su, or stale) would fail every download.
  if (auto runtime = app::usable_runtime_dir()) return *runtime / "vantory-vpn";
  // A relative or empty TMPDIR is ignored in favour of /tmp, since a relative one would move with
  // the working directory. The effective uid keeps users apart in a shared folder, as in
  // /tmp/vantory-vpn-1000.
  const char* tmp = std::getenv("TMPDIR");
  fs::path base = tmp != nullptr && tmp[0] == '/' ? fs::path(tmp) : fs::path("/tmp");
  return base / fmt::format("vantory-vpn-{}", ::geteuid());
}

// Unwanted characters are dropped, not replaced: "my vpn (1).ovpn" becomes "myvpn1.ovpn" and
// "../a" becomes "..a". The result can be empty or consist of dots alone, which the caller has to
// refuse.
std::string clean_file_name(const std::string& name) {
  // Created once, on the first call, and kept for the life of the process. It makes the letter
  // test independent of the process locale. If newlocale fails, the pointer stays null and
  // characters beyond ASCII are dropped, while ASCII names still work.
  static locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  std::string valid = text::utf8_lossy(name);
  std::string out;
  for (std::size_t i = 0; i < valid.size();) {
    char32_t cp = 0xFFFD;
    std::size_t n = text::utf8_sequence(valid, i, &cp);
    if (n == 0) n = 1;  // not reached: the lossy pass left only whole sequences
    // ASCII goes through isalnum and the rest through the UTF-8 locale. U+FFFD is excluded by name
    // so that the replacement mark for broken bytes does not end up in a file name.
    const bool keep = cp == '-' || cp == '.' || cp == '_' || (cp < 0x80 && std::isalnum(static_cast<int>(cp))) ||
                      (cp >= 0x80 && cp != 0xFFFD && utf8 != nullptr && iswalnum_l(static_cast<wint_t>(cp), utf8));
    if (keep) out.append(valid, i, n);
    i += n;
  }
  return out;
}

// Each group of four symbols gives 24 bits, cut into up to three bytes. "TWE=" has the values 19,
// 22, 4 and a pad, giving 0x4D6100 and so the two bytes "Ma". Empty input decodes to an empty
// string; spaces and line breaks are refused.
std::expected<std::string, std::string> decode_base64(std::string_view text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  if (text.size() % 4 != 0) return std::unexpected(fmt::format("Invalid input length {}", text.size()));
  std::string out;
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      char c = text[i + static_cast<std::size_t>(k)];
      // Padding is accepted only as the third or fourth symbol of the last group. Anywhere else
      // "=" falls through to value(), which returns -1 for it.
      if (c == '=' && last && k >= 2) {
        v[k] = 0;
        ++pad;
        continue;
      }
      // Once a pad was seen, nothing but another pad may follow: "TW=E" is refused at offset 3.
      if (pad > 0 || (v[k] = value(c)) < 0)
        return std::unexpected(fmt::format("Invalid symbol {}, offset {}.", static_cast<int>(static_cast<unsigned char>(c)), i + static_cast<std::size_t>(k)));
    }
    unsigned bits = unsigned(v[0]) << 18 | unsigned(v[1]) << 12 | unsigned(v[2]) << 6 | unsigned(v[3]);
    // The bits that padding leaves over must be zero, so that each byte string has a single
    // encoding. "TWF=" leaves 0x40 in the low byte and is refused; the offset reported is that of
    // the last symbol before the padding, here 2.
    if ((pad == 1 && (bits & 0xFF) != 0) || (pad == 2 && (bits & 0xFFFF) != 0))
      return std::unexpected(fmt::format("Invalid last symbol {}, offset {}.", static_cast<int>(text[i + 3 - static_cast<std::size_t>(pad)]), i + 3 - static_cast<std::size_t>(pad)));
    out += static_cast<char>((bits >> 16) & 0xFF);
    if (pad < 2) out += static_cast<char>((bits >> 8) & 0xFF);
    if (pad < 1) out += static_cast<char>(bits & 0xFF);
  }
  return out;
}

std::expected<VpnConfigResult, std::string> download_vpn_config(BKMClient& client, const std::string& server_name,
                                                const std::string& server_type,
                                                const std::optional<std::string>& protocol_arg) {
  if (has_forbidden(server_name)) return std::unexpected(std::string("Invalid name: contains path traversal characters"));
  if (has_forbidden(server_type))
    return std::unexpected(std::string("Invalid server_type: contains path traversal characters"));
  // An absent protocol means udp. A given one must match in lower case, so "TCP" or an empty
  // string is an error.
  const std::string protocol = protocol_arg.value_or("udp");
  if (protocol != "udp" && protocol != "tcp")
    return std::unexpected(fmt::format("Invalid protocol: expected 'udp' or 'tcp', got '{}'", protocol));
  // Only the two kinds of server exist; anything else would reach another service route.
  if (server_type != "machines" && server_type != "networks")
    return std::unexpected(fmt::format("Invalid server_type: expected 'machines' or 'networks', got '{}'", server_type));
  if (server_name.empty()) return std::unexpected(std::string("Invalid name: the server name is empty"));
  log::info(kServerLog, "Getting VPN config for server: {} ({}) protocol={}", server_name, server_type, protocol);

  // The name is one path segment whatever it holds.
  auto response = client.get(fmt::format("/api/v2/vantory-vpn/servers/{}/{}/config?protocol={}", server_type,
                                         encode_path_segment(server_name), encode_query_value(protocol)));
  if (!response) return std::unexpected(response.error().display_text());
  if (!response->is_success())
    return std::unexpected(fmt::format("Failed to get VPN config: {}", status_text(response->status)));

  json body;
  try {
    body = json::parse(response->body);
  } catch (const std::exception& e) {
    return std::unexpected(fmt::format("Failed to parse response: {}", e.what()));
  }
  // Every member is looked up and type-checked before it is read, because get<std::string>()
  // throws on another type and nothing after the parse catches exceptions.
  auto shape_error = [](const char* what) { return std::unexpected(fmt::format("Failed to parse response: {}", what)); };
  if (!body.is_object()) return shape_error("the answer is not an object");
  auto status = body.find("status");
  if (status == body.end()) return shape_error("missing field `status`");
  if (!status->is_string()) return shape_error("invalid type for `status`, expected a string");
  auto data = body.find("data");
  if (data == body.end()) return shape_error("missing field `data`");
  if (!data->is_object()) return shape_error("invalid type for `data`, expected an object");
  auto url_member = data->find("url");
  if (url_member == data->end()) return shape_error("missing field `url`");
  if (!url_member->is_string()) return shape_error("invalid type for `url`, expected a string");
  std::optional<std::string> given_name;
  // A null filename counts as absent. Only the inline form needs the name, but a wrong type is
  // refused for both forms.
  if (auto f = data->find("filename"); f != data->end() && !f->is_null()) {
    if (!f->is_string()) return shape_error("invalid type for `filename`, expected a string");
    given_name = f->get<std::string>();
  }
  // Tested after the shape, so a non-success answer that lacks url is reported as a missing field
  // and not by its status.
  if (*status != "success")
    return std::unexpected(fmt::format("API returned non-success status: {}", status->get<std::string>()));

  const std::string url = url_member->get<std::string>();
  std::string content, filename;
  if (url.starts_with(kInlinePrefix)) {
    auto decoded = decode_base64(std::string_view(url).substr(kInlinePrefix.size()));
    if (!decoded) return std::unexpected(fmt::format("Failed to decode base64: {}", decoded.error()));
    // The text is later put into JSON by to_json, and JSON strings must be UTF-8. Inline content
    // that is not is refused here, while downloaded content has it repaired by utf8_lossy.
    if (!text::valid_utf8(*decoded))
      return std::unexpected(std::string("Failed to convert to UTF-8: invalid utf-8 sequence"));
    if (!given_name) return std::unexpected(std::string("Missing filename in API response"));
    content = std::move(*decoded);
    filename = *given_name;
  } else if (url.starts_with("https://")) {
    log::info(kServerLog, "Fetching VPN config from S3 URL");
    auto parsed = parse_url(url);
    if (!parsed) return std::unexpected(fmt::format("Failed to parse S3 URL: {}", parsed.error()));
    // Takes what follows the last slash: "/a/b/x.ovpn" gives "x.ovpn", and a path ending in a
    // slash gives an empty name. Without any slash, npos + 1 wraps to 0 and the whole path is
    // used.
    filename = parsed->path.substr(parsed->path.rfind('/') + 1);
    if (filename.empty()) return std::unexpected(std::string("Empty filename extracted from S3 URL"));
    // A plain client: none of the service's session material goes to the storage host.
    HttpOptions options = default_http_options();
    options.max_body_bytes = kMaxConfigBytes;
    HttpRequest request;
    request.url = url;
    auto download = perform(options, request);
    if (!download) return std::unexpected(fmt::format("Failed to fetch config from S3: {}", download.error()));
    if (!download->is_success())
      return std::unexpected(fmt::format("Failed to download config from S3: HTTP {}", status_text(download->status)));
    content = text::utf8_lossy(download->body);
  } else {
    return std::unexpected(
        fmt::format("Unknown URL format: expected data URL or HTTPS URL, got: {}", utf8_prefix(url, 50)));
  }

  const std::string cleaned = clean_file_name(filename);
  // "." and ".." name directories, not files, so a name of dots alone is refused along with the
  // empty one.
  if (cleaned.empty() || std::all_of(cleaned.begin(), cleaned.end(), [](char c) { return c == '.'; }))
    return std::unexpected(std::string("Invalid filename: sanitized filename is empty"));

  const fs::path dir = config_directory();
  // Has to come before the canonical_text calls, which fail on a directory that does not exist
  // yet.
  if (auto ready = files::ensure_private_dir(dir); !ready)
    return std::unexpected(fmt::format("Failed to prepare the configuration directory: {}", ready.error()));
  const fs::path file = dir / cleaned;
  auto canonical_dir = canonical_text(dir);
  if (!canonical_dir) return std::unexpected(fmt::format("Failed to canonicalize temp directory: {}", canonical_dir.error()));
  if (!file.has_parent_path()) return std::unexpected(std::string("Invalid file path: no parent directory"));
  auto canonical_parent = canonical_text(file.parent_path());
  if (!canonical_parent)
    return std::unexpected(fmt::format("Failed to canonicalize file parent directory: {}", canonical_parent.error()));
  // Both sides are canonical, so a symbolic link higher up in the temporary path resolves alike on
  // each and does not cause a false alarm.
  if (*canonical_parent != *canonical_dir)
    return std::unexpected(fmt::format("Path traversal detected: file parent {} is not the temp directory {}",
                                       *canonical_parent, *canonical_dir));

  // Whatever stands at the name must be a plain file of ours; a link is never written through.
  struct stat existing {};
  // lstat looks at the name itself, where stat would follow a link and describe its target. On a
  // first download it fails because nothing is there, and the write goes ahead.
  if (::lstat(file.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode))
    return std::unexpected(fmt::format("Failed to write config file: {} is not a regular file", file.string()));
  if (auto written = files::write_file_atomic(file, content, 0600); !written)
    return std::unexpected(fmt::format("Failed to write config file: {}", written.error()));

  // Possible only now, since the file must exist to be resolved. The resolved path is checked once
  // more and is also the one returned.
  auto canonical_file = canonical_text(file);
  if (!canonical_file)
    return std::unexpected(fmt::format("Failed to canonicalize written file path: {}", canonical_file.error()));
  if (!inside(*canonical_file, *canonical_dir))
    return std::unexpected(
        fmt::format("Path traversal detected after write: {} is not within {}", *canonical_file, *canonical_dir));
  log::info(kServerLog, "Saved VPN config to: {}", file.string());
  // A path may hold arbitrary bytes, so it is made valid UTF-8 before it can reach JSON. The
  // filename returned is the cleaned one, which can differ from the name the service gave.
  return VpnConfigResult{text::utf8_lossy(*canonical_file), content, cleaned};
}

}  // namespace vantory::bkm
