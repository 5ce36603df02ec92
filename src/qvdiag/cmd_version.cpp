// qvdiag version FILE: the version resource of a file, as the log header shows it.
#include <CLI/CLI.hpp>

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "log/uVersionInfo.h"
#include "qvdiag/Commands.h"

namespace {

int RunVersion(const std::string& file) {
  // Said here, before anything opens it: a FIFO or a device is no executable, and reading one
  // could wait for ever.
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) {
    std::fprintf(stderr, "qvdiag version: %s: %s\n", file.c_str(), std::strerror(errno));
    return 1;
  }
  if (!S_ISREG(st.st_mode)) {
    std::fprintf(stderr, "qvdiag version: %s: not a regular file\n", file.c_str());
    return 1;
  }
  qv::TVersionInfo info(file);
  if (!info.Valid()) {
    std::printf("%s: no version information\n", file.c_str());
    return 1;
  }
  std::printf("File:           %s\n", file.c_str());
  std::printf("File Version:   %s\n", info.FileVersion().c_str());
  std::printf("Translation:    %s\n", info.TranslationText().c_str());
  return 0;
}

qvdiag::Runner Define(CLI::App& command) {
  auto file = std::make_shared<std::string>();
  command.add_option("FILE", *file, "an executable")->required();
  return [file] { return RunVersion(*file); };
}

const qvdiag::Registrar registrar({"version", "show the file version of an executable", Define});

}  // namespace
