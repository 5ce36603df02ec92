// The catalogue file's rows as text and as a recordset: the readable source the demo catalogue
// is kept in (one message per line, tab-separated) and the recordset saved from it.
//
// Text form, one line per message after a header line naming the columns:
//   ErrorCode <TAB> Title <TAB> Message <TAB> HelpName <TAB> HelpContext <TAB> Buttons <TAB>
//   ErrorType <TAB> Evento
// A cell "\N" is Null; in any other cell "\t", "\n" and "\\" stand for a tab, a line feed and a
// backslash. Lines that are empty or begin with "#" are comments.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/ado/Recordset.h"

namespace qv {

struct TCatalogueRow {
  int32_t ErrorCode = 0;
  std::optional<std::string> Title;
  std::optional<std::string> Message;
  std::optional<std::string> HelpName;
  std::optional<int32_t> HelpContext;
  std::optional<int32_t> Buttons;
  std::optional<int32_t> ErrorType;
  std::optional<std::string> Evento;
};

// The columns of the catalogue, in the order of the text form.
const std::vector<kit::ado::FieldDef>& CatalogueFields();

// Raises Exception naming the line for a malformed one (a missing cell, a number that is none).
std::vector<TCatalogueRow> ParseCatalogueText(std::string_view text);
// The text form, header line first; ParseCatalogueText gives the rows back.
std::string CatalogueText(const std::vector<TCatalogueRow>& rows);

// A recordset of the catalogue's columns holding the rows, positioned on the first.
kit::ado::RecordsetPtr CatalogueRecordset(const std::vector<TCatalogueRow>& rows);
// The rows of a catalogue recordset, in order; raises for a recordset without its columns.
std::vector<TCatalogueRow> CatalogueRows(kit::ado::Recordset& rs);

}  // namespace qv
