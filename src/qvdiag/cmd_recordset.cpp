// qvdiag recordset FILE [--save OTHER --format adtg|xml]: prints a persisted recordset of either
// of ADO's formats, or converts it to the other. After the first line, which names the file and
// its format, the output depends only on what the recordset holds.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <sstream>

#include "kit/ado/Recordset.h"
#include "kit/ado/RecordsetAdtg.h"
#include "kit/os/CurrentEnv.h"
#include "kit/os/Env.h"
#include "kit/sys/DateUtils.h"
#include "kit/sys/DecodeBudget.h"
#include "kit/sys/Exceptions.h"
#include "kit/sys/Hex.h"
#include "qvdiag/Commands.h"

namespace {

using namespace kit::ado;

const char* TypeName(DataTypeEnum t) {
  return FactsOf(t).name;
}

std::string Attributes(FieldAttributeEnum a) {
  static const std::pair<FieldAttributeEnum, const char*> names[] = {
      {adFldMayDefer, "adFldMayDefer"},
      {adFldUpdatable, "adFldUpdatable"},
      {adFldUnknownUpdatable, "adFldUnknownUpdatable"},
      {adFldFixed, "adFldFixed"},
      {adFldIsNullable, "adFldIsNullable"},
      {adFldMayBeNull, "adFldMayBeNull"},
      {adFldLong, "adFldLong"},
      {adFldRowID, "adFldRowID"},
      {adFldRowVersion, "adFldRowVersion"},
      {adFldCacheDeferred, "adFldCacheDeferred"},
      {adFldIsChapter, "adFldIsChapter"},
      {adFldNegativeScale, "adFldNegativeScale"},
      {adFldKeyColumn, "adFldKeyColumn"},
  };
  std::string out;
  for (const auto& [flag, name] : names)
    if (a & flag) out += (out.empty() ? "" : "|") + std::string(name);
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%X", static_cast<unsigned>(a));
  return (out.empty() ? std::string("none") : out) + " (" + hex + ")";
}

std::string Quoted(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      out += "\\x" + kit::HexEncode(std::string(1, static_cast<char>(c)));
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string ValueText(DataTypeEnum type, const kit::Variant& v) {
  if (v.IsNull()) return "Null";
  if (v.IsEmpty()) return "Empty";
  if (v.IsArray()) {
    return qvdiag::BlobText(v.ToBytes());
  }
  switch (type) {
    case adDate:
    case adDBDate:
    case adDBTime:
    case adDBTimeStamp:
    case adFileTime: {
      int y, m, d, h, n, s, ms;
      kit::DecodeDateTime(v.ToDate(), y, m, d, h, n, s, ms);
      char buf[48];
      std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", y, m, d, h, n, s, ms);
      return buf;
    }
    case adBoolean:
      return v.ToBool() ? "True" : "False";
    case adBSTR:
    case adChar:
    case adVarChar:
    case adLongVarChar:
    case adWChar:
    case adVarWChar:
    case adLongVarWChar:
    case adGUID:
    case adVariant:
      return Quoted(v.ToString());
    default:
      return v.ToString();
  }
}

const char* StatusName(RecordStatusEnum s) {
  if (s & adRecDeleted) return "deleted";
  if (s & adRecNew) return "new";
  if (s & adRecModified) return "modified";
  return "unmodified";
}

void PrintFields(const std::vector<FieldDef>& fields, const std::string& indent) {
  for (size_t i = 0; i < fields.size(); ++i) {
    const FieldDef& f = fields[i];
    std::printf("%s%zu %s: %s size=%d precision=%u scale=%u attributes=%s\n", indent.c_str(), i + 1,
                Quoted(f.Name).c_str(), TypeName(f.Type), f.DefinedSize, f.Precision,
                f.NumericScale, Attributes(f.Attributes).c_str());
    auto props = f.Properties;
    std::sort(props.begin(), props.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    // Only properties that say something: a reader may fill the rest with Null or False.
    for (const auto& [name, value] : props) {
      if (value.IsNull() || value.IsEmpty() || value.VarType() == kit::varUnknown) continue;
      if (value.VarType() == kit::varBoolean && !value.ToBool()) continue;
      if (value.ToString().empty()) continue;
      std::printf("%s    %s = %s\n", indent.c_str(), name.c_str(),
                  Quoted(value.ToString()).c_str());
    }
    if (f.Type == adChapter) PrintFields(f.ChildFields, indent + "    ");
  }
}

void PrintRows(const Recordset& rs, const std::string& indent) {
  const auto& rows = rs.Rows();
  const auto& fields = rs.FieldDefs();
  std::printf("%srows: %zu\n", indent.c_str(), rows.size());
  for (size_t r = 0; r < rows.size(); ++r) {
    const Row& row = rows[r];
    std::printf("%s  row %zu %s\n", indent.c_str(), r + 1, StatusName(row.Status));
    for (size_t i = 0; i < fields.size() && i < row.Values.size(); ++i) {
      const FieldDef& f = fields[i];
      if (f.Type == adChapter) {
        const RecordsetPtr child = AsRecordset(row.Values[i]);
        std::printf("%s    %s:\n", indent.c_str(), Quoted(f.Name).c_str());
        if (child) PrintRows(*child, indent + "      ");
        continue;
      }
      std::string line = ValueText(f.Type, row.Values[i]);
      const bool changed = (row.Status & (adRecModified | adRecDeleted)) &&
                           i < row.Original.size() && ValueText(f.Type, row.Original[i]) != line;
      if (changed && (row.Status & adRecModified))
        line += " (was " + ValueText(f.Type, row.Original[i]) + ")";
      std::printf("%s    %s = %s\n", indent.c_str(), Quoted(f.Name).c_str(), line.c_str());
    }
  }
}

struct Options {
  std::string file, save, format = "adtg";
};

int Run(const Options& o) {
  try {
    // Only a regular file of a bounded size: a FIFO or a device would hold or fill the reader.
    std::string data;
    if (const kit::os::IoResult read =
            kit::os::CurrentEnv().ReadRegularFile(o.file, data, Recordset::kMaxFileSize);
        !read.Ok()) {
      std::fprintf(stderr, "qvdiag recordset: no se puede abrir %s: %s\n", o.file.c_str(),
                   read.Text.c_str());
      return 1;
    }
    // The bytes are held while they are read: they count in their own budget.
    kit::DecodeBudget budget = kit::DecodeBudget::For(data.size());
    budget.Charge(data.size());
    Recordset rs;
    const bool binary = LooksLikeAdtg(data);
    rs.OpenFromString(data, budget);
    if (!o.save.empty()) {
      std::ostringstream out;
      if (o.format == "xml")
        rs.Save(out, adPersistXML);
      else
        SaveAdtg(rs, out);
      if (!kit::os::CurrentEnv().WriteFileAtomic(o.save, out.str()).Ok()) {
        std::fprintf(stderr, "qvdiag recordset: no se puede escribir %s\n", o.save.c_str());
        return 1;
      }
      std::printf(
          "%s: %s\n", o.save.c_str(),
          o.format == "xml" ? "ADO recordset, XML format" : "ADO recordset, binary format (ADTG)");
      return 0;
    }
    std::printf("%s: %s\n", o.file.c_str(),
                binary ? "ADO recordset, binary format (ADTG)" : "ADO recordset, XML format");
    std::printf("fields: %d\n", rs.FieldCount());
    PrintFields(rs.FieldDefs(), "  ");
    PrintRows(rs, "");
    return 0;
  } catch (const kit::Exception& e) {
    std::fprintf(stderr, "qvdiag recordset: %s\n", e.what());
    return 1;
  }
}

qvdiag::Runner Define(CLI::App& command) {
  auto o = std::make_shared<Options>();
  command.add_option("FILE", o->file, "a recordset saved in ADO's binary or XML format")
      ->required();
  command.add_option("--save", o->save, "write the recordset to this file instead of printing it");
  command.add_option("--format", o->format, "the format --save writes: adtg (default) or xml")
      ->check(CLI::IsMember({"adtg", "xml"}));
  return [o] { return Run(*o); };
}

const qvdiag::Registrar registrar(
    {"recordset",
     "print a persisted recordset (fields, rows with their status, chapters) or convert it",
     Define});

}  // namespace
