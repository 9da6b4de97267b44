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

// Lets a C function make the object through its T** parameter:  widget_new(OutParameter(handle))
template <typename Handle>
class OutParameter {
 public:
  explicit OutParameter(Handle& handle) : handle_(handle) {}
  OutParameter(const OutParameter&) = delete;
  OutParameter& operator=(const OutParameter&) = delete;
  ~OutParameter() { handle_.reset(made_); }

  operator typename Handle::pointer *() { return &made_; }

 private:
  Handle& handle_;
  typename Handle::pointer made_ = nullptr;
};

}  // namespace glanth
