// The in-memory stream object: bytes with a position, opened and closed, onto which a recordset
// is saved and from which one is opened. Created by its programmatic identifier
// (CreateOleObject("ADODB.Stream")) or directly.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "kit/com/Dispatch.h"

namespace kit::ado {

inline constexpr const char* kStreamProgID = "ADODB.Stream";
inline constexpr const char* kStreamClassID = "{00000566-0000-0010-8000-00AA006D2EA4}";

class Stream : public DispatchObject {
 public:
  Stream();

  // Open with every argument omitted: an empty stream in memory. Raises adErrObjectOpen when
  // already open.
  void Open();
  void Close();
  bool IsOpen() const { return open_; }
  int32_t State() const;

  int64_t Size() const;
  int64_t Position() const;
  void SetPosition(int64_t position);
  // Writes at the position, moving it past what was written.
  void Write(std::string_view bytes);
  // Up to `count` bytes from the position (all of the rest for a negative count).
  std::string Read(int64_t count = -1);
  // Cuts the stream at the position.
  void SetEOS();
  // Every byte, whatever the position.
  const std::string& Data() const;

 private:
  void CheckOpen() const;
  std::string data_;
  size_t position_ = 0;
  bool open_ = false;
};

using StreamPtr = std::shared_ptr<Stream>;

// The Stream a Variant holds; null for anything else.
StreamPtr AsStream(const Variant& value);

// Registers the class under kStreamProgID once; creating a Stream registers it too.
void RegisterStreamClass();

}  // namespace kit::ado
