// The numbers of ADO's published type library that callers and stored recordsets rely on.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace kit::ado {

// DataTypeEnum: the type of a field.
using DataTypeEnum = int32_t;
constexpr DataTypeEnum adEmpty = 0;
constexpr DataTypeEnum adSmallInt = 2;
constexpr DataTypeEnum adInteger = 3;
constexpr DataTypeEnum adSingle = 4;
constexpr DataTypeEnum adDouble = 5;
constexpr DataTypeEnum adCurrency = 6;
constexpr DataTypeEnum adDate = 7;
constexpr DataTypeEnum adBSTR = 8;
constexpr DataTypeEnum adIDispatch = 9;
constexpr DataTypeEnum adError = 10;
constexpr DataTypeEnum adBoolean = 11;
constexpr DataTypeEnum adVariant = 12;
constexpr DataTypeEnum adIUnknown = 13;
constexpr DataTypeEnum adDecimal = 14;
constexpr DataTypeEnum adTinyInt = 16;
constexpr DataTypeEnum adUnsignedTinyInt = 17;
constexpr DataTypeEnum adUnsignedSmallInt = 18;
constexpr DataTypeEnum adUnsignedInt = 19;
constexpr DataTypeEnum adBigInt = 20;
constexpr DataTypeEnum adUnsignedBigInt = 21;
constexpr DataTypeEnum adFileTime = 64;
constexpr DataTypeEnum adGUID = 72;
constexpr DataTypeEnum adBinary = 128;
constexpr DataTypeEnum adChar = 129;
constexpr DataTypeEnum adWChar = 130;
constexpr DataTypeEnum adNumeric = 131;
constexpr DataTypeEnum adUserDefined = 132;
constexpr DataTypeEnum adDBDate = 133;
constexpr DataTypeEnum adDBTime = 134;
constexpr DataTypeEnum adDBTimeStamp = 135;
constexpr DataTypeEnum adChapter = 136;
constexpr DataTypeEnum adVarNumeric = 139;
constexpr DataTypeEnum adVarChar = 200;
constexpr DataTypeEnum adLongVarChar = 201;
constexpr DataTypeEnum adVarWChar = 202;
constexpr DataTypeEnum adLongVarWChar = 203;
constexpr DataTypeEnum adVarBinary = 204;
constexpr DataTypeEnum adLongVarBinary = 205;

// What the readers, writers and filters need to know of a data type, kept in one table.
enum class TypeKind : uint8_t {
  kOther,     // adEmpty, adError, adUserDefined and numbers ADO does not name
  kInteger,   // whole numbers, signed or not
  kReal,      // adSingle, adDouble
  kCurrency,  // 64-bit ten-thousandths
  kExact,     // adDecimal, adNumeric, adVarNumeric
  kBoolean,
  kDate,  // every date and time type
  kGuid,
  kText,  // every string type, adVariant among them (it is kept as text)
  kBinary,
  kChapter,
  kObject,  // adIDispatch, adIUnknown
};

// How a text or binary type holds its length.
enum class TypeLength : uint8_t { kNone, kFixed, kVariable, kLong };

struct DataTypeFacts {
  DataTypeEnum type;
  const char* name;  // the type library's name
  TypeKind kind;
  // The DefinedSize ADO gives a field of this type appended without one (0: none).
  uint8_t defined_size;
  // Bytes of a fixed-size value in a tablegram (0: not fixed there).
  uint8_t value_size;
  bool is_unsigned;
  bool wide;  // text of two-byte characters
  TypeLength length;
  bool in_tablegram;  // the binary format carries it
};

