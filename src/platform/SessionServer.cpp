#include "platform/SessionServer.h"

#include "platform/ServiceRunner.h"

#include "connection/uRSetTranf.h"
#include "kit/com/ClassRegistry.h"
#include "kit/sys/Exceptions.h"
#include "kit/sys/SysUtils.h"
#include "log/uManagedLogFile.h"

namespace qv {

TSirtoSession::TSirtoSession(std::shared_ptr<const PlatformConfig> config, ServerKey key,
                             FillerBits filler)
    : kit::DispatchObject(kSirtoSessionProgID),
      config_(std::move(config)),
      key_(std::move(key)),
      filler_(std::move(filler)) {
  for (const CompanyConfig& c : config_->Companies())
    connection_strings_.emplace(c.Number, c.ConnectionString);
  Method("GetCompanyConnectionString", [this](std::vector<kit::Variant>& args) {
    kit::CheckArgCount(args, 2, 2);
    int company = args[1].ToInt32();
    kit::Variant result(GetCompanyConnectionString(args[0].ToString(), company));
    if (args[1].IsByRef()) args[1].Deref() = kit::Variant(company);
    return result;
  });
}

void TSirtoSession::CheckInstallationValue(const std::string& installation_value) const {
  // Compared whole: a caller from another installation learns nothing.
  if (installation_value.empty() || installation_value != config_->InstallationValue())
    throw kit::Exception("Valor de instalación inválido");
}

void TSirtoSession::AdmitCall(const std::string& method, size_t count,
                              const std::vector<kit::Variant>& leading) {
  // Refused as the call itself would refuse it, with the same words.
  if (!HasMethod(method))
    throw kit::EOleException("Unknown name.", kit::DISP_E_UNKNOWNNAME, Source());
  kit::CallAcrossInterface(Source(), [&] {
    if (count != 2)
      throw kit::EOleException("Invalid number of parameters.", kit::DISP_E_BADPARAMCOUNT, "");
    const kit::TVarType type = leading.empty() ? kit::varEmpty : leading[0].VarType();
    CheckInstallationValue(type == kit::varOleStr || type == kit::varString ? leading[0].ToString()
                                                                            : std::string());
    return kit::Variant();
  });
}

std::string TSirtoSession::GetCompanyConnectionString(const std::string& installation_value,
                                                      int& company) {
  CheckInstallationValue(installation_value);
  auto found = connection_strings_.find(company);
  if (found == connection_strings_.end() || found->second.empty())
    throw kit::Exception(kit::Format("La empresa %d no existe", company));
  return EncodeConnectionString(found->second, key_, filler_);
}

void RegisterSirtoSession(std::shared_ptr<const PlatformConfig> config, ServerKey key,
                          FillerBits filler) {
  kit::RegisterClass(kSirtoSessionProgID, kSirtoSessionClassID, [config, key, filler] {
    return std::make_shared<TSirtoSession>(config, key, filler);
  });
}

kit::remote::ObjectFactory SirtoServerClasses() {
  return kit::remote::ExportedClasses({kSirtoSessionProgID, kSirtoSessionClassID});
}

namespace {

class LoggedDispatch : public kit::IDispatch, public kit::remote::CallGate {
 public:
  LoggedDispatch(std::shared_ptr<kit::IDispatch> inner, std::string class_name)
      : inner_(std::move(inner)), class_name_(std::move(class_name)) {}

  // A call its gate refuses is logged as a call that failed.
  void AdmitCall(const std::string& method, size_t count,
                 const std::vector<kit::Variant>& leading) override {
    try {
      kit::remote::AdmitCall(*inner_, method, count, leading);
    } catch (const std::exception& e) {
      const std::string line = class_name_ + "." + method;
      TManagedLogFile::Log(ltStart, line);
      TManagedLogFile::LogException(ltError, line, e);
      TManagedLogFile::Log(ltDown, line);
      throw;
    }
  }

  kit::Variant Invoke(const std::string& name, std::vector<kit::Variant>& args) override {
    const std::string line = class_name_ + "." + name;
    TManagedLogFile::Log(ltStart, line);
    try {
      kit::Variant result = inner_->Invoke(name, args);
      TManagedLogFile::Log(ltDown, line);
      return result;
    } catch (const std::exception& e) {
      TManagedLogFile::LogException(ltError, line, e);
      TManagedLogFile::Log(ltDown, line);
      throw;
    }
  }

 private:
  std::shared_ptr<kit::IDispatch> inner_;
  std::string class_name_;
};

kit::remote::ServerOptions LoggingRefusals(kit::remote::ServerOptions options, const char* kind) {
  options.OnRefused = [kind](const std::string& peer, const std::string& reason) {
    TManagedLogFile::Log(ltError,
                         kit::Format("sirto-server %s: refused %s: %s", kind, peer, reason));
  };
  return options;
}

}  // namespace

kit::remote::ObjectFactory LoggedClasses(kit::remote::ObjectFactory factory) {
  return [factory =
              std::move(factory)](const std::string& name) -> std::shared_ptr<kit::IDispatch> {
    std::shared_ptr<kit::IDispatch> object = factory(name);
    if (!object) return object;
    // Lines name the class as the code does, whichever identifier the caller used.
    std::string class_name = dynamic_cast<TSirtoSession*>(object.get()) ? "TSirtoSession" : name;
    return std::make_shared<LoggedDispatch>(std::move(object), std::move(class_name));
  };
}

SessionServerHost::SessionServerHost(kit::remote::ServerOptions tcp,
                                     kit::remote::ServerOptions http)
    : tcp_address_(tcp.BindAddress),
      http_address_(http.BindAddress),
      tcp_port_(tcp.Port),
      http_port_(http.Port),
      tcp_(RecordsetCodec(), LoggedClasses(SirtoServerClasses()),
           LoggingRefusals(std::move(tcp), "tcp")),
      http_(RecordsetCodec(), LoggedClasses(SirtoServerClasses()),
            LoggingRefusals(std::move(http), "http")) {}

void SessionServerHost::Start() {
  ListenOn(tcp_address_, tcp_port_, [this] { tcp_.Start(); });
  ListenOn(http_address_, http_port_, [this] { http_.Start(); });
}

void SessionServerHost::Stop() {
  http_.Stop();
  tcp_.Stop();
}

}  // namespace qv
