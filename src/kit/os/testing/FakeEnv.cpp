// The in-memory machine of the tests.
#include <algorithm>

#include "kit/os/testing/FakeEnv.h"
#include "kit/sys/SysUtils.h"

namespace kit::os {

namespace {

// Paths compare without a final delimiter: "/a/b/" is the folder "/a/b".
std::string Normal(const std::string& path) {
  if (path.size() > 1 && path.back() == '/') return path.substr(0, path.size() - 1);
  return path;
}

std::string ParentOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

// The fake's locked append: the file's content lives in the environment, so every open of one
// path sees the same bytes; a second open while one is held is a busy lock.
class FakeEnv::FakeAppendFile : public LockedAppendFile {
 public:
  FakeAppendFile(FakeEnv& env, std::string path) : env_(env), path_(std::move(path)) {}
  ~FakeAppendFile() override {
    std::lock_guard lock(env_.mutex_);
    env_.locked_.erase(path_);
  }

  int64_t Size() const override {
    std::lock_guard lock(env_.mutex_);
    auto it = env_.files_.find(path_);
    return it == env_.files_.end() ? 0 : static_cast<int64_t>(it->second.content.size());
  }

  IoResult Append(std::string_view text) override {
    std::lock_guard lock(env_.mutex_);
    Node& node = env_.files_[path_];
    if (Fault* fault = env_.FaultFor(Operation::Write, path_)) {
      // A nearly full disk takes what room it has; a short write is then taken back whole,
      // as the real file is cut back.
      if (fault->status == IoStatus::DiskFull && fault->room >= static_cast<int64_t>(text.size())) {
        fault->room -= static_cast<int64_t>(text.size());
      } else {
        return IoResult::Of(fault->status);
      }
    }
    node.content.append(text);
    env_.Touch(node);
    return {};
  }

  IoResult MoveAside(const std::string& backup) override {
    std::lock_guard lock(env_.mutex_);
    if (Fault* fault = env_.FaultFor(Operation::Write, backup)) return IoResult::Of(fault->status);
    Node& node = env_.files_[path_];
    Node& copy = env_.files_[Normal(backup)];
    copy.content = node.content;
    env_.Touch(copy);
    node.content.clear();
    env_.Touch(node);
    return {};
  }

 private:
  FakeEnv& env_;
  std::string path_;
};

// A real file that fails as the faults say.
class FakeEnv::FaultyAppendFile : public LockedAppendFile {
 public:
  FaultyAppendFile(FakeEnv& env, std::string path, std::unique_ptr<LockedAppendFile> real)
      : env_(env), path_(std::move(path)), real_(std::move(real)) {}

  int64_t Size() const override { return real_->Size(); }

  IoResult Append(std::string_view text) override {
    {
      std::lock_guard lock(env_.mutex_);
      if (Fault* fault = env_.FaultFor(Operation::Write, path_)) {
        if (fault->status != IoStatus::DiskFull || fault->room < static_cast<int64_t>(text.size()))
          return IoResult::Of(fault->status);
        fault->room -= static_cast<int64_t>(text.size());
      }
    }
    return real_->Append(text);
  }

  IoResult MoveAside(const std::string& backup) override {
    {
      std::lock_guard lock(env_.mutex_);
      if (Fault* fault = env_.FaultFor(Operation::Write, backup))
        return IoResult::Of(fault->status);
    }
    return real_->MoveAside(backup);
  }

