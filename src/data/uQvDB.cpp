/*
 * Copies, compares, matches and empties disconnected recordsets without losing the pending status
 * of their rows, and supplies the decimal and message helpers. Whole recordsets are copied through
 * an ADTG stream, while CopyRecord rebuilds one row by replaying its history: original values
 * committed first, then current values, child rows and finally the deletion. CopyRecords and
 * CopyRecord call each other, as do DeleteAllRecords and DeleteCurrent, so nested chapters are
 * followed down. Row helpers act on whichever row their recordset stands on, which makes cursor
 * and filter shared state that has to be noted before a walk and put back in the right order.
 */
#include "data/uQvDB.h"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "kit/ado/Stream.h"
#include "kit/com/ClassRegistry.h"
#include "kit/com/Dispatch.h"
#include "kit/sys/SysUtils.h"

namespace qv {

namespace {

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// Format over a list of texts known only at run time: one instantiation per count.
using FormatFn = std::string (*)(std::string_view, const std::vector<std::string>&);

// Spreads the run-time list into a braced list whose length is fixed at compile time: indices 0
// and 1 give Format(pattern, {args[0], args[1]}). The list must hold at least that many texts.
template <size_t... I>
std::string FormatWith(std::string_view pattern, const std::vector<std::string>& args) {
  return kit::Format(pattern, {kit::FormatArg(args[I])...});
}

template <size_t... I>
std::string FormatCount(std::string_view pattern, const std::vector<std::string>& args,
                        std::index_sequence<I...>) {
  return FormatWith<I...>(pattern, args);
}

template <size_t N>
std::string FormatN(std::string_view pattern, const std::vector<std::string>& args) {
  return FormatCount(pattern, args, std::make_index_sequence<N>());
}

template <size_t... N>
constexpr std::array<FormatFn, sizeof...(N)> FormatTable(std::index_sequence<N...>) {
  return {&FormatN<N>...};
}

// The table below has one entry more than this, for 0 to 12 arguments, and entry n reads exactly n
// texts. A piece count must be checked against this limit before it is used as an index.
constexpr size_t kMaxMessageArgs = 12;

using kit::ado::Recordset;

constexpr int32_t kEPointer = static_cast<int32_t>(0x80004003u);

Recordset& Need(const RecordsetPtr& rs) {
  if (!rs) throw kit::EOleSysError("Invalid pointer", kEPointer);
  return *rs;
}

bool IsChapter(Recordset& rs, int index) {
  return rs.Fields(index).Type() == kit::ado::adChapter;
}

// The key rule: "ID_" followed by the base table of field 0.
std::string KeyFieldName(Recordset& rs) {
  // Field 0 decides alone: when its base table is CLIENTE, the key is ID_CLIENTE.
  return "ID_" + kit::VarToStr(rs.Fields(0).Properties(kit::ado::kBaseTableName));
}

bool IsAutoIncrement(Recordset& rs, int index) {
  return rs.Fields(index).Properties(kit::ado::kIsAutoIncrement).ToBool();
}

// Field i of the current row as the comparisons read it.
kit::Variant ComparedValue(Recordset& rs, int index) {
  // Deletion is tested first because a deleted row has only its underlying values to offer. An
  // identity value in a new row is provisional, so it reads 0 and cannot make two new rows differ.
  const kit::ado::RecordStatusEnum status = rs.Status();
  if (status & kit::ado::adRecDeleted) return rs.Fields(index).UnderlyingValue();
  if ((status & kit::ado::adRecNew) && IsAutoIncrement(rs, index)) return kit::Variant(0);
  return rs.Fields(index).Value();
}

// An in-memory stream opened with every argument omitted.
std::shared_ptr<kit::IDispatch> OpenStream() {
  kit::ado::RegisterStreamClass();
  std::shared_ptr<kit::IDispatch> stream = kit::CreateOleObject("Adodb.stream");
  kit::OleInvoke(stream, "Open");
  return stream;
}

// A new recordset opened on the stream: no connection, keyset cursor, batch-optimistic locks.
RecordsetPtr OpenOn(const std::shared_ptr<kit::IDispatch>& stream) {
  auto rs = std::make_shared<Recordset>();
  rs->Open(kit::Variant::FromDispatch(stream));
  return rs;
}

// When two fields share a name, the lower index wins.
int IndexOfField(Recordset& rs, std::string_view name) {
  const std::string wanted = kit::UpperCase(name);
  const int count = rs.FieldCount();
  for (int i = 0; i < count; ++i)
    if (kit::UpperCase(rs.Fields(i).Name()) == wanted) return i;
  return -1;
}

// One row of DeleteAllRecords: its children emptied, the row deleted and committed.
void DeleteCurrent(Recordset& rs) {
  // Children go before the row itself, since their recordsets are reached through the chapter
  // values of that row.
  for (int i = 0; i < rs.FieldCount(); ++i) {
    if (!IsChapter(rs, i)) continue;
    // A deleted row's children can be read only once it is back.
    if (rs.Status() & kit::ado::adRecDeleted) rs.CancelBatch(kit::ado::adAffectCurrent);
    DeleteAllRecords(VariantToRecordset(rs.Fields(i).Value()));
  }
  // The status is read again because the CancelBatch above may have brought a deleted row back,
  // which then has to be deleted anew.
  if (!(rs.Status() & kit::ado::adRecDeleted)) rs.Delete(kit::ado::adAffectCurrent);
  rs.UpdateBatch(kit::ado::adAffectCurrent);
}

void DeletePass(Recordset& rs) {
  if (rs.RecordCount() <= 0) return;
  rs.MoveFirst();
  while (!rs.Eof()) {
    DeleteCurrent(rs);
    rs.MoveNext();
  }
}

// Sets the destination index even when the answer is false, -1 meaning no field of that name.
// Chapters are refused because CopyRecord copies their rows separately.
bool IsCopied(Recordset& source, int index, Recordset& destination, int& at) {
  at = IndexOfField(destination, source.Fields(index).Name());
  if (at < 0 || IsChapter(source, index)) return false;
  return (destination.Fields(at).Attributes() &
          (kit::ado::adFldUpdatable | kit::ado::adFldUnknownUpdatable)) != 0;
}
constexpr auto kFormatByCount = FormatTable(std::make_index_sequence<kMaxMessageArgs + 1>());

}  // namespace

std::string TBcd::ToString() const {
  if (Digits.empty()) return "0";
  std::string text = Negative ? "-" : "";
  // Digits is never shorter than Scale when it comes from StrToBcd. Digits 125 with Scale 1 gives
  // whole = 2 and 12.5; digits 05 with Scale 2 gives whole = 0, so a zero is written before the
  // point: 0.05.
  const size_t whole = Digits.size() - static_cast<size_t>(Scale);
  text += whole > 0 ? Digits.substr(0, whole) : "0";
  if (Scale > 0) text += "." + Digits.substr(whole);
  return text;
}

TBcd StrToBcd(std::string_view text) {
  const auto invalid = [&] {
    return EBcdException(kit::Format("%s is not a valid BCD value", std::string(text)));
  };
  TBcd bcd;
  size_t i = 0;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) bcd.Negative = text[i++] == '-';
  std::string whole, fraction;
  while (i < text.size() && IsDigit(text[i])) whole += text[i++];
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && IsDigit(text[i])) fraction += text[i++];
  }
  // One of the two parts may be missing, so ".5" and "5." pass, while a lone sign does not.
  // Leftover characters, such as an exponent or a second point, also fail here.
  if (i != text.size() || (whole.empty() && fraction.empty())) throw invalid();
  // For zeros only, the search gives npos and min turns it into the full length, leaving nothing.
  // Zeros are stripped before the length check so that they do not use up digits.
  whole.erase(0, std::min(whole.find_first_not_of('0'), whole.size()));
  if (static_cast<int>(whole.size()) > TBcd::kMaxDigits)
    throw EBcdOverflowException("BCD overflow");
  // The integer part has at most 64 digits by now, so the subtraction cannot wrap. Sixty integer
  // digits leave room for four fraction digits; the rest is cut, not rounded.
  fraction.resize(std::min(fraction.size(), TBcd::kMaxDigits - whole.size()));
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  bcd.Digits = whole + fraction;
  bcd.Scale = static_cast<int>(fraction.size());
  if (bcd.Digits.empty()) bcd.Negative = false;  // no negative zero
  return bcd;
}

