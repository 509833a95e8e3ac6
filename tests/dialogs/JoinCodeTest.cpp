// The join code as a phone's camera meets it: the real main window is drawn,
// an independent decoder (zbar's zbarimg) reads the picture, and what it reads
// must name the network the window shows, for names and keys holding every
// character the join text reserves. The code follows Options, in the page and
// in its own, enlarged window.
#include <gtest/gtest.h>

#include <QAction>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <map>
#include <string>

#include "../shell/TestSupport.h"
#include "DialogTestSupport.h"
#include "shell/OptionsUnit.h"
#include "shell/Unit1.h"
#include "ui/Form1View.h"
#include "ui/JoinCodeView.h"

using dialogtest::ScopedDriver;
using testsupport::WindowHarness;

namespace {

// What zbarimg reads in the picture; "" when it finds no code.
std::string Decode(const QImage& picture) {
  testsupport::TempDir dir;
  const QString file = QString::fromStdString((dir.Path() / "code.png").string());
  if (!picture.save(file)) {
    ADD_FAILURE() << "cannot save the picture";
    return {};
  }
  QProcess zbar;
  zbar.start(QStringLiteral("zbarimg"), {QStringLiteral("--quiet"), QStringLiteral("--raw"), file});
  if (!zbar.waitForFinished(30000)) {
    zbar.kill();
    zbar.waitForFinished();
    ADD_FAILURE() << "zbarimg did not end";
    return {};
  }
  std::string text = zbar.readAllStandardOutput().toStdString();
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// The join text read back field by field, as a phone would: T, S and P with
// their escapes undone. Written apart from the program's own code.
std::map<char, std::string> Fields(const std::string& text) {
  std::map<char, std::string> fields;
  if (text.rfind("WIFI:", 0) != 0) return fields;
  std::size_t i = 5;
  while (i + 1 < text.size() && text[i] != ';') {
    const char name = text[i];
    if (text[i + 1] != ':') return {};
    std::string value;
    i += 2;
    for (; i < text.size() && text[i] != ';'; ++i) {
      if (text[i] == '\\' && i + 1 < text.size()) ++i;
      value += text[i];
    }
    fields[name] = value;
    ++i;
  }
  return fields;
}

struct Network {
  std::string ssid;
  std::string key;
  std::string kind;
};

class JoinCode : public ::testing::Test {
 protected:
  void SetUp() override {
    form_ = harness_.MakeForm();
    form_->show();
  }
  void TearDown() override { form_->Shutdown(); }

  void SetNetworkInOptions(const Network& n) {
    ScopedDriver driver([&](QDialog& d) {
      auto& options = static_cast<TOptionsForm&>(d);
      options.edtSSID->setText(QString::fromStdString(n.ssid));
      options.edtPassword->setText(QString::fromStdString(n.key));
      options.Button1->click();
    });
    form_->UpdateActions();
    form_->View()->actOptions->trigger();
    ASSERT_EQ(driver.runs, 1);
    ASSERT_EQ(form_->SSID(), n.ssid);
  }

  static void ExpectNetwork(const std::string& decoded, const Network& n) {
    const auto fields = Fields(decoded);
    EXPECT_EQ(fields.count('T') ? fields.at('T') : "?", n.kind) << decoded;
    EXPECT_EQ(fields.count('S') ? fields.at('S') : "?", n.ssid) << decoded;
    EXPECT_EQ(fields.count('P') ? fields.at('P') : "?", n.key) << decoded;
  }

  WindowHarness harness_;
  std::unique_ptr<TForm1> form_;
};

const Network kNetworks[] = {
    {"KESTRUNE", "73914", "WEP"},
    {"semi;colon", "a,b:c", "WEP"},
    {"back\\slash \"quoted\"", "\\;,:\"\\;,:\"\\;,", "WPA"},
    {"\\;,:\" all five", "x\"y\\z", "WEP"},
    {"Caf\xC3\xA9 M\xC3\xBCller", "k\xC3\xB6ln;1:2,3\\45", "WPA"},
    {"spaces inside", "a b c", "WEP"},
};

TEST_F(JoinCode, TheWindowShowsACodeThatAnIndependentDecoderReadsAsTheNetwork) {
  TForm1View& view = *form_->View();
  view.actConnectToHotspot->trigger();
  // The default network, before anything changed.
  ExpectNetwork(Decode(view.imgJoinCode->grab().toImage()),
                Network{form_->SSID(), form_->Password(), form_->Password().size() == 5 ? "WEP" : "WPA"});
  for (const Network& n : kNetworks) {
    SCOPED_TRACE(n.ssid);
    SetNetworkInOptions(n);
    // The whole window as it is drawn, not only the code: nothing overlaps it.
    ExpectNetwork(Decode(form_->grab().toImage()), n);
    EXPECT_EQ(view.lblSSID->text().toStdString(), n.ssid);
  }
}

TEST_F(JoinCode, AClickOpensTheCodeInAWindowThatGrowsAndFollowsOptions) {
  TForm1View& view = *form_->View();
  view.actConnectToHotspot->trigger();
  ASSERT_FALSE(view.JoinCodeWindow->isVisible());
  view.imgJoinCode->click();
  ASSERT_TRUE(view.JoinCodeWindow->isVisible());
  auto& window = *view.JoinCodeWindow;
  ExpectNetwork(Decode(window.grab().toImage()), Network{form_->SSID(), form_->Password(), "WEP"});

  // Larger window, larger code: the modules grow with it.
  const QImage small = window.Picture()->grab().toImage();
  window.resize(window.width() * 2, window.height() * 2);
  QCoreApplication::processEvents();
  const QImage large = window.Picture()->grab().toImage();
  EXPECT_GT(large.width(), small.width() + 200);
  const auto darkRows = [](const QImage& image) {
    int rows = 0;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x)
        if (qGray(image.pixel(x, y)) < 128) {
          ++rows;
          break;
        }
    return rows;
  };
  EXPECT_GT(darkRows(large), darkRows(small) * 3 / 2);

  // Options changes the network while the window is open, on another page.
  view.actHome->trigger();
  const Network changed{"new;name", "abc:d", "WEP"};
  SetNetworkInOptions(changed);
  ExpectNetwork(Decode(window.grab().toImage()), changed);
  EXPECT_NE(window.Caption()->text().toStdString().find("new;name"), std::string::npos);
}

TEST_F(JoinCode, TheCodeIsAButtonThatSaysWhatItIs) {
  TForm1View& view = *form_->View();
  EXPECT_EQ(view.imgJoinCode->accessibleName(), QStringLiteral("Join code"));
  EXPECT_EQ(view.imgJoinCode->focusPolicy(), Qt::StrongFocus);
  // A text too long for any code draws nothing instead of failing.
  EXPECT_TRUE(kestrune::ui::RenderQrCode(QString(8000, QLatin1Char('x'))).isNull());
  EXPECT_FALSE(kestrune::ui::RenderQrCode(QStringLiteral("WIFI:T:WEP;S:a;P:12345;;")).isNull());
}

}  // namespace
