// The tablegram's bytes: token numbers, little-endian readers and writers bounded by the bytes
// there are, UTF-16 and Windows-1252 texts, and how a column's values are laid out on the wire.
// Shared by the binary format's reader and writer; tests build byte sequences with it.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace kit::ado::adtg {

// Tokens that open each part.
constexpr uint8_t kTokenHeader = 0x01;
constexpr uint8_t kTokenHandlerOptions = 0x02;
constexpr uint8_t kTokenResultDescriptor = 0x03;
constexpr uint8_t kTokenTableDescriptor = 0x05;
constexpr uint8_t kTokenColumnDescriptor = 0x06;
constexpr uint8_t kTokenOriginalRow = 0x07;
constexpr uint8_t kTokenChangeRow = 0x0A;
constexpr uint8_t kTokenDeleteRow = 0x0C;
constexpr uint8_t kTokenInsertRow = 0x0D;
constexpr uint8_t kTokenDone = 0x0F;
constexpr uint8_t kTokenResultContext = 0x10;
constexpr uint8_t kTokenChildOriginalRow = 0x87;
constexpr uint8_t kTokenChildChangeRow = 0x8A;
constexpr uint8_t kTokenChildDeleteRow = 0x8C;
// The child insert's token: the row-operation text gives it 0x87 (the unchanged row's), which
// would make an insert and an unchanged row impossible to tell apart; the token list's 0x8D is
// the one written and read.
constexpr uint8_t kTokenChildInsertRow = 0x8D;

// The handler options' processing-instruction class and the result descriptor's identifier.
constexpr uint8_t kRecordsetGuid[16] = {0xB6, 0x92, 0xF2, 0x3F, 0x04, 0xB2, 0xCF, 0x11,
                                        0x8D, 0x23, 0x00, 0xAA, 0x00, 0x5F, 0xFE, 0x58};
constexpr uint8_t kResultGuid[16] = {0xD2, 0xAD, 0x63, 0xF6, 0x02, 0xEB, 0xCF, 0x11,
                                     0xB0, 0xE3, 0x00, 0xAA, 0x00, 0x3F, 0x00, 0x0F};

// Column-descriptor presence map (three bytes read as one big-endian number).
constexpr uint32_t kHasFriendlyName = 0x800000;
constexpr uint32_t kHasBaseTableOrdinal = 0x400000;
constexpr uint32_t kHasBaseColumnOrdinal = 0x200000;
constexpr uint32_t kHasBaseColumnName = 0x100000;
constexpr uint32_t kHasBaseCatalogName = 0x020000;
constexpr uint32_t kHasBaseSchemaName = 0x010000;
constexpr uint32_t kHasCollatingSequence = 0x008000;
constexpr uint32_t kHasComputeMode = 0x004000;
constexpr uint32_t kHasDateTimePrecision = 0x002000;
constexpr uint32_t kHasDefaultValue = 0x001000;
constexpr uint32_t kHasAutoIncrement = 0x000100;
constexpr uint32_t kHasCaseSensitive = 0x000080;
constexpr uint32_t kHasMultiValued = 0x000040;
constexpr uint32_t kHasSearchable = 0x000020;
constexpr uint32_t kHasUnique = 0x000010;
constexpr uint32_t kHasOctetLength = 0x000008;
constexpr uint32_t kHasCalculationInfo = 0x000004;

// Column flags (the same bits as ADO's field attributes).
constexpr uint32_t kFlagFixed = 0x10;
constexpr uint32_t kFlagNullable = 0x20;
constexpr uint32_t kFlagMayBeNull = 0x40;
constexpr uint32_t kFlagLong = 0x80;
constexpr uint32_t kFlagChapter = 0x2000;
constexpr uint32_t kFlagKey = 0x8000;

// Wire types (OLE DB type numbers).
constexpr uint16_t kTypeI2 = 0x02, kTypeI4 = 0x03, kTypeR4 = 0x04, kTypeR8 = 0x05, kTypeCy = 0x06,
                   kTypeDate = 0x07, kTypeBstr = 0x08, kTypeBool = 0x0B, kTypeDecimal = 0x0E,
                   kTypeI1 = 0x10, kTypeUi1 = 0x11, kTypeUi2 = 0x12, kTypeUi4 = 0x13,
                   kTypeI8 = 0x14, kTypeUi8 = 0x15, kTypeFileTime = 0x40, kTypeGuid = 0x48,
                   kTypeBytes = 0x80, kTypeStr = 0x81, kTypeWStr = 0x82, kTypeNumeric = 0x83,
                   kTypeDbDate = 0x85, kTypeDbTime = 0x86, kTypeDbTimeStamp = 0x87,
                   kTypeChapter = 0x88, kTypeVarNumeric = 0x8B;

// How one column's value sits in a row.
struct Layout {
  enum Kind : uint8_t { kNone, kFixed, kShort, kLong } kind = kNone;
  uint32_t size = 0;  // bytes of a fixed value
  bool wide = false;  // text in UTF-16
  bool text = false;
};

