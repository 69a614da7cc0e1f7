#include "uFileUtils.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <vector>

#include "uOSUtils.h"
#include "uSysUtils.h"

namespace fs = std::filesystem;

namespace {

[[noreturn]] void RaiseFileError(const char* Action, const std::string& FileName, int Error) {
  throw EInOutError(Format("Cannot %s file \"%s\". %s", Action, FileName.c_str(), std::strerror(Error)));
}

// Closes a descriptor when it goes out of scope.
class TFileHandle {
 public:
  explicit TFileHandle(int Handle) : FHandle(Handle) {}
  ~TFileHandle() {
    if (FHandle >= 0)
      ::close(FHandle);
  }
  TFileHandle(const TFileHandle&) = delete;
  TFileHandle& operator=(const TFileHandle&) = delete;
  int Get() const { return FHandle; }
  // Closes now; the close's own error number, or 0.
  int Close() {
    const int Result = ::close(FHandle) == 0 ? 0 : errno;
    FHandle = -1;
    return Result;
  }

 private:
  int FHandle;
};

void WriteAll(int Handle, const std::string& Text, const std::string& FileName) {
  const char* Data = Text.data();
  size_t Left = Text.size();
  while (Left > 0) {
    const ssize_t Written = ::write(Handle, Data, Left);
    if (Written < 0) {
      if (errno == EINTR)
        continue;
      RaiseFileError("write", FileName, errno);
    }
    Data += Written;
    Left -= static_cast<size_t>(Written);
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
    if (!FFolder.empty())
      fs::remove_all(FFolder, Ignored);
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
    if (FFolder.empty())
      FFolder = MakePrivateTempFolder("proxychecker") + "/";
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

bool AppendLineToFile(const std::string& FileName, const std::string& Line) {
  int Attempts = 0;
  int Handle;
  for (;;) {
    Handle = ::open(FileName.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (Handle >= 0)
      break;
    if (Attempts > 10)
      RaiseFileError("open", FileName, errno);
    ++Attempts;
    SleepMs(100);
  }
  TFileHandle File(Handle);
  WriteAll(File.Get(), Line + "\r\n", FileName);
  if (const int Error = File.Close())
    RaiseFileError("write", FileName, Error);
  return true;
}

void SaveStringToFile(const std::string& FileName, const std::string& Text) {
  const fs::path Folder = fs::path(FileName).parent_path();
  if (!Folder.empty()) {
    std::error_code Error;
    fs::create_directories(Folder, Error);
    if (Error)
      RaiseFileError("create", FileName, Error.value());
  }
  TFileHandle File(::open(FileName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (File.Get() < 0)
    RaiseFileError("create", FileName, errno);
  WriteAll(File.Get(), Text, FileName);
  if (const int Error = File.Close())
    RaiseFileError("write", FileName, Error);
}

std::string LoadStringFromFile(const std::string& FileName) {
  TFileHandle File(::open(FileName.c_str(), O_RDONLY | O_CLOEXEC));
  if (File.Get() < 0)
    RaiseFileError("open", FileName, errno);
  std::string Raw;
  char Buffer[65536];
  for (;;) {
    const ssize_t Read = ::read(File.Get(), Buffer, sizeof Buffer);
    if (Read < 0) {
      if (errno == EINTR)
        continue;
      RaiseFileError("read", FileName, errno);
    }
    if (Read == 0)
      break;
    Raw.append(Buffer, static_cast<size_t>(Read));
  }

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
  std::string Lines = WithCRLFLines(Text);
  if (!Lines.empty())
    Lines.resize(Lines.size() - 2);
  return NowText() + ": " + Lines;
}

void WriteLogEntry(const std::string& FileName, const std::string& Text) {
  AppendLineToFile(FileName, FormatLogEntry(Text));
}
