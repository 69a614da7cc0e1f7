// What killed programs leave behind: temporary folders, unfinished copies of
// the provider file and slot start events. Only what belongs to this user
// and to a process that has provably ended may go.

#include "uStaleFiles.h"

#include <fcntl.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "LeftBehind.h"
#include "ScopedEnvironment.h"
#include "ScratchFolder.h"
#include "TempFolderProgram.h"
#include "uFileIO.h"
#include "uFileUtils.h"
#include "uNamedSemaphore.h"
#include "uOSUtils.h"
#include "uSlotHandshake.h"
#include "uSysUtils.h"

namespace fs = std::filesystem;

namespace {

// Owner given to files and folders that must count as another user's. It is used only when running
// as root, since only root may chown them.
constexpr uid_t Nobody = 65534;

// The ID of a process that has ended and been collected.
// A process that runs until the object goes, and has nothing open of ours.
class TOtherProcess {
 public:
  // The child pauses forever, so Pid() stays the ID of a live process. That process is not the one
  // named in any stamp or file used here.
  TOtherProcess() {
    FPid = fork();
    if (FPid == 0)
      for (;;)
        pause();
  }
  // SIGKILL ends the child, and waitpid collects it so no zombie is left holding the ID after the
  // test.
  ~TOtherProcess() {
    kill(FPid, SIGKILL);
    waitpid(FPid, nullptr, 0);
  }
  // Copies are deleted so that only one object kills and waits for the child.
  TOtherProcess(const TOtherProcess&) = delete;
  TOtherProcess& operator=(const TOtherProcess&) = delete;
  int Pid() const { return static_cast<int>(FPid); }

