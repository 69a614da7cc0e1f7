#include "uFileIO.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "uDescriptors.h"
#include "uOSUtils.h"
#include "uProcess.h"
#include "uSysUtils.h"

namespace fs = std::filesystem;

namespace {

// The file being written: closed, and removed unless it was renamed into
// place, when it goes out of scope. Its name is taken in Folder (a
// descriptor the caller keeps open, or AT_FDCWD).
class TNewFile {
 public:
  TNewFile(int Folder, std::string Name, int Handle)
      : FFolder(Folder), FName(std::move(Name)), FHandle(Handle) {}
  ~TNewFile() {
    FHandle.Close();
    if (!FKept)
      ::unlinkat(FFolder, FName.c_str(), 0);
  }
  TNewFile(const TNewFile&) = delete;
  TNewFile& operator=(const TNewFile&) = delete;

  int Handle() const { return FHandle.Get(); }
  const std::string& Name() const { return FName; }
  // Closes now; the close's own error number, or 0.
  int Close() { return FHandle.Close(); }
  void Keep() { FKept = true; }

 private:
  int FFolder;
  std::string FName;
  TFileDescriptor FHandle;
  bool FKept = false;
};

// Whom a file that the program writes by name may belong to, and every link
// on the way to it: this user or root. Anyone else could have planted it.
bool IsTrustedOwner(uid_t Owner) { return Owner == ::geteuid() || Owner == 0; }

// Why a file named to be written is not touched.
enum class TRefusal { None, ForeignLink, ForeignFile };

[[noreturn]] void RaiseRefusal(const char* Action, const std::string& FileName, TRefusal Refusal) {
  throw EInOutError(Format("Cannot %s file \"%s\". %s", Action, ExpandFileName(FileName).c_str(),
                           Refusal == TRefusal::ForeignLink ? "It is a link owned by another user"
                                                            : "It belongs to another user"));
}

// The name that a write to a file name really changes, once the links at its
// end are followed, and the folder that holds it.
struct TWritePlace {
  fs::path Folder;  // empty: the working folder
  std::string Name;
  TFileDescriptor FolderHandle;  // invalid while the folder is missing
  bool Exists = false;
  struct stat Info {};  // of what Name holds, not followed
  TRefusal Refusal = TRefusal::None;
};

// A folder to look names up in and to write into; empty: the working folder.
// A folder that may be written but not read (mode 0333) is opened only as a
// path: fsync then fails on it, and nothing else does.
TFileDescriptor OpenFolder(const fs::path& Folder) {
  const char* Name = Folder.empty() ? "." : Folder.c_str();
  TFileDescriptor Handle(::open(Name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!Handle.Valid() && errno == EACCES)
    Handle = TFileDescriptor(::open(Name, O_PATH | O_DIRECTORY | O_CLOEXEC));
  return Handle;
}

// Follows the links at the end of FileName, each only when it belongs to a
// trusted owner (as the kernel's protected links do in sticky folders, here
// in every folder), at most 40 of them; what the last name holds must belong
// to one as well. Names are looked up in the folder's descriptor, so a
// folder swapped meanwhile changes nothing. Returns 0 with Refusal set when
// a link or the file is another user's, or with FolderHandle invalid when
// the folder is missing; else the operating system's error number.
int FindWritePlace(const std::string& FileName, TWritePlace& Place) {
  fs::path Path = FileName;
  for (int Links = 0;; ++Links) {
    Place.Folder = Path.parent_path();
    Place.Name = Path.filename().string();
    Place.Exists = false;
    if (Place.Name.empty() || Place.Name == "." || Place.Name == "..")
      return EISDIR;
    Place.FolderHandle = OpenFolder(Place.Folder);
    if (!Place.FolderHandle.Valid())
      return errno == ENOENT ? 0 : errno;
    if (::fstatat(Place.FolderHandle.Get(), Place.Name.c_str(), &Place.Info, AT_SYMLINK_NOFOLLOW) != 0)
      return errno == ENOENT ? 0 : errno;
    Place.Exists = true;
    if (!IsTrustedOwner(Place.Info.st_uid)) {
      Place.Refusal = S_ISLNK(Place.Info.st_mode) ? TRefusal::ForeignLink : TRefusal::ForeignFile;
      return 0;
    }
    if (!S_ISLNK(Place.Info.st_mode))
      return 0;
    if (Links >= 40)
      return ELOOP;
    std::string Target(PATH_MAX, '\0');
    const ssize_t Length =
        ::readlinkat(Place.FolderHandle.Get(), Place.Name.c_str(), Target.data(), Target.size());
    if (Length < 0)
      return errno;
    if (static_cast<size_t>(Length) >= Target.size())
      return ENAMETOOLONG;
    Target.resize(static_cast<size_t>(Length));
    Path = Target.starts_with('/') ? fs::path(Target) : Place.Folder / Target;
  }
}

}  // namespace

std::string FileErrorText(int Error) {
  return Error == NotRegularFile ? std::string("Not a regular file") : std::string(std::strerror(Error));
}

void RaiseFileError(const char* Action, const std::string& FileName, int Error) {
  throw EInOutError(
      Format("Cannot %s file \"%s\". %s", Action, ExpandFileName(FileName).c_str(), FileErrorText(Error).c_str()));
}

bool ReadWholeFile(const std::string& FileName, std::string& Bytes) {
  return ReadFileBytes(FileName, Bytes) == 0;
}

namespace {

// FileName opened for reading when it is a regular file (Info filled in);
// otherwise invalid, with Error telling why. O_NONBLOCK keeps the open of a
// FIFO from waiting for a writer; regular files ignore it.
TFileDescriptor OpenRegularFile(const std::string& FileName, struct stat& Info, int& Error) {
  TFileDescriptor File(::open(FileName.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  Error = File.Valid() ? 0 : errno;
  if (File.Valid() && ::fstat(File.Get(), &Info) != 0)
    Error = errno;
  else if (File.Valid() && !S_ISREG(Info.st_mode))
    Error = S_ISDIR(Info.st_mode) ? EISDIR : NotRegularFile;
  if (Error != 0)
    File.Close();
  return File;
}

}  // namespace

int CheckRegularFile(const std::string& FileName) {
  struct stat Info {};
  int Error = 0;
  OpenRegularFile(FileName, Info, Error);
  return Error;
}

int ReadFileBytes(const std::string& FileName, std::string& Bytes, size_t Limit) {
  Bytes.clear();
  struct stat Info {};
  int OpenError = 0;
  const TFileDescriptor File = OpenRegularFile(FileName, Info, OpenError);
  if (OpenError != 0)
    return OpenError;
  if (static_cast<uint64_t>(Info.st_size) > Limit)
    return EFBIG;
  Bytes.reserve(static_cast<size_t>(Info.st_size));
  const int Error = ReadToEnd(File.Get(), Bytes, Limit);
  if (Error != 0)
    Bytes.clear();
  return Error;
}

std::vector<std::string> RemoveStaleNewFiles(const std::string& FileName) {
  std::vector<std::string> Removed;
  if (FileName.empty())
    return Removed;
  // Beside the name that SaveFileAtomically writes: after the links it follows.
  TWritePlace Place;
  if (FindWritePlace(FileName, Place) != 0)
    return Removed;
  const std::string Prefix = Place.Name + ".";
  const fs::path Folder = Place.Folder.empty() ? fs::path(".") : Place.Folder;
  std::error_code Error;
  for (fs::directory_iterator Entry(Folder, Error), End; !Error && Entry != End; Entry.increment(Error)) {
    // <name>.<pid>-<counter>.new, as SaveFileAtomically names them.
    const std::string Name = Entry->path().filename().string();
    constexpr std::string_view Suffix = ".new";
    if (Name.size() <= Prefix.size() + Suffix.size() || !Name.starts_with(Prefix) || !Name.ends_with(Suffix))
      continue;
    const std::string_view Middle =
        std::string_view(Name).substr(Prefix.size(), Name.size() - Prefix.size() - Suffix.size());
    const size_t Dash = Middle.find('-');
    const std::string_view PidText = Middle.substr(0, std::min(Dash, Middle.size()));
    if (Dash == std::string_view::npos || PidText.empty() || PidText.size() > 9 ||
        Dash + 1 == Middle.size() || Middle.find_first_not_of("0123456789-") != std::string_view::npos ||
        Middle.find('-', Dash + 1) != std::string_view::npos)
      continue;
    const int Pid = std::stoi(std::string(PidText));
    const std::string Path = Entry->path().string();
    struct stat Info {};
    if (::lstat(Path.c_str(), &Info) != 0 || !S_ISREG(Info.st_mode) || Info.st_uid != ::geteuid())
      continue;
    bool Stale = !IsProcessRunning(Pid);
    if (!Stale && GetFileUse(Pid, Path) == TFileUse::Unused)
      Stale = std::time(nullptr) - Info.st_mtime > 60;
    if (Stale && ::unlink(Path.c_str()) == 0)
      Removed.push_back(Path);
  }
  return Removed;
}

std::string MoveToBackup(const std::string& FileName) {
  struct stat Info {};
  if (::lstat(FileName.c_str(), &Info) != 0) {
    if (errno == ENOENT)
      return {};
    RaiseFileError("rename", FileName, errno);
  }
  for (int Number = 0;; ++Number) {
    const std::string Backup = FileName + ".bak" + (Number ? "." + std::to_string(Number) : std::string());
    // RENAME_NOREPLACE: a backup that appears meanwhile is not replaced.
    if (::renameat2(AT_FDCWD, FileName.c_str(), AT_FDCWD, Backup.c_str(), RENAME_NOREPLACE) == 0)
      return Backup;
    if (errno == EINVAL || errno == ENOSYS) {
      // A file system that cannot rename without replacing: test first.
      if (::lstat(Backup.c_str(), &Info) == 0)
        continue;
      if (::rename(FileName.c_str(), Backup.c_str()) == 0)
        return Backup;
    }
    if (errno == ENOENT && ::lstat(FileName.c_str(), &Info) != 0)
      return {};
    if (errno != EEXIST || Number >= 1000)
      RaiseFileError("rename", FileName, errno);
  }
}

std::string ExpandFileName(const std::string& FileName) {
  if (FileName.empty())
    return FileName;
  std::error_code Error;
  const fs::path Absolute = fs::absolute(FileName, Error);
  return Error ? FileName : Absolute.lexically_normal().string();
}

void SaveFileAtomically(const std::string& FileName, std::string_view Bytes, unsigned NewFileMode) {
  if (FileName.empty())
    RaiseFileError("create", FileName, ENOENT);
  TWritePlace Place;
  if (const int Error = FindWritePlace(FileName, Place))
    RaiseFileError("create", FileName, Error);
  if (Place.Refusal != TRefusal::None)
    RaiseRefusal("create", FileName, Place.Refusal);
  if (!Place.FolderHandle.Valid()) {
    std::error_code Error;
    fs::create_directories(Place.Folder, Error);
    if (Error)
      RaiseFileError("create", FileName, Error.value());
    Place.FolderHandle = OpenFolder(Place.Folder);
    if (!Place.FolderHandle.Valid())
      RaiseFileError("create", FileName, errno);
  }
  const int Folder = Place.FolderHandle.Get();

  const bool Regular = Place.Exists && S_ISREG(Place.Info.st_mode);
  // Overwriting a read-only file is refused, as writing it in place would be.
  if (Regular && ::faccessat(Folder, Place.Name.c_str(), W_OK, 0) != 0)
    RaiseFileError("create", FileName, errno);
  // Only this user's own file passes on its mode, and never its set-user-ID,
  // set-group-ID or sticky bit; root's file (for another writer) does not.
  const bool KeepsMode = Regular && Place.Info.st_uid == ::geteuid();
  const mode_t OldMode = Place.Info.st_mode & 0777;

  static std::atomic<unsigned> Counter{0};
  int Handle = -1;
  std::string NewName;
  for (int Attempt = 0; Handle < 0; ++Attempt) {
    NewName = Place.Name + Format(".%d-%u.new", static_cast<int>(::getpid()), Counter++);
    // Created with the narrower of the two modes, so that the content is
    // never open to more readers than the finished file.
    const mode_t Mode = KeepsMode ? (OldMode & NewFileMode) : (NewFileMode & 0777);
    Handle = ::openat(Folder, NewName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, Mode);
    if (Handle < 0 && (errno != EEXIST || Attempt >= 100))
      RaiseFileError("create", FileName, errno);
  }
  TNewFile New(Folder, NewName, Handle);
  if (KeepsMode) {
    // The new file is the writer's; its group stays where the writer may
    // give it (root, or a member of the group).
    [[maybe_unused]] const int GroupKept = ::fchown(New.Handle(), static_cast<uid_t>(-1), Place.Info.st_gid);
    [[maybe_unused]] const int ModeKept = ::fchmod(New.Handle(), OldMode);
  }

  const char* Data = Bytes.data();
  size_t Left = Bytes.size();
  while (Left > 0) {
    const ssize_t Written = ::write(New.Handle(), Data, Left);
    if (Written < 0 && errno == EINTR)
      continue;
    if (Written < 0)
      RaiseFileError("write", FileName, errno);
    Data += Written;
    Left -= static_cast<size_t>(Written);
  }
  if (::fsync(New.Handle()) != 0)
    RaiseFileError("write", FileName, errno);
  if (const int Error = New.Close())
    RaiseFileError("write", FileName, Error);

  // The name is replaced, never written through: a link put there meanwhile
  // is replaced itself.
  if (::renameat(Folder, New.Name().c_str(), Folder, Place.Name.c_str()) != 0)
    RaiseFileError("create", FileName, errno);
  New.Keep();

  // Makes the rename itself durable.
  ::fsync(Folder);
}

int OpenFileToAppend(const std::string& FileName, unsigned NewFileMode, TFileDescriptor& File) {
  File = TFileDescriptor();
  TWritePlace Place;
  if (const int Error = FindWritePlace(FileName, Place))
    return Error;
  if (Place.Refusal != TRefusal::None)
    RaiseRefusal("open", FileName, Place.Refusal);
  if (!Place.FolderHandle.Valid())
    return ENOENT;
  // O_NOFOLLOW: a link put there since it was looked at fails (ELOOP);
  // O_NONBLOCK: a pipe put there cannot hold the open up.
  TFileDescriptor Opened(::openat(Place.FolderHandle.Get(), Place.Name.c_str(),
                                  O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                                  NewFileMode));
  if (!Opened.Valid())
    return errno;
  struct stat Info {};
  if (::fstat(Opened.Get(), &Info) != 0)
    return errno;
  if (!IsTrustedOwner(Info.st_uid))
    RaiseRefusal("open", FileName, TRefusal::ForeignFile);
  const int Flags = ::fcntl(Opened.Get(), F_GETFL);
  if (Flags < 0 || ::fcntl(Opened.Get(), F_SETFL, Flags & ~O_NONBLOCK) != 0)
    return errno;
  File = std::move(Opened);
  return 0;
}

void ForcePrivateFolder(const std::string& Folder) {
  const fs::path Path = fs::path(Folder).lexically_normal();
  fs::path Made;
  for (const fs::path& Part : Path) {
    Made /= Part;
    if (Part.empty() || Part == "/" || Part == "." || Part == "..")
      continue;
    if (::mkdir(Made.c_str(), 0700) != 0 && errno != EEXIST)
      RaiseFileError("create", Made.string(), errno);
  }
  // A trailing "/" leaves an empty last part; the folder is the path without it.
  std::string Target = Path.string();
  while (Target.size() > 1 && Target.back() == '/')
    Target.pop_back();
  struct stat Info {};
  if (::lstat(Target.c_str(), &Info) != 0)
    RaiseFileError("create", Target, errno);
  if (!S_ISDIR(Info.st_mode) || Info.st_uid != ::geteuid())
    throw EInOutError(Format("The folder %s is not a folder of this user", Target.c_str()));
  if ((Info.st_mode & 077) != 0 && ::chmod(Target.c_str(), 0700) != 0)
    RaiseFileError("protect", Target, errno);
}

void SavePrivateFile(const std::string& FileName, std::string_view Bytes) {
  const int Handle = ::open(FileName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (Handle < 0)
    RaiseFileError("create", FileName, errno);
  TNewFile File(AT_FDCWD, FileName, Handle);
  // An existing file keeps its mode through O_CREAT; it is narrowed here.
  if (::fchmod(Handle, 0600) != 0)
    RaiseFileError("create", FileName, errno);
  for (size_t Written = 0; Written < Bytes.size();) {
    const ssize_t Count = ::write(Handle, Bytes.data() + Written, Bytes.size() - Written);
    if (Count < 0 && errno == EINTR)
      continue;
    if (Count < 0)
      RaiseFileError("write", FileName, errno);
    Written += static_cast<size_t>(Count);
  }
  if (const int Error = File.Close())
    RaiseFileError("write", FileName, Error);
  File.Keep();
}

std::string ResolvePath(const std::string& Path) {
  if (Path.empty())
    return {};
  if (char* Resolved = ::realpath(Path.c_str(), nullptr)) {
    std::string Result(Resolved);
    std::free(Resolved);
    return Result;
  }
  if (errno != ENOENT)
    return {};
  const fs::path Given(Path);
  const std::string Name = Given.filename().string();
  if (Name.empty() || Name == "." || Name == "..")
    return {};
  struct stat Info {};
  // A dangling link is no missing name: where it leads is not known here.
  if (::lstat(Path.c_str(), &Info) == 0)
    return {};
  const std::string Folder = Given.parent_path().empty() ? std::string(".") : Given.parent_path().string();
  char* Resolved = ::realpath(Folder.c_str(), nullptr);
  if (!Resolved)
    return {};
  std::string Result(Resolved);
  std::free(Resolved);
  return (Result == "/" ? Result : Result + "/") + Name;
}

bool IsInsideFolder(const std::string& Path, const std::string& Folder) {
  const std::string ResolvedPath = ResolvePath(Path);
  std::string ResolvedFolder = ResolvePath(Folder);
  if (ResolvedPath.empty() || ResolvedFolder.empty())
    return false;
  if (ResolvedFolder.back() != '/')
    ResolvedFolder += '/';
  return ResolvedPath.size() > ResolvedFolder.size() && ResolvedPath.starts_with(ResolvedFolder);
}