// Variable-length values of at most this many bytes are fixed when the column says so.
constexpr uint32_t kMaxFixedText = 8000;

// The layout of a column of wire type `type`, `max_length` and `flags`; `unicode` is the
// header's flag. kNone with size 0 for a type the format cannot carry (`known` false).
//
// Choices where the format's text contradicts itself:
// - Wide text: the maximum length counts characters, a fixed value is 2 x that many bytes,
//   and a length prefix counts bytes. The prefix is one byte when the longest value fits it
//   (255 bytes or fewer), so a 200-character column has a four-byte prefix.
// - Single-byte text is Windows-1252 when the header's Unicode flag is 0, and UTF-16 laid out
//   as wide text when it is 1.
// - adNumeric has no type of its own in the format's table: it travels as the OLE DB numeric
//   (precision, scale, sign 1 positive / 0 negative, 16 little-endian bytes: 19 bytes), the
//   layout of the variable numeric with a 16-byte value. A variable numeric's value takes the
//   column's maximum length less 3 bytes.
Layout LayoutOf(uint16_t type, uint32_t max_length, uint32_t flags, bool unicode, bool& known);

// Bounded little-endian reading. Every failure raises the format's EOleException with `what`.
// The small readers are inline: a row's values are walked with them at every Open.
class Reader {
 public:
  explicit Reader(std::string_view data) : data_(data) {}
  size_t Position() const { return pos_; }
  size_t Remaining() const { return data_.size() - pos_; }
  bool AtEnd() const { return pos_ >= data_.size(); }
  uint8_t Peek() const {
    if (AtEnd()) CutShort();
    return static_cast<uint8_t>(data_[pos_]);
  }
  uint8_t U8() {
    const uint8_t v = Peek();
    ++pos_;
    return v;
  }
  uint16_t U16() {
    const auto* b = Take(2);
    return static_cast<uint16_t>(b[0] | b[1] << 8);
  }
  uint32_t U32() {
    const auto* b = Take(4);
    return uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
  }
  uint64_t U64() {
    const uint64_t lo = U32();
    return lo | uint64_t{U32()} << 32;
  }
  std::string_view Bytes(size_t n) {
    const auto* b = Take(n);
    return std::string_view(reinterpret_cast<const char*>(b), n);
  }
  void Skip(size_t n) { Take(n); }
  // A LENGTH-PREFIXED-STRING (count of UTF-16 units) as UTF-8.
  std::string CountedText();
  // A BYTECOUNT-PREFIXED-STRING as UTF-8.
  std::string ByteCountedText();
  // The rest of a part ending `end`: a part's size field bounds what follows.
  Reader Sub(size_t size);

 private:
  const uint8_t* Take(size_t n) {
    if (n > Remaining()) CutShort();
    const auto* b = reinterpret_cast<const uint8_t*>(data_.data()) + pos_;
    pos_ += n;
    return b;
  }
  [[noreturn]] static void CutShort();

  std::string_view data_;
  size_t pos_ = 0;
};

// Little-endian writing into a string.
class Writer {
 public:
  std::string& Out() { return out_; }
  size_t Size() const { return out_.size(); }
  void U8(uint8_t v) { out_.push_back(static_cast<char>(v)); }
  void U16(uint16_t v) {
    U8(static_cast<uint8_t>(v));
    U8(static_cast<uint8_t>(v >> 8));
  }
  void U32(uint32_t v) {
    U16(static_cast<uint16_t>(v));
    U16(static_cast<uint16_t>(v >> 16));
  }
  void U64(uint64_t v) {
    U32(static_cast<uint32_t>(v));
    U32(static_cast<uint32_t>(v >> 32));
  }
  void Bytes(std::string_view b) { out_.append(b); }
  void Bytes(const uint8_t* b, size_t n) { out_.append(reinterpret_cast<const char*>(b), n); }
  void CountedText(std::string_view utf8);
  void ByteCountedText(std::string_view utf8);
  // Writes a 16-bit size at `at` covering everything after it; raises when it does not fit.
  void PatchSize16(size_t at);

 private:
  std::string out_;
};

// Raises the format's EOleException: "El origen no es un recordset en el formato binario de
// ADO: <detail>." Its text is made only then: a reader's checks pass a literal and cost nothing.
[[noreturn]] void Bad(std::string_view detail);
// Raises "El recordset no se puede guardar en el formato binario de ADO: <detail>."
[[noreturn]] void CannotSave(const std::string& detail);

// UTF-8 <-> UTF-16LE bytes; unpaired surrogates and invalid UTF-8 become U+FFFD.
std::string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::string_view utf16);
// UTF-8 -> Windows-1252; false when a character has no single-byte form.
bool Utf8ToCp1252(std::string_view utf8, std::string& out);

}  // namespace kit::ado::adtg
