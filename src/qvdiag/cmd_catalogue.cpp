// qvdiag catalogue FILE [CODE] [--params TEXT]: the messages of a message catalogue
// ("mirel_msg.qvs", a recordset in either of ADO's formats). Without CODE it lists them, one
// line each, in the catalogue's text form (what demo/catalogue/mirel_msg.tsv holds); with CODE
// it shows the message the lookup gives for that code, whole, one "name: value" line each.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <memory>
#include <string>

#include "errors/UTVarResult.h"
#include "errors/uMsgCatalogueFile.h"
#include "kit/ado/Recordset.h"
#include "kit/com/Variant.h"
#include "kit/sys/Exceptions.h"
#include "qvdiag/Commands.h"

namespace {

struct Options {
  std::string file;
  bool has_code = false;
  int32_t code = 0;
  std::string params;
};

// The row the lookup reads for `code`: its own, else the general message of its range; the
// reason when there is none or more than one.
std::string RowFor(const std::vector<qv::TCatalogueRow>& rows, int32_t code, int& count) {
  for (int32_t wanted : {code, qv::GeneralMessageCode(code)}) {
    count = 0;
    for (const qv::TCatalogueRow& r : rows) count += r.ErrorCode == wanted ? 1 : 0;
    if (count == 1) return std::to_string(wanted) + (wanted == code ? "" : " (general message)");
    if (count > 1) return std::to_string(count) + " rows for code " + std::to_string(wanted);
  }
  return "no row for the code and no general message";
}

int Run(const Options& o) {
  std::vector<qv::TCatalogueRow> rows;
  try {
    kit::ado::Recordset rs;
    rs.Open(kit::Variant(o.file));
    rows = qv::CatalogueRows(rs);
  } catch (const kit::Exception& e) {
    std::fprintf(stderr, "qvdiag catalogue: %s: %s\n", o.file.c_str(), e.Message().c_str());
    return 1;
  }
  if (!o.has_code) {
    std::fputs(qv::CatalogueText(rows).c_str(), stdout);
    return 0;
  }
  int count = 0;
  const std::string row = RowFor(rows, o.code, count);
  std::unique_ptr<qv::TVarResult> r;
  try {
    r = qv::TVarResult::CreateFromCatalogue(o.file, "", "", o.code, "", o.params, nullptr);
  } catch (const kit::Exception& e) {
    std::fprintf(stderr, "qvdiag catalogue: %s (%s)\n", e.Message().c_str(), row.c_str());
    return 1;
  }
  std::printf("code: %d\n", r->ErrorCode);
  std::printf("row: %s\n", row.c_str());
  std::printf("title: %s\n", r->Title.c_str());
  std::printf("message: %s\n", r->Message.c_str());
  std::printf("type: %d\n", r->ErrorType);
  std::printf("buttons: %d\n", r->Buttons);
  std::printf("help file: %s\n", r->HelpName.c_str());
  std::printf("help topic: %d\n", r->HelpContext);
  std::printf("event: %s\n", r->EventType ? std::string(1, r->EventType).c_str() : "");
  return 0;
}

qvdiag::Runner Define(CLI::App& command) {
  auto o = std::make_shared<Options>();
  command.add_option("FILE", o->file, "the message catalogue (mirel_msg.qvs, binary or XML)")
      ->required();
  CLI::Option* code = command.add_option("CODE", o->code,
                                         "show the message of this code whole instead of the list");
  command.add_option("--params", o->params,
                     "the parameters of the message, separated by ~, as the program passes them");
  return [o, code] {
    o->has_code = code->count() > 0;
    return Run(*o);
  };
}

const qvdiag::Registrar registrar(
    {"catalogue", "list the messages of a message catalogue, or show the message of one code",
     Define});

}  // namespace
