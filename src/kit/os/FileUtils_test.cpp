#include "kit/os/FileUtils.h"

#include <gtest/gtest.h>

#include "kit/sys/Classes.h"
#include "kit/sys/Exceptions.h"
#include "kit/sys/SysUtils.h"
#include "kit/sys/TestSupport.h"

namespace kit {
namespace {

TEST(PathTest, FilesAndFolders) {
  test::TempDir dir;
  std::string nested = dir.File("x/y/z/");
  EXPECT_TRUE(ForceDirectories(nested));
  EXPECT_TRUE(DirectoryExists(nested));
  EXPECT_FALSE(FileExists(nested));
  EXPECT_FALSE(ForceDirectories(""));

  std::string a = dir.Write("a.txt", "12345");
  std::string b = dir.Write("b.txt", "1");
  EXPECT_TRUE(FileExists(a));
  EXPECT_EQ(FileSizeOf(a), 5);
  EXPECT_EQ(FileSizeOf(dir.File("none")), -1);
  EXPECT_FALSE(RenameFile(a, b));  // an existing target is not replaced
  EXPECT_EQ(FileSizeOf(b), 1);
  EXPECT_TRUE(DeleteFile(b));
  EXPECT_FALSE(DeleteFile(b));
  EXPECT_TRUE(RenameFile(a, b));
  EXPECT_FALSE(FileExists(a));
  EXPECT_EQ(FileSizeOf(b), 5);
  // A folder path through a file cannot be made.
  EXPECT_FALSE(ForceDirectories(b + "/sub"));

  EXPECT_EQ(ExtractFileName(ExecutablePath()), "kit_os_test");
  EXPECT_FALSE(GetCurrentDir().empty());
}

TEST(TextFileTest, ReadAndWrite) {
  test::TempDir dir;
  std::string file = dir.File("t.txt");
  WriteTextFile(file, "año\r\n");
  EXPECT_EQ(test::TempDir::Read(file), "año\r\n");
  EXPECT_EQ(ReadTextFile(file), "año\r\n");
  WriteTextFile(file, "x");  // replaces the content
  EXPECT_EQ(ReadTextFile(file), "x");

  std::string missing = dir.File("no/such.txt");
  try {
    ReadTextFile(missing);
    FAIL();
  } catch (const EFOpenError& e) {
    EXPECT_EQ(e.Message(), "Cannot open file \"" + missing + "\". No such file or directory");
  }
  try {
    WriteTextFile(missing, "x");
    FAIL();
  } catch (const EFCreateError& e) {
    EXPECT_EQ(e.Message(), "Cannot create file \"" + missing + "\". No such file or directory");
  }
}

TEST(StringListTest, FilesAreUtf8WithCrLfAndReadCp1252) {
  test::TempDir dir;
  StringList list{"año=1", "b"};
  std::string file = dir.File("list.txt");
  SaveToFile(list, file);
  EXPECT_EQ(test::TempDir::Read(file), "año=1\r\nb\r\n");
  StringList old;
  LoadFromFile(old, dir.Write("old.txt", "a\xF1o=2\nx"));
  EXPECT_EQ(old.Values("año"), "2");
  EXPECT_THROW(LoadFromFile(old, dir.File("none.txt")), EFOpenError);
}

}  // namespace
}  // namespace kit
