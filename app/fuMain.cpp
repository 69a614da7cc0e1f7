#include "fuMain.h"

#include <QAction>
#include <QApplication>
#include <QBoxLayout>
#include <QClipboard>
#include <QCloseEvent>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSplitter>
#include <QTextBlock>
#include <QTimer>
#include <QUrl>

#include <algorithm>

#include "fruHeader.h"
#include "fruProxyProviders.h"
#include "uExtractPageText.h"
#include "uFileIO.h"
#include "uFileUtils.h"
#include "uOSUtils.h"
#include "uProxyDefinition.h"
#include "uProxyManager.h"
#include "uSlotHandshake.h"
#include "uStaleFiles.h"
#include "uVCLUtilsGui.h"
#include "uXMLStoringImp.h"

namespace {

// Shows the busy cursor until it goes out of scope, however it is left.
class TBusyCursor {
 public:
  TBusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~TBusyCursor() { QApplication::restoreOverrideCursor(); }
  TBusyCursor(const TBusyCursor&) = delete;
  TBusyCursor& operator=(const TBusyCursor&) = delete;
};

QWidget* Panel(const char* Name, QWidget* Parent) {
  auto* Widget = new QWidget(Parent);
  Widget->setObjectName(Name);
  return Widget;
}

QString SiteDomain(const QString& URL) { return QUrl(URL.trimmed()).host(); }

// What the public-site check can fetch: http://host[:port][/path], no user.
bool IsCheckSiteURL(const QString& Text) {
  const QUrl URL(Text, QUrl::StrictMode);
  return URL.isValid() && URL.scheme() == "http" && !URL.host().isEmpty() && URL.userInfo().isEmpty();
}

// A whole number as a run converts it, not below Minimum.
bool IsIntegerText(const QString& Text, int Minimum) {
  try {
    return StrToInt(Text.toStdString()) >= Minimum;
  } catch (const Exception&) {
    return false;
  }
}

// The stored names of the check modes.
struct TStoredCheckMode {
  TCheckMode Mode;
  const char* Name;
};
constexpr TStoredCheckMode StoredCheckModes[] = {
    {cmPortOnly, "port"},
    {cmInternalServer, "internal"},
    {cmPublicSite, "public"},
};

// Counts a wait in progress for as long as it is in scope.
class TWaitScope {
 public:
  explicit TWaitScope(int& Count) : FCount(Count) { ++FCount; }
  ~TWaitScope() { --FCount; }
  TWaitScope(const TWaitScope&) = delete;
  TWaitScope& operator=(const TWaitScope&) = delete;

 private:
  int& FCount;
};

// The options group: radio buttons and labels from x 8, the edit boxes in
// one column at x 200.
constexpr int OptionLabelLeft = 8;
constexpr int OptionEditLeft = 200;
constexpr int OptionEditWidth = 73;

}  // namespace

TMainWindowSettings TfmMain::DefaultSettings() {
  TMainWindowSettings Settings;
  Settings.SlotPath = GetSiblingSlotPath();
  Settings.UserSettingsFile = DefaultUserSettingsFile();
  return Settings;
}

std::string TfmMain::DefaultUserSettingsFile() {
  return GetUserConfigFolder() + "/proxychecker/proxychecker.conf";
}

TfmMain::TfmMain(TMainWindowSettings Settings, QWidget* Parent)
    : QMainWindow(Parent),
      FSettings(std::move(Settings)),
      FLogFileName(FSettings.LogFileName.empty() ? ::GetLogFileName() : FSettings.LogFileName) {
  setObjectName("fmMain");
  setWindowTitle(tr("Proxy checker"));
  resize(857, 564);

  Log(PageTextScript);
  BuildLayout();
  RemoveStaleFiles(FSettings.ProvidersFile);
  LoadProviders();
  // An idle placeholder until the first start; it is never started.
  FManager = std::make_unique<TProxyManager>(10, 500, 1000, cmInternalServer, "", TLogEvent(),
                                             FSettings.CheckerSettings);
  UpdateStatistics();

  FCompleteTimer.SetInterval(1000);
  FCompleteTimer.SetOnTimer(TNotifyEvent::Bind<&TfmMain::tmCompleteTimer>(this));
  FActionUpdater = new TIdleUpdater([this] { alMainUpdate(); }, this);
  FActionUpdater->setObjectName("alMain");
  alMainUpdate();
  RestoreUserSettings();
}

