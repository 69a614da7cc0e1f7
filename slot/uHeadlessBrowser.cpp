#include "uHeadlessBrowser.h"

#include <cstring>
#include <filesystem>
#include <fstream>

#include "uOSUtils.h"

namespace {

// The browser's own output, kept for the reason of a failed start.
const char* const OutputFileName = "/browser-output.txt";

// Flags that keep the browser from talking to anything but the pages it is
// sent to; each was seen making requests of its own without it.
const char* const QuietArguments[] = {
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
    "--disable-extensions",
    "--disable-default-apps",
    "--disable-component-extensions-with-background-pages",
    "--disable-crash-reporter",
    "--disable-breakpad",
    "--disable-client-side-phishing-detection",
    "--disable-domain-reliability",
    "--no-pings",
    "--metrics-recording-only",
    "--no-default-browser-check",
    "--password-store=basic",
    "--use-mock-keychain",
    ("--disable-features=NetworkTimeServiceQuerying,Translate,OptimizationHints,MediaRouter,"
     "PreconnectToSearch"),
    // The component updater and the account check run even so; they are sent
    // to a loopback port that the browser refuses to connect to.
    "--component-updater=url-source=http://127.0.0.1:9/",
    "--gaia-url=http://127.0.0.1:9/",
};

std::string Text(const nlohmann::json& Object, const char* Key) {
  if (!Object.is_object())
    return {};
  const auto Found = Object.find(Key);
  return Found != Object.end() && Found->is_string() ? Found->get<std::string>() : std::string();
}

uint32_t Left(uint32_t Start, uint32_t Limit) {
  const uint32_t Elapsed = GetTickCount() - Start;
  return Elapsed >= Limit ? 0 : Limit - Elapsed;
}

// The text of an exception reported by Runtime.evaluate.
std::string DescribeException(const nlohmann::json& Details) {
  const auto Exception = Details.find("exception");
  if (Exception != Details.end()) {
    const std::string Description = Text(*Exception, "description");
    if (!Description.empty())
      return Description.substr(0, Description.find('\n'));
  }
  const std::string Message = Text(Details, "text");
  return Message.empty() ? std::string("unknown error") : Message;
}

// Where a script file failed, without a word of its text: the error's class
// and its line.
std::string DescribeExceptionPlace(const nlohmann::json& Details) {
  std::string Kind;
  if (const auto Exception = Details.find("exception"); Exception != Details.end())
    Kind = Text(*Exception, "className");
  if (Kind.empty())
    Kind = "An exception";
  const auto Line = Details.find("lineNumber");
  if (Line != Details.end() && Line->is_number_integer())
    Kind += " at line " + std::to_string(Line->get<long long>() + 1);
  return Kind;
}

}  // namespace

std::string DefaultBrowserPath() {
  const std::string Debian = FindExecutable("/usr/lib/chromium/chromium");
  return Debian.empty() ? FindExecutable("chromium") : Debian;
}

std::vector<std::string> BrowserArguments(const TBrowserSettings& Settings, bool RunningAsRoot) {
  std::vector<std::string> Arguments = {
      "--headless",
      "--disable-gpu",
      "--no-first-run",
      "--remote-debugging-pipe",
      "--user-data-dir=" + Settings.WorkFolder + "/profile",
      // /dev/shm may be small (containers); the browser then crashes.
      "--disable-dev-shm-usage",
      "--mute-audio",
  };
  Arguments.insert(Arguments.end(), std::begin(QuietArguments), std::end(QuietArguments));
  // The sandbox cannot run as root; the browser refuses to start then.
  if (RunningAsRoot)
    Arguments.push_back("--no-sandbox");
  Arguments.insert(Arguments.end(), Settings.ExtraArguments.begin(), Settings.ExtraArguments.end());
  // Without a page of its own the browser would open its home page.
  Arguments.push_back("about:blank");
  return Arguments;
}

THeadlessBrowser::THeadlessBrowser(TBrowserSettings Settings, std::vector<int> WakeFds,
                                   TDevToolsClient::TStopQuery Stop)
    : FSettings(std::move(Settings)), FWakeFds(std::move(WakeFds)), FStop(std::move(Stop)) {}

THeadlessBrowser::~THeadlessBrowser() { Close(); }

