#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QMainWindow>
#include <QTemporaryDir>
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

#include "fixtures/MoCatalogue.h"
#include "ui/Form1View.h"
#include "ui/Translate.h"

namespace {

class TranslateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* language = std::getenv("LANGUAGE");
    hadLanguage = language != nullptr;
    if (hadLanguage) savedLanguage = language;
    savedLocale = std::setlocale(LC_ALL, nullptr);
    // gettext ignores LANGUAGE in the plain C locale.
    ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr);
    setenv("LANGUAGE", "de", 1);
  }
  void TearDown() override {
    if (hadLanguage)
      setenv("LANGUAGE", savedLanguage.c_str(), 1);
    else
      unsetenv("LANGUAGE");
    std::setlocale(LC_ALL, savedLocale.c_str());
    SetTranslationDirectory(empty.path());
  }

  QTemporaryDir empty;
  bool hadLanguage = false;
  std::string savedLanguage;
  std::string savedLocale;
};

TEST_F(TranslateTest, TextsComeBackUnchangedWithoutACatalogue) {
  SetTranslationDirectory(empty.path());
  EXPECT_EQ(Translate("Ready for Sharing"), QStringLiteral("Ready for Sharing"));
  EXPECT_EQ(Translate("Caf\xc3\xa9"), QStringLiteral("Caf\u00e9"));
  EXPECT_EQ(Translate(""), QString());
  EXPECT_EQ(Translate(nullptr), QString());
}

TEST_F(TranslateTest, CatalogueTranslatesAndPanelTextsGoThroughIt) {
  QTemporaryDir dir;
  ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("de/LC_MESSAGES")));
  ASSERT_TRUE(WriteCatalogue(dir.filePath(QStringLiteral("de/LC_MESSAGES/kestrune.mo")).toStdString(),
                             {{"Ready for Sharing", "Bereit zur Freigabe"},
                              {"Connected to Internet", "Mit dem Internet verbunden \xe2\x9c\x93"}}));
  SetTranslationDirectory(dir.path());

  EXPECT_EQ(Translate("Ready for Sharing"), QStringLiteral("Bereit zur Freigabe"));
  EXPECT_EQ(Translate("Unavailable"), QStringLiteral("Unavailable"));
  // The empty text is not the catalogue's header.
  EXPECT_EQ(Translate(""), QString());

  QMainWindow window;
  TForm1View view(&window);
  view.PanelState = [] { return TStatusPanelState{true, false, 1}; };
  view.StatusBar1->grab();
  EXPECT_EQ(view.PanelText(TForm1View::kSharingPanel), QStringLiteral("Bereit zur Freigabe"));
  EXPECT_EQ(view.PanelText(TForm1View::kInternetPanel), QStringLiteral("Mit dem Internet verbunden \u2713"));
}

}  // namespace
