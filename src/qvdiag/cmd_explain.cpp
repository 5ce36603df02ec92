// qvdiag explain CLASSNAME MESSAGE [--code N] [--source TEXT] [--catalogue FILE]: the result
// record the exception driver makes of an exception given that way, one "name: value" line each:
// code, title, message, type, buttons, event, and the log line the driver would write for it.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <memory>
#include <string>

#include "errors/UExceptionDriver.h"
#include "errors/UExceptionDriver_Client.h"
#include "errors/UMirelExceptions.h"
#include "errors/UTVarResult.h"
#include "kit/com/Variant.h"
#include "kit/sys/SysUtils.h"
#include "qvdiag/Commands.h"

namespace {

struct Options {
  std::string class_name, message, code = "0", source, catalogue;
};

// Line breaks and tabs are shown escaped, so every value stays on its line.
std::string OneLine(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\n')
      out += "\\n";
    else if (c == '\r')
      out += "\\r";
    else if (c == '\t')
      out += "\\t";
    else if (c != '\0')
      out += c;
  }
  return out;
}

std::string Element(const kit::Variant& work, int32_t property) {
  return work.IsArray() ? kit::VarToStr(work.GetElement({property, 0})) : std::string();
}

int RunExplain(const Options& o) {
  int64_t code = 0;
  try {
    size_t used = 0;
    code = std::stoll(o.code, &used, 0);
    if (used != o.code.size()) throw std::invalid_argument(o.code);
  } catch (const std::exception&) {
    std::fprintf(stderr, "qvdiag explain: --code %s is not a number\n", o.code.c_str());
    return 2;
  }
  const auto exception = qv::MakeExceptionOfClass(o.class_name, o.message, code, o.source);
  qv::TExceptionDriver_Client driver("", exception.get());
  kit::Variant work;
  if (o.catalogue.empty() || dynamic_cast<const qv::EMirel*>(exception.get())) {
    // The driver itself, with no log flag set: it writes nothing.
    driver.GenerarVResult("", "", "", "", "", 0, 0, 0, kit::Variant(), kit::Variant(), "", "",
                          work);
  } else {
    int message_code = 0;
    std::string text;
    driver.Classify(message_code, text);
    try {
      qv::TVarResult::CreateFromCatalogue(o.catalogue, "", "", message_code, o.message, text,
                                          nullptr)
          ->ToVariant(work);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "qvdiag explain: %s: %s\n", o.catalogue.c_str(),
                   qv::ExceptionMessage(e).c_str());
      return 1;
    }
  }
  const std::string event = Element(work, 10);
  const bool logged = event == "T" || event == "L" || event == "S";
  std::printf("code: %s\n", work.IsArray() ? Element(work, 3).c_str() : "0");
  std::printf("title: %s\n", OneLine(Element(work, 4)).c_str());
  std::printf("message: %s\n", OneLine(Element(work, 5)).c_str());
  std::printf("type: %s\n", Element(work, 0).c_str());
  std::printf("buttons: %s\n", Element(work, 9).c_str());
  std::printf("event: %s\n", OneLine(event).c_str());
  std::printf("log: %s\n",
              logged ? OneLine(qv::ContextLine("", "", "", "", "", work)).c_str() : "");
  return 0;
}

qvdiag::Runner Define(CLI::App& command) {
  auto o = std::make_shared<Options>();
  command.add_option("CLASSNAME", o->class_name, "the exception's class, e.g. EOleException")
      ->required();
  command.add_option("MESSAGE", o->message, "the exception's message")->required();
  command.add_option("--code", o->code,
                     "the error number or code the exception carries (decimal or 0x hexadecimal)");
  command.add_option("--source", o->source, "an OLE exception's source");
  command.add_option("--catalogue", o->catalogue,
                     "the message catalogue to read (default: the one the programs find)");
  return [o] { return RunExplain(*o); };
}

const qvdiag::Registrar registrar({"explain",
                                   "the result record the exception driver makes of an exception",
                                   Define});

}  // namespace
