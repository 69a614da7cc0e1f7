// Setting a file aside under a backup name.

#include "uFileIO.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "ScratchFolder.h"

namespace fs = std::filesystem;

namespace {

TEST(MoveToBackup, TakesTheFirstFreeNameAndReplacesNothing) {
  const struct {
    const char* What;
    // Makes the thing named "x" in the folder, and what is there already.
    void (*Make)(const TScratchFolder& Folder);
    std::string Backup;  // the name it goes to
    const char* Kept;    // what must still be there afterwards
  } Cases[] = {
      {"a file", [](const TScratchFolder& F) { SaveFileAtomically(F / "x", "bytes"); }, "x.bak", nullptr},
      {"a folder", [](const TScratchFolder& F) { fs::create_directory(F / "x"); }, "x.bak", nullptr},
      {"a link: the link moves, its target stays",
       [](const TScratchFolder& F) {
         SaveFileAtomically(F / "target", "bytes");
         fs::create_symlink("target", F / "x");
       },
       "x.bak", "target"},
      {"x.bak and x.bak.1 are taken",
       [](const TScratchFolder& F) {
         SaveFileAtomically(F / "x", "bytes");
         SaveFileAtomically(F / "x.bak", "older");
         fs::create_directory(F / "x.bak.1");
       },
       "x.bak.2", "x.bak"},
  };
  for (const auto& Case : Cases) {
    TScratchFolder Folder;
    Case.Make(Folder);
    const fs::file_status Before = fs::symlink_status(Folder / "x");
    EXPECT_EQ(MoveToBackup(Folder / "x"), Folder / Case.Backup) << Case.What;
    EXPECT_FALSE(fs::exists(fs::symlink_status(Folder / "x"))) << Case.What;
    EXPECT_EQ(fs::symlink_status(Folder / Case.Backup).type(), Before.type()) << Case.What;
    if (Case.Kept) {
      EXPECT_TRUE(fs::exists(Folder / Case.Kept)) << Case.What;
    }
  }
  TScratchFolder Folder;
  EXPECT_EQ(MoveToBackup(Folder / "missing"), "");
  EXPECT_EQ(Folder.Listing(), "");
  SaveFileAtomically(Folder / "x.bak", "older");
  SaveFileAtomically(Folder / "x", "bytes");
  MoveToBackup(Folder / "x");
  EXPECT_EQ(Folder.Read("x.bak"), "older");
  EXPECT_EQ(Folder.Read("x.bak.1"), "bytes");
}

TEST(ReadFileBytes, TellsWhyAndStopsPastTheLimit) {
  TScratchFolder Folder;
  SaveFileAtomically(Folder / "ten", "0123456789");
  fs::create_directory(Folder / "folder");
  const struct {
    const char* Name;
    size_t Limit;
    int Error;
    const char* Bytes;
  } Cases[] = {
      {"ten", 10, 0, "0123456789"},
      {"ten", 9, EFBIG, ""},
      {"missing", 10, ENOENT, ""},
      {"folder", 10, EISDIR, ""},
  };
  for (const auto& Case : Cases) {
    std::string Bytes = "old";
    EXPECT_EQ(ReadFileBytes(Folder / Case.Name, Bytes, Case.Limit), Case.Error)
        << Case.Name << " " << Case.Limit;
    EXPECT_EQ(Bytes, Case.Bytes) << Case.Name << " " << Case.Limit;
  }
}

}  // namespace