// Only a text empty from the start gives nothing: one that ends with the separator gives a last,
// empty piece, so "%s-%s" with "a~" still finds both of its arguments.
void SplitText(kit::StringList& list, std::string text, std::string_view separator) {
  if (text.empty()) return;
  for (;;) {
    // An empty separator would match at position 0 forever, so it counts as not found and the text
    // stays one piece.
    const size_t at = separator.empty() ? std::string::npos : text.find(separator);
    if (at == std::string::npos) break;
    list.Add(text.substr(0, at));
    text.erase(0, at + separator.size());
  }
  // Only this last piece is cut at a line feed; one inside an earlier piece is kept.
  list.Add(text.substr(0, text.find('\n')));
}

void FormatMessageArgs(std::string& message, const std::string& arguments) {
  kit::StringList pieces;
  SplitText(pieces, arguments, "~");
  if (static_cast<size_t>(pieces.Count()) > kMaxMessageArgs) return;
  try {
    // Assignment happens after formatting has succeeded, so a throw leaves the message untouched.
    // An empty argument text picks entry 0 and is still formatted, which turns "100%%" into
    // "100%".
    message = kFormatByCount[static_cast<size_t>(pieces.Count())](message, pieces.Lines());
  } catch (...) {
    // A pattern that does not fit its arguments keeps the message as it was.
  }
}