 private:
  pid_t FPid;
};

// Dates the file's last change an hour back.
void MakeOld(const std::string& Path) {
  // Both the access and modification times are set to now minus 3600 s.
  timeval Times[2]{};
  gettimeofday(&Times[0], nullptr);
  Times[0].tv_sec -= 3600;
  Times[1] = Times[0];
  // lutimes changes a link itself rather than its target, so a path that is a symlink is aged
  // without touching the target.
  ASSERT_EQ(lutimes(Path.c_str(), Times), 0) << Path;
}

bool Contains(const std::vector<std::string>& List, const std::string& Item) {
  return std::find(List.begin(), List.end(), Item) != List.end();
}

// The four fields of this process's stamp: boot, PID namespace, ID, start.
TEST(StaleFiles, TempFoldersOfProcessesThatHaveEndedGoTheRestStays) {
  TScratchFolder Scratch;
  // TMPDIR points here, so both the programs and RemoveStaleTempFolders work only in this folder
  // and never in the real temporary folder.
  const std::string Tmp = Scratch / "tmp";
  ASSERT_TRUE(fs::create_directory(Tmp));
  TScopedEnvironment Environment;
  Environment.Set("TMPDIR", Tmp);

  // Programs: one killed while it ran, one still running.
  std::string Killed;
  {
    // The inner scope makes the killed program's object go before anything is swept, leaving its
    // folder as a killed run leaves it.
    TTempFolderProgram Program;
    Killed = Program.Folder();
    Program.Kill();
  }
  ASSERT_EQ(fs::path(Killed).parent_path().string(), Tmp);
  // A stamp file is named after the folder with ".owner" appended. The sweep reads it to decide
  // whether the folder's process has ended.
  ASSERT_TRUE(fs::exists(Killed + ".owner"));
  TTempFolderProgram Running;
  const std::string Alive = Running.Folder();
  ASSERT_EQ(fs::path(Alive).parent_path().string(), Tmp);

  // Each variant below changes one field of this process's own stamp, so that field alone decides
  // the case.
  const std::vector<std::string> Own = OwnStampFields();
  ASSERT_EQ(Own.size(), 4u);
  std::vector<std::string> Reused = Own, EarlierBoot = Own, OtherNamespace = Own;
  Reused[3] = "1";  // this process's ID, another start: the one that made it is gone
  EarlierBoot[0] = "00000000-0000-0000-0000-000000000000";
  OtherNamespace[1] = "pid:[1]";
  // Most rows use this same ended stamp, so only the quality a row names (its name, mode, owner or
  // link) can keep the folder.
  const std::string Ended = Stamp(EarlierBoot);

  struct TFolder {
    const char* What;
    std::string Name;
    std::string StampText;  // empty: no stamp
    bool Goes;
    std::function<void(const std::string& Path)> Change;
  };
  // The other-user row needs chown, which only root may do, so it is added only when running as
  // root.
  const bool Root = geteuid() == 0;
  std::vector<TFolder> Folders = {
      {"this process", "proxychecker-own001", Stamp(Own), false, nullptr},
      {"this process's ID, started at another time", "proxychecker-reused", Stamp(Reused), true, nullptr},
      {"an earlier boot", "proxychecker-boot01", Ended, true, nullptr},
      {"another PID namespace: cannot be told", "proxychecker-ns0001", Stamp(OtherNamespace), false, nullptr},
      {"no stamp", "proxychecker-nostmp", "", false, nullptr},
      {"a stamp that is none", "proxychecker-junk01", "not a stamp\n", false, nullptr},
      {"another program's name", "proxychecker-test-abcdef", Ended, false, nullptr},
      {"a name too short", "proxychecker-abc", Ended, false, nullptr},
      {"a folder others may read", "proxychecker-open01", Ended, false,
       [](const std::string& Path) { chmod(Path.c_str(), 0755); }},
      {"a stamp that is a link", "proxychecker-lnkstp", "", false,
       [&](const std::string& Path) {
         // The stamp is a symlink to a file holding a valid ended stamp. The row expects the
         // folder to stay anyway, so the sweep must not follow a stamp that is a link.
         SaveFileAtomically(Scratch / "stamp", Ended);
         fs::create_symlink(Scratch / "stamp", Path + ".owner");
       }},
  };
  if (Root)
    Folders.push_back({"another user's", "proxychecker-nobody", Ended, false, [](const std::string& Path) {
                         ASSERT_EQ(chown((Path + ".owner").c_str(), Nobody, Nobody), 0);
                         ASSERT_EQ(chown(Path.c_str(), Nobody, Nobody), 0);
                       }});
  for (const TFolder& Folder : Folders) {
    const std::string Path = Tmp + "/" + Folder.Name;
    // Every folder starts as 0700, and the "others may read" row loosens it afterwards through
    // Change.
    ASSERT_EQ(mkdir(Path.c_str(), 0700), 0) << Folder.What;
    // An empty StampText means no .owner file is made at all.
    if (!Folder.StampText.empty())
      SaveFileAtomically(Path + ".owner", Folder.StampText);
    if (Folder.Change)
      Folder.Change(Path);
  }
  // A link named like a folder of ours, to a folder elsewhere, and a file
  // named like one, both with a stamp of an ended process.
  const std::string Target = Scratch / "target";
  ASSERT_EQ(mkdir(Target.c_str(), 0700), 0);
  SaveFileAtomically(Target + "/kept", "x");
  fs::create_symlink(Target, Tmp + "/proxychecker-link01");
  SaveFileAtomically(Tmp + "/proxychecker-link01.owner", Ended);
  SaveFileAtomically(Tmp + "/proxychecker-file01", "x");
  SaveFileAtomically(Tmp + "/proxychecker-file01.owner", Ended);
  // Stamps whose folder is gone already: the process was killed while it
  // removed its folder, or it runs and has not made it yet.
  SaveFileAtomically(Tmp + "/proxychecker-gone01.owner", Ended);
  // An orphan stamp of this live process must stay, because the folder it names may simply not
  // have been made yet.
  SaveFileAtomically(Tmp + "/proxychecker-gone02.owner", Stamp(Own));

  const std::vector<std::string> Removed = RemoveStaleTempFolders();
  EXPECT_TRUE(Contains(Removed, Killed));
  EXPECT_FALSE(fs::exists(Killed)) << "the killed program's folder";
  EXPECT_FALSE(fs::exists(Killed + ".owner"));
  EXPECT_FALSE(Contains(Removed, Alive));
  // is_empty rather than exists checks that the running program's contents are untouched, not just
  // its folder.
  EXPECT_FALSE(fs::is_empty(Alive)) << "the running program's folder";
  EXPECT_TRUE(fs::exists(Alive + ".owner"));
  for (const TFolder& Folder : Folders) {
    const std::string Path = Tmp + "/" + Folder.Name;
    EXPECT_EQ(Contains(Removed, Path), Folder.Goes) << Folder.What;
    EXPECT_EQ(fs::exists(Path), !Folder.Goes) << Folder.What;
    // Rows without a .owner file have no stamp to check.
    if (!Folder.StampText.empty()) {
      EXPECT_EQ(fs::exists(Path + ".owner"), !Folder.Goes) << Folder.What;
    }
  }
  EXPECT_TRUE(fs::is_symlink(Tmp + "/proxychecker-link01"));
  EXPECT_TRUE(fs::exists(Target + "/kept"));
  EXPECT_TRUE(fs::exists(Tmp + "/proxychecker-file01"));
  EXPECT_TRUE(Contains(Removed, Tmp + "/proxychecker-gone01.owner"));
  EXPECT_FALSE(fs::exists(Tmp + "/proxychecker-gone01.owner"));
  EXPECT_TRUE(fs::exists(Tmp + "/proxychecker-gone02.owner"));
  // There are 4 removals: the killed run, "reused", "boot01" and the orphan "gone01" stamp. A
  // removed folder is listed once, without its stamp. An orphan stamp is listed by its own path.
  EXPECT_EQ(Removed.size(), 4u);
}

TEST(StaleFiles, UnfinishedCopiesOfTheProviderFileGoWhenTheirWriterHasEnded) {
  TScratchFolder Scratch;
  const std::string File = Scratch / "providers.xml";
  SaveFileAtomically(File, "<providers/>\r\n");
  const int Ended = EndedProcessId();
  const TOtherProcess Other;
  const std::string Own = std::to_string(getpid());
  const bool Root = geteuid() == 0;

  struct TCopy {
    const char* What;
    std::string Name;
    bool Old;  // last changed an hour ago
    bool Goes;
  };
  // Names follow "providers.xml.<ID>-<counter>.new". The malformed rows use an ended writer's ID
  // and an old date, so only the name keeps them.
  std::vector<TCopy> Copies = {
      {"its writer has ended", Format("providers.xml.%d-0.new", Ended), false, true},
      {"its ID runs another process, an hour old", Format("providers.xml.%d-3.new", Other.Pid()), true, true},
      {"its ID runs another process, just written", Format("providers.xml.%d-4.new", Other.Pid()), false,
       false},
      {"its writer has it open", "providers.xml." + Own + "-0.new", true, false},
      {"no counter", Format("providers.xml.%d.new", Ended), true, false},
      {"no process ID", "providers.xml.-0.new", true, false},
      {"letters in it", Format("providers.xml.%d-x.new", Ended), true, false},
      {"two counters", Format("providers.xml.%d-0-1.new", Ended), true, false},
      {"another file's", Format("other.xml.%d-0.new", Ended), true, false},
      {"another ending", Format("providers.xml.%d-0.new.bak", Ended), true, false},
  };
  std::vector<int> Open;
  for (const TCopy& Copy : Copies) {
    const std::string Path = Scratch / Copy.Name;
    SaveFileAtomically(Path, "<provid");
    // This process keeps its own copy open. The old own copy must stay while the old copy named
    // after the other live process goes. So a live ID only loses a file that is both old and not
    // held open.
    if (Copy.Name.starts_with("providers.xml." + Own))
      Open.push_back(open(Path.c_str(), O_RDONLY));
    if (Copy.Old)
      MakeOld(Path);
  }
  // A folder of such a name, and one of another user.
  ASSERT_EQ(mkdir((Scratch / Format("providers.xml.%d-7.new", Ended)).c_str(), 0700), 0);
  if (Root) {
    const std::string Theirs = Scratch / Format("providers.xml.%d-8.new", Ended);
    SaveFileAtomically(Theirs, "x");
    // As root, a copy owned by another user must stay even though its writer has ended.
    ASSERT_EQ(chown(Theirs.c_str(), Nobody, Nobody), 0);
  }
  // Through a link, the copies lie beside its target.
  ASSERT_EQ(mkdir((Scratch / "real").c_str(), 0700), 0);
  SaveFileAtomically(Scratch / "real/target.xml", "<providers/>\r\n");
  // The link points to real/target.xml, so copies made through it lie in real/ under the target's
  // name.
  fs::create_symlink("real/target.xml", Scratch / "link.xml");
  const std::string BesideTarget = Scratch / Format("real/target.xml.%d-0.new", Ended);
  SaveFileAtomically(BesideTarget, "x");

  const std::vector<std::string> Removed = RemoveStaleNewFiles(File);
  for (const TCopy& Copy : Copies)
    EXPECT_EQ(fs::exists(Scratch / Copy.Name), !Copy.Goes) << Copy.What;
  // Exactly 2 go: the ended writer's copy and the hour-old copy under the live other process's ID.
  EXPECT_EQ(Removed.size(), 2u);
  EXPECT_TRUE(fs::is_directory(Scratch / Format("providers.xml.%d-7.new", Ended)));
  if (Root) {
    EXPECT_TRUE(fs::exists(Scratch / Format("providers.xml.%d-8.new", Ended)));
  }
  // Sweeping providers.xml leaves copies of other files alone, even ended ones.
  EXPECT_TRUE(fs::exists(BesideTarget));
  // Given the link, the sweep resolves it and removes only the copy beside the target.
  EXPECT_EQ(RemoveStaleNewFiles(Scratch / "link.xml"), std::vector<std::string>{BesideTarget});
  EXPECT_FALSE(fs::exists(BesideTarget));
  for (const int Handle : Open)
    close(Handle);
}

// Semaphores live in one folder for the whole machine: the test uses names
// of process IDs it controls and removes them all when it ends.
class TSemaphores {
 public:
  // Every name ever left is unlinked, so the machine-wide semaphore folder is clean after the test
  // whatever failed.
  ~TSemaphores() {
    for (const std::string& Name : FNames)
      sem_unlink(("/" + Name).c_str());
  }
  // Leaves the semaphore Name behind, as a killed creator does.
  std::string Leave(const std::string& Name) {
    FNames.push_back(Name);
    // An unlink first lets O_EXCL create a fresh semaphore even if an earlier run left one behind.
    sem_unlink(("/" + Name).c_str());
    sem_t* Handle = sem_open(("/" + Name).c_str(), O_CREAT | O_EXCL, 0600, 0);
    EXPECT_NE(Handle, SEM_FAILED) << Name;
    // The handle is closed but the name is not unlinked, so the semaphore stays behind unheld.
    if (Handle != SEM_FAILED)
      sem_close(Handle);
    return "/dev/shm/sem." + Name;
  }
  bool Exists(const std::string& Name) const { return fs::exists("/dev/shm/sem." + Name); }

