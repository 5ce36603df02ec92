// Late-bound objects built from named methods, and the COM error convention: whatever escapes a
// method reaches the caller as EOleException with the same message.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kit/com/Variant.h"

namespace kit {

using DispatchMethod = std::function<Variant(std::vector<Variant>& args)>;

class DispatchObject : public IDispatch {
 public:
  // `source` is the error source of this object's failures (its programmatic identifier).
  explicit DispatchObject(std::string source = {}) : source_(std::move(source)) {}

  // Registers a method or property reader; names compare without regard to case.
  void Method(const std::string& name, DispatchMethod method);
  bool HasMethod(const std::string& name) const;
  const std::string& Source() const { return source_; }

  // Unknown names raise EOleException DISP_E_UNKNOWNNAME "Unknown name."; an EOleException from
  // a method passes unchanged; any other exception becomes EOleException with its message.
  Variant Invoke(const std::string& name, std::vector<Variant>& args) override;

 private:
  std::string source_;
  std::map<std::string, DispatchMethod> methods_;  // upper-case name
};

// Raises the argument count error unless args has between min and max elements.
void CheckArgCount(const std::vector<Variant>& args, size_t min, size_t max);

// Inside a catch block: raises the exception being handled as EOleException (message kept; an
// EOleException passes unchanged).
[[noreturn]] void RethrowAcrossInterface(const std::string& source);

// Runs `body` and returns what it returns, turning any escaping exception into EOleException
// (RethrowAcrossInterface). Used wherever a call crosses an object's interface.
template <typename Body>
auto CallAcrossInterface(const std::string& source, Body&& body) -> decltype(body()) {
  try {
    return body();
  } catch (...) {
    RethrowAcrossInterface(source);
  }
}

// Raises EOleException E_POINTER for a nil object.
Variant OleInvokeArgs(const std::shared_ptr<IDispatch>& object, const std::string& name,
                      std::vector<Variant>& args);

// A late-bound call: OleInvoke(obj, "Method", a, b, Variant::ByRef(&c)).
template <typename... Args>
Variant OleInvoke(const std::shared_ptr<IDispatch>& object, const std::string& name,
                  Args&&... args) {
  std::vector<Variant> list{Variant(std::forward<Args>(args))...};
  return OleInvokeArgs(object, name, list);
}
}  // namespace kit