kit::Variant DecimalToBcd(const kit::Variant& value) {
  const kit::Variant& v = value.Deref();
  // The argument itself goes back, so a reference stays a reference and VariantsEqual has to
  // dereference the result.
  if (v.VarType() != kit::varDecimal) return value;
  // StrToBcd accepts only a point, so a comma in the decimal's text is replaced first.
  const TBcd bcd = StrToBcd(kit::StringReplace(v.ToString(), ",", ".", {.all = true}));
  return kit::Variant::FromDecimal(kit::Decimal::Parse(bcd.ToString()));
}

bool VariantsEqual(const kit::Variant& a_in, const kit::Variant& b_in) {
  const kit::Variant a = DecimalToBcd(a_in).Deref();
  const kit::Variant b = DecimalToBcd(b_in).Deref();
  // Empty and Null are settled before the final comparison, so Empty against 0 and Null against an
  // empty text are both unequal.
  if (a.IsEmpty() || b.IsEmpty()) return a.IsEmpty() && b.IsEmpty();
  if (a.IsNull() || b.IsNull()) return a.IsNull() && b.IsNull();
  if (a.VarType() == (kit::varArray | kit::varByte)) {
    if (!b.IsArray() || a.ArrayHighBound(1) != b.ArrayHighBound(1)) return false;
    for (int32_t i = a.ArrayLowBound(1); i <= a.ArrayHighBound(1); ++i) {
      // The high bounds already match, so only an index below b's first element could fall outside
      // b.
      if (i < b.ArrayLowBound(1)) return false;
      if (!VariantsEqual(a.GetElement({i}), b.GetElement({i}))) return false;
    }
    return true;
  }
  return a == b;
}

