// The shell's pieces that need no display, and the application context built from config/.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "config/context.hpp"
#include "shell/shell.hpp"

namespace vantory::shell {
namespace {

// The callback borrows calls and seen by reference, so both are declared before the Reply and
// outlive it. The first answer comes from another thread and the second from this one, and only
// the first may reach the callback.
TEST(Reply, FirstAnswerWinsFromAnyThread) {
  std::atomic<int> calls{0};
  Result<Json> seen;
  Reply reply([&](Result<Json> r) {
    ++calls;
    seen = std::move(r);
  });
  // The lambda takes its own copy of reply, so this also shows that an answer given through a copy
  // counts for the original. The join has to come before the checks: seen is a plain variable, and
  // joining makes the thread's write to it visible here.
  std::thread([reply] { reply.ok(Json{{"a", 1}}); }).join();
  reply.fail("Too late.");
  EXPECT_EQ(calls.load(), 1);
  ASSERT_TRUE(seen.has_value());
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(*seen, (Json{{"a", 1}}));
  EXPECT_TRUE(reply.answered());
}

TEST(Reply, DroppedWithoutAnswerStillSettlesThePage) {
  // Starts out holding a value, so the check for an error below passes only if the callback really
  // ran.
  Result<Json> seen = Json(1);
  {
    // The inner scope destroys both handles before the checks. Neither was answered, so the
    // callback must get its error from their destruction.
    Reply reply([&](Result<Json> r) { seen = std::move(r); });
    Reply copy = reply;  // copies share one answer
  }
  ASSERT_FALSE(seen.has_value());
  EXPECT_EQ(seen.error(), "The command ended without an answer.");
}

struct Counter {
  int value = 0;
};

// The type is the key: a second Counter is turned away and the stored 1 stays, while a string
// still finds its place afterwards.
TEST(StateRegistry, FirstRegistrationOfATypeWins) {
  StateRegistry states;
  EXPECT_EQ(states.get<Counter>(), nullptr);
  EXPECT_TRUE(states.manage(std::make_shared<Counter>(Counter{1})));
  EXPECT_FALSE(states.manage(std::make_shared<Counter>(Counter{2})));
  ASSERT_NE(states.get<Counter>(), nullptr);
  EXPECT_EQ(states.get<Counter>()->value, 1);
  EXPECT_TRUE(states.manage(std::make_shared<std::string>("other type")));
}

TEST(MediaTypes, ByExtension) {
  // The less obvious rows: an upper-case extension matches like a lower-case one, and the dot in
  // "/dir.d/file" belongs to the folder, so that file counts as having no extension.
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html; charset=utf-8"},   {"/assets/index-x1.js", "text/javascript; charset=utf-8"},
      {"/assets/index-x1.css", "text/css; charset=utf-8"}, {"/vpn-connected.svg", "image/svg+xml"},
      {"/parrot-icon.png", "image/png"},             {"/aniparrot.gif", "image/gif"},
      {"/IMAGE.PNG", "image/png"},                   {"/csp.txt", "text/plain; charset=utf-8"},
      {"/no-extension", "application/octet-stream"}, {"/dir.d/file", "application/octet-stream"},
  };
  for (const auto& [key, type] : cases) EXPECT_EQ(media_type_for(key), type) << key;
}

TEST(DecodePng, RefusesWhatIsNotAPicture) {
  // Four bytes are fewer than the eight of a PNG signature.
  const std::uint8_t junk[] = {1, 2, 3, 4};
  auto image = decode_png(junk, sizeof junk);
  ASSERT_FALSE(image.has_value());
  EXPECT_TRUE(image.error().starts_with("Failed to decode image: ")) << image.error();
}

TEST(ApplicationContext, IdentityAndTheMainWindow) {
  auto context = config::build_context();
  ASSERT_TRUE(context.has_value()) << context.error();
  EXPECT_EQ(context->product_name, "vantory-vpn");
  EXPECT_EQ(context->version, "1.0.0");
  // The version is held against both the literal and the build's macro, so raising it means
  // changing the literal here too.
  EXPECT_EQ(context->version, VANTORY_APP_VERSION);
  EXPECT_EQ(context->identifier, "com.vantory.vpn");
  // Must stop the test on failure, because front() on an empty list is undefined.
  ASSERT_EQ(context->windows.size(), 1u);
  const WindowConfig& w = context->windows.front();
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "Vantory VPN");
  EXPECT_EQ(w.width, 1496);
  EXPECT_EQ(w.height, 816);
  EXPECT_EQ(w.min_width, 426);
  EXPECT_EQ(w.min_height, 816);
  // One set member is enough to fail a joined check like this, and the failure does not tell
  // which.
  EXPECT_FALSE(w.max_width || w.max_height || w.x || w.y);
  EXPECT_FALSE(w.center);
  EXPECT_TRUE(w.resizable && w.maximizable && w.minimizable && w.closable);
  EXPECT_FALSE(w.fullscreen || w.maximized);
  EXPECT_TRUE(w.visible && w.focus && w.focusable && w.decorations && w.drag_drop_enabled && w.create);
  EXPECT_FALSE(w.transparent || w.always_on_top || w.always_on_bottom || w.visible_on_all_workspaces ||
               w.content_protected || w.skip_taskbar);
  ASSERT_TRUE(context->default_icon.has_value());
  EXPECT_EQ(context->default_icon->width, 32);
  EXPECT_EQ(context->default_icon->height, 32);
  // 32 x 32 pixels at 4 bytes each make 4096.
  EXPECT_EQ(context->default_icon->rgba.size(), 4096u);
}

