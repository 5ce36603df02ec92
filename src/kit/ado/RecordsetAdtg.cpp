// A Recordset as a tablegram and back.
//
// Chapters: every parent row holds a child recordset of its own, while the format keeps one
// child table per chapter column and relates its rows to the parent's by the values of a column
// pair (the chapter column's relation). The writer therefore adds hidden columns (not visible,
// after the visible ones): a row key to a table with chapter columns and the parent's row key
// to a child table, and relates the two. The reader hands each parent row the child rows whose
// related column equals the parent's, so files that relate visible columns read the same way,
// and drops hidden columns.
#include "kit/ado/RecordsetAdtg.h"

#include <algorithm>
#include <map>
#include <ostream>

#include "kit/ado/DecodeCosts.h"
#include "kit/ado/RecordsetAdtgModel.h"

namespace kit::ado {
namespace {

using namespace adtg;

uint16_t WireType(const FieldDef& f) {
  const DataTypeFacts& facts = FactsOf(f.Type);
  if (!facts.in_tablegram)
    CannotSave("el campo " + f.Name + " es de un tipo que el formato no lleva (" +
               std::to_string(f.Type) + ")");
  if (facts.length != TypeLength::kNone)
    return facts.kind == TypeKind::kBinary ? kTypeBytes : facts.wide ? kTypeWStr : kTypeStr;
  return static_cast<uint16_t>(f.Type);
}

// Text and binary types travel as one wire type each, told apart by the fixed and long flags.
uint32_t WireFlags(const FieldDef& f) {
  const uint32_t flags = static_cast<uint32_t>(f.Attributes);
  const DataTypeFacts& facts = FactsOf(f.Type);
  switch (facts.length) {
    case TypeLength::kFixed:
      return (flags | kFlagFixed) & ~kFlagLong;
    case TypeLength::kVariable:
      return flags & ~(kFlagFixed | kFlagLong);
    case TypeLength::kLong:
      return (flags | kFlagLong) & ~kFlagFixed;
    case TypeLength::kNone:
      break;
  }
  return facts.kind == TypeKind::kChapter ? flags | kFlagChapter : flags;
}

// Inverse of WireType and WireFlags. The fixed flag is tested first, so a column with both flags
// reads as fixed; with neither it is variable. For other codes the flags play no part.
DataTypeEnum AdoType(uint16_t type, uint32_t flags) {
  auto pick = [&](DataTypeEnum fixed, DataTypeEnum var, DataTypeEnum lng) {
    return (flags & kFlagFixed) ? fixed : (flags & kFlagLong) ? lng : var;
  };
  switch (type) {
    case kTypeBytes:
      return pick(adBinary, adVarBinary, adLongVarBinary);
    case kTypeStr:
      return pick(adChar, adVarChar, adLongVarChar);
    case kTypeWStr:
      return pick(adWChar, adVarWChar, adLongVarWChar);
    default:
      return type;
  }
}

// Empty counts as Null throughout saving and relating, so a cell that was never assigned is
// handled like an explicit Null.
bool IsNullValue(const Variant& v) {
  return v.IsNull() || v.IsEmpty();
}

// The pointer refers to one buffer per thread that the next call overwrites, so copy the text
// before asking for another property. A missing or Null property gives nullptr.
const std::string* TextProperty(const FieldDef& f, std::string_view name) {
  const Variant* v = f.FindProperty(name);
  static thread_local std::string text;
  if (!v || IsNullValue(*v)) return nullptr;
  text = v->ToString();
  return &text;
}

Column ColumnOf(const FieldDef& f, uint16_t ordinal, Table& t) {
  Column c;
  c.ordinal = ordinal;
  c.name = f.Name;
  c.type = WireType(f);
  c.max_length = static_cast<uint32_t>(f.DefinedSize);
  c.precision = f.Precision;
  c.scale = f.NumericScale;
  c.flags = WireFlags(f);
  c.child_id = t.id;
  if (const std::string* table = TextProperty(f, kBaseTableName)) {
    // Base tables are numbered from 1 in order of first appearance: fields from Orders, Orders and
    // Items get base tables 1, 1 and 2.
    auto it = std::find_if(t.tables.begin(), t.tables.end(),
                           [&](const BaseTable& b) { return b.original_name == *table; });
    if (it == t.tables.end()) {
      t.tables.push_back({static_cast<uint16_t>(t.tables.size() + 1), *table, *table, {}});
      // push_back may reallocate the vector and invalidate the old iterator, so it is taken again
      // from the end.
      it = t.tables.end() - 1;
    }
    c.base_table = it->ordinal;
    // The column's own ordinal serves as its base column, and key_columns stores the same number.
    // Assembler::Fields compares these two to recognise a key.
    c.base_column = ordinal;
    const Variant* key = f.FindProperty(kKeyColumn);
    if (key && !IsNullValue(*key) && key->ToBool()) it->key_columns.push_back(ordinal);
  }
  if (const std::string* s = TextProperty(f, kBaseColumnName)) c.base_column_name = *s;
  if (const std::string* s = TextProperty(f, kBaseCatalogName)) c.catalog = *s;
  if (const std::string* s = TextProperty(f, kBaseSchemaName)) c.schema = *s;
  if (const Variant* v = f.FindProperty(kIsAutoIncrement); v && !IsNullValue(*v))
    c.auto_increment = v->ToBool();
  return c;
}

// A four-byte integer column holding a 1-based row number. Being not visible, it is dropped by the
// reader's Fields and Visible once the rows are related.
Column HiddenKey(uint16_t ordinal, uint32_t id) {
  Column c;
  c.ordinal = ordinal;
  c.type = kTypeI4;
  c.max_length = 4;
  c.flags = kFlagFixed;
  c.visible = false;
  c.child_id = id;
  return c;
}

// Collects the whole tree of tables before anything is serialized. next_id is shared by all levels
// of the recursion, so each child table gets its own id, while the top table has 0.
struct Builder {
  Tablegram tg;
  uint32_t next_id = 1;

