#include "logon/UXMLManager2.h"

#include <pugixml.hpp>

#include <sstream>

#include "kit/sys/SysUtils.h"

namespace qv {

namespace {

const char kGetDataTemplate[] =
    "<?xml version=\"1.0\"?><!DOCTYPE GetData []><GetData LogicalComponentName=\"\" "
    "CompressResult=\"\"><Filter><Conditions></Conditions></Filter></GetData>";

}  // namespace

TXMLManager2::TXMLManager2() = default;
TXMLManager2::~TXMLManager2() = default;

void TXMLManager2::LoadXML(const std::string& Text) {
  FDocument.reset();
  auto document = std::make_unique<pugi::xml_document>();
  // The document type is kept so that a saved request reads as it was written.
  pugi::xml_parse_result result =
      document->load_buffer(Text.data(), Text.size(),
                            pugi::parse_default | pugi::parse_doctype | pugi::parse_declaration);
  if (!result) {
    throw EDOMParseError(kit::Format("%s at offset %d",
                                     {result.description(), static_cast<int64_t>(result.offset)}));
  }
  // A DOM document has exactly one element at the top.
  int elements = 0;
  for (pugi::xml_node node : document->children()) elements += node.type() == pugi::node_element;
  if (elements == 0) throw EDOMParseError("No document element found");
  if (elements > 1) throw EDOMParseError("Only one top level element is allowed");
  FDocument = std::move(document);
}

std::string TXMLManager2::XML() const {
  if (!FDocument) return {};
  std::ostringstream out;
  FDocument->save(out, "", pugi::format_raw);
  return out.str();
}

TXMLGetData::TXMLGetData() {
  LoadXML(kGetDataTemplate);
}

TXMLGetData::~TXMLGetData() = default;

TXMLManager2& TXMLGetData::XMLManager() {
  if (!FXMLManager) FXMLManager = std::make_unique<TXMLManager2>();
  return *FXMLManager;
}

void TXMLGetData::LoadXML(const std::string& Text) {
  XMLManager().LoadXML(Text);
}

std::string TXMLGetData::XML() {
  return XMLManager().XML();
}

std::string TXMLGetData::LogicalComponentName() {
  pugi::xml_document* document = XMLManager().Document();
  if (!document) return {};
  return document->document_element().attribute("LogicalComponentName").as_string();
}

void TXMLGetData::CompressResult(const std::string& Value) {
  pugi::xml_document* document = XMLManager().Document();
  if (!document) return;
  pugi::xml_node root = document->document_element();
  pugi::xml_attribute attribute = root.attribute("CompressResult");
  if (!attribute) attribute = root.append_attribute("CompressResult");
  attribute.set_value(Value.c_str());
}

}  // namespace qv
