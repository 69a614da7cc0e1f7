// Setting a file aside under a backup name, and replacing a file by name
// where another local user may have planted something.

#include "uFileIO.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "PlantedFiles.h"
#include "ScratchFolder.h"
#include "TestUtils.h"
#include "uSysUtils.h"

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

// Root saves "out" in a sticky folder that any user may write: it follows a
// link only when every link on the way is root's (as the kernel's protected
// links do there), never writes into or adopts another user's file, and the
// new file is root's with no more than the mode asked for.
TEST(SaveFileAtomically, FollowsOnlyOwnLinksAndNeverTakesOverAnotherUsersFile) {
  REQUIRE_ROOT();
  const TScopedUmask Umask(022);
  constexpr const char* ForeignLink = "It is a link owned by another user";
  constexpr const char* ForeignFile = "It belongs to another user";
  const struct {
    const char* What;
    // Lays out what the save meets; "" or what went wrong.
    std::string (*Make)(const TPlantingGround& Ground);
    unsigned NewFileMode;
    const char* Refusal;  // the reason given, or nullptr when the save goes through
    const char* Written;  // then the name that holds the bytes,
    unsigned Mode;        // with this mode (and root's)
  } Cases[] = {
      {"a new file, private where asked", [](const TPlantingGround&) { return std::string(); }, 0600, nullptr,
       "out", 0100600},
      {"a new file, with the default mode less the umask",
       [](const TPlantingGround&) { return std::string(); }, 0666, nullptr, "out", 0100644},
      {"root's own file keeps its mode",
       [](const TPlantingGround& G) { return MakeFileWithMode(G / "out", "old", 0640); }, 0600, nullptr,
       "out", 0100640},
      {"root's own file loses set-user-ID, set-group-ID and sticky",
       [](const TPlantingGround& G) { return MakeFileWithMode(G / "out", "old", 07755); }, 0666, nullptr,
       "out", 0100755},
      {"root's link to root's file is followed",
       [](const TPlantingGround& G) {
         return MakeFileWithMode(G / "mine", "old", 0640) + MakeLink("mine", G / "out");
       },
       0600, nullptr, "mine", 0100640},
      {"a chain of root's links is followed",
       [](const TPlantingGround& G) {
         return MakeFileWithMode(G / "mine", "old", 0600) + MakeLink("mine", G / "mid") +
                MakeLink(G / "mid", G / "out");
       },
       0600, nullptr, "mine", 0100600},
      {"another user's link to root's secret",
       [](const TPlantingGround& G) { return G.PlantLink("out", G.Secret()); }, 0600, ForeignLink, nullptr,
       0},
      {"another user's link to a file of root's beside it",
       [](const TPlantingGround& G) {
         return MakeFileWithMode(G / "mine", "old", 0600) + G.PlantLink("out", "mine");
       },
       0600, ForeignLink, nullptr, 0},
      {"root's link to another user's link to root's secret",
       [](const TPlantingGround& G) { return G.PlantLink("mid", G.Secret()) + MakeLink("mid", G / "out"); },
       0600, ForeignLink, nullptr, 0},
      {"root's link to another user's file",
       [](const TPlantingGround& G) {
         return G.PlantFile("theirs", "their file\n", 0666) + MakeLink("theirs", G / "out");
       },
       0600, ForeignFile, nullptr, 0},
      {"another user's file, set-user-ID and open to all",
       [](const TPlantingGround& G) { return G.PlantFile("out", "their file\n", 06777); }, 0666, ForeignFile,
       nullptr, 0},
      {"another user's empty private file",
       [](const TPlantingGround& G) { return G.PlantFile("out", "", 0600); }, 0600, ForeignFile, nullptr, 0},
  };
  const std::string Bytes = "127.0.0.1:8080:user:secret\n";
  for (const auto& Case : Cases) {
    const TPlantingGround Ground;
    ASSERT_TRUE(Ground.Ready()) << Case.What;
    ASSERT_EQ(Case.Make(Ground), "") << Case.What;
    const std::string Before = Ground.State();
    std::string Error;
    try {
      SaveFileAtomically(Ground / "out", Bytes, Case.NewFileMode);
    } catch (const EInOutError& E) {
      Error = E.Message();
    }
    if (Case.Refusal) {
      EXPECT_EQ(Error, "Cannot create file \"" + Ground / "out" + "\". " + Case.Refusal) << Case.What;
      EXPECT_EQ(Ground.State(), Before) << Case.What;
      continue;
    }
    EXPECT_EQ(Error, "") << Case.What;
    EXPECT_EQ(Ground.Sticky().Read(Case.Written), Bytes) << Case.What;
    struct stat Info {};
    ASSERT_EQ(lstat((Ground / Case.Written).c_str(), &Info), 0) << Case.What;
    EXPECT_EQ(Info.st_mode, Case.Mode) << Case.What;
    EXPECT_EQ(Info.st_uid, 0u) << Case.What;
    if (Case.Written != std::string("out")) {
      EXPECT_TRUE(fs::is_symlink(Ground / "out")) << Case.What;
    }
    EXPECT_EQ(Ground.Sticky().Listing().find(".new"), std::string::npos) << Case.What;
  }
}

// A folder that its owner may write but not list (mode 0333, a drop box)
// still takes a saved file. Root reads any folder, so another user saves.
TEST(SaveFileAtomically, WritesIntoAFolderThatMayNotBeListed) {
  REQUIRE_ROOT();
  const TPlantingGround Ground;
  ASSERT_TRUE(Ground.Ready());
  const std::string Folder = Ground / "drop";
  EXPECT_EQ(RunAsOtherUser([&]() -> std::string {
              if (mkdir(Folder.c_str(), 0700) != 0 || chmod(Folder.c_str(), 0333) != 0)
                return "cannot make the folder";
              try {
                SaveFileAtomically(Folder + "/out", "bytes", 0600);
                SaveFileAtomically(Folder + "/out", "new bytes", 0600);
                return "saved";
              } catch (const EInOutError& E) {
                return E.Message();
              }
            }),
            "saved");
  EXPECT_EQ(Ground.Sticky().Read("drop/out"), "new bytes");
}

}  // namespace
