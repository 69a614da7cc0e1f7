/*
 * Tests the modal provider-list editor and the shared modal-form base on real dialogs under Qt
 * Test. Execute blocks in the dialog's own loop, so each interaction is queued beforehand with a
 * zero-delay single shot: it waits until the dialog is exposed, then acts, and the action's accept
 * or reject ends Execute. The tests cover the captions, the optional header strip, the fixed
 * dialog sizes and the default font. They also check how Enter and Escape behave in each field and
 * how the plain text is split into lines.
 */
#include "fuSimpleProxyProviderEditor.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

#include "fruHeader.h"

// Readable failure messages: sizes as width x height, texts as text.
void PrintTo(const QSize& Size, std::ostream* Out) { *Out << Size.width() << "x" << Size.height(); }
// These PrintTo overloads let gtest print a QSize as width x height and a QString as quoted text
// in failure messages, instead of raw bytes.
void PrintTo(const QString& Text, std::ostream* Out) { *Out << '"' << Text.toStdString() << '"'; }

namespace {

// Owner defaults to null, so the editor is a top-level dialog; the second text is the header
// strip's caption, checked in TextsLayoutAndFocus.
std::unique_ptr<TfmSimpleProxyProviderEditor> MakeEditor(QWidget* Owner = nullptr) {
  return TfmModalForm::Create<TfmSimpleProxyProviderEditor>(
      Owner, "Редактор списка Прокси", "Список Прокси в формате host:port или host:port:login:password");
}

// Runs Execute with Interact called once the dialog shows.
bool ExecuteWith(TfmSimpleProxyProviderEditor& Editor, std::function<void()> Interact) {
  // The zero timer can only fire once Execute's loop is running, so Interact sees the shown
  // dialog. Interact must close the dialog, or Execute never returns. Editor is captured by
  // reference, which holds because Execute blocks until the lambda has run.
  QTimer::singleShot(0, &Editor, [&Editor, Interact] {
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&Editor));
    Interact();
  });
  return Editor.Execute();
}

TEST(TfmSimpleProxyProviderEditor, TextsLayoutAndFocus) {
  auto Editor = MakeEditor();
  EXPECT_EQ(Editor->windowTitle(), "Редактор списка Прокси");
  EXPECT_EQ(Editor->laCaption()->text(), "Description");
  EXPECT_EQ(Editor->buOk()->text(), "OK");
  EXPECT_EQ(Editor->buCancel()->text(), "Cancel");
  const auto Headers = Editor->findChildren<TfrmHeader*>();
  ASSERT_EQ(Headers.size(), 1);
  EXPECT_EQ(Headers[0]->laCaption()->text(),
            "Список Прокси в формате host:port или host:port:login:password");
  EXPECT_EQ(Editor->edText()->lineWrapMode(), QPlainTextEdit::NoWrap);

  bool Focused = false;
  ExecuteWith(*Editor, [&] {
    Focused = QApplication::focusWidget() == Editor->edText();
    Editor->reject();
  });
  EXPECT_TRUE(Focused);

  // Without a header text there is no strip.
  auto Plain = TfmModalForm::Create<TfmSimpleProxyProviderEditor>(nullptr, "t", "");
  EXPECT_TRUE(Plain->findChildren<TfrmHeader*>().isEmpty());
}

TEST(TfmModalForm, DialogsHaveAFixedSizeThatTheUserCannotChange) {
  struct TCase {
    const char* Name;
    std::function<std::unique_ptr<TfmCoreDialog>()> Make;
    QSize Size;
  };
  const TCase Cases[] = {
      {"dialog with OK and Cancel",
       [] { return TfmModalForm::Create<TfmCoreDialog>(nullptr, 0); },
       {391, 226}},
      {"text editor", [] { return TfmModalForm::Create<TfmTextEditor>(nullptr, "t", "h"); }, {630, 505}},
      {"provider editor", [] { return MakeEditor(); }, {630, 505}},
  };
  // Minimum and maximum size are both C.Size. Asking for 200x150 more while the dialog is shown
  // must leave it at C.Size; for example, the text editor stays at 630x505.
  for (const TCase& C : Cases) {
    std::unique_ptr<TfmCoreDialog> Dialog = C.Make();
    EXPECT_EQ(Dialog->minimumSize(), C.Size) << "case: " << C.Name;
    EXPECT_EQ(Dialog->maximumSize(), C.Size) << "case: " << C.Name;
    QSize Shown;
    QTimer::singleShot(0, Dialog.get(), [&] {
      EXPECT_TRUE(QTest::qWaitForWindowExposed(Dialog.get()));
      Dialog->resize(C.Size + QSize(200, 150));
      Shown = Dialog->size();
      Dialog->reject();
    });
    Dialog->Execute();
    EXPECT_EQ(Shown, C.Size) << "case: " << C.Name;
  }
}

