// The main window's creation and destruction on the simulated machine: the
// settings file both ways, the order of the steps, and what a failing step
// leaves behind.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QLabel>
#include <QSystemTrayIcon>
#include <QTabBar>
#include <QTabWidget>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "TestSupport.h"
#include "fixtures/Gate.h"
#include "platform/sim/SimNetworkScenario.h"
#include "shell/Unit1.h"
#include "shell/UnitGlobal.h"
#include "wireless/WifiNetwork.h"
#include "fixtures/PollUntil.h"

namespace fs = std::filesystem;
using kestrune::platform::kDefaultWiredGuid;
using kestrune::platform::kDefaultWirelessGuid;
using kestrune::platform::SimSharingRole;
using testsupport::MessageCapture;
using testsupport::ScriptedNetwork;
using testsupport::WindowHarness;

namespace {

// The exact bytes a run with no prior file leaves: one [System] section with every key at its
// default, in this order, with CRLF line ends.
const char kFreshFile[] =
    "[System]\r\nAutoRun=0\r\nCheckForUpdates=0\r\nStartMinimized=0\r\nSSID=KESTRUNE\r\nPassword=73914\r\n"
    "SourceGUID=\r\nDestGUID=\r\n";

// Looks a label up by object name; the result is null if there is none.
QLabel* Label(QWidget* w, const char* name) { return w->findChild<QLabel*>(QString::fromLatin1(name)); }

// Makes the wired connection public and the wireless one private, so a test can check that
// shutdown clears both roles.
void ShareBoth(kestrune::platform::SimMachine& m) {
  m.NetSharing().UpdateConnection(kDefaultWiredGuid, [](auto& c) { c.role = SimSharingRole::Public; });
  m.NetSharing().UpdateConnection(kDefaultWirelessGuid, [](auto& c) { c.role = SimSharingRole::Private; });
}

// True only when neither the public nor the private role has a connection.
bool NothingShares(kestrune::platform::SimMachine& m) {
  return m.NetSharing().PublicConnection().empty() && m.NetSharing().PrivateConnection().empty();
}

// Text as the system's own editor saves it in "Unicode": a byte-order mark, then UTF-16LE.
std::string Utf16File(const std::u16string& text) {
  // The FF FE mark, then each unit low byte first: u"A" becomes FF FE 41 00.
  std::string out = "\xFF\xFE";
  for (const char16_t u : text) {
    out.push_back(static_cast<char>(u & 0xFF));
    out.push_back(static_cast<char>(u >> 8));
  }
  return out;
}

}  // namespace

