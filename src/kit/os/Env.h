// What the code asks of the operating system about its environment, behind one injectable object.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace kit::os {

struct LocalTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
};

class Env {
 public:
  virtual ~Env() = default;
  virtual std::optional<std::string> GetVariable(const std::string& name) const = 0;
  // NetBIOS-style: the short host name in capitals, at most 15 characters.
  virtual std::string ComputerName() const = 0;
  virtual std::string UserName() const = 0;
  virtual LocalTime Now() const = 0;
  virtual std::string ExecutablePath() const = 0;
  // "Linux " and the kernel release.
  virtual std::string OsVersionName() const = 0;
};

class PosixEnv : public Env {
 public:
  std::optional<std::string> GetVariable(const std::string& name) const override;
  std::string ComputerName() const override;
  std::string UserName() const override;
  LocalTime Now() const override;
  std::string ExecutablePath() const override;
  std::string OsVersionName() const override;
};

// Every answer set by the test; variables not set are missing.
class FakeEnv : public Env {
 public:
  FakeEnv();

  void SetVariable(const std::string& name, const std::string& value);
  void UnsetVariable(const std::string& name);
  void SetComputerName(std::string name);
  void SetUserName(std::string name);
  void SetNow(LocalTime now);
  void SetExecutablePath(std::string path);
  void SetOsVersionName(std::string name);

  std::optional<std::string> GetVariable(const std::string& name) const override;
  std::string ComputerName() const override;
  std::string UserName() const override;
  LocalTime Now() const override;
  std::string ExecutablePath() const override;
  std::string OsVersionName() const override;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string> variables_;
  std::string computer_name_;
  std::string user_name_;
  LocalTime now_;
  std::string executable_path_;
  std::string os_version_name_;
};

// The NetBIOS form of a host name: up to the first ".", capitals, at most 15 characters.
std::string NetBiosName(const std::string& host_name);

// The process-wide environment; nullptr restores PosixEnv.
Env& CurrentEnv();
void SetCurrentEnv(std::shared_ptr<Env> env);

// CurrentEnv().GetVariable(name), empty when not set.
std::string GetEnvironmentVariable(const std::string& name);

}  // namespace kit::os
