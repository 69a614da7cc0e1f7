#pragma once

// Headless Chromium as the slot's page engine, driven over the DevTools
// protocol through --remote-debugging-pipe. One page (tab) is used for every
// load; pop-up windows are closed and script dialogs accepted as they open.
// Used on the slot's one thread.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "uDevToolsClient.h"
#include "uProcess.h"
#include "uSlotBrowser.h"

struct TBrowserSettings {
  // The browser program.
  std::string Executable;
  // Added after the browser's usual arguments (tests keep it off the network).
  std::vector<std::string> ExtraArguments;
  // A private folder for the profile and the browser's own output; the
  // caller removes it.
  std::string WorkFolder;
  // Time for the browser to answer its first command.
  uint32_t StartTimeoutMs = 30000;
  // Time for a page to reach its load event; then loading is stopped and the
  // page is read as far as it came.
  uint32_t NavigateTimeoutMs = 30000;
  // Time a script may run in the page before it is stopped.
  uint32_t ScriptTimeoutMs = 30000;
};

// The browser the slot uses when none is named: Debian's Chromium, else a
// "chromium" found in PATH; empty when there is none.
std::string DefaultBrowserPath();

// The browser's command-line arguments for Settings; RunningAsRoot adds
// --no-sandbox, which the browser needs then.
std::vector<std::string> BrowserArguments(const TBrowserSettings& Settings, bool RunningAsRoot);

class THeadlessBrowser : public ISlotBrowser {
 public:
  // WakeFds and Stop end long waits early, as for TDevToolsClient.
  THeadlessBrowser(TBrowserSettings Settings, std::vector<int> WakeFds, TDevToolsClient::TStopQuery Stop);
  ~THeadlessBrowser() override;

  // Starts the browser and opens its page. Raises EBrowserError with the
  // reason when it cannot (program missing, ended at once, no answer).
  void Start();

  // Ends the browser and every process it started. Never raises.
  void Close();

  std::string Navigate(const std::string& Address, const std::string& Referrer,
                       bool CompletelyDownload) override;
  std::string CallFunction(const std::string& Script, const std::string& Call) override;
  int EventFd() const override;
  void Pump() override;
  bool Alive() override;

  // The browser's process ID; -1 before Start.
  int Pid() const { return FProcess ? FProcess->Pid() : -1; }

 private:
  // Attaches to FTargetId's page and enables its events.
  void AttachPage();
  // Closes the current page and works in a new one.
  void ReplacePage();
  // True when the page answers a trivial script within 5 seconds.
  bool PageAnswers();
  std::string Load(const std::string& Address, const std::string& Referrer, bool CompletelyDownload);
  void HandleEvent(const nlohmann::json& Event);
  void CheckPage();
  // Stops loading; an uncommitted load leaves the previous document, so the
  // page is then emptied.
  std::string TimedOut(bool Committed);
  void ShowEmptyPage();
  // FromFile: Expression is the content of a script file, and an error names
  // only its class and line, never the text.
  nlohmann::json Evaluate(const std::string& Expression, bool ReturnByValue, bool FromFile);
  std::string LastOutputLine() const;

  TBrowserSettings FSettings;
  std::vector<int> FWakeFds;
  TDevToolsClient::TStopQuery FStop;
  std::unique_ptr<TChildProcess> FProcess;
  std::unique_ptr<TDevToolsClient> FClient;
  std::string FTargetId;
  std::string FSessionId;
  bool FPageLost = false;
};