TEST(Settings, ReadWithTheProfileRules) {
  using namespace std::string_literals;
  // 3000 characters, read back as 2047, as the "value beyond the buffer" case expects.
  const std::string longSsid(3000, 's');
  // wifiSsid and wifiKey can differ from the form's values. With "SSID=" and "Password=abc", the
  // form keeps "" and "abc", while the controller takes the empty name but keeps the default key.
  struct Case {
    const char* what;
    std::optional<std::string> file;  // nullopt: no setup.ini
    bool autoRun, checkUpdates, startMinimized;
    std::string ssid, password, source, dest;
    std::string wifiSsid, wifiKey;  // what the controller took
  } cases[] = {
      {"no file", std::nullopt, false, false, false, "KESTRUNE", "73914", "", "", "KESTRUNE", "73914"},
      {"every key",
       "[System]\r\nAutoRun=1\r\nCheckForUpdates=0x10\r\nStartMinimized=$0\r\nSSID=Home Net\r\n"
       "Password=abcdefghijklm\r\nSourceGUID={A}\r\nDestGUID={B}\r\n",
       true, true, false, "Home Net", "abcdefghijklm", "{A}", "{B}", "Home Net", "abcdefghijklm"},
      {"empty name, three-character key", "[System]\r\nSSID=\r\nPassword=abc\r\n", false, false, false, "", "abc",
       "", "", "", "73914"},
      {"booleans that are not integers",
       "[System]\r\nAutoRun=true\r\nStartMinimized=yes\r\nCheckForUpdates= -1 \r\n", false, true, false,
       "KESTRUNE", "73914", "", "", "KESTRUNE", "73914"},
      {"garbage, binary bytes and duplicates",
       "\x00\xff junk\r\nSSID=orphan\r\n[system]\r\nssid=first\r\nSSID=second\r\n[System]\r\n"
       "Password=shadowed\r\n"s,
       false, false, false, "first", "73914", "", "", "first", "73914"},
      {"value beyond the buffer", "[System]\r\nSSID=" + longSsid + "\r\n", false, false, false,
       std::string(2047, 's'), "73914", "", "", std::string(2047, 's'), "73914"},
      {"values in quotes", "[System]\r\nAutoRun=\"1\"\r\nSSID=\"Home Net\"\r\nPassword='abcde'\r\n", true, false,
       false, "Home Net", "abcde", "", "", "Home Net", "abcde"},
      {"text after the section's bracket", "[System] ; mine\r\nStartMinimized=1\r\nSSID=Mine\r\n", false, false,
       true, "Mine", "73914", "", "", "Mine", "73914"},
      {"UTF-16 with a byte-order mark", Utf16File(u"[System]\r\nSSID=Caf\u00e9\r\nPassword=12345\r\n"), false,
       false, false, "Caf\xC3\xA9", "12345", "", "", "Caf\xC3\xA9", "12345"},
  };
  // Further cases: "0x10" and " -1 " count as true while "$0", "true" and "yes" do not. Section
  // and key names match in any case, the first matching section and the first duplicate key win,
  // and lines before any section are ignored. Quotes are stripped, text after the section's
  // bracket is allowed, and UTF-16 arrives as UTF-8 "Café".
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh harness per case, so no file or state carries over from the previous case.
    WindowHarness h;
    if (c.file) testsupport::WriteFile(h.Settings(), *c.file);
    auto form = h.MakeForm();
    EXPECT_EQ(form->AutoRun(), c.autoRun);
    EXPECT_EQ(form->CheckForUpdates(), c.checkUpdates);
    EXPECT_EQ(form->StartMinimized(), c.startMinimized);
    EXPECT_EQ(form->SSID(), c.ssid);
    EXPECT_EQ(form->Password(), c.password);
    EXPECT_EQ(form->SourceGuid(), c.source);
    EXPECT_EQ(form->DestGuid(), c.dest);
    ASSERT_NE(form->Wifi(), nullptr);
    EXPECT_EQ(form->Wifi()->GetSSID(), c.wifiSsid);
    EXPECT_EQ(form->Wifi()->GetKey(), c.wifiKey);
  }
}

