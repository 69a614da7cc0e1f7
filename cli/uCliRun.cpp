#include "uCliRun.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>

#include <QCoreApplication>

#include "uCheckResults.h"
#include "uCommandLine.h"
#include "uDescriptors.h"
#include "uFileIO.h"
#include "uFileUtils.h"
#include "uGeoLocation.h"
#include "uJudge.h"
#include "uMainThread.h"
#include "uOSUtils.h"
#include "uProxyDefinition.h"
#include "uProxyListReader.h"
#include "uProxyManager.h"
#include "uProxyProvider.h"
#include "uSignalWatch.h"
#include "uSlotHandshake.h"
#include "uStaleFiles.h"
#include "uXMLStoringImp.h"

namespace {

constexpr int ExitNothingRead = 1;
constexpr int ExitBadInput = 2;
constexpr int ExitNotWritten = 3;
constexpr int ExitNoThreads = 4;
constexpr int ExitNoJudge = 5;
constexpr int ExitInterrupted = 130;

// A bad option or input file; the message names it.
class EInputError : public Exception {
  using Exception::Exception;
};

// The definitions of a list file, read piece by piece so that a file of any
// size costs only what is kept. Over-long lines are wrong definitions and
// are named on standard error; a file with a NUL byte is no list at all.
std::vector<std::string> ReadListFile(const std::string& FileName) {
  const bool Standard = FileName == "-";
  if (!Standard && std::filesystem::is_directory(FileName))
    throw EInputError(FileName + ": is a folder, not a list of proxies");
  // Standard input stays open.
  const TFileDescriptor File(Standard ? -1 : ::open(FileName.c_str(), O_RDONLY | O_CLOEXEC));
  if (!Standard && !File.Valid())
    throw EInputError(FileName + ": " + std::strerror(errno));
  const int Handle = Standard ? STDIN_FILENO : File.Get();
  TProxyListReader Reader;
  std::vector<char> Buffer(1 << 16);
  for (;;) {
    const ssize_t Count = ::read(Handle, Buffer.data(), Buffer.size());
    if (Count < 0 && errno == EINTR)
      continue;
    if (Count < 0)
      throw EInputError(FileName + ": " + std::strerror(errno));
    if (Count == 0)
      break;
    if (!Reader.Feed(std::string_view(Buffer.data(), static_cast<size_t>(Count))))
      throw EInputError(Format("%s: not a list of proxies (a NUL byte at offset %zu)", FileName.c_str(),
                               Reader.NulOffset()));
  }
  Reader.Finish();
  for (const size_t Line : Reader.OverlongLines())
    std::fprintf(stderr, "proxychecker-cli: %s, line %zu: wrong definition (longer than %zu bytes)\n",
                 FileName.c_str(), Line, TProxyListReader::MaxLineLength);
  if (Reader.OverlongCount() > Reader.OverlongLines().size())
    std::fprintf(stderr, "proxychecker-cli: %s: %zu more lines longer than %zu bytes\n", FileName.c_str(),
                 Reader.OverlongCount() - Reader.OverlongLines().size(), TProxyListReader::MaxLineLength);
  return std::move(Reader.Lines());
}

TCheckMode CheckModeOf(TCliMode Mode) {
  switch (Mode) {
    case TCliMode::InternalServer:
      return cmInternalServer;
    case TCliMode::PublicSite:
      return cmPublicSite;
    case TCliMode::Judge:
      return cmJudge;
    case TCliMode::PortOnly:
      break;
  }
  return cmPortOnly;
}

TProxyProtocol ProtocolOf(TCliProtocol Protocol) {
  switch (Protocol) {
    case TCliProtocol::SOCKS4:
      return TProxyProtocol::SOCKS4;
    case TCliProtocol::SOCKS5:
      return TProxyProtocol::SOCKS5;
    case TCliProtocol::Auto:
      return TProxyProtocol::Auto;
    case TCliProtocol::HTTP:
      break;
  }
  return TProxyProtocol::HTTP;
}

// --serve-judge: the judge alone, until a signal ends it.
int ServeJudge(const TCliOptions& Options) {
  TCheckServer Judge;
  Judge.SetDefaultPort(Options.JudgePort);
  Judge.SetScope(Options.JudgeForEveryone ? ssAnyAddress : ssLoopback);
  Judge.SetJudge(true);
  try {
    Judge.SetActive(true);
  } catch (const ESocketError& Error) {
    std::fprintf(stderr, "proxychecker-cli: --serve-judge: %s\n", Error.what());
    return ExitBadInput;
  }
  std::fprintf(stderr, "proxychecker-cli: the judge answers at http://%s:%u%.*s (Ctrl-C ends it)\n",
               Options.JudgeForEveryone ? "0.0.0.0" : "127.0.0.1", static_cast<unsigned>(Judge.Port()),
               static_cast<int>(JudgePath.size()), JudgePath.data());
  std::fflush(stderr);
  const TSignalWatch Ends({SIGINT, SIGTERM, SIGHUP}, [](int) { QCoreApplication::exit(0); }, 2);
  return QCoreApplication::exec();
}

// A failed definition in the form a working one is printed in: that of the
// protocol last tried (host:port[:user:password] for HTTP or none,
// socks5://user:password@host:port for SOCKS). One that cannot be read stays
// as written.
std::string SpelledAsWorking(const std::string& Definition, TProxyType Protocol) {
  TProxyType Scheme = ptUnknown;
  std::string Host, UserName, Password;
  int32_t Port = 0;
  try {
    ParseProxyURLDefinition(Definition, Scheme, Host, Port, UserName, Password);
  } catch (const Exception&) {
    return Definition;
  }
  return FormatProxyDefinition(Protocol, Host, Port, UserName, Password);
}

// Fills Providers from the options: the provider file, or one typed list per
// --list and one URL list with every --url.
void LoadProviders(const TCliOptions& Options, TProxyProviders& Providers) {
  if (Options.UsesProvidersFile()) {
    if (!IsExistingFile(Options.ProvidersFile))
      throw EInputError(Options.ProvidersFile + ": no such provider file");
    try {
      LoadFromXMLFile(Providers, Options.ProvidersFile);
    } catch (const Exception& E) {
      throw EInputError(Options.ProvidersFile + ": " + E.Message());
    }
    return;
  }
  for (const std::string& FileName : Options.ListFiles) {
    auto* List = static_cast<TProxyListProvider*>(Providers.CreateProvider(ptProxyList));
    List->ProxyList() = ReadListFile(FileName);
  }
  if (!Options.Urls.empty()) {
    auto* Pages = static_cast<TProxyURLListProvider*>(Providers.CreateProvider(ptProxyURLList));
    Pages->URLList() = Options.Urls;
  }
}

// Drives the run from the event loop: progress once a second on a terminal,
// the results and the summary as soon as the manager says the run is over.
class TCliRun : public TObject {
 public:
  TCliRun(TProxyManager& Manager, const TCliOptions& Options, const TProxyCheckerSettings& Settings,
          bool ShowProgress)
      : FManager(Manager), FOptions(Options), FSettings(Settings), FShowProgress(ShowProgress) {
    FStartTick = GetTickCount();
    FManager.SetOnCompleted(TNotifyEvent::Bind<&TCliRun::Completed>(this));
    FManager.SetOnRetrievalError(TLogEvent::Bind<&TCliRun::ShowError>(this));
    if (FShowProgress) {
      FProgress.SetInterval(1000);
      FProgress.SetOnTimer(TNotifyEvent::Bind<&TCliRun::ShowProgress>(this));
      FProgress.SetEnabled(true);
    }
  }
  ~TCliRun() override {
    FManager.SetOnCompleted({});
    FManager.SetOnRetrievalError({});
  }

