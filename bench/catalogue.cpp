// The message of one code from a catalogue of 5,000 messages in ADO's binary format, as the
// programs look it up (find the file beside the program, open it, filter by the code, build the
// result record), against a baseline that only opens the same file with the bare recordset
// reader and walks the rows for the code. Prints how many times the baseline it takes.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "Ratio.h"
#include "errors/uMsgCatalogue.h"
#include "errors/uMsgCatalogueFile.h"
#include "kit/ado/Recordset.h"
#include "kit/os/Env.h"
#include "kit/os/testing/FakeEnv.h"
#include "kit/sys/TestSupport.h"

namespace {

constexpr int kMessages = 5000;
constexpr int32_t kCode = 3217;

struct Setup {
  kit::test::TempDir folder;
  std::string path = folder.File(qv::kCatalogueFileName);
  std::shared_ptr<kit::os::FakeEnv> env = std::make_shared<kit::os::FakeEnv>();

  Setup() {
    std::vector<qv::TCatalogueRow> rows;
    for (int i = 0; i < kMessages; ++i) {
      qv::TCatalogueRow r;
      r.ErrorCode = i;
      r.Title = i % 3 ? "" : "Título " + std::to_string(i);
      r.Message = "Mensaje número " + std::to_string(i) + " de la plataforma: %s.";
      r.HelpName = i % 2 ? std::optional<std::string>() : "mirel.hlp";
      r.HelpContext = i;
      r.Buttons = 0;
      r.ErrorType = 16 * (1 + i % 4);
      r.Evento = "T";
      rows.push_back(std::move(r));
    }
    qv::CatalogueRecordset(rows)->SaveToFile(path, kit::ado::adPersistADTG);
    // The program "lives" in the folder, so the catalogue is found beside it.
    env->SetExecutablePath(folder.File("programa"));
  }
};

Setup& Shared() {
  static Setup setup;
  return setup;
}

void BM_OpenAndScan(benchmark::State& state) {
  Setup& s = Shared();
  for (auto _ : state) {
    kit::ado::Recordset rs;
    rs.OpenFromFile(s.path);
    const int code = rs.FieldIndex("ErrorCode"), message = rs.FieldIndex("Message");
    std::string found;
    for (const kit::ado::Row& row : rs.Rows())
      if (row.Values[code].ToInt32() == kCode) found = row.Values[message].ToString();
    if (found.empty()) state.SkipWithError("no row");
    benchmark::DoNotOptimize(found);
  }
}

void BM_CreateCatalogueResult(benchmark::State& state) {
  Setup& s = Shared();
  kit::os::ScopedEnv env(s.env);
  for (auto _ : state) {
    auto r = qv::CreateCatalogueResult("", "TComp", "Grabar", kCode, "técnico", "CLIENTE");
    if (r->Message != "Mensaje número 3217 de la plataforma: CLIENTE.")
      state.SkipWithError(r->Message.c_str());
    benchmark::DoNotOptimize(r);
  }
}

BENCHMARK(BM_OpenAndScan)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CreateCatalogueResult)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return qvbench::RunWithRatio(argc, argv, "BM_CreateCatalogueResult", "BM_OpenAndScan", 1.5);
}
