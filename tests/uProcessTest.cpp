// Child processes, process watches and named semaphores: the platform pieces
// the slot and its driver start and meet each other with.

#include <gtest/gtest.h>

#include <cerrno>

#include "ScopedEnvironment.h"
#include "SlotTestSupport.h"
#include "TestUtils.h"
#include "uFileUtils.h"
#include "uNamedSemaphore.h"
#include "uOSUtils.h"
#include "uProcess.h"

namespace {

// Reads until end of file, an error, or 10 s without data. End of file only comes once every write
// end is closed, including the parent's copies.
std::string ReadAll(int Fd) {
  std::string Text;
  char Buffer[256];
  while (!WaitForReadable({Fd}, 10000).empty()) {
    const ssize_t Count = ReadSome(Fd, Buffer, sizeof Buffer);
    if (Count <= 0)
      break;
    Text.append(Buffer, static_cast<size_t>(Count));
  }
  return Text;
}

// A program that exits gives its code, and one killed by signal 9 reports 128 + 9 = 137. -1 means
// still running, and the second start uses the bare name sh.
TEST(ChildProcessTest, ExitCodesAndSignals) {
  TSpawnOptions Options;
  Options.Arguments = {"-c", "exit 3"};
  TChildProcess Exiting("/bin/sh", Options);
  ASSERT_TRUE(Exiting.WaitForExit(10000));
  EXPECT_EQ(Exiting.ExitCode(), 3);

  Options.Arguments = {"-c", "exec sleep 60"};
  TChildProcess Sleeping("sh", Options);
  EXPECT_TRUE(Sleeping.Running());
  EXPECT_EQ(Sleeping.ExitCode(), -1);
  Sleeping.Kill();
  ASSERT_TRUE(Sleeping.WaitForExit(10000));
  EXPECT_EQ(Sleeping.ExitCode(), 128 + 9);
}

TEST(ChildProcessTest, DescriptorsAndEnvironmentReachTheChild) {
  TPipe First = MakePipe();
  TPipe Second = MakePipe();
  TSpawnOptions Options;
  Options.Arguments = {"-c", "echo \"$SLOT_TEST_VALUE\" >&3; echo four >&4; echo out"};
  // The given environment replaces the inherited one: the parent sets the variable to "inherited",
  // but the child prints "replaced".
  Options.Environment = {"SLOT_TEST_VALUE=replaced", "PATH=/usr/bin:/bin"};
  // Each end lands on its number in the child, whatever it is here.
  Options.Descriptors = {{3, First.WriteEnd.Get()}, {4, Second.WriteEnd.Get()}};
  TScopedEnvironment Environment;
  Environment.Set("SLOT_TEST_VALUE", "inherited");
  TChildProcess Child("/bin/sh", Options);
  // The parent's write ends are closed so that ReadAll sees end of file once the child exits.
  First.WriteEnd.Close();
  Second.WriteEnd.Close();
  EXPECT_EQ(ReadAll(First.ReadEnd.Get()), "replaced\n");
  EXPECT_EQ(ReadAll(Second.ReadEnd.Get()), "four\n");
  ASSERT_TRUE(Child.WaitForExit(10000));
  EXPECT_EQ(Child.ExitCode(), 0);
}

TEST(ChildProcessTest, OutputFileTakesStandardOutputAndError) {
  TTestFolder Folder;
  TSpawnOptions Options;
  // Standard output and error both land in the file with CRLF line ends, and the failed read shows
  // standard input gives no data.
  Options.Arguments = {"-c", "echo one; echo two >&2; read line || echo no-input"};
  Options.OutputFile = Folder.Path() + "/output.txt";
  TChildProcess Child("/bin/sh", Options);
  ASSERT_TRUE(Child.WaitForExit(10000));
  EXPECT_EQ(LoadStringFromFile(Options.OutputFile), "one\r\ntwo\r\nno-input\r\n");
}

// Each failure throws EOSError from the constructor carrying the error number. A missing path and
// an unknown bare name give ENOENT, and a file without execute permission gives EACCES.
TEST(ChildProcessTest, FailedStartsCarryTheSystemError) {
  TTestFolder Folder;
  const std::string NotExecutable = Folder.Write("plain", "#!/bin/sh\n");
  const struct {
    std::string Path;
    int Error;
  } Cases[] = {
      {Folder.Path() + "/missing", ENOENT},
      {"no-such-program-anywhere", ENOENT},
      {NotExecutable, EACCES},
  };
  for (const auto& Case : Cases) {
    try {
      TChildProcess Child(Case.Path, TSpawnOptions());
      ADD_FAILURE() << "started: " << Case.Path;
    } catch (const EOSError& Error) {
      EXPECT_EQ(Error.ErrorCode(), Case.Error) << Case.Path << ": " << Error.Message();
    }
  }
}

TEST(ChildProcessTest, KillingAGroupEndsWhatTheChildStarted) {
  TPipe Output = MakePipe();
  TSpawnOptions Options;
  // The shell prints the background sleep's pid on the redirected standard output and waits, so
  // the sleep becomes a grandchild in the new group.
  Options.Arguments = {"-c", "sleep 60 & echo $!; wait"};
  Options.Descriptors = {{1, Output.WriteEnd.Get()}};
  Options.NewProcessGroup = true;
  auto Child = std::make_unique<TChildProcess>("/bin/sh", Options);
  Output.WriteEnd.Close();
  std::string Line;
  char Byte;
  // Bytes are read one at a time until a newline, giving up if 10 s pass with nothing readable.
  while (Line.find('\n') == std::string::npos && !WaitForReadable({Output.ReadEnd.Get()}, 10000).empty() &&
         ReadSome(Output.ReadEnd.Get(), &Byte, 1) == 1)
    Line += Byte;
  const int Grandchild = StrToInt(Trim(Line));
  EXPECT_EQ(ListDescendantProcesses(Child->Pid()), std::vector<int>{Grandchild});
  // The destructor kills the whole group.
  Child.reset();
  // WaitUntilEnded returns the pids still alive after the wait, so an empty vector means the
  // grandchild ended.
  EXPECT_EQ(WaitUntilEnded({Grandchild}, 10000), std::vector<int>());
}

// The state letter of /proc/<pid>/stat ('Z' for a zombie); 0 when gone.
char ProcessState(int Pid) {
  std::string Stat;
  try {
    Stat = LoadStringFromFile("/proc/" + std::to_string(Pid) + "/stat");
  } catch (const std::exception&) {
    return 0;
  }
  // The last ')' closes the command name, which may itself hold spaces or parentheses; the state
  // letter follows after one space, hence Close + 2.
  const size_t Close = Stat.rfind(')');
  return Close == std::string::npos || Close + 2 >= Stat.size() ? 0 : Stat[Close + 2];
}

TEST(ChildProcessTest, AChildThatEndsByItselfIsCollectedAtOnceWhenAsked) {
  TSpawnOptions Options;
  Options.Arguments = {"-c", "exit 4"};
  Options.NewProcessGroup = true;
  Options.ReapWhenEnded = true;
  TChildProcess Reaped("/bin/sh", Options);
  const int Pid = Reaped.Pid();
  // Nobody asks the object: the child must not stay behind as a zombie.
  ASSERT_TRUE(ProcessMessagesUntil([&] { return ProcessState(Pid) == 0; }));
  EXPECT_FALSE(Reaped.Running());
  EXPECT_EQ(Reaped.ExitCode(), 4);

  // Without the option it stays a zombie until asked, as before.
  Options.ReapWhenEnded = false;
  TChildProcess Kept("/bin/sh", Options);
  // Without reaping, the ended child stays a zombie until ExitCode collects it.
  ASSERT_TRUE(ProcessMessagesUntil([&] { return ProcessState(Kept.Pid()) == 'Z'; }));
  EXPECT_EQ(Kept.ExitCode(), 4);

  // One that is still running when its owner goes is ended and collected.
  Options.Arguments = {"-c", "exec sleep 60"};
  Options.ReapWhenEnded = true;
  int Sleeper = 0;
  {
    TChildProcess Sleeping("/bin/sh", Options);
    Sleeper = Sleeping.Pid();
    EXPECT_TRUE(Sleeping.Running());
  }
  // Leaving the scope ends and collects the running child, so its stat file is already gone.
  EXPECT_EQ(ProcessState(Sleeper), 0);
}

TEST(ProcessWatchTest, TellsWhenAnotherProcessEnds) {
  TSpawnOptions Options;
  Options.Arguments = {"-c", "exec sleep 60"};
  TChildProcess Child("/bin/sh", Options);
  // The watch may have no descriptor, so readability is only checked when Fd is non-negative,
  // while Ended is checked either way.
  const TProcessWatch Watch(Child.Pid());
  EXPECT_FALSE(Watch.Ended());
  EXPECT_TRUE(WaitForReadable({Watch.Fd()}, 0).empty());
  Child.Kill();
  if (Watch.Fd() >= 0) {
    EXPECT_FALSE(WaitForReadable({Watch.Fd()}, 10000).empty());
  }
  ASSERT_TRUE(Child.WaitForExit(10000));
  EXPECT_TRUE(Watch.Ended());
  // A watch made after the child has been collected reports it ended at once.
  EXPECT_TRUE(TProcessWatch(Child.Pid()).Ended());
}

TEST(NamedSemaphoreTest, OnePostReleasesOneWait) {
  // The process id in the name keeps parallel runs apart, and Open returns null while no semaphore
  // has that name.
  const std::string Name = "SLOT_TEST_" + std::to_string(GetCurrentProcessId());
  EXPECT_EQ(TNamedSemaphore::Open(Name), nullptr);
  const std::unique_ptr<TNamedSemaphore> Created = TNamedSemaphore::Create(Name);
  EXPECT_FALSE(Created->Wait(0));
  // A post through a second handle releases exactly one wait, so the next wait times out.
  TNamedSemaphore::Open(Name)->Post();
  EXPECT_TRUE(Created->Wait(1000));
  EXPECT_FALSE(Created->Wait(100));

  // A post left under the name by an ended process does not count.
  TNamedSemaphore::Open(Name)->Post();
  // Creating under the name again starts from zero, so the post left behind is not counted.
  const std::unique_ptr<TNamedSemaphore> Again = TNamedSemaphore::Create(Name);
  EXPECT_FALSE(Again->Wait(100));
}

TEST(NamedSemaphoreTest, TheCreatorRemovesTheName) {
  const std::string Name = "SLOT_TEST_GONE_" + std::to_string(GetCurrentProcessId());
  // The returned pointer is a temporary destroyed at the end of this statement, and destroying the
  // creator removes the name, so Open finds nothing.
  TNamedSemaphore::Create(Name);
  EXPECT_EQ(TNamedSemaphore::Open(Name), nullptr);
}

}  // namespace
