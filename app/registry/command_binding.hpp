#pragma once
// How one command name is bound to its handler: the handler is a plain function, and the
// binding lists its parameters in the handler's order, each as a page argument (read from the
// invocation's argument object under its camelCase key), a managed state (looked up by type)
// or the application handle. The page's arguments are read first, in the order listed, then
// the managed states; the first one that fails answers the page with its error text and the
// handler does not run.
#include <concepts>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/events/event_sink.hpp"
#include "app/registry/arg_decode.hpp"
#include "shell/shell.hpp"

namespace vantory::app::registry {

using Json = nlohmann::ordered_json;
using CommandResult = std::expected<Json, std::string>;

// Where a command runs: blocking work (helper exchanges, outside programs, web requests) on the
// runtime's blocking pool; the few commands that only copy shared state on its task pool, so
// that they answer even while every blocking thread is busy.
enum class Lane { blocking, quick };

// A page argument as a binding reads it: its camelCase key, and whether the page must send it.
struct PageArg {
  std::string_view key;
  bool required = false;
  bool operator==(const PageArg&) const = default;
};

struct Command {
  std::string_view name;
  Lane lane = Lane::blocking;
  // Whether a required page argument or a managed state can refuse the call before it runs.
  bool refusable = false;
  // The page's arguments in the order they are read; the page's own list of commands is checked
  // against these.
  std::vector<PageArg> page_args;
  std::function<CommandResult(const Json& args, shell::AppHandle& app)> run;
};

// --- Error texts ------------------------------------------------------------------------------

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view detail);
std::string missing_key_text(std::string_view command, std::string_view key);
std::string state_not_managed_text(std::string_view field, std::string_view command);

// --- Parameter descriptors --------------------------------------------------------------------

template <class T>
using Decoder = std::expected<T, std::string> (*)(const Json&);

template <class T>
struct RequiredArg {
  std::string_view key;
  Decoder<T> decode;
};

template <class T>
struct OptionalArg {
  std::string_view key;
  Decoder<T> decode;
};

template <class T>
struct ManagedState {
  std::string_view field;
};

struct AppParam {
  std::string_view field;
};

// A page argument that must be present: arg<std::string>("protocol").
template <class T>
RequiredArg<T> arg(std::string_view key, Decoder<T> decode = &decode_value<T>) {
  return {key, decode};
}
// A page argument that may be absent or null (the handler gets std::optional<T>).
template <class T>
OptionalArg<T> optional_arg(std::string_view key, Decoder<T> decode = &decode_value<T>) {
  return {key, decode};
}
// A managed state (the handler gets T&); the field name only appears in the missing-state text.
template <class T>
ManagedState<T> state(std::string_view field) {
  return {field};
}
// The application handle (the handler gets shell::AppHandle&).
inline AppParam app_handle(std::string_view field = "app") { return {field}; }

// The application's events, sent through the shell to every window's page; registered at
// start-up as the managed EventSink, which commands take as state<EventSink>("app").
class AppEventSink final : public EventSink {
 public:
  explicit AppEventSink(shell::AppHandle& app) : app_(app) {}
  void emit(std::string_view event, const nlohmann::ordered_json& payload) override;
  // Reports a failed delivery to the caller instead of logging it.
  std::expected<void, std::string> try_emit(std::string_view event, const nlohmann::ordered_json& payload) override {
    return app_.emit(event, payload);
  }

 private:
  shell::AppHandle& app_;
};