 private:
  FakeEnv& env_;
  std::string path_;
  std::unique_ptr<LockedAppendFile> real_;
};

FakeEnv::FakeEnv(Files files, Env* base)
    : EnvWrapper(base),
      memory_files_(files == Files::InMemory),
      computer_name_("QVTEST"),
      user_name_("tester"),
      executable_path_("/opt/quvix/bin/test"),
      os_version_name_("Linux 6.1.0-test") {
  user_.Uid = 1000;
  user_.Login = user_.RealLogin = "tester";
  user_.SessionId = 2;
  folders_ = {"/", "/tmp"};
}

void FakeEnv::InjectFault(Operation op, const std::string& prefix, IoStatus status, int64_t room) {
  std::lock_guard lock(mutex_);
  faults_.push_back(Fault{op, prefix, status, room});
}

void FakeEnv::ClearFaults() {
  std::lock_guard lock(mutex_);
  faults_.clear();
}

FakeEnv::Fault* FakeEnv::FaultFor(Operation op, const std::string& path) const {
  for (Fault& f : faults_)
    if (f.op == op && path.starts_with(f.prefix)) return &f;
  return nullptr;
}

bool FakeEnv::ParentExists(const std::string& path) const {
  return folders_.count(ParentOf(path)) != 0;
}

void FakeEnv::Touch(Node& node) {
  if (node.inode == 0) node.inode = next_inode_++;
  node.modified = ++writes_;
}

#define FAKE_SET(Method, Type, field) \
  void FakeEnv::Method(Type value) {  \
    std::lock_guard lock(mutex_);     \
    field = std::move(value);         \
  }
FAKE_SET(SetComputerName, std::string, computer_name_)
FAKE_SET(SetUserName, std::string, user_name_)
FAKE_SET(SetExecutablePath, std::string, executable_path_)
FAKE_SET(SetOsVersionName, std::string, os_version_name_)
FAKE_SET(SetCurrentDir, std::string, current_dir_)
FAKE_SET(SetArguments, std::vector<std::string>, arguments_)
FAKE_SET(SetProcesses, std::vector<ProcessInfo>, processes_)
FAKE_SET(SetProcessId, int, pid_)
FAKE_SET(SetCurrentUser, UserNames, user_)
FAKE_SET(SetRemoteSession, bool, remote_)
FAKE_SET(SetDebuggerAttached, bool, debugger_)
#undef FAKE_SET

void FakeEnv::SetVariable(const std::string& name, const std::string& value) {
  std::lock_guard lock(mutex_);
  variables_[name] = value;
}

void FakeEnv::UnsetVariable(const std::string& name) {
  std::lock_guard lock(mutex_);
  variables_.erase(name);
}

void FakeEnv::SetNow(LocalTime now) {
  std::lock_guard lock(mutex_);
  now_ = now;
}

void FakeEnv::SetMonotonic(std::chrono::nanoseconds at) {
  std::lock_guard lock(mutex_);
  monotonic_ = at;
}

void FakeEnv::Advance(std::chrono::nanoseconds by) {
  std::lock_guard lock(mutex_);
  if (!monotonic_) monotonic_ = target()->Monotonic() + skipped_;
  *monotonic_ += by;
}

std::chrono::nanoseconds FakeEnv::Slept() const {
  std::lock_guard lock(mutex_);
  return slept_;
}

void FakeEnv::SetServiceState(const std::string& name, ServiceState state) {
  std::lock_guard lock(mutex_);
  services_[name] = state;
}

void FakeEnv::SetFile(const std::string& path, std::string content) {
  MakeFolder(ParentOf(Normal(path)));
  std::lock_guard lock(mutex_);
  Node& node = files_[Normal(path)];
  node.content = std::move(content);
  Touch(node);
}

void FakeEnv::MakeFolder(const std::string& path) {
  std::lock_guard lock(mutex_);
  for (std::string p = Normal(path); !p.empty(); p = ParentOf(p)) {
    folders_.insert(p);
    if (p == "/") break;
  }
}

std::optional<std::string> FakeEnv::File(const std::string& path) const {
  std::lock_guard lock(mutex_);
  auto it = files_.find(Normal(path));
  if (it == files_.end()) return std::nullopt;
  return it->second.content;
}

std::vector<std::string> FakeEnv::Launched() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& r : launched_) {
    std::string line = r.Program;
    for (const auto& a : r.Arguments) line += " " + a;
    out.push_back(line);
  }
  return out;
}

std::vector<LaunchRequest> FakeEnv::LaunchRequests() const {
  std::lock_guard lock(mutex_);
  return launched_;
}