TEST(TfmModalForm, FormsStartWithTahomaElevenPixelsOverTheDesktopFamily) {
  auto Editor = MakeEditor();
  const QFont Font = Editor->font();
  // Tahoma is asked for first, with the application's default family behind it as the fallback.
  EXPECT_EQ(Font.families(), (QStringList{"Tahoma", QApplication::font().family()}));
  EXPECT_EQ(Font.pixelSize(), 11);
  // Controls without a font of their own show the form's.
  EXPECT_EQ(Editor->laCaption()->font().families(), Font.families());
  EXPECT_EQ(Editor->laCaption()->font().pixelSize(), 11);
}

TEST(TfmSimpleProxyProviderEditor, EnterInTheTextAddsALineAndOkConfirms) {
  auto Editor = MakeEditor();
  Editor->SetLines({"1.2.3.4:80"});
  Editor->SetDescription("Мой список");
  const bool Confirmed = ExecuteWith(*Editor, [&] {
    Editor->edText()->moveCursor(QTextCursor::End);
    // Return inside the text adds a line break instead of pressing OK, so the dialog is still
    // visible before the click.
    QTest::keyClick(Editor->edText(), Qt::Key_Return);
    QTest::keyClicks(Editor->edText(), "5.6.7.8:3128");
    EXPECT_TRUE(Editor->isVisible());  // Enter did not close it
    QTest::mouseClick(Editor->buOk(), Qt::LeftButton);
  });
  EXPECT_TRUE(Confirmed);
  EXPECT_EQ(Editor->Lines(), (QStringList{"1.2.3.4:80", "5.6.7.8:3128"}));
  EXPECT_EQ(Editor->GetDescription(), "Мой список");
}

TEST(TfmSimpleProxyProviderEditor, EnterInTheDescriptionConfirms) {
  auto Editor = MakeEditor();
  const bool Confirmed = ExecuteWith(*Editor, [&] {
    Editor->edCaption()->setFocus();
    // Return in the single-line description accepts the dialog, even though both fields are empty.
    QTest::keyClick(Editor->edCaption(), Qt::Key_Return);
  });
  EXPECT_TRUE(Confirmed);
  // Confirming empty fields gives empty values; nothing is refused.
  EXPECT_TRUE(Editor->Lines().isEmpty());
  EXPECT_TRUE(Editor->GetDescription().isEmpty());
}

TEST(TfmSimpleProxyProviderEditor, EscapeAndCancelLeaveWithoutConfirming) {
  auto Editor = MakeEditor();
  EXPECT_FALSE(ExecuteWith(*Editor, [&] {
    QTest::keyClicks(Editor->edText(), "changed");
    QTest::keyClick(Editor->edText(), Qt::Key_Escape);
  }));
  auto Other = MakeEditor();
  EXPECT_FALSE(ExecuteWith(*Other, [&] { QTest::mouseClick(Other->buCancel(), Qt::LeftButton); }));
}

TEST(TfmTextEditor, LinesFollowStringListRules) {
  auto Editor = MakeEditor();
  struct TCase {
    QString Text;
    QStringList Lines;
  };
  // A single trailing newline adds no empty line, but "a\n\n" yields one. A lone "\n" is one empty
  // line, and empty text gives an empty list.
  const TCase Cases[] = {
      {"", {}}, {"a", {"a"}}, {"a\n", {"a"}}, {"a\n\n", {"a", ""}}, {"\n", {""}}, {"a\nb", {"a", "b"}},
  };
  for (const TCase& C : Cases) {
    Editor->edText()->setPlainText(C.Text);
    EXPECT_EQ(Editor->Lines(), C.Lines) << C.Text.toStdString();
  }
  Editor->SetLines({"x", "", "y"});
  EXPECT_EQ(Editor->Lines(), (QStringList{"x", "", "y"}));
}

}  // namespace
