// The troubleshooter as the main window starts it: once, from its start-up
// message, and only on Windows XP.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../dialogs/DialogTestSupport.h"
#include "TroubleShooterSupport.h"
#include "shell/Unit1.h"
#include "support/UnitWifiTroubleShooter.h"
#include "wireless/NetUtil.h"

using namespace troubleshooter;
using namespace kestrune::platform;
using dialogtest::ScopedDriver;
using testsupport::MessageCapture;
using testsupport::WindowHarness;

namespace {

// The laptop turned into a computer with the given version whose wireless
// service is stopped, so that a check that runs shows the window.
struct XpHarness : WindowHarness {
  XpHarness(std::uint32_t major = 5, std::uint32_t minor = 1, bool wow64 = false) {
    machine.System().SetVersion(major, minor);
    machine.System().SetWow64(wow64);
    machine.Services().AddService("wzcsvc", Service(SERVICE_STOPPED));
  }
  // Makes the window and lets its start-up message be handled.
  std::unique_ptr<TForm1> Start() {
    auto form = MakeForm();
    EXPECT_TRUE(testsupport::WaitFor([&] { return form->TroubleshooterStarts() == 1; }));
    return form;
  }
  std::vector<std::string> ServiceCalls() { return machine.Services().Calls(); }
};

const std::vector<std::string> kOneQuery = {"OpenSCManager(,0x1)", "OpenService(wzcsvc,0x4)",
                                            "QueryServiceStatus(wzcsvc)", "CloseServiceHandle(wzcsvc)",
                                            "CloseServiceHandle(manager)"};

}  // namespace

