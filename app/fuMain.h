#pragma once

// The main window: the providers, the run options and statistics on the left,
// the working proxies and one summary line per run on the right. Owns the
// current run's proxy manager. Main thread only.

#include <QMainWindow>
#include <memory>
#include <string>
#include <vector>

#include "uMainThread.h"
#include "uProxyChecker.h"

class QAction;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class TfrmProxyProviders;
class TIdleUpdater;
class TProxyManager;

// What the window needs from outside; tests point the public site at
// loopback.
struct TMainWindowSettings {
  std::string ProvidersFile = "providers.xml";
  // The run log; empty: the one beside the executable.
  std::string LogFileName;
  // The slot helper given to every run; empty: no slot.
  std::string SlotPath;
  TProxyCheckerSettings CheckerSettings;
};

class TfmMain : public QMainWindow {
  Q_OBJECT

 public:
  // Writes the page-text script as the log's first entry and loads the
  // provider file when it exists; raises when either fails.
  explicit TfmMain(TMainWindowSettings Settings = DefaultSettings(), QWidget* Parent = nullptr);
  // Saves the providers (if closing did not already) and releases the run.
  ~TfmMain() override;

  // The program's own settings: the slot helper beside the executable.
  static TMainWindowSettings DefaultSettings();

  TfrmProxyProviders* ProvidersFrame() const { return FProvidersFrame; }
  // Nil while a run is being released.
  TProxyManager* Manager() const { return FManager.get(); }
  QAction* aRunCheck() const { return FRunCheck; }
  QAction* aStopCheck() const { return FStopCheck; }
  QPushButton* buCheck() const { return FCheckButton; }
  QPushButton* buStopCheck() const { return FStopButton; }
  QPlainTextEdit* edCheckedProxies() const { return FCheckedProxies; }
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
  QRadioButton* FCheckWithGoogle = nullptr;
  QLineEdit* FCheckPortTimeout = nullptr;
  QLineEdit* FCheckProxyTimeout = nullptr;
  QLineEdit* FThreadCount = nullptr;
  QLabel* FFounded = nullptr;
  QLabel* FWorked = nullptr;
  QLabel* FNonWorked = nullptr;
  QLabel* FDuplicates = nullptr;
  QPlainTextEdit* FCheckedProxies = nullptr;
  QPushButton* FCheckButton = nullptr;
  QPushButton* FStopButton = nullptr;
  QAction* FRunCheck = nullptr;
  QAction* FStopCheck = nullptr;
  TIdleUpdater* FActionUpdater = nullptr;
  TTimer FCompleteTimer;
};
