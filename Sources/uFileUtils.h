#pragma once

// File routines shared by the engine and its faces: existence, deletion,
// appending a line, whole-file text, temporary names cleaned up at exit, and
// the run log.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// True when a directory entry of that name exists and is not a folder.
bool IsExistingFile(const std::string& FileName);

// Deletes the file; false when it could not (never raises).
bool RemoveFile(const std::string& FileName);

// Deletes the named file with RemoveFile when it goes out of scope, whatever
// happened meanwhile; a file that was never made is no error.
class TFileRemover {
 public:
  explicit TFileRemover(std::string FileName) : FFileName(std::move(FileName)) {}
  ~TFileRemover() { RemoveFile(FFileName); }
  TFileRemover(const TFileRemover&) = delete;
  TFileRemover& operator=(const TFileRemover&) = delete;
  const std::string& FileName() const { return FFileName; }

 private:
  std::string FFileName;
};

// Appends Line and CR LF, creating the file (mode 0644 less the umask) when
// missing. Opening is tried 12 times, 100 ms apart; the last failure raises
// EInOutError. A link on the way or the file itself that is another user's
// (neither this user's nor root's, see OpenFileToAppend) raises at once, and
// nothing is written.
bool AppendLineToFile(const std::string& FileName, const std::string& Line);

// Creates the missing folders of the path, then writes Text exactly.
// Raises EInOutError.
void SaveStringToFile(const std::string& FileName, const std::string& Text);

// Every line of Text followed by CR LF; a line ends at CR LF, CR or LF.
std::string WithCRLFLines(std::string_view Text);

// The file's lines, each followed by CR LF (a line ends at CR LF, CR or LF).
// Raises EInOutError.
std::string LoadStringFromFile(const std::string& FileName);

// This process's private folder for temporary files, ending with "/": made on
// first use (mode 0700, with the stamp <folder>.owner beside it) and removed
// at program end.
std::string GetTempFolder();

// A new name "tmp" + seven-digit counter + "." + Ext in GetTempFolder; the
// file is not created. Any thread.
std::string MakeTempFileName(const std::string& Ext = "tmp");

// Deletes every temporary file handed out that still exists. Runs at program
// end by itself; call it earlier only when no worker thread is left.
void DeleteTempFiles();

// Removes the private temporary folders that processes of this user left in
// the operating system's temporary folder when they were killed: folders named like
// ours whose stamp (the file <folder>.owner beside it, written when the
// folder is made) names a process that has certainly ended; their stamps go
// with them. Never raises; returns the folders removed (or the stamp, when
// only that was left).
std::vector<std::string> RemoveStaleTempFolders();

// The run log: the executable's path with ".log" for its extension; where the
// executable's folder is not writable, <name>.log in the user's state folder
// under <name>/.
std::string GetLogFileName();
std::string GetLogFileName(const std::string& ExecutablePath);

// One log entry: the local date-time, ": " and Text, whose line breaks (CR
// LF, CR or LF) become CR LF; a break closing Text is dropped, since the
// line written for the entry ends with one. Only the first line of a
// multi-line text carries the stamp. Text may come from outside: its other
// control characters become '?' (PrintableLines) and URL passwords "***".
std::string FormatLogEntry(const std::string& Text);

// The size past which the run log is not allowed to grow: 10 MiB.
constexpr uint64_t LogSizeLimit = 10 * 1024 * 1024;

// Appends FormatLogEntry(Text) to FileName. When the entry would take the
// file past MaxSize, the file is first renamed to FileName.1 (replacing the
// one before), so the log holds at most MaxSize (or a single larger entry)
// and its predecessor as much again. Raises as AppendLineToFile, a refused
// log being neither written nor renamed. Any thread; writers of this process
// take turns.
void WriteLogEntry(const std::string& FileName, const std::string& Text, uint64_t MaxSize = LogSizeLimit);
