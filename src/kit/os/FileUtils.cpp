#include "kit/os/FileUtils.h"

#include <optional>

#include "kit/sys/Classes.h"
#include "kit/sys/Exceptions.h"
#include "kit/sys/SysUtils.h"
#include "kit/sys/TextFile.h"

namespace kit {

bool FileExists(const std::string& path) {
  return os::CurrentEnv().FileExists(path);
}

bool DirectoryExists(const std::string& path) {
  return os::CurrentEnv().DirectoryExists(path);
}

bool ForceDirectories(const std::string& path) {
  return os::CurrentEnv().ForceDirectories(path).Ok();
}

bool ForceSharedDirectories(const std::string& path) {
  return os::CurrentEnv().ForceDirectories(path, true).Ok();
}

bool DeleteFile(const std::string& path) {
  return os::CurrentEnv().DeleteFile(path).Ok();
}

bool RenameFile(const std::string& old_name, const std::string& new_name) {
  // As the original, an existing target is not replaced.
  return os::CurrentEnv().RenameFile(old_name, new_name, false).Ok();
}

int64_t FileSizeOf(const std::string& path) {
  return os::CurrentEnv().FileSize(path);
}

std::string ExecutablePath() {
  return os::CurrentEnv().ExecutablePath();
}

std::string GetCurrentDir() {
  return os::CurrentEnv().GetCurrentDir();
}

std::string ReadTextFile(const std::string& path) {
  std::string bytes;
  const os::IoResult read = os::CurrentEnv().ReadFile(path, bytes);
  if (!read.Ok()) throw EFOpenError(Format("Cannot open file \"%s\". %s", path, read.Text));
  return DecodeText(bytes);
}

// Through the atomic write: readers, and a full disk, see the old text or the new, never a part.
void WriteTextFile(const std::string& path, std::string_view text, bool group_writable) {
  os::Env& env = os::CurrentEnv();
  std::optional<unsigned> mode;
  // Made now: the umask would take the group's write permission away.
  if (group_writable && !env.FileExists(path)) mode = os::kSharedFileMode;
  const os::IoResult written = env.WriteFileAtomic(path, text, mode);
  if (written.Ok()) return;
  if (written.Status == os::IoStatus::DiskFull || written.Status == os::IoStatus::Failed)
    throw EWriteError(Format("Cannot write file \"%s\". %s", path, written.Text));
  throw EFCreateError(Format("Cannot create file \"%s\". %s", path, written.Text));
}

void LoadFromFile(StringList& list, const std::string& path) {
  list.SetText(ReadTextFile(path));
}

void SaveToFile(const StringList& list, const std::string& path) {
  WriteTextFile(path, list.Text());
}

}  // namespace kit
