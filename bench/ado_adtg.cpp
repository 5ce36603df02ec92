// Opening a 100,000-row recordset of 8 columns saved in ADO's binary format, against a baseline
// that only walks the same rows' bytes (token, presence map, each value's length) without making
// values. Prints how many times the baseline it takes.
//
// Open checks every row and keeps the bytes; a row's values are made when first asked for:
// what is measured is the open itself.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <sstream>
#include <string>

#include "Ratio.h"
#include "kit/ado/Recordset.h"
#include "kit/ado/RecordsetAdtg.h"
#include "kit/sys/DateUtils.h"

namespace {

using namespace kit;
using namespace kit::ado;

constexpr int kRows = 100000;
constexpr FieldAttributeEnum kNullable = adFldIsNullable | adFldMayBeNull;

FieldDef Def(const char* name, DataTypeEnum type, int32_t size, FieldAttributeEnum attributes) {
  FieldDef f;
  f.Name = name;
  f.Type = type;
  f.DefinedSize = size;
  f.Attributes = attributes;
  return f;
}

// The columns the baseline walks: a fixed size, or 0 for a one-byte length prefix.
constexpr int kSizes[8] = {4, 0, 0, 8, 16, 2, 2, 0};

Recordset Sample() {
  Recordset rs({Def("ID", adInteger, 4, adFldFixed), Def("NOMBRE", adVarWChar, 40, 0),
                Def("CODIGO", adVarChar, 10, 0), Def("IMPORTE", adCurrency, 8, adFldFixed),
                Def("FECHA", adDBTimeStamp, 16, adFldFixed),
                Def("ACTIVO", adBoolean, 2, adFldFixed), Def("CANTIDAD", adSmallInt, 2, adFldFixed),
                Def("NOTA", adVarWChar, 60, kNullable)});
  rs.Reserve(kRows);
  const TDateTime when = EncodeDateTime(2012, 12, 27, 18, 30, 5, 0);
  for (int i = 0; i < kRows; ++i)
    rs.AppendRow({Variant(i), Variant("Empleado " + std::to_string(i)),
                  Variant("C" + std::to_string(i % 1000)),
                  Variant::FromCurrency(Currency{int64_t{i} * 12345}), Variant::FromDate(when + i),
                  Variant(i % 2 == 0), Variant::FromSmallint(static_cast<int16_t>(i % 100)),
                  i % 3 ? Variant::Null() : Variant("Liquidación corregida")});
  return rs;
}

struct Data {
  std::string bytes;
  size_t rows_at = 0;  // where the first row token is
};

const Data& Bytes() {
  static const Data data = [] {
    Data d;
    std::ostringstream all, meta;
    const Recordset rs = Sample();
    SaveAdtg(rs, all);
    SaveAdtg(Recordset(rs.FieldDefs()), meta);
    d.bytes = all.str();
    d.rows_at = meta.str().size() - 1;  // the same descriptors, then the end token
    return d;
  }();
  return data;
}

void BM_WalkRowsBaseline(benchmark::State& state) {
  const Data& d = Bytes();
  const auto* p = reinterpret_cast<const unsigned char*>(d.bytes.data());
  for (auto _ : state) {
    size_t at = d.rows_at, rows = 0;
    while (p[at] == 0x07) {
      const unsigned char present = p[at + 1];  // one nullable column: the last
      at += 2;
      for (int c = 0; c < 8; ++c) {
        if (c == 7 && !(present & 0x80)) continue;
        at += kSizes[c] ? kSizes[c] : 1 + p[at];
      }
      ++rows;
    }
    if (rows != kRows) state.SkipWithError("the rows were not walked");
    benchmark::DoNotOptimize(rows);
  }
}
BENCHMARK(BM_WalkRowsBaseline)->Unit(benchmark::kMillisecond);

void BM_OpenAdtg(benchmark::State& state) {
  const Data& d = Bytes();
  for (auto _ : state) {
    Recordset rs;
    kit::DecodeBudget budget = kit::DecodeBudget::Unlimited();  // bytes it made itself
    OpenAdtg(rs, d.bytes, budget);
    if (rs.RecordCount() != kRows) state.SkipWithError("the rows were not read");
    benchmark::DoNotOptimize(rs);
  }
}
BENCHMARK(BM_OpenAdtg)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  qvbench::RatioReporter reporter;
  qvbench::RunBenchmarks(argc, argv, reporter);
  std::printf("OpenAdtg of %d rows (%zu bytes) against walking them:\n", kRows,
              Bytes().bytes.size());
  return qvbench::GoalsStatus(
      {qvbench::PrintRatio(reporter, "BM_OpenAdtg", "BM_WalkRowsBaseline", 3)});
}