  // Ctrl-C: like the window's Stop. Running checks finish and are counted.
  // A second one while the stop waits prints what was found so far and ends.
  void Interrupt(int) {
    if (FFinished)
      return;
    if (FStopping) {
      PrintResults(FManager.Total(), FManager.Duplicates());
      DeleteTempFiles();
      std::_Exit(FStatus == ExitNotWritten ? ExitNotWritten : ExitInterrupted);
    }
    FStopping = true;
    FManager.Stop();
    Finish();
  }

  // Prints the results and the summary, then ends the event loop (if it runs).
  void Finish() {
    if (FFinished)
      return;
    FFinished = true;
    FProgress.SetEnabled(false);
    // A stop has reset the counters: the summary gives the run's own.
    if (FStopping) {
      PrintResults(FManager.TotalAtStop(), FManager.DuplicatesAtStop());
    } else {
      // Printing takes the working ones out.
      const bool EveryOneFailed = FManager.Proxies().Count() == 0 && !FManager.Failed().empty();
      PrintResults(FManager.Total(), FManager.Duplicates());
      // Only when every proxy failed: otherwise the site never sees this
      // machine's own address.
      if (FOptions.Mode == TCliMode::PublicSite && FOptions.DirectCheck && EveryOneFailed) {
        const TSiteAnswer Answer = CheckSiteDirectly(FSettings, FOptions.PortTimeout, FOptions.ReadTimeout);
        std::fprintf(stderr, "%s\n", PrintableText(SiteAnswerSummary(Answer)).c_str());
        std::fflush(stderr);
      }
    }
    if (const std::string Shortage = FManager.ThreadShortage(); !Shortage.empty()) {
      ShowError(Shortage);
      if (FManager.Starved() && FStatus == 0)
        FStatus = ExitNoThreads;
    }
    if (const std::string& Why = FManager.JudgeError(); !Why.empty()) {
      ShowError(Why);
      if (FStatus == 0)
        FStatus = ExitNoJudge;
    }
    if (FManager.EverySourceFailed()) {
      std::fprintf(stderr, "proxychecker-cli: not one source could be read\n");
      // Results that could not be written are the graver fault.
      if (FStatus == 0)
        FStatus = ExitNothingRead;
    }
    QCoreApplication::exit(FStatus);
  }
  bool Finished() const { return FFinished; }
  int Status() const { return FStatus; }

