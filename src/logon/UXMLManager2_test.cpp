#include "logon/UXMLManager2.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(XMLGetData, TemplateHasEmptyAttributes) {
  TXMLGetData request;
  EXPECT_EQ(request.LogicalComponentName(), "");
  EXPECT_NE(request.XML().find("<Filter><Conditions"), std::string::npos);
  request.CompressResult("S");
  EXPECT_NE(request.XML().find("CompressResult=\"S\""), std::string::npos);
}

TEST(XMLGetData, ReadsTheComponentOfALoadedRequest) {
  const std::pair<const char*, const char*> cases[] = {
      {"<GetData LogicalComponentName=\"NOMINA\"/>", "NOMINA"},
      {"<?xml version=\"1.0\"?><!DOCTYPE GetData []><GetData "
       "LogicalComponentName=\"NOMINA\\DETALLE%1\"><Filter/></GetData>",
       "NOMINA\\DETALLE%1"},
      {"<GetDataPage LogicalComponentName=\"A&amp;B\"/>", "A&B"},
      {"<GetData/>", ""},
  };
  for (auto [xml, name] : cases) {
    TXMLGetDataPage request;
    request.LoadXML(xml);
    EXPECT_EQ(request.LogicalComponentName(), name) << xml;
  }
}

TEST(XMLGetData, MalformedTextRaisesTheParserMessage) {
  for (const char* xml : {"", "<GetData", "<a></b>", "texto", "<a/><b/>"}) {
    TXMLGetData request;
    try {
      request.LoadXML(xml);
      ADD_FAILURE() << xml;
    } catch (const EDOMParseError& e) {
      EXPECT_FALSE(e.Message().empty()) << xml;
    }
    EXPECT_EQ(request.LogicalComponentName(), "") << "no document is left behind: " << xml;
  }
}

}  // namespace
}  // namespace qv