TfmMain::~TfmMain() {
  SaveProviders();
  FCompleteTimer.SetEnabled(false);
  // Released before anything it reports to goes.
  std::unique_ptr<TProxyManager> Released = std::move(FManager);
  Released.reset();
}

void TfmMain::BuildLayout() {
  auto* Central = Panel("pnlMain", this);
  setCentralWidget(Central);
  auto* MainLayout = new QVBoxLayout(Central);
  MainLayout->setContentsMargins(0, 0, 0, 0);
  MainLayout->setSpacing(0);

  // Content: providers, options and statistics | splitter | results.
  auto* Content = Panel("pnlContent", Central);
  auto* ContentLayout = new QHBoxLayout(Content);
  ContentLayout->setContentsMargins(4, 4, 4, 4);
  auto* Splitter = new QSplitter(Qt::Horizontal, Content);
  Splitter->setObjectName("spAvailableProxies");
  ContentLayout->addWidget(Splitter);
  MainLayout->addWidget(Content, 1);

  auto* Left = Panel("pnlProxyProviders", Splitter);
  auto* LeftLayout = new QVBoxLayout(Left);
  LeftLayout->setContentsMargins(0, 0, 0, 0);
  LeftLayout->setSpacing(0);
  AddHeader(tr("Источники прокси"), Left, true);
  FProvidersFrame = new TfrmProxyProviders(Left);
  LeftLayout->addWidget(FProvidersFrame, 1);

  FOptions = new QGroupBox(tr(" Настройки "), Left);
  FOptions->setObjectName("gbOptions");
  FOptions->setFixedHeight(184);
  auto* OptionsLayout = new QGridLayout(FOptions);
  OptionsLayout->setHorizontalSpacing(0);
  OptionsLayout->setColumnStretch(2, 1);
  FCheckPortOnly = new QRadioButton(tr("Проверять только порт"), FOptions);
  FCheckPortOnly->setObjectName("rbCheckPortOnly");
  FCheckPortOnly->setChecked(true);
  FCheckWithInternalServer = new QRadioButton(tr("Проверять прокси через внутренний сервер"), FOptions);
  FCheckWithInternalServer->setObjectName("rbCheckWithInternalServer");
  FCheckWithPublicSite = new QRadioButton(FOptions);
  FCheckWithPublicSite->setObjectName("rbCheckWithGoogle");
  OptionsLayout->addWidget(FCheckPortOnly, 0, 0, 1, 3);
  OptionsLayout->addWidget(FCheckWithInternalServer, 1, 0, 1, 3);
  OptionsLayout->addWidget(FCheckWithPublicSite, 2, 0, 1, 3);
  auto AddEdit = [&](int Row, const char* LabelName, const QString& Caption, const char* EditName,
                     const QString& Text) {
    auto* Label = new QLabel(Caption, FOptions);
    Label->setObjectName(LabelName);
    auto* Edit = new QLineEdit(Text, FOptions);
    Edit->setObjectName(EditName);
    Edit->setFixedWidth(OptionEditWidth);
    Label->setBuddy(Edit);
    OptionsLayout->addWidget(Label, Row, 0);
    OptionsLayout->addWidget(Edit, Row, 1);
    return Edit;
  };
  FCheckPortTimeout =
      AddEdit(3, "laCheckPortTimeout", tr("Таймаут проверки порта (мс):"), "edCheckPortTimeout", "500");
  FCheckProxyTimeout =
      AddEdit(4, "laCheckProxyTimeout", tr("Таймаут чтения данных (мс):"), "edCheckProxyTimeout", "1000");
  FThreadCount = AddEdit(5, "laThreadCount", tr("Количество потоков:"), "edThreadCount", "10");
  // The site of the public-site mode: an address is longer than a number, so its box starts right
  // after its label and takes the rest of the line.
  auto* SiteRow = new QHBoxLayout;
  SiteRow->setSpacing(4);
  auto* SiteLabel = new QLabel(tr("Сайт проверки:"), FOptions);
  SiteLabel->setObjectName("laCheckSite");
  FCheckSite = new QLineEdit(QString::fromStdString(FSettings.CheckerSettings.PublicSiteURL), FOptions);
  FCheckSite->setObjectName("edCheckSite");
  FCheckSite->setMinimumWidth(OptionEditWidth);
  // Where the box is narrower than the address, its start shows.
  FCheckSite->setCursorPosition(0);
  SiteLabel->setBuddy(FCheckSite);
  SiteRow->addWidget(SiteLabel);
  SiteRow->addWidget(FCheckSite, 1);
  OptionsLayout->addLayout(SiteRow, 6, 0, 1, 3);
  connect(FCheckSite, &QLineEdit::textChanged, this, [this] { UpdateSiteCaption(); });
  UpdateSiteCaption();
  PlaceOptionColumns();
  LeftLayout->addWidget(FOptions);

  auto* Stat = Panel("pnlStat", Left);
  Stat->setFixedHeight(77);
  auto* StatLayout = new QVBoxLayout(Stat);
  StatLayout->setContentsMargins(8, 8, 8, 4);
  StatLayout->setSpacing(2);
  auto AddStat = [&](const char* Name, const char* Caption) {
    auto* Label = new QLabel(Caption, Stat);
    Label->setObjectName(Name);
    StatLayout->addWidget(Label);
    return Label;
  };
  FFounded = AddStat("laFounded", "[founded]");
  FWorked = AddStat("laWorked", "[worked]");
  FNonWorked = AddStat("laNonWorked", "[non worked]");
  FDuplicates = AddStat("laDuplicates", "[duplicates]");
  LeftLayout->addWidget(Stat);

  // Checked against known, under the counters.
  FProgress = new QProgressBar(Left);
  FProgress->setObjectName("pbProgress");
  FProgress->setAlignment(Qt::AlignCenter);
  LeftLayout->addWidget(FProgress);

  auto* Right = Panel("pnlCheckedProxies", Splitter);
  auto* RightLayout = new QVBoxLayout(Right);
  RightLayout->setContentsMargins(0, 0, 0, 0);
  RightLayout->setSpacing(0);
  AddHeader(tr("Работающие прокси"), Right, true);
  FCheckedProxies = new QPlainTextEdit(Right);
  FCheckedProxies->setObjectName("edCheckedProxies");
  RightLayout->addWidget(FCheckedProxies, 1);
  FSaveCheckedProxies = new QAction(tr("Сохранить в файл…"), this);
  FSaveCheckedProxies->setObjectName("aSaveCheckedProxies");
  FCopyCheckedProxies = new QAction(tr("Копировать всё"), this);
  FCopyCheckedProxies->setObjectName("aCopyCheckedProxies");
  connect(FSaveCheckedProxies, &QAction::triggered, this, Guarded([this] { aSaveCheckedProxiesExecute(); }));
  connect(FCopyCheckedProxies, &QAction::triggered, this, Guarded([this] { aCopyCheckedProxiesExecute(); }));
  FCheckedProxies->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(FCheckedProxies, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& Position) { ShowCheckedProxiesMenu(Position); });
  FCheckedProxies->viewport()->installEventFilter(this);
  Splitter->addWidget(Left);
  Splitter->addWidget(Right);
  Splitter->setStretchFactor(1, 1);
  Splitter->setSizes({333, 857 - 333});

  // Command bar.
  auto* Commands = Panel("pnlCommands", Central);
  Commands->setFixedHeight(41);
  auto* CommandLayout = new QHBoxLayout(Commands);
  CommandLayout->setContentsMargins(8, 8, 8, 8);
  FCheckButton = new QPushButton(tr("Пуск"), Commands);
  FCheckButton->setObjectName("buCheck");
  FCheckButton->setFixedSize(75, 25);
  FStopButton = new QPushButton(tr("Стоп"), Commands);
  FStopButton->setObjectName("buStopCheck");
  FStopButton->setFixedSize(75, 25);
  CommandLayout->addWidget(FCheckButton);
  CommandLayout->addWidget(FStopButton);
  CommandLayout->addStretch(1);
  MainLayout->addWidget(Commands);

  // The actions' own captions show nowhere: the buttons keep theirs.
  FRunCheck = new QAction("Check", this);
  FRunCheck->setObjectName("aRunCheck");
  FStopCheck = new QAction("Stop", this);
  FStopCheck->setObjectName("aStopCheck");
  connect(FRunCheck, &QAction::triggered, this, Guarded([this] { aRunCheckExecute(); }));
  connect(FStopCheck, &QAction::triggered, this, Guarded([this] { aStopCheckExecute(); }));
  connect(FCheckButton, &QPushButton::clicked, FRunCheck, &QAction::trigger);
  connect(FStopButton, &QPushButton::clicked, FStopCheck, &QAction::trigger);
  connect(FRunCheck, &QAction::changed, this, [this] { FCheckButton->setEnabled(FRunCheck->isEnabled()); });
  connect(FStopCheck, &QAction::changed, this, [this] { FStopButton->setEnabled(FStopCheck->isEnabled()); });
}

