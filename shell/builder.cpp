// Assembling the application: extensions, handlers and state gathered before it runs.
#include "shell/application.hpp"

namespace vantory::shell {

struct Builder::Impl {
  std::shared_ptr<StateRegistry> states = std::make_shared<StateRegistry>();
  std::vector<Extension> extensions;
  WindowEventHandler window_handler;
  Dispatcher dispatcher;
  SetupStep setup;
};

Builder::Builder() : impl_(std::make_unique<Impl>()) {}
Builder::~Builder() = default;
Builder::Builder(Builder&&) noexcept = default;
Builder& Builder::operator=(Builder&&) noexcept = default;

Builder& Builder::extension(Extension extension) {
  impl_->extensions.push_back(extension);
  return *this;
}
Builder& Builder::on_window_event(WindowEventHandler handler) {
  impl_->window_handler = std::move(handler);
  return *this;
}
Builder& Builder::invoke_handler(Dispatcher dispatcher) {
  impl_->dispatcher = std::move(dispatcher);
  return *this;
}
Builder& Builder::setup(SetupStep step) {
  impl_->setup = std::move(step);
  return *this;
}
StateRegistry& Builder::states() { return *impl_->states; }

Result<int> Builder::run(Context context) {
  // The application object lives until the process ends: tasks may still hold references to
  // it while the process exits.
  auto* app = new detail::AppImpl(std::move(context), impl_->states, impl_->extensions, impl_->window_handler,
                          impl_->dispatcher);
  auto started = app->start(impl_->setup);
  if (!started) return std::unexpected(started.error());
  return app->exit_status();
}

}  // namespace vantory::shell
