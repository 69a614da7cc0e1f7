/*
 * Wraps POSIX and Linux calls in the program's terms: a 32-bit millisecond tick from the steady
 * clock, sleeping, locale-formatted date and time texts, open-file limits, the executable path,
 * XDG user folders and private temporary folders. The process stamp joins the boot ID, the PID
 * namespace, the PID and the start time read from /proc. HasStampedProcessEnded parses exactly the
 * four fields GetProcessStamp writes and compares them with what runs now. GetFileUse searches a
 * process's open descriptors and then its memory maps, matching the file by device and inode
 * rather than by name. Random bytes come from getrandom, with /dev/urandom as the fallback.
 */
#include "uOSUtils.h"

#include <dirent.h>
#include <pwd.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <thread>
#include <vector>

#include "uOSError.h"
#include "uSysUtils.h"

uint32_t GetTickCount() {
  using namespace std::chrono;
  // The 64-bit millisecond count is cut to its low 32 bits, so the value wraps about every 49.7
  // days; callers subtract readings as unsigned numbers.
  return static_cast<uint32_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void SleepMs(uint32_t Milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(Milliseconds));
}

std::string DateTimeToStr(std::time_t Seconds, int Milliseconds) {
  std::tm Local{};
  // The reentrant localtime_r fills Local without sharing a static buffer between threads.
  localtime_r(&Seconds, &Local);
  // Midnight needs zero milliseconds too, so 00:00:00.250 still shows its time.
  const bool Midnight =
      Local.tm_hour == 0 && Local.tm_min == 0 && Local.tm_sec == 0 && Milliseconds == 0;
  char Buffer[128];
  // %x is the locale's date and %X its time; strftime returns 0 when the text does not fit in 128
  // bytes, which gives an empty string.
  const size_t Length = std::strftime(Buffer, sizeof Buffer, Midnight ? "%x" : "%x %X", &Local);
  return std::string(Buffer, Length);
}

std::string NowText() {
  using namespace std::chrono;
  const auto Now = system_clock::now();
  // Only the milliseconds past the whole second are kept, e.g. a count ending in ...123 gives 123;
  // to_time_t drops them.
  const auto Ms = duration_cast<milliseconds>(Now.time_since_epoch()).count() % 1000;
  return DateTimeToStr(system_clock::to_time_t(Now), static_cast<int>(Ms));
}

std::string TimeSpanToStr(uint64_t Milliseconds) {
  // Whole seconds within one day: 90,061,000 ms is 90,061 s, which modulo 86,400 leaves 3,661 s,
  // written as 1:01:01.
  const uint64_t Seconds = Milliseconds / 1000 % 86400;
  std::tm Time{};
  Time.tm_hour = static_cast<int>(Seconds / 3600);
  Time.tm_min = static_cast<int>(Seconds / 60 % 60);
  Time.tm_sec = static_cast<int>(Seconds % 60);
  // Day and year are set so the structure holds a valid date; %X prints only its time fields.
  Time.tm_mday = 1;
  Time.tm_year = 100;
  char Buffer[64];
  return std::string(Buffer, std::strftime(Buffer, sizeof Buffer, "%X", &Time));
}

int GetCurrentProcessId() {
  return static_cast<int>(getpid());
}

void RaiseOpenFileLimit() {
  rlimit Limit{};
  // The limit is left alone when it cannot be read, is already unlimited, or already equals a
  // finite hard limit; a finite soft limit under an unlimited hard limit is raised to unlimited.
  if (getrlimit(RLIMIT_NOFILE, &Limit) != 0 || Limit.rlim_cur == RLIM_INFINITY ||
      (Limit.rlim_max != RLIM_INFINITY && Limit.rlim_cur >= Limit.rlim_max))
    return;
  Limit.rlim_cur = Limit.rlim_max;
  // The result is not checked, so a failed raise leaves the old soft limit in place.
  setrlimit(RLIMIT_NOFILE, &Limit);
}

size_t OpenFileLimit() {
  rlimit Limit{};
  // A limit that is unreadable, unlimited or too large for size_t is reported as the largest
  // size_t.
  if (getrlimit(RLIMIT_NOFILE, &Limit) != 0 || Limit.rlim_cur == RLIM_INFINITY ||
      Limit.rlim_cur > std::numeric_limits<size_t>::max())
    return std::numeric_limits<size_t>::max();
  return static_cast<size_t>(Limit.rlim_cur);
}

std::string GetExecutablePath() {
  std::vector<char> Buffer(4096);
  for (;;) {
    // readlink adds no terminating zero and cuts long paths silently, so a result that fills the
    // buffer may be cut: the buffer doubles (4,096, 8,192, ...) until the length is less than its
    // size.
    const ssize_t Length = readlink("/proc/self/exe", Buffer.data(), Buffer.size());
    // An unreadable link gives an empty path.
    if (Length < 0)
      return {};
    if (static_cast<size_t>(Length) < Buffer.size())
      return std::string(Buffer.data(), static_cast<size_t>(Length));
    Buffer.resize(Buffer.size() * 2);
  }
}

