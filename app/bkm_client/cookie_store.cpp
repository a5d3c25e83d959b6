/*
 * Reads Set-Cookie headers, keeps the cookies, picks those a URL may receive and converts the
 * persistent ones to and from lines of JSON. A header passes through parse_set_cookie() into
 * CookieStore::store(), which settles domain, path and expiry against the URL it came from;
 * matching() later selects and orders the cookies for a request. Saved lines come back through
 * cookie_from_line(), which reuses the header parser for name, value and flags.
 * FilteredCookieStore puts a lock around one such store and ignores certain headers that would
 * blank the session cookie.
 */
#include "app/bkm_client/cookie_store.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <ctime>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/text/number.hpp"
#include "common/text/words.hpp"

namespace vantory::bkm {
namespace {

using json = nlohmann::ordered_json;

// Cookie attributes are separated by optional white space: blanks and tabs only.
constexpr auto kBlanks = text::Spaces::Blanks;

using text::ascii_lower;

bool iequals(std::string_view a, std::string_view b) { return ascii_lower(a) == ascii_lower(b); }

bool is_ip_address(std::string_view host) {
  if (host.find(':') != std::string_view::npos) return true;
  return !host.empty() && std::all_of(host.begin(), host.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)) || c == '.'; });
}

// "a.example.com" matches "example.com", but "badexample.com" does not, as the character before
// the suffix is "d" and not a dot. The length test must come first, or the index in the last line
// could fall below zero. Both sides are expected in lower case.
bool domain_match(std::string_view host, std::string_view domain) {
  if (host == domain) return true;
  if (is_ip_address(host) || domain.empty() || host.size() <= domain.size()) return false;
  return host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.';
}

// "/docs" covers "/docs/a" but not "/docsets". The index is in range because a request path that
// starts with the cookie path without being equal to it is longer.
bool path_match(std::string_view request_path, std::string_view cookie_path) {
  if (request_path == cookie_path) return true;
  if (!request_path.starts_with(cookie_path)) return false;
  return cookie_path.ends_with('/') || request_path[cookie_path.size()] == '/';
}

// The directory of the request path without its last slash: "/a/b" gives "/a", "/a/" gives "/a"
// and "/a" gives "/".
std::string default_path(std::string_view request_path) {
  if (request_path.empty() || request_path.front() != '/') return "/";
  auto last = request_path.rfind('/');
  if (last == 0) return "/";
  return std::string(request_path.substr(0, last));
}

// Digits, letters and the colon (0x3A) are left out, so "08:49:37" stays one token while
// "06-Nov-94" falls into three.
bool is_delimiter(unsigned char c) {
  return c == 0x09 || (c >= 0x20 && c <= 0x2F) || (c >= 0x3B && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
         (c >= 0x7B && c <= 0x7E);
}

// Leading digits of token (between min and max of them, followed by nothing or a non-digit).
std::optional<int> leading_number(std::string_view token, std::size_t min, std::size_t max) {
  std::size_t n = 0;
  while (n < token.size() && std::isdigit(static_cast<unsigned char>(token[n]))) ++n;
  // The full run of digits is counted before the limits apply, so "1994" with a maximum of 2 is
  // refused and not cut to 19. That is what keeps a year from being taken as the day.
  if (n < min || n > max) return std::nullopt;
  int value = 0;
  for (std::size_t i = 0; i < n; ++i) value = value * 10 + (token[i] - '0');
  return value;
}

// "8:05:09" gives 8, 5 and 9. Text after the third number is ignored, and ranges are left to the
// caller, so "99:99:99" passes here.
std::optional<std::array<int, 3>> parse_time_token(std::string_view token) {
  std::array<int, 3> parts{};
  for (int i = 0; i < 3; ++i) {
    auto number = leading_number(token, 1, 2);
    if (!number) return std::nullopt;
    parts[static_cast<std::size_t>(i)] = *number;
    // leading_number() returns the value and not its length, and "05" and "5" have the same value,
    // so the digits are counted again.
    std::size_t digits = 0;
    while (digits < token.size() && std::isdigit(static_cast<unsigned char>(token[digits]))) ++digits;
    token.remove_prefix(digits);
    if (i < 2) {
      if (token.empty() || token.front() != ':') return std::nullopt;
      token.remove_prefix(1);
    }
  }
  return parts;
}

SystemTime from_utc(int year, int month, int day, int hour, int minute, int second) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // The clock counts nanoseconds and ends in 2262; later dates are kept as the year 2200.
  constexpr std::time_t kLatest = 7258118400;  // 2200-01-01T00:00:00Z
  // timegm reads the fields as UTC, whatever the local time zone. Times before 1970 come out
  // negative and are raised to the epoch.
  return std::chrono::system_clock::from_time_t(std::clamp<std::time_t>(::timegm(&tm), 0, kLatest));
}

