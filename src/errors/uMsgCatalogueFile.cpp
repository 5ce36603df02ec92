#include "errors/uMsgCatalogueFile.h"

#include <memory>

#include "kit/sys/Exceptions.h"
#include "kit/sys/SysUtils.h"

namespace qv {

namespace {

using kit::Variant;
using kit::ado::FieldDef;

constexpr const char* kHeader =
    "ErrorCode\tTitle\tMessage\tHelpName\tHelpContext\tButtons\tErrorType\tEvento";
constexpr const char* kNull = "\\N";
constexpr size_t kColumns = 8;

FieldDef Def(const char* name, kit::ado::DataTypeEnum type, int32_t size, bool nullable) {
  FieldDef f;
  f.Name = name;
  f.Type = type;
  f.DefinedSize = size;
  f.Attributes = kit::ado::adFldUpdatable |
                 (nullable ? kit::ado::adFldIsNullable | kit::ado::adFldMayBeNull : 0) |
                 (type == kit::ado::adInteger ? kit::ado::adFldFixed : 0);
  return f;
}

std::string Unescape(std::string_view cell, int line) {
  std::string out;
  for (size_t i = 0; i < cell.size(); ++i) {
    if (cell[i] != '\\') {
      out += cell[i];
      continue;
    }
    const char next = i + 1 < cell.size() ? cell[++i] : '\0';
    switch (next) {
      case 't':
        out += '\t';
        break;
      case 'n':
        out += '\n';
        break;
      case '\\':
        out += '\\';
        break;
      default:
        throw kit::Exception(
            kit::Format("line %d: unknown escape \\%s", line, std::string(1, next)));
    }
  }
  return out;
}

std::string Escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\t')
      out += "\\t";
    else if (c == '\n')
      out += "\\n";
    else if (c == '\\')
      out += "\\\\";
    else
      out += c;
  }
  return out;
}

std::optional<std::string> TextCell(std::string_view cell, int line) {
  if (cell == kNull) return std::nullopt;
  return Unescape(cell, line);
}

std::optional<int32_t> NumberCell(std::string_view cell, int line, const char* column) {
  if (cell == kNull || cell.empty()) return std::nullopt;
  int value = 0;
  if (!kit::TryStrToInt(std::string(cell), value))
    throw kit::Exception(
        kit::Format("line %d: %s is no number: %s", line, column, std::string(cell)));
  return value;
}

std::string Cell(const std::optional<std::string>& text) {
  return text ? Escape(*text) : kNull;
}
std::string Cell(const std::optional<int32_t>& number) {
  return number ? std::to_string(*number) : kNull;
}

Variant ValueOf(const std::optional<std::string>& text) {
  return text ? Variant(*text) : Variant::Null();
}
Variant ValueOf(const std::optional<int32_t>& number) {
  return number ? Variant(*number) : Variant::Null();
}

std::optional<std::string> TextOf(const Variant& v) {
  if (v.IsNull() || v.IsEmpty()) return std::nullopt;
  return kit::VarToStr(v);
}
std::optional<int32_t> NumberOf(const Variant& v) {
  if (v.IsNull() || v.IsEmpty()) return std::nullopt;
  return v.ToInt32();
}

}  // namespace

const std::vector<FieldDef>& CatalogueFields() {
  static const std::vector<FieldDef> fields = {
      Def("ErrorCode", kit::ado::adInteger, 4, false),
      Def("Title", kit::ado::adVarWChar, 100, true),
      Def("Message", kit::ado::adVarWChar, 2000, true),
      Def("HelpName", kit::ado::adVarWChar, 255, true),
      Def("HelpContext", kit::ado::adInteger, 4, true),
      Def("Buttons", kit::ado::adInteger, 4, true),
      Def("ErrorType", kit::ado::adInteger, 4, true),
      Def("Evento", kit::ado::adVarWChar, 1, true),
  };
  return fields;
}