std::string FakeEnv::DebuggerText() const {
  std::lock_guard lock(mutex_);
  return debugger_text_;
}

std::optional<std::string> FakeEnv::GetVariable(const std::string& name) const {
  std::lock_guard lock(mutex_);
  auto it = variables_.find(name);
  if (it == variables_.end()) return std::nullopt;
  return it->second;
}

std::string FakeEnv::ComputerName() const {
  std::lock_guard lock(mutex_);
  return computer_name_;
}

std::string FakeEnv::UserName() const {
  std::lock_guard lock(mutex_);
  return user_name_;
}

std::string FakeEnv::OsVersionName() const {
  std::lock_guard lock(mutex_);
  return os_version_name_;
}

// ---- files -------------------------------------------------------------------------------------

bool FakeEnv::FileExists(const std::string& path) const {
  if (!memory_files_) return target()->FileExists(path);
  std::lock_guard lock(mutex_);
  return files_.count(Normal(path)) != 0;
}

bool FakeEnv::DirectoryExists(const std::string& path) const {
  if (!memory_files_) return target()->DirectoryExists(path);
  std::lock_guard lock(mutex_);
  return !path.empty() && folders_.count(Normal(path)) != 0;
}

IoResult FakeEnv::ForceDirectories(const std::string& path, bool shared) {
  const std::string dir = Normal(path);
  if (dir.empty()) return IoResult::Of(IoStatus::NotFound);
  {
    std::lock_guard lock(mutex_);
    if (memory_files_ ? folders_.count(dir) != 0 : target()->DirectoryExists(dir)) return {};
    if (Fault* fault = FaultFor(Operation::Write, dir + "/")) return IoResult::Of(fault->status);
    if (!memory_files_) return target()->ForceDirectories(path, shared);
    if (files_.count(dir)) return IoResult::FromErrno(17 /* EEXIST */);
  }
  MakeFolder(dir);
  return {};
}

IoResult FakeEnv::DeleteFile(const std::string& path) {
  std::lock_guard lock(mutex_);
  if (Fault* fault = FaultFor(Operation::Write, path)) return IoResult::Of(fault->status);
  if (!memory_files_) return target()->DeleteFile(path);
  return files_.erase(Normal(path)) ? IoResult() : IoResult::Of(IoStatus::NotFound);
}

IoResult FakeEnv::RenameFile(const std::string& old_name, const std::string& new_name,
                             bool replace) {
  std::lock_guard lock(mutex_);
  if (Fault* fault = FaultFor(Operation::Write, new_name)) return IoResult::Of(fault->status);
  if (!memory_files_) return target()->RenameFile(old_name, new_name, replace);
  auto it = files_.find(Normal(old_name));
  if (it == files_.end() || !ParentExists(Normal(new_name)))
    return IoResult::Of(IoStatus::NotFound);
  if (!replace && (files_.count(Normal(new_name)) || folders_.count(Normal(new_name))))
    return IoResult::FromErrno(17 /* EEXIST */);
  Node node = std::move(it->second);
  files_.erase(it);
  files_[Normal(new_name)] = std::move(node);
  return {};
}

int64_t FakeEnv::FileSize(const std::string& path) const {
  if (!memory_files_) return target()->FileSize(path);
  std::lock_guard lock(mutex_);
  auto it = files_.find(Normal(path));
  return it == files_.end() ? -1 : static_cast<int64_t>(it->second.content.size());
}

FileStamp FakeEnv::Stamp(const std::string& path) const {
  if (!memory_files_) return target()->Stamp(path);
  std::lock_guard lock(mutex_);
  FileStamp stamp;
  auto it = files_.find(Normal(path));
  if (it != files_.end()) {
    stamp.Device = 1;
    stamp.Inode = it->second.inode;
    stamp.Size = static_cast<int64_t>(it->second.content.size());
    stamp.ModifiedNs = it->second.modified;
  } else if (folders_.count(Normal(path))) {
    stamp.Device = 1;
    stamp.Size = 0;
    stamp.Directory = true;
  }
  return stamp;
}

