// What tells one state of a file from another: a file replaced, rewritten or touched since has
// another stamp. Apart from Env.h, as many callers keep stamps and need nothing else of it.
#pragma once

#include <cstdint>
#include <string>

namespace kit::os {

// Unknown when the file cannot be reached.
struct FileStamp {
  uint64_t Device = 0;
  uint64_t Inode = 0;
  int64_t Size = -1;
  int64_t ModifiedNs = -1;
  bool Directory = false;

  // The stamp through the current Env.
  static FileStamp Of(const std::string& path);
  bool Known() const { return Size >= 0; }
  bool operator==(const FileStamp&) const = default;
};

}  // namespace kit::os

namespace kit {
using FileStamp = os::FileStamp;
}  // namespace kit