inline constexpr DataTypeFacts kDataTypes[] = {
    // clang-format off
    // type                name                  kind                defined value unsigned wide length               tablegram
    {adEmpty,            "adEmpty",            TypeKind::kOther,    0,  0,  false, false, TypeLength::kNone,     false},
    {adSmallInt,         "adSmallInt",         TypeKind::kInteger,  2,  2,  false, false, TypeLength::kNone,     true},
    {adInteger,          "adInteger",          TypeKind::kInteger,  4,  4,  false, false, TypeLength::kNone,     true},
    {adSingle,           "adSingle",           TypeKind::kReal,     4,  4,  false, false, TypeLength::kNone,     true},
    {adDouble,           "adDouble",           TypeKind::kReal,     8,  8,  false, false, TypeLength::kNone,     true},
    {adCurrency,         "adCurrency",         TypeKind::kCurrency, 8,  8,  false, false, TypeLength::kNone,     true},
    {adDate,             "adDate",             TypeKind::kDate,     8,  8,  false, false, TypeLength::kNone,     true},
    {adBSTR,             "adBSTR",             TypeKind::kText,     0,  0,  false, true,  TypeLength::kNone,     true},
    {adIDispatch,        "adIDispatch",        TypeKind::kObject,   0,  0,  false, false, TypeLength::kNone,     false},
    {adError,            "adError",            TypeKind::kOther,    4,  0,  false, false, TypeLength::kNone,     false},
    {adBoolean,          "adBoolean",          TypeKind::kBoolean,  2,  2,  false, false, TypeLength::kNone,     true},
    {adVariant,          "adVariant",          TypeKind::kText,     0,  0,  false, false, TypeLength::kNone,     false},
    {adIUnknown,         "adIUnknown",         TypeKind::kObject,   0,  0,  false, false, TypeLength::kNone,     false},
    {adDecimal,          "adDecimal",          TypeKind::kExact,    19, 16, false, false, TypeLength::kNone,     true},
    {adTinyInt,          "adTinyInt",          TypeKind::kInteger,  1,  1,  false, false, TypeLength::kNone,     true},
    {adUnsignedTinyInt,  "adUnsignedTinyInt",  TypeKind::kInteger,  1,  1,  true,  false, TypeLength::kNone,     true},
    {adUnsignedSmallInt, "adUnsignedSmallInt", TypeKind::kInteger,  2,  2,  true,  false, TypeLength::kNone,     true},
    {adUnsignedInt,      "adUnsignedInt",      TypeKind::kInteger,  4,  4,  true,  false, TypeLength::kNone,     true},
    {adBigInt,           "adBigInt",           TypeKind::kInteger,  8,  8,  false, false, TypeLength::kNone,     true},
    {adUnsignedBigInt,   "adUnsignedBigInt",   TypeKind::kInteger,  8,  8,  true,  false, TypeLength::kNone,     true},
    {adFileTime,         "adFileTime",         TypeKind::kDate,     8,  8,  false, false, TypeLength::kNone,     true},
    {adGUID,             "adGUID",             TypeKind::kGuid,     16, 16, false, false, TypeLength::kNone,     true},
    {adBinary,           "adBinary",           TypeKind::kBinary,   0,  0,  false, false, TypeLength::kFixed,    true},
    {adChar,             "adChar",             TypeKind::kText,     0,  0,  false, false, TypeLength::kFixed,    true},
    {adWChar,            "adWChar",            TypeKind::kText,     0,  0,  false, true,  TypeLength::kFixed,    true},
    {adNumeric,          "adNumeric",          TypeKind::kExact,    19, 19, false, false, TypeLength::kNone,     true},
    {adUserDefined,      "adUserDefined",      TypeKind::kOther,    0,  0,  false, false, TypeLength::kNone,     false},
    {adDBDate,           "adDBDate",           TypeKind::kDate,     6,  6,  false, false, TypeLength::kNone,     true},
    {adDBTime,           "adDBTime",           TypeKind::kDate,     6,  6,  false, false, TypeLength::kNone,     true},
    {adDBTimeStamp,      "adDBTimeStamp",      TypeKind::kDate,     16, 16, false, false, TypeLength::kNone,     true},
    {adChapter,          "adChapter",          TypeKind::kChapter,  4,  0,  false, false, TypeLength::kNone,     true},
    {adVarNumeric,       "adVarNumeric",       TypeKind::kExact,    0,  0,  false, false, TypeLength::kNone,     true},
    {adVarChar,          "adVarChar",          TypeKind::kText,     0,  0,  false, false, TypeLength::kVariable, true},
    {adLongVarChar,      "adLongVarChar",      TypeKind::kText,     0,  0,  false, false, TypeLength::kLong,     true},
    {adVarWChar,         "adVarWChar",         TypeKind::kText,     0,  0,  false, true,  TypeLength::kVariable, true},
    {adLongVarWChar,     "adLongVarWChar",     TypeKind::kText,     0,  0,  false, true,  TypeLength::kLong,     true},
    {adVarBinary,        "adVarBinary",        TypeKind::kBinary,   0,  0,  false, false, TypeLength::kVariable, true},
    {adLongVarBinary,    "adLongVarBinary",    TypeKind::kBinary,   0,  0,  false, false, TypeLength::kLong,     true},
    // clang-format on
};

