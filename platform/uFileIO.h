#pragma once

// Whole files as bytes: reading one, replacing one so that it never holds
// anything but its old or its new content, opening one to append to it, and
// setting one aside under a backup name.

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "uDescriptors.h"

// The file's bytes exactly as stored; false (Bytes empty) when it cannot be
// opened or read. Other processes may read and write it meanwhile.
bool ReadWholeFile(const std::string& FileName, std::string& Bytes);
// The same, telling why: 0, or the operating system's error number (ENOENT for a
// missing file, EISDIR for a folder, EACCES, EIO, ...) with Bytes empty;
// EFBIG for a file of more than Limit bytes, NotRegularFile for a FIFO, a
// device or a socket. Such a name is opened without waiting for a writer and
// never read: it could block the reader or never end.
int ReadFileBytes(const std::string& FileName, std::string& Bytes,
                  size_t Limit = std::numeric_limits<size_t>::max());

// The error number that ReadFileBytes and CheckRegularFile give for a name
// that is neither a regular file nor a folder; no system error has it.
inline constexpr int NotRegularFile = 0x10000;

// 0 when FileName can be opened for reading and is a regular file; otherwise
// why not, as ReadFileBytes tells it. Never blocks.
int CheckRegularFile(const std::string& FileName);

// The text of a file error number: the system's, or "Not a regular file".
std::string FileErrorText(int Error);

// Raises EInOutError "Cannot <Action> file \"<expanded name>\". <error
// text>" (FileErrorText).
[[noreturn]] void RaiseFileError(const char* Action, const std::string& FileName, int Error);

// Removes what SaveFileAtomically left beside FileName when its process was
// killed while writing: files of this user named FileName.<pid>-<n>.new
// (beside the target of the links it follows) whose process has ended, or
// whose process ID now belongs to a process that does not have the file
// open while the file has not changed for a minute (a writer keeps its file
// open until the moment it renames it). Never raises; returns the names
// removed.
std::vector<std::string> RemoveStaleNewFiles(const std::string& FileName);

// Renames FileName (a file, a folder or a link, as it is) to the first of
// FileName.bak, FileName.bak.1, FileName.bak.2, ... that does not exist, and
// returns that name; never replaces anything. Returns the empty text when
// FileName does not exist. Raises EInOutError "Cannot rename file ..." when
// it cannot be renamed.
std::string MoveToBackup(const std::string& FileName);

// FileName as an absolute path with "." and ".." resolved, taken from the
// working directory when relative.
std::string ExpandFileName(const std::string& FileName);

// Replaces the content of FileName by Bytes: writes a new file beside it,
// flushes it to the disk and renames it over the old one, so that a crash or
// a full disk at any moment leaves either the old or the new file. Missing
// folders are created. The new file is made with O_EXCL | O_NOFOLLOW and
// belongs to the writer: it gets the old file's permissions when that was
// the writer's own (never its set-user-ID, set-group-ID or sticky bit), else
// NewFileMode less the umask. A symbolic link stays a link and its target is
// replaced, as long as every link on the way belongs to the writer or to
// root.
//
// Raises EInOutError, and leaves the old file as it was and no new file
// behind: "Cannot create file \"<expanded name>\". <system error>" when the
// file cannot be created or replaced (also when the old one is read-only),
// "... It is a link owned by another user" or "... It belongs to another user"
// when a link on the way, or the file itself, is neither the writer's nor
// root's, "Cannot write file ..." when writing or flushing fails.
void SaveFileAtomically(const std::string& FileName, std::string_view Bytes, unsigned NewFileMode = 0666);

// Opens FileName to write at its end (File), made with NewFileMode less the
// umask when missing. Links and other users' files are judged as
// SaveFileAtomically judges them; a refusal raises EInOutError "Cannot open
// file \"<expanded name>\". <reason>" at once. Returns 0, or the operating
// system's error number for any other failure (File then stays closed).
int OpenFileToAppend(const std::string& FileName, unsigned NewFileMode, TFileDescriptor& File);

// Makes Folder and its missing parents (mode 0700), then makes sure that
// Folder itself is a folder of this user, not a link, that nobody else may
// enter: a wider mode is narrowed to 0700. Raises EInOutError.
void ForcePrivateFolder(const std::string& Folder);

// Writes Bytes into FileName, created or emptied, readable and writable by
// this user only (0600, whatever the umask; an existing file is narrowed to
// it). A symbolic link at FileName is refused. Raises EInOutError.
void SavePrivateFile(const std::string& FileName, std::string_view Bytes);

// Path with every symbolic link, "." and ".." resolved and made absolute
// (realpath). When only its last part does not exist, the resolved folder,
// "/" and that name. Empty when it cannot be resolved.
std::string ResolvePath(const std::string& Path);

// True when Path, resolved, lies strictly inside Folder, resolved: below it
// and not Folder itself. Links on the way count where they lead.
bool IsInsideFolder(const std::string& Path, const std::string& Folder);
