// qvdiag version FILE: the version resource of a file, as the log header shows it.
#include <cstdio>

#include "log/uVersionInfo.h"
#include "qvdiag/Commands.h"

namespace {

int RunVersion(const std::vector<std::string>& args) {
  if (args.size() != 1) return qvdiag::Usage("version");
  qv::TVersionInfo info(args[0]);
  if (!info.Valid()) {
    std::printf("%s: no version information\n", args[0].c_str());
    return 1;
  }
  std::printf("File:           %s\n", args[0].c_str());
  std::printf("File Version:   %s\n", info.FileVersion().c_str());
  std::printf("Translation:    %s\n", info.TranslationText().c_str());
  return 0;
}

const qvdiag::Registrar registrar({"version", "FILE", "show the file version of an executable",
                                   RunVersion});

}  // namespace