 private:
  void Completed(TObject*) {
    // A stop in progress finishes the run itself once it returns.
    if (!FStopping)
      Finish();
  }

  void PrintResults(int Total, int Duplicates) {
    const int Working = FManager.Proxies().Count();
    std::vector<TCheckRecord> Records;
    Records.reserve(static_cast<size_t>(Working));
    for (auto Proxy = FManager.TakeFastest(); Proxy; Proxy = FManager.TakeFastest()) {
      // A request that was made never takes 0 ms.
      TCheckRecord Record{FormatProxyDefinition(Proxy->ProxyType(), Proxy->Host(), Proxy->Port(),
                                                Proxy->UserName(), Proxy->Password()),
                          ProxyTypeName(Proxy->ProxyType()), true, Proxy->ResponseTime(), {},
                          JudgedByName(Proxy->ResponseTime() == 0 ? TJudgedBy::Port : TJudgedBy::Page)};
      if (const TJudgeResult* Judge = FManager.JudgementOf(*Proxy)) {
        const TGeoLocation Where = Locate(Judge->ExitAddress);
        if (!FOptions.Countries.empty() &&
            std::find(FOptions.Countries.begin(), FOptions.Countries.end(), Where.Country) == FOptions.Countries.end())
          continue;
        Record.JudgedBy = "judge";
        Record.Judge = {AnonymityName(Judge->Level), Judge->Reason, Judge->ExitAddress, Where.Country, Where.ASNumber,
                        Where.ASName};
      }
      Records.push_back(std::move(Record));
    }
    if (FOptions.AllResults)
      for (size_t I = 0; I < FManager.Failed().size(); ++I) {
        const TFailedCheck& Check = FManager.FailedChecks()[I];
        Records.push_back({SpelledAsWorking(FManager.Failed()[I], Check.ProxyType), ProxyTypeName(Check.ProxyType),
                           false, 0, Check.Reason,
                           FOptions.Mode == TCliMode::Judge && Check.JudgedBy == TJudgedBy::Page
                               ? "judge"
                               : JudgedByName(Check.JudgedBy)});
      }
    WriteResults(FormatCheckRecords(FOptions.Format, FOptions.Mode, Records));
    ClearProgress();
    std::fprintf(stderr, "%s\n",
                 CompletionSummary(Working, static_cast<int>(FManager.Failed().size()), Duplicates, Total,
                                   GetTickCount() - FStartTick)
                     .c_str());
    std::fflush(stderr);
  }

  // The exit address's country and network; the database is opened at the
  // first judged proxy, and one that cannot be is told once.
  TGeoLocation Locate(const std::string& Address) {
    if (!FGeo) {
      FGeo = std::make_unique<TGeoDatabase>();
      if (!FGeo->Open())
        ShowError("countries and networks are left empty: " + FGeo->Error() +
                  " (the libloc-database package provides the database)");
    }
    return FGeo->Lookup(Address);
  }

  // To standard output, or in place of the output file's content.
  void WriteResults(const std::string& Text) {
    if (FOptions.OutputFile.empty()) {
      std::fwrite(Text.data(), 1, Text.size(), stdout);
      std::fflush(stdout);
      return;
    }
    try {
      // Results may hold user names and passwords.
      SaveFileAtomically(FOptions.OutputFile, Text, 0600);
    } catch (const Exception& E) {
      ShowError(E.Message());
      FStatus = ExitNotWritten;
    }
  }

