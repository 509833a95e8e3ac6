// The main window's dialog handlers on the simulated laptop: a hand-picked
// source or destination becomes the stored choice and wins over detection,
// Options changes the settings kept until exit, Help opens the About box
// and the contact mail.
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QUrlQuery>
#include <optional>

#include "../shell/TestSupport.h"
#include "DialogTestSupport.h"
#include "platform/sim/SimNetworkScenario.h"
#include "shell/AboutUnit.h"
#include "shell/OptionsUnit.h"
#include "shell/SelectNetworkFormUnit.h"
#include "shell/Unit1.h"
#include "shell/UnitGlobal.h"
#include "core/Base64.h"
#include "ui/Form1View.h"
#include "wireless/WifiNetwork.h"

using dialogtest::Connection;
using dialogtest::ScopedDriver;
using dialogtest::ScopedOpener;
using kestrune::platform::SimNetworkBuilder;
using testsupport::WindowHarness;
namespace np = kestrune::platform;

namespace {

// GUID that the simulated network builder assigns to connection number n.
std::string Guid(int n) { return SimNetworkBuilder::GuidFor(n); }

// Looks up the named child as a label first, then as a plain-text memo. If neither exists, it
// records a failure and returns empty text.
QString Text(QWidget* w, const char* name) {
  if (auto* l = w->findChild<QLabel*>(QString::fromLatin1(name))) return l->text();
  if (auto* m = w->findChild<QPlainTextEdit*>(QString::fromLatin1(name))) return m->toPlainText();
  ADD_FAILURE() << "no label or memo " << name;
  return {};
}

// UpdateActions runs first so that the form refreshes its actions before the named one is
// triggered. A missing action fails the test and leaves this helper only.
void Trigger(TForm1& form, const char* name) {
  auto* a = form.findChild<QAction*>(QString::fromLatin1(name));
  ASSERT_NE(a, nullptr) << name;
  form.UpdateActions();
  a->trigger();
}

// Two wired LANs and two Wi-Fi adapters: detection takes the first LAN and the last Wi-Fi.
struct Laptop {
  // The four connections are built into the simulated registry, IP helper and sharing service
  // before the form is made, so the form's first detection sees them. Connection 3 reports its
  // media as disconnected.
  Laptop() : h(false) {
    SimNetworkBuilder builder(h.machine.Registry(), h.machine.IpHelper(), h.machine.NetSharing());
    builder.Add(Connection(1, "LAN", true, false));
    builder.Add(Connection(2, "LAN 2", true, false));
    builder.Add(Connection(3, "WiFi", true, true, np::NCS_MEDIA_DISCONNECTED));
    builder.Add(Connection(4, "WiFi 2", true, true));
    form = h.MakeForm();
    form->show();
  }
  // The user picks the row holding guid in the picker the button opens, then OK.
  void Pick(QPushButton* button, const std::string& guid, bool ok = true) {
    // Selects every row whose GUID matches; if none matches, nothing is selected. It then clicks
    // OK or Cancel. The picker must have been shown exactly once.
    ScopedDriver driver([&](QDialog& d) {
      auto& picker = static_cast<TSelectNetworkForm&>(d);
      for (int i = 0; i < picker.Count(); ++i)
        if (picker.Item(i).Guid == guid) picker.ListBox1->item(i)->setSelected(true);
      (ok ? picker.btnOK : picker.btnCancel)->click();
    });
    button->click();
    EXPECT_EQ(driver.runs, 1);
  }
  WindowHarness h;
  std::unique_ptr<TForm1> form;
};

}  // namespace

