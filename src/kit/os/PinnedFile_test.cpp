#include "kit/os/PinnedFile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <tuple>

#include "kit/sys/TestSupport.h"

namespace kit::os {
namespace {

// What the descriptor reads from its start, whatever its name holds now.
std::string ReadDescriptor(int fd) {
  std::string bytes;
  char buffer[4096];
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
    if (n <= 0) return bytes;
    bytes.append(buffer, static_cast<size_t>(n));
    at += n;
  }
}

void Replace(const std::string& path, const std::string& with_file) {
  std::filesystem::copy_file(with_file, path + ".new");
  std::filesystem::rename(path + ".new", path);
}

TEST(PinnedFileTest, ReadsOnlyRegularFilesAndNeverWaitsForAWriter) {
  kit::test::TempDir dir;
  const std::string fifo = dir.File("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::pair<std::string, std::string> refused[] = {
      {fifo, "not a regular file"},
      {"/dev/zero", "not a regular file"},
      {dir.path(), "is a directory"},
  };
  for (const auto& [path, text] : refused) {
    PinnedFile file;
    const IoResult read = PinnedFile::Read(path, file);
    EXPECT_FALSE(read.Ok()) << path;
    EXPECT_EQ(read.Text, text) << path;
    EXPECT_FALSE(file.IsOpen()) << path;
  }
  PinnedFile missing;
  EXPECT_EQ(PinnedFile::Read(dir.File("none"), missing).Status, IoStatus::NotFound);

  // Past its limit a file is refused: by its size, and by what it gave when its size said less
  // (a file of /proc says 0 and gives more, as one that grows while it is read does).
  const std::string ten = dir.Write("ten", "0123456789");
  for (const auto& [path, limit, ok] :
       {std::tuple{ten, size_t{10}, true}, std::tuple{ten, size_t{9}, false},
        std::tuple{std::string("/proc/self/maps"), size_t{16}, false}}) {
    PinnedFile file;
    const IoResult read = PinnedFile::Read(path, file, limit);
    EXPECT_EQ(read.Ok(), ok) << path << " " << limit;
    if (!ok) {
      EXPECT_EQ(read.Text, "larger than " + std::to_string(limit) + " bytes") << path;
    }
    EXPECT_EQ(file.IsOpen(), ok) << path;
  }
}

TEST(PinnedFileTest, TheBytesAndTheDescriptorStayTheFileThatWasRead) {
  kit::test::TempDir dir;
  const std::string path = dir.Write("build", "the checked build");
  PinnedFile file;
  ASSERT_TRUE(PinnedFile::Read(path, file).Ok());
  dir.Write("other", "a file put in its place");
  Replace(path, dir.File("other"));
  EXPECT_EQ(file.Bytes(), "the checked build");
  EXPECT_EQ(ReadDescriptor(file.Descriptor()), "the checked build");
  EXPECT_EQ(::fcntl(file.Descriptor(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
}

TEST(PinnedFileTest, WriteInstallsTheBytesAndHoldsTheNewFileReadOnly) {
  kit::test::TempDir dir;
  const std::string path = dir.Write("client", "old");
  PinnedFile file;
  ASSERT_TRUE(PinnedFile::Write(path, "new build", 0750, &file).Ok());
  EXPECT_EQ(kit::test::TempDir::Read(path), "new build");
  EXPECT_EQ(std::filesystem::status(path).permissions(), std::filesystem::perms(0750));
  ASSERT_TRUE(file.IsOpen());
  EXPECT_EQ(file.Bytes(), "new build");
  EXPECT_EQ(::fcntl(file.Descriptor(), F_GETFL) & O_ACCMODE, O_RDONLY);
  EXPECT_EQ(::fcntl(file.Descriptor(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  // Another file under the name changes nothing of the one held.
  dir.Write("other", "someone else's");
  Replace(path, dir.File("other"));
  EXPECT_EQ(ReadDescriptor(file.Descriptor()), "new build");
  // No temporary file stays behind.
  int entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) entries += e.exists();
  EXPECT_EQ(entries, 2);
}

// The file held is what starts, not whatever has its name when the program starts, and the
// started program does not inherit the descriptor.
TEST(PinnedFileTest, LaunchStartsTheHeldFileAndHandsItsDescriptorToNoOne) {
  kit::test::TempDir dir;
  const std::string program = dir.File("program");
  std::filesystem::copy_file("/bin/sh", program);
  PinnedFile file;
  ASSERT_TRUE(PinnedFile::Read(program, file).Ok());
  Replace(program, "/bin/false");
  Env& env = *Env::Default();
  LaunchRequest request;
  request.Program = program;
  request.ProgramDescriptor = file.Descriptor();
  request.Arguments = {"-c", "ls /proc/$$/fd > fds.tmp && mv fds.tmp fds"};
  request.WorkingFolder = dir.path();
  const LaunchResult started = env.Launch(request);
  ASSERT_TRUE(started.Result.Ok()) << started.Result.Text;
  ASSERT_TRUE(kit::test::Eventually([&] { return std::filesystem::exists(dir.File("fds")); },
                                    std::chrono::seconds(20)));
  std::istringstream fds(kit::test::TempDir::Read(dir.File("fds")));
  for (std::string fd; fds >> fd;) EXPECT_NE(fd, std::to_string(file.Descriptor()));
}

}  // namespace
}  // namespace kit::os
