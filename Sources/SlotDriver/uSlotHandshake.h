#pragma once

// The names a slot start is agreed on by the system and the slot helper: the
// slots folder, the reply file and the start event of a parent process.

#include <string>

// The user's data folder with "Orvane/Orvane Slots/" appended (ends with "/").
std::string GetSlotsFolder();

// GetSlotsFolder() + "reply_" + ParentPid + ".msg".
std::string GetReplyFileName(int ParentPid);

// "SLOT_PARENT_ID_" + ParentPid: the event the slot signals once its reply
// file is written.
std::string GetStartEventName(int ParentPid);

// A result of get_function_result handed over in a file reads as this
// marker followed by the file's path; letter case is ignored.
inline constexpr const char* FileResponseMarker = "{FILE_RESPONSE}";
// Whether Text, after leading white space, begins with the marker.
bool BeginsWithFileResponseMarker(const std::string& Text);

// The slot helper installed beside the running program; the empty text (no
// slot) when it is not there or cannot be run, so that no run waits for a
// helper that can never start.
std::string GetSiblingSlotPath();
