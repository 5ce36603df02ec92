// Opening a 100,000-row recordset of 8 columns saved in ADO's binary format, against a baseline
// that does what any safe open of these rows must: it walks them with every read bounded by the
// bytes there are, refuses what the format refuses (an odd length of UTF-16 text, a timestamp
// that is no date), notes where each row starts and keeps a copy of the bytes, written for
// these eight columns alone and making no values. Both sides compute, neither only streams
// memory, so the ratio says the same on any machine. Prints how many times the baseline the
// open takes.
//
// Open checks every row and keeps the bytes; a row's values are made when first asked for:
// what is measured is the open itself.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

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
constexpr bool kWide[8] = {false, true, false, false, false, false, false, true};
constexpr int kTimestamp = 4;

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

// Reads bounded by the bytes there are, as a reader of outside input must.
class Bounded {
 public:
  explicit Bounded(const std::string& bytes, size_t at)
      : p_(reinterpret_cast<const unsigned char*>(bytes.data())), size_(bytes.size()), at_(at) {}
  size_t At() const { return at_; }
  unsigned U8() {
    Need(1);
    return p_[at_++];
  }
  unsigned U16At(size_t offset) const { return p_[offset] | p_[offset + 1] << 8; }
  size_t Take(size_t n) {
    Need(n);
    at_ += n;
    return at_ - n;
  }

 private:
  void Need(size_t n) const {
    if (n > size_ - at_) throw std::runtime_error("cut short");
  }
  const unsigned char* p_;
  size_t size_, at_;
};

bool IsDate(int y, int m, int d, int h, int n) {
  static constexpr int kDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return y >= 1 && y <= 9999 && m >= 1 && m <= 12 && d >= 1 && d <= kDays[m - 1] && h <= 23 &&
         n <= 59 && (m != 2 || d != 29 || leap);
}

void BM_WalkRowsBaseline(benchmark::State& state) {
  const Data& d = Bytes();
  for (auto _ : state) {
    std::string copy = d.bytes;
    std::vector<size_t> starts;
    starts.reserve(kRows);
    Bounded r(copy, d.rows_at);
    while (r.U8() == 0x07) {
      starts.push_back(r.At() - 1);
      const unsigned present = r.U8();  // one nullable column: the last
      for (int c = 0; c < 8; ++c) {
        if (c == 7 && !(present & 0x80)) continue;
        if (kSizes[c] == 0) {
          const size_t n = r.U8();
          r.Take(n);
          if (kWide[c] && n % 2) throw std::runtime_error("odd text");
        } else if (c == kTimestamp) {
          const size_t at = r.Take(16);
          const uint32_t ns = r.U16At(at + 12) | uint32_t{r.U16At(at + 14)} << 16;
          if (ns > 999999999 ||
              !IsDate(static_cast<int16_t>(r.U16At(at)), r.U16At(at + 2), r.U16At(at + 4),
                      r.U16At(at + 6), r.U16At(at + 8)))
            throw std::runtime_error("no date");
        } else {
          r.Take(kSizes[c]);
        }
      }
    }
    if (starts.size() != kRows) state.SkipWithError("the rows were not walked");
    benchmark::DoNotOptimize(starts.data());
    benchmark::DoNotOptimize(copy.data());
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
