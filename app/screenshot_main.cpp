// Renders the main window with a few providers and a finished run's results
// to a PNG, on Qt's offscreen platform: no display needed.
//
//   proxychecker-screenshot OUT.png

#include <QPlainTextEdit>

#include <filesystem>
#include <iostream>

#include "fuMain.h"
#include "fruListViewPresentation.h"
#include "fruProxyProviders.h"
#include "uApplication.h"
#include "uOSUtils.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: proxychecker-screenshot OUT.png\n";
    return 2;
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  TApplication Application(argc, argv);
  const std::string Folder = MakePrivateTempFolder("proxychecker-screenshot");

  TMainWindowSettings Settings;
  Settings.ProvidersFile = Folder + "/providers.xml";
  TfmMain Main(Settings);
  TProxyProviders& Providers = Main.ProvidersFrame()->Providers();
  auto* Typed = static_cast<TProxyListProvider*>(Providers.CreateProvider(ptProxyList));
  Typed->SetCaption("Мои прокси");
  Typed->ProxyList() = {"10.0.0.1:8080", "10.0.0.2:3128:user:secret"};
  auto* Pages = static_cast<TProxyURLListProvider*>(Providers.CreateProvider(ptProxyURLList));
  Pages->SetCaption("Бесплатные списки");
  Pages->URLList() = {"http://proxies.example/list.html"};
  auto* Off = static_cast<TProxyURLListProvider*>(Providers.CreateProvider(ptProxyURLList));
  Off->SetEnabled(false);
  // The enabled flag is not announced: show it by rebuilding the list.
  Main.ProvidersFrame()->Presentation()->Refresh();
  Main.edCheckedProxies()->setPlainText(
      "10.0.0.2:3128:user:secret\n10.0.0.1:8080\nЗавершено за 0:00:03. Найдено 2, отсеяно 5, дубликатов 1, всего 7");

  Main.resize(857, 564);
  Main.show();
  QApplication::processEvents();
  const bool Saved = Main.grab().save(QString::fromLocal8Bit(argv[1]), "PNG");
  Main.hide();
  std::filesystem::remove_all(Folder);
  if (!Saved)
    std::cerr << "cannot write " << argv[1] << "\n";
  return Saved ? 0 : 1;
}