 private:
  std::vector<std::string> FNames;
};

TEST(StaleFiles, StartEventsGoWhenTheirProcessHasEnded) {
  const int Ended = EndedProcessId();
  // Both are live processes that do not hold a semaphore. Only the age of the semaphore made for
  // each tells their rows apart.
  const TOtherProcess Other, Young;
  TSemaphores Semaphores;
  const bool Root = geteuid() == 0;

  MakeOld(Semaphores.Leave(GetStartEventName(Ended)));
  MakeOld(Semaphores.Leave(GetStartEventName(Other.Pid())));
  // Young's semaphore is left at its new date, so the live process's ID alone may not remove it.
  Semaphores.Leave(GetStartEventName(Young.Pid()));
  // This process holds its own, as the slot driver does while a slot starts.
  const std::string OwnName = GetStartEventName(getpid());
  MakeOld(Semaphores.Leave(OwnName));
  // Opening and keeping a handle makes this process hold its own semaphore through the sweep, so
  // it must stay although it is old.
  sem_t* Held = sem_open(("/" + OwnName).c_str(), 0);
  ASSERT_NE(Held, SEM_FAILED);
  const std::string LeadingZero = "SLOT_PARENT_ID_0" + std::to_string(Ended);
  MakeOld(Semaphores.Leave(LeadingZero));
  const std::string OtherName = "OTHER_PARENT_ID_" + std::to_string(Ended);
  MakeOld(Semaphores.Leave(OtherName));
  const int EndedToo = EndedProcessId();
  // This semaphore is not aged. Without root its process has ended, so it goes. With root, chown
  // makes it another user's and it stays.
  const std::string TheirsPath = Semaphores.Leave(GetStartEventName(EndedToo));
  if (Root) {
    ASSERT_EQ(chown(TheirsPath.c_str(), Nobody, Nobody), 0);
  }

  // The name function is passed in, so only names it would produce for some ID are considered.
  const std::vector<std::string> Removed = TNamedSemaphore::RemoveAbandoned(GetStartEventName);
  const struct {
    const char* What;
    std::string Name;
    bool Goes;
  } Cases[] = {
      {"its process has ended", GetStartEventName(Ended), true},
      {"its ID runs a process that does not hold it, an hour old", GetStartEventName(Other.Pid()), true},
      {"its ID runs a process that does not hold it, just made", GetStartEventName(Young.Pid()), false},
      {"its process holds it", OwnName, false},
      {"a name of another form", LeadingZero, false},
      {"another name", OtherName, false},
      {"another user's", GetStartEventName(EndedToo), !Root},
  };
  for (const auto& Case : Cases) {
    EXPECT_EQ(Semaphores.Exists(Case.Name), !Case.Goes) << Case.What;
    EXPECT_EQ(Contains(Removed, Case.Name), Case.Goes) << Case.What;
  }
  // The own handle is closed only after the sweep, so it was held the whole time.
  sem_close(Held);
}

TEST(StaleFiles, RemoveStaleFilesSweepsAllThree) {
  TScratchFolder Scratch;
  // TLeftBehind leaves one of each kind: a killed run's temporary folder, an unfinished copy of
  // this file and a start event.
  const TLeftBehind Left(Scratch / "providers.xml");
  TScopedEnvironment Environment;
  // TMPDIR is set to the folder the fixture filled, so the temporary folder sweep looks there.
  Environment.Set("TMPDIR", Left.Tmp());

  // A single call must remove all three, and each kind shows up in the returned list.
  const std::vector<std::string> Removed = RemoveStaleFiles(Scratch / "providers.xml");
  EXPECT_TRUE(Contains(Removed, Left.KilledRun()));
  EXPECT_TRUE(Contains(Removed, Left.Copy()));
  EXPECT_TRUE(Contains(Removed, Left.StartEvent()));
  EXPECT_FALSE(fs::exists(Left.KilledRun()));
  EXPECT_FALSE(fs::exists(Left.Copy()));
  EXPECT_FALSE(Left.StartEventExists());
}

}  // namespace