  // Adds the table of `rows` (each with the key of its parent row when `parent_keys`) and its
  // children; returns its index.
  size_t Add(const std::vector<FieldDef>& fields, const std::vector<const Row*>& rows,
             const std::vector<int32_t>* parent_keys, size_t depth) {
    if (depth > 32) CannotSave("capítulos anidados en más de 32 niveles");
    // Ordinals are 16 bits wide and up to two hidden columns may follow the fields: 65533 + 2 =
    // 65535 still fits.
    if (fields.size() + 2 > 0xFFFF) CannotSave("más de 65533 campos");
    const size_t index = tg.tables.size();
    // The slot is taken before any child is added, so a parent always precedes its children and
    // the top table is at index 0.
    tg.tables.emplace_back();
    Table t;
    t.id = index == 0 ? 0 : next_id++;
    for (size_t i = 0; i < fields.size(); ++i)
      t.columns.push_back(ColumnOf(fields[i], static_cast<uint16_t>(i + 1), t));
    const bool chapters = std::any_of(fields.begin(), fields.end(),
                                      [](const FieldDef& f) { return f.Type == adChapter; });
    // These are 0-based positions, while ordinals are one higher. A child table with 3 fields and
    // a chapter among them has its parent's key at position 3 (ordinal 4) and its own key at
    // position 4 (ordinal 5).
    size_t parent_column = 0, key_column = 0;
    if (parent_keys) {
      parent_column = t.columns.size();
      t.columns.push_back(HiddenKey(static_cast<uint16_t>(parent_column + 1), t.id));
    }
    if (chapters) {
      key_column = t.columns.size();
      t.columns.push_back(HiddenKey(static_cast<uint16_t>(key_column + 1), t.id));
    }
    // A Null where the field says there is none still travels: the column is marked as one
    // that may hold Null.
    for (size_t i = 0; i < fields.size(); ++i) {
      Column& c = t.columns[i];
      // Chapter columns are passed over because their relation, not a cell value, carries their
      // content. One Null in either the current or the original values is enough to mark a column.
      if (c.IsNullable() || c.IsChapter()) continue;
      for (const Row* row : rows)
        if (IsNullValue(row->Values[i]) ||
            (!row->Original.empty() && IsNullValue(row->Original[i]))) {
          c.flags |= kFlagMayBeNull;
          break;
        }
    }
    for (size_t r = 0; r < rows.size(); ++r) {
      const Row& row = *rows[r];
      WireRow w;
      // Widens a row to the full column count and fills in the hidden keys. The row's own key is
      // its position plus 1, the same number the child loop below pushes into `keys`, so both
      // loops must walk `rows` in the same order.
      auto extend = [&](std::vector<Variant> values) {
        values.resize(t.columns.size());
        if (parent_keys) values[parent_column] = Variant((*parent_keys)[r]);
        if (chapters) values[key_column] = Variant(static_cast<int32_t>(r + 1));
        return values;
      };
      // A row without separate original values uses its current ones as the originals.
      const std::vector<Variant>& original = row.Original.empty() ? row.Values : row.Original;
      // The order of the tests decides when several status bits are set: deleted wins over new,
      // and new over modified, so a new row edited later is still written as an insert.
      if (row.Status & adRecDeleted) {
        w.op = RowOp::kDelete;
        w.original = extend(original);
      } else if (row.Status & adRecNew) {
        w.op = RowOp::kInsert;
        w.current = extend(row.Values);
      } else if (row.Status & adRecModified) {
        w.op = RowOp::kChange;
        w.original = extend(original);
        w.current = extend(row.Values);
      } else {
        // Only the original side is filled; the reader's RowValues falls back to it when there are
        // no current values.
        w.op = RowOp::kUnchanged;
        w.original = extend(row.Values);
      }
      t.rows.push_back(std::move(w));
    }
    // The finished table must be stored before recursing: Add appends to tg.tables, which may move
    // its elements. For the same reason the parent is looked up again by index after each child.
    tg.tables[index] = std::move(t);
    for (size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].Type != adChapter) continue;
      // The children of all parent rows are joined into one table, with `keys` running parallel to
      // `child_rows`. If row 1 has two children, row 2 none and row 3 one, the keys are 1, 1, 3.
      std::vector<const Row*> child_rows;
      std::vector<int32_t> keys;
      std::vector<FieldDef> child_fields = fields[i].ChildFields;
      for (size_t r = 0; r < rows.size(); ++r) {
        const RecordsetPtr child = AsRecordset(rows[r]->Values[i]);
        if (!child) continue;
        // When the field does not declare its child fields, the first child recordset found
        // supplies them.
        if (child_fields.empty()) child_fields = child->FieldDefs();
        for (const Row* cr : child->RowsToSave()) {
          child_rows.push_back(cr);
          keys.push_back(static_cast<int32_t>(r + 1));
        }
      }
      const size_t k = Add(child_fields, child_rows, &keys, depth + 1);
      Table& parent = tg.tables[index];
      // Children are appended in the order of the chapter columns; the reader pairs the nth
      // chapter column with the nth child and has no other link between them.
      parent.children.push_back(k);
      parent.columns[i].has_relation = true;
      // Both sides are ordinals, hence the + 1. The child's parent key comes right after its
      // fields, so with 4 child fields relation_child is 5, matching parent_column + 1 in the
      // recursive call.
      parent.columns[i].relation_parent = static_cast<uint32_t>(key_column + 1);
      parent.columns[i].relation_child = static_cast<uint32_t>(child_fields.size() + 1);
    }
    return index;
  }
};

