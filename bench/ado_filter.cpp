// Filtering a 100,000-row recordset against a bare loop that compares the same field of every
// row and keeps the matching rows' indexes. Filter pays for parsing the criteria, the Variants'
// conversions and the view it builds; the goal is at most 3 times the bare loop.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Ratio.h"
#include "kit/ado/Recordset.h"

namespace {

constexpr int kRows = 100000;

kit::ado::Recordset& Sample() {
  using namespace kit::ado;
  static Recordset rs = [] {
    Recordset r;
    r.Fields().Append("ID", adInteger);
    r.Fields().Append("KIND", adInteger);
    r.Fields().Append("NAME", adVarWChar, 40);
    r.Fields().Append("AMOUNT", adDouble);
    r.Open();
    r.Reserve(kRows);
    for (int i = 0; i < kRows; ++i)
      r.AppendRow({kit::Variant(i), kit::Variant(i % 7),
                   kit::Variant("Concepto " + std::to_string(i)), kit::Variant(i * 1.25)});
    return r;
  }();
  return rs;
}

void BM_BareLoop(benchmark::State& state) {
  const auto& rows = Sample().Rows();
  std::vector<int32_t> view;
  for (auto _ : state) {
    view.clear();
    for (size_t i = 0; i < rows.size(); ++i) {
      const kit::Variant& v = rows[i].Values[1];
      if (!v.IsNull() && v.ToInt32() == 3) view.push_back(static_cast<int32_t>(i));
    }
    benchmark::DoNotOptimize(view.data());
  }
  state.counters["rows"] = static_cast<double>(view.size());
}

void BM_Filter(benchmark::State& state) {
  kit::ado::Recordset& rs = Sample();
  int32_t count = 0;
  for (auto _ : state) {
    rs.SetFilter(kit::Variant("KIND = 3"));
    count = rs.RecordCount();
    benchmark::DoNotOptimize(count);
  }
  state.counters["rows"] = static_cast<double>(count);
}

BENCHMARK(BM_BareLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Filter)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return qvbench::RunWithRatio(argc, argv, "BM_Filter", "BM_BareLoop", 3.0);
}
