#include "uSlotHandshake.h"

#include <strings.h>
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
  return access(Path.c_str(), X_OK) == 0 && IsExistingFile(Path) ? Path : std::string();
}

bool BeginsWithFileResponseMarker(const std::string& Text) {
  const std::string Trimmed = Trim(Text);
  const size_t Length = std::strlen(FileResponseMarker);
  return Trimmed.size() >= Length && ::strncasecmp(Trimmed.c_str(), FileResponseMarker, Length) == 0;
}
