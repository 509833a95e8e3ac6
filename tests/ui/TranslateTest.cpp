/*
 * Checks that Translate returns texts unchanged when no catalogue is found, uses a catalogue
 * written as <dir>/<language>/LC_MESSAGES/kestrune.mo when one exists, and that the status bar's
 * two panels show their texts through it. Each test builds a ScopedLanguage from a language and a
 * catalogue directory and checks Ok() before translating. PaintedPanels puts a chosen panel state
 * into a fresh view, paints it, and reads both panels back. The last test repeats this over the
 * build's own catalogues for "de", "de_AT" and "xx".
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QMainWindow>
#include <QTemporaryDir>
#include <map>
#include <string>

#include "fixtures/MoCatalogue.h"
#include "ui/Form1View.h"
#include "ui/Translate.h"

namespace {

// The texts the status bar's two panels show for a state, after a paint.
std::pair<QString, QString> PaintedPanels(const TStatusPanelState& state) {
  QMainWindow window;
  TForm1View view(&window);
  // The view asks this lambda for its state, so the panels show the chosen copy of the state and
  // not a live one.
  view.PanelState = [state] { return state; };
  // grab() renders the status bar off-screen, so texts set while painting are in place before
  // PanelText reads them.
  view.StatusBar1->grab();
  return {view.PanelText(TForm1View::kSharingPanel), view.PanelText(TForm1View::kInternetPanel)};
}

}  // namespace

TEST(Translate, TextsComeBackUnchangedWithoutACatalogue) {
  QTemporaryDir empty;
  ScopedLanguage german("de", empty.path());
  ASSERT_TRUE(german.Ok());
  EXPECT_EQ(Translate("Ready for Sharing"), QStringLiteral("Ready for Sharing"));
  // The input is read as UTF-8, so the two bytes come back as the single character U+00E9.
  EXPECT_EQ(Translate("Caf\xc3\xa9"), QStringLiteral("Caf\u00e9"));
  // An empty text and a null pointer both give an empty QString.
  EXPECT_EQ(Translate(""), QString());
  EXPECT_EQ(Translate(nullptr), QString());
}

TEST(Translate, CatalogueTranslatesAndPanelTextsGoThroughIt) {
  QTemporaryDir dir;
  // The catalogue must sit under de/LC_MESSAGES for the language "de" to find it.
  ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("de/LC_MESSAGES")));
  ASSERT_TRUE(WriteCatalogue(dir.filePath(QStringLiteral("de/LC_MESSAGES/kestrune.mo")).toStdString(),
                             {{"Ready for Sharing", "Bereit zur Freigabe"},
                              {"Connected to Internet", "Mit dem Internet verbunden \xe2\x9c\x93"}}));
  ScopedLanguage german("de", dir.path());
  ASSERT_TRUE(german.Ok());

  EXPECT_EQ(Translate("Ready for Sharing"), QStringLiteral("Bereit zur Freigabe"));
  // A text the catalogue lacks falls back to the original.
  EXPECT_EQ(Translate("Unavailable"), QStringLiteral("Unavailable"));
  // The empty text is not the catalogue's header.
  EXPECT_EQ(Translate(""), QString());

  // State {true, false, 1} paints "Ready for Sharing" and "Connected to Internet", as the table in
  // the next test shows; the check mark shows that non-ASCII UTF-8 in a catalogue reaches the
  // panel intact.
  const auto [sharing, internet] = PaintedPanels({true, false, 1});
  EXPECT_EQ(sharing, QStringLiteral("Bereit zur Freigabe"));
  EXPECT_EQ(internet, QStringLiteral("Mit dem Internet verbunden \u2713"));
}

// The catalogues the build compiled: every panel text in German for German
// and its regional variants, the originals for a language without a catalogue.
TEST(Translate, BuiltCataloguesNameEveryPanelStateInTheUsersLanguage) {
  // Each case gives the sharing and internet panel texts in both languages; the unavailable state
  // leaves the sharing panel empty.
  struct Case {
    TStatusPanelState state;
    const char* english[2];
    const char* german[2];
  } cases[] = {
      {{true, false, 1}, {"Ready for Sharing", "Connected to Internet"}, {"Bereit zur Freigabe", "Mit dem Internet verbunden"}},
      {{true, true, 2},
       {"Internet Sharing Enabled", "Internet Disconnected"},
       {"Internetfreigabe aktiviert", "Internetverbindung getrennt"}},
      {{false, false, 0}, {"", "Unavailable"}, {"", "Nicht verf\u00fcgbar"}},
  };
  for (const char* language : {"de", "de_AT", "xx"}) {
    ScopedLanguage scoped(language, BuiltCatalogues());
    ASSERT_TRUE(scoped.Ok());
    // The "de" prefix makes "de_AT" expect German, while "xx" expects the English originals.
    const bool german = QString::fromLatin1(language).startsWith(QStringLiteral("de"));
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(language) + " " + c.english[1]);
      const auto& expected = german ? c.german : c.english;
      const auto [sharing, internet] = PaintedPanels(c.state);
      EXPECT_EQ(sharing.toStdString(), expected[0]);
      EXPECT_EQ(internet.toStdString(), expected[1]);
    }
  }
}
