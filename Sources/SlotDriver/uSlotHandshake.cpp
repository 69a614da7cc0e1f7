#include "uSlotHandshake.h"

#include "uOSUtils.h"
#include "uSysUtils.h"

std::string GetSlotsFolder() { return GetUserDataFolder() + "/Orvane/Orvane Slots/"; }

std::string GetReplyFileName(int ParentPid) {
  return GetSlotsFolder() + "reply_" + std::to_string(ParentPid) + ".msg";
}

std::string GetStartEventName(int ParentPid) { return Format("SLOT_PARENT_ID_%d", ParentPid); }
