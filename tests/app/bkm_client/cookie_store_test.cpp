// The cookie jar, its key-store lines and the small parsers of the sign-in flow.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/bkm_client/callback_server.hpp"
#include "app/bkm_client/cookie_store.hpp"
#include "app/bkm_client/text.hpp"
#include "common/text/utf8.hpp"
#include "shell/browser.hpp"

namespace vantory::bkm {
namespace {

// Dereferences the parse result unchecked, so pass only literals that are known to parse.
Url url(const char* text) { return *parse_url(text); }

// A line is dropped when it starts with exactly `connect.sid=` and its value is empty or blank.
// Other capitalisation or a leading space makes it a different line, which goes on to the store.
TEST(CookieFilter, DropsOnlyTheEmptySessionCookie) {
  struct Case {
    const char* value;
    bool dropped;
  } cases[] = {
      {"connect.sid=; Path=/; Expires=Thu, 01 Jan 1970 00:00:00 GMT", true},
      {"connect.sid= ; Path=/", true},
      {"connect.sid=abc; Path=/", false},
      {"Connect.sid=; Path=/", false},
      {" connect.sid=; Path=/", false},
      {"connect.sid=;\x01", false},  // not visible ASCII: passed on, the store refuses it
  };
  for (const auto& c : cases) EXPECT_EQ(FilteredCookieStore::dropped(c.value), c.dropped) << c.value;

  FilteredCookieStore jar;
  const auto service = url("https://svc.example/api/v2/x");
  jar.set_cookies({"connect.sid=s1; Path=/; Max-Age=3600"}, service);
  // The first line would normally delete the session cookie, as its date lies in the past. It is
  // dropped, so s1 survives, while the other cookie of the same answer is still stored: the filter
  // works line by line.
  jar.set_cookies({"connect.sid=; Path=/; Expires=Thu, 01 Jan 1970 00:00:00 GMT", "other=1; Path=/"}, service);
  EXPECT_EQ(jar.cookies(service), "connect.sid=s1; other=1");
  // A session cookie with a value passes the filter and replaces the old one.
  jar.set_cookies({"connect.sid=s2; Path=/"}, service);
  EXPECT_EQ(jar.cookies(service), "connect.sid=s2; other=1");
}

TEST(CookieStore, FollowsDomainPathAndSecureRules) {
  CookieStore store;
  const auto origin = url("https://app.svc.example/api/v2/users/self");
  EXPECT_TRUE(store.store("host=1", origin));                         // host-only, default path /api/v2/users
  // The leading dot carries no meaning: the later `Domain=svc.example` without it replaces this
  // same cookie.
  EXPECT_TRUE(store.store("wide=2; Domain=.svc.example; Path=/", origin));
  EXPECT_FALSE(store.store("evil=3; Domain=other.example", origin));  // not this host's domain
  EXPECT_TRUE(store.store("safe=4; Secure; Path=/", origin));
  // A line without "=" has no name and value pair and is refused.
  EXPECT_FALSE(store.store("novalue", origin));

  // Joins the names in the order the store returns them, so the expectations below check order as
  // well as membership.
  auto names = [&](const char* address) {
    std::string out;
    for (const auto& c : store.matching(url(address))) out += c.name + ",";
    return out;
  };
  EXPECT_EQ(names("https://app.svc.example/api/v2/users/other"), "host,wide,safe,");
  // `host` is absent because its default path, /api/v2/users, does not cover "/".
  EXPECT_EQ(names("https://app.svc.example/"), "wide,safe,");
  // Only the cookie with a Domain attribute reaches a sibling host; the others are bound to
  // app.svc.example.
  EXPECT_EQ(names("https://cdn.svc.example/"), "wide,");
  // Over plain http the Secure cookie is held back, and `host` fails on its path again.
  EXPECT_EQ(names("http://app.svc.example/"), "wide,");
  // The domain must match the end of the host name; finding it at the start is not enough.
  EXPECT_EQ(names("https://svc.example.evil/"), "");

  // Max-Age=0 removes; a later cookie with the same name, domain and path replaces.
  EXPECT_TRUE(store.store("wide=5; Domain=svc.example; Path=/", origin));
  EXPECT_EQ(store.matching(url("https://svc.example/"))[0].value, "5");
  // Removing a cookie also counts as a successful store, hence true.
  EXPECT_TRUE(store.store("wide=x; Domain=svc.example; Path=/; Max-Age=0", origin));
  EXPECT_EQ(names("https://cdn.svc.example/"), "");
  EXPECT_EQ(names("https://app.svc.example/"), "safe,");
}

// Three date forms are accepted: the usual one, the older one with a two-digit year, and the C
// asctime form. A date without a time, a day the month does not have and a year as early as 1500
// are refused.
TEST(CookieStore, ReadsCookieDates) {
  struct Case {
    const char* text;
    bool valid;
  } cases[] = {{"Wed, 21 Oct 2015 07:28:00 GMT", true}, {"Wednesday, 21-Oct-15 07:28:00 GMT", true},
               {"Wed Oct 21 07:28:00 2015", true},     {"21 Oct 2015", false},
               {"Wed, 31 Feb 2015 07:28:00 GMT", false}, {"Wed, 21 Oct 1500 07:28:00 GMT", false}};
  for (const auto& c : cases) EXPECT_EQ(parse_cookie_date(c.text).has_value(), c.valid) << c.text;
  // Equal instants show that the two-digit year 15 is read as 2015.
  EXPECT_EQ(parse_cookie_date("Wed, 21 Oct 2015 07:28:00 GMT"), parse_cookie_date("Wednesday, 21-Oct-15 07:28:00 GMT"));
  // Past the clock's range: kept as the far future, and still written and read back.
  CookieStore store;
  ASSERT_TRUE(store.store("far=1; Path=/; Expires=Mon, 01 Jan 4196 00:00:00 GMT", *parse_url("https://svc.example/")));
  auto text = store.to_lines();
  EXPECT_NE(text.find("2200-01-01T00:00:00Z"), std::string::npos) << text;
  // The capped date must survive reading unchanged, or the saved text would differ after each load
  // and save.
  EXPECT_EQ(CookieStore::from_lines(text)->to_lines(), text);
}

TEST(CookieStore, KeyStoreLinesRoundTripOnlyPersistentCookies) {
  CookieStore store;
  const auto origin = url("https://svc.example/api/v2/auth");
  // One fixed time is passed to every call, so the Max-Age expiry and the comparisons do not
  // depend on how fast the test runs.
  const auto now = std::chrono::system_clock::now();
  store.store("connect.sid=abc; Path=/; Expires=Wed, 01 Jan 2098 12:00:00 GMT; HttpOnly; Secure; SameSite=Lax", origin, now);
  // Without a Path the default comes from the address: /api/v2/auth is cut at its last slash to
  // /api/v2.
  store.store("pref=1; Domain=svc.example; Max-Age=600", origin, now);
  store.store("temp=2; Path=/", origin, now);  // a session cookie: never saved

  const std::string text = store.to_lines(now);
  // Three cookies went in and two lines come out, each ended by a newline, the last one included.
  ASSERT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
  ASSERT_TRUE(text.ends_with("\n"));
  // ordered_json keeps the keys as written; plain json would sort them and hide a change of order.
  auto first = nlohmann::ordered_json::parse(text.substr(0, text.find('\n')));
  std::vector<std::string> keys;
  for (auto& [key, value] : first.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"raw_cookie", "path", "domain", "expires"}));
  // The flag tells whether the path came from a Path attribute: true here, false for the second
  // cookie, whose path is the default.
  EXPECT_EQ(first["path"], nlohmann::ordered_json::array({"/", true}));
  // HostOnly stands for a cookie set without Domain; one set with it is saved as Suffix, as the
  // second line shows.
  EXPECT_EQ(first["domain"], (nlohmann::ordered_json{{"HostOnly", "svc.example"}}));
  EXPECT_EQ(first["expires"], (nlohmann::ordered_json{{"AtUtc", "2098-01-01T12:00:00Z"}}));
  // The attributes are written in a fixed order and not as received: Path and Expires came first
  // in the input but end up last.
  EXPECT_EQ(first["raw_cookie"],
            "connect.sid=abc; HttpOnly; SameSite=Lax; Secure; Path=/; Expires=Wed, 01 Jan 2098 12:00:00 GMT");
  auto second = nlohmann::ordered_json::parse(text.substr(text.find('\n') + 1));
  EXPECT_EQ(second["domain"], (nlohmann::ordered_json{{"Suffix", "svc.example"}}));
  EXPECT_EQ(second["path"], nlohmann::ordered_json::array({"/api/v2", false}));

