#pragma once

// The language the program speaks to its user. Its own texts are Russian;
// an English translation, built into the program, is loaded for any other
// language the operating system names. Main thread only.

#include <QStringList>

#include <memory>
#include <string>

class QTranslator;

enum class TUILanguage { Russian, English };

// The rule: Forced ("ru" or "en", from PROXYCHECKER_LANG) wins; any other
// value is ignored. Otherwise the first of the operating system's UI languages decides:
// Russian for Russian, and for the C locale, which names no language;
// English for every other language.
TUILanguage ChooseUILanguage(const std::string& Forced, const QStringList& SystemLanguages);

// The rule applied to PROXYCHECKER_LANG and the operating system's UI languages
// (LANGUAGE, LC_ALL, LC_MESSAGES, LANG, as read when the program started).
TUILanguage SystemUILanguage();

// Puts the translation of Language into the running QCoreApplication for as
// long as it lives, together with Qt's own translation of its dialogs where
// the operating system has one. Russian needs no translation of the program's texts.
// Raises Exception when the built-in English translation cannot be loaded.
class TUITranslation {
 public:
  explicit TUITranslation(TUILanguage Language);
  ~TUITranslation();
  TUITranslation(const TUITranslation&) = delete;
  TUITranslation& operator=(const TUITranslation&) = delete;

  TUILanguage Language() const { return FLanguage; }

 private:
  const TUILanguage FLanguage;
  std::unique_ptr<QTranslator> FProgram;
  std::unique_ptr<QTranslator> FQt;
};