// Single-byte text goes as Windows-1252 unless some value has no such form.
bool NeedsUnicode(const Tablegram& tg) {
  std::string scratch;
  for (const Table& t : tg.tables)
    for (size_t i = 0; i < t.columns.size(); ++i) {
      // Only narrow text columns matter here. A single value that does not convert switches the
      // whole tablegram, as the flag is not kept per column. An insert has no original side, so
      // the size is checked before a cell is read.
      if (t.columns[i].type != kTypeStr) continue;
      for (const WireRow& row : t.rows)
        for (const auto* values : {&row.original, &row.current})
          if (i < values->size() && !IsNullValue((*values)[i]) &&
              !Utf8ToCp1252((*values)[i].ToString(), scratch))
            return true;
    }
  return false;
}

// --- reading ----------------------------------------------------------------------------

class Assembler {
 public:
  // Groups each child table's rows by related value once, so Rows can look them up per parent row.
  // The rows must already be read when there are chapters, and `tg` must outlive this object
  // because only a reference is kept.
  explicit Assembler(const Tablegram& tg) : tg_(tg), groups_(tg.tables.size()) {
    for (size_t ti = 0; ti < tg.tables.size(); ++ti) {
      const Table& t = tg.tables[ti];
      size_t chapter = 0;
      for (const Column& c : t.columns) {
        if (!c.IsChapter()) continue;
        const size_t child = t.children.at(chapter++);
        Group g;
        g.parent_column = IndexOf(t, c.relation_parent);
        g.child = child;
        const size_t child_column = IndexOf(tg.tables[child], c.relation_child);
        if (!c.has_relation) Bad("un capítulo sin su relación");
        const Table& ct = tg.tables[child];
        // Maps each related value to row positions in file order: values 1, 1, 3 give the groups
        // {0, 1} and {2}. A changed child row is grouped by its current value.
        for (size_t r = 0; r < ct.rows.size(); ++r)
          g.rows[Key(RowValues(ct.rows[r])[child_column])].push_back(r);
        groups_[ti].push_back(std::move(g));
      }
    }
  }

