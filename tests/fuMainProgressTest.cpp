// The main window's progress: the bar under the counters and the percentage
// in the title, over runs on fake proxies and a held page on 127.0.0.1.

#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>

#include <future>
#include <memory>

#include "MainWindowTestUtils.h"
#include "uProxyManager.h"

namespace {

// A page of proxies that is answered only once the test lets it go, so a run
// is still reading it for as long as the test needs.
class THeldPage {
 public:
  explicit THeldPage(const std::vector<std::string>& Definitions)
      : FSite([this, Body = Join(Definitions)](const THTTPRequest&) {
          FReleased.wait();
          return MakeReply("200 OK", Body, "Content-Type: text/plain\r\n");
        }) {}
  ~THeldPage() { Release(); }
  THeldPage(const THeldPage&) = delete;
  THeldPage& operator=(const THeldPage&) = delete;

  std::string URL() const { return FSite.URL("/list.txt"); }
  bool Requested() { return !FSite.Requests().empty(); }
  void Release() {
    if (!FDone) {
      FDone = true;
      FRelease.set_value();
    }
  }

 private:
  static std::string Join(const std::vector<std::string>& Lines) {
    std::string Text;
    for (const std::string& Line : Lines)
      Text += Line + "\n";
    return Text;
  }

  // Declared before the site: it outlives the site's connection threads.
  std::promise<void> FRelease;
  std::shared_future<void> FReleased = FRelease.get_future().share();
  bool FDone = false;
  TLoopbackSite FSite;
};

// What the bar showed, sampled while a run goes on.
struct TBarSamples {
  explicit TBarSamples(const QProgressBar& Bar) {
    QObject::connect(&FPoll, &QTimer::timeout, [this, &Bar] {
      Samples.push_back({Bar.value(), Bar.maximum()});
    });
    FPoll.start(5);
  }
  struct TSample {
    int Value;
    int Maximum;
  };
  std::vector<TSample> Samples;

