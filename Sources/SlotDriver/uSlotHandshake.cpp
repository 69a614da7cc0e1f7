/*
 * Holds the names and formats that the driver and the slot share. These are the per-parent-PID
 * reply file and start event, the lookup of an executable slot beside this program, and the random
 * secret with its comparison. The reply file's text is the port, then a "secret" line.
 */
#include "uSlotHandshake.h"

#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "uFileUtils.h"
#include "uOSUtils.h"
#include "uSysUtils.h"

std::string GetSlotsFolder() { return GetUserDataFolder() + "/Orvane/Orvane Slots/"; }

std::string GetReplyFileName(int ParentPid) {
  return GetSlotsFolder() + "reply_" + std::to_string(ParentPid) + ".msg";
}

std::string GetStartEventName(int ParentPid) { return Format("SLOT_PARENT_ID_%d", ParentPid); }

std::string GetSiblingSlotPath() {
  const std::string Path =
      (std::filesystem::path(GetExecutablePath()).parent_path() / "orvane_slot").string();
  // Returns empty when the file is absent or not executable.
  return access(Path.c_str(), X_OK) == 0 && IsExistingFile(Path) ? Path : std::string();
}

bool BeginsWithFileResponseMarker(const std::string& Text) {
  return StartsText(FileResponseMarker, Trim(Text));
}

std::string MakeSlotSecret() {
  static const char Digits[] = "0123456789abcdef";
  std::string Secret;
  // 32 random bytes become 64 lowercase hexadecimal characters.
  for (const char C : RandomBytes(32)) {
    const auto Byte = static_cast<unsigned char>(C);
    Secret += Digits[Byte >> 4];
    Secret += Digits[Byte & 15];
  }
  return Secret;
}

bool SlotSecretsMatch(std::string_view Expected, std::string_view Given) {
  // Every byte of Expected is looked at, whatever differs where.
  unsigned Difference = Given.size() == Expected.size() ? 0 : 1;
  for (size_t I = 0; I < Expected.size(); ++I)
    Difference |= static_cast<unsigned char>(Expected[I]) ^
                  static_cast<unsigned char>(I < Given.size() ? Given[I] : ~Expected[I]);
  return !Expected.empty() && Difference == 0;
}

std::string FormatSlotReplyFile(int Port, const std::string& Secret) {
  return std::to_string(Port) + "\r\nsecret " + Secret;
}

std::string SplitSlotReplyFile(const std::string& Text, std::string& Secret) {
  const std::string Trimmed = Trim(Text);
  // Finds the last CR or LF. For "8123\r\nsecret ab", Secret becomes "ab" and "8123" is returned.
  // Text without such a line is returned whole, and Secret is left unchanged.
  const size_t LineStart = Trimmed.find_last_of("\r\n");
  if (LineStart == std::string::npos)
    return Trimmed;
  const std::string LastLine = Trimmed.substr(LineStart + 1);
  if (LastLine.rfind("secret ", 0) != 0)
    return Trimmed;
  Secret = Trim(LastLine.substr(7));
  return Trim(Trimmed.substr(0, LineStart));
}
