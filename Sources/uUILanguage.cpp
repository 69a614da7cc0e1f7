/*
 * Picks the interface language from the PROXYCHECKER_LANG override or the system's first UI
 * language, and TUITranslation installs the matching translators into QCoreApplication for its own
 * lifetime. Its destructor removes them again. For Russian, only Qt's own translation is
 * installed, and only if it loads.
 */
#include "uUILanguage.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include "uSysUtils.h"

TUILanguage ChooseUILanguage(const std::string& Forced, const QStringList& SystemLanguages) {
  if (Forced == "ru")
    return TUILanguage::Russian;
  if (Forced == "en")
    return TUILanguage::English;
  // With no system language reported, the program keeps its own Russian texts.
  if (SystemLanguages.isEmpty())
    return TUILanguage::Russian;
  // Only the first entry decides. For example, "de-DE" gives German and so English, while "ru-RU"
  // gives Russian.
  const QLocale::Language First = QLocale(SystemLanguages.first()).language();
  return First == QLocale::Russian || First == QLocale::C ? TUILanguage::Russian : TUILanguage::English;
}

TUILanguage SystemUILanguage() {
  return ChooseUILanguage(qEnvironmentVariable("PROXYCHECKER_LANG").toStdString(),
                          QLocale::system().uiLanguages());
}

TUITranslation::TUITranslation(TUILanguage Language) : FLanguage(Language) {
  const bool English = Language == TUILanguage::English;
  FProgram = std::make_unique<QTranslator>();
  if (English) {
    // A load failure throws before anything is installed, so no translator is left registered.
    if (!FProgram->load(":/i18n/proxychecker_en.qm"))
      throw Exception("The English translation is missing from the program");
    QCoreApplication::installTranslator(FProgram.get());
  }
  // Qt's dialogs (the file dialog, standard buttons) speak English by
  // themselves; in Russian they need Qt's translation, where it is installed.
  FQt = std::make_unique<QTranslator>();
  // If Qt's Russian file is absent, FQt stays uninstalled and the dialogs fall back to English.
  if (!English &&
      FQt->load(QLocale(QLocale::Russian), "qtbase", "_", QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    QCoreApplication::installTranslator(FQt.get());
}

TUITranslation::~TUITranslation() {
  // Removing a translator that was never installed does nothing.
  QCoreApplication::removeTranslator(FQt.get());
  // Translators are removed in the reverse order of installing.
  QCoreApplication::removeTranslator(FProgram.get());
}
