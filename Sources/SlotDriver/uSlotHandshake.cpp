#include "uSlotHandshake.h"

#include <unistd.h>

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
