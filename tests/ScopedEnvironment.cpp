/*
 * Saves and restores environment variables and the working folder around a test, and checks after
 * every test that neither was left changed. TScopedEnvironment records each variable's prior value
 * before Set or Unset changes it, and replays those records backwards when it is destroyed. The
 * guard listener takes a snapshot of all variables plus the working folder when a test starts, and
 * compares it with a fresh snapshot when the test ends.
 */
#include "ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>

extern char** environ;

namespace {

std::optional<std::string> Variable(const std::string& Name) {
  const char* Value = std::getenv(Name.c_str());
  return Value ? std::optional<std::string>(Value) : std::nullopt;
}

// nullopt unsets the variable, so a variable that was absent comes back absent rather than empty.
void Put(const std::string& Name, const std::optional<std::string>& Value) {
  if (Value)
    ::setenv(Name.c_str(), Value->c_str(), 1);
  else
    ::unsetenv(Name.c_str());
  // The C library reads TZ once; a changed TZ takes effect only after this.
  if (Name == "TZ")
    ::tzset();
}

using TProcessState = std::map<std::string, std::string>;

// Every environment variable by name, and the working folder under an entry
// that no variable can have (a name never holds "=").
TProcessState CurrentProcessState() {
  TProcessState State;
  // Splits each entry at its first "=", so a value that holds "=" stays whole; an entry without
  // "=" maps to the empty text.
  for (char** Entry = environ; *Entry != nullptr; ++Entry) {
    const std::string Text = *Entry;
    const size_t Equals = Text.find('=');
    State[Text.substr(0, Equals)] = Equals == std::string::npos ? std::string() : Text.substr(Equals + 1);
  }
  std::error_code Ignored;
  // The error code keeps a vanished working folder from throwing inside the listener; in that case
  // the entry records the empty text.
  State["=working folder"] = std::filesystem::current_path(Ignored).string();
  return State;
}

std::string DescribeChanges(const TProcessState& Before, const TProcessState& After) {
  std::string Changes;
  auto Add = [&Changes](const std::string& Name, const std::string& Was, const std::string& Is) {
    Changes += "\n  " + Name + ": " + Was + " -> " + Is;
  };
  for (const auto& [Name, Value] : Before) {
    const auto Found = After.find(Name);
    if (Found == After.end())
      Add(Name, "\"" + Value + "\"", "(unset)");
    else if (Found->second != Value)
      Add(Name, "\"" + Value + "\"", "\"" + Found->second + "\"");
  }
  for (const auto& [Name, Value] : After)
    if (Before.find(Name) == Before.end())
      Add(Name, "(unset)", "\"" + Value + "\"");
  return Changes;
}

class TProcessStateGuard : public testing::EmptyTestEventListener {
  void OnTestStart(const testing::TestInfo&) override { FBefore = CurrentProcessState(); }
  void OnTestEnd(const testing::TestInfo&) override {
    const std::string Changes = DescribeChanges(FBefore, CurrentProcessState());
    EXPECT_TRUE(Changes.empty()) << "The test left its process changed:" << Changes;
  }

  TProcessState FBefore;
};

}  // namespace

TScopedEnvironment::~TScopedEnvironment() {
  // Reverse order matters when one name was changed more than once. For example, Set(A,1) then
  // Set(A,2) records the original value and then 1; replaying backwards puts back 1 and then the
  // original, so A ends at its first value.
  for (auto Entry = FPrevious.rbegin(); Entry != FPrevious.rend(); ++Entry)
    Put(Entry->first, Entry->second);
}

TScopedEnvironment& TScopedEnvironment::Set(const std::string& Name, const std::string& Value) {
  Remember(Name);
  Put(Name, Value);
  return *this;
}

TScopedEnvironment& TScopedEnvironment::Unset(const std::string& Name) {
  Remember(Name);
  Put(Name, std::nullopt);
  return *this;
}

void TScopedEnvironment::Remember(const std::string& Name) { FPrevious.emplace_back(Name, Variable(Name)); }

TScopedWorkingFolder::TScopedWorkingFolder(const std::string& Folder)
    : FPrevious(std::filesystem::current_path().string()) {
  std::filesystem::current_path(Folder);
}

TScopedWorkingFolder::~TScopedWorkingFolder() {
  std::error_code Ignored;
  std::filesystem::current_path(FPrevious, Ignored);
}

void InstallProcessStateGuard() {
  testing::UnitTest::GetInstance()->listeners().Append(new TProcessStateGuard);
}