void THeadlessBrowser::Start() {
  if (FSettings.Executable.empty())
    throw EBrowserError("No browser found (install the chromium package)");
  std::error_code Ignored;
  std::filesystem::create_directories(FSettings.WorkFolder + "/profile", Ignored);

  TPipe ToBrowser = MakePipe();
  TPipe FromBrowser = MakePipe();
  TSpawnOptions Options;
  Options.Arguments = BrowserArguments(FSettings, IsRunningAsRoot());
  // The browser reads commands from descriptor 3 and writes to 4.
  Options.Descriptors = {{3, ToBrowser.ReadEnd.Get()}, {4, FromBrowser.WriteEnd.Get()}};
  Options.OutputFile = FSettings.WorkFolder + OutputFileName;
  Options.NewProcessGroup = true;
  try {
    FProcess = std::make_unique<TChildProcess>(FSettings.Executable, Options);
  } catch (const EOSError& Error) {
    throw EBrowserError("Cannot start the browser " + FSettings.Executable + ": " +
                        std::strerror(Error.ErrorCode()));
  }
  // Only the browser keeps these ends, so its end shows as the pipe's end.
  ToBrowser.ReadEnd.Close();
  FromBrowser.WriteEnd.Close();
  FClient = std::make_unique<TDevToolsClient>(std::move(ToBrowser.WriteEnd), std::move(FromBrowser.ReadEnd),
                                              FWakeFds, FStop);
  FClient->SetOnEvent([this](const nlohmann::json& Event) { HandleEvent(Event); });

  try {
    FClient->Call("Browser.getVersion", nlohmann::json::object(), {}, FSettings.StartTimeoutMs);
  } catch (const EBrowserError& Error) {
    const std::string Output = LastOutputLine();
    throw EBrowserError("The browser " + FSettings.Executable + " did not start: " + Error.Message() +
                        (Output.empty() ? "" : " (" + Output + ")"));
  }
  try {
    FClient->Call("Browser.setDownloadBehavior", {{"behavior", "deny"}}, {}, 10000);
  } catch (const EDevToolsError&) {
    // Older browsers lack it; downloads are not started by page loads anyway.
  }
  const nlohmann::json Targets = FClient->Call("Target.getTargets", nlohmann::json::object(), {}, 10000);
  if (Targets.contains("targetInfos") && Targets["targetInfos"].is_array())
    for (const nlohmann::json& Info : Targets["targetInfos"])
      if (FTargetId.empty() && Text(Info, "type") == "page")
        FTargetId = Text(Info, "targetId");
  if (FTargetId.empty())
    FTargetId = Text(FClient->Call("Target.createTarget", {{"url", "about:blank"}}, {}, 10000), "targetId");
  FClient->Call("Target.setDiscoverTargets", {{"discover", true}}, {}, 10000);
  AttachPage();
}

void THeadlessBrowser::AttachPage() {
  FSessionId =
      Text(FClient->Call("Target.attachToTarget", {{"targetId", FTargetId}, {"flatten", true}}, {}, 10000),
           "sessionId");
  if (FSessionId.empty())
    throw EBrowserError("The browser gave no page to work in");
  FClient->Call("Page.enable", nlohmann::json::object(), FSessionId, 10000);
  FClient->Call("Page.setLifecycleEventsEnabled", {{"enabled", true}}, FSessionId, 10000);
  FPageLost = false;
}

void THeadlessBrowser::ReplacePage() {
  const std::string Old = FTargetId;
  // The new page must not be taken for a pop-up while it is made.
  FTargetId.clear();
  FTargetId = Text(FClient->Call("Target.createTarget", {{"url", "about:blank"}}, {}, 10000), "targetId");
  FClient->Post("Target.closeTarget", {{"targetId", Old}});
  AttachPage();
}

bool THeadlessBrowser::PageAnswers() {
  const int Id =
      FClient->Send("Runtime.evaluate", {{"expression", "1"}, {"returnByValue", true}}, FSessionId);
  nlohmann::json Result;
  try {
    return FClient->WaitForAnswer(Id, 5000, Result);
  } catch (const EDevToolsError&) {
    // Refused, but answered.
    return true;
  }
}

void THeadlessBrowser::Close() {
  if (!FProcess)
    return;
  try {
    if (FClient && FClient->Connected())
      FClient->Post("Browser.close", nlohmann::json::object());
  } catch (const Exception&) {
    // Ended already; what follows makes sure.
  }
  if (!FProcess->WaitForExit(5000)) {
    FProcess->Terminate();
    if (!FProcess->WaitForExit(2000))
      FProcess->Kill();
  }
  FClient.reset();
  // Kills what is left of the browser's process group and collects it.
  FProcess.reset();
}

void THeadlessBrowser::HandleEvent(const nlohmann::json& Event) {
  const std::string Method = Text(Event, "method");
  const nlohmann::json Params = Event.contains("params") ? Event["params"] : nlohmann::json::object();
  if (Method == "Page.javascriptDialogOpening") {
    // A dialog stops the page's scripts until it is answered.
    FClient->Post("Page.handleJavaScriptDialog", {{"accept", true}}, Text(Event, "sessionId"));
  } else if (Method == "Target.targetCreated") {
    const nlohmann::json Info =
        Params.contains("targetInfo") ? Params["targetInfo"] : nlohmann::json::object();
    if (Text(Info, "type") == "page" && !FTargetId.empty() && Text(Info, "targetId") != FTargetId)
      FClient->Post("Target.closeTarget", {{"targetId", Text(Info, "targetId")}});
  } else if (Method == "Target.targetCrashed" || Method == "Target.targetDestroyed") {
    if (Text(Params, "targetId") == FTargetId)
      FPageLost = true;
  } else if (Method == "Target.detachedFromTarget") {
    if (!FSessionId.empty() && Text(Params, "sessionId") == FSessionId)
      FPageLost = true;
  }
}

void THeadlessBrowser::CheckPage() {
  if (!FClient || !FClient->Connected())
    throw EBrowserError("The browser has ended");
  if (FPageLost)
    throw EBrowserError("The browser's page has crashed");
}

