// qvdiag query CONNECTIONSTRING SQL: runs one statement and prints its rows as a table.
// Errors name neither the connection string nor its password.
#include <cstdio>
#include <string>
#include <vector>

#include "kit/ado/Connection.h"
#include "kit/ado/ConnectionString.h"
#include "qvdiag/Commands.h"

namespace {

// Display width in characters (UTF-8 continuation bytes take no room).
size_t Width(const std::string& text) {
  size_t n = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

std::string Pad(const std::string& text, size_t width) {
  const size_t w = Width(text);
  return w >= width ? text : text + std::string(width - w, ' ');
}

// Line breaks and tabs would break the table.
std::string Cell(const kit::Variant& v) {
  if (v.IsNull()) return "NULL";
  std::string text = kit::VarToStr(v);
  for (char& c : text)
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  return text;
}

void PrintTable(kit::ado::Recordset& rs) {
  const int n = rs.FieldCount();
  std::vector<std::vector<std::string>> lines(1);
  for (int i = 0; i < n; ++i) lines[0].push_back(rs.FieldDefs()[i].Name);
  for (const auto& row : rs.Rows()) {
    lines.emplace_back();
    for (int i = 0; i < n; ++i) lines.back().push_back(Cell(row.Values[i]));
  }
  std::vector<size_t> widths(n, 0);
  for (const auto& line : lines)
    for (int i = 0; i < n; ++i) widths[i] = std::max(widths[i], Width(line[i]));
  for (size_t l = 0; l < lines.size(); ++l) {
    std::string out;
    for (int i = 0; i < n; ++i)
      out += (i ? " | " : "") + Pad(lines[l][i], i + 1 < n ? widths[i] : 0);
    std::printf("%s\n", out.c_str());
    if (l == 0) {
      std::string rule;
      for (int i = 0; i < n; ++i) rule += (i ? "-+-" : "") + std::string(widths[i], '-');
      std::printf("%s\n", rule.c_str());
    }
  }
  std::printf("(%d %s)\n", rs.RecordCount(), rs.RecordCount() == 1 ? "fila" : "filas");
}

int RunQuery(const std::vector<std::string>& args) {
  if (args.size() != 2) return qvdiag::Usage("query");
  try {
    kit::ado::Connection db(args[0]);
    db.SetLoginPrompt(false);
    db.Open();
    int64_t affected = -1;
    auto rs = db.Execute(args[1], &affected);
    if (rs)
      PrintTable(*rs);
    else
      std::printf("(%lld %s afectadas)\n", static_cast<long long>(affected),
                  affected == 1 ? "fila" : "filas");
    return 0;
  } catch (const kit::Exception& e) {
    std::fprintf(stderr, "qvdiag query: %s: %s\n", e.ClassName(), e.Message().c_str());
    return 1;
  }
}

const qvdiag::Registrar registrar({"query", "CONNECTIONSTRING SQL",
                                   "runs one statement and prints its rows", RunQuery});

}  // namespace
