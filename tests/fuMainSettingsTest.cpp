// The main window's check site field and the settings it keeps between
// starts: written by one window when it closes, read by the next, defaults
// for a missing or damaged file. The settings file lives in a scratch folder
// named by XDG_CONFIG_HOME.

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>

#include "MainWindowTestUtils.h"
#include "ScopedEnvironment.h"
#include "uFileIO.h"
#include "uFileUtils.h"

namespace {

// Both helpers return null when no child of that type has the name, and callers use the result
// directly.
QLineEdit* Edit(const TfmMain& Main, const char* Name) { return Main.findChild<QLineEdit*>(Name); }
QRadioButton* Radio(const TfmMain& Main, const char* Name) { return Main.findChild<QRadioButton*>(Name); }

// The check site field.

TEST(TfmMainCheckSite, SitsUnderTheThreadCountAndNamesItsHostInTheThirdMode) {
  TScratchFolder Folder;
  TMainWindowSettings Settings = LoopbackWindowSettings(Folder);
  Settings.CheckerSettings = {};  // the program's own site
  TfmMain Main(Settings);
  Main.show();
  QLabel* Label = Main.findChild<QLabel*>("laCheckSite");
  ASSERT_NE(Label, nullptr);
  EXPECT_EQ(Label->text(), "Сайт проверки:");
  EXPECT_EQ(Edit(Main, "edCheckSite")->text(), "http://example.com/");
  EXPECT_EQ(Radio(Main, "rbCheckWithGoogle")->text(), "Проверять прокси через example.com");
  // Under the thread count, its box beside its label and wide enough for
  // the whole default address.
  QLineEdit* Site = Edit(Main, "edCheckSite");
  auto* Options = Main.findChild<QGroupBox*>("gbOptions");
  // Screen y grows downward, so a larger top than the thread count label's bottom means the site
  // label sits under it.
  EXPECT_GT(Label->y(), Main.findChild<QLabel*>("laThreadCount")->geometry().bottom());
  EXPECT_EQ(Site->parentWidget(), Options);
  EXPECT_GT(Site->x(), Label->geometry().right());
  // These two checks together say the box and its label overlap vertically and so share a row. The
  // box's top is above the label's bottom, and its bottom is below the label's top.
  EXPECT_LT(Site->y(), Label->geometry().bottom());
  EXPECT_GT(Site->geometry().bottom(), Label->y());
  EXPECT_LE(Site->geometry().right(), Options->contentsRect().right());
  // The box must be wider than the rendered default address with some pixels to spare, so none of
  // it is scrolled out of view.
  EXPECT_GT(Site->width(), Site->fontMetrics().horizontalAdvance(Site->text()) + 8);
  EXPECT_LE(Site->geometry().bottom(), Options->contentsRect().bottom());

  const struct {
    const char* Site;
    const char* Caption;
  } Cases[] = {
      {"http://www.example.org/", "Проверять прокси через www.example.org"},
      {"http://127.0.0.1:8080/check", "Проверять прокси через 127.0.0.1"},
      {"  http://Example.NET  ", "Проверять прокси через example.net"},
  };
  for (const auto& Case : Cases) {
    // Setting the text alone updates the caption; no run is needed.
    Edit(Main, "edCheckSite")->setText(Case.Site);
    EXPECT_EQ(Radio(Main, "rbCheckWithGoogle")->text(), Case.Caption) << Case.Site;
  }
}

TEST(TfmMainCheckSite, ThePublicModeFetchesTheSiteTheFieldNames) {
  TScratchFolder Folder;
  TLoopbackSite Site(MakeReply("200 OK", "a page"));
  TLoopbackProxy Proxy(TProxyBehaviour::Tunnel);
  TfmMain Main(LoopbackWindowSettings(Folder));
  Main.show();
  AddTypedList(Main, {Proxy.Definition()});
  Radio(Main, "rbCheckWithGoogle")->setChecked(true);

  // The site the window was given does not answer: the proxy fails there.
  QTest::mouseClick(Main.buCheck(), Qt::LeftButton);
  ASSERT_TRUE(WaitForSummaries(Main, 1));
  // The public site in the loopback settings does not answer, so the one proxy is rejected and the
  // loopback site receives no request at all.
  EXPECT_TRUE(Main.edCheckedProxies()->toPlainText().endsWith("Найдено 0, отсеяно 1, дубликатов 0, всего 1"));
  EXPECT_TRUE(Site.Requests().empty());

  // The field names the loopback site: the proxy reaches it and works.
  Edit(Main, "edCheckSite")->setText(QString::fromStdString(Site.URL("/check?x=1")));
  QTest::mouseClick(Main.buCheck(), Qt::LeftButton);
  ASSERT_TRUE(WaitForSummaries(Main, 2));
  const QStringList Lines = Main.edCheckedProxies()->toPlainText().split('\n');
  // Three lines: the first run's summary, the proxy the second run found, and the second run's
  // summary.
  ASSERT_EQ(Lines.size(), 3);
  EXPECT_EQ(Lines[1].toStdString(), Proxy.Definition());
  EXPECT_TRUE(Lines[2].endsWith("Найдено 1, отсеяно 0, дубликатов 0, всего 1")) << Lines[2].toStdString();
  const std::vector<THTTPRequest> Requests = Site.Requests();
  ASSERT_EQ(Requests.size(), 1u);
  // The path and query reach the site exactly as they were typed in the field.
  EXPECT_EQ(Requests[0].Document, "/check?x=1");
  const std::vector<std::string> Connects = Proxy.ConnectRequests();
  ASSERT_FALSE(Connects.empty());
  // An rfind from position 0 equals 0 only when the request starts with that line. So the proxy
  // was asked to tunnel to the field's host and port.
  EXPECT_EQ(Connects.back().rfind("CONNECT 127.0.0.1:" + std::to_string(Site.Port()) + " HTTP/1.0\r\n", 0),
            0u)
      << Connects.back();
}

TEST(TfmMainCheckSite, ASiteThatIsNoHttpAddressStopsOnlyAPublicModeRun) {
  // The cases are empty text, no scheme, https, ftp, user info, no host, and a port above 65535.
  const char* const BadSites[] = {"",
                                  "example.com",
                                  "https://example.com/",
                                  "ftp://example.com/",
                                  "http://user@example.com/",
                                  "http:///path",
                                  "http://example.com:99999/"};
  for (const char* BadSite : BadSites) {
    // A fresh folder, error collector and window for each case, so one case's message cannot count
    // toward the next.
    TScratchFolder Folder;
    TShownErrors Errors;
    TfmMain Main(LoopbackWindowSettings(Folder));
    Edit(Main, "edCheckSite")->setText(BadSite);
    Radio(Main, "rbCheckWithGoogle")->setChecked(true);
    QTest::mouseClick(Main.buCheck(), Qt::LeftButton);
    ASSERT_EQ(Errors.Messages.size(), 1u) << BadSite;
    EXPECT_EQ(Errors.Messages[0],
              "Сайт проверки должен быть адресом http://: '" + std::string(BadSite) + "'");
    // tmComplete tells the refused start apart from the port-only start below: it stays off here
    // and is on there.
    EXPECT_FALSE(Main.tmComplete().Enabled()) << BadSite;

    // The other modes do not use the site.
    Radio(Main, "rbCheckPortOnly")->setChecked(true);
    QTest::mouseClick(Main.buCheck(), Qt::LeftButton);
    // Still one message: a port-only run does not look at the site text.
    EXPECT_EQ(Errors.Messages.size(), 1u) << BadSite;
    EXPECT_TRUE(Main.tmComplete().Enabled()) << BadSite;
  }
}

// Settings kept between starts.

struct TUserSettingsTest : testing::Test {
  // The body runs after all members are built, so the variable names a folder that already exists.
  // SettingsFile is derived from Folder alone, independently of the variable.
  TUserSettingsTest() { Environment.Set("XDG_CONFIG_HOME", Folder.Path()); }

