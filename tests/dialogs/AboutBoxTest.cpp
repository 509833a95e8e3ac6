// The About box and the contact mail, with a rebranded product, and the
// addresses they hand to the desktop.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QUrlQuery>
#include <string>

#include "DialogTestSupport.h"
#include "fixtures/MoCatalogue.h"
#include "core/Base64.h"
#include "platform/sim/SimMachine.h"
#include "shell/AboutUnit.h"
#include "shell/UnitGlobal.h"

using dialogtest::ScopedDriver;
using dialogtest::ScopedOpener;
namespace np = kestrune::platform;

namespace {

// Executable path that SetUp gives the simulated system; the version tests set and clear the file
// version of this same path.
constexpr char kExe[] = "/opt/foo/kestrune";

// Each test gets a fresh simulated machine and brands the product itself. Branding lives in
// globals, so TearDown must reset it or later tests would see this test's name and URL.
class Branded : public ::testing::Test {
 protected:
  // Builds a [System] section with CRLF line ends, Base64-encodes it and applies it as branding
  // text. A failed ASSERT here leaves only this helper, not the calling test.
  void Brand(const std::string& name, const std::string& url) {
    ApplyBrandingText(kestrune::EncodeBase64("[System]\r\nAPPLICATION_NAME=" + name + "\r\nPRODUCT_URL=" + url + "\r\n", 20));
    ASSERT_EQ(ApplicationName, name);
  }
  void SetUp() override { machine.System().SetExecutablePath(kExe); }
  void TearDown() override { ResetBrandingValues(); }
  np::SimMachine machine;
};

// Reads one query value with the percent escapes undone. A key that is absent gives an empty
// string.
QString Decoded(const QUrl& url, const char* key) {
  return QUrlQuery(url).queryItemValue(QString::fromLatin1(key), QUrl::FullyDecoded);
}

}  // namespace

// The fixed texts and the size are read once, after construction. The branded texts and the
// version are read inside each Execute, so they must be refreshed at every show.
TEST_F(Branded, AboutBoxShowsTheBrandingAndVersionAtEveryShow) {
  Brand("Foo Bar", "https://foo.example/bar");
  machine.System().SetFileVersion(kExe, np::FileVersionNumbers{1, 2, 3, 15});
  TAboutBox box(machine.System());
  EXPECT_EQ(box.windowTitle(), "About");
  EXPECT_EQ(box.lblVersion->text(), "Version");
  EXPECT_EQ(box.OKButton->text(), "OK");
  EXPECT_EQ(box.URL->toolTip(), "Visit our website.");
  EXPECT_EQ(box.URL->cursor().shape(), Qt::PointingHandCursor);
  EXPECT_EQ(box.size(), QSize(TAboutBox::kClientWidth, TAboutBox::kClientHeight));

  // The first pass has a version resource. The second runs after the resource is removed at the
  // end of the first pass, and expects an empty label.
  for (const char* expectedVersion : {"1.2.3.15", ""}) {
    SCOPED_TRACE(expectedVersion);
    // The lambda runs while the modal dialog is open. Clicking OK ends Execute with Accepted, and
    // runs counts how often the lambda ran.
    ScopedDriver driver([&](QDialog&) {
      EXPECT_EQ(box.sLabel1->text(), "Foo Bar");
      EXPECT_EQ(box.SoftName->text(), "Foo Bar");
      EXPECT_EQ(box.URL->text(), "https://foo.example/bar");
      EXPECT_EQ(box.Version->text().toStdString(), expectedVersion);
      box.OKButton->click();
    });
    EXPECT_EQ(box.Execute(), QDialog::Accepted);
    EXPECT_EQ(driver.runs, 1);
    // Next time the executable has no version resource: the label is empty.
    machine.System().SetFileVersion(kExe, std::nullopt);
  }
}

TEST_F(Branded, AboutBoxShowsItsTextsInTheUsersLanguage) {
  Brand("Foo Bar", "https://foo.example/bar");
  // "de" has a built catalogue. "xx" has none, so the English originals must stay. "Version" and
  // "OK" read the same in both languages.
  for (const char* language : {"de", "xx"}) {
    SCOPED_TRACE(language);
    ScopedLanguage scoped(language, BuiltCatalogues());
    ASSERT_TRUE(scoped.Ok());
    const bool german = std::string(language) == "de";
    TAboutBox box(machine.System());
    EXPECT_EQ(box.windowTitle().toStdString(), german ? "\u00dcber" : "About");
    EXPECT_EQ(box.lblVersion->text(), "Version");
    EXPECT_EQ(box.URL->toolTip().toStdString(), german ? "Besuchen Sie unsere Website." : "Visit our website.");
    EXPECT_EQ(box.OKButton->text(), "OK");
  }
}

