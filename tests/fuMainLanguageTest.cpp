// The window's two faces: Russian, the program's own texts exactly, and the
// English translation. Each test picks its language through
// PROXYCHECKER_LANG and the rule the program uses.

#include <QAction>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <gtest/gtest.h>

#include "MainWindowTestUtils.h"
#include "ScopedEnvironment.h"
#include "fruHeader.h"
#include "fuSimpleProxyProviderEditor.h"
#include "uUILanguage.h"

namespace {

// The text a user sees on the named control.
QString ShownText(const TfmMain& Main, const QString& Name) {
  // Looked up as a plain QObject because actions are not widgets. Each control type is tried in
  // turn. When nothing matches, including a missing name, a marker naming the control is returned,
  // so the comparison fails with a readable value and nothing dereferences null.
  QObject* Object = Main.findChild<QObject*>(Name);
  if (auto* Button = qobject_cast<QAbstractButton*>(Object))
    return Button->text();
  if (auto* Label = qobject_cast<QLabel*>(Object))
    return Label->text();
  if (auto* Group = qobject_cast<QGroupBox*>(Object))
    return Group->title();
  if (auto* Action = qobject_cast<QAction*>(Object))
    return Action->text();
  return "<no control " + Name + ">";
}

// The captions of the header strips, sorted.
QStringList HeaderCaptions(const TfmMain& Main) {
  // Sorted so the comparison with a fixed two-item list does not depend on the order in which
  // findChildren returns the strips.
  QStringList Captions;
  for (const TfrmHeader* Header : Main.findChildren<TfrmHeader*>())
    Captions << Header->laCaption()->text();
  Captions.sort();
  return Captions;
}

// Every caption of the window in both faces.
const struct {
  // Name is the objectName that ShownText looks up. Both texts are compared exactly, including the
  // spaces around the group box title.
  const char* Name;
  const char* Russian;
  const char* English;
} Captions[] = {
    {"buCheck", "Пуск", "Start"},
    {"buStopCheck", "Стоп", "Stop"},
    {"gbOptions", " Настройки ", " Settings "},
    {"rbCheckPortOnly", "Проверять только порт", "Check the port only"},
    {"rbCheckWithInternalServer", "Проверять прокси через внутренний сервер",
     "Check proxies through the internal server"},
    {"rbCheckWithGoogle", "Проверять прокси через example.com", "Check proxies through example.com"},
    {"laCheckPortTimeout", "Таймаут проверки порта (мс):", "Port check time-out (ms):"},
    {"laCheckProxyTimeout", "Таймаут чтения данных (мс):", "Data read time-out (ms):"},
    {"laThreadCount", "Количество потоков:", "Number of threads:"},
    {"laCheckSite", "Сайт проверки:", "Check site:"},
    {"laFounded", "Найдено: 0", "Found: 0"},
    {"laWorked", "Рабочих: 0", "Working: 0"},
    {"laNonWorked", "Не рабочих: 0", "Not working: 0"},
    {"laDuplicates", "Дубликатов: 0", "Duplicates: 0"},
    {"aSaveCheckedProxies", "Сохранить в файл…", "Save to file…"},
    {"aCopyCheckedProxies", "Копировать всё", "Copy all"},
    {"aAddProxyListProvider", "Добавить список Прокси…", "Add a proxy list…"},
    {"aAddProxyURLListProvider", "Добавить список Прокси листов…", "Add a list of proxy pages…"},
    {"aEdit", "Изменить…", "Edit…"},
    {"aDelete", "Удалить", "Delete"},
};

// The editor of a new typed list: its title, header and field caption.
QStringList EditorTexts(TfmMain& Main) {
  QStringList Texts;
  // Registered before the trigger below opens the editor. The handler ignores any modal that is
  // not the list editor. It gathers, in this order, the title, each header caption, the
  // description caption and the two button texts, then rejects the editor so it closes.
  WhenModalShows([&Texts](QWidget* Dialog) {
    auto* Editor = dynamic_cast<TfmSimpleProxyProviderEditor*>(Dialog);
    if (Editor == nullptr)
      return;
    Texts << Editor->windowTitle();
    for (const TfrmHeader* Header : Editor->findChildren<TfrmHeader*>())
      Texts << Header->laCaption()->text();
    Texts << Editor->findChild<QWidget*>("pnlProviderDescription")->findChild<QLabel*>("laCaption")->text();
    Texts << Editor->findChild<QPushButton*>("buOk")->text();
    Texts << Editor->findChild<QPushButton*>("buCancel")->text();
    Editor->reject();
  });
  // Texts is filled by the handler while the action runs, so it is complete when returned.
  Main.findChild<QAction*>("aAddProxyListProvider")->trigger();
  return Texts;
}

// A window with the program's own check site, in the language the rule picks
// for PROXYCHECKER_LANG=Language.
struct TFaceTest : testing::TestWithParam<const char*> {
  // Members initialise in declaration order, not in this list's order: Folder, then Language sets
  // PROXYCHECKER_LANG, then Translation picks the system language with the variable already set,
  // then Main is built. Placing Language below Translation would let the translation be chosen
  // before the parameter is in the environment.
  TFaceTest() : Language(GetParam()), Translation(SystemUILanguage()), Main(Settings(Folder)) { Main.show(); }
  static TMainWindowSettings Settings(const TScratchFolder& Folder) {
    TMainWindowSettings Result = LoopbackWindowSettings(Folder);
    // The program's default site replaces the loopback one, so the public-mode caption names
    // example.com as the Captions table expects.
    Result.CheckerSettings.PublicSiteURL = DefaultPublicSiteURL;
    return Result;
  }
  // Only the parameter "en" counts as English; any other value expects the Russian texts.
  bool English() const { return std::string(GetParam()) == "en"; }

