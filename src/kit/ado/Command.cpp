#include "kit/ado/Command.h"

#include <cctype>

#include "kit/ado/Connection.h"
#include "kit/ado/SqlDialect.h"
#include "kit/sys/Exceptions.h"
#include "kit/sys/SysUtils.h"

namespace kit::ado {
namespace {

bool Blank(std::string_view text) {
  for (char c : text)
    if (!std::isspace(static_cast<unsigned char>(c))) return false;
  return true;
}

// Calls `visit(name)` for every ":Name" placeholder outside strings and comments and returns
// the text with "?" in their place ("::" stands for ":").
template <typename Visit>
std::string ReplacePlaceholders(std::string_view text, Visit visit) {
  const auto tokens = TokenizeSql(text);
  std::string out;
  for (size_t i = 0; i < tokens.size(); ++i) {
    const SqlToken& t = tokens[i];
    const bool colon = t.kind == SqlToken::Symbol && t.text == ":";
    if (colon && i + 1 < tokens.size() && tokens[i + 1].kind == SqlToken::Symbol &&
        tokens[i + 1].text == ":") {
      out += ':';
      ++i;
    } else if (colon && i + 1 < tokens.size() && tokens[i + 1].kind == SqlToken::Word) {
      visit(tokens[i + 1].text);
      out += '?';
      ++i;
    } else {
      out += t.text;
    }
  }
  return out;
}

}  // namespace

Command::Command(Connection* connection) : connection_(connection) {}
Command::~Command() = default;

void Command::SetCommandText(std::string text) {
  command_text_ = std::move(text);
  if (param_check_) RefreshParameters();
}

void Command::SetParamCheck(bool value) {
  param_check_ = value;
  if (value) RefreshParameters();
}

void Command::RefreshParameters() {
  std::vector<Parameter> found;
  ReplacePlaceholders(command_text_, [&](std::string_view name) {
    for (const auto& p : found)
      if (SameText(p.Name, name)) return;
    Parameter p{std::string(name), Variant()};
    for (const auto& old : parameters_)
      if (SameText(old.Name, name)) p.Value = old.Value;
    found.push_back(std::move(p));
  });
  parameters_ = std::move(found);
}

Parameter& Command::ParamByName(std::string_view name) {
  for (auto& p : parameters_)
    if (SameText(p.Name, name)) return p;
  throw EDatabaseError("Parameter '" + std::string(name) + "' not found");
}

bool Command::SetConnectionFlag(ConnectionFlag flag, bool value) {
  const int bit = 1 << flag;
  const bool was = (flags_ & bit) != 0;
  flags_ = value ? (flags_ | bit) : (flags_ & ~bit);
  return was != value;
}

RecordsetPtr Command::Execute(int64_t* records_affected) {
  SetConnectionFlag(cfExecute, true);
  struct Lower {
    Command& command;
    ~Lower() {
      try {
        command.SetConnectionFlag(cfExecute, false);
      } catch (...) {
        // The execution's own outcome is what the caller must see.
      }
    }
  } lower{*this};
  // Read only now: the hook may have put another text in place.
  const std::string text = CommandText();
  if (Blank(text)) throw EDatabaseError("Missing CommandText property");
  if (!connection_) throw EDatabaseError("Missing Connection or ConnectionString");
  std::vector<Variant> values;
  std::string sql = text;
  if (param_check_) {
    sql = ReplacePlaceholders(
        text, [&](std::string_view name) { values.push_back(ParamByName(name).Value); });
  }
  if (!connection_->Connected()) connection_->Open();
  const int saved_timeout = connection_->CommandTimeout();
  if (command_timeout_ >= 0) connection_->SetCommandTimeout(command_timeout_);
  struct RestoreTimeout {
    Connection& connection;
    int seconds;
    ~RestoreTimeout() { connection.SetCommandTimeout(seconds); }
  } restore{*connection_, saved_timeout};
  int64_t affected = -1;
  RecordsetPtr rows = connection_->Execute(sql, values, &affected);
  if (records_affected) *records_affected = affected;
  return rows;
}

}  // namespace kit::ado
