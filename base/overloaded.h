// Joins lambdas into one visitor for std::visit.
#pragma once

namespace glanth {

template <typename... Cases>
struct Overloaded : Cases... {
  using Cases::operator()...;
};

}  // namespace glanth