 private:
  QTimer FPoll;
};

QProgressBar* Bar(const TfmMain& Main) { return Main.findChild<QProgressBar*>("pbProgress"); }

TEST(TfmMainProgress, BusyWhileNothingIsKnownThenCheckedAgainstKnownAndThePlainTitleAfterTheRun) {
  TScratchFolder Folder;
  TLoopbackProxy A(TProxyBehaviour::Tunnel), B(TProxyBehaviour::Tunnel);
  TClosedPort Closed;
  THeldPage Page({A.Definition(), B.Definition(), Closed.Definition()});
  TfmMain Main(LoopbackWindowSettings(Folder));
  Main.show();
  AddURLList(Main, {Page.URL()});
  ASSERT_NE(Bar(Main), nullptr);
  EXPECT_EQ(Main.windowTitle(), "Proxy checker");

  QTest::mouseClick(Main.buCheck(), Qt::LeftButton);
  // The page is held: no candidate is known, the bar can only say "busy".
  EXPECT_EQ(Bar(Main)->minimum(), 0);
  EXPECT_EQ(Bar(Main)->maximum(), 0);
  EXPECT_EQ(Main.windowTitle(), "Proxy checker — 0%");
  ASSERT_TRUE(ProcessMessagesUntilIdle([&] { return Page.Requested(); }));
  EXPECT_EQ(Bar(Main)->maximum(), 0);

  Page.Release();
  ASSERT_TRUE(WaitForSummaries(Main));
  EXPECT_EQ(Bar(Main)->maximum(), 3);
  EXPECT_EQ(Bar(Main)->value(), 3);
  EXPECT_EQ(Bar(Main)->text(), "100% (3/3)");
  EXPECT_EQ(Main.windowTitle(), "Proxy checker");
}

TEST(TfmMainProgress, KnownGrowsWhilePagesAreStillReadAndNeverFallsBehindChecked) {
  TScratchFolder Folder;
  TLoopbackProxy A(TProxyBehaviour::Tunnel), B(TProxyBehaviour::Tunnel), C(TProxyBehaviour::Tunnel),
      D(TProxyBehaviour::Tunnel);
  TClosedPort Closed;
  // A is on both lists: by the time the page comes, its check is done and it
  // is a duplicate.
  THeldPage Page({C.Definition(), D.Definition(), A.Definition()});
  TfmMain Main(LoopbackWindowSettings(Folder));
  Main.show();
  AddTypedList(Main, {A.Definition(), B.Definition(), Closed.Definition()});
  AddURLList(Main, {Page.URL()});
  TBarSamples Watch(*Bar(Main));

  QTest::mouseClick(Main.buCheck(), Qt::LeftButton);
  // The typed list is known at once and checked while the page is held.
  ASSERT_TRUE(ProcessMessagesUntilIdle([&] { return Bar(Main)->value() == 3; }))
      << Bar(Main)->text().toStdString();
  EXPECT_EQ(Bar(Main)->maximum(), 3);
  EXPECT_EQ(Bar(Main)->text(), "100% (3/3)");
  EXPECT_TRUE(Main.Manager()->Busy());
  EXPECT_EQ(Main.windowTitle(), "Proxy checker — 100%");

  Page.Release();
  ASSERT_TRUE(WaitForSummaries(Main));
  EXPECT_EQ(Bar(Main)->maximum(), 5);
  EXPECT_EQ(Bar(Main)->value(), 5);
  EXPECT_EQ(Bar(Main)->text(), "100% (5/5)");
  EXPECT_TRUE(Main.edCheckedProxies()->toPlainText().endsWith(", дубликатов 1, всего 5"))
      << Main.edCheckedProxies()->toPlainText().toStdString();

  ASSERT_FALSE(Watch.Samples.empty());
  for (size_t I = 0; I < Watch.Samples.size(); ++I) {
    const auto& Sample = Watch.Samples[I];
    if (Sample.Maximum == 0)
      continue;  // busy
    EXPECT_LE(Sample.Value, Sample.Maximum) << "sample " << I;
    if (I > 0) {
      EXPECT_GE(Sample.Maximum, Watch.Samples[I - 1].Maximum) << "sample " << I;
    }
  }
}

TEST(TfmMainProgress, AfterAStopTheBarKeepsWhatWasKnownWhenItStopped) {
  TRunWithOneFound Run;
  TfmMain& Main = Run.Main;
  ASSERT_TRUE(Run.Start());
  RunEventLoopFor(50);
  QTest::mouseClick(Main.buStopCheck(), Qt::LeftButton);
  ASSERT_TRUE(WaitForSummaries(Main));

  // The summary of a stopped run gives the checks that were done; the stop
  // zeroed the total, but the bar keeps the 11 that were known.
  const QString Summary = Main.edCheckedProxies()->toPlainText().split('\n').last();
  const QRegularExpressionMatch Match =
      QRegularExpression("Найдено (\\d+), отсеяно (\\d+), дубликатов 0, всего 0$").match(Summary);
  ASSERT_TRUE(Match.hasMatch()) << Summary.toStdString();
  const int Checked = Match.captured(1).toInt() + Match.captured(2).toInt();
  EXPECT_GE(Checked, 1);
  EXPECT_LT(Checked, 11);
  EXPECT_EQ(Bar(Main)->maximum(), 11);
  EXPECT_EQ(Bar(Main)->value(), Checked);
  EXPECT_EQ(Bar(Main)->text().toStdString(), ProgressText({Checked, 11}));
  EXPECT_EQ(Main.windowTitle(), "Proxy checker");
}

// The figure itself, as the bar, the title and the command line give it.
TEST(TRunProgress, PercentIsRoundedDownAndZeroWhileNothingIsKnown) {
  const struct {
    TRunProgress Progress;
    int Percent;
    const char* Text;
  } Cases[] = {
      {{0, 0}, 0, "0% (0/0)"},
      {{0, 7}, 0, "0% (0/7)"},
      {{2, 3}, 66, "66% (2/3)"},
      {{199, 200}, 99, "99% (199/200)"},  // 100 only when all are done
      {{200, 200}, 100, "100% (200/200)"},
      {{2000000000, 2100000000}, 95, "95% (2000000000/2100000000)"},  // no overflow
  };
  for (const auto& Case : Cases) {
    EXPECT_EQ(Case.Progress.Percent(), Case.Percent) << Case.Text;
    EXPECT_EQ(ProgressText(Case.Progress), Case.Text);
  }
}

}  // namespace
