// The page's own list of the commands (its contract, written out by the page build) against the
// registry: the same names, and for each the same argument keys, each required or optional
// alike. A command renamed, added or dropped, or an argument key changed, on either side fails
// here. The same for the events: the page's list against the application's (event_names.hpp),
// which every emitter takes its name from.
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/events/event_names.hpp"
#include "app/registry/command_registry.hpp"

namespace {

namespace reg = vantory::app::registry;
using Json = nlohmann::json;
using ArgKinds = std::map<std::string, std::string>;

// The names of `a` that `b` lacks, comma-separated.
std::string only_in(const std::set<std::string>& a, const std::set<std::string>& b) {
  std::string out;
  for (const auto& name : a)
    if (!b.contains(name)) out += (out.empty() ? "" : ", ") + name;
  return out;
}

class PageContractTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ifstream in(VANTORY_PAGE_CONTRACT);
    ASSERT_TRUE(in) << "the page build wrote no " << VANTORY_PAGE_CONTRACT;
    contract = Json::parse(in, nullptr, false);
    ASSERT_TRUE(contract.is_object() && contract.contains("commands") && contract["commands"].is_object())
        << VANTORY_PAGE_CONTRACT << " is not the page's command list";
  }

  const Json& listed() const { return contract["commands"]; }

  Json contract;
  const std::vector<reg::Command> registry = reg::application_commands();
};

TEST_F(PageContractTest, NamesTheRegistryCommandsExactly) {
  std::set<std::string> in_registry;
  for (const auto& command : registry) in_registry.emplace(command.name);
  std::set<std::string> in_page;
  for (const auto& [name, entry] : listed().items()) in_page.insert(name);
  EXPECT_EQ(only_in(in_registry, in_page), "") << "registered, missing from the page's list";
  EXPECT_EQ(only_in(in_page, in_registry), "") << "in the page's list, not registered";
}

TEST_F(PageContractTest, GivesEachCommandTheArgumentKeysTheRegistryReads) {
  for (const auto& command : registry) {
    const std::string name(command.name);
    if (!listed().contains(name)) continue;  // reported by the test of the names
    ArgKinds in_registry;
    for (const auto& arg : command.page_args) in_registry.emplace(arg.key, arg.required ? "required" : "optional");
    ArgKinds in_page;
    const Json& args = listed()[name].value("args", Json::object());
    for (const auto& [key, kind] : args.items()) in_page.emplace(key, kind.is_string() ? kind.get<std::string>() : kind.dump());
    EXPECT_EQ(in_page, in_registry) << "argument keys of " << name;
  }
}

TEST_F(PageContractTest, NamesTheEventsTheApplicationSendsExactly) {
  std::set<std::string> sent;
  for (const auto name : vantory::app::events::kPageEvents) sent.emplace(name);
  ASSERT_TRUE(contract.contains("events") && contract["events"].is_array()) << VANTORY_PAGE_CONTRACT << " lists no events";
  std::set<std::string> heard;
  for (const auto& name : contract["events"]) heard.insert(name.is_string() ? name.get<std::string>() : name.dump());
  EXPECT_EQ(only_in(sent, heard), "") << "sent by the application, missing from the page's list";
  EXPECT_EQ(only_in(heard, sent), "") << "in the page's list, never sent by the application";
}

// An emitter that spells its event's name itself would escape the comparison above.
TEST(EventNames, NoEmitterSpellsAnEventNameOfItsOwn) {
  namespace fs = std::filesystem;
  // The name is the first argument of emit and try_emit, the second of emit_text, emit_to_main
  // and emit_to.
  const std::regex literal_name(R"re(\b(emit|try_emit)\s*\(\s*"|\b(emit_text|emit_to_main|emit_to)\s*\([^,();]*,\s*")re");
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(fs::path(VANTORY_SOURCE_DIR) / "app")) {
    const auto ext = entry.path().extension();
    if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".hpp")) continue;
    std::ifstream in(entry.path());
    std::string line;
    for (int number = 1; std::getline(in, line); ++number)
      if (std::regex_search(line, literal_name))
        found.push_back(fs::relative(entry.path(), VANTORY_SOURCE_DIR).string() + ":" + std::to_string(number));
  }
  EXPECT_TRUE(found.empty()) << "an event named by a literal instead of app/events/event_names.hpp at "
                             << ::testing::PrintToString(found);
}

}  // namespace
