// A file held by an open descriptor, with the bytes read from that descriptor. Whatever takes the
// file's name meanwhile (whoever may write its folder can put another file there between a check
// and a use), the bytes checked are this file's, and Launch starts this file
// (LaunchRequest::ProgramDescriptor).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kit/os/Env.h"

namespace kit::os {

class PinnedFile {
 public:
  PinnedFile() = default;
  ~PinnedFile();
  PinnedFile(PinnedFile&& other) noexcept;
  PinnedFile& operator=(PinnedFile&& other) noexcept;
  PinnedFile(const PinnedFile&) = delete;
  PinnedFile& operator=(const PinnedFile&) = delete;

  // Opens `path` read-only and reads it whole. Only a regular file: a FIFO or a device is refused
  // unread, as reading one could wait for ever or never end; so is one of more than `limit`
  // bytes, which whoever may write the file's folder could otherwise make fill the reader's memory.
  static IoResult Read(const std::string& path, PinnedFile& file, size_t limit = SIZE_MAX);
  // Env::WriteFileAtomic: writes `bytes` to a new file beside `path` (made `mode`; unset: the
  // owner and mode of the file it replaces), flushed to the disk, and renames it over `path`. A
  // failure leaves `path` as it was. `file`, when given, then holds that new file, open read-only,
  // and its bytes.
  static IoResult Write(const std::string& path, std::string_view bytes,
                        std::optional<unsigned> mode, PinnedFile* file);

  // Takes ownership of `fd`, a file open read-only whose content is `bytes`.
  static PinnedFile Adopt(int fd, std::string bytes);
  // Takes ownership of `fd` (a descriptor another process handed over) and reads the file from
  // its start: only a regular file open read-only, since one still open for writing could change
  // after it was read, and could not be started.
  static IoResult FromDescriptor(int fd, PinnedFile& file);

  bool IsOpen() const { return fd_ >= 0; }
  // Closed when a started program begins (close-on-exec): no program inherits it.
  int Descriptor() const { return fd_; }
  const std::string& Bytes() const { return bytes_; }

 private:
  int fd_ = -1;
  std::string bytes_;
};

}  // namespace kit::os