  TScratchFolder Folder;
  TScopedEnvironment Environment;
  // This is the path the program is expected to derive from XDG_CONFIG_HOME, which
  // TheFileIsInTheXdgConfigFolder checks.
  const std::string SettingsFile = Folder / "proxychecker/proxychecker.conf";

  // A window as the program makes it, over the scratch folder.
  TMainWindowSettings WindowSettings() const {
    TMainWindowSettings Settings = LoopbackWindowSettings(Folder);
    // Everything else comes from LoopbackWindowSettings. Only the settings path is taken from the
    // program's default, so it follows XDG_CONFIG_HOME as in a real start.
    Settings.UserSettingsFile = TfmMain::DefaultSettings().UserSettingsFile;
    return Settings;
  }

  // The expected site is the one the window was given, not the program's own, because
  // WindowSettings keeps the loopback checker settings.
  void ExpectDefaults(const TfmMain& Main, const std::string& Case) const {
    EXPECT_TRUE(Radio(Main, "rbCheckPortOnly")->isChecked()) << Case;
    EXPECT_FALSE(Radio(Main, "rbCheckWithInternalServer")->isChecked()) << Case;
    EXPECT_FALSE(Radio(Main, "rbCheckWithGoogle")->isChecked()) << Case;
    EXPECT_EQ(Edit(Main, "edCheckPortTimeout")->text(), "500") << Case;
    EXPECT_EQ(Edit(Main, "edCheckProxyTimeout")->text(), "1000") << Case;
    EXPECT_EQ(Edit(Main, "edThreadCount")->text(), "10") << Case;
    EXPECT_EQ(Edit(Main, "edCheckSite")->text().toStdString(),
              LoopbackWindowSettings(Folder).CheckerSettings.PublicSiteURL)
        << Case;
    EXPECT_EQ(Main.size(), QSize(857, 564)) << Case;
  }
};

TEST_F(TUserSettingsTest, TheFileIsInTheXdgConfigFolder) {
  EXPECT_EQ(TfmMain::DefaultSettings().UserSettingsFile, SettingsFile);
  // A second scoped environment. Unset returns it, so Set can be chained; with XDG_CONFIG_HOME
  // unset, the path is built under $HOME/.config.
  TScopedEnvironment Home;
  Home.Unset("XDG_CONFIG_HOME").Set("HOME", "/home/someone");
  EXPECT_EQ(TfmMain::DefaultSettings().UserSettingsFile,
            "/home/someone/.config/proxychecker/proxychecker.conf");
}

TEST_F(TUserSettingsTest, OneWindowWritesThemWhenItClosesAndTheNextReadsThem) {
  const struct {
    const char* Mode;
    const char* Stored;
  } Modes[] = {
      {"rbCheckWithInternalServer", "internal"},
      {"rbCheckWithGoogle", "public"},
      {"rbCheckPortOnly", "port"},
  };
  // Step makes every stored value differ between passes, so a value left in the file by the
  // previous pass cannot match. On step 1, for example, the port time-out is 701, there are 26
  // threads, and the geometry is 31,41 901x601.
  int Step = 0;
  for (const auto& Mode : Modes) {
    ++Step;
    const QRect Geometry(30 + Step, 40 + Step, 900 + Step, 600 + Step);
    {
      TfmMain First(WindowSettings());
      Radio(First, Mode.Mode)->setChecked(true);
      Edit(First, "edCheckPortTimeout")->setText(QString::number(700 + Step));
      Edit(First, "edCheckProxyTimeout")->setText(QString::number(2500 + Step));
      Edit(First, "edThreadCount")->setText(QString::number(25 + Step));
      Edit(First, "edCheckSite")->setText(QString("http://127.0.0.1:%1/site").arg(Step));
      First.setGeometry(Geometry);
      First.show();
      ASSERT_TRUE(First.close());
      // Nothing is read from it while the window is open; it is there now.
      ASSERT_TRUE(IsExistingFile(SettingsFile)) << Mode.Stored;
      // The mode is stored under options/check_mode as a word, not as the button's name.
      EXPECT_EQ(QSettings(QString::fromStdString(SettingsFile), QSettings::IniFormat)
                    .value("options/check_mode")
                    .toString(),
                Mode.Stored);
    }
    TfmMain Next(WindowSettings());
    EXPECT_TRUE(Radio(Next, Mode.Mode)->isChecked()) << Mode.Stored;
    EXPECT_EQ(Edit(Next, "edCheckPortTimeout")->text(), QString::number(700 + Step)) << Mode.Stored;
    EXPECT_EQ(Edit(Next, "edCheckProxyTimeout")->text(), QString::number(2500 + Step)) << Mode.Stored;
    EXPECT_EQ(Edit(Next, "edThreadCount")->text(), QString::number(25 + Step)) << Mode.Stored;
    EXPECT_EQ(Edit(Next, "edCheckSite")->text(), QString("http://127.0.0.1:%1/site").arg(Step))
        << Mode.Stored;
    // The caption follows the site read from the file, just as it follows typed text.
    EXPECT_EQ(Radio(Next, "rbCheckWithGoogle")->text(), "Проверять прокси через 127.0.0.1") << Mode.Stored;
    Next.show();
    // Compared only after show, as the geometry of the shown window.
    EXPECT_EQ(Next.geometry(), Geometry) << Mode.Stored;
  }
}

TEST_F(TUserSettingsTest, AMissingFileGivesTheDefaultsAndOnlyClosingWritesOne) {
  {
    TShownErrors Errors;
    TfmMain Main(WindowSettings());
    ExpectDefaults(Main, "missing");
    EXPECT_FALSE(IsExistingFile(SettingsFile));
    EXPECT_TRUE(Errors.Messages.empty());
  }
  // A window that goes without being closed writes nothing.
  EXPECT_FALSE(std::filesystem::exists(Folder / "proxychecker"));
}

TEST_F(TUserSettingsTest, ADamagedFileOrValueGivesTheDefaultsNeverAnError) {
  const struct {
    const char* Case;
    std::string Content;
  } Cases[] = {
      {"binary junk", std::string("\0\x01\xff\xfe[[[\n\x80=\x81\n", 13)},
      {"bad values",
       "[options]\ncheck_mode=fast\nport_timeout=abc\nread_timeout=\nthread_count=1e3\n"
       "check_site=ftp://example.org/\n[window]\ngeometry=@ByteArray(not a geometry)\n"},
      {"wrong types",
       "[options]\ncheck_mode=@ByteArray(\\x1)\nport_timeout=@Variant(\\0\\0\\0\\x7f\\0\\0)\n"
       "[window]\ngeometry=900x600\n"},
      {"huge numbers", "[options]\nport_timeout=99999999999999999999\nthread_count=-\n"},
      {"no thread, negative time-outs", "[options]\nport_timeout=-1\nread_timeout=-500\nthread_count=0\n"},
      {"negative thread count", "[options]\nthread_count=-4\n"},
      {"half written", "[options]\ncheck_mo"},
      {"empty", ""},
  };
  for (const auto& Case : Cases) {
    // Harmless on later passes: create_directories does nothing when the folder already exists.
    std::filesystem::create_directories(Folder / "proxychecker");
    SaveStringToFile(SettingsFile, Case.Content);
    TShownErrors Errors;
    {
      TfmMain Main(WindowSettings());
      ExpectDefaults(Main, Case.Case);
      // Closing replaces what was there with what the window shows.
      Edit(Main, "edThreadCount")->setText("33");
      Main.show();
      EXPECT_TRUE(Main.close()) << Case.Case;
    }
    // Checked after the window is gone, so both the read and the write on close are covered.
    EXPECT_TRUE(Errors.Messages.empty()) << Case.Case;
    TfmMain Next(WindowSettings());
    EXPECT_EQ(Edit(Next, "edThreadCount")->text(), "33") << Case.Case;
  }
}

TEST_F(TUserSettingsTest, GoodValuesBesideDamagedOnesAreKept) {
  std::filesystem::create_directories(Folder / "proxychecker");
  // The port time-out, thread count and geometry are damaged, while the mode, read time-out and
  // site are good.
  SaveStringToFile(SettingsFile,
                   "[options]\ncheck_mode=internal\nport_timeout=abc\nread_timeout=3000\nthread_count=\n"
                   "check_site=http://127.0.0.1:1/x\n[window]\ngeometry=junk\n");
  TfmMain Main(WindowSettings());
  EXPECT_TRUE(Radio(Main, "rbCheckWithInternalServer")->isChecked());
  // Each damaged value falls back on its own, to 500, 10 and the default size, while its good
  // neighbours are still read.
  EXPECT_EQ(Edit(Main, "edCheckPortTimeout")->text(), "500");
  EXPECT_EQ(Edit(Main, "edCheckProxyTimeout")->text(), "3000");
  EXPECT_EQ(Edit(Main, "edThreadCount")->text(), "10");
  EXPECT_EQ(Edit(Main, "edCheckSite")->text(), "http://127.0.0.1:1/x");
  EXPECT_EQ(Main.size(), QSize(857, 564));
}

TEST_F(TUserSettingsTest, TextsARunWouldRefuseAreNotKept) {
  {
    TfmMain First(WindowSettings());
    Edit(First, "edCheckPortTimeout")->setText("fast");
    Edit(First, "edThreadCount")->setText(" 12 ");
    Edit(First, "edCheckSite")->setText("example.org");
    First.show();
    ASSERT_TRUE(First.close());
  }
  TfmMain Next(WindowSettings());
  EXPECT_EQ(Edit(Next, "edCheckPortTimeout")->text(), "500");
  EXPECT_EQ(Edit(Next, "edThreadCount")->text(), "12");
  EXPECT_EQ(Edit(Next, "edCheckSite")->text().toStdString(),
            LoopbackWindowSettings(Folder).CheckerSettings.PublicSiteURL);
}

TEST_F(TUserSettingsTest, ASettingsFileThatCannotBeWrittenDoesNotStopTheClose) {
  // A folder where the file should be: it can be neither read nor replaced.
  std::filesystem::create_directories(SettingsFile);
  TShownErrors Errors;
  {
    TfmMain Main(WindowSettings());
    ExpectDefaults(Main, "a folder");
    Main.show();
    // The close is still accepted and no error is shown, although the settings cannot be written.
    EXPECT_TRUE(Main.close());
  }
  EXPECT_TRUE(Errors.Messages.empty());
  EXPECT_TRUE(std::filesystem::is_directory(SettingsFile));
  // The providers file in the scratch folder is still there after the failed settings write.
  EXPECT_TRUE(IsExistingFile(Folder / "providers.xml"));
}

}  // namespace