// The month must already be 1 to 12, since it indexes the table. February has 29 days in 2000 and
// 2024 but 28 in 1900.
bool valid_day(int year, int month, int day) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int days = kDays[month - 1];
  if (month == 2 && ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0)) days = 29;
  return day >= 1 && day <= days;
}

std::tm to_tm(SystemTime time) {
  std::time_t t = std::chrono::system_clock::to_time_t(time);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  return tm;
}

std::string http_date(SystemTime time) {
  // Fixed English names, so the text does not depend on the locale and parse_cookie_date() can
  // read the months back.
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  auto tm = to_tm(time);
  return fmt::format("{}, {:02} {} {:04} {:02}:{:02}:{:02} GMT", kDays[tm.tm_wday], tm.tm_mday, kMonths[tm.tm_mon],
                     tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

std::string utc_text(SystemTime time) {
  auto tm = to_tm(time);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                     tm.tm_min, tm.tm_sec);
}

std::optional<SystemTime> parse_utc_text(std::string_view text) {
  // YYYY-MM-DDTHH:MM:SS, an optional fraction, then Z.
  if (text.size() < 20) return std::nullopt;
  auto digits = [&](std::size_t at, std::size_t n) -> std::optional<int> {
    auto value = text::parse_unsigned<unsigned>(text.substr(at, n));
    if (!value) return std::nullopt;
    return static_cast<int>(*value);
  };
  auto year = digits(0, 4), month = digits(5, 2), day = digits(8, 2), hour = digits(11, 2), minute = digits(14, 2),
       second = digits(17, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  if (text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':') return std::nullopt;
  std::string_view rest = text.substr(19);
  if (!rest.empty() && rest.front() == '.') {
    rest.remove_prefix(1);
    std::size_t n = 0;
    while (n < rest.size() && std::isdigit(static_cast<unsigned char>(rest[n]))) ++n;
    // A dot needs at least one digit after it. The fraction is then dropped, so times are kept to
    // the second.
    if (n == 0) return std::nullopt;
    rest.remove_prefix(n);
  }
  if (rest != "Z") return std::nullopt;
  // The month test must stand before valid_day(), which indexes a table with it. Second 60 is let
  // through as a leap second, and from_utc() rolls it into the next minute.
  if (*month < 1 || *month > 12 || !valid_day(*year, *month, *day) || *hour > 23 || *minute > 59 || *second > 60)
    return std::nullopt;
  return from_utc(*year, *month, *day, *hour, *minute, *second);
}

// The name, value and flags of a Set-Cookie header; domain, path and expiry are the caller's.
Cookie from_header(const SetCookie& parsed) {
  Cookie cookie;
  cookie.name = parsed.name;
  cookie.value = parsed.value;
  cookie.secure = parsed.secure;
  cookie.http_only = parsed.http_only;
  cookie.same_site = parsed.same_site;
  return cookie;
}

// Kinds that carry a domain become an object with one key, the others a bare string;
// cookie_from_line() expects exactly these shapes.
json domain_json(const Cookie& cookie) {
  switch (cookie.domain_kind) {
    case DomainKind::HostOnly: return json{{"HostOnly", cookie.domain}};
    case DomainKind::Suffix: return json{{"Suffix", cookie.domain}};
    case DomainKind::NotPresent: return "NotPresent";
    case DomainKind::Empty: return "Empty";
  }
  return "NotPresent";
}

std::expected<Cookie, std::string> cookie_from_line(std::string_view line) {
  // The last argument turns exceptions off, so bad input comes back as a discarded value. An empty
  // line is not JSON either and is refused.
  json value = json::parse(line.begin(), line.end(), nullptr, false);
  if (value.is_discarded()) return std::unexpected(std::string("a line is not JSON"));
  if (!value.is_object()) return std::unexpected(std::string("a line is not a JSON object"));
  const auto raw = value.find("raw_cookie");
  const auto path = value.find("path");
  const auto domain = value.find("domain");
  const auto expires = value.find("expires");
  if (raw == value.end() || !raw->is_string()) return std::unexpected(std::string("missing field `raw_cookie`"));
  // The size is tested before the two elements are read: the path text, then whether it came from
  // a Path attribute.
  if (path == value.end() || !path->is_array() || path->size() != 2 || !(*path)[0].is_string() ||
      !(*path)[1].is_boolean())
    return std::unexpected(std::string("invalid field `path`"));
  if (domain == value.end()) return std::unexpected(std::string("missing field `domain`"));
  if (expires == value.end()) return std::unexpected(std::string("missing field `expires`"));

  auto parsed = parse_set_cookie(raw->get<std::string>());
  if (!parsed) return std::unexpected(std::string("unreadable `raw_cookie`"));
  // Path, Domain and Expires inside raw_cookie are ignored; the separate fields decide, since they
  // also describe a host-only domain or a default path.
  Cookie cookie = from_header(*parsed);
  cookie.path = (*path)[0].get<std::string>();
  cookie.path_from_attribute = (*path)[1].get<bool>();

  if (domain->is_string() && *domain == "NotPresent") {
    cookie.domain_kind = DomainKind::NotPresent;
  } else if (domain->is_string() && *domain == "Empty") {
    cookie.domain_kind = DomainKind::Empty;
  } else if (domain->is_object() && domain->size() == 1 && domain->begin().value().is_string() &&
             (domain->begin().key() == "HostOnly" || domain->begin().key() == "Suffix")) {
    cookie.domain_kind = domain->begin().key() == "HostOnly" ? DomainKind::HostOnly : DomainKind::Suffix;
    // Domains are compared byte by byte elsewhere, so the saved one is put into lower case first.
    cookie.domain = ascii_lower(domain->begin().value().get<std::string>());
  } else {
    return std::unexpected(std::string("invalid field `domain`"));
  }

  if (expires->is_string() && *expires == "SessionEnd") {
    cookie.expires.reset();
  } else if (expires->is_object() && expires->size() == 1 && expires->begin().key() == "AtUtc" &&
             expires->begin().value().is_string()) {
    auto at = parse_utc_text(expires->begin().value().get<std::string>());
    if (!at) return std::unexpected(std::string("invalid expiry time"));
    cookie.expires = at;
  } else {
    return std::unexpected(std::string("invalid field `expires`"));
  }
  return cookie;
}

}  // namespace

// Offers each token to the fields still unfilled, in the order time, day, month, year, so the
// parts may come in different orders. In "Sun, 06 Nov 1994 08:49:37 GMT", "06" becomes the day,
// "Nov" the month, "1994" is too long for a day and becomes the year, and "Sun" and "GMT" fit
// nothing.
std::optional<SystemTime> parse_cookie_date(std::string_view text) {
  std::optional<std::array<int, 3>> time;
  std::optional<int> day, month, year;
  static constexpr const char* kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                            "jul", "aug", "sep", "oct", "nov", "dec"};
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_delimiter(static_cast<unsigned char>(text[i]))) ++i;
    std::size_t start = i;
    while (i < text.size() && !is_delimiter(static_cast<unsigned char>(text[i]))) ++i;
    std::string_view token = text.substr(start, i - start);
    if (token.empty()) continue;
    if (!time) {
      if (auto t = parse_time_token(token)) {
        time = t;
        continue;
      }
    }
    if (!day) {
      if (auto d = leading_number(token, 1, 2)) {
        day = d;
        continue;
      }
    }
    if (!month && token.size() >= 3) {
      auto prefix = ascii_lower(token.substr(0, 3));
      bool found = false;
      for (int m = 0; m < 12; ++m)
        if (prefix == kMonths[m]) {
          month = m + 1;
          found = true;
        }
      if (found) continue;
    }
    if (!year) {
      if (auto y = leading_number(token, 2, 4)) year = y;
    }
  }
  if (!time || !day || !month || !year) return std::nullopt;
  int y = *year;
  // Two-digit years: 94 becomes 1994 and 25 becomes 2025. The first step gives 1970 or later, so
  // the second cannot change its result.
  if (y >= 70 && y <= 99) y += 1900;
  if (y >= 0 && y <= 69) y += 2000;
  if (y < 1601 || (*time)[0] > 23 || (*time)[1] > 59 || (*time)[2] > 59) return std::nullopt;
  if (!valid_day(y, *month, *day)) return std::nullopt;
  return from_utc(y, *month, *day, (*time)[0], (*time)[1], (*time)[2]);
}