TEST(MainWindowDialogs, AHandPickedConnectionIsStoredAndWinsAtTheNextRefresh) {
  Laptop l;
  TForm1& form = *l.form;
  // Detection alone picks connection 1 as source and connection 4 as destination.
  ASSERT_EQ(form.CurrentSourceGuid(), Guid(1));
  ASSERT_EQ(form.CurrentDestGuid(), Guid(4));
  ASSERT_TRUE(form.CanShare());

  // Cancel, and OK without a selection, change nothing.
  l.Pick(form.View()->btnSource, Guid(2), false);
  // "none" matches no row, so this is OK with an empty selection.
  l.Pick(form.View()->btnSelectDest, "none");
  // SourceGuid and DestGuid are the stored hand picks; empty means detection still decides. The
  // Current values are what is in effect.
  EXPECT_EQ(form.SourceGuid(), "");
  EXPECT_EQ(form.DestGuid(), "");
  EXPECT_EQ(form.CurrentSourceGuid(), Guid(1));
  EXPECT_EQ(form.CurrentDestGuid(), Guid(4));

  l.Pick(form.View()->btnSource, Guid(2));
  EXPECT_EQ(form.SourceGuid(), Guid(2));
  EXPECT_EQ(form.CurrentSourceGuid(), Guid(2));
  // The source memo follows the pick and shows the connection name and its device.
  EXPECT_EQ(Text(&form, "mmoSrcConnDescription"), "LAN 2 - LAN 2 device");
  // The Wi-Fi adapter associated with nothing is offered as destination.
  l.Pick(form.View()->btnSelectDest, Guid(3));
  // Connection 3 has disconnected media, yet it is accepted as the destination and sharing stays
  // possible.
  EXPECT_EQ(form.DestGuid(), Guid(3));
  EXPECT_EQ(form.CurrentDestGuid(), Guid(3));
  EXPECT_TRUE(form.CanShare());

  // A refresh reruns detection, but the stored picks still win.
  Trigger(form, "actRefresh2");
  EXPECT_EQ(form.CurrentSourceGuid(), Guid(2));
  EXPECT_EQ(form.CurrentDestGuid(), Guid(3));

  // Shutdown writes the settings file, and both picks must be in it.
  form.Shutdown();
  const std::string ini = FileText(l.h.Settings());
  EXPECT_NE(ini.find("SourceGUID=" + Guid(2)), std::string::npos) << ini;
  EXPECT_NE(ini.find("DestGUID=" + Guid(3)), std::string::npos) << ini;
}

// The connected Wi-Fi adapter picked as the source is also the detected
// destination: Start refuses, says why and what to do, and shares nothing.
TEST(MainWindowDialogs, SourceThatIsAlsoTheDestinationIsRefusedWithWhatToDo) {
  Laptop l;
  TForm1& form = *l.form;
  // Connection 4 is made the source while detection still names it as the destination. CanShare
  // stays true, so the refusal can only come from Start.
  l.Pick(form.View()->btnSource, Guid(4));
  ASSERT_EQ(form.CurrentSourceGuid(), Guid(4));
  ASSERT_EQ(form.CurrentDestGuid(), Guid(4));
  ASSERT_TRUE(form.CanShare());
  // Collects the message boxes asked for during the Start attempt.
  testsupport::MessageCapture boxes;
  Trigger(form, "actStartSharing");
  ASSERT_EQ(boxes.Requests().size(), 1u);
  EXPECT_EQ(boxes.Requests()[0].text.toStdString(),
            "Internet sharing could not be switched on.\n\n"
            "The Internet connection and the wireless connection are the same connection. Choose another source or "
            "destination with \"Select...\" in the window.");
  EXPECT_EQ(boxes.Requests()[0].icon, kestrune::ui::Icon::Error);
  // Neither side of connection sharing was set and no hosted network was started.
  EXPECT_TRUE(l.h.machine.NetSharing().PublicConnection().empty());
  EXPECT_TRUE(l.h.machine.NetSharing().PrivateConnection().empty());
  EXPECT_TRUE(l.h.wireless.Hosted().empty());
  EXPECT_FALSE(form.SharingActive());
}

TEST(MainWindowDialogs, OptionsChangeTheSettingsKeptUntilExitNotTheRunningNetwork) {
  Laptop l;
  TForm1& form = *l.form;
  const std::string runningSsid = form.Wifi()->GetSSID();
  ScopedDriver driver([&](QDialog& d) {
    auto& options = static_cast<TOptionsForm&>(d);
    options.edtSSID->setText(QStringLiteral("  Cafe  "));
    options.edtPassword->setText(QStringLiteral("1234567890abc"));
    options.chkAutoRun->setChecked(true);
    options.chkStartMin->setChecked(true);
    options.Button1->click();
  });
  Trigger(form, "actOptions");
  ASSERT_EQ(driver.runs, 1);
  EXPECT_EQ(form.SSID(), "Cafe");
  EXPECT_EQ(form.Password(), "1234567890abc");
  EXPECT_TRUE(form.AutoRun());
  EXPECT_TRUE(form.StartMinimized());
  // The Wi-Fi object still reports the SSID it started with; the new one takes effect only after a
  // restart.
  EXPECT_EQ(form.Wifi()->GetSSID(), runningSsid);
  // Checking autorun writes a Run value named KESTRUNE holding the program's own executable path.
  EXPECT_EQ(l.h.machine.Registry().GetValue(np::HKEY_LOCAL_MACHINE, np::kRunKey, "KESTRUNE").text,
            l.h.machine.System().ExecutablePath());

  form.Shutdown();
  const std::string ini = FileText(l.h.Settings());
  // The stored name is written trimmed and ends with CRLF in the settings file.
  EXPECT_NE(ini.find("SSID=Cafe\r\n"), std::string::npos) << ini;
  EXPECT_NE(ini.find("AutoRun=1"), std::string::npos) << ini;
}

