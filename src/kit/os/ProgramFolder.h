// A folder of installed programs that a privileged process replaces files in. It is opened once,
// from a root folder down, one component at a time and never through a link; every later step
// names files relative to that open folder (openat), so neither a link put in the way nor a path
// that leaves the installation can make a replacement land anywhere else.
#pragma once

#include <string>
#include <string_view>

#include "kit/os/Env.h"
#include "kit/os/PinnedFile.h"

namespace kit::os {

class ProgramFolder {
 public:
  ProgramFolder() = default;
  ~ProgramFolder();
  ProgramFolder(ProgramFolder&& other) noexcept;
  ProgramFolder& operator=(ProgramFolder&& other) noexcept;
  ProgramFolder(const ProgramFolder&) = delete;
  ProgramFolder& operator=(const ProgramFolder&) = delete;

  // Opens `folder`, which must be `root` itself or lie beneath it (compared as written, after
  // dropping "." and repeated "/"; ".." is refused). `root` and every folder below it on the way
  // are opened without following a link. NotRegular when a link or other file stands in the way,
  // PermissionDenied when `folder` is outside `root`.
  static IoResult Open(const std::string& root, const std::string& folder, ProgramFolder& out);

  const std::string& Path() const { return path_; }

  // Replaces the program `name` (a plain file name) with `bytes`, made `mode` and owned by the
  // caller: the new file is written beside it under a fresh name, flushed to the disk, the
  // current file gets the second name `name + backup_suffix` (an older backup makes way), and the
  // new file is renamed over `name`; the folder is flushed last. `name` must be a regular file:
  // a link, a folder or anything else in its place is refused (NotRegular) and left as it is.
  // `installed` then holds the new file, open read-only, with its bytes.
  IoResult Replace(const std::string& name, std::string_view bytes, unsigned mode,
                   const std::string& backup_suffix, PinnedFile& installed);
  // Puts the backup back under `name` (after a new program that could not start).
  IoResult RestoreBackup(const std::string& name, const std::string& backup_suffix);
  // Removes the backup (after the new program started).
  IoResult DropBackup(const std::string& name, const std::string& backup_suffix);

 private:
  int fd_ = -1;
  std::string path_;
};

}  // namespace kit::os