  auto back = CookieStore::from_lines(text, now);
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(back->to_lines(now), text);
  EXPECT_EQ(back->matching(url("https://svc.example/api/v2/x"), now).size(), 2u);

  // The empty text is an empty jar; one unreadable line (an empty one too) fails the whole text.
  EXPECT_TRUE(CookieStore::from_lines("", now)->all().empty());
  EXPECT_FALSE(CookieStore::from_lines(text + "garbage\n", now).has_value());
  EXPECT_FALSE(CookieStore::from_lines(text + "\n", now).has_value());
  EXPECT_FALSE(CookieStore::from_lines(R"({"raw_cookie":"a=1","path":["/",true],"domain":"Nowhere","expires":"SessionEnd"})" "\n", now).has_value());
  // Expired lines are dropped, the others kept.
  auto expired = R"({"raw_cookie":"old=1","path":["/",true],"domain":{"HostOnly":"svc.example"},"expires":{"AtUtc":"2001-01-01T00:00:00Z"}})";
  // The expired line comes first on purpose: skipping it must not stop the reading of the two
  // valid lines after it.
  auto mixed = CookieStore::from_lines(std::string(expired) + "\n" + text, now);
  ASSERT_TRUE(mixed.has_value());
  EXPECT_EQ(mixed->all().size(), 2u);
}

