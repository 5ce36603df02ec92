// Reading a recordset within a decoding budget: what the readers charge is at least what the
// recordset comes to hold once every row is read, and input that would cost more than its budget
// is refused, in either format.
#include <gtest/gtest.h>
#include <malloc.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "kit/ado/Recordset.h"
#include "kit/sys/DecodeBudget.h"

namespace kit::ado {
namespace {

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer puts its own allocator in place of malloc, so the figures HeapInUse reads would
// no longer tell what the recordset holds; the measuring test skips itself when this is true.
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// Both nullable flags are set whatever the type, so any column made here may hold Null, as
// NullRows needs.
FieldDef Field(const std::string& name, DataTypeEnum type, int32_t size = 0) {
  FieldDef f;
  f.Name = name;
  f.Type = type;
  f.DefinedSize = size;
  f.Attributes = adFldIsNullable | adFldMayBeNull;
  return f;
}

std::string Saved(const Recordset& rs, PersistFormatEnum format) {
  std::ostringstream out;
  rs.Save(out, format);
  return out.str();
}

// Much memory from little input: a Null costs next to nothing when saved (in XML it has no
// attribute at all), yet each one is a full Variant once read. 200 columns by 300 rows make 60,000
// Variants.
Recordset NullRows(size_t columns, size_t rows) {
  std::vector<FieldDef> fields;
  for (size_t i = 0; i < columns; ++i) fields.push_back(Field("c" + std::to_string(i), adInteger));
  Recordset rs(fields);
  for (size_t r = 0; r < rows; ++r) rs.AppendRow(std::vector<Variant>(columns, Variant::Null()));
  return rs;
}

// Eight columns of different types, with text lengths that vary from row to row (300 to 306
// characters in Largo). Needs at least two rows: row 0 is updated and row 1 deleted, so both kinds
// of pending change are saved.
Recordset Mixed(size_t rows) {
  Recordset rs({Field("N", adInteger), Field("Texto", adVarWChar, 200),
                Field("Ansi", adVarChar, 200), Field("Largo", adLongVarWChar, 1 << 20),
                Field("Bytes", adVarBinary, 100), Field("Id", adGUID), Field("Fecha", adDate),
                Field("Importe", adCurrency)});
  for (size_t r = 0; r < rows; ++r)
    rs.AppendRow({Variant(static_cast<int32_t>(r)), Variant("ñandú número " + std::to_string(r)),
                  Variant("plain text of row " + std::to_string(r)),
                  Variant(std::string(300 + r % 7, 'x')), Variant::FromBytes(std::string(40, 'b')),
                  Variant("{6B29FC40-CA47-1067-B31D-00DD010662DA}"), Variant::FromDate(45000.5),
                  Variant::FromCurrency(Currency{12345})});
  // Pending changes keep originals beside the values.
  rs.MoveFirst();
  rs.Fields(1).SetValue(Variant("cambiado, más largo que antes"));
  rs.Update();
  rs.MoveNext();
  rs.Delete();
  return rs;
}

// Every parent row owns a recordset, whose fixed cost is paid however few rows it has; many
// parents with one child each therefore hold much for their size when saved. The child is built
// from the ChildFields the chapter declares, so schema and rows agree.
Recordset Chapters(size_t parents, size_t children) {
  FieldDef chapter = Field("Hijos", adChapter);
  chapter.ChildFields = {Field("Detalle", adVarWChar, 100), Field("M", adInteger)};
  Recordset rs({Field("Padre", adInteger), chapter});
  for (size_t p = 0; p < parents; ++p) {
    auto child = std::make_shared<Recordset>(chapter.ChildFields);
    for (size_t c = 0; c < children; ++c)
      child->AppendRow({Variant("detalle " + std::to_string(c)), Variant(static_cast<int32_t>(c))});
    rs.AppendRow({Variant(static_cast<int32_t>(p)), Variant::FromUnknown(child)});
  }
  return rs;
}

// Counts the whole process, so one reading alone means little: callers subtract an earlier one.
size_t HeapInUse() {
  return mallinfo2().uordblks;
}

struct Shape {
  const char* name;
  std::function<Recordset()> make;
};

const Shape kShapes[] = {
    {"null rows", [] { return NullRows(200, 300); }},
    {"mixed values and changes", [] { return Mixed(400); }},
    {"chapters", [] { return Chapters(200, 5); }},
};

// Every row read and every chapter's rows too: what the recordset holds at most.
void ReadEverything(const Recordset& rs) {
  for (const Row& row : rs.Rows())
    for (const Variant& v : row.Values)
      if (auto child = AsRecordset(v)) ReadEverything(*child);
}

// Opens each shape without a limit and compares the charges with the growth of the heap, measured
// right after opening and again after reading, since either moment may be the one that holds more.
TEST(RecordsetBudgetTest, ChargesAtLeastWhatTheRecordsetHoldsOnceRead) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers' allocator keeps its own accounts";
  for (const Shape& shape : kShapes) {
    for (PersistFormatEnum format : {adPersistADTG, adPersistXML}) {
      SCOPED_TRACE(std::string(shape.name) + (format == adPersistXML ? " xml" : " adtg"));
      const std::string data = Saved(shape.make(), format);
      DecodeBudget budget = DecodeBudget::Unlimited();
      // Taken once the data and the budget exist, so that neither counts as memory of the
      // recordset.
      const size_t before = HeapInUse();
      size_t peak = 0;
      {
        Recordset rs;
        rs.OpenFromString(data, budget);
        peak = HeapInUse() - before;
        ReadEverything(rs);
        peak = std::max(peak, HeapInUse() - before);
      }
      std::printf("%s, %s: %zu bytes in, %zu charged, %zu held at most\n", shape.name,
                  format == adPersistXML ? "xml" : "adtg", data.size(), budget.Used(), peak);
      EXPECT_GE(budget.Used(), peak);
    }
  }
}

TEST(RecordsetBudgetTest, RefusesInputThatWouldCostMoreThanItsBudgetAndOpensTheRest) {
  struct Case {
    const char* name;
    std::function<Recordset()> make;
    bool fits;  // within four times its size
  };
  // False in the last member means refused in both formats; true means that the binary form must
  // open, while the XML form may do either.
  const Case cases[] = {
      {"a thousand Null columns", [] { return NullRows(1000, 12000); }, false},
      {"chapters of one row each", [] { return Chapters(20000, 1); }, false},
      {"long texts",
       [] {
         Recordset rs({Field("Texto", adLongVarWChar, 1 << 20)});
         for (int r = 0; r < 300; ++r) rs.AppendRow({Variant(std::string(3000, 'a'))});
         return rs;
       },
       true},
      {"mixed values", [] { return Mixed(6000); }, true},
  };
  for (const Case& c : cases) {
    for (PersistFormatEnum format : {adPersistADTG, adPersistXML}) {
      // Markup costs more than its bytes once parsed: only the binary format is asked to fit.
      const bool fits = c.fits && format == adPersistADTG;
      SCOPED_TRACE(std::string(c.name) + (format == adPersistXML ? " xml" : " adtg"));
      const std::string data = Saved(c.make(), format);
      if (fits) {
        // Smaller input is budgeted as if it had kMinimumInput bytes, and opening it would then
        // prove nothing about four times its own size.
        ASSERT_GT(data.size(), DecodeBudget::kMinimumInput);
      }
      DecodeBudget budget = DecodeBudget::For(data.size());
      Recordset rs;
      if (fits) {
        EXPECT_NO_THROW(rs.OpenFromString(data, budget));
        EXPECT_LE(budget.Used(), budget.Limit());
      } else if (c.fits) {
        // The XML form of a cheap recordset: refused or opened, never past the budget.
        try {
          rs.OpenFromString(data, budget);
        } catch (const EDecodeBudget&) {
        }
        // Checked after a refusal too: the charge that was refused must not have been added to
        // Used.
        EXPECT_LE(budget.Used(), budget.Limit());
      } else {
        EXPECT_THROW(rs.OpenFromString(data, budget), EDecodeBudget);
      }
    }
  }
}

// The overload without a budget has to set one from the size of its text. 12,000 rows of 1,000
// Nulls are 12 million Variants, which that budget must not allow.
TEST(RecordsetBudgetTest, ThePlainOpenHasABudgetInProportionToItsInput) {
  const std::string data = Saved(NullRows(1000, 12000), adPersistADTG);
  Recordset rs;
  EXPECT_THROW(rs.OpenFromString(data), EDecodeBudget);
  // Small input is counted as kMinimumInput: a few wide rows open.
  EXPECT_NO_THROW(rs.OpenFromString(Saved(NullRows(1000, 3), adPersistADTG)));
  EXPECT_EQ(rs.RecordCount(), 3);
}

}  // namespace
}  // namespace kit::ado
