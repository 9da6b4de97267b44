// Ownership of an object that a C library made: CHandle<X509, X509_free>.
#pragma once

#include <memory>

namespace glanth {

template <auto Release>
struct ReleaseWith {
  void operator()(auto* object) const { Release(object); }
};

template <typename T, auto Release>
using CHandle = std::unique_ptr<T, ReleaseWith<Release>>;

}  // namespace glanth