TEST_F(Branded, TheLinkOpensTheProductPageInTheBrowser) {
  Brand("Foo Bar", "https://foo.example/bar?x=1");
  TAboutBox box(machine.System());
  ScopedOpener opener;
  ScopedDriver driver([&](QDialog&) {
    // The click is only sent once the window is on screen, so that it reaches the label.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&box));
    QTest::mouseClick(box.URL, Qt::LeftButton);
    box.OKButton->click();
  });
  box.Execute();
  // Exactly one URL reaches the desktop, with its query part kept.
  ASSERT_EQ(opener.Opened().size(), 1u);
  EXPECT_EQ(opener.Opened()[0], QUrl(QStringLiteral("https://foo.example/bar?x=1")));
}

// Only http and https addresses survive. Surrounding blanks are trimmed, a bare www host gets
// http, and an inner space becomes %20. Anything else, or a scheme with no host, yields an empty
// URL, which prints as "".
TEST(ProductWebAddress, OnlyWebAddressesAreOpened) {
  const struct {
    const char* text;
    const char* url;  // empty: nothing is opened
  } cases[] = {
      {"https://foo.example/", "https://foo.example/"},
      {"http://foo.example/a b", "http://foo.example/a%20b"},
      {"  www.foo.example  ", "http://www.foo.example"},
      {"", ""},
      {"file:///usr/bin/xterm", ""},
      {"/usr/bin/xterm", ""},
      {"javascript:alert(1)", ""},
      {"mailto:x@foo.example", ""},
      {"http://", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // FullyEncoded output is used so that escapes such as %20 show in the comparison.
    EXPECT_EQ(ProductWebAddress(c.text).toString(QUrl::FullyEncoded).toStdString(), c.url);
  }
}

TEST_F(Branded, ContactMailCarriesTheProductNameInSubjectAndBody) {
  Brand("Foo Bar", "https://foo.example/");
  const std::string address = SupportMailAddress;
  // The raw text keeps its blanks and CRLFs unescaped, and the Windows version and model are left
  // empty.
  EXPECT_EQ(ContactMailText(), "mailto:" + address +
                                   "?subject=Foo Bar Comments&body=Hello Support Team,\r\nProduct Name: Foo Bar\r\n"
                                   "My Windows Version: \r\nMy Laptop/Desktop Model: \r\nInput your comments here...");
  ScopedOpener opener;
  WriteToUs();
  ASSERT_EQ(opener.Opened().size(), 1u);
  const QUrl mail = opener.Opened()[0];
  EXPECT_EQ(mail.scheme(), "mailto");
  EXPECT_EQ(mail.path().toStdString(), address);
  EXPECT_EQ(Decoded(mail, "subject"), "Foo Bar Comments");
  // Splitting the decoded body on CRLF gives five lines. The lines with empty values still end in
  // ": ".
  const QStringList lines = Decoded(mail, "body").split(QStringLiteral("\r\n"));
  EXPECT_EQ(lines, (QStringList{"Hello Support Team,", "Product Name: Foo Bar", "My Windows Version: ",
                                "My Laptop/Desktop Model: ", "Input your comments here..."}));
  // What the mail program receives is a valid address: no raw blank or line break in it.
  const QString wire = mail.toString(QUrl::FullyEncoded);
  EXPECT_FALSE(wire.contains(QLatin1Char(' ')) || wire.contains(QLatin1Char('\r')) || wire.contains(QLatin1Char('\n')))
      << wire.toStdString();
  // The blanks of the subject travel as %20.
  EXPECT_TRUE(wire.contains(QStringLiteral("Foo%20Bar%20Comments"))) << wire.toStdString();
}

TEST_F(Branded, ContactMailKeepsEveryCharacterOfTheName) {
  // Characters that delimit a mail address's fields must not split or cut the message.
  const std::string name = "R&D #1 100% +\xC3\xA9=?";
  // The name holds &, #, %, +, = and ?, which delimit parts of a URL, plus one non-ASCII
  // character.
  Brand(name, "https://foo.example/");
  ScopedOpener opener;
  WriteToUs();
  ASSERT_EQ(opener.Opened().size(), 1u);
  const QUrl mail = opener.Opened()[0];
  // The decoded subject equals the name exactly, so + is not turned into a blank and % is not read
  // as an escape.
  EXPECT_EQ(Decoded(mail, "subject").toStdString(), name + " Comments");
  EXPECT_EQ(Decoded(mail, "body").split(QStringLiteral("\r\n")).value(1).toStdString(), "Product Name: " + name);
  // Exactly two query items means & and = in the name split nothing. An empty fragment means # did
  // not cut the message.
  EXPECT_EQ(QUrlQuery(mail).queryItems().size(), 2);
  EXPECT_TRUE(mail.fragment().isEmpty());
}
