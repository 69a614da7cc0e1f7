#include "uOSUtils.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "uSysUtils.h"

uint32_t GetTickCount() {
  using namespace std::chrono;
  return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void SleepMs(uint32_t Milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(Milliseconds)); }

std::string DateTimeToStr(std::time_t Seconds, int Milliseconds) {
  std::tm Local{};
  localtime_r(&Seconds, &Local);
  const bool Midnight = Local.tm_hour == 0 && Local.tm_min == 0 && Local.tm_sec == 0 && Milliseconds == 0;
  char Buffer[128];
  const size_t Length = std::strftime(Buffer, sizeof Buffer, Midnight ? "%x" : "%x %X", &Local);
  return std::string(Buffer, Length);
}

std::string NowText() {
  using namespace std::chrono;
  const auto Now = system_clock::now();
  const auto Ms = duration_cast<milliseconds>(Now.time_since_epoch()).count() % 1000;
  return DateTimeToStr(system_clock::to_time_t(Now), static_cast<int>(Ms));
}

std::string TimeSpanToStr(uint64_t Milliseconds) {
  const uint64_t Seconds = Milliseconds / 1000 % 86400;
  std::tm Time{};
  Time.tm_hour = static_cast<int>(Seconds / 3600);
  Time.tm_min = static_cast<int>(Seconds / 60 % 60);
  Time.tm_sec = static_cast<int>(Seconds % 60);
  Time.tm_mday = 1;
  Time.tm_year = 100;
  char Buffer[64];
  return std::string(Buffer, std::strftime(Buffer, sizeof Buffer, "%X", &Time));
}

int GetCurrentProcessId() { return static_cast<int>(getpid()); }

std::string GetExecutablePath() {
  std::vector<char> Buffer(4096);
  for (;;) {
    const ssize_t Length = readlink("/proc/self/exe", Buffer.data(), Buffer.size());
    if (Length < 0)
      return {};
    if (static_cast<size_t>(Length) < Buffer.size())
      return std::string(Buffer.data(), static_cast<size_t>(Length));
    Buffer.resize(Buffer.size() * 2);
  }
}

bool IsWritableFolder(const std::string& Folder) { return access(Folder.c_str(), W_OK | X_OK) == 0; }

namespace {

std::string HomeFolder() {
  if (const char* Home = std::getenv("HOME"); Home && *Home)
    return Home;
  if (const passwd* Entry = getpwuid(getuid()); Entry && Entry->pw_dir)
    return Entry->pw_dir;
  return "/tmp";
}

std::string XdgFolder(const char* Variable, const char* Fallback) {
  // The base-directory rules ignore relative paths in these variables.
  if (const char* Value = std::getenv(Variable); Value && Value[0] == '/')
    return Value;
  return HomeFolder() + "/" + Fallback;
}

}  // namespace

std::string GetUserStateFolder() { return XdgFolder("XDG_STATE_HOME", ".local/state"); }

std::string GetUserDataFolder() { return XdgFolder("XDG_DATA_HOME", ".local/share"); }

std::string GetUserConfigFolder() { return XdgFolder("XDG_CONFIG_HOME", ".config"); }

std::string MakePrivateTempFolder(const std::string& Prefix) {
  std::string Base = "/tmp";
  if (const char* TmpDir = std::getenv("TMPDIR"); TmpDir && TmpDir[0] == '/')
    Base = TmpDir;
  while (Base.size() > 1 && Base.back() == '/')
    Base.pop_back();
  std::string Template = Base + "/" + Prefix + "-XXXXXX";
  // mkdtemp creates the folder with mode 0700.
  if (!mkdtemp(Template.data()))
    throw EInOutError(
        Format("Cannot create a temporary folder in %s: %s", Base.c_str(), std::strerror(errno)));
  return Template;
}