TEST(Settings, WrittenAtExitKeepingEverythingElse) {
  {
    WindowHarness h;
    // Destroying the form is what writes the file.
    h.MakeForm().reset();
    EXPECT_EQ(FileText(h.Settings()), kFreshFile);
  }
  // The user's own lines survive byte for byte, a huge line and a duplicate section included.
  const std::string bigLine = "Notes=" + std::string(100u * 1024 * 1024, 'n');
  // Going from before to after: "ssid" is rewritten as "SSID" and "0x1" as "1". The missing keys
  // are appended after the last key of the first matching section, ahead of its blank line. The
  // duplicate Password, the comment, the [Other] LF lines and the second [System] section all stay
  // as they were.
  const std::string before = std::string(
                                 "; written by hand\r\n\x01\xfe binary\r\n[Other]\n" + bigLine +
                                 "\n\n[system]\r\nssid=Mine\r\nPassword=abc\r\n; keep this comment\r\n"
                                 "Password=duplicate\r\nCheckForUpdates=0x1\r\nExtra=1\r\n\r\n[System]\r\n"
                                 "SSID=second section\r\n");
  const std::string after = std::string(
                                "; written by hand\r\n\x01\xfe binary\r\n[Other]\n" + bigLine +
                                "\n\n[system]\r\nSSID=Mine\r\nPassword=abc\r\n; keep this comment\r\n"
                                "Password=duplicate\r\nCheckForUpdates=1\r\nExtra=1\r\nAutoRun=0\r\n"
                                "StartMinimized=0\r\nSourceGUID=\r\nDestGUID=\r\n\r\n[System]\r\n"
                                "SSID=second section\r\n");
  WindowHarness h;
  testsupport::WriteFile(h.Settings(), before);
  auto form = h.MakeForm();
  EXPECT_EQ(form->SSID(), "Mine");
  EXPECT_TRUE(form->CheckForUpdates());
  form.reset();
  // Compared through EXPECT_TRUE rather than EXPECT_EQ, so a failure does not print two strings of
  // over 100 MiB.
  EXPECT_TRUE(FileText(h.Settings()) == after);
  // The replacement went through a temporary file that is gone now.
  EXPECT_EQ(std::distance(fs::directory_iterator(h.dir.Path()), fs::directory_iterator()), 1);
}

// The UTF-16 mark and the section line's trailing comment are kept. Only keys absent from the
// section are appended; SSID was already present, so it is not.
TEST(Settings, WrittenBackInTheFilesOwnEncodingAndSection) {
  WindowHarness h;
  testsupport::WriteFile(h.Settings(), Utf16File(u"[System] ; mine\r\nSSID=Caf\u00e9\r\n"));
  auto form = h.MakeForm();
  form.reset();
  EXPECT_EQ(FileText(h.Settings()),
            Utf16File(u"[System] ; mine\r\nSSID=Caf\u00e9\r\nAutoRun=0\r\nCheckForUpdates=0\r\nStartMinimized=0\r\n"
                      u"Password=73914\r\nSourceGUID=\r\nDestGUID=\r\n"));
}

// Reading a FIFO gives the defaults instead of waiting for a writer. The capture starts after
// creation, so only the shutdown's box is counted, and the FIFO is still in place afterwards.
TEST(Settings, ASpecialFileGivesTheDefaultsAndIsNeverWritten) {
  WindowHarness h;
  ASSERT_EQ(mkfifo(h.Settings().c_str(), 0600), 0);
  auto form = h.MakeForm();
  EXPECT_EQ(form->SSID(), "KESTRUNE");
  EXPECT_EQ(form->Password(), "73914");
  MessageCapture boxes;
  form.reset();
  ASSERT_EQ(boxes.Requests().size(), 1u);
  EXPECT_EQ(boxes.Requests()[0].text.toStdString(), "Unable to write to " + h.Settings().string());
  EXPECT_TRUE(fs::is_fifo(h.Settings()));
}

// A folder at the settings path can be neither read as a file nor replaced.
TEST(Settings, UnwritableFileIsReportedAndTheComputerStillStopsSharing) {
  WindowHarness h;
  fs::create_directory(h.Settings());  // neither readable as a file nor replaceable
  auto form = h.MakeForm();
  ASSERT_TRUE(form->Wifi()->ConnectOwnNetwork());
  ASSERT_EQ(h.wireless.Hosted().size(), 1u);
  ShareBoth(h.machine);

  MessageCapture boxes;
  // The box waits for a person: by then the computer neither hosts nor shares.
  bool cleanWhenShown = false;
  // Runs while the box is shown, so it sees the state a person would see while the box waits.
  boxes.OnShow([&](const kestrune::ui::MessageRequest&) {
    cleanWhenShown = h.wireless.Hosted().empty() && NothingShares(h.machine);
  });
  form->Shutdown();
  ASSERT_EQ(boxes.Requests().size(), 1u);
  EXPECT_TRUE(cleanWhenShown);
  EXPECT_EQ(boxes.Requests()[0].icon, kestrune::ui::Icon::Error);
  EXPECT_EQ(boxes.Requests()[0].title, "Message");
  EXPECT_EQ(boxes.Requests()[0].text.toStdString(), "Unable to write to " + h.Settings().string());
  EXPECT_TRUE(h.wireless.Hosted().empty());
  EXPECT_TRUE(NothingShares(h.machine));
  EXPECT_TRUE(fs::is_directory(h.Settings()));
  form.reset();  // the destructor does not run the sequence twice
  EXPECT_EQ(boxes.Requests().size(), 1u);
}