// Every setting the Options dialog offers, changed away from its default,
// survives the end of the program: a new window on the same settings file
// shows each one again in its Options dialog.
TEST(MainWindowDialogs, EverySettingOfTheOptionsDialogSurvivesTheProgramsEnd) {
  struct Shown {
    QString ssid, password;
    bool autoRun, startMin;
    bool operator==(const Shown&) const = default;
  };
  auto read = [](TOptionsForm& o) {
    return Shown{o.edtSSID->text(), o.edtPassword->text(), o.chkAutoRun->isChecked(), o.chkStartMin->isChecked()};
  };
  const Shown changed{QStringLiteral("Cafe Corner"), QStringLiteral("s3cret-Key-42"), true, true};
  WindowHarness h;
  {
    // The first form lives only in this block. It is shut down, and so writes the file, before a
    // second form reads that file.
    auto form = h.MakeForm();
    Shown defaults{};
    ScopedDriver driver([&](QDialog& d) {
      auto& options = static_cast<TOptionsForm&>(d);
      // The defaults are read inside the dialog, before any field is changed.
      defaults = read(options);
      options.edtSSID->setText(changed.ssid);
      options.edtPassword->setText(changed.password);
      options.chkAutoRun->setChecked(changed.autoRun);
      options.chkStartMin->setChecked(changed.startMin);
      options.Button1->click();
    });
    Trigger(*form, "actOptions");
    ASSERT_EQ(driver.runs, 1);
    // Each one starts elsewhere, so that a setting not kept cannot pass.
    EXPECT_NE(defaults.ssid, changed.ssid);
    EXPECT_NE(defaults.password, changed.password);
    EXPECT_NE(defaults.autoRun, changed.autoRun);
    EXPECT_NE(defaults.startMin, changed.startMin);
    form->Shutdown();
  }
  const std::string ini = FileText(h.Settings());
  EXPECT_NE(ini.find("StartMinimized=1\r\n"), std::string::npos) << ini;

  // The same harness means the same settings file, so this form starts from what the first one
  // saved.
  auto again = h.MakeForm();
  EXPECT_TRUE(again->StartMinimized());
  std::optional<Shown> shown;
  // This driver only reads what the dialog shows and clicks nothing.
  ScopedDriver driver([&](QDialog& d) { shown = read(static_cast<TOptionsForm&>(d)); });
  Trigger(*again, "actOptions");
  ASSERT_TRUE(shown.has_value());
  EXPECT_EQ(shown->ssid.toStdString(), changed.ssid.toStdString());
  EXPECT_EQ(shown->password.toStdString(), changed.password.toStdString());
  EXPECT_EQ(shown->autoRun, changed.autoRun);
  EXPECT_EQ(shown->startMin, changed.startMin);
  again->Shutdown();
}

TEST(MainWindowDialogs, HelpOpensTheAboutBoxAndTheContactMail) {
  struct Branding {
    // Sets the branding for the whole test. Its destructor resets the branding values even when an
    // assertion fails.
    Branding() { ApplyBrandingText(kestrune::EncodeBase64("[System]\r\nAPPLICATION_NAME=Foo Bar\r\n")); }
    ~Branding() { ResetBrandingValues(); }
  } branding;
  {
    // The laptop lives in the inner block, so it is destroyed before the branding is reset.
    Laptop l;
    TForm1& form = *l.form;
    QString shownName;
    ScopedDriver driver([&](QDialog& d) {
      shownName = static_cast<TAboutBox&>(d).SoftName->text();
      static_cast<TAboutBox&>(d).OKButton->click();
    });
    Trigger(form, "actAbout");
    EXPECT_EQ(driver.runs, 1);
    EXPECT_EQ(shownName, "Foo Bar");

    ScopedOpener opener;
    // The Write to us action hands exactly one mailto URL to the desktop, whose subject carries
    // the branded name.
    Trigger(form, "actWriteToUs");
    ASSERT_EQ(opener.Opened().size(), 1u);
    EXPECT_EQ(opener.Opened()[0].scheme(), "mailto");
    EXPECT_EQ(QUrlQuery(opener.Opened()[0]).queryItemValue(QStringLiteral("subject"), QUrl::FullyDecoded),
              "Foo Bar Comments");
  }
}