std::string THeadlessBrowser::Navigate(const std::string& Address, const std::string& Referrer,
                                       bool CompletelyDownload) {
  const std::string Outcome = Load(Address, Referrer, CompletelyDownload);
  // A page whose own script never returns would fail every later command in
  // it; it is dropped for a fresh one.
  if (!PageAnswers()) {
    ReplacePage();
    return "Failed: the page's scripts do not stop";
  }
  return Outcome;
}

std::string THeadlessBrowser::Load(const std::string& Address, const std::string& Referrer,
                                   bool CompletelyDownload) {
  CheckPage();
  FClient->ClearEvents();
  const uint32_t Start = GetTickCount();
  nlohmann::json Params = {{"url", Address}};
  if (!Referrer.empty())
    Params["referrer"] = Referrer;
  const int Id = FClient->Send("Page.navigate", Params, FSessionId);
  nlohmann::json Answer;
  if (!FClient->WaitForAnswer(Id, Left(Start, FSettings.NavigateTimeoutMs), Answer))
    return TimedOut(false);
  if (const std::string Error = Text(Answer, "errorText"); !Error.empty()) {
    // The browser shows an error page of its own; its text is no content.
    ShowEmptyPage();
    return "Failed: " + Error;
  }
  const std::string LoaderId = Text(Answer, "loaderId");
  // No loader: a move within the same document, which is loaded already.
  if (LoaderId.empty())
    return "Loaded";
  const std::string FrameId = Text(Answer, "frameId");
  const std::string Wanted = CompletelyDownload ? "load" : "DOMContentLoaded";
  auto Match = [&](const nlohmann::json& Event) {
    if (Text(Event, "method") != "Page.lifecycleEvent" || Text(Event, "sessionId") != FSessionId)
      return false;
    const nlohmann::json& P = Event["params"];
    return Text(P, "loaderId") == LoaderId && Text(P, "frameId") == FrameId && Text(P, "name") == Wanted;
  };
  nlohmann::json Event;
  if (!FClient->WaitForEvent(Match, Left(Start, FSettings.NavigateTimeoutMs), Event))
    return TimedOut(true);
  return "Loaded";
}

std::string THeadlessBrowser::TimedOut(bool Committed) {
  FClient->Call("Page.stopLoading", nlohmann::json::object(), FSessionId, 10000);
  if (!Committed)
    ShowEmptyPage();
  return Format("Timed out after %u seconds", FSettings.NavigateTimeoutMs / 1000);
}

void THeadlessBrowser::ShowEmptyPage() {
  FClient->Call("Page.navigate", {{"url", "about:blank"}}, FSessionId, 10000);
}

nlohmann::json THeadlessBrowser::Evaluate(const std::string& Expression, bool ReturnByValue, bool FromFile) {
  const nlohmann::json Params = {{"expression", Expression},
                                 {"returnByValue", ReturnByValue},
                                 {"silent", true},
                                 {"timeout", FSettings.ScriptTimeoutMs}};
  // The browser stops the script at ScriptTimeoutMs; the extra time covers a
  // page whose own scripts keep it busy before ours can run.
  const nlohmann::json Result =
      FClient->Call("Runtime.evaluate", Params, FSessionId, FSettings.ScriptTimeoutMs + 30000);
  if (const auto Details = Result.find("exceptionDetails"); Details != Result.end())
    throw EScriptError(FromFile ? "Script error in the script file: " + DescribeExceptionPlace(*Details)
                                : "Script error: " + DescribeException(*Details));
  return Result;
}

std::string THeadlessBrowser::CallFunction(const std::string& Script, const std::string& Call) {
  CheckPage();
  Evaluate(Script, false, true);
  std::string Invocation = Trim(Call);
  if (Invocation.empty() || Invocation.back() != ')')
    Invocation += "()";
  // The result is made text here; lone surrogates would not survive the trip
  // as UTF-8, so they are replaced.
  const std::string Expression =
      "(function () {\n"
      "  var result = (\n" +
      Invocation +
      "\n  );\n"
      "  if (result === undefined || result === null) return '';\n"
      "  result = String(result);\n"
      "  return typeof result.toWellFormed === 'function' ? result.toWellFormed() : result;\n"
      "})()";
  const nlohmann::json Result = Evaluate(Expression, true, false);
  if (Result.contains("result") && Result["result"].is_object())
    return Text(Result["result"], "value");
  return {};
}

int THeadlessBrowser::EventFd() const { return FClient ? FClient->EventFd() : -1; }

void THeadlessBrowser::Pump() {
  if (FClient)
    FClient->Pump();
}

bool THeadlessBrowser::Alive() {
  return FProcess && FProcess->Running() && FClient && FClient->Connected() && !FPageLost;
}

std::string THeadlessBrowser::LastOutputLine() const {
  std::ifstream File(FSettings.WorkFolder + OutputFileName);
  std::string Line, Last;
  while (std::getline(File, Line))
    if (!Trim(Line).empty())
      Last = Trim(Line);
  return Last.substr(0, 300);
}
