// mirel-msg-gen SOURCE.tsv CATALOGUE.qvs COPY.xml: saves the rows of a catalogue kept as text
// into the catalogue file (ADO's binary format) and its XML copy, so both come from one source.
#include <cstdio>
#include <exception>
#include <iterator>
#include <string>

#include "errors/uMsgCatalogueFile.h"
#include "kit/os/CurrentEnv.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: mirel-msg-gen SOURCE.tsv CATALOGUE.qvs COPY.xml\n");
    return 2;
  }
  try {
    std::string text;
    if (!kit::os::CurrentEnv().ReadFile(argv[1], text).Ok())
      throw std::runtime_error(std::string("cannot read ") + argv[1]);
    const auto rs = qv::CatalogueRecordset(qv::ParseCatalogueText(text));
    // Written under a temporary name and renamed, so a failed run leaves no half file behind.
    const std::string qvs = std::string(argv[2]) + ".tmp", xml = std::string(argv[3]) + ".tmp";
    rs->SaveToFile(qvs, kit::ado::adPersistADTG);
    rs->SaveToFile(xml, kit::ado::adPersistXML);
    if (std::rename(qvs.c_str(), argv[2]) != 0 || std::rename(xml.c_str(), argv[3]) != 0)
      throw std::runtime_error("cannot rename the files into place");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "mirel-msg-gen: %s: %s\n", argv[1], e.what());
    return 1;
  }
  return 0;
}