  // Rebuilds the field definitions, going down into child tables for ChildFields. `chapter` counts
  // hidden chapter columns too, since they also occupy a place in t.children.
  std::vector<FieldDef> Fields(size_t ti) const {
    const Table& t = tg_.tables[ti];
    std::vector<FieldDef> fields;
    size_t chapter = 0;
    for (const Column& c : t.columns) {
      if (!c.visible) {
        chapter += c.IsChapter();
        continue;
      }
      FieldDef f;
      f.Name = c.name.value_or(c.base_column_name.value_or(""));
      f.Type = AdoType(c.type, c.flags);
      f.DefinedSize = static_cast<int32_t>(c.max_length);
      // Wire values are wider than the fields, so they are limited rather than wrapped: a
      // precision of 300 becomes 255 and a scale of -2 becomes 0.
      f.Precision = static_cast<uint8_t>(std::min<uint32_t>(c.precision, 255));
      f.NumericScale = static_cast<uint8_t>(std::clamp<int32_t>(c.scale, 0, 255));
      f.Attributes = static_cast<FieldAttributeEnum>(c.flags & 0xFFFF);
      if (c.catalog) f.SetProperty(kBaseCatalogName, Variant(*c.catalog));
      if (c.schema) f.SetProperty(kBaseSchemaName, Variant(*c.schema));
      if (c.base_table) {
        // A base table number that matches no entry leaves the field without table and key
        // properties; the column itself is still read.
        auto it = std::find_if(t.tables.begin(), t.tables.end(),
                               [&](const BaseTable& b) { return b.ordinal == *c.base_table; });
        if (it != t.tables.end()) {
          f.SetProperty(kBaseTableName,
                        Variant(it->original_name.empty() ? it->update_name : it->original_name));
          // Only a key is marked, as the XML format does.
          const uint16_t base = c.base_column.value_or(c.ordinal);
          if (std::find(it->key_columns.begin(), it->key_columns.end(), base) !=
              it->key_columns.end())
            f.SetProperty(kKeyColumn, Variant(true));
        }
      }
      if (c.base_column_name) f.SetProperty(kBaseColumnName, Variant(*c.base_column_name));
      if (c.auto_increment) f.SetProperty(kIsAutoIncrement, Variant(*c.auto_increment));
      if (c.IsChapter()) {
        f.Type = adChapter;
        f.ChildFields = Fields(t.children.at(chapter));
      }
      chapter += c.IsChapter();
      fields.push_back(std::move(f));
    }
    return fields;
  }

