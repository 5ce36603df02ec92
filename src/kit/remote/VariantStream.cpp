#include "kit/remote/VariantStream.h"

#include <cstring>
#include <limits>

#include "kit/sys/NoDestructor.h"
#include "kit/sys/SysUtils.h"

namespace kit::remote {

namespace {

// Arrays inside arrays of variants: deep enough for any real call, shallow enough for the stack.
constexpr int kMaxDepth = 32;
constexpr int kMaxDims = 64;
// Texts up to this many bytes sit inside the Variant; longer ones take a block of their own.
constexpr size_t kInlineText = 8;
// The blocks behind a Variant that holds a text, an array or an object.
constexpr size_t kTextBlock = 16;
constexpr size_t kArrayBlock = 96;
constexpr size_t kInterfaceBlock = 32;
constexpr size_t kRemoteObject = 48;

void ChargeText(DecodeBudget& budget, size_t length) {
  if (length > kInlineText) budget.ChargeAllocation(kTextBlock + length);
}

// Bytes of a plain number type; 0 for the rest.
size_t NumberWidth(TVarType type) {
  switch (type) {
    case varShortInt:
    case varByte:
      return 1;
    case varSmallint:
    case varBoolean:
    case varWord:
      return 2;
    case varInteger:
    case varSingle:
    case varError:
    case varLongWord:
      return 4;
    case varDouble:
    case varCurrency:
    case varDate:
    case varInt64:
    case varUInt64:
      return 8;
    default:
      return 0;
  }
}

template <typename T>
void Put(std::string& out, T value) {
  char bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));  // the hosts we build for are little-endian
  out.append(bytes, sizeof(T));
}

}  // namespace

void RaiseUnsupportedType(TVarType type) {
  throw EInterpreterError(Format("Unsupported variant type: %s", IntToHex(type, 4)));
}

const DispatchCodec& DispatchCodec::NilOnly() {
  static NoDestructor<DispatchCodec> codec(
      DispatchCodec{[](const std::shared_ptr<IDispatch>& d) { return d == nullptr; },
                    [](const std::shared_ptr<IDispatch>&) { return std::string(kNilMarker); },
                    [](std::string_view text, DecodeBudget&) -> std::shared_ptr<IDispatch> {
                      if (text.empty() || text == kNilMarker) return nullptr;
                      throw EInterpreterError("Unsupported object payload");
                    }});
  return *codec;
}

// Writer ----------------------------------------------------------------------------------

void VariantWriter::WriteInteger(int32_t value) {
  Put(out_, value);
}

void VariantWriter::WriteBytes(std::string_view bytes) {
  out_.append(bytes);
}

void VariantWriter::WriteVariant(const Variant& value) {
  const TVarType type = value.VarType();
  if (type & varByRef) RaiseUnsupportedType(type);
  if (type & varArray) return WriteArray(value);
  WriteInteger(type);
  WriteScalar(value, type);
}