TEST(TroubleShooterStart, OnlyWindowsXpTriggersTheCheck) {
  struct Case {
    std::uint32_t major, minor;
    bool wow64;
    const char* name;
    bool checks;
  } cases[] = {
      {5, 0, false, "win2000", false}, {5, 1, false, "winxp", true},    {5, 1, true, "winxp64", true},
      {5, 2, false, "win2003", false}, {5, 2, true, "win200364", false}, {6, 0, false, "vista", false},
      {6, 0, true, "vista64", false},  {6, 1, false, "win7", false},     {6, 1, true, "win764", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    XpHarness h(c.major, c.minor, c.wow64);
    ASSERT_EQ(GetWindowsVersionName(h.machine.System()), c.name);
    ScopedDriver driver([](QDialog&) {});
    auto form = h.Start();
    EXPECT_EQ(driver.runs, c.checks ? 1 : 0);
    EXPECT_EQ(h.ServiceCalls().empty(), !c.checks);
    EXPECT_EQ(form->findChild<TFrmTroubleShooter*>(), nullptr);
  }
}

// A service that runs and is in charge: the window comes and goes unseen.
TEST(TroubleShooterStart, NothingToRepairShowsNothing) {
  XpHarness h;
  h.machine.Services().AddService("wzcsvc", Service(SERVICE_RUNNING));
  AddInterface(h.machine, kFirst, 0x8001);
  ScopedDriver driver([](QDialog&) {});
  auto form = h.Start();
  EXPECT_EQ(driver.runs, 0);
  EXPECT_EQ(h.ServiceCalls(), kOneQuery);
  EXPECT_EQ(Flags(h.machine, kFirst).number, 0x8001u);
  EXPECT_EQ(form->findChild<TFrmTroubleShooter*>(), nullptr);
}

// The check cannot run: its error reaches the error display, no window shows,
// and the main window carries on.
TEST(TroubleShooterStart, ACheckThatFailsIsReportedWithoutTheWindow) {
  struct Case {
    const char* name;
    std::optional<std::uint32_t> state;
    std::function<void(SimMachine&)> registry;
    std::string error;
  } cases[] = {
      {"no such service", std::nullopt, [](auto&) {},
       "System Error.  Code: 1060.\r\nThe specified service does not exist as an installed service"},
      {"flags missing", SERVICE_RUNNING, [](auto& m) { AddInterface(m, kFirst, std::nullopt); },
       "Failed to get data for 'ControlFlags'"},
      {"flags of another type", SERVICE_RUNNING,
       [](auto& m) {
         m.Registry().SetValue(HKEY_LOCAL_MACHINE, InterfaceKey(kFirst), "ControlFlags", RegistryValue::Binary("\x01"));
       },
       "Invalid data type for 'ControlFlags'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    XpHarness h;
    h.machine.Services().RemoveService("wzcsvc");
    if (c.state) h.machine.Services().AddService("wzcsvc", Service(*c.state));
    c.registry(h.machine);
    ScopedDriver driver([](QDialog&) {});
    MessageCapture boxes;
    auto form = h.Start();
    EXPECT_EQ(driver.runs, 0);
    ASSERT_EQ(boxes.Requests().size(), 1u);
    EXPECT_EQ(boxes.Requests()[0].icon, kestrune::ui::Icon::Error);
    EXPECT_EQ(boxes.Requests()[0].title, "Message");
    EXPECT_EQ(boxes.Requests()[0].text.toStdString(), c.error);
    EXPECT_EQ(form->findChild<TFrmTroubleShooter*>(), nullptr);
    EXPECT_EQ(h.machine.Services().OpenHandleCount(), 0);
  }
}

TEST(TroubleShooterStart, CancelBeforeTheTickRepairsNothing) {
  XpHarness h;
  AddInterface(h.machine, kFirst, 0x0004);
  std::string shownText;
  ScopedDriver driver([&](QDialog& d) {
    auto& t = dynamic_cast<TFrmTroubleShooter&>(d);
    shownText = t.lbl1->text().toStdString();
    EXPECT_TRUE(t.Timer1->isActive());
    EXPECT_EQ(t.Timer1->interval(), TFrmTroubleShooter::kTimerInterval);
    // The tick's time comes at once: the clock is moved past it, then the user cancels.
    t.Timer1->setInterval(0);
    QTest::mouseClick(t.btnCancel, Qt::LeftButton);
    EXPECT_FALSE(t.isVisible());
  });
  auto form = h.Start();
  EXPECT_EQ(driver.runs, 1);
  EXPECT_EQ(shownText, "Starting Microsoft Windows WIFI Service ...");
  // A tick still armed is due before a zero timer started after it.
  bool later = false;
  QTimer::singleShot(0, [&] { later = true; });
  ASSERT_TRUE(testsupport::WaitFor([&] { return later; }));
  EXPECT_EQ(h.ServiceCalls(), kOneQuery);
  EXPECT_EQ(Flags(h.machine, kFirst).number, 0x0004u);
  EXPECT_EQ(h.machine.Services().State("wzcsvc"), SERVICE_STOPPED);
  EXPECT_EQ(form->findChild<TFrmTroubleShooter*>(), nullptr);
}

// The whole way a user meets it: shown, repaired at the tick, closed.
TEST(TroubleShooterStart, RepairedAtTheTickAndClosed) {
  XpHarness h;
  AddInterface(h.machine, kFirst, 0x0004);
  std::string outcome, button;
  ScopedDriver driver([&](QDialog& d) {
    auto& t = dynamic_cast<TFrmTroubleShooter&>(d);
    t.Timer1->setInterval(0);
    ASSERT_TRUE(testsupport::WaitFor([&] { return t.btnCancel->text() == "&Close"; }));
    outcome = t.lbl1->text().toStdString();
    button = t.btnCancel->text().toStdString();
    QTest::mouseClick(t.btnCancel, Qt::LeftButton);
  });
  auto form = h.Start();
  EXPECT_EQ(driver.runs, 1);
  EXPECT_EQ(outcome, "The Windows WIFI service was started successfully.");
  EXPECT_EQ(button, "&Close");
  EXPECT_EQ(Flags(h.machine, kFirst).number, 0x8004u);
  EXPECT_EQ(h.machine.Services().State("wzcsvc"), SERVICE_RUNNING);
  EXPECT_EQ(form->findChild<TFrmTroubleShooter*>(), nullptr);
}
