#pragma once

// Operating-system services in the program's terms: the millisecond tick
// counter, sleeping, the local date-time text, the process and its folders.

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

// Milliseconds of a steady clock. Elapsed times are unsigned 32-bit
// differences of two readings, so they stay right when the counter wraps.
uint32_t GetTickCount();

void SleepMs(uint32_t Milliseconds);

// The local date and time as the operating system writes it: the locale's short date,
// a space and its long time; the time is left out at exactly midnight.
std::string DateTimeToStr(std::time_t Seconds, int Milliseconds = 0);
std::string NowText();
// A span of time written as a time of day in the locale's long time format
// ("0:00:05"), counted modulo one day.
std::string TimeSpanToStr(uint64_t Milliseconds);

int GetCurrentProcessId();

// Raises this process's soft limit on open files to its hard limit, so that
// the checks' sockets are not refused at the usual default of 1,024. Never
// lowers it; when the raise fails the process goes on with what it has.
// Called first thing by each program's main, before any thread starts.
void RaiseOpenFileLimit();
// The soft limit on open files as it is now (a large number when unlimited).
size_t OpenFileLimit();

// Count bytes from the operating system's random source (getrandom, else
// /dev/urandom), fit for secrets. Any thread; raises EOSError.
std::string RandomBytes(size_t Count);

// Full path of the running executable.
std::string GetExecutablePath();

// Whether this process may create files in Folder.
bool IsWritableFolder(const std::string& Folder);

// The user's folders for state (logs), data and settings, after the XDG
// base-directory rules: $XDG_STATE_HOME or ~/.local/state, $XDG_DATA_HOME or
// ~/.local/share, $XDG_CONFIG_HOME or ~/.config. Read from the environment at
// every call. Without a trailing separator.
std::string GetUserStateFolder();
std::string GetUserDataFolder();
std::string GetUserConfigFolder();

// The operating system's folder for temporary files: $TMPDIR when it is an absolute
// path, else /tmp; without a trailing separator.
std::string GetSystemTempFolder();

// Makes a fresh folder Prefix-XXXXXX, readable by this user only, in
// GetSystemTempFolder(); raises EInOutError when it cannot.
std::string MakePrivateTempFolder(const std::string& Prefix);

// Processes and what they leave behind. A process ID alone does not tell
// whether the process that made something is still there: IDs are reused.

// This process, told apart from every other process past, present or to
// come: the boot, the PID namespace, the process ID and its start time, as
// one line of text.
std::string GetProcessStamp();
// True only when the process a stamp names has certainly ended: the stamp
// is of an earlier boot, or of this boot and PID namespace while no process
// with that ID and start time runs any more. False while it runs (a zombie
// included), and when that cannot be told (another PID namespace, a text
// that is no stamp).
bool HasStampedProcessEnded(std::string_view Stamp);

enum class TFileUse { Unknown, Unused, Used };
// Whether process Pid has the file FileName (the same file, whatever its
// name now) open or mapped into its memory. Unknown when that cannot be read
// (another user's process, a process that has ended, a file that is gone).
TFileUse GetFileUse(int Pid, const std::string& FileName);