inline constexpr DataTypeFacts kUnknownType = {-1,    "?",   TypeKind::kOther,  0,    0,
                                               false, false, TypeLength::kNone, false};

// Where each type number's facts sit in kDataTypes; a number listed twice does not compile.
inline constexpr auto kDataTypeIndex = [] {
  std::array<uint8_t, 256> index{};
  index.fill(UINT8_MAX);
  for (size_t i = 0; i < std::size(kDataTypes); ++i) {
    if (index[kDataTypes[i].type] != UINT8_MAX) throw "a data type listed twice";
    index[kDataTypes[i].type] = static_cast<uint8_t>(i);
  }
  return index;
}();

// The facts of `type`; kUnknownType for a number ADO does not name.
constexpr const DataTypeFacts& FactsOf(DataTypeEnum type) {
  if (type < 0 || type > 255 || kDataTypeIndex[type] == UINT8_MAX) return kUnknownType;
  return kDataTypes[kDataTypeIndex[type]];
}

// FieldAttributeEnum: flags of a field.
using FieldAttributeEnum = int32_t;
constexpr FieldAttributeEnum adFldMayDefer = 0x2;
constexpr FieldAttributeEnum adFldUpdatable = 0x4;
constexpr FieldAttributeEnum adFldUnknownUpdatable = 0x8;
constexpr FieldAttributeEnum adFldFixed = 0x10;
constexpr FieldAttributeEnum adFldIsNullable = 0x20;
constexpr FieldAttributeEnum adFldMayBeNull = 0x40;
constexpr FieldAttributeEnum adFldLong = 0x80;
constexpr FieldAttributeEnum adFldRowID = 0x100;
constexpr FieldAttributeEnum adFldRowVersion = 0x200;
constexpr FieldAttributeEnum adFldCacheDeferred = 0x1000;
constexpr FieldAttributeEnum adFldIsChapter = 0x2000;
constexpr FieldAttributeEnum adFldNegativeScale = 0x4000;
constexpr FieldAttributeEnum adFldKeyColumn = 0x8000;

// RecordStatusEnum: the pending change of a row.
using RecordStatusEnum = int32_t;
constexpr RecordStatusEnum adRecOK = 0;
constexpr RecordStatusEnum adRecNew = 1;
constexpr RecordStatusEnum adRecModified = 2;
constexpr RecordStatusEnum adRecDeleted = 4;
constexpr RecordStatusEnum adRecUnmodified = 8;
constexpr RecordStatusEnum adRecInvalid = 0x10;
constexpr RecordStatusEnum adRecMultipleChanges = 0x40;
constexpr RecordStatusEnum adRecPendingChanges = 0x80;
constexpr RecordStatusEnum adRecCanceled = 0x100;
constexpr RecordStatusEnum adRecCantRelease = 0x400;
constexpr RecordStatusEnum adRecConcurrencyViolation = 0x800;
constexpr RecordStatusEnum adRecIntegrityViolation = 0x1000;
constexpr RecordStatusEnum adRecMaxChangesExceeded = 0x2000;
constexpr RecordStatusEnum adRecObjectOpen = 0x4000;
constexpr RecordStatusEnum adRecOutOfMemory = 0x8000;
constexpr RecordStatusEnum adRecPermissionDenied = 0x10000;
constexpr RecordStatusEnum adRecSchemaViolation = 0x20000;
constexpr RecordStatusEnum adRecDBDeleted = 0x40000;

// AffectEnum: the rows Delete, UpdateBatch and CancelBatch act on.
using AffectEnum = int32_t;
constexpr AffectEnum adAffectCurrent = 1;
constexpr AffectEnum adAffectGroup = 2;  // the rows the current filter shows
constexpr AffectEnum adAffectAll = 3;
constexpr AffectEnum adAffectAllChapters = 4;

