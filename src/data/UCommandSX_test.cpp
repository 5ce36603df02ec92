#include "data/UCommandSX.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "kit/ado/Connection.h"
#include "kit/sys/Exceptions.h"
#include "kit/sys/TestSupport.h"

namespace qv {
namespace {

// Records the text in place while the execute flag is up: what the provider is given.
class RecordingCommand : public TCommandSX {
 public:
  using TCommandSX::TCommandSX;
  std::vector<std::string> sent;

 protected:
  bool SetConnectionFlag(kit::ado::ConnectionFlag flag, bool value) override {
    bool changed = TCommandSX::SetConnectionFlag(flag, value);
    if (value) sent.push_back(CommandText());
    return changed;
  }
};

// A fresh SQLite database with one table, opened through the embedded provider.
class CommandSXTest : public ::testing::Test {
 protected:
  CommandSXTest() {
    sqlite3* db = nullptr;
    sqlite3_open_v2(path_.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    sqlite3_exec(db, "CREATE TABLE T (V)", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    connection_.Open("Provider=SQLite;Data Source=" + path_);
    command_.SetConnection(&connection_);
  }

  std::string Stored() {
    auto rs = connection_.Execute("SELECT quote(V) FROM T");
    return rs->Eof() ? "no row" : rs->Fields(0).AsString();
  }

  std::string ErrorOf(const std::string& text) {
    command_.SetCommandText(text);
    try {
      command_.Execute();
    } catch (const kit::Exception& e) {
      return std::string(e.ClassName()) + ": " + e.Message();
    }
    return "no error";
  }

  kit::test::TempDir dir_;
  std::string path_ = dir_.File("sx.db");
  kit::ado::Connection connection_;
  RecordingCommand command_;
};

TEST_F(CommandSXTest, StartsWithTheRewriteOnAndParameterParsingOff) {
  TCommandSX command;
  EXPECT_TRUE(command.FixAdoShape());
  EXPECT_FALSE(command.ParamCheck());
  EXPECT_EQ(command.GetConnection(), nullptr);
}

TEST_F(CommandSXTest, ProviderGetsTheRewrittenTextAndTheCallerKeepsItsOwn) {
  // "$1F" is an unbound parameter to SQLite; rewritten it is the number 0x1F.
  const std::string text = "insert into T values ($1F)";
  command_.SetCommandText(text);
  command_.Execute();
  EXPECT_EQ(command_.sent, std::vector<std::string>{"INSERT INTO T values (0x1F)"});
  EXPECT_EQ(Stored(), "31");
  EXPECT_EQ(command_.CommandText(), text);
}

TEST_F(CommandSXTest, CallerTextComesBackAfterAFailure) {
  const std::string text = "select * from Missing";
  EXPECT_NE(ErrorOf(text), "no error");
  EXPECT_EQ(command_.sent, std::vector<std::string>{"SELECT * FROM Missing"});
  EXPECT_EQ(command_.CommandText(), text);
}

TEST_F(CommandSXTest, EmptyRewriteIsAMissingCommandText) {
  const std::string text = "shape {select * from T}";
  EXPECT_EQ(ErrorOf(text), "EDatabaseError: Missing CommandText property");
  EXPECT_EQ(command_.sent, std::vector<std::string>{""});
  EXPECT_EQ(command_.CommandText(), text);
  // The next execution starts from the caller's text again.
  command_.SetCommandText("insert into T values (7)");
  command_.Execute();
  EXPECT_EQ(Stored(), "7");
}

TEST_F(CommandSXTest, WithoutTheRewriteTheTextGoesAsSet) {
  command_.SetFixAdoShape(false);
  const std::string text = "insert into T values ($1F)";
  command_.SetCommandText(text);
  command_.Execute();
  EXPECT_EQ(command_.sent, std::vector<std::string>{text});
  EXPECT_EQ(Stored(), "NULL");
  EXPECT_EQ(command_.CommandText(), text);
}

}  // namespace
}  // namespace qv
