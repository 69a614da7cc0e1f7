#include "uFileUtils.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <thread>
#include <vector>

#include "PlantedFiles.h"
#include "ScopedEnvironment.h"
#include "TestUtils.h"
#include "uFileIO.h"
#include "uOSUtils.h"
#include "uSysUtils.h"

namespace fs = std::filesystem;

namespace {

// A scratch folder removed after the test.
class TScratch {
 public:
  TScratch() : FPath(MakePrivateTempFolder("proxychecker-test")) {}
  ~TScratch() { fs::remove_all(FPath); }
  std::string operator/(const std::string& Name) const { return FPath + "/" + Name; }
  const std::string& Path() const { return FPath; }

 private:
  std::string FPath;
};

// The name counter and the folder belong to a process: a child starts afresh
// whatever this process has handed out already.
TEST(TempFiles, NamesCountUpFromZeroAcrossExtensionsInAPrivateFolder) {
  MakeTempFileName();
  const std::string Outcome = RunInChildProcess([] {
    const std::string Folder = GetTempFolder();
    std::string Text = Folder;
    for (const char* Ext : {"tmp", "inj", "cfg"}) {
      const std::string Name = Ext == std::string("tmp") ? MakeTempFileName() : MakeTempFileName(Ext);
      Text += " " + (Name.rfind(Folder, 0) == 0 ? Name.substr(Folder.size()) : Name);
    }
    struct stat Info {};
    if (stat(Folder.c_str(), &Info) == 0 && S_ISDIR(Info.st_mode))
      Text += Format(" mode %o owner %d", Info.st_mode & 0777, static_cast<int>(Info.st_uid));
    // Beside the folder, the stamp by which a later start tells whether this
    // process has ended; in the folder, nothing but the temporary files.
    const std::string Stamp = Folder.substr(0, Folder.size() - 1) + ".owner";
    if (stat(Stamp.c_str(), &Info) == 0 && LoadStringFromFile(Stamp) == WithCRLFLines(GetProcessStamp()))
      Text += Format(" stamp mode %o", Info.st_mode & 0777);
    if (fs::is_empty(Folder))
      Text += " empty";
    return Text;
  });
  const size_t Space = Outcome.find(' ');
  ASSERT_NE(Space, std::string::npos) << Outcome;
  const std::string Folder = Outcome.substr(0, Space);
  EXPECT_EQ(Folder.back(), '/');
  EXPECT_NE(Folder, GetTempFolder());
  EXPECT_EQ(Outcome.substr(Space + 1), "tmp0000000.tmp tmp0000001.inj tmp0000002.cfg mode 700 owner " +
                                           std::to_string(getuid()) + " stamp mode 600 empty");
}

TEST(TempFiles, EachProcessHasItsOwnFolderRemovedAtExit) {
  const std::string Ours = GetTempFolder();
  const std::string Theirs = RunInChildProcess([] {
    // It leaves a file behind and ends normally: the exit clean-up removes it.
    SaveStringToFile(MakeTempFileName(), "left behind");
    return GetTempFolder();
  });
  ASSERT_FALSE(Theirs.empty());
  EXPECT_NE(Theirs, Ours);
  EXPECT_FALSE(fs::exists(Theirs));
  EXPECT_FALSE(fs::exists(Theirs.substr(0, Theirs.size() - 1) + ".owner"));
  EXPECT_TRUE(fs::is_directory(Ours));
}

TEST(TempFiles, DeleteRemovesWhatIsLeftAndSkipsWhatIsGone) {
  const std::string Kept = MakeTempFileName();
  const std::string Gone = MakeTempFileName();
  const std::string Foreign = GetTempFolder() + "not-ours.txt";
  SaveStringToFile(Kept, "x");
  SaveStringToFile(Gone, "y");
  SaveStringToFile(Foreign, "z");
  ASSERT_TRUE(RemoveFile(Gone));

  DeleteTempFiles();
  EXPECT_FALSE(IsExistingFile(Kept));
  EXPECT_FALSE(IsExistingFile(Gone));
  EXPECT_TRUE(IsExistingFile(Foreign));
  RemoveFile(Foreign);
}

TEST(TempFiles, NamesAreUniqueAcrossThreads) {
  constexpr int Threads = 4, PerThread = 500;
  std::vector<std::vector<std::string>> Names(Threads);
  std::vector<std::thread> Workers;
  for (int T = 0; T < Threads; ++T)
    Workers.emplace_back([&Names, T] {
      for (int I = 0; I < PerThread; ++I)
        Names[static_cast<size_t>(T)].push_back(MakeTempFileName());
    });
  for (auto& Worker : Workers)
    Worker.join();
  std::set<std::string> Unique;
  for (const auto& List : Names)
    Unique.insert(List.begin(), List.end());
  EXPECT_EQ(Unique.size(), static_cast<size_t>(Threads * PerThread));
}

TEST(FileUtils, ExistenceAndRemoval) {
  TScratch Scratch;
  const std::string File = Scratch / "a.txt";
  EXPECT_FALSE(IsExistingFile(File));
  EXPECT_FALSE(RemoveFile(File));
  SaveStringToFile(File, "");
  EXPECT_TRUE(IsExistingFile(File));
  EXPECT_FALSE(IsExistingFile(Scratch.Path()));  // a folder is not a file
  EXPECT_TRUE(RemoveFile(File));
  EXPECT_FALSE(IsExistingFile(File));
}

TEST(FileUtils, SaveCreatesFoldersAndWritesExactBytes) {
  TScratch Scratch;
  const std::string File = Scratch / "one/two/file.bin";
  const std::string Bytes("a\0b\r\nc", 6);
  SaveStringToFile(File, Bytes + "tail");
  SaveStringToFile(File, Bytes);  // truncates
  std::string Read;
  {
    FILE* F = fopen(File.c_str(), "rb");
    ASSERT_NE(F, nullptr);
    char Buffer[64];
    Read.assign(Buffer, fread(Buffer, 1, sizeof Buffer, F));
    fclose(F);
  }
  EXPECT_EQ(Read, Bytes);
}

TEST(FileUtils, SaveIntoAFileAsFolderRaises) {
  TScratch Scratch;
  SaveStringToFile(Scratch / "plain", "");
  EXPECT_THROW(SaveStringToFile(Scratch / "plain/inner", "x"), EInOutError);
}

TEST(FileUtils, LoadNormalisesLineBreaksToCrLf) {
  struct TCase {
    const char* Name;
    std::string Raw;
    std::string Loaded;
  };
  const TCase Cases[] = {
      {"empty", "", ""},
      {"LF", "a\nb", "a\r\nb\r\n"},
      {"CR LF kept", "a\r\nb\r\n", "a\r\nb\r\n"},
      {"lone CR", "a\rb", "a\r\nb\r\n"},
      {"CR then CR LF", "a\r\r\nb", "a\r\n\r\nb\r\n"},
      {"empty lines", "\n\n", "\r\n\r\n"},
      {"no break at all", "abc", "abc\r\n"},
      {"zero byte kept", std::string("a\0b", 3), std::string("a\0b\r\n", 5)},
  };
  TScratch Scratch;
  for (const TCase& C : Cases) {
    const std::string File = Scratch / "f.txt";
    SaveStringToFile(File, C.Raw);
    EXPECT_EQ(LoadStringFromFile(File), C.Loaded) << "case: " << C.Name;
  }
  EXPECT_THROW(LoadStringFromFile(Scratch / "missing"), EInOutError);
}

TEST(FileUtils, AppendCreatesTheFileAndEndsLinesWithCrLf) {
  TScratch Scratch;
  const std::string File = Scratch / "log.txt";
  EXPECT_TRUE(AppendLineToFile(File, "first"));
  EXPECT_TRUE(AppendLineToFile(File, "second"));
  EXPECT_EQ(LoadStringFromFile(File), "first\r\nsecond\r\n");
}

TEST(FileUtils, AppendGivesUpAfterItsRetries) {
  TScratch Scratch;
  SaveStringToFile(Scratch / "plain", "");
  // A path below a plain file can never be opened, whoever we are.
  try {
    AppendLineToFile(Scratch / "plain/log.txt", "x");
    FAIL() << "no exception";
  } catch (const EInOutError& E) {
    EXPECT_NE(E.Message().find("plain/log.txt"), std::string::npos) << E.Message();
  }
}

// The log is appended to in place: in a sticky folder any user may write,
// root follows only its own links to its own file, and neither writes nor
// sets aside what another user planted there.
TEST(Log, NeverGoesThroughAnotherUsersLinkOrIntoTheirFile) {
  REQUIRE_ROOT();
  const struct {
    const char* What;
    // Lays out what the log meets; "" or what went wrong.
    std::string (*Make)(const TPlantingGround& Ground);
    const char* Refusal;  // the reason given, or nullptr when the entries go in
    const char* Written;  // then the file that holds AppendLineToFile's line
  } Cases[] = {
      {"root's link to root's log is followed",
       [](const TPlantingGround& G) {
         return MakeFileWithMode(G / "mine.log", "", 0644) + MakeLink("mine.log", G / "run.log");
       },
       nullptr, "mine.log"},
      {"another user's link to root's secret",
       [](const TPlantingGround& G) { return G.PlantLink("run.log", G.Secret()); },
       "It is a link owned by another user", nullptr},
      {"another user's log",
       [](const TPlantingGround& G) { return G.PlantFile("run.log", "their log\n", 0666); },
       "It belongs to another user", nullptr},
      {"root's link to another user's file",
       [](const TPlantingGround& G) {
         return G.PlantFile("theirs", "their log\n", 0666) + MakeLink("theirs", G / "run.log");
       },
       "It belongs to another user", nullptr},
  };
  for (const auto& Case : Cases) {
    const TPlantingGround Ground;
    ASSERT_TRUE(Ground.Ready()) << Case.What;
    ASSERT_EQ(Case.Make(Ground), "") << Case.What;
    const std::string Before = Ground.State();
    const std::string Log = Ground / "run.log";
    // A limit of one byte sets the log aside before every entry.
    const std::function<void()> Writers[] = {[&] { AppendLineToFile(Log, "appended"); },
                                             [&] { WriteLogEntry(Log, "logged", 1); }};
    for (const auto& Write : Writers) {
      std::string Error;
      try {
        Write();
      } catch (const EInOutError& E) {
        Error = E.Message();
      }
      if (Case.Refusal) {
        EXPECT_EQ(Error, "Cannot open file \"" + Log + "\". " + Case.Refusal) << Case.What;
        EXPECT_EQ(Ground.State(), Before) << Case.What;
      } else {
        EXPECT_EQ(Error, "") << Case.What;
      }
    }
    if (!Case.Refusal) {
      EXPECT_EQ(Ground.Sticky().Read(Case.Written), "appended\r\n") << Case.What;
      // The log as it was (the link) was set aside before the entry.
      EXPECT_TRUE(fs::is_symlink(Ground / "run.log.1")) << Case.What;
      EXPECT_NE(Ground.Sticky().Read("run.log").find(": logged\r\n"), std::string::npos) << Case.What;
    }
  }
}

TEST(Log, EntryStampsOnlyTheFirstLine) {
  const std::string Entry = FormatLogEntry("line one\r\nline two");
  const size_t Separator = Entry.find(": ");
  ASSERT_NE(Separator, std::string::npos);
  EXPECT_EQ(Entry.substr(Separator), ": line one\r\nline two");
  EXPECT_EQ(Entry.find(": ", Separator + 2), std::string::npos);
}

TEST(Log, EveryLineOfAnEntryEndsWithCrLfAndNoEmptyLineFollows) {
  struct TCase {
    const char* Name;
    std::string Text;
    // The file's bytes after the stamp and ": ".
    std::string Logged;
  };
  const TCase Cases[] = {
      {"one line", "Navigate: http://example.com/", "Navigate: http://example.com/\r\n"},
      {"CR LF kept", "line one\r\nline two", "line one\r\nline two\r\n"},
      {"LF becomes CR LF", "var a;\nvar b;", "var a;\r\nvar b;\r\n"},
      {"lone CR becomes CR LF", "a\rb", "a\r\nb\r\n"},
      {"a closing LF ends the entry", "function f() {\n}\n", "function f() {\r\n}\r\n"},
      {"a closing CR LF ends the entry", "x\r\n", "x\r\n"},
      {"an empty line inside is kept", "a\n\nb", "a\r\n\r\nb\r\n"},
      {"an empty line before the end is kept", "a\n\n", "a\r\n\r\n"},
      {"empty text", "", "\r\n"},
      {"a peer's control bytes", "HTTP/1.0 200 \x1b]0;title\x07\x1b[2J\tx", "HTTP/1.0 200 ?]0;title??[2J\tx\r\n"},
      {"a page's password", "Navigate: http://me:secret@127.0.0.1/p", "Navigate: http://me:***@127.0.0.1/p\r\n"},
  };
  TScratch Scratch;
  const std::string File = Scratch / "run.log";
  for (const TCase& C : Cases) {
    RemoveFile(File);
    WriteLogEntry(File, C.Text);
    std::string Raw;
    ASSERT_TRUE(ReadWholeFile(File, Raw)) << "case: " << C.Name;
    const size_t Separator = Raw.find(": ");
    ASSERT_NE(Separator, std::string::npos) << "case: " << C.Name;
    EXPECT_EQ(Raw.substr(Separator + 2), C.Logged) << "case: " << C.Name;
  }
}

TEST(Log, RotatesToDotOneBeforeItWouldPassItsLimit) {
  TScratch Scratch;
  const std::string File = Scratch / "run.log";
  const auto Read = [&](const std::string& Name) {
    std::string Bytes;
    ReadWholeFile(Name, Bytes);
    return Bytes;
  };
  // Whatever the stamp's length, two of these entries fit in 200 bytes and
  // three do not.
  const auto Entry = [](char Mark) { return std::string(60, Mark); };
  const struct {
    std::string Text;
    std::string Log;       // the marks of the entries in the log after the write
    std::string Previous;  // and in run.log.1
  } Steps[] = {
      {Entry('a'), "a", ""},
      {Entry('b'), "ab", ""},
      {Entry('c'), "c", "ab"},
      {Entry('d'), "cd", "ab"},
      {Entry('e'), "e", "cd"},
      {std::string(300, 'f'), "f", "e"},  // an entry larger than the limit stands alone
      {Entry('g'), "g", "f"},
  };
  const auto Marks = [](const std::string& Bytes) {
    std::string Result;
    for (size_t At = Bytes.find(": "); At != std::string::npos; At = Bytes.find(": ", At + 2))
      Result += Bytes[At + 2];
    return Result;
  };
  for (const auto& Step : Steps) {
    WriteLogEntry(File, Step.Text, 200);
    const std::string Log = Read(File), Previous = Read(File + ".1");
    EXPECT_EQ(Marks(Log), Step.Log) << "after " << Step.Text[0];
    EXPECT_EQ(Marks(Previous), Step.Previous) << "after " << Step.Text[0];
    if (Step.Text.size() < 200) {
      EXPECT_LE(Log.size(), 200u) << "after " << Step.Text[0];
    }
  }

  // The program's own limit: 10 MiB.
  RemoveFile(File);
  RemoveFile(File + ".1");
  const std::string Mebibyte(1024 * 1024 - 64, 'm');
  for (int I = 0; I < 11; ++I)
    WriteLogEntry(File, Mebibyte);
  struct stat Info {};
  ASSERT_EQ(stat(File.c_str(), &Info), 0);
  EXPECT_LE(Info.st_size, 10 * 1024 * 1024);
  EXPECT_TRUE(IsExistingFile(File + ".1"));
}

TEST(Log, DateTimeLeavesOutTheTimeAtMidnight) {
  TScopedEnvironment Environment;
  Environment.Set("TZ", "UTC");
  const std::string Midnight = DateTimeToStr(86400);
  const std::string Later = DateTimeToStr(86400 + 1);
  EXPECT_EQ(Midnight.find(' '), std::string::npos) << Midnight;
  EXPECT_EQ(Later.substr(0, Midnight.size() + 1), Midnight + " ") << Later;
  EXPECT_NE(Later.find("00:00:01"), std::string::npos) << Later;
  // A millisecond past midnight is not midnight.
  EXPECT_NE(DateTimeToStr(86400, 5), Midnight);
}

TEST(Log, NameSitsBesideTheExecutableOrInTheStateFolder) {
  const std::string Executable = GetExecutablePath();
  EXPECT_EQ(GetLogFileName(), Executable + ".log");
  TScratch State;
  EXPECT_EQ(GetLogFileName(State / "checker.exe"), State / "checker.log");

  std::string Log;
  {
    TScopedEnvironment Environment;
    Environment.Set("XDG_STATE_HOME", State.Path());
    Log = GetLogFileName("/nonexistent-folder/proxychecker");
  }
  EXPECT_EQ(Log, State / "proxychecker/proxychecker.log");
  EXPECT_TRUE(fs::is_directory(State / "proxychecker"));
}

}  // namespace
