// The working proxies' list in the main window: saving and copying it through
// its context menu, and copying one proxy with a double click.

#include <sys/stat.h>
#include <unistd.h>

#include <QContextMenuEvent>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>

#include <gtest/gtest.h>

#include "MainWindowTestUtils.h"
#include "PlantedFiles.h"
#include "uFileIO.h"
#include "uFileUtils.h"

namespace {

const QString Shown =
    "127.0.0.1:8080\n"
    "10.0.0.2:3128:user:secret\n"
    "Завершено за 00:00:03. Найдено 2, отсеяно 5, дубликатов 1, всего 7";
// The list as shown, one a line.
const std::string Saved =
    "127.0.0.1:8080\n"
    "10.0.0.2:3128:user:secret\n"
    "Завершено за 00:00:03. Найдено 2, отсеяно 5, дубликатов 1, всего 7\n";

// Opens the list's context menu as a right click would and chooses the entry
// of the action named ActionName with the keyboard. Returns the names of the
// menu's entries (their texts where they have no name).
QStringList ChooseFromContextMenu(TfmMain& Main, const char* ActionName) {
  QStringList Entries;
  QWidget* Viewport = Main.edCheckedProxies()->viewport();
  const QPoint Point(10, 10);
  auto* Poll = new QTimer;
  QObject::connect(Poll, &QTimer::timeout, [Poll, ActionName, &Entries] {
    auto* Menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (Menu == nullptr || !Menu->isVisible())
      return;
    Poll->stop();
    Poll->deleteLater();
    QAction* Chosen = nullptr;
    for (QAction* Action : Menu->actions()) {
      if (Action->isSeparator())
        continue;
      Entries << (Action->objectName().isEmpty() ? Action->text() : Action->objectName());
      if (Action->objectName() == ActionName)
        Chosen = Action;
    }
    if (Chosen == nullptr) {
      Menu->close();
      return;
    }
    Menu->setActiveAction(Chosen);
    QTest::keyClick(Menu, Qt::Key_Return);
  });
  Poll->start(10);
  QContextMenuEvent Event(QContextMenuEvent::Mouse, Point, Viewport->mapToGlobal(Point));
  QApplication::sendEvent(Viewport, &Event);
  return Entries;
}

// Types FileName into a save dialog, as a user would.
void TypeFileName(QFileDialog* Dialog, const QString& FileName) {
  EXPECT_EQ(Dialog->acceptMode(), QFileDialog::AcceptSave);
  auto* Edit = Dialog->findChild<QLineEdit*>("fileNameEdit");
  ASSERT_NE(Edit, nullptr);
  Edit->setText(FileName);
}

// Answers the next save dialog with FileName (Qt's own dialog: the offscreen
// platform has no other).
void AnswerSaveDialog(const QString& FileName) {
  WhenModalOfTypeShows<QFileDialog>([FileName](QFileDialog* Dialog) {
    TypeFileName(Dialog, FileName);
    static_cast<QDialog*>(Dialog)->accept();  // as its Save button does
  });
}

struct TCheckedProxiesTest : testing::Test {
  TCheckedProxiesTest() : Main(LoopbackWindowSettings(Folder)) {
    Main.show();
    Main.edCheckedProxies()->setPlainText(Shown);
  }
  TScratchFolder Folder;
  TScopedClipboard Clipboard;
  TShownErrors Errors;
  TfmMain Main;
};

TEST_F(TCheckedProxiesTest, TheMenuKeepsTheEditorsEntriesAndAddsSaveAndCopy) {
  const QStringList Entries = ChooseFromContextMenu(Main, "none");
  ASSERT_GE(Entries.size(), 3) << Entries.join(", ").toStdString();
  EXPECT_EQ(Entries.mid(Entries.size() - 2), QStringList({"aSaveCheckedProxies", "aCopyCheckedProxies"}));
  EXPECT_EQ(Main.findChild<QAction*>("aSaveCheckedProxies")->text(), "Сохранить в файл…");
  EXPECT_EQ(Main.findChild<QAction*>("aCopyCheckedProxies")->text(), "Копировать всё");
}

TEST_F(TCheckedProxiesTest, SaveToFileWritesTheListAsShownOneALine) {
  AnswerSaveDialog(QString::fromStdString(Folder / "working.txt"));
  ChooseFromContextMenu(Main, "aSaveCheckedProxies");
  EXPECT_TRUE(Errors.Messages.empty());
  EXPECT_EQ(Folder.Read("working.txt"), Saved);
  // Nothing else is left beside it.
  EXPECT_EQ(Folder.Listing(), "proxychecker.log working.txt");
}

TEST_F(TCheckedProxiesTest, SavingOverAFileReplacesItThroughARename) {
  SaveStringToFile(Folder / "working.txt", "old content\n");
  // A second name for the old file: a rename leaves it with the old content,
  // a write in place would change it too.
  ASSERT_EQ(::link((Folder / "working.txt").c_str(), (Folder / "old.txt").c_str()), 0);
  bool Confirmed = false;
  WhenModalOfTypeShows<QFileDialog>([&](QFileDialog* Dialog) {
    TypeFileName(Dialog, QString::fromStdString(Folder / "working.txt"));
    // Qt's dialog asks before it replaces a file.
    WhenModalOfTypeShows<QMessageBox>([&](QMessageBox* Box) {
      Confirmed = true;
      Box->button(QMessageBox::Yes)->click();
    });
    static_cast<QDialog*>(Dialog)->accept();  // as its Save button does
  });
  ChooseFromContextMenu(Main, "aSaveCheckedProxies");
  EXPECT_TRUE(Confirmed);
  EXPECT_EQ(Folder.Read("working.txt"), Saved);
  EXPECT_EQ(Folder.Read("old.txt"), "old content\n");
  EXPECT_EQ(Folder.Listing(), "old.txt proxychecker.log working.txt");
}

TEST_F(TCheckedProxiesTest, AFileThatCannotBeWrittenIsShownAsAnError) {
  // Nobody, not even root, creates files in /proc.
  AnswerSaveDialog("/proc/proxychecker-test-working.txt");
  ChooseFromContextMenu(Main, "aSaveCheckedProxies");
  ASSERT_EQ(Errors.Messages.size(), 1u);
  EXPECT_EQ(Errors.Messages[0].rfind("Cannot create file \"/proc/proxychecker-test-working.txt\"", 0), 0u)
      << Errors.Messages[0];
}

// Root saves where another user planted a link to root's secret.
TEST_F(TCheckedProxiesTest, AnotherUsersLinkIsShownAsAnErrorAndLeftAsItIs) {
  REQUIRE_ROOT();
  const TPlantingGround Ground;
  ASSERT_TRUE(Ground.Ready());
  ASSERT_EQ(Ground.PlantLink("working.txt", Ground.Secret()), "");
  const std::string Before = Ground.State();
  WhenModalOfTypeShows<QFileDialog>([&](QFileDialog* Dialog) {
    TypeFileName(Dialog, QString::fromStdString(Ground / "working.txt"));
    // Qt's dialog asks before it replaces a file.
    WhenModalOfTypeShows<QMessageBox>([](QMessageBox* Box) { Box->button(QMessageBox::Yes)->click(); });
    static_cast<QDialog*>(Dialog)->accept();  // as its Save button does
  });
  ChooseFromContextMenu(Main, "aSaveCheckedProxies");
  ASSERT_EQ(Errors.Messages.size(), 1u);
  EXPECT_EQ(Errors.Messages[0],
            "Cannot create file \"" + Ground / "working.txt" + "\". It is a link owned by another user");
  EXPECT_EQ(Ground.State(), Before);
}

TEST_F(TCheckedProxiesTest, CopyAllPutsTheListAsShownOnTheClipboard) {
  QApplication::clipboard()->setText("before");
  ChooseFromContextMenu(Main, "aCopyCheckedProxies");
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(), Saved);
}

