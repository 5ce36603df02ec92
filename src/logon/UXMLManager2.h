// The XML request classes of the wrapper's two XML data operations: a document holder over the
// DOM parser and serialiser, and the GetData request that names its logical component.
#pragma once

#include <memory>
#include <string>

#include "kit/sys/Exceptions.h"

namespace pugi {
class xml_document;
}

namespace qv {

// A text that is not a well-formed document; the message is the parser's.
KIT_DECLARE_EXCEPTION(EDOMParseError, kit::Exception)

class TXMLManager2 {
 public:
  TXMLManager2();
  ~TXMLManager2();
  TXMLManager2(const TXMLManager2&) = delete;
  TXMLManager2& operator=(const TXMLManager2&) = delete;

  // Frees the current document and parses the text into a new one; raises EDOMParseError,
  // leaving no document, when the text is not well-formed.
  void LoadXML(const std::string& Text);
  // The current document as text; empty when there is none.
  std::string XML() const;
  // The current document, nullptr when there is none.
  pugi::xml_document* Document() const { return FDocument.get(); }

 private:
  std::unique_ptr<pugi::xml_document> FDocument;
};

class TXMLGetData {
 public:
  // Loads the request template.
  TXMLGetData();
  virtual ~TXMLGetData();

  void LoadXML(const std::string& Text);
  std::string XML();
  // "" when the document element has no such attribute.
  std::string LogicalComponentName();
  void CompressResult(const std::string& Value);

 protected:
  TXMLManager2& XMLManager();

 private:
  std::unique_ptr<TXMLManager2> FXMLManager;
};

// The request of GetDataPageXML: the same document.
class TXMLGetDataPage : public TXMLGetData {};

}  // namespace qv
