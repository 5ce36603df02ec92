#include "kit/com/Dispatch.h"

#include <exception>

#include "kit/sys/SysUtils.h"

namespace kit {

namespace {
constexpr int32_t kEPointer = static_cast<int32_t>(0x80004003u);
}

void DispatchObject::Method(const std::string& name, DispatchMethod method) {
  methods_[UpperCase(name)] = std::move(method);
}

bool DispatchObject::HasMethod(const std::string& name) const {
  return methods_.count(UpperCase(name)) != 0;
}

Variant DispatchObject::Invoke(const std::string& name, std::vector<Variant>& args) {
  auto it = methods_.find(UpperCase(name));
  if (it == methods_.end()) throw EOleException("Unknown name.", DISP_E_UNKNOWNNAME, source_);
  return CallAcrossInterface(source_, [&] { return it->second(args); });
}

void CheckArgCount(const std::vector<Variant>& args, size_t min, size_t max) {
  if (args.size() < min || args.size() > max)
    throw EOleException("Invalid number of parameters.", DISP_E_BADPARAMCOUNT, "");
}

void RethrowAcrossInterface(const std::string& source) {
  try {
    throw;
  } catch (const EOleException&) {
    throw;
  } catch (const EOleSysError& e) {
    throw EOleException(e.Message(), e.ErrorCode(), source);
  } catch (const Exception& e) {
    throw EOleException(e.Message(), E_FAIL, source);
  } catch (const std::exception& e) {
    throw EOleException(e.what(), E_FAIL, source);
  }
}

Variant OleInvokeArgs(const std::shared_ptr<IDispatch>& object, const std::string& name,
                      std::vector<Variant>& args) {
  if (!object) throw EOleException("Invalid pointer", kEPointer, "");
  return object->Invoke(name, args);
}

}  // namespace kit
