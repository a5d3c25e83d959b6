#pragma once
// The registry of the commands the page invokes by name. The shell hands it every invocation
// whose name is not one of the shell's own; a known name starts the command as a task on the
// runtime and returns at once, an unknown one is left to the shell to refuse.
#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/registry/command_binding.hpp"
#include "app/runtime/runtime.hpp"
#include "shell/shell.hpp"

namespace vantory::app::registry {

class CommandRegistry {
 public:
  // A name bound twice is a programming error and throws std::logic_error.
  CommandRegistry(Runtime& runtime, std::vector<Command> commands);

  // Starts the named command and returns true, or returns false for an unknown name (compared
  // exactly, case and all). Never waits for the command; any number may run at once.
  bool dispatch(shell::AppHandle& app, const std::string& name, Json args, shell::Reply reply) const;

  // The registry as the shell's command handler. The shell hands it no application handle, so
  // the set-up step attaches the running application; until then a known command is answered
  // with a sentence instead of running. An unknown name returns false and the shell answers
  // "Command {} not found".
  static shell::Dispatcher dispatcher(std::shared_ptr<const CommandRegistry> registry);
  void attach(shell::AppHandle& app) { app_.store(&app); }

  bool contains(std::string_view name) const;
  std::vector<std::string_view> names() const;

 private:
  Runtime& runtime_;
  std::atomic<shell::AppHandle*> app_{nullptr};
  std::vector<Command> commands_;
  std::unordered_map<std::string_view, std::size_t> index_;
};

// Every command of the application, bound to its handler.
std::vector<Command> application_commands();

}  // namespace vantory::app::registry
