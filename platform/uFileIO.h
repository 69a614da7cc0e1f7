#pragma once

// Whole files as bytes: reading one, and replacing one so that it never
// holds anything but its old or its new content.

#include <string>
#include <string_view>

// The file's bytes exactly as stored; false (Bytes empty) when it cannot be
// opened or read. Other processes may read and write it meanwhile.
bool ReadWholeFile(const std::string& FileName, std::string& Bytes);

// FileName as an absolute path with "." and ".." resolved, taken from the
// working directory when relative.
std::string ExpandFileName(const std::string& FileName);

// Replaces the content of FileName by Bytes: writes a new file beside it,
// flushes it to the disk and renames it over the old one, so that a crash or
// a full disk at any moment leaves either the old or the new file. Missing
// folders are created. The new file keeps the old one's permissions (and,
// where allowed, its owner); where there was none, it gets NewFileMode less
// the umask. A symbolic link stays a link and its target is replaced.
//
// Raises EInOutError, and leaves the old file as it was and no new file
// behind: "Cannot create file \"<expanded name>\". <system error>" when the
// file cannot be created or replaced (also when the old one is read-only),
// "Cannot write file ..." when writing or flushing fails.
void SaveFileAtomically(const std::string& FileName, std::string_view Bytes, unsigned NewFileMode = 0666);
