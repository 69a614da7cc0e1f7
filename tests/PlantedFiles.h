#pragma once

// What another local user can plant where root writes files: a sticky folder
// open to every user (mode 01777, as /tmp), and beside it a private folder
// with a secret of root's for planted links to point at. The planting is done
// by user 65534 (RunAsOtherUser), so make it while the test runs no other
// thread; the folders need root.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "ScratchFolder.h"
#include "TestUtils.h"
#include "uFileIO.h"
#include "uSysUtils.h"

// Makes Name holding Bytes with exactly Mode (whatever the umask) as the
// calling user; "" or what went wrong.
inline std::string MakeFileWithMode(const std::string& Name, const std::string& Bytes, mode_t Mode) {
  const int Handle = ::open(Name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (Handle < 0)
    return "cannot create " + Name;
  const bool Written = ::write(Handle, Bytes.data(), Bytes.size()) == static_cast<ssize_t>(Bytes.size()) &&
                       ::fchmod(Handle, Mode) == 0;
  return ::close(Handle) == 0 && Written ? "" : "cannot write " + Name;
}

// Makes a link Name to Target as the calling user; "" or what went wrong.
inline std::string MakeLink(const std::string& Target, const std::string& Name) {
  return ::symlink(Target.c_str(), Name.c_str()) == 0 ? "" : "cannot make the link " + Name;
}

class TPlantingGround {
 public:
  TPlantingGround() {
    FOpen = ::chmod(FSticky.Path().c_str(), 01777) == 0 &&
            MakeFileWithMode(FPrivate / "secret", "root's secret\n", 0600).empty();
  }

  // False when the folders could not be laid out.
  bool Ready() const { return FOpen; }
  const TScratchFolder& Sticky() const { return FSticky; }
  std::string operator/(const std::string& Name) const { return FSticky / Name; }
  std::string Secret() const { return FPrivate / "secret"; }

  // As the other user, in the sticky folder: a link Name to Target, or a
  // file Name with Bytes and Mode. "" or what went wrong.
  std::string PlantLink(const std::string& Name, const std::string& Target) const {
    return RunAsOtherUser([&] { return MakeLink(Target, FSticky / Name); });
  }
  std::string PlantFile(const std::string& Name, const std::string& Bytes, mode_t Mode) const {
    return RunAsOtherUser([&] { return MakeFileWithMode(FSticky / Name, Bytes, Mode); });
  }

  // Every entry of both folders with its owner, its mode and a link's target
  // or a file's bytes: equal before and after, nothing was touched.
  std::string State() const { return Describe(FSticky) + Describe(FPrivate); }

 private:
  static std::string Describe(const TScratchFolder& Folder) {
    std::vector<std::string> Entries;
    for (const auto& Entry : std::filesystem::directory_iterator(Folder.Path())) {
      const std::string Path = Entry.path().string();
      struct stat Info {};
      if (::lstat(Path.c_str(), &Info) != 0)
        continue;
      std::string Text = Format("%s %d %o ", Entry.path().filename().c_str(), static_cast<int>(Info.st_uid),
                                static_cast<unsigned>(Info.st_mode));
      if (S_ISLNK(Info.st_mode))
        Text += "-> " + std::filesystem::read_symlink(Path).string();
      else
        Text += Folder.Read(Entry.path().filename().string());
      Entries.push_back(Text);
    }
    std::sort(Entries.begin(), Entries.end());
    std::string All;
    for (const std::string& Entry : Entries)
      All += Entry + "\n";
    return All;
  }

  TScratchFolder FSticky;
  TScratchFolder FPrivate;
  bool FOpen = false;
};