bool IsWritableFolder(const std::string& Folder) {
  // Creating a file needs write permission on the folder and search (execute) permission to enter
  // it.
  return access(Folder.c_str(), W_OK | X_OK) == 0;
}

namespace {

std::string HomeFolder() {
  // An empty HOME counts as unset; the password database comes next, then /tmp.
  if (const char* Home = std::getenv("HOME"); Home && *Home)
    return Home;
  if (const passwd* Entry = getpwuid(getuid()); Entry && Entry->pw_dir)
    return Entry->pw_dir;
  return "/tmp";
}

// XDG_CONFIG_HOME=/x/cfg gives /x/cfg; unset or relative gives HomeFolder() plus Fallback, e.g.
// /home/u/.config.
std::string XdgFolder(const char* Variable, const char* Fallback) {
  // The base-directory rules ignore relative paths in these variables.
  if (const char* Value = std::getenv(Variable); Value && Value[0] == '/')
    return Value;
  return HomeFolder() + "/" + Fallback;
}

}  // namespace

std::string GetUserStateFolder() {
  return XdgFolder("XDG_STATE_HOME", ".local/state");
}

std::string GetUserDataFolder() {
  return XdgFolder("XDG_DATA_HOME", ".local/share");
}

std::string GetUserConfigFolder() { return XdgFolder("XDG_CONFIG_HOME", ".config"); }

std::string GetSystemTempFolder() {
  std::string Base = "/tmp";
  if (const char* TmpDir = std::getenv("TMPDIR"); TmpDir && TmpDir[0] == '/')
    Base = TmpDir;
  // Trailing slashes go but a lone '/' stays, so TMPDIR=/var/tmp// gives /var/tmp and TMPDIR=/
  // gives /.
  while (Base.size() > 1 && Base.back() == '/')
    Base.pop_back();
  return Base;
}

std::string MakePrivateTempFolder(const std::string& Prefix) {
  const std::string Base = GetSystemTempFolder();
  // mkdtemp replaces the six X's in Template's own buffer, so the string returned is the created
  // path.
  std::string Template = Base + "/" + Prefix + "-XXXXXX";
  // mkdtemp creates the folder with mode 0700.
  if (!mkdtemp(Template.data()))
    throw EInOutError(Format("Cannot create a temporary folder in %s: %s", Base.c_str(), std::strerror(errno)));
  return Template;
}

namespace {

// The first line of a small file of the operating system, without its line end.
std::string ReadSystemLine(const char* FileName) {
  // A file that cannot be opened leaves Line empty, so the result is an empty string.
  std::ifstream File(FileName);
  std::string Line;
  std::getline(File, Line);
  return Line;
}

std::string BootId() {
  // Read once per process into a function-local static, whose initialization C++ runs only once
  // even across threads.
  static const std::string Id = ReadSystemLine("/proc/sys/kernel/random/boot_id");
  return Id;
}

std::string PidNamespace() {
  char Buffer[256];
  // An unreadable link gives an empty string, which then never equals a stamp's namespace field.
  const ssize_t Length = readlink("/proc/self/ns/pid", Buffer, sizeof Buffer);
  return Length > 0 ? std::string(Buffer, static_cast<size_t>(Length)) : std::string();
}

// The start time of process Pid in clock ticks after the boot (field 22 of
// /proc/<pid>/stat); empty when there is no such process.
std::string ProcessStartTime(int Pid) {
  // A process that is gone yields an empty line, no ')' and so an empty result.
  const std::string Stat = ReadSystemLine(("/proc/" + std::to_string(Pid) + "/stat").c_str());
  // The command name in parentheses may hold spaces and parentheses itself.
  const size_t NameEnd = Stat.rfind(')');
  if (NameEnd == std::string::npos)
    return {};
  // The text after ')' starts at field 3, so the loop reads 20 fields and Field ends on field 22.
  std::istringstream Fields(Stat.substr(NameEnd + 1));
  std::string Field;
  // Fields 3 (state) to 22 (start time).
  for (int Number = 3; Number <= 22; ++Number)
    if (!(Fields >> Field))
      return {};
  return Field;
}

}  // namespace

std::string GetProcessStamp() {
  const int Pid = static_cast<int>(getpid());
  // Four space-separated fields and a line end, e.g. "<boot id> pid:[...] 4242 98765";
  // HasStampedProcessEnded reads them back in this order.
  return BootId() + " " + PidNamespace() + " " + std::to_string(Pid) + " " + ProcessStartTime(Pid) + "\n";
}

