// The page's own list of the commands (its contract, written out by the page build) against the
// registry: the same names, and for each the same argument keys, each required or optional
// alike. A command renamed, added or dropped, or an argument key changed, on either side fails
// here.
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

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

}  // namespace
