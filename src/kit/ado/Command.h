// The command: a statement run on a connection, with the class library's connection-flag hook.
//
// Execute raises the flag cfExecute through SetConnectionFlag before it reads, checks and
// prepares CommandText, and lowers it once the execution is over, also after a failure. A
// subclass may therefore put another text in place while the flag is up and restore the
// caller's when it comes down.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kit/ado/Recordset.h"

namespace kit::ado {

class Connection;

enum ConnectionFlag : int {
  cfOpen = 0,
  cfExecute = 1,
  cfParameters = 2,
};

// One parameter of a command whose text names ":Name" placeholders (ParamCheck on).
struct Parameter {
  std::string Name;
  Variant Value;
};

class Command {
 public:
  explicit Command(Connection* connection = nullptr);
  virtual ~Command();
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  Connection* GetConnection() const { return connection_; }
  void SetConnection(Connection* connection) { connection_ = connection; }

  const std::string& CommandText() const { return command_text_; }
  // With ParamCheck on, the ":Name" placeholders of the text become Parameters.
  void SetCommandText(std::string text);
  bool ParamCheck() const { return param_check_; }
  void SetParamCheck(bool value);
  std::vector<Parameter>& Parameters() { return parameters_; }
  // Raises EDatabaseError "Parameter 'X' not found" for an unknown name.
  Parameter& ParamByName(std::string_view name);
  // Seconds; applies to this command's executions (the connection's own otherwise).
  int CommandTimeout() const { return command_timeout_; }
  void SetCommandTimeout(int seconds) { command_timeout_ = seconds; }

  // Opens the connection when it is closed. Raises EDatabaseError "Missing CommandText property"
  // for an empty text and "Missing Connection or ConnectionString" without a connection.
  RecordsetPtr Execute(int64_t* records_affected = nullptr);

 protected:
  // Returns whether the flag changed. Subclasses call the inherited hook.
  virtual bool SetConnectionFlag(ConnectionFlag flag, bool value);

 private:
  void RefreshParameters();

  Connection* connection_ = nullptr;
  std::string command_text_;
  bool param_check_ = true;
  std::vector<Parameter> parameters_;
  int command_timeout_ = -1;
  int flags_ = 0;
};

}  // namespace kit::ado