void TfmMain::PlaceOptionColumns() {
  // The group's frame depends on the style and its font, so the margin and
  // the label column are measured from where its contents begin. A label
  // wider than its column widens it rather than being cut.
  auto* Layout = static_cast<QGridLayout*>(FOptions->layout());
  const int ContentsLeft = FOptions->contentsRect().left();
  QMargins Margins = Layout->contentsMargins();
  Margins.setLeft(std::max(0, OptionLabelLeft - ContentsLeft));
  Layout->setContentsMargins(Margins);
  Layout->setColumnMinimumWidth(0, OptionEditLeft - ContentsLeft - Margins.left());
}

void TfmMain::showEvent(QShowEvent* Event) {
  QMainWindow::showEvent(Event);
  ApplyVisualStyle(this);
  PlaceOptionColumns();
}

void TfmMain::Log(const std::string& Text) { WriteLogEntry(FLogFileName, Text); }

void TfmMain::alMainUpdate() {
  // Nothing to decide while no manager is there; nothing to start or stop
  // while a stop waits.
  if (!FManager)
    return;
  if (FStopping) {
    FRunCheck->setEnabled(false);
    FStopCheck->setEnabled(false);
    return;
  }
  const bool Idle = !FManager->Busy();
  FRunCheck->setEnabled(Idle);
  FStopCheck->setEnabled(!Idle);
}