IoResult FakeEnv::ReadFile(const std::string& path, std::string& content) const {
  std::lock_guard lock(mutex_);
  content.clear();
  if (Fault* fault = FaultFor(Operation::Read, path)) return IoResult::Of(fault->status);
  if (!memory_files_) return target()->ReadFile(path, content);
  auto it = files_.find(Normal(path));
  if (it == files_.end()) return IoResult::Of(IoStatus::NotFound);
  content = it->second.content;
  return {};
}

IoResult FakeEnv::WriteFileAtomic(const std::string& path, std::string_view content,
                                  std::optional<unsigned> mode) {
  std::lock_guard lock(mutex_);
  if (Fault* fault = FaultFor(Operation::Write, path)) {
    // The temporary file must hold all of it before it replaces anything.
    if (fault->status != IoStatus::DiskFull || fault->room < static_cast<int64_t>(content.size()))
      return IoResult::Of(fault->status);
  }
  if (!memory_files_) return target()->WriteFileAtomic(path, content, mode);
  if (!ParentExists(Normal(path))) return IoResult::Of(IoStatus::NotFound);
  Node fresh;
  fresh.content = std::string(content);
  Touch(fresh);
  fresh.inode = next_inode_++;  // a renamed-over file is another file
  files_[Normal(path)] = std::move(fresh);
  return {};
}

IoResult FakeEnv::ReadRegularFile(const std::string& path, std::string& content, size_t limit,
                                  std::unique_ptr<FileLock>* lock) {
  content.clear();
  if (lock) lock->reset();
  std::lock_guard guard(mutex_);
  if (Fault* fault = FaultFor(Operation::Read, path)) return IoResult::Of(fault->status);
  if (Fault* fault = lock ? FaultFor(Operation::Lock, path) : nullptr)
    return IoResult::Of(fault->status);
  if (!memory_files_) return target()->ReadRegularFile(path, content, limit, lock);
  if (folders_.count(Normal(path))) return IoResult::Of(IoStatus::NotRegular);
  auto it = files_.find(Normal(path));
  if (it == files_.end()) return IoResult::Of(IoStatus::NotFound);
  if (it->second.content.size() > limit) return IoResult::LargerThan(limit);
  content = it->second.content;
  if (lock) *lock = std::make_unique<FileLock>();
  return {};
}

IoResult FakeEnv::OpenLockedAppend(const std::string& path,
                                   std::unique_ptr<LockedAppendFile>& file) {
  file.reset();
  const std::string p = Normal(path);
  std::lock_guard lock(mutex_);
  if (Fault* fault = FaultFor(Operation::Lock, p)) return IoResult::Of(fault->status);
  if (!memory_files_) {
    if (Fault* fault = FaultFor(Operation::Write, p);
        fault && fault->status == IoStatus::PermissionDenied)
      return IoResult::Of(fault->status);
    std::unique_ptr<LockedAppendFile> real;
    IoResult r = target()->OpenLockedAppend(path, real);
    if (r.Ok()) file = std::make_unique<FaultyAppendFile>(*this, p, std::move(real));
    return r;
  }
  if (locked_.count(p)) return IoResult::Of(IoStatus::LockBusy);
  if (!files_.count(p)) {
    if (!ParentExists(p)) return IoResult::Of(IoStatus::NotFound);
    if (Fault* fault = FaultFor(Operation::Write, p);
        fault && fault->status == IoStatus::PermissionDenied)
      return IoResult::Of(fault->status);
    Touch(files_[p]);
  }
  locked_.insert(p);
  file = std::make_unique<FakeAppendFile>(*this, p);
  return {};
}

std::string FakeEnv::GetCurrentDir() const {
  if (!memory_files_) return target()->GetCurrentDir();
  std::lock_guard lock(mutex_);
  return current_dir_;
}

// ---- clocks, process, table --------------------------------------------------------------------

LocalTime FakeEnv::Now() const {
  {
    std::lock_guard lock(mutex_);
    if (now_) return *now_;
  }
  return target()->Now();
}

