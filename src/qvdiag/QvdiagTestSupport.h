// Tests' helpers of qvdiag: the demo platform and company in a folder of the test's own.
#pragma once

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace qvdiag::testing {

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The demo platform and company in `dir`, for programs of the account `uid`: the environment
// that makes them use it (their log in dir/appdata/Quvix/Logs).
inline std::vector<std::string> DemoPlatform(const std::string& dir, uid_t uid = 0, gid_t gid = 0) {
  const std::string demo = QV_DEMO_DIR;
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open((dir + "/company.db").c_str(), &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, ReadFile(QV_DEMO_SQL).c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  std::filesystem::copy_file(demo + "/sirto-server.key", dir + "/sirto-server.key");
  std::string platform = ReadFile(demo + "/platform.ini");
  std::ostringstream adapted;
  std::istringstream lines(platform);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("ConnectionString=Provider=SQLite;"))
      line = "ConnectionString=Provider=SQLite;Data Source=" + dir + "/company.db";
    else if (line.starts_with("KeyFile="))
      line = "KeyFile=" + dir + "/sirto-server.key";
    adapted << line << "\n";
  }
  // The session server runs inside the programs (local activation), over one file of both
  // sides: the server's, and the workstation's own sections of its client settings.
  std::istringstream client(ReadFile(demo + "/client.ini"));
  bool workstation = false;
  for (std::string line; std::getline(client, line);) {
    if (line.starts_with("["))
      workstation = line != "[Platform]" && line != "[SessionServer]";
    if (workstation) adapted << line << "\n";
  }
  std::ofstream(dir + "/platform.ini") << adapted.str();
  std::string registry = ReadFile(demo + "/registry.ini");
  registry.replace(registry.find("ConfigFile=client.ini"), 21,
                   "ConfigFile=" + dir + "/platform.ini");
  registry +=
      "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell "
      "Folders]\nCommon AppData=" +
      dir + "/appdata/\n";
  std::ofstream(dir + "/registry.ini") << registry;
  std::filesystem::create_directories(dir + "/appdata/Quvix");
  std::ofstream(dir + "/appdata/Quvix/Log.Ini") << "[GLOBAL]\r\nArchivo_Texto_Nivel=255\r\n";
  if (uid != 0) {
    EXPECT_EQ(::chown(dir.c_str(), uid, gid), 0);
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
      EXPECT_EQ(::chown(e.path().c_str(), uid, gid), 0) << e.path();
  }
  return {"QUVIX_REGISTRY=" + dir + "/registry.ini", "HOME=" + dir, "QT_QPA_PLATFORM=offscreen",
          "PATH=/usr/bin:/bin"};
}

}  // namespace qvdiag::testing