  // The rows `which` of table `ti`, their chapters filled.
  std::vector<Row> Rows(size_t ti, const std::vector<size_t>& which, size_t depth) const {
    if (depth > 32) Bad("capítulos anidados en más de 32 niveles");
    const Table& t = tg_.tables[ti];
    std::vector<Row> rows;
    rows.reserve(which.size());
    std::vector<Variant> chapter_values;
    for (size_t r : which) {
      const WireRow& w = t.rows[r];
      // Holds one recordset per chapter column of the current row, in the order of groups_[ti],
      // which is the order Visible counts in.
      chapter_values.clear();
      for (const Group& g : groups_[ti]) {
        // A parent value with no matching child rows yields an empty recordset, not a Null
        // chapter. Parents sharing a value each get a recordset built for them.
        auto it = g.rows.find(Key(RowValues(w)[g.parent_column]));
        static const std::vector<size_t> none;
        const std::vector<size_t>& mine = it == g.rows.end() ? none : it->second;
        chapter_values.push_back(Variant::FromUnknown(
            std::make_shared<Recordset>(Fields(g.child), Rows(g.child, mine, depth + 1))));
      }
      Row row;
      switch (w.op) {
        case RowOp::kUnchanged:
          row.Values = Visible(t, w.original, chapter_values);
          break;
        case RowOp::kInsert:
          row.Values = Visible(t, w.current, chapter_values);
          row.Status = adRecNew;
          break;
        case RowOp::kChange:
          row.Values = Visible(t, w.current, chapter_values);
          // Both sides take the same chapter recordsets, chosen by the current related value; the
          // original one is not looked up.
          row.Original = Visible(t, w.original, chapter_values);
          row.Status = adRecModified;
          break;
        case RowOp::kDelete:
          row.Values = Visible(t, w.original, chapter_values);
          row.Original = row.Values;
          row.Status = adRecDeleted;
          break;
      }
      rows.push_back(std::move(row));
    }
    return rows;
  }

 private:
  // parent_column is a position in the parent's columns and `child` an index into tg.tables, so
  // neither is a wire ordinal.
  struct Group {
    size_t parent_column = 0;
    size_t child = 0;
    std::map<std::string, std::vector<size_t>> rows;  // child rows by their related value
  };

  // Searches instead of subtracting 1, because a file's ordinals need not follow the position of
  // its columns.
  static size_t IndexOf(const Table& t, uint32_t ordinal) {
    for (size_t i = 0; i < t.columns.size(); ++i)
      if (t.columns[i].ordinal == ordinal) return i;
    Bad("una relación de capítulo con una columna que no existe");
  }
  static const std::vector<Variant>& RowValues(const WireRow& w) {
    return w.current.empty() ? w.original : w.current;
  }
  // Null relates to nothing.
  static std::string Key(const Variant& v) {
    if (IsNullValue(v)) return std::string(1, '\0');
    // The prefix keeps bytes apart from other values: the bytes "12" become "b12" and the number
    // 12 becomes "v12". Other values compare by their text, so the two related columns may differ
    // in type.
    return v.IsArray() ? "b" + v.ToBytes() : "v" + v.ToString();
  }
  static std::vector<Variant> Visible(const Table& t, const std::vector<Variant>& values,
                                      const std::vector<Variant>& chapters) {
    std::vector<Variant> out;
    out.reserve(t.columns.size());
    size_t chapter = 0;
    for (size_t i = 0; i < t.columns.size(); ++i) {
      const Column& c = t.columns[i];
      if (c.IsChapter()) {
        // A chapter cell comes from `chapters` rather than from the wire values. The counter
        // advances for hidden chapters too, or later ones would receive the wrong child.
        if (c.visible) out.push_back(chapters[chapter]);
        ++chapter;
      } else if (c.visible) {
        out.push_back(values[i]);
      }
    }
    return out;
  }

  const Tablegram& tg_;
  std::vector<std::vector<Group>> groups_;
};

}  // namespace

