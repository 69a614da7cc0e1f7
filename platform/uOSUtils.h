#pragma once

// Operating-system services in the system's terms: the millisecond tick
// counter, sleeping, the local date-time text, the process and its folders.

#include <cstdint>
#include <ctime>
#include <string>

// Milliseconds of a steady clock. Elapsed times are unsigned 32-bit
// differences of two readings, so they stay right when the counter wraps.
uint32_t GetTickCount();

void SleepMs(uint32_t Milliseconds);

// The local date and time as the system writes it: the locale's short date,
// a space and its long time; the time is left out at exactly midnight.
std::string DateTimeToStr(std::time_t Seconds, int Milliseconds = 0);
std::string NowText();
// A span of time written as a time of day in the locale's long time format
// ("0:00:05"), counted modulo one day.
std::string TimeSpanToStr(uint64_t Milliseconds);

int GetCurrentProcessId();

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

// Makes a fresh folder, readable by this user only, under the system's
// temporary folder ($TMPDIR or /tmp); raises EInOutError when it cannot.
std::string MakePrivateTempFolder(const std::string& Prefix);