TEST(ApplicationContext, EmbeddedPageAndPolicy) {
  auto context = config::build_context();
  ASSERT_TRUE(context.has_value()) << context.error();
  auto index = context->assets->get("/index.html");
  ASSERT_TRUE(index.has_value());
  EXPECT_EQ(index->media_type, "text/html; charset=utf-8");
  EXPECT_NE(index->bytes.find("<div id=\"root\"></div>"), std::string::npos);
  for (const char* key : {"/parrot-icon.png", "/aniparrot.gif", "/vpn-connected.svg", "/vpn-selected.svg",
                          "/vpn-inactive.svg"})
    EXPECT_TRUE(context->assets->get(key).has_value()) << key;
  EXPECT_FALSE(context->assets->get("/missing.js").has_value());
  // The match ends at the hash prefix, so a changed script hash does not break the test.
  EXPECT_NE(context->content_security_policy.find("script-src 'self' vantory://app 'sha256-"), std::string::npos);
  EXPECT_EQ(context->content_security_policy.find("unsafe-eval"), std::string::npos);
}

TEST(ApplicationContext, TrayPictureIsA32By32RgbaPng) {
  auto png = config::tray_icon_png();
  auto image = decode_png(png.data(), png.size());
  ASSERT_TRUE(image.has_value()) << image.error();
  EXPECT_EQ(image->width, 32);
  EXPECT_EQ(image->height, 32);
  EXPECT_EQ(image->rgba.size(), 4096u);
}

TEST(ApplicationContext, MalformedConfigurationIsASentence) {
  EXPECT_EQ(config::parse_context("[]").error(), "The application configuration is not a JSON object");
  // The identity fields are all present, so the empty window list is what gets reported.
  auto missing = config::parse_context(R"({"productName":"x","version":"1","identifier":"y","app":{"windows":[]}})");
  EXPECT_EQ(missing.error(), "The application configuration has no window");
  auto wrong = config::parse_context(R"({"productName":"x"})");
  ASSERT_FALSE(wrong.has_value());
  // Only the start of the sentence is fixed; the detail after it is free to change.
  EXPECT_TRUE(wrong.error().starts_with("The application configuration is invalid: ")) << wrong.error();
}

}  // namespace
}  // namespace vantory::shell