// The encoding is decided from all tables before any is prepared, since Prepare depends on it.
// Output is written only after everything is serialized, so a recordset that cannot be saved
// leaves `out` untouched.
void SaveAdtg(const Recordset& rs, std::ostream& out) {
  Builder b;
  b.Add(rs.FieldDefs(), rs.RowsToSave(), nullptr, 0);
  b.tg.unicode = NeedsUnicode(b.tg);
  for (Table& t : b.tg.tables) Prepare(t, b.tg.unicode);
  const std::string bytes = Serialize(b.tg);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

namespace {

// Gives the same statuses as Assembler::Rows, for rows whose values have not been read yet.
RecordStatusEnum StatusOf(RowOp op) {
  switch (op) {
    case RowOp::kInsert:
      return adRecNew;
    case RowOp::kChange:
      return adRecModified;
    case RowOp::kDelete:
      return adRecDeleted;
    default:
      return adRecUnmodified;
  }
}

// The rows of a flat tablegram, read when the recordset first needs them: Scan has checked
// them all, so reading one cannot fail.
class TablegramRows final : public RowSource {
 public:
  // Takes ownership of the bytes as well as the table, because the marks are resolved against
  // those bytes long after opening.
  TablegramRows(std::string data, Table table) : data_(std::move(data)), table_(std::move(table)) {}

  // Adds rows with only a status and an Id. Ids start at 1 and follow the order of the marks,
  // which is how Fill finds a row again: Id 1 is marks[0].
  void AddRows(std::vector<Row>& rows) const override {
    rows.reserve(rows.size() + table_.marks.size());
    uint32_t id = 1;
    for (const RowMark& mark : table_.marks) {
      Row& row = rows.emplace_back();
      row.Status = StatusOf(mark.Op());
      row.Id = id++;
    }
  }

  // Reads the values of one row that AddRows created; its Id must be unchanged. The status is not
  // touched, as AddRows has already set it from the same mark.
  void Fill(Row& row) const override {
    WireRow w = ReadRow(data_, table_, false, table_.marks.at(row.Id - 1));
    switch (w.op) {
      case RowOp::kUnchanged:
        row.Values = std::move(w.original);
        break;
      case RowOp::kInsert:
        row.Values = std::move(w.current);
        break;
      case RowOp::kChange:
        row.Values = std::move(w.current);
        row.Original = std::move(w.original);
        break;
      case RowOp::kDelete:
        // The copy has to come before the move, or Original would be taken from a vector already
        // emptied into Values.
        row.Original = w.original;
        row.Values = std::move(w.original);
        break;
    }
  }

 private:
  std::string data_;
  Table table_;
};

}  // namespace

void OpenAdtg(Recordset& rs, std::string_view data) {
  DecodeBudget budget = DecodeBudget::For(data.size());
  OpenAdtg(rs, data, budget);
}

void OpenAdtg(Recordset& rs, std::string_view data, DecodeBudget& budget) {
  // A lazy recordset keeps a copy of the bytes, made as they are checked.
  std::string bytes;
  Tablegram tg = Scan(data, &bytes, &budget);
  Table& top = tg.tables[0];
  const bool flat = tg.tables.size() == 1 && std::all_of(top.columns.begin(), top.columns.end(),
                                                         [](const Column& c) { return c.visible; });
  if (flat) {
    // Opening keeps the bytes and each row's place; values are read when first asked for.
    std::vector<FieldDef> fields = Assembler(tg).Fields(0);
    rs = Recordset(std::move(fields),
                   std::make_shared<TablegramRows>(std::move(bytes), std::move(top)));
    return;
  }
  // Chapters relate rows across tables: everything is read now, the rows of the tables first
  // and the recordsets' rows made of them after, each parent row with a recordset (and its
  // fields) per chapter, and the child rows indexed by their related value.
  {
    const Assembler fields_only(tg);  // no rows read yet: only the fields
    for (const Table& t : tg.tables) {
      budget.Charge(2 * t.row_cost);
      budget.Charge(t.marks.size(), 160);
      for (size_t k : t.children)
        budget.Charge(t.marks.size(), RecordsetCost(fields_only.Fields(k)));
    }
  }
  ReadRows(data, tg);
  const Assembler a(tg);
  std::vector<size_t> all(tg.tables[0].rows.size());
  for (size_t i = 0; i < all.size(); ++i) all[i] = i;
  rs = Recordset(a.Fields(0), a.Rows(0, all, 0));
}

// Checks the first byte and the three characters from offset 2; the byte at offset 1 is not
// compared. The length test comes first so that shorter input, even empty, gives false without
// being indexed.
bool LooksLikeAdtg(std::string_view data) {
  return data.size() >= 5 && static_cast<uint8_t>(data[0]) == kTokenHeader &&
         data.substr(2, 3) == "TG!";
}

}  // namespace kit::ado