std::vector<TCatalogueRow> ParseCatalogueText(std::string_view text) {
  std::vector<TCatalogueRow> rows;
  bool header = true;
  int line_number = 0;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    ++line_number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line[0] == '#') continue;
    if (header) {
      if (line != kHeader)
        throw kit::Exception(kit::Format("line %d: the header must be: %s", line_number, kHeader));
      header = false;
      continue;
    }
    std::vector<std::string_view> cells;
    for (size_t start = 0;;) {
      const size_t tab = line.find('\t', start);
      cells.push_back(line.substr(start, tab - start));
      if (tab == std::string_view::npos) break;
      start = tab + 1;
    }
    if (cells.size() != kColumns)
      throw kit::Exception(kit::Format("line %d: %d cells, not %d", line_number,
                                       static_cast<int>(cells.size()), static_cast<int>(kColumns)));
    TCatalogueRow row;
    const std::optional<int32_t> code = NumberCell(cells[0], line_number, "ErrorCode");
    if (!code) throw kit::Exception(kit::Format("line %d: no ErrorCode", line_number));
    row.ErrorCode = *code;
    row.Title = TextCell(cells[1], line_number);
    row.Message = TextCell(cells[2], line_number);
    row.HelpName = TextCell(cells[3], line_number);
    row.HelpContext = NumberCell(cells[4], line_number, "HelpContext");
    row.Buttons = NumberCell(cells[5], line_number, "Buttons");
    row.ErrorType = NumberCell(cells[6], line_number, "ErrorType");
    row.Evento = TextCell(cells[7], line_number);
    rows.push_back(std::move(row));
  }
  if (header) throw kit::Exception(kit::Format("no header line: %s", kHeader));
  return rows;
}

std::string CatalogueText(const std::vector<TCatalogueRow>& rows) {
  std::string text = std::string(kHeader) + "\n";
  for (const TCatalogueRow& r : rows)
    text += std::to_string(r.ErrorCode) + "\t" + Cell(r.Title) + "\t" + Cell(r.Message) + "\t" +
            Cell(r.HelpName) + "\t" + Cell(r.HelpContext) + "\t" + Cell(r.Buttons) + "\t" +
            Cell(r.ErrorType) + "\t" + Cell(r.Evento) + "\n";
  return text;
}

kit::ado::RecordsetPtr CatalogueRecordset(const std::vector<TCatalogueRow>& rows) {
  auto rs = std::make_shared<kit::ado::Recordset>(CatalogueFields());
  rs->Reserve(rows.size());
  for (const TCatalogueRow& r : rows)
    rs->AppendRow({Variant(r.ErrorCode), ValueOf(r.Title), ValueOf(r.Message), ValueOf(r.HelpName),
                   ValueOf(r.HelpContext), ValueOf(r.Buttons), ValueOf(r.ErrorType),
                   ValueOf(r.Evento)});
  if (!rows.empty()) rs->MoveFirst();
  return rs;
}

std::vector<TCatalogueRow> CatalogueRows(kit::ado::Recordset& rs) {
  int index[kColumns];
  for (size_t i = 0; i < kColumns; ++i)
    index[i] = rs.FieldByName(CatalogueFields()[i].Name).Index();
  std::vector<TCatalogueRow> rows;
  for (const kit::ado::Row& row : rs.Rows()) {
    if (row.Status & kit::ado::adRecDeleted) continue;
    const auto& v = row.Values;
    TCatalogueRow r;
    r.ErrorCode = NumberOf(v[index[0]]).value_or(0);
    r.Title = TextOf(v[index[1]]);
    r.Message = TextOf(v[index[2]]);
    r.HelpName = TextOf(v[index[3]]);
    r.HelpContext = NumberOf(v[index[4]]);
    r.Buttons = NumberOf(v[index[5]]);
    r.ErrorType = NumberOf(v[index[6]]);
    r.Evento = TextOf(v[index[7]]);
    rows.push_back(std::move(r));
  }
  return rows;
}

}  // namespace qv