TCheckMode TfmMain::SelectedCheckMode() const {
  if (FCheckPortOnly->isChecked())
    return cmPortOnly;
  if (FCheckWithPublicSite->isChecked())
    return cmPublicSite;
  return cmInternalServer;
}

void TfmMain::aRunCheckExecute() {
  if (!FManager || FStopping)
    return;
  TBusyCursor Busy;
  // The options are read before anything changes, so a bad number leaves the
  // previous run and its log as they were.
  const TCheckMode CheckMode = SelectedCheckMode();
  const int PortTimeout = StrToInt(FCheckPortTimeout->text().toStdString());
  const int ReadTimeout = StrToInt(FCheckProxyTimeout->text().toStdString());
  const int ThreadCount = StrToInt(FThreadCount->text().toStdString());
  TProxyCheckerSettings CheckerSettings = FSettings.CheckerSettings;
  if (CheckMode == cmPublicSite)
    CheckerSettings.PublicSiteURL = CheckSiteURL();

  if (IsExistingFile(FLogFileName))
    RemoveFile(FLogFileName);
  // The window holds no manager while the old one is released: its stop
  // processes messages, and the timer and the enabling rule then do nothing.
  std::unique_ptr<TProxyManager> Previous = std::move(FManager);
  {
    const TWaitScope Waiting(FWaits);
    Previous.reset();
  }
  if (FCloseRequested) {
    // The window was closed while the previous run ended: no new one.
    CloseIfRequested();
    return;
  }
  FManager =
      std::make_unique<TProxyManager>(ThreadCount, PortTimeout, ReadTimeout, CheckMode, FSettings.SlotPath,
                                      TLogEvent::Bind<&TfmMain::Log>(this), CheckerSettings);
  FManager->SetOnCompleted(TNotifyEvent::Bind<&TfmMain::ManagerCompleted>(this));
  FManager->SetOnRetrievalError(TLogEvent::Bind<&TfmMain::RetrievalError>(this));
  FRetrievalErrors.clear();
  FStartTick = GetTickCount();
  FCompleteTimer.SetEnabled(true);
  TProxyProviders& Providers = FProvidersFrame->Providers();
  for (int I = 0; I < Providers.Count(); ++I)
    if (TProxyProvider* Provider = Providers.Items(I); Provider->Enabled())
      FManager->AddProvider(Provider);
  alMainUpdate();
  UpdateProgress();
}

void TfmMain::aStopCheckExecute() {
  if (!FManager || FStopping)
    return;
  {
    TBusyCursor Busy;
    const TWaitScope Waiting(FWaits);
    FStopping = true;
    struct TDone {
      bool& Flag;
      ~TDone() { Flag = false; }
    } Done{FStopping};
    alMainUpdate();
    FManager->Stop();
  }
  // What the stop delivered is listed at once, not a second later.
  if (FCompleteTimer.Enabled())
    tmCompleteTimer(&FCompleteTimer);
  CloseIfRequested();
}

