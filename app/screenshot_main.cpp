// Renders the main window after a real run to a PNG, on Qt's offscreen
// platform: no display needed. The run checks, through the internal check
// server, fake proxies that this program starts on 127.0.0.1, from a typed
// list and from a page that a loopback site serves; nothing leaves the
// machine. The provider file and the run log are removed at the end.
//
//   proxychecker-screenshot OUT.png

#include <QAction>
#include <QEventLoop>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QTimer>

#include <filesystem>
#include <iostream>

#include "LoopbackServers.h"
#include "fruListViewPresentation.h"
#include "fruProxyProviders.h"
#include "fuMain.h"
#include "uApplication.h"
#include "uFileUtils.h"
#include "uOSUtils.h"

namespace {

// Runs the event loop until Condition holds; false after TimeoutMs.
bool WaitFor(const std::function<bool()>& Condition, int TimeoutMs) {
  QEventLoop Loop;
  QTimer Poll;
  QObject::connect(&Poll, &QTimer::timeout, [&] {
    if (Condition())
      Loop.quit();
  });
  Poll.start(20);
  QTimer::singleShot(TimeoutMs, &Loop, &QEventLoop::quit);
  Loop.exec();
  return Condition();
}

std::string Row(const std::string& Definition) { return "<tr><td>" + Definition + "</td></tr>\n"; }

// Takes the picture; the window goes before the caller removes its files.
bool TakeScreenshot(const std::string& Folder, const QString& FileName, std::string& LogFileName) {
  TLoopbackProxy Fast(TProxyBehaviour::Tunnel), Slow(TProxyBehaviour::Tunnel, {}, 150),
      EmptyLine(TProxyBehaviour::EmptyLineThenTunnel), Forbidden(TProxyBehaviour::Forbidden),
      Silent(TProxyBehaviour::Silent), Closing(TProxyBehaviour::CloseAtOnce);
  TClosedPort Refused, Gone;
  // A published list: a table of addresses, one of them also in the typed list.
  TLoopbackSite Site(MakeReply("200 OK",
                               "<html><body><table>\n" + Row(Slow.Definition()) +
                                   Row(EmptyLine.Definition()) + Row(Silent.Definition()) +
                                   Row(Closing.Definition()) + Row(Fast.Definition()) +
                                   "</table></body></html>",
                               "Content-Type: text/html\r\n"));

  TMainWindowSettings Settings;
  Settings.ProvidersFile = Folder + "/providers.xml";
  // Proxies reach the check server on loopback, not at the machine's address.
  Settings.CheckerSettings.ServerAddress = [] { return std::string("127.0.0.1"); };
  TfmMain Main(Settings);
  LogFileName = Main.GetLogFileName();
  TProxyProviders& Providers = Main.ProvidersFrame()->Providers();
  auto* Typed = static_cast<TProxyListProvider*>(Providers.CreateProvider(ptProxyList));
  Typed->SetCaption("Мои прокси");
  Typed->ProxyList() = {Fast.Definition(), Forbidden.Definition(), Refused.Definition(),
                        Forbidden.Definition() + ":user:secret"};
  auto* Pages = static_cast<TProxyURLListProvider*>(Providers.CreateProvider(ptProxyURLList));
  Pages->SetCaption("Бесплатные списки");
  Pages->URLList() = {Site.URL("/list.html")};
  auto* Off = static_cast<TProxyURLListProvider*>(Providers.CreateProvider(ptProxyURLList));
  Off->SetCaption("Старые списки");
  Off->URLList() = {"http://" + Gone.Definition() + "/old.html"};
  Off->SetEnabled(false);
  // The enabled flag is not announced: show it by rebuilding the list.
  Main.ProvidersFrame()->Presentation()->Refresh();
  Main.findChild<QRadioButton*>("rbCheckWithInternalServer")->setChecked(true);

  Main.resize(857, 564);
  Main.show();
  Main.aRunCheck()->trigger();
  if (!WaitFor([&] { return Main.edCheckedProxies()->toPlainText().contains("Завершено за "); }, 60000)) {
    std::cerr << "the run did not complete\n";
    return false;
  }
  QApplication::processEvents();
  const bool Saved = Main.grab().save(FileName, "PNG");
  if (!Saved)
    std::cerr << "cannot write " << FileName.toStdString() << "\n";
  Main.close();
  return Saved;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: proxychecker-screenshot OUT.png\n";
    return 2;
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  // The page is fetched from loopback directly, whatever proxy the machine names.
  for (const char* Name :
       {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
    qunsetenv(Name);
  TApplication Application(argc, argv);
  const std::string Folder = MakePrivateTempFolder("proxychecker-screenshot");
  std::string LogFileName;
  bool Saved = false;
  try {
    Saved = TakeScreenshot(Folder, QString::fromLocal8Bit(argv[1]), LogFileName);
  } catch (const std::exception& Error) {
    std::cerr << Error.what() << "\n";
  }
  std::filesystem::remove_all(Folder);
  if (!LogFileName.empty())
    RemoveFile(LogFileName);
  return Saved ? 0 : 1;
}
