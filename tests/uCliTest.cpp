// proxychecker-cli as a user runs it: a child process with its own standard
// streams, against fake proxies on 127.0.0.1.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QRegularExpression>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include <memory>

#include "LeftBehind.h"
#include "LoopbackServers.h"
#include "PlantedFiles.h"
#include "ScopedEnvironment.h"
#include "ScratchFolder.h"
#include "SlotTestSupport.h"
#include "TestUtils.h"
#include "uFileUtils.h"
#include "uLocalNetwork.h"
#include "uHeadlessBrowser.h"
#include "uOSUtils.h"
#include "uProxyProvider.h"
#include "uXMLStoringImp.h"

extern char** environ;

namespace {

// The program under test, started with its streams in files of a scratch
// folder, or its standard error on a terminal of its own.
class TCliProcess {
 public:
  // Extra: "NAME=VALUE" entries that the child gets beside (or instead of)
  // this process's own. The child speaks Russian unless Extra sets
  // PROXYCHECKER_LANG.
  // Launcher: a program (absolute path) and its arguments that start the
  // program under test, which follows them with its own arguments.
  TCliProcess(const std::vector<std::string>& Arguments, const std::string& Input = {},
              const std::vector<std::string>& Extra = {}, bool ErrorsOnTerminal = false,
              const std::vector<std::string>& Launcher = {}) {
    SaveStringToFile(FFolder / "in", Input);
    posix_spawn_file_actions_t Actions;
    posix_spawn_file_actions_init(&Actions);
    posix_spawn_file_actions_addopen(&Actions, 0, (FFolder / "in").c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&Actions, 1, (FFolder / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    std::string TerminalName;
    if (ErrorsOnTerminal) {
      FTerminal = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
      if (FTerminal < 0 || grantpt(FTerminal) != 0 || unlockpt(FTerminal) != 0)
        return;
      TerminalName = ptsname(FTerminal);
      // Held open here too, so the terminal's output stays readable after
      // the child has gone.
      FTerminalSide = ::open(TerminalName.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
      fcntl(FTerminal, F_SETFL, fcntl(FTerminal, F_GETFL) | O_NONBLOCK);
      posix_spawn_file_actions_addopen(&Actions, 2, TerminalName.c_str(), O_RDWR | O_NOCTTY, 0);
    } else {
      posix_spawn_file_actions_addopen(&Actions, 2, (FFolder / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                       0600);
    }
    std::vector<std::string> Words = Launcher;
    Words.push_back(PROXYCHECKER_CLI);
    Words.insert(Words.end(), Arguments.begin(), Arguments.end());
    std::vector<char*> Argv;
    for (std::string& Word : Words)
      Argv.push_back(Word.data());
    Argv.push_back(nullptr);
    std::vector<std::string> Environment(Extra);
    if (std::none_of(Extra.begin(), Extra.end(),
                     [](const std::string& E) { return E.rfind("PROXYCHECKER_LANG=", 0) == 0; }))
      Environment.push_back("PROXYCHECKER_LANG=ru");
    for (char** Entry = environ; *Entry != nullptr; ++Entry) {
      const std::string Line = *Entry;
      const std::string Name = Line.substr(0, Line.find('=') + 1);
      if (std::none_of(Extra.begin(), Extra.end(),
                       [&](const std::string& E) { return E.rfind(Name, 0) == 0; }))
        Environment.push_back(Line);
    }
    std::vector<char*> Envp;
    for (std::string& Entry : Environment)
      Envp.push_back(Entry.data());
    Envp.push_back(nullptr);
    FStarted = posix_spawn(&FPid, Words.front().c_str(), &Actions, nullptr, Argv.data(), Envp.data()) == 0;
    posix_spawn_file_actions_destroy(&Actions);
  }
  ~TCliProcess() {
    if (FPid > 0 && !FEnded) {
      kill(FPid, SIGKILL);
      waitpid(FPid, nullptr, 0);
    }
    for (const int Handle : {FTerminal, FTerminalSide})
      if (Handle >= 0)
        ::close(Handle);
  }

  // The exit status, or -1 when it has not ended within TimeoutMs (it is
  // then killed), or 128 + signal.
  int Wait(uint32_t TimeoutMs = 30000) {
    if (!FStarted)
      return -2;
    int Status = 0;
    // A terminal is read while the child runs: a full one would stop it.
    const bool Ended = ProcessMessagesUntil(
        [&] {
          ReadTerminal();
          return waitpid(FPid, &Status, WNOHANG) == FPid;
        },
        TimeoutMs);
    ReadTerminal();
    if (!Ended)
      return -1;
    FEnded = true;
    return WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status);
  }
  void Signal(int Number) { kill(FPid, Number); }
  // Ctrl-C, and a second one while the stop waits.
  void InterruptTwice() {
    Signal(SIGINT);
    SleepMs(200);
    Signal(SIGINT);
  }

  std::string Out() const { return FFolder.Read("out"); }
  // Standard error, or what reached the terminal (its line ends as CR LF).
  std::string Err() const { return FTerminal >= 0 ? FTerminalText : FFolder.Read("err"); }

 private:
  void ReadTerminal() {
    if (FTerminal < 0)
      return;
    char Buffer[4096];
    for (ssize_t Count; (Count = ::read(FTerminal, Buffer, sizeof Buffer)) > 0;)
      FTerminalText.append(Buffer, static_cast<size_t>(Count));
  }

  TScratchFolder FFolder;
  pid_t FPid = -1;
  bool FStarted = false;
  bool FEnded = false;
  int FTerminal = -1;
  int FTerminalSide = -1;
  std::string FTerminalText;
};

std::string Lines(const std::vector<std::string>& Items) {
  std::string Text;
  for (const std::string& Item : Items)
    Text += Item + "\n";
  return Text;
}

TEST(Cli, ListFromStandardInputPrintsOnlyTheWorkingProxies) {
  TLoopbackProxy Working(TProxyBehaviour::Tunnel);
  TClosedPort Closed;
  TCliProcess Cli({"--list", "-", "--no-slot", "--threads", "4"},
                  Lines({Working.Definition(), "", Closed.Definition(), "not a proxy"}));
  ASSERT_EQ(Cli.Wait(), 0) << Cli.Err();
  EXPECT_EQ(Cli.Out(), Working.Definition() + "\n");
  // Not a terminal: no progress, only the summary.
  EXPECT_NE(Cli.Err().find("Найдено 1, отсеяно 2, дубликатов 0, всего 3\n"), std::string::npos) << Cli.Err();
  EXPECT_EQ(Cli.Err().rfind("Завершено за ", 0), 0u) << Cli.Err();
}

TEST(Cli, ProviderFileRunsItsEnabledProviders) {
  TLoopbackProxy Enabled(TProxyBehaviour::Tunnel), Disabled(TProxyBehaviour::Tunnel);
  TLoopbackSite Site(MakeReply("200 OK", "<p>" + Enabled.Definition() + "</p>"));
  TScratchFolder Folder;
  TProxyProviders Providers;
  static_cast<TProxyURLListProvider*>(Providers.CreateProvider(ptProxyURLList))->URLList() = {Site.URL("/")};
  auto* Off = static_cast<TProxyListProvider*>(Providers.CreateProvider(ptProxyList));
  Off->ProxyList() = {Disabled.Definition()};
  Off->SetEnabled(false);
  SaveToXMLFile(Providers, Folder / "providers.xml", "providers");

  TCliProcess Cli({"--providers", Folder / "providers.xml", "--no-slot"});
  ASSERT_EQ(Cli.Wait(), 0) << Cli.Err();
  EXPECT_EQ(Cli.Out(), Enabled.Definition() + "\n");
  EXPECT_EQ(Disabled.Connections(), 0);
}

// libcurl and its libraries are half the start-up time of a run that does not
// use them; the dynamic loader's own log shows when they come in.
TEST(Cli, OnlyARunThatDownloadsLoadsLibcurl) {
  TLoopbackProxy Working(TProxyBehaviour::Tunnel);
  TLoopbackSite Site(MakeReply("200 OK", "<p>" + Working.Definition() + "</p>"));
  const std::vector<std::string> LoaderLog = {"LD_DEBUG=files"};
  TCliProcess Checks({"--list", "-", "--no-slot"}, Lines({Working.Definition()}), LoaderLog);
  ASSERT_EQ(Checks.Wait(), 0) << Checks.Err();
  EXPECT_EQ(Checks.Out(), Working.Definition() + "\n");
  EXPECT_NE(Checks.Err().find("file=libQt6Core.so"), std::string::npos) << "no loader log";
  EXPECT_EQ(Checks.Err().find("libcurl.so"), std::string::npos);

  TScratchFolder Folder;
  TProxyProviders Providers;
  static_cast<TProxyURLListProvider*>(Providers.CreateProvider(ptProxyURLList))->URLList() = {Site.URL("/")};
  SaveToXMLFile(Providers, Folder / "providers.xml", "providers");
  TCliProcess Download({"--providers", Folder / "providers.xml", "--no-slot"}, {}, LoaderLog);
  ASSERT_EQ(Download.Wait(), 0) << Download.Err();
  EXPECT_EQ(Download.Out(), Working.Definition() + "\n");
  EXPECT_NE(Download.Err().find("file=libcurl.so.4"), std::string::npos);
}

TEST(Cli, WhatKilledRunsLeftBehindGoesAtTheStart) {
  TScratchFolder Folder;
  // The private folder of a killed run and an unfinished copy of a provider
  // file whose writer has ended; beside them a folder of this process, which
  // runs.
  const TLeftBehind Left(Folder / "providers.xml");
  const std::string Tmp = Left.Tmp(), Killed = Left.KilledRun(), Copy = Left.Copy();
  const std::string Alive = Tmp + "/proxychecker-alive";
  ASSERT_EQ(mkdir(Alive.c_str(), 0700), 0);
  SaveStringToFile(Alive + ".owner", GetProcessStamp());
  TClosedPort Closed;
  TProxyProviders Providers;
  static_cast<TProxyListProvider*>(Providers.CreateProvider(ptProxyList))->ProxyList() = {
      Closed.Definition()};
  SaveToXMLFile(Providers, Folder / "providers.xml", "providers");

  // A run of typed lists uses no provider file and leaves copies of one alone.
  TCliProcess Listed({"--list", "-", "--no-slot"}, Lines({Closed.Definition()}), {"TMPDIR=" + Tmp});
  ASSERT_EQ(Listed.Wait(), 0) << Listed.Err();
  EXPECT_FALSE(std::filesystem::exists(Killed));
  EXPECT_TRUE(std::filesystem::exists(Alive));
  EXPECT_TRUE(std::filesystem::exists(Copy));

  TCliProcess Provided({"--providers", Folder / "providers.xml", "--no-slot"}, {}, {"TMPDIR=" + Tmp});
  ASSERT_EQ(Provided.Wait(), 0) << Provided.Err();
  EXPECT_FALSE(std::filesystem::exists(Copy));
  EXPECT_TRUE(std::filesystem::exists(Alive));
}

TEST(Cli, BadOptionsAndInputsEndWithStatus2AndOneLine) {
  TScratchFolder Folder;
  SaveStringToFile(Folder / "broken.xml", "<providers><x provider_type=\"9\"/></providers>");
  // Files that would keep the start waiting or reading for ever.
  ASSERT_EQ(mkfifo((Folder / "fifo").c_str(), 0600), 0);
  SaveStringToFile(Folder / "huge.xml", "");
  std::filesystem::resize_file(Folder / "huge.xml", (size_t{256} << 20) + 1);  // sparse
  struct TCase {
    std::vector<std::string> Arguments;
    std::string Message;
  };
  const TCase Cases[] = {
      {{"--threads", "0"}, "proxychecker-cli: --threads must be at least 1\n"},
      {{"--mode", "turbo"}, "proxychecker-cli: --mode: 'turbo' is not one of port, internal, public, judge\n"},
      {{"--list", Folder / "missing.txt"}, "missing.txt"},
      {{"--list", Folder.Path()}, "is a folder"},
      {{"--providers", Folder / "none.xml"}, "none.xml: no such provider file"},
      {{"--providers", Folder / "broken.xml"}, "broken.xml: Unknown provider type"},
      {{"--list", "/dev/zero"}, "/dev/zero: not a list of proxies (a NUL byte at offset 0)"},
      {{"--providers", Folder / "fifo"}, "fifo\". Not a regular file"},
      {{"--providers", "/dev/zero"}, "/dev/zero\". Not a regular file"},
      {{"--providers", Folder / "huge.xml"}, "huge.xml\". It is larger than 256 MiB"},
      {{"--mode", "public", "--ca-file", Folder / "fifo"}, "--ca-file: " + Folder / "fifo" + ": Not a regular file"},
      {{"--mode", "public", "--ca-file", Folder / "none.pem"}, "--ca-file: " + Folder / "none.pem" + ": no such file"},
  };
  for (const TCase& C : Cases) {
    TCliProcess Cli(C.Arguments);
    EXPECT_EQ(Cli.Wait(), 2) << C.Arguments[0];
    const std::string Err = Cli.Err();
    EXPECT_NE(Err.find(C.Message), std::string::npos) << Err;
    EXPECT_EQ(std::count(Err.begin(), Err.end(), '\n'), 1) << Err;
    EXPECT_TRUE(Cli.Out().empty());
  }

  TCliProcess Help({"--help"});
  EXPECT_EQ(Help.Wait(), 0);
  EXPECT_NE(Help.Out().find("--read-timeout"), std::string::npos);
}

TEST(Cli, OnATerminalTheCountersShowCheckedAgainstKnown) {
  TLoopbackProxy Working(TProxyBehaviour::Tunnel);
  TClosedPort Closed;
  TSilentProxies Silent(4);
  std::vector<std::string> Definitions = Silent.Definitions();
  Definitions.insert(Definitions.begin(), Closed.Definition());
  Definitions.push_back(Working.Definition());  // checked first
  // Two rounds of silent proxies on two threads, each waiting 1.2 s for its
  // answer: the run outlasts the first refresh of the counters.
  TCliProcess Cli(
      {"--list", "-", "--no-slot", "--mode", "internal", "--threads", "2", "--read-timeout", "1200"},
      Lines(Definitions), {}, true);
  ASSERT_EQ(Cli.Wait(), 0) << Cli.Err();
  EXPECT_EQ(Cli.Out(), Working.Definition() + "\n");

  const std::string Err = Cli.Err();
  const QRegularExpression Counters(
      "\r(Найдено: (\\d+)  Рабочих: (\\d+)  Не рабочих: (\\d+)  Дубликатов: 0  (\\d+)% "
      "\\((\\d+)/(\\d+)\\))\x1b\\[K");
  int Shown = 0;
  for (auto Matches = Counters.globalMatch(QString::fromStdString(Err)); Matches.hasNext(); ++Shown) {
    const QRegularExpressionMatch Match = Matches.next();
    const auto Number = [&](int Group) { return Match.captured(Group).toInt(); };
    SCOPED_TRACE(Match.captured(1).toStdString());
    EXPECT_EQ(Number(2), 6);                      // every candidate is known at once
    EXPECT_EQ(Number(7), Number(2));              // ... and is what the figure counts against
    EXPECT_EQ(Number(6), Number(3) + Number(4));  // checked: working and failed
    EXPECT_LT(Number(6), 6);                      // the silent ones are still being checked
    EXPECT_EQ(Number(5), Number(6) * 100 / 6);
  }
  EXPECT_GE(Shown, 1) << Err;
  // The line is cleared before the summary, which stays as it was.
  EXPECT_NE(Err.find("\r\x1b[KЗавершено за "), std::string::npos) << Err;
  EXPECT_NE(Err.find(". Найдено 1, отсеяно 5, дубликатов 0, всего 6\r\n"), std::string::npos) << Err;
}

TEST(Cli, ARunThatTheSystemGivesNoThreadEndsWithStatus4) {
  REQUIRE_ROOT();
  // As another user whose process limit leaves room for no thread beside the
  // main one.
  TClosedPort Closed;
  // A leak checker needs a thread of its own at exit.
  const char* Sanitizer = std::getenv("ASAN_OPTIONS");
  const std::string NoLeakCheck =
      std::string("ASAN_OPTIONS=") + (Sanitizer ? std::string(Sanitizer) + ":" : "") + "detect_leaks=0";
  TCliProcess Cli({"--list", "-", "--no-slot", "--threads", "8"}, Lines({Closed.Definition()}), {NoLeakCheck}, false,
                  {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/prlimit",
                   "--nproc=1:1"});
  EXPECT_EQ(Cli.Wait(), 4) << Cli.Err();
  EXPECT_NE(Cli.Err().find("proxychecker-cli: 0 of 8 worker threads could be started: "), std::string::npos)
      << Cli.Err();
  EXPECT_EQ(Cli.Out(), "");
}

TEST(Cli, TheLanguageFollowsTheSystemUnlessProxycheckerLangSetsIt) {
  TClosedPort Closed;
  const struct {
    std::vector<std::string> Environment;
    const char* Summary;
  } Cases[] = {
      {{"PROXYCHECKER_LANG=", "LANG=ru_RU.UTF-8"}, "Завершено за "},
      {{"PROXYCHECKER_LANG=", "LANG=en_US.UTF-8"}, "Finished in "},
      {{"PROXYCHECKER_LANG=", "LANG=de_DE.UTF-8"}, "Finished in "},  // any other language
      {{"PROXYCHECKER_LANG=", "LANG=C.UTF-8"}, "Завершено за "},     // no language: the program's own
      {{"PROXYCHECKER_LANG=", "LANG=en_US.UTF-8", "LC_MESSAGES=ru_RU.UTF-8"}, "Завершено за "},
      {{"PROXYCHECKER_LANG=", "LANG=ru_RU.UTF-8", "LANGUAGE=en"}, "Finished in "},
      {{"PROXYCHECKER_LANG=en", "LANG=ru_RU.UTF-8"}, "Finished in "},
      {{"PROXYCHECKER_LANG=ru", "LANG=en_US.UTF-8"}, "Завершено за "},
      {{"PROXYCHECKER_LANG=fr", "LANG=en_US.UTF-8"}, "Finished in "},  // not understood: ignored
  };
  for (const auto& Case : Cases) {
    std::vector<std::string> Environment = Case.Environment;
    for (const char* Name : {"LC_ALL=", "LC_MESSAGES=", "LANGUAGE="})
      if (std::none_of(Environment.begin(), Environment.end(),
                       [&](const std::string& E) { return E.rfind(Name, 0) == 0; }))
        Environment.push_back(Name);
    TCliProcess Cli({"--list", "-", "--no-slot"}, Lines({Closed.Definition()}), Environment);
    ASSERT_EQ(Cli.Wait(), 0) << Cli.Err();
    std::string Setting;
    for (const std::string& E : Case.Environment)
      Setting += E + " ";
    EXPECT_EQ(Cli.Err().rfind(Case.Summary, 0), 0u) << Setting << Cli.Err();
  }
}

TEST(Cli, InterruptStopsTheRunAndStillPrintsWhatWasFound) {
  TLoopbackProxy Working(TProxyBehaviour::Tunnel);
  TSilentProxies Silent(30);
  std::vector<std::string> Definitions = Silent.Definitions();
  Definitions.push_back(Working.Definition());  // checked first
  // Internal-server checks of silent proxies wait for the read time-out.
  TCliProcess Cli(
      {"--list", "-", "--no-slot", "--mode", "internal", "--threads", "2", "--read-timeout", "1500"},
      Lines(Definitions));
  // Silent[29] is checked beside the working proxy; Silent[28] only once a
  // thread is free, which is when the working proxy's check has ended (a
  // stop would end a check still under way).
  ASSERT_TRUE(ProcessMessagesUntil([&] { return Silent[28].Connections() > 0; }));
  Cli.Signal(SIGINT);
  ASSERT_EQ(Cli.Wait(), 0) << Cli.Err();
  EXPECT_EQ(Cli.Out(), Working.Definition() + "\n");
  // The checks under way finished and count; the summary gives the run's
  // own figures, not the ones the stop reset.
  EXPECT_NE(Cli.Err().find("Найдено 1, "), std::string::npos) << Cli.Err();
  EXPECT_NE(Cli.Err().find(", дубликатов 0, всего 31"), std::string::npos) << Cli.Err();
}

TEST(Cli, ASecondInterruptEndsAtOnce) {
  TSilentProxies Silent(4);
  std::vector<std::string> Definitions = Silent.Definitions();
  // Each check would wait a minute for its answer.
  TCliProcess Cli(
      {"--list", "-", "--no-slot", "--mode", "internal", "--threads", "4", "--read-timeout", "60000"},
      Lines(Definitions));
  ASSERT_TRUE(ProcessMessagesUntil([&] { return Silent[3].Connections() > 0; }));
  Cli.InterruptTwice();
  EXPECT_EQ(Cli.Wait(10000), 128 + SIGINT);
  // What was found so far and the summary still come out.
  EXPECT_EQ(Cli.Out(), "");
  EXPECT_NE(Cli.Err().find("Найдено 0, отсеяно 0, дубликатов 0, всего 4\n"), std::string::npos) << Cli.Err();
}

TEST(Cli, ResultsForAScriptGiveEveryCheckWithItsProtocolTimeAndReason) {
  TLoopbackProxy Working(TProxyBehaviour::Tunnel), Forbidden(TProxyBehaviour::Forbidden);
  TClosedPort Closed;
  TLoopbackSite Site(MakeReply("200 OK", "<p>the check page</p>"));
  const std::string Input = Lines({Working.Definition(), Forbidden.Definition(), Closed.Definition()});
  const std::vector<std::string> Public = {"--list", "-", "--no-slot", "--mode", "public", "--check-site",
                                           Site.URL("/page")};
  auto With = [&](std::vector<std::string> Extra) {
    std::vector<std::string> Arguments = Public;
    Arguments.insert(Arguments.end(), Extra.begin(), Extra.end());
    return Arguments;
  };

  // Plain: the working definitions only, as always.
  TCliProcess Plain(With({}), Input);
  ASSERT_EQ(Plain.Wait(), 0) << Plain.Err();
  EXPECT_EQ(Plain.Out(), Working.Definition() + "\n");

  TScratchFolder Folder;
  TCliProcess CSV(With({"--format", "csv", "--all", "--output", Folder / "results.csv"}), Input);
  ASSERT_EQ(CSV.Wait(), 0) << CSV.Err();
  EXPECT_EQ(CSV.Out(), "");
  EXPECT_NE(CSV.Err().find("Найдено 1, отсеяно 2, дубликатов 0, всего 3\n"), std::string::npos) << CSV.Err();
  const auto Literal = [](const std::string& Text) {
    return QRegularExpression::escape(QString::fromStdString(Text)).toStdString();
  };
  // The failed ones in the order their checks ended.
  const QRegularExpression Expected(QString::fromStdString(
      "^definition,protocol,response_ms,mode,result,reason,judged_by\n" + Literal(Working.Definition()) +
      ",http,\\d+,public,working,,page\n(" +
      Literal(Forbidden.Definition() + ",http,,public,failed,proxy refused the tunnel: HTTP/1.0 403 Forbidden,page") +
      "\n|" + Literal(Closed.Definition() + ",http,,public,failed,refused,port") + "\n){2}$"));
  const std::string Written = Folder.Read("results.csv");
  EXPECT_TRUE(Expected.match(QString::fromStdString(Written)).hasMatch()) << Written;
  EXPECT_NE(Written.find(Forbidden.Definition()), std::string::npos) << Written;
  EXPECT_NE(Written.find(Closed.Definition()), std::string::npos) << Written;

  // Without --all the failed ones stay out; standard output takes the lines.
  TCliProcess JSON(With({"--format", "jsonl"}), Input);
  ASSERT_EQ(JSON.Wait(), 0) << JSON.Err();
  const QRegularExpression JSONLine(QString::fromStdString(
      "^\\{\"definition\":\"" + Literal(Working.Definition()) +
      "\",\"protocol\":\"http\",\"response_ms\":\\d+,\"mode\":\"public\",\"working\":true,\"judged_by\":\"page\"\\}\n$"));
  EXPECT_TRUE(JSONLine.match(QString::fromStdString(JSON.Out())).hasMatch()) << JSON.Out();
}

// The site hears from this machine through proxies only, unless every proxy
// failed: then it is asked once directly, to tell a dead site from dead
// proxies.
TEST(Cli, WhenEveryProxyFailedTheSiteIsAskedOnceDirectly) {
  TLoopbackProxy Working(TProxyBehaviour::Tunnel), Forbidden(TProxyBehaviour::Forbidden);
  TLoopbackSite Site(MakeReply("200 OK", "<p>the check page</p>"));
  TClosedPort Down;
  const std::string Up = Site.URL("/");
  const std::string DownURL = "http://" + Down.Definition() + "/";
  struct {
    const char* Name;
    std::string SiteURL;
    std::vector<std::string> Definitions;
    std::vector<std::string> Extra;
    std::string Language;
    std::string Line;  // after the summary; empty: none
    size_t SiteRequests;
  } Cases[] = {
      {"one proxy works", Up, {Working.Definition(), Forbidden.Definition()}, {}, "ru", "", 1},
      {"the site answers", Up, {Forbidden.Definition()}, {}, "ru",
       "Все прокси отказали, но сайт проверки без прокси отвечает (за ", 1},
      {"the site is down", DownURL, {Forbidden.Definition()}, {}, "ru",
       "Все прокси отказали; сайт проверки и без прокси не проходит проверку: refused\n", 0},
      {"the site is down, in English", DownURL, {Forbidden.Definition()}, {}, "en",
       "Every proxy failed; the check site fails without a proxy too: refused\n", 0},
      {"the site lacks the keyword", Up, {Forbidden.Definition()}, {"--expect", "absent"}, "en",
       "Every proxy failed; the check site fails without a proxy too: keyword not found\n", 1},
      {"turned off", Up, {Forbidden.Definition()}, {"--no-direct-check"}, "ru", "", 0},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    const size_t Before = Site.Requests().size();
    std::vector<std::string> Arguments = {"--list", "-", "--no-slot", "--mode", "public", "--check-site",
                                          Case.SiteURL};
    Arguments.insert(Arguments.end(), Case.Extra.begin(), Case.Extra.end());
    TCliProcess Cli(Arguments, Lines(Case.Definitions), {"PROXYCHECKER_LANG=" + Case.Language});
    ASSERT_EQ(Cli.Wait(), 0) << Cli.Err();
    const std::string Err = Cli.Err();
    // The summary is the line before.
    const size_t Summary = Err.find(Case.Language == "en" ? "Finished in " : "Завершено за ");
    ASSERT_NE(Summary, std::string::npos) << Err;
    const std::string After = Err.substr(Err.find('\n', Summary) + 1);
    if (Case.Line.empty())
      EXPECT_EQ(After, "");
    else
      EXPECT_EQ(After.rfind(Case.Line, 0), 0u) << After;
    EXPECT_EQ(Site.Requests().size() - Before, Case.SiteRequests);
  }
}

// The judge mode with our own judge, with one started by another
// proxychecker-cli, and with one that does not answer.
TEST(Cli, TheJudgeModeTellsWhatEachProxyRevealsAndWhereItExits) {
  TLoopbackForwardProxy Via(THTTPHeaders{{"Via", "1.1 fake"}}), Exit({}, "127.0.0.2");
  TLoopbackSocksProxy SOCKS5(TSocksVersion::SOCKS5);
  TClosedPort Closed;
  const std::string Input = Lines({Via.Definition(), Exit.Definition(), "socks5://" + SOCKS5.Address(),
                                   Closed.Definition()});
  // Below the range of ports the system hands out, apart from other test
  // processes' servers.
  const uint16_t JudgePort = static_cast<uint16_t>(FindFreeLocalPort(20000 + getpid() % 600 * 20 + 15));
  TCliProcess Judge({"--serve-judge", std::to_string(JudgePort)});
  ASSERT_TRUE(ProcessMessagesUntil([&] { return Judge.Err().find("the judge answers at") != std::string::npos; },
                                   10000))
      << Judge.Err();

  for (const bool Remote : {false, true}) {
    SCOPED_TRACE(Remote ? "a judge elsewhere" : "our own judge");
    std::vector<std::string> Arguments = {"--list", "-", "--no-slot", "--mode", "judge", "--server-address",
                                          "127.0.0.1", "--format", "csv", "--all"};
    if (Remote)
      Arguments.insert(Arguments.end(), {"--judge", "http://127.0.0.1:" + std::to_string(JudgePort)});
    TCliProcess Cli(Arguments, Input);
    ASSERT_EQ(Cli.Wait(), 0) << Cli.Err();
    const std::string Out = Cli.Out();
    EXPECT_EQ(Out.rfind("definition,protocol,response_ms,mode,result,reason,judged_by,anonymity,"
                        "anonymity_reason,exit_address,country,as_number,as_name\n",
                        0),
              0u)
        << Out;
    // Loopback exits are in no country and no network.
    const std::vector<std::string> Rows = {
        ",judge,working,,judge,anonymous,Via: 1.1 fake,127.0.0.1,,,\n",
        ",judge,working,,judge,elite,no proxy header,127.0.0.2,,,\n",
        ",judge,working,,judge,elite,SOCKS5 tunnel: the proxy cannot change the request,127.0.0.1,,,\n",
        Closed.Definition() + ",http,,judge,failed,refused,port,,,,,,\n"};
    for (const std::string& Row : Rows)
      EXPECT_NE(Out.find(Row), std::string::npos) << Row << " in\n" << Out;
  }
  // No loopback exit is in Germany.
  TCliProcess German({"--list", "-", "--no-slot", "--mode", "judge", "--server-address", "127.0.0.1", "--country",
                      "de"},
                     Input);
  EXPECT_EQ(German.Wait(), 0) << German.Err();
  EXPECT_EQ(German.Out(), "");
  EXPECT_NE(German.Err().find("Найдено 3, отсеяно 1"), std::string::npos) << German.Err();

  Judge.Signal(SIGINT);
  EXPECT_EQ(Judge.Wait(), 0);
  EXPECT_NE(Judge.Err().find("the judge answers at http://127.0.0.1:" + std::to_string(JudgePort) + "/judge/"),
            std::string::npos)
      << Judge.Err();

  // Without an answer from the judge no proxy is judged on a guess.
  TCliProcess Unjudged({"--list", "-", "--no-slot", "--mode", "judge", "--judge", "http://" + Closed.Definition()},
                       Input);
  EXPECT_EQ(Unjudged.Wait(), 5);
  EXPECT_EQ(Unjudged.Out(), "");
  EXPECT_NE(Unjudged.Err().find("does not answer a request without a proxy"), std::string::npos) << Unjudged.Err();
  // Two judged runs and the one of --country; none from the unjudged run.
  EXPECT_EQ(Via.RequestLines().size(), 3u);
}

TEST(Cli, APeersControlBytesReachNoTerminalInAnyFormat) {
  // A proxy's status line that would set the terminal's title, ring and
  // clear the screen; a site that answers a working tunnel the same way.
  TLoopbackProxy Hostile(TProxyBehaviour::Greeting, "HTTP/1.0 403 \x1b]0;owned\x07\x1b[2J\r\n\r\n");
  TLoopbackProxy Tunnel(TProxyBehaviour::Tunnel);
  TLoopbackSite Site(MakeReply("404 \x1b[2J\x07", "gone"));
  const std::string Input = Lines({Hostile.Definition(), Tunnel.Definition()});
  for (const char* Format : {"plain", "csv", "jsonl"}) {
    std::vector<std::string> Arguments = {"--list", "-", "--no-slot", "--mode", "public",
                                          "--check-site", Site.URL("/"), "--format", Format};
    if (std::string_view(Format) != "plain")
      Arguments.push_back("--all");
    TCliProcess Cli(Arguments, Input);
    ASSERT_EQ(Cli.Wait(), 0) << Cli.Err();
    const std::string Printed = Cli.Out() + Cli.Err();
    EXPECT_EQ(Printed.find_first_of("\x1b\x07"), std::string::npos) << Format << ": " << Printed;
    if (std::string_view(Format) != "plain") {
      EXPECT_NE(Cli.Out().find("403 ?]0;owned??[2J"), std::string::npos) << Cli.Out();
      EXPECT_NE(Cli.Out().find("404 ?[2J?"), std::string::npos) << Cli.Out();
    }
  }
}

TEST(Cli, ProtocolsAndCredentialsReachTheChecks) {
  TLoopbackSocksProxy Socks5(TSocksVersion::SOCKS5, "u", "p"), Socks4(TSocksVersion::SOCKS4);
  TLoopbackProxy Http(TProxyBehaviour::Tunnel, {}, 0, "u:p");
  TLoopbackSite Site(MakeReply("200 OK", "<p>the check page</p>"));
  const std::vector<std::string> Public = {"--list", "-", "--no-slot", "--mode", "public", "--check-site",
                                           Site.URL("/"), "--format", "jsonl", "--all"};
  struct TCase {
    std::vector<std::string> Options;
    std::string Definition;
    bool Works;
    // The definition as printed: in the form of its protocol, working or not.
    std::string Printed;
    std::string Protocol;
    std::string Reason;
    std::string JudgedBy;
  };
  const std::string Socks5Right = "socks5://u:p@" + Socks5.Address();
  const TCase Cases[] = {
      {{}, Socks5Right, true, Socks5Right, "socks5", "", "page"},
      {{}, "socks5://u:no@" + Socks5.Address(), false, "socks5://u:no@" + Socks5.Address(), "socks5",
       "authentication refused", "page"},
      {{"--protocol", "socks5"}, Socks5.Address() + ":u:p", true, Socks5Right, "socks5", "", "page"},
      {{"--protocol", "auto"}, Socks4.Address(), true, "socks4://" + Socks4.Address(), "socks4", "", "page"},
      {{"--protocol", "socks4"}, Socks5.Address(), false, "socks4://" + Socks5.Address(), "socks4",
       "SOCKS: connection closed", "page"},
      // Bare HTTP credentials: the port judges them unless they are to be
      // checked, as the window does.
      {{}, Http.Definition() + ":u:wrong", true, Http.Definition() + ":u:wrong", "http", "", "port"},
      {{"--check-credentials"}, Http.Definition() + ":u:wrong", false, Http.Definition() + ":u:wrong", "http",
       "authentication refused", "page"},
      {{"--check-credentials"}, Http.Definition() + ":u:p", true, Http.Definition() + ":u:p", "http", "", "page"},
      {{}, "http://u:wrong@" + Http.Definition(), false, Http.Definition() + ":u:wrong", "http",
       "authentication refused", "page"},
  };
  for (const TCase& C : Cases) {
    std::vector<std::string> Arguments = Public;
    Arguments.insert(Arguments.end(), C.Options.begin(), C.Options.end());
    TCliProcess Cli(Arguments, Lines({C.Definition}));
    ASSERT_EQ(Cli.Wait(), 0) << Cli.Err();
    SCOPED_TRACE(C.Definition + " " + Cli.Out());
    const auto Result = nlohmann::json::parse(Cli.Out());
    EXPECT_EQ(Result["working"], C.Works);
    EXPECT_EQ(Result["definition"], C.Printed);
    EXPECT_EQ(Result["protocol"], C.Protocol.empty() ? nlohmann::json() : nlohmann::json(C.Protocol));
    EXPECT_EQ(Result["judged_by"], C.JudgedBy);
    if (!C.Works) {
      EXPECT_EQ(Result["reason"], C.Reason);
    }
  }
}

TEST(Cli, TheOutputFileIsReplacedWholeEvenAfterASecondInterrupt) {
  TLoopbackProxy Working(TProxyBehaviour::Tunnel);
  TSilentProxies Silent(4);
  std::vector<std::string> Definitions = Silent.Definitions();
  Definitions.push_back(Working.Definition());  // checked first
  TScratchFolder Folder;
  SaveStringToFile(Folder / "found.txt", "an older run's results\n");
  TCliProcess Cli({"--list", "-", "--no-slot", "--mode", "internal", "--threads", "2", "--read-timeout", "60000",
                   "--output", Folder / "found.txt"},
                  Lines(Definitions));
  // Silent[2] gets a thread once the working proxy's check has ended.
  ASSERT_TRUE(ProcessMessagesUntil([&] { return Silent[2].Connections() > 0; }));
  Cli.InterruptTwice();
  EXPECT_EQ(Cli.Wait(10000), 128 + SIGINT);
  EXPECT_EQ(Folder.Read("found.txt"), Working.Definition() + "\n");
  EXPECT_EQ(Cli.Out(), "");
  // Nothing is left beside it.
  int Entries = 0;
  for ([[maybe_unused]] const auto& Entry : std::filesystem::directory_iterator(Folder.Path()))
    ++Entries;
  EXPECT_EQ(Entries, 1);
}

TEST(Cli, ResultsThatCannotBeWrittenEndWithStatus3) {
  TLoopbackProxy Working(TProxyBehaviour::Tunnel);
  TScratchFolder Folder;
  SaveStringToFile(Folder / "file", "");
  // A folder path through a plain file cannot be made, even by root.
  TCliProcess Cli({"--list", "-", "--no-slot", "--output", Folder / "file/found.txt"}, Lines({Working.Definition()}));
  EXPECT_EQ(Cli.Wait(), 3);
  EXPECT_NE(Cli.Err().find("found.txt"), std::string::npos) << Cli.Err();
  EXPECT_NE(Cli.Err().find("Найдено 1, "), std::string::npos) << Cli.Err();
  EXPECT_EQ(Cli.Out(), "");

  // No source read either: both are said, and the status is the unwritten
  // results'.
  TClosedPort Closed;
  TCliProcess Nothing({"--url", "http://127.0.0.1:" + std::to_string(Closed.Port()) + "/list", "--no-slot",
                       "--output", Folder / "file/found.txt"});
  EXPECT_EQ(Nothing.Wait(), 3) << Nothing.Err();
  EXPECT_NE(Nothing.Err().find("found.txt"), std::string::npos) << Nothing.Err();
  EXPECT_NE(Nothing.Err().find("proxychecker-cli: not one source could be read\n"), std::string::npos)
      << Nothing.Err();
}

// Root writes its results where another user planted a link to root's secret,
// or a file of their own open to all: neither is touched, and a new results
// file is root's alone.
TEST(Cli, ResultsGoNeitherThroughAnotherUsersLinkNorIntoTheirFile) {
  REQUIRE_ROOT();
  const TPlantingGround Ground;
  ASSERT_TRUE(Ground.Ready());
  ASSERT_EQ(Ground.PlantLink("out.csv", Ground.Secret()), "");
  ASSERT_EQ(Ground.PlantFile("theirs.csv", "their file\n", 06777), "");
  const std::string Before = Ground.State();
  TClosedPort Closed;
  // Port checks of a closed loopback port, every result in the file.
  const auto Run = [&](const std::string& Output) {
    return std::make_unique<TCliProcess>(
        std::vector<std::string>{"--list", "-", "--no-slot", "--mode", "port", "--all", "--format", "csv",
                                 "--output", Output},
        Lines({Closed.Definition()}));
  };
  const struct {
    const char* Name;
    const char* Reason;
  } Cases[] = {
      {"out.csv", "It is a link owned by another user"},
      {"theirs.csv", "It belongs to another user"},
  };
  for (const auto& Case : Cases) {
    const auto Cli = Run(Ground / Case.Name);
    EXPECT_EQ(Cli->Wait(), 3) << Case.Name << ": " << Cli->Err();
    EXPECT_NE(Cli->Err().find("proxychecker-cli: Cannot create file \"" + Ground / Case.Name + "\". " +
                              Case.Reason + "\n"),
              std::string::npos)
        << Cli->Err();
    EXPECT_EQ(Ground.State(), Before) << Case.Name;
  }

  const TScopedUmask Umask(022);
  const auto Cli = Run(Ground / "new.csv");
  EXPECT_EQ(Cli->Wait(), 0) << Cli->Err();
  EXPECT_NE(Ground.Sticky().Read("new.csv").find(Closed.Definition()), std::string::npos);
  struct stat Info {};
  ASSERT_EQ(stat((Ground / "new.csv").c_str(), &Info), 0);
  EXPECT_EQ(Info.st_mode & 07777, 0600u);
  EXPECT_EQ(Info.st_uid, 0u);
}

TEST(Cli, TheServerAddressGoesIntoTheConnectLine) {
  // The proxy is asked for the given address and reaches the check server at
  // 127.0.0.1 whatever it was asked: nothing leaves this machine.
  TLoopbackProxy Proxy(TProxyBehaviour::TunnelToLoopback);
  TCliProcess Cli({"--list", "-", "--no-slot", "--mode", "internal", "--server-address", "203.0.113.5"},
                  Lines({Proxy.Definition()}));
  ASSERT_EQ(Cli.Wait(), 0) << Cli.Err();
  EXPECT_EQ(Cli.Out(), Proxy.Definition() + "\n");
  const std::vector<std::string> Requests = Proxy.ConnectRequests();
  ASSERT_EQ(Requests.size(), 1u);
  EXPECT_EQ(Requests[0].rfind("CONNECT 203.0.113.5:", 0), 0u) << Requests[0];

  TCliProcess Bad({"--list", "-", "--server-address", "a b"});
  EXPECT_EQ(Bad.Wait(), 2);
}

TEST(Cli, PagesThatNeedAHelperThatCannotRunAreCountedAndTheRunEnds) {
  TLoopbackSite Site(MakeReply("200 OK", "<p>no proxy in the raw text</p>"));
  struct TCase {
    const char* Threads;
    std::string Message;
  };
  const TCase Cases[] = {
      // The helper ends at once: given up without a retry pause, the page counted.
      {"3",
       "proxychecker-cli: The page helper /bin/false cannot be used (Connection error: Cannot run slot (it "
       "ended at "
       "once with exit code 1)); pages not read for want of it: 2\n"},
      // One thread: no helper at all, and the user is told why.
      {"1",
       "proxychecker-cli: Pages that show no proxy in their raw text: 2; reading them in the page helper "
       "needs at "
       "least 2 threads\n"},
  };
  for (const TCase& C : Cases) {
    TCliProcess Cli(
        {"--url", Site.URL("/a"), "--url", Site.URL("/b"), "--slot", "/bin/false", "--threads", C.Threads});
    EXPECT_EQ(Cli.Wait(), 0) << Cli.Err();
    EXPECT_EQ(Cli.Err().rfind(C.Message, 0), 0u) << Cli.Err();
    EXPECT_NE(Cli.Err().find("Завершено за "), std::string::npos) << Cli.Err();
  }
}

TEST(Cli, PagesThatCannotBeReadAreNamedAndARunWithoutAnySourceSaysSo) {
  TClosedPort Closed;
  TLoopbackProxy Working(TProxyBehaviour::Tunnel);
  TLoopbackSite Site(MakeReply("200 OK", Working.Definition()));
  const std::string Dead = "http://127.0.0.1:" + std::to_string(Closed.Port()) + "/list";

  // One page cannot be downloaded, the other is read: the run goes on.
  TCliProcess Some({"--url", Dead, "--url", Site.URL("/"), "--no-slot", "--threads", "2"});
  ASSERT_EQ(Some.Wait(), 0) << Some.Err();
  EXPECT_EQ(Some.Out(), Working.Definition() + "\n");
  const std::string Err = Some.Err();
  EXPECT_EQ(std::count(Err.begin(), Err.end(), '\n'), 2) << Err;
  EXPECT_NE(Err.find("proxychecker-cli: Page " + Dead + " could not be read: "), std::string::npos) << Err;

  // No temporary folder can be made: no page can be saved and read back.
  TScratchFolder Folder;
  SaveStringToFile(Folder / "file", "");
  TCliProcess None({"--url", Site.URL("/"), "--url", Site.URL("/again"), "--no-slot"}, {},
                   {"TMPDIR=" + Folder / "file"});
  EXPECT_EQ(None.Wait(), 1) << None.Err();
  EXPECT_EQ(None.Out(), "");
  const std::string NoneErr = None.Err();
  EXPECT_NE(NoneErr.find("/again could not be read: "), std::string::npos) << NoneErr;
  EXPECT_NE(NoneErr.find("proxychecker-cli: not one source could be read\n"), std::string::npos) << NoneErr;
}

}  // namespace

namespace {

TEST(Cli, APageThatNeedsItsScriptsIsReadThroughTheSiblingSlot) {
  REQUIRE_BROWSER();
  TScopedEnvironment Environment;
  Environment.Set("ORVANE_SLOT_BROWSER_ARGS", LoopbackOnlyBrowserArguments());
  TLoopbackProxy Working(TProxyBehaviour::Tunnel);
  const std::string Port = Working.Definition().substr(Working.Definition().find(':') + 1);
  // The raw page shows no address and port side by side.
  TLoopbackSite Site(
      MakeReply("200 OK",
                "<html><body><table id=t></table><script>"
                "document.getElementById('t').insertRow().innerHTML = '<td>' + ['127', '0', '0', '1']"
                ".join('.') + '</td><td>' + (" +
                    Port + ") + '</td>';</script></body></html>",
                "Content-Type: text/html\r\n"));
  TScratchFolder Folder;
  TProxyProviders Providers;
  static_cast<TProxyURLListProvider*>(Providers.CreateProvider(ptProxyURLList))->URLList() = {Site.URL("/")};
  SaveToXMLFile(Providers, Folder / "providers.xml", "providers");

  TCliProcess WithoutSlot({"--providers", Folder / "providers.xml", "--no-slot"});
  ASSERT_EQ(WithoutSlot.Wait(), 0) << WithoutSlot.Err();
  EXPECT_EQ(WithoutSlot.Out(), "");
  TCliProcess Cli({"--providers", Folder / "providers.xml"});
  ASSERT_EQ(Cli.Wait(120000), 0) << Cli.Err();
  EXPECT_EQ(Cli.Out(), Working.Definition() + "\n");
}

}  // namespace