// Checks order on both sides. RegisterNotification comes before the first scan. When DeleteSsid is
// logged, the settings are already saved and sharing is still on. By UnRegisterNotification
// sharing is off, and it is the last call made.
TEST(Startup, CreationAndDestructionRunInOrder) {
  WindowHarness h;
  // Both names are visible: the first scan still compares with the controller's own initial name.
  h.wireless.SetNetworks({{u"KESTRUNE", 1, 1}, {std::u16string(u"Ostrelay"), 1, 1}});
  auto form = h.MakeForm();

  const int reg = h.wireless.IndexOf("RegisterNotification");
  const int scan = h.wireless.IndexOf("GetVisibleNetworkList");
  ASSERT_GE(reg, 0);
  EXPECT_GT(scan, reg);
  EXPECT_EQ(Label(form.get(), "lblSignalFound")->text(),
            QStringLiteral("Signal [%1] found nearby").arg(QString::fromLatin1(TWifiConnection::kDefaultSSID)));
  EXPECT_EQ(form->Wifi()->GetSSID(), "KESTRUNE");
  ASSERT_NE(form->ConnectionManager(), nullptr);
  auto* pages = form->findChild<QTabWidget*>(QStringLiteral("PageControl1"));
  ASSERT_NE(pages, nullptr);
  EXPECT_EQ(pages->currentIndex(), 0);
  EXPECT_FALSE(pages->tabBar()->isVisibleTo(form.get()));
  // The start-up message is posted, not handled during creation.
  EXPECT_EQ(form->TroubleshooterStarts(), 0);
  EXPECT_TRUE(testsupport::WaitFor([&] { return form->TroubleshooterStarts() == 1; }));

  ShareBoth(h.machine);
  bool savedBeforeProfile = false, sharingWhenProfileGoes = false, sharingOffBeforeRelease = false;
  // Runs on whichever thread makes the call, right after it is logged and outside the script's
  // lock.
  h.wireless.OnCall([&](const std::string& call) {
    if (call.rfind("DeleteSsid", 0) == 0) {
      savedBeforeProfile = FileText(h.Settings()) == kFreshFile;
      sharingWhenProfileGoes = !NothingShares(h.machine);
    } else if (call == "UnRegisterNotification") {
      sharingOffBeforeRelease = NothingShares(h.machine);
    }
  });
  form.reset();
  // The hook refers to locals by reference, and the singleton outlives them, so it is removed
  // before they go.
  h.wireless.OnCall(nullptr);
  EXPECT_TRUE(savedBeforeProfile);
  EXPECT_TRUE(sharingWhenProfileGoes);
  EXPECT_TRUE(sharingOffBeforeRelease);
  EXPECT_EQ(h.wireless.Calls().back(), "UnRegisterNotification");
  EXPECT_GE(h.wireless.IndexOf("DeleteSsid(sim-wlan0,KESTRUNE)"), 0);
}