// FilterGroupEnum: the Filter values that are not criteria texts.
using FilterGroupEnum = int32_t;
constexpr FilterGroupEnum adFilterNone = 0;
constexpr FilterGroupEnum adFilterPendingRecords = 1;
constexpr FilterGroupEnum adFilterAffectedRecords = 2;
constexpr FilterGroupEnum adFilterFetchedRecords = 3;
constexpr FilterGroupEnum adFilterConflictingRecords = 5;

// EditModeEnum.
using EditModeEnum = int32_t;
constexpr EditModeEnum adEditNone = 0;
constexpr EditModeEnum adEditInProgress = 1;
constexpr EditModeEnum adEditAdd = 2;
constexpr EditModeEnum adEditDelete = 4;

// LockTypeEnum.
using LockTypeEnum = int32_t;
constexpr LockTypeEnum adLockUnspecified = -1;
constexpr LockTypeEnum adLockReadOnly = 1;
constexpr LockTypeEnum adLockPessimistic = 2;
constexpr LockTypeEnum adLockOptimistic = 3;
constexpr LockTypeEnum adLockBatchOptimistic = 4;

// ObjectStateEnum.
constexpr int32_t adStateClosed = 0;
constexpr int32_t adStateOpen = 1;

// CursorTypeEnum.
using CursorTypeEnum = int32_t;
constexpr CursorTypeEnum adOpenForwardOnly = 0;
constexpr CursorTypeEnum adOpenKeyset = 1;
constexpr CursorTypeEnum adOpenDynamic = 2;
constexpr CursorTypeEnum adOpenStatic = 3;

// PositionEnum: AbsolutePosition outside the rows.
constexpr int32_t adPosUnknown = -1;
constexpr int32_t adPosBOF = -2;
constexpr int32_t adPosEOF = -3;

// PersistFormatEnum.
using PersistFormatEnum = int32_t;
constexpr PersistFormatEnum adPersistADTG = 0;
constexpr PersistFormatEnum adPersistXML = 1;

// ConnectModeEnum: what a connection may do with the database.
using ConnectModeEnum = int32_t;
constexpr ConnectModeEnum adModeUnknown = 0;
constexpr ConnectModeEnum adModeRead = 1;
constexpr ConnectModeEnum adModeWrite = 2;
constexpr ConnectModeEnum adModeReadWrite = 3;

// HRESULTs the providers raise.
constexpr int32_t DB_E_ERRORSINCOMMAND = static_cast<int32_t>(0x80040E14u);
constexpr int32_t DB_E_NOTABLE = static_cast<int32_t>(0x80040E37u);
constexpr int32_t DB_E_INTEGRITYVIOLATION = static_cast<int32_t>(0x80040E2Fu);
constexpr int32_t DB_E_CANTCONVERTVALUE = static_cast<int32_t>(0x80040E07u);
constexpr int32_t DB_SEC_E_PERMISSIONDENIED = static_cast<int32_t>(0x80040E09u);
constexpr int32_t DB_E_CANCELED = static_cast<int32_t>(0x80040E4Eu);
// A statement ran out of its CommandTimeout.
constexpr int32_t DB_E_ABORTLIMITREACHED = static_cast<int32_t>(0x80040E31u);
constexpr int32_t XACT_E_NOTRANSACTION = static_cast<int32_t>(0x8004D00Eu);
constexpr int32_t adErrItemNotFound = static_cast<int32_t>(0x800A0CC1u);
constexpr int32_t adErrObjectClosed = static_cast<int32_t>(0x800A0E78u);
constexpr int32_t adErrObjectOpen = static_cast<int32_t>(0x800A0E79u);
constexpr int32_t adErrNoCurrentRecord = static_cast<int32_t>(0x800A0BCDu);
// 3001: arguments of the wrong type, out of range or in conflict (a malformed filter among them).
constexpr int32_t adErrInvalidArgument = static_cast<int32_t>(0x800A0BB9u);
// 3219: the operation is not allowed in this context.
constexpr int32_t adErrIllegalOperation = static_cast<int32_t>(0x800A0C93u);
// 3251: the provider does not support the operation.
constexpr int32_t adErrFeatureNotAvailable = static_cast<int32_t>(0x800A0CB3u);

}  // namespace kit::ado