  TScratchFolder Folder;
  // PROXYCHECKER_LANG, set before the translation is chosen.
  struct TLanguageVariable {
    // Kept as a member so the setting lasts as long as the fixture and its window.
    explicit TLanguageVariable(const char* Language) { Environment.Set("PROXYCHECKER_LANG", Language); }
    TScopedEnvironment Environment;
  } Language;
  const TUITranslation Translation;
  TfmMain Main;
};

TEST_P(TFaceTest, EveryCaptionOfTheWindowAndTheEditor) {
  // Checked first because a wrong language choice would make every caption comparison below fail
  // for that one reason.
  ASSERT_EQ(Translation.Language(), English() ? TUILanguage::English : TUILanguage::Russian);
  // The title is the same in both faces.
  EXPECT_EQ(Main.windowTitle(), "Proxy checker");
  for (const auto& Caption : Captions)
    EXPECT_EQ(ShownText(Main, Caption.Name), English() ? Caption.English : Caption.Russian) << Caption.Name;
  // The labels fit to the left of the option boxes' column in both faces.
  for (const char* Name : {"laCheckPortTimeout", "laCheckProxyTimeout", "laThreadCount"}) {
    auto* Label = Main.findChild<QLabel*>(Name);
    EXPECT_LE(Label->geometry().right(), 199) << Name;
    // A width not below the size hint means the label's text is not cut off in the longer of the
    // two languages.
    EXPECT_GE(Label->width(), Label->sizeHint().width()) << Name;
  }
  // The check site box starts right of its label's right edge, so the two never overlap.
  EXPECT_GT(Main.findChild<QLineEdit*>("edCheckSite")->x(),
            Main.findChild<QLabel*>("laCheckSite")->geometry().right());
  EXPECT_EQ(HeaderCaptions(Main), English() ? QStringList({"Proxy sources", "Working proxies"})
                                            : QStringList({"Источники прокси", "Работающие прокси"}));
  // Only the editor's title and header change with the face; the description caption and the
  // buttons read the same in both.
  EXPECT_EQ(EditorTexts(Main),
            English() ? QStringList({"Proxy list editor", "Proxies as host:port or host:port:login:password",
                                     "Description", "OK", "Cancel"})
                      : QStringList({"Редактор списка Прокси",
                                     "Список Прокси в формате host:port или host:port:login:password",
                                     "Description", "OK", "Cancel"}));
}

TEST_P(TFaceTest, TheSummaryOfARun) {
  // One candidate on a closed port gives known counts for the summary: 0 found, 1 rejected, 0
  // duplicates, total 1.
  TClosedPort Closed;
  AddTypedList(Main, {Closed.Definition()});
  QTest::mouseClick(Main.buCheck(), Qt::LeftButton);
  // The summary's opening differs by face, so it is passed to the wait.
  const QString Opening = English() ? "Finished in " : "Завершено за ";
  ASSERT_TRUE(WaitForSummaries(Main, 1, Opening)) << Main.edCheckedProxies()->toPlainText().toStdString();
  EXPECT_TRUE(Main.edCheckedProxies()->toPlainText().endsWith(
      English() ? ". Found 0, rejected 1, duplicates 0, total 1"
                : ". Найдено 0, отсеяно 1, дубликатов 0, всего 1"))
      << Main.edCheckedProxies()->toPlainText().toStdString();
  // The counter label reports the same rejected count as the summary.
  EXPECT_EQ(ShownText(Main, "laNonWorked"), English() ? "Not working: 1" : "Не рабочих: 1");
}

// The name generator gives readable instance names such as
// Faces/TFaceTest.TheSummaryOfARun/English in place of the parameter's index.
INSTANTIATE_TEST_SUITE_P(Faces, TFaceTest, testing::Values("ru", "en"),
                         [](const testing::TestParamInfo<const char*>& Info) {
                           return std::string(Info.param) == "en" ? "English" : "Russian";
                         });

}  // namespace
