#pragma once
// The session cookie jar: an RFC 6265 cookie store, the filtered, locked wrapper that the
// service client uses as its cookie provider, and the line format in which persistent cookies
// are kept in the key store.
#include <chrono>
#include <cstddef>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/bkm_client/http.hpp"
#include "app/bkm_client/url.hpp"

namespace vantory::bkm {

using SystemTime = std::chrono::system_clock::time_point;

enum class DomainKind { HostOnly, Suffix, NotPresent, Empty };

struct Cookie {
  std::string name;
  std::string value;
  DomainKind domain_kind = DomainKind::HostOnly;
  std::string domain;  // lower case, no leading dot
  std::string path = "/";
  bool path_from_attribute = false;
  std::optional<SystemTime> expires;  // none: a session cookie
  bool secure = false;
  bool http_only = false;
  std::string same_site;  // "Strict", "Lax", "None" or empty
  SystemTime created{};

  bool persistent() const { return expires.has_value(); }
  bool expired(SystemTime now) const { return expires && *expires <= now; }
  bool matches(const Url& url, SystemTime now) const;
  // Set-Cookie form: name=value and the attributes, each after "; ".
  std::string raw() const;
};

// One Set-Cookie header value as written; nullopt when it cannot be read.
struct SetCookie {
  std::string name;
  std::string value;
  std::optional<std::string> domain;
  std::optional<std::string> path;
  std::optional<SystemTime> expires;
  std::optional<long long> max_age;
  bool secure = false;
  bool http_only = false;
  std::string same_site;
};
std::optional<SetCookie> parse_set_cookie(std::string_view header);

// RFC 6265 cookie-date; nullopt when the text holds no valid date.
std::optional<SystemTime> parse_cookie_date(std::string_view text);

class CookieStore {
 public:
  // Files a Set-Cookie value received from url; false when it was not usable.
  bool store(std::string_view set_cookie, const Url& url, SystemTime now = std::chrono::system_clock::now());
  // Files a cookie as it is (a later one with the same domain, path and name replaces it).
  void insert(Cookie cookie);
  // The unexpired cookies a request to url carries, longest path first.
  std::vector<Cookie> matching(const Url& url, SystemTime now = std::chrono::system_clock::now()) const;
  const std::vector<Cookie>& all() const { return cookies_; }
  void clear() { cookies_.clear(); }

  // The key-store text: one line per unexpired persistent cookie, each ending in "\n".
  std::string to_lines(SystemTime now = std::chrono::system_clock::now()) const;
  // Reads the key-store text; any unreadable line fails the whole text. Expired cookies are dropped.
  static std::expected<CookieStore, std::string> from_lines(std::string_view text,
                                                            SystemTime now = std::chrono::system_clock::now());

 private:
  std::vector<Cookie> cookies_;
};

// The jar of the service client: a CookieStore behind a lock that ignores Set-Cookie values that
// would empty the session cookie. The lock is only ever held for work in memory.
class FilteredCookieStore : public CookieProvider {
 public:
  explicit FilteredCookieStore(CookieStore inner = {}) : inner_(std::move(inner)) {}

  std::optional<std::string> cookies(const Url& url) override;
  // The Cookie header value that carries these cookies; none when there are none.
  static std::optional<std::string> header_of(const std::vector<Cookie>& cookies);
  void set_cookies(const std::vector<std::string>& values, const Url& url) override;

  // Exclusive access to the store for a few steps.
  class Locked {
   public:
    CookieStore& operator*() { return store_; }
    CookieStore* operator->() { return &store_; }

   private:
    friend class FilteredCookieStore;
    Locked(std::mutex& mutex, CookieStore& store) : lock_(mutex), store_(store) {}
    std::unique_lock<std::mutex> lock_;
    CookieStore& store_;
  };
  Locked lock() { return Locked(mutex_, inner_); }

  // True for the values the filter drops (an empty connect.sid).
  static bool dropped(std::string_view set_cookie);

 private:
  std::mutex mutex_;
  CookieStore inner_;
};

}  // namespace vantory::bkm
