// The variant stream of the data-block protocol: every value starts with its 4-byte type word
// (little-endian, as every integer here). Texts travel as a byte length and their UTF-8 bytes.
// Arrays carry their bounds, then their elements: raw when they are plain numbers, one variant
// after another otherwise. Dispatch values travel by value (through the codec) or as an index
// of the object broker of the sending side.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "kit/com/Variant.h"
#include "kit/sys/DecodeBudget.h"
#include "kit/sys/Exceptions.h"

namespace kit::remote {

// Raised for anything the interpreter cannot write or read.
KIT_DECLARE_EXCEPTION(EInterpreterError, Exception)

inline constexpr std::string_view kNilMarker = "NIL_Mirel_Recordset:";

// How dispatch values that travel by value are packed. The default knows only nil.
struct DispatchCodec {
  // True when the object travels as a payload (a recordset).
  std::function<bool(const std::shared_ptr<IDispatch>&)> by_value;
  // The payload of such an object; nil gives kNilMarker.
  std::function<std::string(const std::shared_ptr<IDispatch>&)> pack;
  // The object of a payload; kNilMarker and "" give nil. What the object costs is charged to
  // the budget of the decoding that reads it.
  std::function<std::shared_ptr<IDispatch>(std::string_view, DecodeBudget&)> unpack;

  static const DispatchCodec& NilOnly();
};

// The side that owns the objects sent by reference and makes proxies of the other side's.
class ObjectLinks {
 public:
  virtual ~ObjectLinks() = default;
  virtual int32_t StoreObject(std::shared_ptr<IDispatch> object) = 0;
  virtual std::shared_ptr<IDispatch> RemoteObject(int32_t index) = 0;
};

class VariantWriter {
 public:
  // links may be nil: then objects by reference are refused.
  VariantWriter(std::string& out, const DispatchCodec& codec, ObjectLinks* links)
      : out_(out), codec_(codec), links_(links) {}

  void WriteVariant(const Variant& value);
  void WriteInteger(int32_t value);
  void WriteBytes(std::string_view bytes);

 private:
  void WriteScalar(const Variant& value, TVarType type);
  void WriteArray(const Variant& value);
  void WriteDispatch(const std::shared_ptr<IDispatch>& object, TVarType type);

  std::string& out_;
  const DispatchCodec& codec_;
  ObjectLinks* links_;
};

// Every value read is charged to a decoding budget: the one given, or one of its own in
// proportion to the input.
class VariantReader {
 public:
  VariantReader(std::string_view in, const DispatchCodec& codec, ObjectLinks* links)
      : in_(in), codec_(codec), links_(links), own_(DecodeBudget::For(in.size())), budget_(own_) {}
  VariantReader(std::string_view in, const DispatchCodec& codec, ObjectLinks* links,
                DecodeBudget& budget)
      : in_(in), codec_(codec), links_(links), own_(0), budget_(budget) {}
  VariantReader(const VariantReader&) = delete;
  VariantReader& operator=(const VariantReader&) = delete;

  Variant ReadVariant();
  int32_t ReadInteger();
  std::string_view ReadBytes(size_t count);
  // A text value (its type word a text type) of at most `max_length` bytes; raises
  // EInterpreterError for anything else, before reading more than its length.
  std::string ReadText(size_t max_length);
  // The 4-byte integer `skip` bytes ahead, without reading it; false at the end of the data.
  bool PeekInteger(size_t skip, int32_t& value) const;
  bool AtEnd() const { return pos_ == in_.size(); }
  size_t Remaining() const { return in_.size() - pos_; }
  DecodeBudget& Budget() { return budget_; }

  // Empty, Null, numbers and texts: values that cost no more than their own bytes, whatever
  // they hold (no arrays, no objects).
  static bool IsPlain(int32_t type_word);

 private:
  Variant ReadValue(int depth);
  Variant ReadScalar(TVarType type);
  Variant ReadArray(TVarType type, int depth);
  Variant ReadDispatch(TVarType type);
  template <typename T>
  T ReadRaw();

  std::string_view in_;
  size_t pos_ = 0;
  const DispatchCodec& codec_;
  ObjectLinks* links_;
  DecodeBudget own_;
  DecodeBudget& budget_;
};

// "Unsupported variant type: %s" with the type word in four hexadecimal digits.
[[noreturn]] void RaiseUnsupportedType(TVarType type);

}  // namespace kit::remote