void TfmMain::tmCompleteTimer(TObject*) {
  if (!FManager)
    return;
  UpdateStatistics();
  alMainUpdate();
  UpdateProgress();
  // While a stop waits, the counters go on; the results are listed after it.
  if (FStopping || !FRunCheck->isEnabled())
    return;

  ShowProgress(RunProgress(*FManager), false);
  const int Working = FManager->Proxies().Count();
  QString Lines;
  for (auto Proxy = FManager->TakeFastest(); Proxy; Proxy = FManager->TakeFastest())
    Lines += QString::fromStdString(Proxy->GetKey()) + '\n';
  FCompleteTimer.SetEnabled(false);
  if (!Lines.isEmpty()) {
    Lines.chop(1);
    FCheckedProxies->appendPlainText(Lines);
  }
  FCheckedProxies->appendPlainText(
      QString::fromStdString(CompletionSummary(*FManager, Working, GetTickCount() - FStartTick)));
  ShowRetrievalErrors(FManager->EverySourceFailed());
  ShowThreadShortage(FManager->ThreadShortage());
}

void TfmMain::ShowThreadShortage(const std::string& Shortage) {
  if (Shortage.empty())
    return;
  Log(Shortage);
  QTimer::singleShot(0, this, [Shortage] { HandleException(std::make_exception_ptr(Exception(Shortage))); });
}

void TfmMain::RetrievalError(const std::string& Message) {
  Log(Message);
  FRetrievalErrors.push_back(Message);
}

void TfmMain::ShowRetrievalErrors(bool EverySourceFailed) {
  if (FRetrievalErrors.empty())
    return;
  constexpr size_t Shown = 20;
  std::string Text = (EverySourceFailed ? tr("Ни один источник прокси не прочитан.")
                                        : tr("Не все источники прокси прочитаны."))
                         .toStdString();
  // The errors may quote a page's words.
  for (size_t I = 0; I < FRetrievalErrors.size() && I < Shown; ++I)
    Text += "\n" + PrintableText(FRetrievalErrors[I]);
  if (FRetrievalErrors.size() > Shown)
    Text += "\n" + tr("... и ещё %1 (см. журнал)").arg(FRetrievalErrors.size() - Shown).toStdString();
  FRetrievalErrors.clear();
  // Not from inside the run's own call chain: a box runs a loop of its own.
  QTimer::singleShot(0, this, [Text] { HandleException(std::make_exception_ptr(Exception(Text))); });
}

void TfmMain::ManagerCompleted(TObject*) {
  CallGuarded([this] {
    if (FCompleteTimer.Enabled())
      tmCompleteTimer(&FCompleteTimer);
  });
}

void TfmMain::UpdateStatistics() {
  FFounded->setText(QString::fromStdString(FoundText(*FManager)));
  FWorked->setText(QString::fromStdString(WorkingText(*FManager)));
  FNonWorked->setText(QString::fromStdString(FailedText(*FManager)));
  FDuplicates->setText(QString::fromStdString(DuplicatesText(*FManager)));
}

void TfmMain::LoadProviders() {
  std::string Message;
  try {
    LoadFromXMLFile(FProvidersFrame->Providers(), FSettings.ProvidersFile);
    return;
  } catch (const EInOutError& E) {
    Message = "Список источников прокси не прочитан.\n" + E.Message();
  }
  // A file that is there but cannot be read completely is set aside at once,
  // so that no save can replace it; the window opens with an empty list and
  // the error shown over it. (An error of the restore itself, an unknown
  // provider type, still ends the start.)
  try {
    if (const std::string Backup = MoveToBackup(FSettings.ProvidersFile); !Backup.empty())
      Message += "\n\nФайл сохранён как " + Backup + ", список будет записан в новый файл.";
  } catch (const EInOutError& E) {
    FProvidersUnread = true;
    Message +=
        "\n\nФайл не удалось переименовать (" + E.Message() + "); список не будет записан поверх него.";
  }
  QTimer::singleShot(0, this, [Message] { HandleException(std::make_exception_ptr(Exception(Message))); });
}

