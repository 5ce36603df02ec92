#include "kit/os/Env.h"

#include <cerrno>
#include <system_error>

#include "kit/sys/SysUtils.h"

namespace kit::os {

IoResult IoResult::FromErrno(int error) {
  IoResult r;
  switch (error) {
    case 0:
      return r;
    case ENOENT:
    case ENOTDIR:
      r.Status = IoStatus::NotFound;
      break;
    case EACCES:
    case EPERM:
    case EROFS:
      r.Status = IoStatus::PermissionDenied;
      break;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      r.Status = IoStatus::DiskFull;
      break;
    case EWOULDBLOCK:
      r.Status = IoStatus::LockBusy;
      break;
    case EEXIST:
      r.Status = IoStatus::AlreadyExists;
      break;
    default:
      r.Status = IoStatus::Failed;
  }
  r.Text = std::error_code(error, std::generic_category()).message();
  return r;
}

IoResult IoResult::Of(IoStatus status) {
  switch (status) {
    case IoStatus::Ok:
      return {};
    case IoStatus::NotFound:
      return FromErrno(ENOENT);
    case IoStatus::PermissionDenied:
      return FromErrno(EACCES);
    case IoStatus::DiskFull:
      return FromErrno(ENOSPC);
    case IoStatus::LockBusy:
      return {IoStatus::LockBusy, "locked by other writers"};
    case IoStatus::AlreadyExists:
      return FromErrno(EEXIST);
    case IoStatus::NotRegular:
      return {IoStatus::NotRegular, "not a regular file"};
    case IoStatus::Failed:
      break;
  }
  return FromErrno(EIO);
}

IoResult IoResult::LargerThan(size_t limit) {
  return {IoStatus::NotRegular, "larger than " + std::to_string(limit) + " bytes"};
}

std::string Env::ServicePidFile(const std::string& name) const {
  const auto folder = GetVariable(kRunDirVariable);
  return (folder && !folder->empty() ? IncludeTrailingPathDelimiter(*folder)
                                     : std::string("/run/quvix/")) +
         name + ".pid";
}

const char* ServiceStateName(ServiceState state) {
  switch (state) {
    case ServiceState::CannotEvaluate:
      return "cannot evaluate";
    case ServiceState::NotInstalled:
      return "not installed";
    case ServiceState::Stopped:
      return "stopped";
    case ServiceState::StartPending:
      return "start pending";
    case ServiceState::StopPending:
      return "stop pending";
    case ServiceState::Running:
      return "running";
    case ServiceState::ContinuePending:
      return "continue pending";
    case ServiceState::PausePending:
      return "pause pending";
    case ServiceState::Paused:
      return "paused";
  }
  return "cannot evaluate";
}

std::string NetBiosName(const std::string& host_name) {
  std::string name = host_name.substr(0, host_name.find('.'));
  return UpperCase(name.substr(0, 15));
}

}  // namespace kit::os
