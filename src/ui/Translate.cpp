/*
 * Looks up interface texts in the kestrune gettext domain. The catalogue directory is bound on the
 * first lookup unless SetTranslationDirectory bound it earlier, and one mutex guards that bind.
 * CatalogueLanguage reads the Language field of the catalogue header, and InstallQtTranslations
 * loads Qt's qtbase translation for that language.
 */
#include "ui/Translate.h"

#include <libintl.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLibraryInfo>
#include <QRegularExpression>
#include <QTranslator>
#include <mutex>

namespace {

std::mutex gBindLock;
bool gBound = false;

void Bind(const QString& dir) {
  bindtextdomain(kTextDomain, QFile::encodeName(dir).constData());
  // Catalogue texts reach Qt as UTF-8 whatever the locale's code set is.
  bind_textdomain_codeset(kTextDomain, "UTF-8");
  gBound = true;
}

}  // namespace

// Binds again even after lookups have run, so every later lookup uses the new directory.
void SetTranslationDirectory(const QString& dir) {
  std::lock_guard lock(gBindLock);
  Bind(dir);
}

namespace {

void EnsureBound() {
  std::lock_guard lock(gBindLock);
  if (gBound) return;
  // Before a QCoreApplication exists, the working directory takes the place of the executable's
  // directory.
  const QString base =
      QCoreApplication::instance() != nullptr ? QCoreApplication::applicationDirPath() : QDir::currentPath();
  Bind(base + QStringLiteral("/locale"));
}

}  // namespace

QString Translate(const char* text) {
  // gettext answers the empty text with the catalogue's header.
  if (text == nullptr || *text == '\0') return QString();
  EnsureBound();
  return QString::fromUtf8(dgettext(kTextDomain, text));
}

QString CatalogueLanguage() {
  EnsureBound();
  // With no catalogue the empty text comes back unchanged, so nothing matches and the result is
  // empty; a value such as "pt_BR" is captured whole.
  static const QRegularExpression field(QStringLiteral("(?:^|\n)Language: *([A-Za-z_@]*)"));
  return field.match(QString::fromUtf8(dgettext(kTextDomain, ""))).captured(1);
}

bool InstallQtTranslations(QCoreApplication& app) {
  const QString language = CatalogueLanguage();
  if (language.isEmpty()) return false;
  auto* translator = new QTranslator(&app);
  // On a failed load the translator is deleted at once; a loaded one stays a child of app, which
  // owns it.
  if (!translator->load(QStringLiteral("qtbase_") + language, QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    delete translator;
    return false;
  }
  return QCoreApplication::installTranslator(translator);
}