RecordsetPtr VariantToRecordset(const kit::Variant& value) {
  const kit::Variant& v = value.Deref();
  if (v.VarType() == kit::varDispatch) {
    std::shared_ptr<kit::IUnknown> object = v.AsUnknown();
    if (!object) return nullptr;
    RecordsetPtr rs = std::dynamic_pointer_cast<Recordset>(object);
    if (!rs) throw kit::EOleSysError("Interface not supported", kit::E_NOINTERFACE);
    return rs;
  }
  // Another kind of object gives nil here, whereas the dispatch branch above raises.
  if (v.VarType() == kit::varUnknown) return std::dynamic_pointer_cast<Recordset>(v.AsUnknown());
  return nullptr;
}

bool TQvDB::HasRecords(const RecordsetPtr& rs) {
  // Both ends are true together only when there are no rows; a cursor past the last row has Eof
  // alone and still counts as having records.
  return rs && !(rs->Bof() && rs->Eof());
}

void TQvDB::MoveFirstIfAny(const RecordsetPtr& rs) {
  if (HasRecords(rs)) rs->MoveFirst();
}

void TQvDB::MoveLastIfAny(const RecordsetPtr& rs) {
  if (HasRecords(rs)) rs->MoveLast();
}

RecordsetPtr TQvDB::ChildRecordset(const RecordsetPtr& rs, std::string_view name) {
  if (!HasRecords(rs)) return nullptr;
  return VariantToRecordset(rs->FieldByName(name).Value());
}

int TMirelRecordset::FieldIndex(const RecordsetPtr& rs, std::string_view name) {
  return IndexOfField(Need(rs), name);
}

bool HasAutoIncrement(const RecordsetPtr& rs) {
  // Nil also ends the recursion below: ChildRecordset gives nil for a recordset without rows, so
  // chapters are examined only where there is a row to read them from.
  if (!rs) return false;
  bool result = false;
  try {
    result = rs->FieldByName(KeyFieldName(*rs)).Properties(kit::ado::kIsAutoIncrement).ToBool();
    for (int i = 0; !result && i < rs->FieldCount(); ++i)
      if (IsChapter(*rs, i))
        result = HasAutoIncrement(TQvDB::ChildRecordset(rs, rs->Fields(i).Name()));
  } catch (const kit::Exception&) {
    // No key column, or a provider without the property: any identity column will do.
    result = false;
    for (int i = 0; !result && i < rs->FieldCount(); ++i) result = IsAutoIncrement(*rs, i);
  }
  return result;
}

RecordsetPtr CloneRecordset(const RecordsetPtr& rs) {
  Recordset& source = Need(rs);
  std::shared_ptr<kit::IDispatch> stream = OpenStream();
  // Saving may move the source's cursor and nothing here puts it back; KeepMatchingRecords notes
  // the position and restores it itself.
  source.Save(kit::Variant::FromDispatch(stream), kit::ado::adPersistADTG);
  return OpenOn(stream);
}

RecordsetPtr EmptyClone(const RecordsetPtr& rs) {
  Recordset& source = Need(rs);
  std::shared_ptr<kit::IDispatch> stream = OpenStream();
  // Position 0 stands for "no row to return to".
  const int32_t position = source.RecordCount() > 0 ? source.AbsolutePosition() : 0;
  const kit::Variant filter = source.Filter();
  const kit::TVarType type = filter.Deref().VarType();
  const bool text = type == kit::varOleStr || type == kit::varString;
  // Decides whether the filter is lifted for the save and set again afterwards. Text is tested
  // first because criteria such as "ID_CLIENTE > 1" are not a number for ToInt32. A numeric filter
  // qualifies while its bit 2 is clear: 1 is lifted, 2 or 3 stays in force.
  const bool remember = text || (!filter.IsArray() && !filter.IsEmpty() && !filter.IsNull() &&
                                 (filter.ToInt32() & 2) == 0);
  if (remember) source.SetFilter(kit::Variant(kit::ado::adFilterNone));
  source.Save(kit::Variant::FromDispatch(stream), kit::ado::adPersistADTG);
  RecordsetPtr copy = OpenOn(stream);
  // The filter returns before the position, because AbsolutePosition counts the rows the filter
  // shows.
  if (remember) source.SetFilter(filter);
  if (position > 0) source.SetAbsolutePosition(position);
  DeleteAllRecords(copy);
  // Closing and reopening discards the full copy on the stream, so the second Save writes the
  // emptied recordset alone. Loading that gives a recordset that carries no pending deletions.
  kit::OleInvoke(stream, "Close");
  kit::OleInvoke(stream, "Open");
  copy->Save(kit::Variant::FromDispatch(stream), kit::ado::adPersistADTG);
  copy->Close();
  copy->Open(kit::Variant::FromDispatch(stream));
  return copy;
}

