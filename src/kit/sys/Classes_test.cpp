#include "kit/sys/Classes.h"

#include <gtest/gtest.h>

#include "kit/sys/Exceptions.h"
#include "kit/sys/TestSupport.h"

namespace kit {
namespace {

TEST(StringListTest, NameValueRules) {
  StringList list{"Key=1", "key=2", "NoEq", "=empty", "a=b=c"};
  EXPECT_EQ(list.IndexOfName("KEY"), 0);  // first line wins, any case
  EXPECT_EQ(list.Values("kEy"), "1");
  EXPECT_EQ(list.Names(2), "");
  EXPECT_EQ(list.ValueFromIndex(2), "");
  EXPECT_EQ(list.IndexOfName("NoEq"), -1);  // a line without "=" has no name
  EXPECT_EQ(list.IndexOfName(""), 3);
  EXPECT_EQ(list.Values("a"), "b=c");
  EXPECT_EQ(list.Values("missing"), "");

  list.SetValue("KEY", "x");  // replaces the first line with the name
  EXPECT_EQ(list[0], "KEY=x");
  list.SetValue("new", "v");  // appends
  EXPECT_EQ(list[list.Count() - 1], "new=v");
  list.SetValue("key", "");  // an empty value removes the first line with the name
  EXPECT_EQ(list.Values("key"), "2");
  list.SetValue("absent", "");
  EXPECT_EQ(list.Count(), 5);
}

TEST(StringListTest, TextAndLines) {
  StringList list;
  list.SetText("a\nb\r\nc\rd");
  EXPECT_EQ(list.Lines(), (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(list.Text(), "a\r\nb\r\nc\r\nd\r\n");
  list.SetText("a\r\n\r\n");
  EXPECT_EQ(list.Lines(), (std::vector<std::string>{"a", ""}));
  list.SetText("");
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.Text(), "");

  list.Add("Ñandú");
  list.Insert(0, "first");
  EXPECT_EQ(list.IndexOf("ñANDÚ"), 1);
  EXPECT_EQ(list.IndexOf("other"), -1);
  list.Delete(0);
  EXPECT_EQ(list.Strings(0), "Ñandú");
  EXPECT_THROW(list.Strings(1), EStringListError);
  EXPECT_THROW(list.Delete(-1), EStringListError);
  EXPECT_THROW(list.Insert(3, "x"), EStringListError);
  try {
    list.Delete(5);
  } catch (const EStringListError& e) {
    EXPECT_EQ(e.Message(), "List index out of bounds (5)");
  }
}

TEST(StringListTest, CommaText) {
  StringList list{"a", "b c", "", "say \"hi\""};
  EXPECT_EQ(list.CommaText(), "a,\"b c\",\"\",\"say \"\"hi\"\"\"");
  StringList back;
  back.SetCommaText(list.CommaText());
  EXPECT_EQ(back.Lines(), list.Lines());
  back.SetCommaText("x y, z,");
  EXPECT_EQ(back.Lines(), (std::vector<std::string>{"x", "y", "z", ""}));
}

}  // namespace
}  // namespace kit
