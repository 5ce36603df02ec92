// FixShape of a 1 MB data-shaping command against a baseline that only classifies the same bytes
// in one switch loop, without building tokens. Prints how many times the baseline it takes.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "Ratio.h"
#include "data/UTFixAdoShape.h"

namespace {

// A parent with a long select list and a child with a long WHERE, about 1 MB in all.
std::string CommandText() {
  std::string parent = "SHAPE {SELECT TOP 500 c.Id";
  std::string child = "SELECT p.* FROM Pedidos p WHERE p.Anulado = 0";
  for (int i = 0; parent.size() + child.size() < 1'000'000; ++i) {
    std::string n = std::to_string(i);
    parent += ",\r\n  c.Columna" + n + " AS \"Alias " + n + "\"";
    child += "\r\n  AND (p.Importe" + n + " >= 12.50 OR p.Codigo" + n + " IN ('A''" + n +
             "', 0x1F, $2A, " + n + "))";
  }
  return parent + " FROM Clientes c WHERE c.Activo = 1 ORDER BY c.Nombre} APPEND ({" + child +
         " ORDER BY p.Fecha} RELATE c.Id TO IdCliente)";
}

const std::string& Text() {
  static const std::string text = CommandText();
  return text;
}

void BM_ClassifyBaseline(benchmark::State& state) {
  const std::string& text = Text();
  for (auto _ : state) {
    size_t counts[6] = {};
    for (unsigned char c : text) {
      switch (c) {
        case 'A' ... 'Z':
        case 'a' ... 'z':
        case '_':
          ++counts[0];
          break;
        case '0' ... '9':
          ++counts[1];
          break;
        case ' ':
        case '\t':
        case '\n':
        case '\r':
          ++counts[2];
          break;
        case '\'':
        case '"':
          ++counts[3];
          break;
        case '/':
        case ':':
        case '!':
        case '%':
        case '#':
        case '$':
        case '(':
        case ')':
        case '*':
        case '+':
        case ',':
        case '.':
        case '-':
        case ';':
        case '<':
        case '=':
        case '>':
        case '@':
        case '[':
        case ']':
        case '^':
        case '{':
        case '}':
          ++counts[4];
          break;
        default:
          ++counts[5];
      }
    }
    benchmark::DoNotOptimize(counts);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ClassifyBaseline)->Unit(benchmark::kMillisecond);

void BM_FixShape(benchmark::State& state) {
  const std::string& text = Text();
  for (auto _ : state) {
    std::string fixed = qv::TFixAdoShape().FixShape(text);
    if (fixed.empty()) state.SkipWithError("the command was not rewritten");
    benchmark::DoNotOptimize(fixed);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_FixShape)->Unit(benchmark::kMillisecond);

// Keeps the best time per iteration of each benchmark for the ratio: on a shared machine the
// best of several interleaved repetitions is the one least disturbed by other work.
}  // namespace

int main(int argc, char** argv) {
  qvbench::RatioReporter reporter;
  qvbench::RunBenchmarks(argc, argv, reporter);
  std::printf("FixShape of %zu bytes against classifying them:\n", Text().size());
  return qvbench::GoalsStatus(
      {qvbench::PrintRatio(reporter, "BM_FixShape", "BM_ClassifyBaseline", 5)});
}
