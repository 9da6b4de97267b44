#include "daemon/checker/builtin.h"

#include "daemon/checker/exec.h"
#include "daemon/checker/http.h"
#include "daemon/checker/tcp.h"

namespace glanth {
namespace {

class BuiltinKind final : public CheckerKind {
 public:
  using Parser = Result<SharedChecker, OptionErrors> (*)(const Table& options);

  BuiltinKind(std::string name, Parser parse) : name_(std::move(name)), parse_(parse) {}

  std::string identity() const override { return name_; }
  Result<SharedChecker, OptionErrors> from_options(const Table& options) const override {
    return parse_(options);
  }

 private:
  std::string name_;
  Parser parse_;
};

KindMap::value_type builtin(const char* name, BuiltinKind::Parser parse) {
  return {name, std::make_shared<BuiltinKind>(name, parse)};
}

}  // namespace

const KindMap& builtin_checkers() {
  static const KindMap kinds{
      builtin("tcp", make_tcp_checker),
      builtin("http", make_http_checker),
      builtin("exec", make_exec_checker),
  };
  return kinds;
}

}  // namespace glanth
