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

// The slot helper installed beside the running program; the empty text (no
// slot) when it is not there or cannot be run, so that no run waits for a
// helper that can never start.
std::string GetSiblingSlotPath();
