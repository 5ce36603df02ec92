// Helpers over recordsets and their fields, and the text helpers the result record formats its
// messages with.
//
// The recordsets are disconnected and carry batch changes: the helpers copy rows together with
// their status and original values, compare rows, recognise the key column of a table (the field
// named "ID_" followed by the base table of field 0), copy recordsets through the binary format on
// an in-memory stream, and empty them. Provider errors pass through with their own message; only
// HasAutoIncrement and SameRecord have a second way when the first raises.
#pragma once

#include <string>
#include <string_view>

#include "kit/ado/Recordset.h"
#include "kit/com/Variant.h"
#include "kit/sys/Classes.h"
#include "kit/sys/Exceptions.h"

namespace qv {

KIT_DECLARE_EXCEPTION(EBcdException, kit::Exception)
KIT_DECLARE_EXCEPTION(EBcdOverflowException, EBcdException)

// The class library's exact decimal number: at most 64 digits in all.
struct TBcd {
  static constexpr int kMaxDigits = 64;
  bool Negative = false;
  std::string Digits;  // integer digits then fraction digits, no leading zeros
  int Scale = 0;       // how many of Digits are fraction digits

  // "-12.5"; "0" for zero.
  std::string ToString() const;
};

// Reads "[-+]digits[.digits]" with "." as the decimal separator whatever the locale. Fraction
// digits beyond 64 digits in all are dropped; an integer part longer than that raises
// EBcdOverflowException "BCD overflow"; any other text EBcdException "%s is not a valid BCD
// value".
TBcd StrToBcd(std::string_view text);

// Appends the pieces of `text` between `separator`s to `list`. The piece where no separator
// follows ends at the first line feed; what comes after it is dropped.
void SplitText(kit::StringList& list, std::string text, std::string_view separator);

// Formats `message` with the pieces of `arguments` between "~" as its string arguments (none for
// an empty text); leaves it unchanged with more than 12 pieces or when formatting fails.
void FormatMessageArgs(std::string& message, const std::string& arguments);

// A decimal checked through the exact decimal type; every other value as it is. Our variant
// has no type of its own for the exact decimal, so the result stays a decimal (one with the
// same value: 1.50 comes back as 1.5).
kit::Variant DecimalToBcd(const kit::Variant& value);

// Empty only equals Empty, Null only Null; byte arrays compare element by element; the rest by
// the variant's own equality (which raises for other arrays and for interfaces).
bool VariantsEqual(const kit::Variant& a, const kit::Variant& b);

using kit::ado::RecordsetPtr;

// The recordset a variant refers to (a dispatch or unknown reference, or a reference to one);
// nil for anything else, Empty and Null included. A dispatch reference to another kind of object
// raises EOleSysError "Interface not supported".
RecordsetPtr VariantToRecordset(const kit::Variant& value);

// Whether the table's key column, or a child recordset's, is an identity column; without a key
// column, whether any field is one.
bool HasAutoIncrement(const RecordsetPtr& rs);
// A copy of the rows the recordset's filter shows, with their pending changes.
RecordsetPtr CloneRecordset(const RecordsetPtr& rs);
// A recordset with the same fields (chapters' included), no rows and no pending changes. The
// source keeps its filter and position.
RecordsetPtr EmptyClone(const RecordsetPtr& rs);

// Copies the source's deleted rows, then every visible row, into the destination.
void CopyRecords(const RecordsetPtr& source, const RecordsetPtr& destination);
// Adds to the destination a row with the source's current row's original values, current values
// and status, copying the fields both have that the destination can write, and chapters' rows.
void CopyRecord(const RecordsetPtr& source, const RecordsetPtr& destination);
// Deletes every row, pending or not, and the rows of their child recordsets, and commits it.
void DeleteAllRecords(const RecordsetPtr& rs);
void DeleteCurrentRecord(const RecordsetPtr& rs);

// Field by field (chapters skipped) by VariantsEqual, reading a deleted row's underlying values
// and 0 for an identity column of a new row.
bool RecordsEqual(const RecordsetPtr& x, const RecordsetPtr& y);
// The same row: by the original value of the key column, or RecordsEqual for a new row or when
// there is no key column.
bool SameRecord(const RecordsetPtr& x, const RecordsetPtr& y);
// A copy of A with only the rows that have a counterpart in B (may be nil) and the row A stands
// on, positioned on its last row.
RecordsetPtr KeepMatchingRecords(const RecordsetPtr& a, const RecordsetPtr& b);

// Groups recordset helpers; never instantiated.
class TQvDB {
 public:
  TQvDB() = delete;
  // False for nil or a recordset without rows.
  static bool HasRecords(const RecordsetPtr& rs);
  static void MoveFirstIfAny(const RecordsetPtr& rs);
  static void MoveLastIfAny(const RecordsetPtr& rs);
  // The child recordset of a chapter field in the current row; nil without rows or child.
  static RecordsetPtr ChildRecordset(const RecordsetPtr& rs, std::string_view name);
};

class TMirelRecordset : public TQvDB {
 public:
  // Without regard to case; -1 for an unknown name.
  static int FieldIndex(const RecordsetPtr& rs, std::string_view name);
};

}  // namespace qv
