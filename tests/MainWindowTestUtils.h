#pragma once

// Helpers for the tests of the main window's behaviour: a window whose files
// live in a scratch folder and whose checks stay on 127.0.0.1, the clipboard
// put back, and what reaches the error display.

#include <unistd.h>

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QWidget>

#include <string>
#include <vector>

#include "LoopbackServers.h"
#include "ScratchFolder.h"
#include "WidgetTestUtils.h"
#include "fruProxyProviders.h"
#include "fuMain.h"
#include "uMainThread.h"

// A window over a scratch folder: its provider file and log there, no user
// settings file, the public site a closed loopback port, the check server
// reached on 127.0.0.1.
inline TMainWindowSettings LoopbackWindowSettings(const TScratchFolder& Folder) {
  TMainWindowSettings Settings;
  Settings.ProvidersFile = Folder / "providers.xml";
  Settings.LogFileName = Folder / "proxychecker.log";
  static const TClosedPort NoSite;
  Settings.CheckerSettings.PublicSiteURL = "http://127.0.0.1:" + std::to_string(NoSite.Port()) + "/";
  Settings.CheckerSettings.ServerAddress = [] { return std::string("127.0.0.1"); };
  Settings.CheckerSettings.FirstServerPort = 40000 + getpid() % 400 * 20;
  return Settings;
}

// Keeps the clipboard's text as it was before the test.
class TScopedClipboard {
 public:
  TScopedClipboard() : FPrevious(QApplication::clipboard()->text()) {}
  ~TScopedClipboard() { QApplication::clipboard()->setText(FPrevious); }
  TScopedClipboard(const TScopedClipboard&) = delete;
  TScopedClipboard& operator=(const TScopedClipboard&) = delete;

 private:
  const QString FPrevious;
};

// Collects what reaches the application's error display.
struct TShownErrors {
  TShownErrors() {
    SetExceptionHandler([this](const std::string& Message) { Messages.push_back(Message); });
  }
  ~TShownErrors() { SetExceptionHandler(nullptr); }
  TShownErrors(const TShownErrors&) = delete;
  TShownErrors& operator=(const TShownErrors&) = delete;
  std::vector<std::string> Messages;
};

inline TProxyListProvider* AddTypedList(TfmMain& Main, const std::vector<std::string>& Lines) {
  auto* Provider =
      static_cast<TProxyListProvider*>(Main.ProvidersFrame()->Providers().CreateProvider(ptProxyList));
  Provider->ProxyList() = Lines;
  return Provider;
}

inline TProxyURLListProvider* AddURLList(TfmMain& Main, const std::vector<std::string>& URLs) {
  auto* Provider =
      static_cast<TProxyURLListProvider*>(Main.ProvidersFrame()->Providers().CreateProvider(ptProxyURLList));
  Provider->URLList() = URLs;
  return Provider;
}

// A shown window over a scratch folder with a run of a working proxy, checked
// first, and ten silent ones, on two threads in internal-server mode with a
// read time-out of 1.5 s: once the working one is found, the run goes on for
// seconds.
struct TRunWithOneFound {
  TRunWithOneFound() {
    Main.show();
    std::vector<std::string> Lines = Silent.Definitions();
    Lines.push_back(Working.Definition());
    AddTypedList(Main, Lines);
    Main.findChild<QRadioButton*>("rbCheckWithInternalServer")->setChecked(true);
    Main.findChild<QLineEdit*>("edThreadCount")->setText("2");
    Main.findChild<QLineEdit*>("edCheckProxyTimeout")->setText("1500");
  }
  // Presses "Пуск" and waits until the working proxy is found.
  bool Start() {
    QTest::mouseClick(Main.buCheck(), Qt::LeftButton);
    return ProcessMessagesUntilIdle([&] { return Main.Manager()->Proxies().Count() == 1; });
  }

  TScratchFolder Folder;
  TfmMain Main{LoopbackWindowSettings(Folder)};
  TLoopbackProxy Working{TProxyBehaviour::Tunnel};
  TSilentProxies Silent{10};
};

// Waits until Count summary lines (in the language the window speaks) are
// there.
inline bool WaitForSummaries(const TfmMain& Main, int Count = 1, const QString& Opening = "Завершено за ") {
  return ProcessMessagesUntilIdle(
      [&] { return Main.edCheckedProxies()->toPlainText().count(Opening) >= Count; });
}

// Once a modal window of type T shows, runs Act on it (from inside its event
// loop). Other modal windows are left alone.
template <typename T, typename TAct>
void WhenModalOfTypeShows(TAct Act) {
  auto* Poll = new QTimer;
  QObject::connect(Poll, &QTimer::timeout, [Poll, Act] {
    if (auto* Dialog = qobject_cast<T*>(QApplication::activeModalWidget()); Dialog && Dialog->isVisible()) {
      Poll->stop();
      Poll->deleteLater();
      Act(Dialog);
    }
  });
  Poll->start(10);
}
