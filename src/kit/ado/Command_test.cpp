#include "kit/ado/Command.h"

#include <gtest/gtest.h>

#include "kit/ado/AdoTestSupport.h"
#include "kit/ado/Connection.h"

namespace kit::ado {
namespace {

// Records the hook's calls and, like the framework's command, puts its own text in place while
// the flag is up.
class RewritingCommand : public Command {
 public:
  using Command::Command;
  std::vector<std::string> events;
  std::string replacement;

 protected:
  bool SetConnectionFlag(ConnectionFlag flag, bool value) override {
    events.push_back(std::to_string(flag) + (value ? " up: " : " down: ") + CommandText());
    if (value) {
      saved_ = CommandText();
      SetCommandText(replacement);
    } else {
      SetCommandText(saved_);
    }
    return Command::SetConnectionFlag(flag, value);
  }

 private:
  std::string saved_;
};

class CommandTest : public ::testing::Test {
 protected:
  test::DemoDatabase demo_;
  Connection db_{demo_.ConnectionString()};
};

TEST_F(CommandTest, HookRunsBeforeTheTextIsReadAndRestoresItAfter) {
  RewritingCommand cmd(&db_);
  cmd.SetCommandText("caller's text, never run");
  cmd.replacement = "select count(*) from CONCEPTO";
  auto rs = cmd.Execute();
  ASSERT_TRUE(rs);
  EXPECT_GE(rs->Fields(0).AsInteger(), 40);
  EXPECT_EQ(cmd.CommandText(), "caller's text, never run");
  EXPECT_EQ(cmd.events, (std::vector<std::string>{"1 up: caller's text, never run",
                                                  "1 down: select count(*) from CONCEPTO"}));
}

TEST_F(CommandTest, FlagComesDownAfterAFailure) {
  const struct {
    const char* replacement;
    const char* message;
  } cases[] = {{"", "Missing CommandText property"},
               {"  \r\n", "Missing CommandText property"},
               {"select * from NO_EXISTE", "no such table: NO_EXISTE"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    RewritingCommand cmd(&db_);
    cmd.SetCommandText("select 1");
    cmd.replacement = c.replacement;
    try {
      cmd.Execute();
      FAIL();
    } catch (const kit::Exception& e) {
      EXPECT_NE(e.Message().find(c.message), std::string::npos) << e.Message();
    }
    ASSERT_EQ(cmd.events.size(), 2u);
    EXPECT_EQ(cmd.CommandText(), "select 1");
  }
}

TEST_F(CommandTest, EmptyTextAndMissingConnection) {
  Command cmd(&db_);
  try {
    cmd.Execute();
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "Missing CommandText property");
  }
  Command orphan;
  orphan.SetCommandText("select 1");
  EXPECT_THROW(orphan.Execute(), EDatabaseError);
}

TEST_F(CommandTest, ParamCheckBindsNamedPlaceholders) {
  Command cmd(&db_);
  cmd.SetCommandText(
      "select DESC_CONCEPTO, ':Nro' from CONCEPTO where NRO_CONCEPTO = :Nro or ID_CONCEPTO = :id");
  ASSERT_EQ(cmd.Parameters().size(), 2u);
  cmd.ParamByName("nro").Value = Variant(1006);
  cmd.ParamByName("ID").Value = Variant(-1);
  auto rs = cmd.Execute();
  ASSERT_EQ(rs->RecordCount(), 1);
  EXPECT_EQ(rs->Fields(0).AsString(), "Beneficio Dto. 1006/2012");
  EXPECT_EQ(rs->Fields(1).AsString(), ":Nro");
  // Without ParamCheck the text goes as written.
  Command plain(&db_);
  plain.SetParamCheck(false);
  plain.SetCommandText("select ':x'");
  EXPECT_TRUE(plain.Parameters().empty());
  EXPECT_EQ(plain.Execute()->Fields(0).AsString(), ":x");
}

}  // namespace
}  // namespace kit::ado