// The middle of the text of line Line (counted from 0), in the viewport.
QPoint LinePoint(TfmMain& Main, int Line) {
  QTextCursor Cursor(Main.edCheckedProxies()->document()->findBlockByNumber(Line));
  Cursor.movePosition(QTextCursor::Right, QTextCursor::MoveAnchor, 3);
  return Main.edCheckedProxies()->cursorRect(Cursor).center();
}

TEST_F(TCheckedProxiesTest, ADoubleClickOnAProxyCopiesThatProxyAndSelectsItsLine) {
  const struct {
    int Line;
    const char* Copied;
  } Cases[] = {
      {0, "127.0.0.1:8080"},
      {1, "10.0.0.2:3128:user:secret"},
  };
  for (const auto& Case : Cases) {
    QApplication::clipboard()->setText("before");
    QTest::mouseDClick(Main.edCheckedProxies()->viewport(), Qt::LeftButton, {}, LinePoint(Main, Case.Line));
    EXPECT_EQ(QApplication::clipboard()->text(), Case.Copied) << "line " << Case.Line;
    EXPECT_EQ(Main.edCheckedProxies()->textCursor().selectedText(), Case.Copied) << "line " << Case.Line;
  }
}

TEST_F(TCheckedProxiesTest, ADoubleClickOnTheSummaryCopiesNothing) {
  QApplication::clipboard()->setText("before");
  QTest::mouseDClick(Main.edCheckedProxies()->viewport(), Qt::LeftButton, {}, LinePoint(Main, 2));
  EXPECT_EQ(QApplication::clipboard()->text(), "before");
}

}  // namespace
