/*
 * Maps each command name to its position in a fixed table and runs the command on one of the
 * runtime's two pools. The closure from dispatcher checks the name first, then the attached
 * application, and hands both to dispatch. The outcome travels back through the reply once the
 * handler has returned or thrown.
 */
#include "app/registry/command_registry.hpp"

#include <exception>
#include <stdexcept>
#include <utility>

#include "app/registry/registry_log.hpp"
#include "common/log/log.hpp"

namespace vantory::app::registry {

CommandRegistry::CommandRegistry(Runtime& runtime, std::vector<Command> commands)
    : runtime_(runtime), commands_(std::move(commands)) {
  // Names a, b, a throw at i = 2, because emplace keeps the first entry and reports false.
  for (std::size_t i = 0; i < commands_.size(); ++i)
    if (!index_.emplace(commands_[i].name, i).second)
      throw std::logic_error(fmt::format("command {} is bound twice", commands_[i].name));
}

shell::Dispatcher CommandRegistry::dispatcher(std::shared_ptr<const CommandRegistry> registry) {
  // The closure shares ownership, so the registry lives at least as long as the handler.
  return [registry = std::move(registry)](const std::string& name, Json args, shell::Reply reply) {
    if (!registry->contains(name)) return false;
    shell::AppHandle* app = registry->app_.load();
    if (app == nullptr) {
      reply.fail("The application is still starting. Please try again.");
      // Returning true claims the name, so the shell does not answer it as not found.
      return true;
    }
    return registry->dispatch(*app, name, std::move(args), std::move(reply));
  };
}

bool CommandRegistry::contains(std::string_view name) const { return index_.contains(name); }

std::vector<std::string_view> CommandRegistry::names() const {
  std::vector<std::string_view> out;
  for (const auto& command : commands_) out.push_back(command.name);
  return out;
}

bool CommandRegistry::dispatch(shell::AppHandle& app, const std::string& name, Json args,
                               shell::Reply reply) const {
  auto found = index_.find(name);
  if (found == index_.end()) return false;
  const Command& command = commands_[found->second];
  // The task owns everything it uses, so it may outlive this call and the registry.
  auto task = [run = command.run, name = std::string(command.name), args = std::move(args), reply, &app] {
    CommandResult result;
    try {
      result = run(args, app);
    } catch (const std::exception& e) {
      // A handler must not take the process down; the page gets a sentence instead.
      log::error(kLogTarget, "command {} failed unexpectedly: {}", name, e.what());
      result = std::unexpected(fmt::format("Command {} failed unexpectedly: {}", name, e.what()));
    }
    reply.answer(std::move(result));
  };
  // Quick commands share the few task threads with timers, so one that blocks would delay them.
  if (command.lane == Lane::quick)
    runtime_.spawn(std::move(task));
  else
    runtime_.spawn_blocking(std::move(task));
  return true;
}

}  // namespace vantory::app::registry
