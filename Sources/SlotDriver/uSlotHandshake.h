#pragma once

// The names a slot start is agreed on by the program and the slot helper: the
// slots folder, the reply file and the start event of a parent process, the
// secret that opens every connection, and the folder commands take files from.

#include <string>
#include <string_view>

// The user's data folder with "Orvane/Orvane Slots/" appended (ends with "/").
std::string GetSlotsFolder();

// GetSlotsFolder() + "reply_" + ParentPid + ".msg".
std::string GetReplyFileName(int ParentPid);

// The environment variable in which the program names its private temporary
// folder to the helper: script and options files are taken only from inside it.
inline constexpr const char* SlotFilesFolderVariable = "ORVANE_SLOT_FILES_FOLDER";

// A fresh secret for one slot: 32 random bytes as 64 lower-case hexadecimal
// digits. Raises EOSError when the operating system has no random bytes to give.
std::string MakeSlotSecret();
// Whether Given is Expected, in a time that depends on Expected's length only.
bool SlotSecretsMatch(std::string_view Expected, std::string_view Given);

// The reply file of a started slot: the port in decimal on the first line,
// then "secret " and the secret. Every connection to the slot opens with the
// secret and a line end, before the slot greets it.
std::string FormatSlotReplyFile(int Port, const std::string& Secret);
// Takes a closing "secret ..." line off a reply file's text, when there is
// one, and stores the secret; returns the rest, trimmed (the port, or
// "ERROR" and the reason). A text without that line stays as it is.
std::string SplitSlotReplyFile(const std::string& Text, std::string& Secret);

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
