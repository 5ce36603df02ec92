#include "platform/SessionServer.h"

#include "connection/uRSetTranf.h"
#include "kit/com/ClassRegistry.h"
#include "kit/sys/Exceptions.h"
#include "kit/sys/SysUtils.h"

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

std::string TSirtoSession::GetCompanyConnectionString(const std::string& installation_value,
                                                      int& company) {
  // Compared whole: a caller from another installation learns nothing.
  if (installation_value.empty() || installation_value != config_->InstallationValue())
    throw kit::Exception("Valor de instalación inválido");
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

SessionServerHost::SessionServerHost(kit::remote::ServerOptions tcp,
                                     kit::remote::ServerOptions http)
    : tcp_(RecordsetCodec(), SirtoServerClasses(), std::move(tcp)),
      http_(RecordsetCodec(), SirtoServerClasses(), std::move(http)) {}

void SessionServerHost::Start() {
  tcp_.Start();
  http_.Start();
}

void SessionServerHost::Stop() {
  http_.Stop();
  tcp_.Stop();
}

}  // namespace qv
