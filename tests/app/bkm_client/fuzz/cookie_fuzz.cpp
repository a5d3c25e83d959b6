// libFuzzer target for what the cookie jar reads from outside: Set-Cookie values (from the
// service) and the key-store text (which anything running as the user can write). The first
// input byte picks the reader; neither may crash, hang or keep an unusable cookie.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/bkm_client/cookie_store.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vantory::bkm;
  if (size == 0) return 0;
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  static const Url url = *parse_url("https://svc.example/api/v2/auth/session");
  switch (data[0] % 3) {
    case 0: {
      CookieStore store;
      store.store(input, url);
      for (const auto& cookie : store.matching(url)) (void)cookie.raw();
      // What was stored must survive the key-store round trip.
      auto text = store.to_lines();
      auto back = CookieStore::from_lines(text);
      if (!back || back->to_lines() != text) __builtin_trap();
      break;
    }
    case 1: {
      auto store = CookieStore::from_lines(input);
      if (store) (void)store->to_lines();
      break;
    }
    default:
      (void)parse_cookie_date(input);
      break;
  }
  return 0;
}