void TfmMain::SaveProviders() {
  if (FSaved)
    return;
  FSaved = true;
  try {
    if (FProvidersUnread)
      MoveToBackup(FSettings.ProvidersFile);
    SaveToXMLFile(FProvidersFrame->Providers(), FSettings.ProvidersFile, "providers");
  } catch (...) {
    HandleException(std::current_exception());
  }
}

void TfmMain::closeEvent(QCloseEvent* Event) {
  // A stop or a release waits further up: the manager must outlive it. The
  // close is honoured once that wait has ended; a further request in the
  // meantime starts nothing new.
  if (FWaits > 0) {
    FCloseRequested = true;
    Event->ignore();
    return;
  }
  StoreUserSettings();
  // The user's list is saved first; then the run is stopped and released.
  SaveProviders();
  FCompleteTimer.SetEnabled(false);
  std::unique_ptr<TProxyManager> Released = std::move(FManager);
  {
    const TWaitScope Waiting(FWaits);
    Released.reset();
  }
  Event->accept();
}

void TfmMain::CloseIfRequested() {
  if (!FCloseRequested || FWaits > 0)
    return;
  FCloseRequested = false;
  // From the event loop, after the handler that waited has returned.
  QTimer::singleShot(0, this, [this] { close(); });
}

void TfmMain::RequestClose() {
  // An error box or a dialog runs a loop of its own; it goes first, or the
  // program would not end before someone answers it.
  for (int Guard = 0; Guard < 16; ++Guard) {
    QWidget* Modal = QApplication::activeModalWidget();
    if (Modal == nullptr)
      break;
    if (auto* Dialog = qobject_cast<QDialog*>(Modal))
      Dialog->reject();
    else
      Modal->close();
  }
  close();
}

void TfmMain::UpdateProgress() {
  if (FManager)
    ShowProgress(RunProgress(*FManager), FManager->Busy() || FStopping);
}

void TfmMain::ShowProgress(const TRunProgress& Progress, bool Running) {
  if (Running && Progress.Known == 0) {
    // Nothing known yet: pages are still being read.
    FProgress->setRange(0, 0);
    FProgress->setFormat(QString());
  } else {
    FProgress->setRange(0, std::max(Progress.Known, 1));
    FProgress->setValue(Progress.Checked);
    FProgress->setFormat(QString::fromStdString(ProgressText(Progress)));
  }
  setWindowTitle(Running ? tr("%1 — %2%").arg(tr("Proxy checker")).arg(Progress.Percent())
                         : tr("Proxy checker"));
}

void TfmMain::UpdateSiteCaption() {
  FCheckWithPublicSite->setText(tr("Проверять прокси через %1").arg(SiteDomain(FCheckSite->text())));
}

std::string TfmMain::CheckSiteURL() const {
  const QString Site = FCheckSite->text().trimmed();
  if (!IsCheckSiteURL(Site))
    throw Exception(tr("Сайт проверки должен быть адресом http://: '%1'").arg(Site).toStdString());
  return Site.toStdString();
}

std::string TfmMain::CheckedProxiesText() const {
  std::string Text = FCheckedProxies->toPlainText().toStdString();
  if (!Text.empty() && Text.back() != '\n')
    Text += '\n';
  return Text;
}

void TfmMain::ShowCheckedProxiesMenu(const QPoint& Position) {
  // The editor's own entries (copy, select all and the rest) stay.
  std::unique_ptr<QMenu> Menu(FCheckedProxies->createStandardContextMenu(Position));
  Menu->setObjectName("pmCheckedProxies");
  Menu->addSeparator();
  Menu->addAction(FSaveCheckedProxies);
  Menu->addAction(FCopyCheckedProxies);
  Menu->exec(FCheckedProxies->viewport()->mapToGlobal(Position));
}

void TfmMain::aSaveCheckedProxiesExecute() {
  const QString Start =
      FLastSaveFileName.isEmpty() ? QDir::home().filePath("proxies.txt") : FLastSaveFileName;
  const QString FileName = QFileDialog::getSaveFileName(this, tr("Сохранить работающие прокси"), Start,
                                                        tr("Текстовые файлы (*.txt);;Все файлы (*)"));
  if (FileName.isEmpty())
    return;
  FLastSaveFileName = FileName;
  // Through a file beside it and a rename: an old file is replaced whole or
  // not at all. The list may hold user names and passwords.
  SaveFileAtomically(FileName.toStdString(), CheckedProxiesText(), 0600);
}

void TfmMain::aCopyCheckedProxiesExecute() {
  QApplication::clipboard()->setText(QString::fromStdString(CheckedProxiesText()));
}