std::chrono::nanoseconds FakeEnv::Monotonic() const {
  std::lock_guard lock(mutex_);
  if (monotonic_) return *monotonic_;
  return target()->Monotonic() + skipped_;
}

int64_t FakeEnv::CoarseSeconds() const {
  LocalTime t;
  {
    std::lock_guard lock(mutex_);
    if (!now_) return target()->CoarseSeconds();
    t = *now_;
  }
  // Days from 1970-01-01 of the civil date (proleptic Gregorian), then the time of day.
  const int64_t y = t.year - (t.month <= 2 ? 1 : 0);
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (t.month + (t.month > 2 ? -3 : 9)) + 2) / 5 + t.day - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const int64_t days = era * 146097 + doe - 719468;
  return days * 86400 + t.hour * 3600 + t.minute * 60 + t.second;
}

void FakeEnv::Sleep(std::chrono::microseconds duration) {
  std::lock_guard lock(mutex_);
  slept_ += duration;
  *(monotonic_ ? &*monotonic_ : &skipped_) += duration;
}

int FakeEnv::ProcessId() const {
  std::lock_guard lock(mutex_);
  return pid_;
}

std::string FakeEnv::ExecutablePath() const {
  std::lock_guard lock(mutex_);
  return executable_path_;
}

std::vector<std::string> FakeEnv::Arguments() {
  std::lock_guard lock(mutex_);
  return arguments_;
}

bool FakeEnv::WipeArgument(int index) {
  std::lock_guard lock(mutex_);
  if (index < 0 || index >= static_cast<int>(arguments_.size())) return false;
  arguments_[index].assign(arguments_[index].size(), '\0');
  return true;
}

std::vector<ProcessInfo> FakeEnv::Processes() const {
  std::lock_guard lock(mutex_);
  return processes_;
}

UserNames FakeEnv::CurrentUser() const {
  std::lock_guard lock(mutex_);
  return user_;
}

bool FakeEnv::IsRemoteSession() const {
  std::lock_guard lock(mutex_);
  return remote_;
}

bool FakeEnv::DebuggerAttached() const {
  std::lock_guard lock(mutex_);
  return debugger_;
}

void FakeEnv::DebuggerOutput(std::string_view text) {
  std::lock_guard lock(mutex_);
  if (!debugger_) return;
  debugger_text_.append(text);
  if (debugger_text_.empty() || debugger_text_.back() != '\n') debugger_text_ += '\n';
}

ServiceState FakeEnv::QueryService(const std::string& name) const {
  std::lock_guard lock(mutex_);
  auto it = services_.find(name);
  return it == services_.end() ? ServiceState::CannotEvaluate : it->second;
}

LaunchResult FakeEnv::Launch(const LaunchRequest& request) {
  std::lock_guard lock(mutex_);
  LaunchResult result;
  Fault* fault = FaultFor(Operation::Launch, request.Program);
  if (!fault) fault = FaultFor(Operation::Read, request.Program);
  if (fault) {
    result.Result = IoResult::Of(fault->status);
    return result;
  }
  launched_.push_back(request);
  result.Pid = 10000 + static_cast<int>(launched_.size());
  return result;
}

IoResult FakeEnv::ReadStandardInput(std::string& content, size_t limit) {
  std::lock_guard lock(mutex_);
  if (standard_input_.size() > limit) return {IoStatus::Failed, "the standard input is too long"};
  content = std::move(standard_input_);
  standard_input_.clear();
  return IoResult::Success();
}

void FakeEnv::SetUnixSocketListener(const std::string& path, int pid) {
  std::lock_guard lock(mutex_);
  socket_listeners_[path] = pid;
}

int FakeEnv::UnixSocketListener(const std::string& path) const {
  std::lock_guard lock(mutex_);
  auto it = socket_listeners_.find(path);
  return it == socket_listeners_.end() ? 0 : it->second;
}

void FakeEnv::SetStandardInput(std::string content) {
  std::lock_guard lock(mutex_);
  standard_input_ = std::move(content);
}

}  // namespace kit::os