namespace detail {

template <class P>
struct ParamTraits;

template <class T>
struct ParamTraits<RequiredArg<T>> {
  using Value = T;
  static constexpr bool page = true;
  static constexpr bool refusable = true;
};
template <class T>
struct ParamTraits<OptionalArg<T>> {
  using Value = std::optional<T>;
  static constexpr bool page = true;
  static constexpr bool refusable = false;
};
template <class T>
struct ParamTraits<ManagedState<T>> {
  using Value = std::shared_ptr<T>;
  static constexpr bool page = false;
  static constexpr bool refusable = true;
};
template <>
struct ParamTraits<AppParam> {
  using Value = shell::AppHandle*;
  static constexpr bool page = false;
  static constexpr bool refusable = false;
};

const Json* find_key(const Json& args, std::string_view key);

template <class T>
std::expected<T, std::string> read(const RequiredArg<T>& p, std::string_view command, const Json& args,
                                   shell::AppHandle&) {
  const Json* value = find_key(args, p.key);
  if (value == nullptr) return std::unexpected(invalid_args_text(p.key, command, missing_key_text(command, p.key)));
  auto decoded = p.decode(*value);
  if (!decoded) return std::unexpected(invalid_args_text(p.key, command, decoded.error()));
  return decoded;
}

template <class T>
std::expected<std::optional<T>, std::string> read(const OptionalArg<T>& p, std::string_view command,
                                                  const Json& args, shell::AppHandle&) {
  const Json* value = find_key(args, p.key);
  if (value == nullptr || value->is_null()) return std::optional<T>{};
  auto decoded = p.decode(*value);
  if (!decoded) return std::unexpected(invalid_args_text(p.key, command, decoded.error()));
  return std::optional<T>(std::move(*decoded));
}

template <class T>
std::expected<std::shared_ptr<T>, std::string> read(const ManagedState<T>& p, std::string_view command,
                                                    const Json&, shell::AppHandle& app) {
  auto value = app.state<T>();
  if (!value) return std::unexpected(state_not_managed_text(p.field, command));
  return value;
}

inline std::expected<shell::AppHandle*, std::string> read(const AppParam&, std::string_view, const Json&,
                                                         shell::AppHandle& app) {
  return &app;
}

// The page arguments among a binding's parameters.
template <class T>
void list_page_arg(std::vector<PageArg>& out, const RequiredArg<T>& p) {
  out.push_back({p.key, true});
}
template <class T>
void list_page_arg(std::vector<PageArg>& out, const OptionalArg<T>& p) {
  out.push_back({p.key, false});
}
template <class P>
void list_page_arg(std::vector<PageArg>&, const P&) {}

// What the handler receives for each kind of parameter.
template <class T>
T&& pass(std::optional<T>& slot) {
  return std::move(*slot);
}
template <class T>
T& pass(std::optional<std::shared_ptr<T>>& slot) {
  return **slot;
}
inline shell::AppHandle& pass(std::optional<shell::AppHandle*>& slot) { return **slot; }

template <class E>
std::string error_text(E&& error) {
  if constexpr (requires { error.display(); })
    return error.display();
  else
    return std::string(std::forward<E>(error));
}

// An operation's outcome as the page's answer: its value written as JSON, null for an operation
// without a value, or its error text unchanged.
template <class R>
CommandResult to_result(R&& outcome) {
  using Outcome = std::remove_cvref_t<R>;
  using Value = typename Outcome::value_type;
  if (!outcome) return std::unexpected(error_text(std::forward<R>(outcome).error()));
  if constexpr (std::is_void_v<Value>) {
    return Json(nullptr);
  } else if constexpr (std::is_same_v<Value, Json>) {
    return std::forward<R>(outcome).value();
  } else if constexpr (requires(const Value& v) { to_json(v); }) {
    return Json(to_json(*outcome));
  } else {
    return Json(*outcome);
  }
}

}  // namespace detail

// Binds a name to a handler; the parameters are listed in the handler's order.
template <class Fn, class... Params>
Command command(std::string_view name, Fn fn, Params... params) {
  Command bound;
  bound.name = name;
  bound.refusable = (detail::ParamTraits<Params>::refusable || ...);
  (detail::list_page_arg(bound.page_args, params), ...);
  bound.run = [name, fn = std::move(fn), params = std::make_tuple(params...)](
                  const Json& args, shell::AppHandle& app) -> CommandResult {
    std::tuple<std::optional<typename detail::ParamTraits<Params>::Value>...> slots;
    std::optional<std::string> failure;
    auto fill = [&]<std::size_t I>(bool page_pass) {
      using P = std::tuple_element_t<I, std::tuple<Params...>>;
      if (failure || detail::ParamTraits<P>::page != page_pass) return;
      auto value = detail::read(std::get<I>(params), name, args, app);
      if (!value)
        failure = std::move(value.error());
      else
        std::get<I>(slots).emplace(std::move(*value));
    };
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (fill.template operator()<I>(true), ...);
      (fill.template operator()<I>(false), ...);
    }(std::index_sequence_for<Params...>{});
    if (failure) return std::unexpected(std::move(*failure));
    return std::apply([&](auto&... slot) { return detail::to_result(std::invoke(fn, detail::pass(slot)...)); },
                      slots);
  };
  return bound;
}

// The same for a command that never blocks (it only copies or replaces shared state).
template <class Fn, class... Params>
Command quick_command(std::string_view name, Fn fn, Params... params) {
  Command bound = command(name, std::move(fn), std::move(params)...);
  bound.lane = Lane::quick;
  return bound;
}

}  // namespace vantory::app::registry