  // Messages may quote a peer's or a page's words.
  void ShowError(const std::string& Message) {
    ClearProgress();
    std::fprintf(stderr, "proxychecker-cli: %s\n", PrintableText(Message).c_str());
    std::fflush(stderr);
  }

  void ClearProgress() {
    if (FShowProgress)
      std::fprintf(stderr, "\r\033[K");
  }

  void ShowProgress(TObject*) {
    std::fprintf(stderr, "\r%s  %s  %s  %s  %s\033[K", FoundText(FManager).c_str(),
                 WorkingText(FManager).c_str(), FailedText(FManager).c_str(),
                 DuplicatesText(FManager).c_str(), ProgressText(RunProgress(FManager)).c_str());
    std::fflush(stderr);
  }

  TProxyManager& FManager;
  const TCliOptions& FOptions;
  const TProxyCheckerSettings& FSettings;
  std::unique_ptr<TGeoDatabase> FGeo;
  const bool FShowProgress;
  uint32_t FStartTick;
  bool FStopping = false;
  bool FFinished = false;
  int FStatus = 0;
  TTimer FProgress;
};

}  // namespace

int RunCommandLine(const std::vector<std::string>& Arguments) {
  TCliOptions Options;
  TProxyProviders Providers;
  try {
    Options = ParseCommandLine(Arguments, GetSiblingSlotPath());
    if (Options.Help) {
      std::fputs(UsageText("proxychecker-cli").c_str(), stdout);
      return 0;
    }
    if (Options.ServeJudge)
      return ServeJudge(Options);
    // libcurl opens the file for every check, and would wait there on a FIFO.
    if (const int Error = Options.CAFile.empty() ? 0 : CheckRegularFile(Options.CAFile); Error == ENOENT)
      throw EInputError("--ca-file: " + Options.CAFile + ": no such file");
    else if (Error != 0)
      throw EInputError("--ca-file: " + Options.CAFile + ": " + FileErrorText(Error));
    // What killed runs left behind goes, as when the window opens; unfinished
    // copies of a provider file only when one is in use.
    RemoveStaleFiles(Options.UsesProvidersFile() ? Options.ProvidersFile : std::string());
    // A filter that cannot be applied is an error before any check.
    if (!Options.Countries.empty()) {
      const TGeoDatabase Database;
      if (!Database.Open())
        throw EInputError("--country needs the location database: " + Database.Error());
    }
    LoadProviders(Options, Providers);
  } catch (const ECommandLineError& E) {
    std::fprintf(stderr, "proxychecker-cli: %s\n", E.what());
    return ExitBadInput;
  } catch (const EInputError& E) {
    std::fprintf(stderr, "proxychecker-cli: %s\n", E.Message().c_str());
    return ExitBadInput;
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "proxychecker-cli: not enough memory to read the input\n");
    return ExitBadInput;
  }

  TProxyCheckerSettings Settings;
  // An http:// site is fetched by our own client as always; an https:// one
  // takes the TLS path.
  if (Options.CheckSite.rfind("https://", 0) == 0)
    Settings.CheckURL = Options.CheckSite;
  else
    Settings.PublicSiteURL = Options.CheckSite;
  Settings.ReadSchemes = true;
  // The tunnel's connection proves the port: one connection a check.
  Settings.ProbeHTTPPort = false;
  Settings.BareProtocol = ProtocolOf(Options.Protocol);
  Settings.CheckCredentials = Options.CheckCredentials;
  Settings.VerifyTLS = !Options.Insecure;
  Settings.CAFile = Options.CAFile;
  Settings.ExpectText = Options.ExpectText;
  Settings.JudgeURL = Options.JudgeURL;
  if (!Options.ServerAddress.empty())
    Settings.ServerAddress = [Address = Options.ServerAddress] { return Address; };
  TProxyManager Manager(Options.Threads, Options.PortTimeout, Options.ReadTimeout, CheckModeOf(Options.Mode),
                        Options.SlotPath, TLogEvent(), Settings);
  TCliRun Run(Manager, Options, Settings, isatty(STDERR_FILENO) == 1);
  const TSignalWatch Interrupts(
      {SIGINT, SIGTERM, SIGHUP}, [&Run](int Signal) { Run.Interrupt(Signal); }, 2);

  for (int I = 0; I < Providers.Count(); ++I)
    if (TProxyProvider* Provider = Providers.Items(I); Provider->Enabled())
      Manager.AddProvider(Provider);
  // Nothing to wait for: no provider started a director.
  if (!Manager.Busy())
    Run.Finish();
  if (Run.Finished())
    return Run.Status();
  return QCoreApplication::exec();
}