TEST(Startup, FailingCatalogueEndsCreationButNotTheWindow) {
  WindowHarness h;
  // Makes the adapter query fail with code 111. The error box must carry that code, and creation
  // stops before the connection manager exists.
  h.machine.IpHelper().FailAdaptersInfo(111);
  std::unique_ptr<TForm1> form;
  {
    // Scoped, so only the box raised during creation is counted.
    MessageCapture boxes;
    form = h.MakeForm();
    ASSERT_EQ(boxes.Requests().size(), 1u);
    EXPECT_EQ(boxes.Requests()[0].icon, kestrune::ui::Icon::Error);
    EXPECT_NE(boxes.Requests()[0].text.indexOf(QStringLiteral("Code: 111")), -1) << boxes.Requests()[0].text.toStdString();
  }
  EXPECT_NE(form->Wifi(), nullptr);
  EXPECT_EQ(form->ConnectionManager(), nullptr);
  // Later steps did not run: no start-up message arrives.
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
  EXPECT_EQ(form->TroubleshooterStarts(), 0);
  form.reset();
  // The settings read before the failure are still written back, the profile still removed.
  EXPECT_EQ(FileText(h.Settings()), kFreshFile);
  EXPECT_GE(h.wireless.IndexOf("DeleteSsid"), 0);
}

TEST(Startup, BrandedNameReachesCaptionTitleAndTray) {
  // ApplicationName is global, so it is reset both before and after to keep the branded name out
  // of other tests.
  ResetBrandingValues();
  ApplicationName = "Foo";
  {
    WindowHarness h;
    auto form = h.MakeForm();
    EXPECT_EQ(form->windowTitle(), "Foo");
    EXPECT_EQ(QApplication::applicationName(), "Foo");
    ASSERT_NE(form->TrayIcon(), nullptr);
    EXPECT_EQ(form->TrayIcon()->toolTip(), "Foo");
    EXPECT_TRUE(form->TrayIcon()->isVisible());
    EXPECT_FALSE(form->TrayIcon()->icon().isNull());
    // Branding changes the caption, the title and the tray, but not the default network name.
    EXPECT_EQ(form->SSID(), "KESTRUNE");
  }
  ResetBrandingValues();
}

// The monitor starts with the controller, before the window attaches its
// handlers: its first report must reach the Home page either way, and once.
TEST(Startup, TheFirstInternetStateIsShownWhenItCameBeforeTheHandlersOrAfter) {
  // Runs once with the monitor's first state already stored before the window attaches its
  // handlers, and once with it held back until after.
  for (const bool before : {true, false}) {
    SCOPED_TRACE(before ? "reported before the handlers" : "reported after them");
    WindowHarness h;
    // Shared, because the check hook keeps its own copy and runs on the monitor's side, apart from
    // this scope.
    auto gate = std::make_shared<Gate>();
    if (before) gate->Open();
    h.machine.Internet().SetCheckHook([gate](const std::string&, std::uint32_t) { gate->Pass(); });
    bool storedBefore = false;
    if (before) {
      // Creation goes on only once the monitor's first state is stored.
      h.wireless.OnCall([&](const std::string& call) {
        if (call != "RegisterNotification") return;
        storedBefore = PollUntil([] {
          TWifiConnection* wifi = WifiConnectionInstance.load();
          return wifi != nullptr && wifi->GetInternetState() != 0;
        });
      });
    }
    auto form = h.MakeForm();
    h.wireless.OnCall(nullptr);
    // Otherwise this case would test the other one.
    if (before) {
      ASSERT_TRUE(storedBefore) << "the monitor's first state did not come before the handlers";
    }
    if (!before) {
      QCoreApplication::processEvents();
      EXPECT_EQ(Label(form.get(), "lblInternetStatus")->text(), "Internet Status");
      // Released only after the label is confirmed to still show its initial text.
      gate->Open();
    }
    EXPECT_TRUE(testsupport::WaitFor(
        [&] { return Label(form.get(), "lblInternetStatus")->text() == "Internet is connected."; }));
    // Whatever else is still on its way arrives; the state is shown once.
    testsupport::WaitFor([] { return false; }, 100);
    // After waiting 100 ms more for anything still on its way, the state must have been shown
    // exactly once.
    EXPECT_EQ(form->InternetStatesShown(), 1);
    h.machine.Internet().SetCheckHook(nullptr);
  }
}