bool HasStampedProcessEnded(std::string_view Stamp) {
  std::istringstream Fields{std::string(Stamp)};
  std::string Boot, Namespace, Start, Rest;
  long long Pid = 0;
  // Exactly four fields, a PID in 1..INT32_MAX and an all-digit start time are required; any other
  // text answers false, so no ending is claimed that cannot be shown.
  if (!(Fields >> Boot >> Namespace >> Pid >> Start) || (Fields >> Rest) || Pid <= 0 || Pid > INT32_MAX ||
      Start.find_first_not_of("0123456789") != std::string::npos)
    return false;
  const std::string ThisBoot = BootId();
  // Without this boot's ID no comparison is possible, so the answer stays false.
  if (ThisBoot.empty())
    return false;
  // Every process of another boot has ended.
  if (Boot != ThisBoot)
    return true;
  // A PID of another namespace names a different process here, so nothing can be told.
  if (Namespace != PidNamespace())
    return false;
  const std::string Now = ProcessStartTime(static_cast<int>(Pid));
  // A process whose stat cannot be read but that exists is taken to run.
  if (Now.empty())
    return kill(static_cast<pid_t>(Pid), 0) != 0 && errno == ESRCH;
  // The same PID with another start time is a later process that reuses the number.
  return Now != Start;
}

TFileUse GetFileUse(int Pid, const std::string& FileName) {
  struct stat File {};
  // stat follows symlinks, so FileName is identified by the device and inode of the file it
  // reaches.
  if (Pid <= 0 || stat(FileName.c_str(), &File) != 0)
    return TFileUse::Unknown;
  const std::string Process = "/proc/" + std::to_string(Pid);

  // Each entry of /proc/<pid>/fd links to an open file; another user's process usually cannot be
  // listed, which gives Unknown.
  DIR* Descriptors = opendir((Process + "/fd").c_str());
  if (!Descriptors)
    return TFileUse::Unknown;
  bool Open = false;
  while (const dirent* Entry = readdir(Descriptors)) {
    struct stat Target {};
    // Entries starting with '.' are only "." and ".."; stat follows each link to the open file
    // itself.
    if (Entry->d_name[0] != '.' && stat((Process + "/fd/" + Entry->d_name).c_str(), &Target) == 0 &&
        Target.st_dev == File.st_dev && Target.st_ino == File.st_ino) {
      Open = true;
      break;
    }
  }
  closedir(Descriptors);
  if (Open)
    return TFileUse::Used;

  // A mapping names the file it was made from, which for a semaphore is a
  // name that no longer exists: the device and inode tell.
  std::ifstream Maps(Process + "/maps");
  if (!Maps)
    return TFileUse::Unknown;
  std::string Line;
  bool AnyLine = false;
  while (std::getline(Maps, Line)) {
    AnyLine = true;
    std::istringstream Fields(Line);
    std::string Range, Permissions, Offset, Device;
    unsigned long long Inode = 0;
    // A maps line holds the address range, permissions, offset, "major:minor" device and inode;
    // the inode is checked first.
    if (!(Fields >> Range >> Permissions >> Offset >> Device >> Inode) || Inode != File.st_ino)
      continue;
    unsigned Major = 0, Minor = 0;
    // The device is written in hex, e.g. 00:1a is major 0 and minor 26, compared with the file's
    // st_dev split the same way.
    if (std::sscanf(Device.c_str(), "%x:%x", &Major, &Minor) == 2 && Major == major(File.st_dev) &&
        Minor == minor(File.st_dev))
      return TFileUse::Used;
  }
  // A process may not read another's mappings: the file opens, but reads
  // nothing. Every live process has mappings.
  return AnyLine ? TFileUse::Unused : TFileUse::Unknown;
}

std::string RandomBytes(size_t Count) {
  std::string Bytes(Count, '\0');
  size_t Filled = 0;
  while (Filled < Count) {
    // getrandom may return fewer bytes than asked, so each pass fills from where the previous one
    // stopped.
    const ssize_t Got = ::getrandom(Bytes.data() + Filled, Count - Filled, 0);
    if (Got > 0) {
      Filled += static_cast<size_t>(Got);
      continue;
    }
    // EINTR is retried; any other error or a zero return leaves the loop and turns to the device.
    if (Got < 0 && errno == EINTR)
      continue;
    break;
  }
  if (Filled == Count)
    return Bytes;
  // A kernel without getrandom: the device gives the same bytes.
  std::ifstream Device("/dev/urandom", std::ios::binary);
  // The device read refills all Count bytes from the start, overwriting any partial bytes from
  // getrandom.
  if (!Device.read(Bytes.data(), static_cast<std::streamsize>(Count)))
    RaiseLastOSError("Cannot read random bytes");
  return Bytes;
}
