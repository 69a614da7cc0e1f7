/*
 * Drives the proxy providers frame through its actions. The modal editor is answered by
 * AnswerEditor, which must be called before the action that opens it, since its timer fires inside
 * the editor's event loop. TAnnouncements counts the collection's notifications, telling rebuilds
 * from quiet writes. Shown renders each list row with its check state for comparison.
 */
#include "fruProxyProviders.h"

#include <QAction>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include "WidgetTestUtils.h"
#include "fruListViewPresentation.h"
#include "fuSimpleProxyProviderEditor.h"

namespace {

// Counts the collection's announcements.
class TAnnouncements : public TObject {
public:
  // Holds a reference, so it must go before the collection; the destructor unsubscribes with the
  // same binding that was subscribed.
  explicit TAnnouncements(TProxyProviders& Providers) : FProviders(Providers) {
    FProviders.Notifier().Subscribe(TEventHandler::Bind<&TAnnouncements::Announced>(this));
  }
  ~TAnnouncements() override { FProviders.Notifier().Unsubscribe(TEventHandler::Bind<&TAnnouncements::Announced>(this)); }
  int Count = 0;

private:
  void Announced(const std::shared_ptr<IEvent>&) { ++Count; }
  TProxyProviders& FProviders;
};

// Fills the editor that shows next and confirms or cancels it.
void AnswerEditor(bool Confirm, const QString& Description = {}, const QString& Text = {}) {
  WhenModalShows([=](QWidget* Dialog) {
    auto* Editor = dynamic_cast<TfmSimpleProxyProviderEditor*>(Dialog);
    ASSERT_NE(Editor, nullptr);
    // A null QString, the default, leaves a field as the editor filled it; an empty one, as passed
    // with "", clears it.
    if (!Description.isNull())
      Editor->SetDescription(Description);
    if (!Text.isNull())
      Editor->edText()->setPlainText(Text);
    QTest::mouseClick(Confirm ? Editor->buOk() : Editor->buCancel(), Qt::LeftButton);
  });
}

QStringList Shown(const TfrmProxyProviders& Frame) {
  QStringList Lines;
  QListWidget* List = Frame.Presentation()->lvItems();
  for (int I = 0; I < List->count(); ++I)
    Lines << List->item(I)->text() + (List->item(I)->checkState() == Qt::Checked ? " [x]" : " [ ]");
  return Lines;
}

TEST(TfrmProxyProviders, ActionTextsAndContextMenu) {
  TfrmProxyProviders Frame;
  // U+2026 ends the texts of actions that open an editor; the tooltip is the text without it.
  EXPECT_EQ(Frame.aAddProxyListProvider()->text(), QString("Добавить список Прокси") + QChar(0x2026));
  EXPECT_EQ(Frame.aAddProxyListProvider()->toolTip(), "Добавить список Прокси");
  EXPECT_EQ(Frame.aAddProxyURLListProvider()->text(), QString("Добавить список Прокси листов") + QChar(0x2026));
  EXPECT_EQ(Frame.aDelete()->text(), "Удалить");
  EXPECT_EQ(Frame.aEdit()->text(), QString("Изменить") + QChar(0x2026));
  // The context menu is the list widget's own actions: six, two of them separators.
  const auto Menu = Frame.Presentation()->lvItems()->actions();
  ASSERT_EQ(Menu.size(), 6);
  EXPECT_EQ(Menu[0], Frame.aEdit());
  EXPECT_TRUE(Menu[1]->isSeparator());
  EXPECT_EQ(Menu[2], Frame.aAddProxyListProvider());
  EXPECT_EQ(Menu[3], Frame.aAddProxyURLListProvider());
  EXPECT_TRUE(Menu[4]->isSeparator());
  EXPECT_EQ(Menu[5], Frame.aDelete());
}

TEST(TfrmProxyProviders, AddingConfirmedEmptyAndCancelled) {
  TfrmProxyProviders Frame;
  TAnnouncements Announcements(Frame.Providers());

  // Confirming without changes adds an empty, enabled provider and announces once.
  AnswerEditor(true);
  Frame.aAddProxyListProvider()->trigger();
  ASSERT_EQ(Frame.Providers().Count(), 1);
  EXPECT_EQ(Frame.Providers().Items(0)->ProviderType(), ptProxyList);
  EXPECT_TRUE(static_cast<TProxyListProvider*>(Frame.Providers().Items(0))->ProxyList().empty());
  EXPECT_EQ(Shown(Frame), QStringList{"Список Прокси [x]"});
  EXPECT_EQ(Announcements.Count, 1);

  // Both fields are filled, but cancelling discards them.
  AnswerEditor(false, "never", "1.2.3.4:80");
  Frame.aAddProxyURLListProvider()->trigger();
  EXPECT_EQ(Frame.Providers().Count(), 1);
  EXPECT_EQ(Announcements.Count, 2);  // one rebuild for the cancelled one
  EXPECT_EQ(Shown(Frame), QStringList{"Список Прокси [x]"});
}

TEST(TfrmProxyProviders, EditShowsKindAndCaptionThenDeleteWithoutAsking) {
  TfrmProxyProviders Frame;
  // The trailing newline adds no empty URL; the row reads as the kind, a hyphen and the caption.
  AnswerEditor(true, "abc", "http://127.0.0.1:1/a\nhttp://127.0.0.1:1/b\n");
  Frame.aAddProxyURLListProvider()->trigger();
  EXPECT_EQ(Shown(Frame), QStringList{"Список Прокси листов-abc [x]"});
  auto* Provider = static_cast<TProxyURLListProvider*>(Frame.Providers().Items(0));
  EXPECT_EQ(Provider->URLList(), (std::vector<std::string>{"http://127.0.0.1:1/a", "http://127.0.0.1:1/b"}));

  // Nothing selected: the actions are off and Enter opens nothing.
  QListWidget* List = Frame.Presentation()->lvItems();
  // Lets the event loop go idle so the actions' enabled state follows the selection.
  RunEventLoopFor(30);
  EXPECT_FALSE(Frame.aEdit()->isEnabled());
  QTest::keyClick(List, Qt::Key_Return);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

  // Selected: Enter edits it; a cancelled edit changes nothing.
  List->setCurrentRow(0);
  RunEventLoopFor(30);
  EXPECT_TRUE(Frame.aEdit()->isEnabled());
  EXPECT_TRUE(Frame.aDelete()->isEnabled());
  AnswerEditor(false, "changed", "");
  QTest::keyClick(List, Qt::Key_Return);
  EXPECT_EQ(Provider->Caption(), "abc");
  EXPECT_EQ(Provider->URLList().size(), 2u);

  // After the rebuild nothing is selected.
  EXPECT_EQ(Frame.Presentation()->SelectedObject(), nullptr);
  List->setCurrentRow(0);
  // The empty description clears the caption, so the row shows the kind alone.
  AnswerEditor(true, "", "one");
  Frame.aEdit()->trigger();
  EXPECT_EQ(Provider->Caption(), "");
  EXPECT_EQ(Shown(Frame), QStringList{"Список Прокси листов [x]"});

  List->setCurrentRow(0);
  // No editor or question is answered here; the provider and its row go at once.
  Frame.aDelete()->trigger();
  EXPECT_EQ(Frame.Providers().Count(), 0);
  EXPECT_EQ(List->count(), 0);
}

// Both providers exist before TAnnouncements subscribes, so their creation is not counted.
TEST(TfrmProxyProviders, UncheckingWritesEnabledWithoutARebuild) {
  TfrmProxyProviders Frame;
  Frame.Providers().CreateProvider(ptProxyList);
  Frame.Providers().CreateProvider(ptProxyList);
  TAnnouncements Announcements(Frame.Providers());
  QListWidget* List = Frame.Presentation()->lvItems();
  List->setCurrentRow(1);
  List->item(1)->setCheckState(Qt::Unchecked);
  EXPECT_FALSE(Frame.Providers().Items(1)->Enabled());
  EXPECT_TRUE(Frame.Providers().Items(0)->Enabled());
  // Unchecking writes only the item's Enabled: nothing is announced and the selection survives, so
  // no rebuild ran.
  EXPECT_EQ(Announcements.Count, 0);
  EXPECT_EQ(Frame.Presentation()->SelectedObject(), Frame.Providers().Items(1));
}

}  // namespace
