// The usual visitor helper for std::visit over several lambdas.
#pragma once

namespace app {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace app