void DeleteAllRecords(const RecordsetPtr& rs) {
  Recordset& r = Need(rs);
  const kit::Variant filter = r.Filter();
  // Rows with a pending deletion show only under this filter, so they are removed first; the
  // second pass takes what remains.
  r.SetFilter(kit::Variant(kit::ado::adFilterPendingRecords));
  DeletePass(r);
  r.SetFilter(kit::Variant(kit::ado::adFilterNone));
  DeletePass(r);
  r.SetFilter(filter);
}

void DeleteCurrentRecord(const RecordsetPtr& rs) {
  DeleteCurrent(Need(rs));
}

void CopyRecords(const RecordsetPtr& source, const RecordsetPtr& destination) {
  Recordset& s = Need(source);
  const kit::Variant filter = s.Filter();
  // Modified and new rows appear under this filter too, but only deleted ones are taken, since the
  // second loop meets the others again.
  s.SetFilter(kit::Variant(kit::ado::adFilterPendingRecords));
  if (!s.Bof()) s.MoveFirst();
  for (; !s.Eof(); s.MoveNext())
    if (s.Status() == kit::ado::adRecDeleted) CopyRecord(source, destination);
  s.SetFilter(kit::Variant(kit::ado::adFilterNone));
  if (!s.Bof()) s.MoveFirst();
  for (; !s.Eof(); s.MoveNext()) CopyRecord(source, destination);
  s.SetFilter(filter);
}

void CopyRecord(const RecordsetPtr& source, const RecordsetPtr& destination) {
  Recordset& s = Need(source);
  Recordset& d = Need(destination);
  // Noted once, because the CancelBatch further down changes what the source row reports.
  const kit::ado::RecordStatusEnum status = s.Status();
  std::vector<std::pair<int, int>> copied;  // source index, destination index
  for (int i = 0; i < s.FieldCount(); ++i) {
    int at = -1;
    if (IsCopied(s, i, d, at)) copied.emplace_back(i, at);
  }

  d.AddNew();
  const bool is_new = (status & kit::ado::adRecNew) != 0;
  // A new row has no original values, so it stays blank until its current values are written
  // below.
  if (!is_new)
    for (auto [i, at] : copied) d.Fields(at).SetValue(s.Fields(i).OriginalValue());
  // At this stage the row is still a new one. UpdateBatch then makes it an unchanged row, on which
  // later writes count as modifications.
  d.Update();
  // The original values become the row's base values.
  if (!is_new) d.UpdateBatch(kit::ado::adAffectCurrent);

  if (status & (kit::ado::adRecModified | kit::ado::adRecNew)) {
    bool differed = false;
    for (auto [i, at] : copied) {
      // Equal values are not written again, so only real differences touch the destination.
      if (VariantsEqual(s.Fields(i).Value(), d.Fields(at).Value())) continue;
      d.Fields(at).SetValue(s.Fields(i).Value());
      differed = true;
    }
    if (!differed) {
      // Still a changed row: assign a field its own value.
      int found = -1;
      for (int j = d.FieldCount() - 1; j >= 0 && found < 0; --j) {
        if (j >= s.FieldCount()) continue;
        const int at = IndexOfField(d, s.Fields(j).Name());
        if (at >= 0 && !(d.Fields(at).Attributes() & kit::ado::adFldUpdatable) && !IsChapter(d, at))
          found = j;
      }
      if (found > 0) d.Fields(found).SetValue(kit::Variant(d.Fields(found).Value()));
    }
  }

  bool restored = false;
  for (int i = 0; i < s.FieldCount(); ++i) {
    if (!IsChapter(s, i)) continue;
    const int at = IndexOfField(d, s.Fields(i).Name());
    if (at < 0) continue;
    // The children of a deleted row cannot be read, so the deletion is undone for the copy and
    // repeated after the loop. Further chapters find the row already back.
    if (s.Status() & kit::ado::adRecDeleted) {
      s.CancelBatch(kit::ado::adAffectCurrent);
      restored = true;
    }
    CopyRecords(VariantToRecordset(s.Fields(i).Value()), VariantToRecordset(d.Fields(at).Value()));
  }
  if (restored) s.Delete(kit::ado::adAffectCurrent);

  // The noted status is used here. Children are deleted before their parent and without
  // UpdateBatch, so both levels remain as pending deletions.
  if (status & kit::ado::adRecDeleted) {
    for (int j = 0; j < d.FieldCount(); ++j) {
      if (!IsChapter(d, j)) continue;
      RecordsetPtr child = VariantToRecordset(d.Fields(j).Value());
      if (!child) continue;
      if (child->RecordCount() > 0) child->MoveFirst();
      for (; !child->Eof(); child->MoveNext()) child->Delete(kit::ado::adAffectCurrent);
    }
    d.Delete(kit::ado::adAffectCurrent);
  }
}