// The token is returned raw: the first one wins, its value stops at "&" or at a further "=", and
// percent codes stay as they are. An empty value is still a value, distinct from nullopt for an
// absent parameter. The error value, by contrast, is percent-decoded, though "+" stays a plus.
TEST(Callback, FindsTokenAndErrorAsTheBrowserSentThem) {
  EXPECT_EQ(callback_token("/callback?a=1&token=abc&token=def"), "abc");
  EXPECT_EQ(callback_token("/callback?token=ab=cd"), "ab");
  EXPECT_EQ(callback_token("/callback?token="), "");
  EXPECT_EQ(callback_token("/callback?token=x%2Fy"), "x%2Fy");
  EXPECT_EQ(callback_token("/callback?mytoken=abc"), std::nullopt);
  EXPECT_EQ(callback_token("/callback"), std::nullopt);

  EXPECT_EQ(callback_error_value("error=access%20denied"), "access denied");
  // The decoded byte would not be valid UTF-8, so the undecoded text is returned.
  EXPECT_EQ(callback_error_value("error=%FF"), "%FF");
  EXPECT_EQ(callback_error_value("error=a+b&x=1"), "a+b");
  EXPECT_EQ(callback_error_value("token=1&error=bad&more"), "bad");
  // A second "error=" ends the value even without an "&" before it.
  EXPECT_EQ(callback_error_value("error=aerror=b"), "a");
  EXPECT_EQ(callback_error_value("token=1"), std::nullopt);
  // The error text comes from the address and goes into HTML, so its markup characters must be
  // escaped.
  EXPECT_NE(failure_page("<script>&").find("&lt;script&gt;&amp;"), std::string::npos);
  EXPECT_EQ(failure_page("<script>").find("<script>"), std::string::npos);
}

TEST(Browser, EnvironmentLosesOnlyLauncherVariables) {
  std::vector<std::string> env = {"PATH=/usr/bin", "LD_LIBRARY_PATH=/x", "APPDIR=/a", "APPDIR_X=1", "APPDIRX=keep",
                                  "APPIMAGE_Y=2", "ARGV0=a", "OWD=/", "GDK_BACKEND=x11", "GIO_LAUNCHED_DESKTOP_FILE=f",
                                  "BAMF_DESKTOP_FILE_HINT=h", "HOME=/home/u", "APPIMAGE=/img"};
  // The underscore decides for prefixed names: APPDIR_X goes, APPDIRX stays. The remaining entries
  // keep their order.
  EXPECT_EQ(shell::browser_environment(env), (std::vector<std::string>{"PATH=/usr/bin", "APPDIRX=keep", "HOME=/home/u"}));
}

TEST(Text, StatusWordsAndCuts) {
  EXPECT_EQ(status_text(500), "500 Internal Server Error");
  EXPECT_EQ(status_text(302), "302 Found");
  EXPECT_EQ(status_text(599), "599 <unknown status code>");
  // The second character takes two bytes, so a cut at 2 would split it; the prefix falls back to
  // the one byte before it.
  EXPECT_EQ(utf8_prefix("a\xC3\xA9", 2), "a");
  // 300 characters are kept and "..." is added, which makes 303.
  EXPECT_EQ(quote_for_message(std::string(1000, 'x')).size(), 303u);
  EXPECT_TRUE(vantory::text::valid_utf8("\xCE\xB1\xCE\xB2"));
  EXPECT_FALSE(vantory::text::valid_utf8("\xFF"));
}

}  // namespace
}  // namespace vantory::bkm
