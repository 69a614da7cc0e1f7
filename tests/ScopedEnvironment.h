#pragma once

// Changes a test makes to its process that last only as long as an object:
// environment variables and the working folder come back to what they were
// when it goes, also when the test fails half-way. Make them before the test
// starts threads and let them go after its threads ended (setenv is not
// thread-safe).

#include <optional>
#include <string>
#include <utility>
#include <vector>

class TScopedEnvironment {
 public:
  TScopedEnvironment() = default;
  // Restores every variable, the last one changed first.
  ~TScopedEnvironment();
  TScopedEnvironment(const TScopedEnvironment&) = delete;
  TScopedEnvironment& operator=(const TScopedEnvironment&) = delete;

  TScopedEnvironment& Set(const std::string& Name, const std::string& Value);
  TScopedEnvironment& Unset(const std::string& Name);

 private:
  void Remember(const std::string& Name);

  // Each variable with its value before the change; nullopt: it was not set.
  std::vector<std::pair<std::string, std::optional<std::string>>> FPrevious;
};

class TScopedWorkingFolder {
 public:
  // Changes to Folder; raises std::filesystem::filesystem_error when it cannot.
  explicit TScopedWorkingFolder(const std::string& Folder);
  ~TScopedWorkingFolder();
  TScopedWorkingFolder(const TScopedWorkingFolder&) = delete;
  TScopedWorkingFolder& operator=(const TScopedWorkingFolder&) = delete;

 private:
  std::string FPrevious;
};

// Fails every test that leaves an environment variable or the working folder
// changed. The test mains install it.
void InstallProcessStateGuard();