bool RecordsEqual(const RecordsetPtr& x, const RecordsetPtr& y) {
  Recordset& a = Need(x);
  Recordset& b = Need(y);
  // Fields are paired by index and x sets the count, so both recordsets need the same columns in
  // the same order.
  for (int i = 0; i < a.FieldCount(); ++i) {
    if (IsChapter(a, i)) continue;
    if (!VariantsEqual(ComparedValue(a, i), ComparedValue(b, i))) return false;
  }
  return true;
}

bool SameRecord(const RecordsetPtr& x, const RecordsetPtr& y) {
  Recordset& a = Need(x);
  Recordset& b = Need(y);
  // A new row has no original key, so its values must identify it. Only x's status is asked.
  if (a.Status() & kit::ado::adRecNew) return RecordsEqual(x, y);
  try {
    const std::string key = KeyFieldName(a);
    // Original values are compared, so editing a row, even its key, does not break the match.
    return a.FieldByName(key).OriginalValue() == b.FieldByName(key).OriginalValue();
  } catch (const kit::Exception&) {
    return RecordsEqual(x, y);
  }
}

RecordsetPtr KeepMatchingRecords(const RecordsetPtr& a, const RecordsetPtr& b) {
  Recordset& source = Need(a);
  const int32_t position = source.AbsolutePosition();
  // Used on both paths, because cloning may move a's cursor whether or not it succeeds.
  const auto restore = [&] {
    if (position > 0) source.SetAbsolutePosition(position);
  };
  RecordsetPtr c;
  try {
    c = CloneRecordset(a);
  } catch (...) {
    restore();
    throw;
  }
  restore();
  TQvDB::MoveFirstIfAny(c);
  while (!c->Eof()) {
    bool found = false;
    if (b) {
      // Each row of c searches b from its start, so b's cursor is left wherever the last search
      // ended.
      TQvDB::MoveFirstIfAny(b);
      while (!b->Eof() && !(found = SameRecord(c, b))) b->MoveNext();
    }
    // This needs the cursor of a back on its own row: the second test is what keeps that row when
    // b has no counterpart.
    if (!found && !SameRecord(a, c)) DeleteCurrentRecord(c);
    // Deleting a new row takes it out at once and can leave c at its end, where there is no row to
    // move on from.
    if (!c->Eof()) c->MoveNext();
  }
  TQvDB::MoveLastIfAny(c);
  return c;
}

}  // namespace qv