bool TfmMain::eventFilter(QObject* Watched, QEvent* Event) {
  if (Watched != FCheckedProxies->viewport() || Event->type() != QEvent::MouseButtonDblClick)
    return QMainWindow::eventFilter(Watched, Event);
  const auto* Click = static_cast<QMouseEvent*>(Event);
  if (Click->button() != Qt::LeftButton)
    return false;
  QTextCursor Cursor = FCheckedProxies->cursorForPosition(Click->position().toPoint());
  const QString Line = Cursor.block().text().trimmed();
  std::string Host, UserName, Password;
  int32_t Port = 0;
  try {
    ParseProxyDefinition(Line.toStdString(), Host, Port, UserName, Password);
  } catch (const std::exception&) {
    // Not a proxy (a summary line, an empty line): the editor's own double
    // click, which selects a word.
    return false;
  }
  // The whole line is selected, so the user sees what was copied.
  Cursor.movePosition(QTextCursor::StartOfBlock);
  Cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
  FCheckedProxies->setTextCursor(Cursor);
  QApplication::clipboard()->setText(Line);
  return true;
}

QRadioButton* TfmMain::ModeButton(TCheckMode Mode) const {
  switch (Mode) {
    case cmPortOnly:
      return FCheckPortOnly;
    case cmPublicSite:
      return FCheckWithPublicSite;
    case cmInternalServer:
    // The window has no judge mode yet; its nearest is the internal server.
    case cmJudge:
      break;
  }
  return FCheckWithInternalServer;
}

std::array<TfmMain::TNumberOption, 3> TfmMain::NumberOptions() const {
  return {{
      {"options/port_timeout", FCheckPortTimeout, 0},
      {"options/read_timeout", FCheckProxyTimeout, 0},
      // No thread: the run would wait for ever.
      {"options/thread_count", FThreadCount, 1},
  }};
}

void TfmMain::RestoreUserSettings() {
  if (FSettings.UserSettingsFile.empty() || !IsExistingFile(FSettings.UserSettingsFile))
    return;
  QSettings Stored(QString::fromStdString(FSettings.UserSettingsFile), QSettings::IniFormat);
  // A file that cannot be read as a whole is not half believed.
  if (Stored.status() != QSettings::NoError)
    return;
  const QString Mode = Stored.value("options/check_mode").toString();
  for (const TStoredCheckMode& Entry : StoredCheckModes)
    if (Mode == Entry.Name)
      ModeButton(Entry.Mode)->setChecked(true);
  for (const TNumberOption& Number : NumberOptions())
    if (const QString Text = Stored.value(Number.Key).toString().trimmed(); IsIntegerText(Text, Number.Minimum))
      Number.Edit->setText(Text);
  if (const QString Site = Stored.value("options/check_site").toString().trimmed(); IsCheckSiteURL(Site)) {
    FCheckSite->setText(Site);
    FCheckSite->setCursorPosition(0);
  }
  const QVariant Geometry = Stored.value("window/geometry");
  if (Geometry.typeId() == QMetaType::QByteArray)
    restoreGeometry(Geometry.toByteArray());
}

void TfmMain::StoreUserSettings() {
  if (FSettings.UserSettingsFile.empty())
    return;
  QSettings Stored(QString::fromStdString(FSettings.UserSettingsFile), QSettings::IniFormat);
  const TCheckMode Mode = SelectedCheckMode();
  for (const TStoredCheckMode& Entry : StoredCheckModes)
    if (Entry.Mode == Mode)
      Stored.setValue("options/check_mode", Entry.Name);
  // A text that a run would refuse is not kept: the next start shows the
  // default instead.
  auto Keep = [&Stored](const char* Key, const QString& Text, bool Valid) {
    if (Valid)
      Stored.setValue(Key, Text);
    else
      Stored.remove(Key);
  };
  for (const TNumberOption& Number : NumberOptions()) {
    const QString Text = Number.Edit->text().trimmed();
    Keep(Number.Key, Text, IsIntegerText(Text, Number.Minimum));
  }
  const QString Site = FCheckSite->text().trimmed();
  Keep("options/check_site", Site, IsCheckSiteURL(Site));
  Stored.setValue("window/geometry", saveGeometry());
  // Written through a new file and a rename. A file that cannot be written
  // costs the user only the next start's defaults; closing goes on.
  Stored.sync();
}
