// Variant arrays: any number of dimensions, each with its own bounds, elements stored with the
// first index varying fastest (the safe-array order).
#include <limits>
#include <memory>

#include "kit/com/VariantInternal.h"

namespace kit {

using namespace variant_detail;

namespace {

// The switch tests the whole code, so one that already carries varArray or varByRef is refused, as
// are varEmpty, varNull, varDecimal and varString. CreateArray depends on this: it combines the
// accepted code with varArray to form the type of the new variant.
bool IsValidElementType(TVarType t) {
  switch (t) {
    case varSmallint:
    case varInteger:
    case varSingle:
    case varDouble:
    case varCurrency:
    case varDate:
    case varOleStr:
    case varDispatch:
    case varError:
    case varBoolean:
    case varVariant:
    case varUnknown:
    case varShortInt:
    case varByte:
    case varWord:
    case varLongWord:
    case varInt64:
    case varUInt64:
      return true;
    default:
      return false;
  }
}

// The value a fresh element of a typed array holds.
Variant ZeroOf(TVarType t) {
  switch (t) {
    case varVariant:
      return Variant();
    case varOleStr:
      return Variant(std::string());
    case varDispatch:
      return Variant::FromDispatch(nullptr);
    case varUnknown:
      return Variant::FromUnknown(nullptr);
    case varError:
      return Variant::FromError(0);
    default:
      // The numeric types, varCurrency, varDate and varBoolean get their zero by converting the
      // integer 0, so AsType must support every type that IsValidElementType accepts and that has
      // no case above.
      return Variant(int32_t{0}).AsType(t);
  }
}

[[noreturn]] void RaiseNotArray() {
  throw EVariantNotAnArrayError("Variant is not an array");
}

[[noreturn]] void RaiseArrayCreate() {
  throw EVariantArrayCreateError("Error creating variant or safe array");
}

constexpr int64_t kMaxCount = std::numeric_limits<int32_t>::max();

// Turns one index per dimension into a storage position, raising on a wrong number of indices or
// one outside its bounds. With bounds 0..2 and 1..4, indices (2, 3) give 2 * 1 + (3 - 1) * 3 = 8.
// An empty dimension has high = low - 1, so no index passes the check.
size_t Offset(const std::vector<std::pair<int32_t, int32_t>>& bounds,
              const std::vector<int32_t>& indices) {
  if (indices.size() != bounds.size()) RaiseBadIndex();
  size_t offset = 0, stride = 1;
  for (size_t d = 0; d < bounds.size(); ++d) {
    const auto [low, high] = bounds[d];
    if (indices[d] < low || indices[d] > high) RaiseBadIndex();
    offset += static_cast<size_t>(static_cast<int64_t>(indices[d]) - low) * stride;
    stride *= static_cast<size_t>(static_cast<int64_t>(high) - low + 1);
  }
  return offset;
}

}  // namespace

int64_t Variant::ArrayCount(const std::vector<std::pair<int32_t, int32_t>>& bounds) {
  // Every dimension is checked whatever the others hold: an empty one does not let a later one
  // through. Counts stay in 64 bits, far from overflow: each factor is at most MaxInt and the
  // product stops growing once past it.
  int64_t count = 1;
  bool empty = false;
  for (const auto& [low, high] : bounds) {
    // Widened before subtracting, since the full 32-bit range holds 4294967296 elements. Bounds
    // 0..-1 give 0, an empty dimension; 0..-2 give -1 and are refused.
    const int64_t n = int64_t{high} - low + 1;
    if (n < 0 || n > kMaxCount) return -1;
    if (n == 0)
      empty = true;
    else if (count <= kMaxCount)
      count *= n;
  }
  // An empty dimension outweighs an oversized product: two dimensions of 100000 elements and one
  // of none hold 0 elements, not -1.
  if (empty) return 0;
  return count <= kMaxCount ? count : -1;
}

// Bytes are kept in a string and all other types in a vector of variants, so code that touches the
// elements has to branch on element_type in the same way.
size_t Variant::ArrayData::Count() const {
  return element_type == varByte ? bytes.size() : items.size();
}

const Variant::ArrayData& Variant::Array() const {
  const Variant& v = Deref();
  if (!(v.type_ & varArray)) RaiseNotArray();
  return static_cast<const ArrayBlock*>(v.scalar_.payload)->array;
}

Variant::ArrayData& Variant::MutableArray() {
  Variant& v = Deref();
  if (!(v.type_ & varArray)) RaiseNotArray();
  // Copies share the elements until one of them writes.
  if (!v.Unshared()) {
    // The copy is finished before the old block is released: if allocation throws, this variant
    // still holds its old elements, and the release may free the block when another holder has let
    // go meanwhile.
    auto copy = std::make_unique<ArrayBlock>();
    copy->array = static_cast<const ArrayBlock*>(v.scalar_.payload)->array;
    Release(v.scalar_.payload, v.type_);
    v.scalar_.payload = copy.release();
  }
  return static_cast<ArrayBlock*>(v.scalar_.payload)->array;
}

Variant Variant::CreateArray(const std::vector<std::pair<int32_t, int32_t>>& bounds,
                             TVarType element_type) {
  if (!IsValidElementType(element_type)) throw EVariantBadVarTypeError("Invalid variant type");
  if (bounds.empty()) RaiseArrayCreate();
  const int64_t count = ArrayCount(bounds);
  if (count < 0) RaiseArrayCreate();
  // The variant stays plain until its block exists, so a failing allocation leaves nothing to
  // release. Once the block is attached, the destructor of r frees it if filling the elements
  // throws.
  Variant r(static_cast<TVarType>(varArray | element_type), Scalar{0});
  auto* block = new ArrayBlock;
  r.rep_ = kShared;
  r.scalar_.payload = block;
  ArrayData& a = block->array;
  a.element_type = element_type;
  a.bounds = bounds;
  if (element_type == varByte)
    a.bytes.assign(static_cast<size_t>(count), '\0');
  else
    a.items.assign(static_cast<size_t>(count), ZeroOf(element_type));
  return r;
}

Variant Variant::ArrayOf(std::vector<Variant> items) {
  if (items.size() > static_cast<size_t>(kMaxCount)) RaiseArrayCreate();
  // An empty list gives bounds 0..-1, which ArrayCount accepts as zero elements.
  Variant r = CreateArray({{0, static_cast<int32_t>(items.size()) - 1}}, varVariant);
  // References are replaced by the values they point at, so the array doesn't depend on the
  // lifetime of their targets.
  for (Variant& item : items) item = Variant(item.Deref());
  r.MutableArray().items = std::move(items);
  return r;
}

Variant Variant::FromBytes(std::string_view bytes) {
  if (bytes.size() > static_cast<size_t>(kMaxCount)) RaiseArrayCreate();
  Variant r = CreateArray({{0, static_cast<int32_t>(bytes.size()) - 1}}, varByte);
  r.MutableArray().bytes.assign(bytes);
  return r;
}

// Raises when the variant is not an array, whereas VarArrayDimCount tests first and gives 0.
int Variant::ArrayDimCount() const {
  return static_cast<int>(Array().bounds.size());
}

int32_t Variant::ArrayLowBound(int dim) const {
  const ArrayData& a = Array();
  if (dim < 1 || dim > static_cast<int>(a.bounds.size())) RaiseBadIndex();
  return a.bounds[dim - 1].first;
}

int32_t Variant::ArrayHighBound(int dim) const {
  const ArrayData& a = Array();
  if (dim < 1 || dim > static_cast<int>(a.bounds.size())) RaiseBadIndex();
  return a.bounds[dim - 1].second;
}

TVarType Variant::ArrayElementType() const {
  return Array().element_type;
}

size_t Variant::ArrayElementCount() const {
  return Array().Count();
}

Variant Variant::GetElementAt(size_t position) const {
  const ArrayData& a = Array();
  if (position >= a.Count()) RaiseBadIndex();
  if (a.element_type == varByte) return FromByte(static_cast<uint8_t>(a.bytes[position]));
  return a.items[position];
}

void Variant::PutElementAt(size_t position, const Variant& value) {
  if (position >= Array().Count()) RaiseBadIndex();
  const TVarType type = Array().element_type;
  // Convert before touching the array, so a failed conversion leaves it as it was.
  Variant converted = type == varVariant ? Variant(value.Deref()) : value.AsType(type);
  // If the value is this same array, the converted copy already shares its block, so this call
  // clones the block and the array never comes to contain itself.
  ArrayData& a = MutableArray();
  if (type == varByte)
    a.bytes[position] = static_cast<char>(converted.scalar_.i);
  else
    a.items[position] = std::move(converted);
}

Variant Variant::GetElement(const std::vector<int32_t>& indices) const {
  return GetElementAt(Offset(Array().bounds, indices));
}

void Variant::PutElement(const std::vector<int32_t>& indices, const Variant& value) {
  PutElementAt(Offset(Array().bounds, indices), value);
}

// Works on a copy of the bounds, so a refused size raises before the array is touched. With bounds
// 0..2 and 0..3, a new high of 1 cuts 12 elements to 6, those at positions 0 to 5; growing appends
// zero values.
void Variant::ArrayRedim(int32_t high) {
  std::vector<std::pair<int32_t, int32_t>> bounds = Array().bounds;
  bounds.back().second = high;
  const int64_t count = ArrayCount(bounds);
  if (count < 0) RaiseArrayCreate();
  ArrayData& a = MutableArray();
  // The last dimension varies slowest, so resizing it keeps every remaining element in place.
  a.bounds = std::move(bounds);
  if (a.element_type == varByte)
    a.bytes.resize(static_cast<size_t>(count), '\0');
  else
    a.items.resize(static_cast<size_t>(count), ZeroOf(a.element_type));
}

std::string Variant::ToBytes() const {
  const Variant& v = Deref();
  // The type must match exactly: an array of another element type raises instead of being
  // converted. Several dimensions come out as one run in storage order.
  if (v.type_ != (varArray | varByte)) RaiseCast(v.type_, varArray | varByte);
  return v.Array().bytes;
}

}  // namespace kit
