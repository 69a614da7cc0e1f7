// The program's language: the rule that picks it, and the English
// translation that is put into the application and taken out again.

#include "uUILanguage.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include "uProxyManager.h"

namespace {

TEST(UILanguage, TheRuleFavoursTheForcedLanguageThenTheSystemsFirst) {
  const struct {
    const char* Forced;
    QStringList System;
    TUILanguage Expected;
  } Cases[] = {
      {"", {"ru-RU", "ru"}, TUILanguage::Russian},
      {"", {"ru"}, TUILanguage::Russian},
      {"", {"en-US", "en"}, TUILanguage::English},
      {"", {"en-GB"}, TUILanguage::English},
      {"", {"de-DE", "de"}, TUILanguage::English},  // any other language
      {"", {"uk-UA"}, TUILanguage::English},
      {"", {"de-DE", "ru-RU"}, TUILanguage::English},  // the first one decides
      {"", {"ru-RU", "en-US"}, TUILanguage::Russian},
      {"", {"C"}, TUILanguage::Russian},  // the C locale names no language
      {"", {}, TUILanguage::Russian},
      {"en", {"ru-RU"}, TUILanguage::English},
      {"ru", {"en-US"}, TUILanguage::Russian},
      {"ru", {"de-DE"}, TUILanguage::Russian},
      {"EN", {"ru-RU"}, TUILanguage::Russian},  // only ru and en are understood
      {"de", {"ru-RU"}, TUILanguage::Russian},
      {"de", {"en-US"}, TUILanguage::English},
      {" en", {"ru"}, TUILanguage::Russian},
  };
  for (const auto& Case : Cases)
    EXPECT_EQ(ChooseUILanguage(Case.Forced, Case.System), Case.Expected)
        << "forced '" << Case.Forced << "', system " << Case.System.join(",").toStdString();
}

TEST(UILanguage, TheEnglishTranslationIsBuiltInAndGoesWithItsScope) {
  const char* const Source = "Завершено за %1. Найдено %2, отсеяно %3, дубликатов %4, всего %5";
  {
    const TUITranslation English(TUILanguage::English);
    EXPECT_EQ(QCoreApplication::translate("TProxyManager", Source),
              "Finished in %1. Found %2, rejected %3, duplicates %4, total %5");
    EXPECT_EQ(CompletionSummary(1, 2, 3, 6, 3000),
              "Finished in 00:00:03. Found 1, rejected 2, duplicates 3, total 6");
  }
  EXPECT_EQ(QCoreApplication::translate("TProxyManager", Source), Source);
  EXPECT_EQ(CompletionSummary(1, 2, 3, 6, 3000),
            "Завершено за 00:00:03. Найдено 1, отсеяно 2, дубликатов 3, всего 6");
  {
    const TUITranslation Russian(TUILanguage::Russian);
    EXPECT_EQ(CompletionSummary(1, 2, 3, 6, 3000),
              "Завершено за 00:00:03. Найдено 1, отсеяно 2, дубликатов 3, всего 6");
  }
}

}  // namespace