void VariantWriter::WriteScalar(const Variant& v, TVarType type) {
  switch (type) {
    case varEmpty:
    case varNull:
      return;
    case varShortInt:
      return Put(out_, static_cast<int8_t>(v.ToInt32()));
    case varByte:
      return Put(out_, static_cast<uint8_t>(v.ToInt32()));
    case varSmallint:
      return Put(out_, static_cast<int16_t>(v.ToInt32()));
    case varWord:
      return Put(out_, static_cast<uint16_t>(v.ToInt32()));
    case varBoolean:
      return Put(out_, static_cast<int16_t>(v.ToBool() ? -1 : 0));
    case varInteger:
      return Put(out_, v.ToInt32());
    case varLongWord:
      return Put(out_, static_cast<uint32_t>(v.ToInt64()));
    case varError:
      return Put(out_, v.ErrorCode());
    case varSingle:
      return Put(out_, static_cast<float>(v.ToDouble()));
    case varDouble:
      return Put(out_, v.ToDouble());
    case varDate:
      return Put(out_, v.ToDate());
    case varCurrency:
      return Put(out_, v.ToCurrency().value);
    case varInt64:
      return Put(out_, v.ToInt64());
    case varUInt64:
      return Put(out_, static_cast<uint64_t>(v.ToDecimal().mantissa));
    case varDecimal: {
      const Decimal d = v.ToDecimal();
      Put(out_, uint16_t{0});
      Put(out_, d.scale);
      Put(out_, static_cast<uint8_t>(d.negative ? 0x80 : 0));
      Put(out_, static_cast<uint32_t>(d.mantissa >> 64));
      Put(out_, static_cast<uint64_t>(d.mantissa));
      return;
    }
    case varOleStr:
    case varString: {
      const std::string text = v.ToString();
      if (text.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
        throw EInterpreterError("Text too long");
      WriteInteger(static_cast<int32_t>(text.size()));
      return WriteBytes(text);
    }
    case varDispatch:
      return WriteDispatch(v.AsDispatch(), type);
    case varUnknown: {
      auto unknown = v.AsUnknown();
      auto dispatch = std::dynamic_pointer_cast<IDispatch>(unknown);
      if (unknown && !dispatch) RaiseUnsupportedType(type);
      return WriteDispatch(dispatch, type);
    }
    default:
      RaiseUnsupportedType(type);
  }
}

void VariantWriter::WriteDispatch(const std::shared_ptr<IDispatch>& object, TVarType type) {
  if (!object || (codec_.by_value && codec_.by_value(object))) {
    const std::string payload = object ? codec_.pack(object) : std::string(kNilMarker);
    // Payloads must be told apart from references by their length.
    if (payload.size() <= 4) throw EInterpreterError("Invalid object payload");
    WriteInteger(static_cast<int32_t>(payload.size()));
    return WriteBytes(payload);
  }
  if (!links_) RaiseUnsupportedType(type);
  WriteInteger(4);
  WriteInteger(links_->StoreObject(object));
}

void VariantWriter::WriteArray(const Variant& value) {
  const TVarType type = value.VarType();
  const TVarType element = value.ArrayElementType();
  WriteInteger(type);
  const int dims = value.ArrayDimCount();
  WriteInteger(dims);
  for (int d = 1; d <= dims; ++d) {
    WriteInteger(value.ArrayLowBound(d));
    WriteInteger(value.ArrayHighBound(d));
  }
  if (element == varByte) return WriteBytes(value.ToBytes());
  const size_t count = value.ArrayElementCount();
  const bool raw = NumberWidth(element) != 0;
  for (size_t i = 0; i < count; ++i) {
    if (raw)
      WriteScalar(value.GetElementAt(i), element);
    else
      WriteVariant(value.GetElementAt(i));
  }
}

// Reader ----------------------------------------------------------------------------------

template <typename T>
T VariantReader::ReadRaw() {
  if (Remaining() < sizeof(T)) throw EInterpreterError("Unexpected end of data");
  T value;
  std::memcpy(&value, in_.data() + pos_, sizeof(T));
  pos_ += sizeof(T);
  return value;
}

int32_t VariantReader::ReadInteger() {
  return ReadRaw<int32_t>();
}

bool VariantReader::PeekInteger(size_t skip, int32_t& value) const {
  if (Remaining() < skip || Remaining() - skip < sizeof value) return false;
  std::memcpy(&value, in_.data() + pos_ + skip, sizeof value);
  return true;
}

bool VariantReader::IsPlain(int32_t word) {
  if (word < 0 || word > 0xFFFF) return false;
  const auto type = static_cast<TVarType>(word);
  return type == varEmpty || type == varNull || type == varOleStr || type == varString ||
         type == varDecimal || NumberWidth(type) != 0;
}

std::string VariantReader::ReadText(size_t max_length) {
  const int32_t word = ReadInteger();
  if (word != varOleStr && word != varString) throw EInterpreterError("Invalid data packet");
  const int32_t length = ReadInteger();
  if (length < 0) throw EInterpreterError("Invalid text length");
  if (static_cast<size_t>(length) > max_length) throw EInterpreterError("Name too long");
  return std::string(ReadBytes(static_cast<size_t>(length)));
}

std::string_view VariantReader::ReadBytes(size_t count) {
  if (Remaining() < count) throw EInterpreterError("Unexpected end of data");
  std::string_view bytes = in_.substr(pos_, count);
  pos_ += count;
  return bytes;
}

Variant VariantReader::ReadVariant() {
  return ReadValue(0);
}

Variant VariantReader::ReadValue(int depth) {
  const int32_t word = ReadInteger();
  if (word < 0 || word > 0xFFFF) RaiseUnsupportedType(static_cast<TVarType>(word));
  const auto type = static_cast<TVarType>(word);
  if (type & varByRef) RaiseUnsupportedType(type);
  if (type & varArray) return ReadArray(type, depth);
  return ReadScalar(type);
}

Variant VariantReader::ReadScalar(TVarType type) {
  switch (type) {
    case varEmpty:
      return Variant();
    case varNull:
      return Variant::Null();
    case varShortInt:
      return Variant::FromShortInt(ReadRaw<int8_t>());
    case varByte:
      return Variant::FromByte(ReadRaw<uint8_t>());
    case varSmallint:
      return Variant::FromSmallint(ReadRaw<int16_t>());
    case varWord:
      return Variant::FromWord(ReadRaw<uint16_t>());
    case varBoolean:
      return Variant(ReadRaw<int16_t>() != 0);
    case varInteger:
      return Variant(ReadRaw<int32_t>());
    case varLongWord:
      return Variant::FromLongWord(ReadRaw<uint32_t>());
    case varError:
      return Variant::FromError(ReadRaw<int32_t>());
    case varSingle:
      return Variant::FromSingle(ReadRaw<float>());
    case varDouble:
      return Variant(ReadRaw<double>());
    case varDate:
      return Variant::FromDate(ReadRaw<double>());
    case varCurrency:
      return Variant::FromCurrency(Currency{ReadRaw<int64_t>()});
    case varInt64:
      return Variant(ReadRaw<int64_t>());
    case varUInt64:
      return Variant::FromUInt64(ReadRaw<uint64_t>());
    case varDecimal: {
      ReadRaw<uint16_t>();
      Decimal d;
      d.scale = ReadRaw<uint8_t>();
      d.negative = (ReadRaw<uint8_t>() & 0x80) != 0;
      const uint32_t high = ReadRaw<uint32_t>();
      d.mantissa = (static_cast<unsigned __int128>(high) << 64) | ReadRaw<uint64_t>();
      if (d.scale > 28) throw EInterpreterError("Invalid decimal value");
      return Variant::FromDecimal(d);
    }
    case varOleStr:
    case varString: {
      const int32_t length = ReadInteger();
      if (length < 0) throw EInterpreterError("Invalid text length");
      const std::string_view text = ReadBytes(static_cast<size_t>(length));
      ChargeText(budget_, text.size());
      return Variant(text);
    }
    case varDispatch:
    case varUnknown:
      return ReadDispatch(type);
    default:
      RaiseUnsupportedType(type);
  }
}

Variant VariantReader::ReadDispatch(TVarType type) {
  const int32_t length = ReadInteger();
  std::shared_ptr<IDispatch> object;
  budget_.ChargeAllocation(kInterfaceBlock);
  if (length <= 4) {
    const int32_t index = ReadInteger();
    if (!links_) RaiseUnsupportedType(type);
    budget_.ChargeAllocation(kRemoteObject);
    object = links_->RemoteObject(index);
  } else {
    // The payload is read where it lies: the codec copies what it keeps, and charges it.
    object = codec_.unpack(ReadBytes(static_cast<size_t>(length)), budget_);
  }
  if (type == varUnknown) return Variant::FromUnknown(object);
  return Variant::FromDispatch(object);
}

Variant VariantReader::ReadArray(TVarType type, int depth) {
  if (depth >= kMaxDepth) throw EInterpreterError("Arrays nested too deep");
  const auto element = static_cast<TVarType>(type & varTypeMask);
  const int32_t dims = ReadInteger();
  if (dims < 1 || dims > kMaxDims) throw EInterpreterError("Invalid array dimensions");
  // Every dimension's bounds and the total are checked before anything is allocated for the
  // elements, whatever an earlier dimension held.
  std::vector<std::pair<int32_t, int32_t>> bounds(static_cast<size_t>(dims));
  for (auto& [low, high] : bounds) {
    low = ReadInteger();
    high = ReadInteger();
    if (int64_t{high} - low < -1) throw EInterpreterError("Invalid array bounds");
  }
  const int64_t claimed = Variant::ArrayCount(bounds);
  if (claimed < 0) throw EInterpreterError("Array too large");
  const auto count = static_cast<size_t>(claimed);
  // Every element takes at least one byte (a type word for variants), so the count the
  // sender claims cannot exceed what it actually sent.
  const size_t width = NumberWidth(element);
  if (count > Remaining() / (width ? width : 4)) throw EInterpreterError("Unexpected end of data");
  budget_.ChargeAllocation(kArrayBlock);
  budget_.ChargeAllocation(bounds.size() * sizeof(bounds[0]));
  if (element == varByte) {
    budget_.ChargeAllocation(count + 1);
    if (dims == 1 && bounds[0].first == 0) return Variant::FromBytes(ReadBytes(count));
  } else {
    budget_.Charge(count, sizeof(Variant));
    budget_.ChargeAllocation(0);
  }
  Variant array;
  try {
    array = Variant::CreateArray(bounds, element);
  } catch (const EVariantError&) {
    RaiseUnsupportedType(type);
  }
  for (size_t i = 0; i < count; ++i)
    array.PutElementAt(i, width ? ReadScalar(element) : ReadValue(depth + 1));
  return array;
}

}  // namespace kit::remote
