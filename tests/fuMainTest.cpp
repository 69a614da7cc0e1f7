// The main window on the offscreen platform: runs over fake proxies on
// 127.0.0.1, Stop, bad options, and the provider file across two starts.

#include "fuMain.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSplitter>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "LeftBehind.h"
#include "LoopbackServers.h"
#include "MainWindowTestUtils.h"
#include "ScopedEnvironment.h"
#include "ScratchFolder.h"
#include "WidgetTestUtils.h"
#include "fruProxyProviders.h"
#include "uExtractPageText.h"
#include "uFileIO.h"
#include "uFileUtils.h"
#include "uMainThread.h"
#include "uProxyManager.h"

namespace {

// Each window gets the loopback settings for its own scratch folder, so the provider file it reads
// at start and writes on close is that folder's providers.xml.
TMainWindowSettings LoopbackSettings(const TScratchFolder& Folder) { return LoopbackWindowSettings(Folder); }

// Collects what reaches the application's error display.
struct TShownErrors {
  // Every message the application would show as an error is collected in Messages instead. The
  // destructor restores a null handler, so an instance must be declared before any window whose
  // errors it has to catch and must outlive it, as in the provider-file tests.
  TShownErrors() {
    SetExceptionHandler([this](const std::string& Message) { Messages.push_back(Message); });
  }
  // Resetting the handler stops later tests from pushing into this destroyed vector through the
  // captured this.
  ~TShownErrors() { SetExceptionHandler(nullptr); }
  std::vector<std::string> Messages;
};

// findChild returns null for an unknown name, so a misspelt widget name crashes here rather than
// failing an expectation.
QString Label(const TfmMain& Main, const char* Name) { return Main.findChild<QLabel*>(Name)->text(); }

void SetText(const TfmMain& Main, const char* Name, const QString& Text) {
  Main.findChild<QLineEdit*>(Name)->setText(Text);
}

// Each finished run appends one summary line beginning with the completion text. This waits until
// at least Count such lines exist, so Count 2 waits for a second run. It returns false when
// ProcessMessagesUntilIdle gives up.
bool WaitForSummary(const TfmMain& Main, int Count = 1) {
  return ProcessMessagesUntilIdle(
      [&] { return Main.edCheckedProxies()->toPlainText().count("Завершено за ") >= Count; });
}

// A fresh window starts in port-only mode, with port and proxy time-outs of 500 and 1000, 10
// threads and all four counters at zero.
TEST(TfmMain, LayoutTextsAndDefaults) {
  TScratchFolder Folder;
  TfmMain Main(LoopbackSettings(Folder));
  EXPECT_EQ(Main.windowTitle(), "Proxy checker");
  EXPECT_EQ(Main.buCheck()->text(), "Пуск");
  EXPECT_EQ(Main.buStopCheck()->text(), "Стоп");
  EXPECT_TRUE(Main.findChild<QRadioButton*>("rbCheckPortOnly")->isChecked());
  EXPECT_EQ(Main.findChild<QRadioButton*>("rbCheckWithGoogle")->text(), "Проверять прокси через 127.0.0.1");
  // Hand-built settings with the empty fields shown give another host in this radio button's
  // caption, so the caption comes from the settings rather than being fixed.
  EXPECT_EQ(TfmMain(TMainWindowSettings{Folder / "p.xml", Folder / "p.log", "", {}, ""})
                .findChild<QRadioButton*>("rbCheckWithGoogle")
                ->text(),
            "Проверять прокси через example.com");
  EXPECT_EQ(Main.findChild<QLineEdit*>("edCheckPortTimeout")->text(), "500");
  EXPECT_EQ(Main.findChild<QLineEdit*>("edCheckProxyTimeout")->text(), "1000");
  EXPECT_EQ(Main.findChild<QLineEdit*>("edThreadCount")->text(), "10");
  EXPECT_EQ(Label(Main, "laFounded"), "Найдено: 0");
  EXPECT_EQ(Label(Main, "laWorked"), "Рабочих: 0");
  EXPECT_EQ(Label(Main, "laNonWorked"), "Не рабочих: 0");
  EXPECT_EQ(Label(Main, "laDuplicates"), "Дубликатов: 0");
  EXPECT_EQ(Main.findChild<QWidget*>("gbOptions")->property("title").toString(), " Настройки ");

  // The log starts with the page-text script.
  const std::string Log = LoadStringFromFile(Main.GetLogFileName());
  EXPECT_NE(Log.find(": "), std::string::npos);
  EXPECT_NE(Log.find("getText"), std::string::npos);
}

TEST(TfmMain, OptionEditBoxesSitInOneColumnAtX200OfTheGroup) {
  TScratchFolder Folder;
  TfmMain Main(LoopbackSettings(Folder));
  Main.show();
  auto* Splitter = Main.findChild<QSplitter*>("spAvailableProxies");
  auto* Options = Main.findChild<QGroupBox*>("gbOptions");
  const struct {
    const char* Name;
    const char* Label;
  } Rows[] = {
      {"edCheckPortTimeout", "laCheckPortTimeout"},
      {"edCheckProxyTimeout", "laCheckProxyTimeout"},
      {"edThreadCount", "laThreadCount"},
  };
  // The column stays where it is however wide the user makes the left panel.
  for (const int LeftWidth : {333, 300, 480}) {
    // The two panes share 857 pixels here, so each pass only moves the divider. The edit boxes
    // must stay at x 200 and 73 wide for every left width.
    Splitter->setSizes({LeftWidth, 857 - LeftWidth});
    QApplication::processEvents();
    for (const auto& Row : Rows) {
      auto* Edit = Main.findChild<QLineEdit*>(Row.Name);
      auto* Label = Main.findChild<QLabel*>(Row.Label);
      ASSERT_EQ(Edit->parentWidget(), Options) << Row.Name;
      EXPECT_EQ(Edit->x(), 200) << Row.Name << " with a left panel of " << LeftWidth;
      EXPECT_EQ(Edit->width(), 73) << Row.Name;
      // The label fits to the left of its box, on the same line.
      EXPECT_LE(Label->geometry().right(), 199) << Row.Label << " with a left panel of " << LeftWidth;
      EXPECT_GE(Label->width(), Label->sizeHint().width()) << Row.Label;
      // Together with the next check, this says the label's and the edit's vertical spans overlap,
      // so both sit on one row.
      EXPECT_LT(Label->y(), Edit->geometry().bottom()) << Row.Label;
      EXPECT_GT(Label->geometry().bottom(), Edit->y()) << Row.Label;
    }
  }
}

TEST(TfmMain, TheFirstLogEntryIsThePageTextScriptInCrLfLines) {
  TScratchFolder Folder;
  TfmMain Main(LoopbackSettings(Folder));
  std::string Entry;
  ASSERT_TRUE(ReadWholeFile(Main.GetLogFileName(), Entry));

  const std::string Script = PageTextScript;
  // The expected entry is built by turning each LF into CRLF. The script must therefore hold no CR
  // and end with LF; otherwise the expected text would contain doubled CRs or a last line without
  // an ending.
  ASSERT_EQ(Script.find('\r'), std::string::npos);
  ASSERT_EQ(Script.back(), '\n');
  std::string Expected;
  for (const char C : Script)
    Expected += C == '\n' ? std::string("\r\n") : std::string(1, C);
  // The entry reads "stamp: script". Requiring the first ": " to come before the first CRLF shows
  // it belongs to the stamp and not to some text inside the script.
  const size_t Separator = Entry.find(": ");
  ASSERT_NE(Separator, std::string::npos);
  EXPECT_LT(Separator, Entry.find("\r\n"));  // the stamp opens the first line
  EXPECT_EQ(Entry.substr(Separator + 2), Expected);
}

TEST(TfmMain, ARunListsTheWorkingProxiesFastestFirstWithItsSummary) {
  TScratchFolder Folder;
  TfmMain Main(LoopbackSettings(Folder));
  Main.show();
  // Slow answers 400 ms after the CONNECT (Late below uses 1000 for one second). This is what puts
  // Fast first in the list.
  TLoopbackProxy Slow(TProxyBehaviour::Tunnel, {}, 400), Fast(TProxyBehaviour::Tunnel);
  TLoopbackProxy Forbidden(TProxyBehaviour::Forbidden);
  TClosedPort Closed;
  AddTypedList(Main, {Slow.Definition(), Fast.Definition(), Forbidden.Definition(), Closed.Definition()});
  // The second list repeats Fast but is disabled, so it is not checked. That is why the summary
  // counts no duplicates and a total of 4.
  AddTypedList(Main, {Fast.Definition()});
  Main.ProvidersFrame()->Providers().Items(1)->SetEnabled(false);
  Main.findChild<QRadioButton*>("rbCheckWithInternalServer")->setChecked(true);

  QTest::mouseClick(Main.buCheck(), Qt::LeftButton);
  // tmComplete runs only while a run is under way and is stopped once the summary has been
  // written.
  EXPECT_TRUE(Main.tmComplete().Enabled());
  ASSERT_TRUE(WaitForSummary(Main));
  EXPECT_FALSE(Main.tmComplete().Enabled());

  const QStringList Lines = Main.edCheckedProxies()->toPlainText().split('\n');
  // Worked example: Fast and Slow work, so 2 are found, and Forbidden and Closed fail, so 2 are
  // weeded out. The text is therefore two definitions, fastest first, plus one summary line.
  ASSERT_EQ(Lines.size(), 3) << Main.edCheckedProxies()->toPlainText().toStdString();
  EXPECT_EQ(Lines[0].toStdString(), Fast.Definition());
  EXPECT_EQ(Lines[1].toStdString(), Slow.Definition());
  EXPECT_TRUE(Lines[2].startsWith("Завершено за "));
  EXPECT_TRUE(Lines[2].endsWith(". Найдено 2, отсеяно 2, дубликатов 0, всего 4")) << Lines[2].toStdString();
  EXPECT_EQ(Label(Main, "laFounded"), "Найдено: 4");
  EXPECT_EQ(Label(Main, "laNonWorked"), "Не рабочих: 2");

  // The next run appends; nothing is cleared.
  QTest::mouseClick(Main.buCheck(), Qt::LeftButton);
  ASSERT_TRUE(WaitForSummary(Main, 2));
  // A second run appends three more lines to the first three, making six; the list is never
  // cleared between runs.
  EXPECT_EQ(Main.edCheckedProxies()->toPlainText().split('\n').size(), 6);
}

TEST(TfmMain, StopEndsTheRunAndTheCompletionPassListsWhatWasFound) {
  TRunWithOneFound Run;
  TfmMain& Main = Run.Main;
  ASSERT_TRUE(Run.Start());
  // Letting the run go for 50 ms means Stop arrives mid-run, while only the stop action is
  // enabled.
  RunEventLoopFor(50);
  EXPECT_TRUE(Main.aStopCheck()->isEnabled());
  EXPECT_FALSE(Main.aRunCheck()->isEnabled());
  QTest::mouseClick(Main.buStopCheck(), Qt::LeftButton);
  ASSERT_TRUE(WaitForSummary(Main));
  const QString Text = Main.edCheckedProxies()->toPlainText();
  // Even after Stop, the completion pass still writes the working proxy found so far, followed by
  // a summary.
  EXPECT_TRUE(Text.startsWith(QString::fromStdString(Run.Working.Definition()) + "\n"));
  EXPECT_TRUE(Text.endsWith(", дубликатов 0, всего 0")) << Text.toStdString();
}

// Four proxies that accept and never answer, checked two at a time with a
// long read time-out: a stop then waits for seconds.
struct TSilentRun {
  // Four silent proxies make up one typed list, checked against the internal server with 2
  // threads. ReadTimeout is the proxy time-out in ms, and it sets how long a stop must wait.
  explicit TSilentRun(TfmMain& Main, const char* ReadTimeout) : Silent(4) {
    AddTypedList(Main, Silent.Definitions());
    Main.findChild<QRadioButton*>("rbCheckWithInternalServer")->setChecked(true);
    SetText(Main, "edThreadCount", "2");
    SetText(Main, "edCheckProxyTimeout", ReadTimeout);
  }
  int Connections() const { return Silent.Connections(); }
  TSilentProxies Silent;
};

TEST(TfmMain, ACloseWhileStopWaitsIsHonouredAfterTheStop) {
  TScratchFolder Folder;
  TfmMain Main(LoopbackSettings(Folder));
  Main.show();
  TSilentRun Run(Main, "3000");
  QTest::mouseClick(Main.buCheck(), Qt::LeftButton);
  // Two checks under way, each with its probe and its tunnel.
  ASSERT_TRUE(ProcessMessagesUntilIdle([&] { return Run.Connections() >= 4; }));

  bool Asked = false, StillOpen = false, Waiting = false;
  // The Stop click blocks while the stop waits. This timer fires inside that wait, 200 ms in, and
  // records whether the window stayed open and kept its manager despite the two close requests.
  QTimer::singleShot(200, &Main, [&] {
    Asked = true;
    Waiting = Main.StopWaiting();
    Main.close();
    Main.close();  // a second request starts nothing new
    StillOpen = Main.isVisible() && Main.Manager() != nullptr;
  });
  QTest::mouseClick(Main.buStopCheck(), Qt::LeftButton);
  ASSERT_TRUE(Asked);
  EXPECT_TRUE(Waiting);
  EXPECT_TRUE(StillOpen);
  // The stopped run is listed, then the window closes and saves the list.
  EXPECT_TRUE(Main.edCheckedProxies()->toPlainText().contains("Завершено за "));
  // Once the stop returns, the deferred close runs from the event loop: the window hides, Manager
  // becomes null and providers.xml is written.
  ASSERT_TRUE(ProcessMessagesUntilIdle([&] { return !Main.isVisible(); }));
  EXPECT_EQ(Main.Manager(), nullptr);
  EXPECT_TRUE(IsExistingFile(Folder / "providers.xml"));
}

TEST(TfmMain, TheCountersGoOnWhileAStopWaits) {
  TScratchFolder Folder;
  TfmMain Main(LoopbackSettings(Folder));
  Main.show();
  TSilentRun Run(Main, "6000");
  // One proxy that tunnels, but only a second after the CONNECT: it works
  // while the stop still waits for the silent one beside it.
  TLoopbackProxy Late(TProxyBehaviour::Tunnel, {}, 1000);
  // The four-proxy list is disabled, so this second list alone is checked: Silent[0] keeps the
  // stop waiting while Late completes during that wait.
  AddTypedList(Main, {Run.Silent[0].Definition(), Late.Definition()});
  Main.ProvidersFrame()->Providers().Items(0)->SetEnabled(false);
  QTest::mouseClick(Main.buCheck(), Qt::LeftButton);
  ASSERT_TRUE(
      ProcessMessagesUntilIdle([&] { return Late.Connections() >= 2 && Run.Silent[0].Connections() >= 2; }));

  bool SeenDuringStop = false, ButtonsOffDuringStop = true;
  QTimer Watch;
  // Samples are taken every 50 ms, only while the stop is waiting. They record whether the worked
  // counter reached 1 and whether both buttons stayed disabled in every sample.
  QObject::connect(&Watch, &QTimer::timeout, [&] {
    if (!Main.StopWaiting())
      return;
    SeenDuringStop = SeenDuringStop || Label(Main, "laWorked") == "Рабочих: 1";
    ButtonsOffDuringStop =
        ButtonsOffDuringStop && !Main.buCheck()->isEnabled() && !Main.buStopCheck()->isEnabled();
  });
  Watch.start(50);
  QTest::mouseClick(Main.buStopCheck(), Qt::LeftButton);
  Watch.stop();
  EXPECT_TRUE(SeenDuringStop);
  EXPECT_TRUE(ButtonsOffDuringStop);
  // After the stop, Late, which finished during the wait, opens the result list.
  EXPECT_TRUE(Main.edCheckedProxies()->toPlainText().startsWith(QString::fromStdString(Late.Definition())));
}

TEST(TfmMain, ATerminationRequestClosesAnErrorBoxAndTheWindow) {
  TScratchFolder Folder;
  TfmMain Main(LoopbackSettings(Folder));
  Main.show();
  bool BoxReturned = false;
  // The box is opened from the event loop and blocks in its own modal loop. WhenModalShows then
  // asks the window to close, and the box must return, the window hide and the provider file be
  // saved.
  QTimer::singleShot(0, &Main, [&] {
    QMessageBox::critical(&Main, "Proxy checker", "Cannot save");
    BoxReturned = true;
  });
  WhenModalShows([&](QWidget*) { Main.RequestClose(); });
  ASSERT_TRUE(ProcessMessagesUntilIdle([&] { return BoxReturned; }));
  EXPECT_FALSE(Main.isVisible());
  EXPECT_TRUE(IsExistingFile(Folder / "providers.xml"));
}

TEST(TfmMain, ABadNumberShowsItsMessageAndLeavesThePreviousRunAlone) {
  TScratchFolder Folder;
  TfmMain Main(LoopbackSettings(Folder));
  TShownErrors Errors;
  TProxyManager* Before = Main.Manager();
  // A non-number in the thread count is reported once through the error handler with its value
  // quoted. No run starts: the manager pointer is unchanged and tmComplete stays off.
  SetText(Main, "edThreadCount", "ten");
  QTest::mouseClick(Main.buCheck(), Qt::LeftButton);
  ASSERT_EQ(Errors.Messages.size(), 1u);
  EXPECT_EQ(Errors.Messages[0], "'ten' is not a valid integer value");
  EXPECT_EQ(Main.Manager(), Before);
  EXPECT_FALSE(Main.tmComplete().Enabled());
  EXPECT_TRUE(IsExistingFile(Main.GetLogFileName()));  // not deleted
}

TEST(TfmMain, ClosingSavesTheProvidersAndTheNextStartShowsThem) {
  TScratchFolder Folder;
  {
    TfmMain Main(LoopbackSettings(Folder));
    AddTypedList(Main, {"1.2.3.4:80"});
    auto* Pages = static_cast<TProxyURLListProvider*>(
        Main.ProvidersFrame()->Providers().CreateProvider(ptProxyURLList));
    Pages->URLList() = {"http://127.0.0.1:1/list"};
    Pages->SetCaption("Мои & страницы");
    Pages->SetEnabled(false);
    Main.show();
    // The close inside this scope writes providers.xml. The expected file uses CRLF lines, escapes
    // & as &amp;, and gives the first provider neither an enabled nor a caption attribute while
    // the second has both.
    Main.close();
  }
  EXPECT_EQ(Folder.Read("providers.xml"),
            "<providers>\r\n"
            "  <0 provider_type=\"0\">\r\n"
            "    <ProxyList item_00000=\"1.2.3.4:80\"/>\r\n"
            "  </0>\r\n"
            "  <1 enabled=\"false\" caption=\"Мои &amp; страницы\" provider_type=\"1\">\r\n"
            "    <ProxyList item_00000=\"http://127.0.0.1:1/list\"/>\r\n"
            "  </1>\r\n"
            "</providers>\r\n");
  // A second window on the same folder reads the file back, restoring the caption unescaped and
  // the disabled state.
  TfmMain Again(LoopbackSettings(Folder));
  TProxyProviders& Providers = Again.ProvidersFrame()->Providers();
  ASSERT_EQ(Providers.Count(), 2);
  EXPECT_EQ(Providers.Items(1)->Caption(), "Мои & страницы");
  EXPECT_FALSE(Providers.Items(1)->Enabled());
}

// A provider file that the window cannot read completely: NUL bytes, UTF-16,
// a folder or a FIFO of that name must not keep the start waiting or leave an empty list that the close then
// writes over the user's file.
TEST(TfmMain, AProviderFileThatCannotBeReadIsShownAndKeptAsBak) {
  const std::string Example =
      "<providers>\r\n"
      "  <0 caption=\"mine\" provider_type=\"0\">\r\n"
      "    <ProxyList item_00000=\"1.2.3.4:80\"/>\r\n"
      "  </0>\r\n"
      "</providers>\r\n";
  std::string WithNul = Example;
  // Offset 13 falls right after "<providers>\r\n", which is 11 plus 2 characters long; the
  // expected message names that offset.
  WithNul.insert(13, 1, '\0');
  std::string UTF16 = "\xFF\xFE";
  // A byte-order mark followed by each byte paired with a zero byte makes the all-ASCII example
  // into little-endian UTF-16.
  for (const char C : Example)
    UTF16 += std::string{C, '\0'};
  const struct {
    const char* What;
    std::string Bytes;  // "/": a folder of that name, "|": a FIFO
    std::string Reason;
    bool OlderBackup;  // a providers.xml.bak is there already
  } Cases[] = {
      {"a NUL byte", WithNul, "It holds a NUL byte at offset 13", false},
      {"UTF-16", UTF16, "It is UTF-16 text; only single-byte or UTF-8 text can be read", true},
      {"a folder", "/", "Is a directory", false},
      {"a FIFO", "|", "Not a regular file", false},
  };
  for (const auto& Case : Cases) {
    TScratchFolder Folder;
    const std::string FileName = Folder / "providers.xml";
    // The special Bytes values "/" and "|" make a folder or a FIFO in place of a file with
    // contents.
    if (Case.Bytes == "/")
      std::filesystem::create_directory(FileName);
    else if (Case.Bytes == "|")
      ASSERT_EQ(mkfifo(FileName.c_str(), 0600), 0);
    else
      SaveFileAtomically(FileName, Case.Bytes);
    if (Case.OlderBackup)
      SaveFileAtomically(FileName + ".bak", "older");
    // When a .bak already exists, the unreadable file is renamed to .bak.1, and the older .bak
    // must keep its contents.
    const std::string Backup = FileName + (Case.OlderBackup ? ".bak.1" : ".bak");
    TShownErrors Errors;
    {
      TfmMain Main(LoopbackSettings(Folder));
      // The list is empty right after construction. The error arrives later from the event loop,
      // and the wait allows up to 5000 ms for it.
      EXPECT_EQ(Main.ProvidersFrame()->Providers().Count(), 0) << Case.What;
      // The error is shown from the event loop, once the window is there.
      EXPECT_TRUE(ProcessMessagesUntilIdle([&] { return !Errors.Messages.empty(); }, 5000)) << Case.What;
      EXPECT_EQ(Errors.Messages.empty() ? "" : Errors.Messages[0],
                "Список источников прокси не прочитан.\nCannot read file \"" + FileName + "\". " +
                    Case.Reason + "\n\nФайл сохранён как " + Backup + ", список будет записан в новый файл.")
          << Case.What;
      // After the close, providers.xml holds only this new list, while the set-aside entry keeps
      // its kind or its exact bytes.
      AddTypedList(Main, {"5.6.7.8:3128"});
      Main.show();
      Main.close();
    }
    EXPECT_EQ(Errors.Messages.size(), 1u) << Case.What;
    if (Case.Bytes == "/") {
      EXPECT_TRUE(std::filesystem::is_directory(Backup)) << Case.What;
    } else if (Case.Bytes == "|") {
      EXPECT_TRUE(std::filesystem::is_fifo(Backup)) << Case.What;
    } else {
      // Backup is a full path; removing the folder path and its separator leaves the relative name
      // that Folder.Read takes.
      EXPECT_TRUE(Folder.Read(Backup.substr(Folder.Path().size() + 1)) == Case.Bytes) << Case.What;
    }
    if (Case.OlderBackup) {
      EXPECT_EQ(Folder.Read("providers.xml.bak"), "older");
    }
    EXPECT_EQ(Folder.Read("providers.xml"),
              "<providers>\r\n"
              "  <0 provider_type=\"0\">\r\n"
              "    <ProxyList item_00000=\"5.6.7.8:3128\"/>\r\n"
              "  </0>\r\n"
              "</providers>\r\n")
        << Case.What;
  }
}

TEST(TfmMain, AProviderFileThatCannotBeReadNorSetAsideIsNotSavedOver) {
  TScratchFolder Folder;
  const std::string FileName = Folder / "providers.xml";
  // The length argument is required, because the literal holds a NUL at offset 11 and would
  // otherwise end there.
  const std::string Bytes = std::string("<providers>\0</providers>\r\n", 26);
  SaveFileAtomically(FileName, Bytes);
  // Every backup name is taken (plain writes: a thousand synced saves cost
  // seconds and show nothing more).
  SaveStringToFile(FileName + ".bak", "taken");
  // With .bak and .bak.1 through .bak.1000 all taken, there is no name left to set the file aside.
  for (int I = 1; I <= 1000; ++I)
    SaveStringToFile(FileName + ".bak." + std::to_string(I), "taken");
  TShownErrors Errors;
  {
    TfmMain Main(LoopbackSettings(Folder));
    EXPECT_TRUE(ProcessMessagesUntilIdle([&] { return !Errors.Messages.empty(); }, 5000));
    EXPECT_EQ(Errors.Messages.empty() ? "" : Errors.Messages[0],
              "Список источников прокси не прочитан.\nCannot read file \"" + FileName +
                  "\". It holds a NUL byte at offset 11\n\nФайл не удалось переименовать "
                  "(Cannot rename file \"" +
                  FileName + "\". File exists); список не будет записан поверх него.");
    AddTypedList(Main, {"5.6.7.8:3128"});
    Main.show();
    Main.close();
  }
  // Closing reports the same rename failure a second time and writes nothing, so the original
  // bytes survive.
  EXPECT_EQ(Errors.Messages.size() == 2 ? Errors.Messages[1] : "",
            "Cannot rename file \"" + FileName + "\". File exists");
  EXPECT_TRUE(Folder.Read("providers.xml") == Bytes);
}

TEST(TfmMain, AStartRemovesWhatKilledProgramsLeftBehind) {
  TScratchFolder Folder;
  const TLeftBehind Left(Folder / "providers.xml");
  TScopedEnvironment Environment;
  // Pointing TMPDIR at the temporary folder TLeftBehind prepared makes the window's start look
  // there for leftovers.
  Environment.Set("TMPDIR", Left.Tmp());

  { TfmMain Main(LoopbackSettings(Folder)); }
  // One construction and destruction of the window is enough to remove all three leftovers.
  EXPECT_FALSE(std::filesystem::exists(Left.KilledRun()));
  EXPECT_FALSE(std::filesystem::exists(Left.Copy()));
  EXPECT_FALSE(Left.StartEventExists()) << "the start event was still there";
}

}  // namespace
