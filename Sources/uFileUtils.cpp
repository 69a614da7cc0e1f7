#include "uFileUtils.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <vector>

#include "uDescriptors.h"
#include "uFileIO.h"
#include "uOSUtils.h"
#include "uSysUtils.h"

namespace fs = std::filesystem;

namespace {

// As RaiseFileError (uFileIO.h), naming the file as it was given.
[[noreturn]] void RaiseNamedFileError(const char* Action, const std::string& FileName, int Error) {
  throw EInOutError(Format("Cannot %s file \"%s\". %s", Action, FileName.c_str(), std::strerror(Error)));
}

void WriteAll(int Handle, const std::string& Text, const std::string& FileName) {
  const char* Data = Text.data();
  size_t Left = Text.size();
  while (Left > 0) {
    const ssize_t Written = ::write(Handle, Data, Left);
    if (Written < 0) {
      if (errno == EINTR)
        continue;
      RaiseNamedFileError("write", FileName, errno);
    }
    Data += Written;
    Left -= static_cast<size_t>(Written);
  }
}

// The private temporary folder is <system temporary folder>/proxychecker-
// and six letters or digits (as mkdtemp makes them). Beside it, the file
// <folder>.owner holds the stamp of the process that made it, so that the
// folder itself holds nothing but the temporary files.
constexpr const char* TempFolderPrefix = "proxychecker";
constexpr std::string_view TempFolderStampSuffix = ".owner";

bool IsTempFolderName(std::string_view Name) {
  const std::string_view Prefix = "proxychecker-";
  if (Name.size() != Prefix.size() + 6 || !Name.starts_with(Prefix))
    return false;
  for (const char C : Name.substr(Prefix.size()))
    if (!((C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') || (C >= '0' && C <= '9')))
      return false;
  return true;
}

// Writes this process's stamp beside Folder; a file of that name that is
// already there (or any failure) leaves the folder without a stamp, and so
// never taken for a stale one.
void WriteTempFolderStamp(const std::string& Folder) {
  const std::string Stamp = Folder + std::string(TempFolderStampSuffix);
  const int Handle = ::open(Stamp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (Handle < 0)
    return;
  TFileDescriptor File(Handle);
  try {
    WriteAll(File.Get(), GetProcessStamp(), Stamp);
  } catch (const EInOutError&) {
    ::unlink(Stamp.c_str());
  }
}

// Names handed out by MakeTempFileName, and the folder they live in. They
// belong to the process that made them: a child made by fork starts afresh
// and leaves its parent's folder alone when it ends.
class TTempFileRegistry {
 public:
  ~TTempFileRegistry() {
    std::lock_guard Lock(FLock);
    if (FOwner != ::getpid())
      return;
    DeleteFilesLocked();
    std::error_code Ignored;
    if (!FFolder.empty()) {
      fs::remove_all(FFolder, Ignored);
      // The stamp goes last: a folder is never left without it.
      ::unlink((FFolder.substr(0, FFolder.size() - 1) + std::string(TempFolderStampSuffix)).c_str());
    }
  }

  std::string Folder() {
    std::lock_guard Lock(FLock);
    return FolderLocked();
  }

  std::string MakeName(const std::string& Ext) {
    std::lock_guard Lock(FLock);
    std::string Name = FolderLocked() + "tmp" + Format("%.7d", FCounter) + "." + Ext;
    ++FCounter;
    FNames.push_back(Name);
    return Name;
  }

  void DeleteFiles() {
    std::lock_guard Lock(FLock);
    if (FOwner == ::getpid())
      DeleteFilesLocked();
  }

 private:
  // Assumes the lock is held.
  std::string FolderLocked() {
    if (FOwner != ::getpid()) {
      FOwner = ::getpid();
      FFolder.clear();
      FCounter = 0;
      FNames.clear();
    }
    if (FFolder.empty()) {
      const std::string Folder = MakePrivateTempFolder(TempFolderPrefix);
      // Tells a later start whether this process has ended, should it be
      // killed before it can remove the folder (RemoveStaleTempFolders).
      WriteTempFolderStamp(Folder);
      FFolder = Folder + "/";
    }
    return FFolder;
  }

  // Assumes the lock is held.
  void DeleteFilesLocked() {
    for (const std::string& Name : FNames)
      if (IsExistingFile(Name))
        RemoveFile(Name);
  }

  std::mutex FLock;
  pid_t FOwner = ::getpid();
  int FCounter = 0;
  std::vector<std::string> FNames;
  std::string FFolder;
};

TTempFileRegistry& TempFiles() {
  static TTempFileRegistry Registry;
  return Registry;
}

}  // namespace

bool IsExistingFile(const std::string& FileName) {
  struct stat Info {};
  return ::stat(FileName.c_str(), &Info) == 0 && !S_ISDIR(Info.st_mode);
}

bool RemoveFile(const std::string& FileName) { return ::unlink(FileName.c_str()) == 0; }

namespace {

// The run log's mode when it is made: anyone may read it.
constexpr unsigned LogFileMode = 0644;

// Opens FileName to append to it: tried 12 times, 100 ms apart, the last
// failure raising EInOutError; a link or a file of another user raises at
// once.
TFileDescriptor OpenToAppend(const std::string& FileName) {
  TFileDescriptor File;
  for (int Attempts = 0;; ++Attempts) {
    const int Error = OpenFileToAppend(FileName, LogFileMode, File);
    if (Error == 0)
      return File;
    if (Attempts > 10)
      RaiseNamedFileError("open", FileName, Error);
    SleepMs(100);
  }
}

void AppendLine(TFileDescriptor& File, const std::string& FileName, const std::string& Line) {
  WriteAll(File.Get(), Line + "\r\n", FileName);
  if (const int Error = File.Close())
    RaiseNamedFileError("write", FileName, Error);
}

}  // namespace

bool AppendLineToFile(const std::string& FileName, const std::string& Line) {
  TFileDescriptor File = OpenToAppend(FileName);
  AppendLine(File, FileName, Line);
  return true;
}

void SaveStringToFile(const std::string& FileName, const std::string& Text) {
  const fs::path Folder = fs::path(FileName).parent_path();
  if (!Folder.empty()) {
    std::error_code Error;
    fs::create_directories(Folder, Error);
    if (Error)
      RaiseNamedFileError("create", FileName, Error.value());
  }
  TFileDescriptor File(::open(FileName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (File.Get() < 0)
    RaiseNamedFileError("create", FileName, errno);
  WriteAll(File.Get(), Text, FileName);
  if (const int Error = File.Close())
    RaiseNamedFileError("write", FileName, Error);
}

std::string LoadStringFromFile(const std::string& FileName) {
  const TFileDescriptor File(::open(FileName.c_str(), O_RDONLY | O_CLOEXEC));
  if (!File.Valid())
    RaiseNamedFileError("open", FileName, errno);
  std::string Raw;
  if (const int Error = ReadToEnd(File.Get(), Raw))
    RaiseNamedFileError("read", FileName, Error);
  return WithCRLFLines(Raw);
}

std::string WithCRLFLines(std::string_view Text) {
  std::string Result;
  Result.reserve(Text.size() + Text.size() / 32 + 2);
  for (size_t I = 0; I < Text.size(); ++I) {
    const char C = Text[I];
    if (C == '\r' || C == '\n') {
      if (C == '\r' && I + 1 < Text.size() && Text[I + 1] == '\n')
        ++I;
      Result += "\r\n";
    } else {
      Result += C;
    }
  }
  if (!Text.empty() && Text.back() != '\r' && Text.back() != '\n')
    Result += "\r\n";
  return Result;
}

std::string GetTempFolder() { return TempFiles().Folder(); }

std::string MakeTempFileName(const std::string& Ext) { return TempFiles().MakeName(Ext); }

void DeleteTempFiles() { TempFiles().DeleteFiles(); }

std::vector<std::string> RemoveStaleTempFolders() {
  std::vector<std::string> Removed;
  const uid_t User = ::geteuid();
  const fs::path Base = GetSystemTempFolder();
  std::error_code Error;
  for (fs::directory_iterator Entry(Base, Error), End; !Error && Entry != End; Entry.increment(Error)) {
    // Each folder is found through its stamp; a stamp whose folder is gone
    // is left when a process is killed while it removes its folder.
    const std::string Name = Entry->path().filename().string();
    if (!Name.ends_with(TempFolderStampSuffix))
      continue;
    const std::string FolderName = Name.substr(0, Name.size() - TempFolderStampSuffix.size());
    if (!IsTempFolderName(FolderName))
      continue;
    const std::string Stamp = Entry->path().string();
    const std::string Folder = (Base / FolderName).string();
    // Only what this user made, as it was made: a link, a folder others may
    // enter, or anything of another user is left alone.
    struct stat StampInfo {};
    if (::lstat(Stamp.c_str(), &StampInfo) != 0 || !S_ISREG(StampInfo.st_mode) || StampInfo.st_uid != User ||
        StampInfo.st_size > 4096)
      continue;
    std::string Text;
    try {
      Text = LoadStringFromFile(Stamp);
    } catch (const EInOutError&) {
      continue;
    }
    if (!HasStampedProcessEnded(Text))
      continue;
    struct stat Info {};
    if (::lstat(Folder.c_str(), &Info) == 0) {
      if (!S_ISDIR(Info.st_mode) || Info.st_uid != User || (Info.st_mode & 077) != 0)
        continue;
      std::error_code Failed;
      fs::remove_all(Folder, Failed);
      if (Failed)
        continue;
      Removed.push_back(Folder);
    } else if (errno != ENOENT) {
      continue;
    } else {
      Removed.push_back(Stamp);
    }
    ::unlink(Stamp.c_str());
  }
  return Removed;
}

std::string GetLogFileName() { return GetLogFileName(GetExecutablePath()); }

std::string GetLogFileName(const std::string& ExecutablePath) {
  const fs::path Executable = ExecutablePath;
  fs::path Log = Executable;
  Log.replace_extension(".log");
  if (IsWritableFolder(Executable.parent_path().string()))
    return Log.string();
  const std::string Name = Executable.stem().string();
  const fs::path Folder = fs::path(GetUserStateFolder()) / Name;
  std::error_code Ignored;
  fs::create_directories(Folder, Ignored);
  return (Folder / Log.filename()).string();
}

std::string FormatLogEntry(const std::string& Text) {
  // The entry's own lines end with CR LF like every line of the log; the
  // break after its last line is the one AppendLineToFile writes.
  std::string Lines = WithCRLFLines(PrintableLines(MaskURLPasswords(Text)));
  if (!Lines.empty())
    Lines.resize(Lines.size() - 2);
  return NowText() + ": " + Lines;
}

void WriteLogEntry(const std::string& FileName, const std::string& Text, uint64_t MaxSize) {
  const std::string Entry = FormatLogEntry(Text);
  // The size test and the rename belong together: two writers that both
  // rotated would push the fresh log over the one before.
  static std::mutex Lock;
  const std::lock_guard Guard(Lock);
  // Opened first: a log that is refused is never set aside either.
  TFileDescriptor File = OpenToAppend(FileName);
  struct stat Info {};
  if (::fstat(File.Get(), &Info) == 0 && S_ISREG(Info.st_mode) && Info.st_size > 0 &&
      static_cast<uint64_t>(Info.st_size) + Entry.size() + 2 > MaxSize &&
      // When the rename fails the log goes on growing: better than losing
      // entries.
      ::rename(FileName.c_str(), (FileName + ".1").c_str()) == 0)
    File = OpenToAppend(FileName);
  AppendLine(File, FileName, Entry);
}
