#pragma once

namespace vantory {

// One visitor out of several lambdas, for std::visit over a variant.
template <class... F>
struct overloaded : F... {
  using F::operator()...;
};

}  // namespace vantory
