#pragma once
// User-interface texts through the "kestrune" gettext message catalogues.
// Without a catalogue for the user's language every text comes back unchanged.
#include <QString>

class QCoreApplication;

inline constexpr char kTextDomain[] = "kestrune";

// Marks a text that reaches Translate later, through a variable or a table, so
// that the template of the catalogues lists it where it stands.
#define N_(text) text

// The translation of text (UTF-8) for the user's language, or text itself.
QString Translate(const char* text);

// Where the catalogues live (<dir>/<lang>/LC_MESSAGES/kestrune.mo); by default
// "locale" beside the executable. Takes effect for every later lookup.
void SetTranslationDirectory(const QString& dir);

// The language of the catalogue the lookups use ("de"), empty when the texts
// stay English.
QString CatalogueLanguage();

// Qt's own texts (Yes, No, OK, Cancel...) in the catalogue's language, so a
// window never mixes two; false when Qt ships no translation for it.
bool InstallQtTranslations(QCoreApplication& app);