// Nullopt rejects the whole header: disallowed characters, no "=" before the first semicolon, or
// an empty name. A malformed attribute does not reject it. When an attribute is repeated, the last
// usable one counts.
std::optional<SetCookie> parse_set_cookie(std::string_view header) {
  if (!text::visible_ascii_or_tab(header)) return std::nullopt;
  auto semicolon = header.find(';');
  std::string_view pair = header.substr(0, semicolon);
  // The leading semicolon is kept, because each round of the loop begins by removing one.
  std::string_view attributes = semicolon == std::string_view::npos ? std::string_view{} : header.substr(semicolon);
  auto eq = pair.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  SetCookie out;
  out.name = std::string(text::trim(pair.substr(0, eq), kBlanks));
  out.value = std::string(text::trim(pair.substr(eq + 1), kBlanks));
  if (out.name.empty()) return std::nullopt;

  while (!attributes.empty()) {
    attributes.remove_prefix(1);  // the ';'
    auto next = attributes.find(';');
    std::string_view av = attributes.substr(0, next);
    attributes = next == std::string_view::npos ? std::string_view{} : attributes.substr(next);
    auto av_eq = av.find('=');
    std::string name = ascii_lower(text::trim(av.substr(0, av_eq), kBlanks));
    std::string_view value = av_eq == std::string_view::npos ? std::string_view{} : text::trim(av.substr(av_eq + 1), kBlanks);
    if (name == "expires") {
      if (auto date = parse_cookie_date(value)) out.expires = date;
    } else if (name == "max-age") {
      // Accepts digits with an optional minus sign; "+5", "1.5" and a lone "-" are skipped,
      // leaving an earlier Max-Age in force.
      if (value.empty() || !(std::isdigit(static_cast<unsigned char>(value.front())) || value.front() == '-')) continue;
      bool digits = std::all_of(value.begin() + 1, value.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
      if (!digits || value == "-") continue;
      long long seconds = 0;
      bool negative = value.front() == '-';
      for (char c : value.substr(negative ? 1 : 0)) {
        // Stopping above a twentieth of the maximum leaves room for one more multiplication by ten
        // plus a digit, so the number cannot overflow.
        if (seconds > std::numeric_limits<long long>::max() / 20) break;  // far future is far enough
        seconds = seconds * 10 + (c - '0');
      }
      out.max_age = negative ? -seconds : seconds;
    } else if (name == "domain") {
      if (value.empty()) continue;
      // One leading dot is dropped, so ".Example.com" is kept as "example.com".
      if (value.front() == '.') value.remove_prefix(1);
      out.domain = ascii_lower(value);
    } else if (name == "path") {
      // Unlike the other attributes, an unusable Path discards an earlier one, and store() then
      // falls back to the default path.
      if (value.empty() || value.front() != '/')
        out.path.reset();
      else
        out.path = std::string(value);
    } else if (name == "secure") {
      // The name alone counts; "Secure=false" sets the flag too.
      out.secure = true;
    } else if (name == "httponly") {
      out.http_only = true;
    } else if (name == "samesite") {
      // Stored in one fixed spelling, which raw() writes out again; an unknown value changes
      // nothing.
      if (iequals(value, "strict")) out.same_site = "Strict";
      else if (iequals(value, "lax")) out.same_site = "Lax";
      else if (iequals(value, "none")) out.same_site = "None";
    }
  }
  return out;
}

// Expiry, domain, path and scheme must all agree. A cookie loaded with domain kind NotPresent or
// Empty stays in the store but is never sent.
bool Cookie::matches(const Url& url, SystemTime now) const {
  if (expired(now)) return false;
  switch (domain_kind) {
    case DomainKind::HostOnly:
      if (url.host != domain) return false;
      break;
    case DomainKind::Suffix:
      if (!domain_match(url.host, domain)) return false;
      break;
    case DomainKind::NotPresent:
    case DomainKind::Empty:
      return false;
  }
  if (!path_match(url.path, path)) return false;
  if (secure && url.scheme != "https") return false;
  return true;
}

// Writes the form that parse_set_cookie() reads back. Max-Age is not written, as store() has
// already turned it into an expiry time, and a host-only domain or default path is left out
// because no attribute gave it.
std::string Cookie::raw() const {
  std::string out = name + "=" + value;
  if (http_only) out += "; HttpOnly";
  if (!same_site.empty()) out += "; SameSite=" + same_site;
  if (secure) out += "; Secure";
  if (path_from_attribute) out += "; Path=" + path;
  if (domain_kind == DomainKind::Suffix) out += "; Domain=" + domain;
  if (expires) out += "; Expires=" + http_date(*expires);
  return out;
}

// False means that the header was unreadable or named a domain the host does not belong to. True
// also covers a header that removed a cookie.
bool CookieStore::store(std::string_view set_cookie, const Url& url, SystemTime now) {
  auto parsed = parse_set_cookie(set_cookie);
  if (!parsed) return false;
  Cookie cookie = from_header(*parsed);
  cookie.created = now;
  // Max-Age wins over Expires, whichever came first in the header. It is capped at 3,456,000,000
  // seconds, or 40,000 days, so that adding it to the present time stays within the clock's range.
  if (parsed->max_age) {
    if (*parsed->max_age <= 0)
      cookie.expires = SystemTime{};  // already past
    else
      cookie.expires = now + std::chrono::seconds(std::min<long long>(*parsed->max_age, 400LL * 24 * 3600 * 100));
  } else if (parsed->expires) {
    cookie.expires = parsed->expires;
  }
  if (parsed->domain) {
    // A host may name itself or a parent: "a.example.com" can set "example.com" but not
    // "b.example.com".
    if (!domain_match(url.host, *parsed->domain)) return false;
    cookie.domain_kind = DomainKind::Suffix;
    cookie.domain = *parsed->domain;
  } else {
    cookie.domain_kind = DomainKind::HostOnly;
    cookie.domain = url.host;
  }
  cookie.path_from_attribute = parsed->path.has_value();
  cookie.path = parsed->path ? *parsed->path : default_path(url.path);

  // An expired cookie is the service's way to delete one: the entry with the same name, domain and
  // path goes, and nothing is added.
  if (cookie.expired(now)) {
    std::erase_if(cookies_, [&](const Cookie& c) {
      return c.name == cookie.name && c.domain == cookie.domain && c.path == cookie.path;
    });
    return true;
  }
  insert(std::move(cookie));
  return true;
}

// Keeps at most one cookie for a given name, domain and path. Host-only and suffix cookies of the
// same domain share that key and replace each other.
void CookieStore::insert(Cookie cookie) {
  for (auto& existing : cookies_) {
    if (existing.name == cookie.name && existing.domain == cookie.domain && existing.path == cookie.path) {
      // The first creation time is kept, so a renewed cookie holds its place in the order
      // matching() gives.
      cookie.created = existing.created;
      existing = std::move(cookie);
      return;
    }
  }
  cookies_.push_back(std::move(cookie));
}

// Returns copies, which stay usable after the caller has released a lock on the store. Longer
// paths come first, so "/docs" precedes "/"; equal lengths go by age.
std::vector<Cookie> CookieStore::matching(const Url& url, SystemTime now) const {
  std::vector<Cookie> out;
  for (const auto& cookie : cookies_)
    if (cookie.matches(url, now)) out.push_back(cookie);
  std::stable_sort(out.begin(), out.end(), [](const Cookie& a, const Cookie& b) {
    if (a.path.size() != b.path.size()) return a.path.size() > b.path.size();
    return a.created < b.created;
  });
  return out;
}

std::string CookieStore::to_lines(SystemTime now) const {
  std::string out;
  for (const auto& cookie : cookies_) {
    // Session cookies are not written, so they end with the process.
    if (!cookie.persistent() || cookie.expired(now)) continue;
    json line;
    line["raw_cookie"] = cookie.raw();
    line["path"] = json::array({cookie.path, cookie.path_from_attribute});
    line["domain"] = domain_json(cookie);
    line["expires"] = json{{"AtUtc", utc_text(*cookie.expires)}};
    // dump() without arguments writes a single line and escapes line breaks inside strings, so
    // from_lines() can split at each newline.
    out += line.dump();
    out += '\n';
  }
  return out;
}

// Stops at the first bad line and reports its number, counted from 1. Empty text gives an empty
// store, and a final newline adds no line, but a blank line in between is an error.
std::expected<CookieStore, std::string> CookieStore::from_lines(std::string_view text, SystemTime now) {
  CookieStore store;
  std::size_t number = 0;
  while (!text.empty()) {
    ++number;
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    auto cookie = cookie_from_line(line);
    if (!cookie) return std::unexpected(fmt::format("line {}: {}", number, cookie.error()));
    if (cookie->expired(now)) continue;
    // The creation time is not saved. Loaded cookies share this one, and the stable sort in
    // matching() then leaves those with equal path lengths in their saved order.
    cookie->created = now;
    store.insert(std::move(*cookie));
  }
  return store;
}

// An empty "connect.sid" would otherwise overwrite or delete the stored one. The test is exact:
// the header must start this way, with at most one blank before the semicolon.
bool FilteredCookieStore::dropped(std::string_view set_cookie) {
  // Not dropped here, but store() refuses such a header by the same check.
  if (!text::visible_ascii_or_tab(set_cookie)) return false;
  return set_cookie.starts_with("connect.sid=;") || set_cookie.starts_with("connect.sid= ;");
}

std::optional<std::string> FilteredCookieStore::cookies(const Url& url) {
  std::vector<Cookie> matched;
  {
    // The lock covers just the copying; the header text is built after its release.
    std::lock_guard lock(mutex_);
    matched = inner_.matching(url);
  }
  return header_of(matched);
}

// Takes a list and no lock, so code that already holds the jar can call it. The result looks like
// "a=1; b=2", and nullopt, not an empty text, stands for no cookies.
std::optional<std::string> FilteredCookieStore::header_of(const std::vector<Cookie>& cookies) {
  if (cookies.empty()) return std::nullopt;
  std::string header;
  for (const auto& cookie : cookies) {
    if (!header.empty()) header += "; ";
    header += cookie.name + "=" + cookie.value;
  }
  return header;
}

void FilteredCookieStore::set_cookies(const std::vector<std::string>& values, const Url& url) {
  // Taken once for the whole list, so another thread sees either none or all of one response's
  // changes.
  std::lock_guard lock(mutex_);
  for (const auto& value : values)
    if (!dropped(value)) inner_.store(value, url);
}

}  // namespace vantory::bkm
