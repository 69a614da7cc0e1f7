#pragma once

// The main window: the providers, the run options and statistics on the left,
// the working proxies and one summary line per run on the right. Owns the
// current run's proxy manager. Main thread only.

#include <QMainWindow>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "uMainThread.h"
#include "uProxyChecker.h"
#include "uProxyManager.h"

class QAction;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class TfrmProxyProviders;
class TIdleUpdater;

// What the window needs from outside; tests point the public site at
// loopback.
struct TMainWindowSettings {
  std::string ProvidersFile = "providers.xml";
  // The run log; empty: the one beside the executable.
  std::string LogFileName;
  // The slot helper given to every run; empty: no slot.
  std::string SlotPath;
  TProxyCheckerSettings CheckerSettings;
  // Where the user's options and the window's place are kept between starts;
  // empty: nothing is kept.
  std::string UserSettingsFile;
};

class TfmMain : public QMainWindow {
  Q_OBJECT

 public:
  // Writes the page-text script as the log's first entry and loads the
  // provider file when it exists; raises when either fails.
  explicit TfmMain(TMainWindowSettings Settings = DefaultSettings(), QWidget* Parent = nullptr);
  // Saves the providers (if closing did not already) and releases the run.
  ~TfmMain() override;

  // The program's own settings: the slot helper beside the executable, the
  // user's settings in the XDG config folder.
  static TMainWindowSettings DefaultSettings();
  // $XDG_CONFIG_HOME/proxychecker/proxychecker.conf (default ~/.config/...).
  static std::string DefaultUserSettingsFile();

  TfrmProxyProviders* ProvidersFrame() const { return FProvidersFrame; }
  // Nil while a run is being released.
  TProxyManager* Manager() const { return FManager.get(); }
  QAction* aRunCheck() const { return FRunCheck; }
  QAction* aStopCheck() const { return FStopCheck; }
  QPushButton* buCheck() const { return FCheckButton; }
  QPushButton* buStopCheck() const { return FStopButton; }
  QPlainTextEdit* edCheckedProxies() const { return FCheckedProxies; }
  QProgressBar* pbProgress() const { return FProgress; }
  const TTimer& tmComplete() const { return FCompleteTimer; }

  // A request to end from outside (a termination signal): closes any modal
  // window first (an error box, a dialog), then the window itself through
  // its normal close path.
  void RequestClose();
  // True while "Стоп" waits for the running tasks.
  bool StopWaiting() const { return FStopping; }

  // The log entry format of the run log beside the executable; any thread.
  void Log(const std::string& Text);
  const std::string& GetLogFileName() const { return FLogFileName; }

 protected:
  void showEvent(QShowEvent* Event) override;
  void closeEvent(QCloseEvent* Event) override;
  // Double clicks on the working proxies.
  bool eventFilter(QObject* Watched, QEvent* Event) override;

 private:
  void BuildLayout();
  // Keeps the options' edit boxes at their column for the current style and
  // font.
  void PlaceOptionColumns();
  void alMainUpdate();
  void aRunCheckExecute();
  void aStopCheckExecute();
  void tmCompleteTimer(TObject* Sender);
  // The manager's run is over: the completion pass runs at once instead of
  // on the next timer tick.
  void ManagerCompleted(TObject* Sender);
  // A page of the run could not be read: logged, and shown after the run.
  void RetrievalError(const std::string& Message);
  // Shows the run's retrieval errors once, from the event loop.
  void ShowRetrievalErrors(bool EverySourceFailed);
  // The run got fewer threads than asked for: logged, and shown once.
  void ShowThreadShortage(const std::string& Shortage);
  void UpdateStatistics();
  TCheckMode SelectedCheckMode() const;
  // Loads the provider file when there is one. A file that is there but
  // cannot be read completely is shown as an error and renamed to
  // providers.xml.bak (or .bak.1, ...), so that the save cannot replace it.
  void LoadProviders();
  // Stores the providers in the provider file; shows an error instead of
  // raising. When a provider file that could not be read is still in place
  // (it could not be renamed at start), it is renamed now, and nothing is
  // saved if that fails again.
  void SaveProviders();
  // A close that came while a stop or a release waited is honoured now.
  void CloseIfRequested();

  // The progress bar and the window title: checked against known, a busy
  // bar while a run knows no candidate yet, the plain title when idle.
  void UpdateProgress();
  void ShowProgress(const TRunProgress& Progress, bool Running);
  // The public-site mode names the host of the check site field.
  void UpdateSiteCaption();
  // The site the public-site mode fetches; raises when it is no http://
  // address.
  std::string CheckSiteURL() const;

  // The working proxies' context menu: the editor's own entries, then saving
  // and copying the list as shown, one a line.
  void ShowCheckedProxiesMenu(const QPoint& Position);
  std::string CheckedProxiesText() const;
  void aSaveCheckedProxiesExecute();
  void aCopyCheckedProxiesExecute();

  // The options and the window's place, from and to the user's settings
  // file; a missing or damaged file or value leaves the defaults.
  void RestoreUserSettings();
  void StoreUserSettings();
  struct TNumberOption {
    const char* Key;
    QLineEdit* Edit;
    int Minimum;  // a smaller stored value gives the default
  };
  QRadioButton* ModeButton(TCheckMode Mode) const;
  // The three number boxes with their stored names.
  std::array<TNumberOption, 3> NumberOptions() const;

  const TMainWindowSettings FSettings;
  const std::string FLogFileName;
  std::unique_ptr<TProxyManager> FManager;
  // True while Manager.Stop waits: the run reads as idle then, but results
  // may still come in.
  bool FStopping = false;
  // Stops and releases of a manager that are waiting further up the call
  // chain; a close must not release the manager under them.
  int FWaits = 0;
  bool FCloseRequested = false;
  std::vector<std::string> FRetrievalErrors;
  bool FSaved = false;
  bool FProvidersUnread = false;
  uint32_t FStartTick = 0;

  TfrmProxyProviders* FProvidersFrame = nullptr;
  QGroupBox* FOptions = nullptr;
  QRadioButton* FCheckPortOnly = nullptr;
  QRadioButton* FCheckWithInternalServer = nullptr;
  // Checks through the public check site (FCheckSite); its object name is
  // the form's own, rbCheckWithGoogle.
  QRadioButton* FCheckWithPublicSite = nullptr;
  QLineEdit* FCheckPortTimeout = nullptr;
  QLineEdit* FCheckProxyTimeout = nullptr;
  QLineEdit* FThreadCount = nullptr;
  QLineEdit* FCheckSite = nullptr;
  QProgressBar* FProgress = nullptr;
  QLabel* FFounded = nullptr;
  QLabel* FWorked = nullptr;
  QLabel* FNonWorked = nullptr;
  QLabel* FDuplicates = nullptr;
  QPlainTextEdit* FCheckedProxies = nullptr;
  QPushButton* FCheckButton = nullptr;
  QPushButton* FStopButton = nullptr;
  QAction* FRunCheck = nullptr;
  QAction* FStopCheck = nullptr;
  QAction* FSaveCheckedProxies = nullptr;
  QAction* FCopyCheckedProxies = nullptr;
  // Where the working proxies were saved last; the next save starts there.
  QString FLastSaveFileName;
  TIdleUpdater* FActionUpdater = nullptr;
  TTimer FCompleteTimer;
};
