/*
 * Tests TFrmTroubleShooter against a fresh SimMachine in each case, so no service or registry
 * state carries over between cases. The areas covered are its designed layout, the NeedsRepair
 * answer drawn from the service state and the first interface's ControlFlags, and the timer tick
 * that runs the repair and shows its outcome. Also covered are translated texts that must still
 * fit, and the animation thread that shows one of three pictures through the GUI thread. Where a
 * test sets pictures itself, StopAnimation runs first. After runs that raise, open keys, service
 * handles and the override cursor are still checked.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QMainWindow>
#include <QStyle>
#include <QStyleOptionButton>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "TroubleShooterSupport.h"
#include "core/Errors.h"
#include "core/Thread.h"
#include "fixtures/MoCatalogue.h"
#include "shell/TestSupport.h"
#include "support/ServiceControl.h"
#include "support/UnitWifiTroubleShooter.h"
#include "ui/Form1View.h"

using namespace troubleshooter;
using namespace kestrune::platform;
using testsupport::MessageCapture;

namespace {

constexpr char kStarting[] = "Starting Microsoft Windows WIFI Service ...";
constexpr char kSucceeded[] = "The Windows WIFI service was started successfully.";
constexpr char kFailed[] = "The Windows WIFI service is not started.";

// Builds a three-character map such as "--1", one '1' or '-' per picture in the order 0, 1, 2.
// isVisibleTo counts a picture relative to the form, so the map is meaningful even while the form
// itself is hidden.
std::string Visible(TFrmTroubleShooter& form) {
  std::string shown;
  for (auto* p : {form.imgAnimate0, form.imgAnimate1, form.imgAnimate2})
    shown += p->isVisibleTo(&form) ? '1' : '-';
  return shown;
}

// Ends the window's own animation, so that only the test changes the pictures.
void StopAnimation(TFrmTroubleShooter& form) {
  // Terminate is followed by WaitFor, so the thread has really ended before the test touches the
  // pictures; otherwise a late frame could overwrite what the test set.
  form.AnimateThread()->Terminate();
  form.AnimateThread()->WaitFor();
}

// What raising code leaves: its text, or "" when nothing was raised.
std::string Raised(const std::function<void()>& f) {
  // Only std::exception is caught; anything else still escapes and fails the test. Since "" means
  // nothing was raised, a case expecting no error compares against an empty string.
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return {};
}

}  // namespace

// Construction alone already arms the timer, creates the animation thread bound to this form and
// sets up the service control for "wzcsvc" on the local machine (empty machine name).
TEST(TroubleShooter, WindowIsLaidOutAsDesignedWithItsPicturesOnOneSpot) {
  SimMachine machine;
  TFrmTroubleShooter form(machine.Get());
  EXPECT_EQ(form.windowTitle(), "Starting WIFI Service");
  EXPECT_EQ(form.size(), QSize(343, 96));
  EXPECT_EQ(form.font().family(), "Tahoma");
  EXPECT_EQ(form.font().pointSize(), 8);
  EXPECT_EQ(form.palette().color(QPalette::Window), QColor(Qt::white));
  EXPECT_TRUE(form.windowFlags() & Qt::WindowSystemMenuHint);
  EXPECT_EQ(form.lbl1->text(), kStarting);
  EXPECT_EQ(form.lbl1->pos(), QPoint(71, 16));
  EXPECT_EQ(form.btnCancel->text(), "&Cancel");
  EXPECT_EQ(form.btnCancel->geometry(), QRect(143, 53, 75, 25));
  for (auto* p : {form.imgAnimate0, form.imgAnimate1, form.imgAnimate2}) {
    EXPECT_EQ(p->geometry(), QRect(16, 8, 32, 32)) << p->objectName().toStdString();
    EXPECT_FALSE(p->isVisibleTo(&form));
  }
  // The tick is due 3000 ms after construction; the other tests set the interval to 0 so it comes
  // at once.
  EXPECT_EQ(form.Timer1->interval(), 3000);
  EXPECT_TRUE(form.Timer1->isActive());
  ASSERT_NE(form.AnimateThread(), nullptr);
  EXPECT_EQ(form.AnimateThread()->FForm, &form);
  // Mode -1 is the cycling mode: ShowFrameShowsOnePictureByModeAndFrame shows that in it the frame
  // number chooses the picture.
  EXPECT_EQ(form.AnimateThread()->FMode, -1);
  ASSERT_NE(form.ServiceControl(), nullptr);
  EXPECT_EQ(form.ServiceControl()->ServiceName(), "wzcsvc");
  EXPECT_EQ(form.ServiceControl()->MachineName(), "");
  // The service is only queried later, by NeedsRepair or the tick, never by the constructor.
  EXPECT_EQ(machine.Services().Calls(), std::vector<std::string>{});  // creating asks nothing yet
}

// Only the first interface key (in the registry's order) counts, and the
// service's state is asked first.
TEST(TroubleShooter, NeedsRepairLooksAtTheServiceThenTheFirstInterface) {
  // Each case supplies a service state, or nullopt to leave the service out entirely, plus a
  // registry setup. It then gives either the expected answer or the error text expected from the
  // call.
  struct Case {
    const char* name;
    std::optional<std::uint32_t> state;  // nullopt: no such service
    std::function<void(SimMachine&)> registry;
    bool needsRepair;
    std::string raised;
  } cases[] = {
      {"running, in charge", SERVICE_RUNNING, [](auto& m) { AddInterface(m, kFirst, 0x8000); }, false, ""},
      {"running, not in charge", SERVICE_RUNNING, [](auto& m) { AddInterface(m, kFirst, 0x7FFF); }, true, ""},
      {"only the first interface counts", SERVICE_RUNNING,
       [](auto& m) {
         // kSecond is created before kFirst, yet kFirst's 0x8000 decides the answer. So "first"
         // means first in the registry's enumeration order, not in creation order.
         AddInterface(m, kSecond, 0);
         AddInterface(m, kFirst, 0x8000);
       },
       false, ""},
      {"the first is not in charge", SERVICE_RUNNING,
       [](auto& m) {
         // The converse case: kFirst lacks the 0x8000 bit, so a repair is needed even though
         // kSecond has it.
         AddInterface(m, kFirst, 0);
         AddInterface(m, kSecond, 0x8000);
       },
       true, ""},
      {"stopped: the registry is not read", SERVICE_STOPPED,
       [](auto& m) { m.Registry().DenyAccess(HKEY_LOCAL_MACHINE, kWirelessServiceInterfacesKey, RegistryAccess::Read); },
       true, ""},
      {"paused", SERVICE_PAUSED, [](auto& m) { AddInterface(m, kFirst, 0x8000); }, true, ""},
      {"running, no interfaces key", SERVICE_RUNNING, [](auto&) {}, false, ""},
      {"running, no interface", SERVICE_RUNNING,
       [](auto& m) { m.Registry().CreateKey(HKEY_LOCAL_MACHINE, kWirelessServiceInterfacesKey); }, false, ""},
      {"running, without full access", SERVICE_RUNNING,
       [](auto& m) {
         // With the service running, flags of 0 would normally mean a repair is needed.
         AddInterface(m, kFirst, 0);
         // Denying full access to the key turns the answer to false, with no error, so a key that
         // cannot be opened with full access is treated like no interface at all.
         m.Registry().DenyAccess(HKEY_LOCAL_MACHINE, InterfaceKey(kFirst), RegistryAccess::Full);
       },
       false, ""},
      {"value missing", SERVICE_RUNNING, [](auto& m) { AddInterface(m, kFirst, std::nullopt); }, false,
       "Failed to get data for 'ControlFlags'"},
      {"value of another type", SERVICE_RUNNING,
       [](auto& m) {
         // A string holding the decimal form of 0x8000 is still rejected on its type, not read as
         // a number.
         m.Registry().SetString(HKEY_LOCAL_MACHINE, InterfaceKey(kFirst), "ControlFlags", "32768");
       },
       false, "Invalid data type for 'ControlFlags'"},
      {"no such service", std::nullopt, [](auto& m) { AddInterface(m, kFirst, 0x8000); }, false,
       "System Error.  Code: 1060.\r\nThe specified service does not exist as an installed service"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SimMachine machine;
    if (c.state) machine.Services().AddService("wzcsvc", Service(*c.state));
    c.registry(machine);
    TFrmTroubleShooter form(machine.Get());
    bool needsRepair = false;
    // When the call raises, needsRepair keeps its initial false; that is why every raising case
    // also expects false.
    EXPECT_EQ(Raised([&] { needsRepair = form.NeedsRepair(); }), c.raised);
    EXPECT_EQ(needsRepair, c.needsRepair);
    // Every registry key and service handle opened is closed again, on error paths too.
    EXPECT_EQ(machine.Registry().OpenKeyCount(), 0);
    EXPECT_EQ(machine.Services().OpenHandleCount(), 0);
  }
}

// The tick, as the timer delivers it: the repair's steps in their order, the
// other bits of the flags kept, and the outcome the window shows. An error
// reaches the error display and leaves the window as it was.
TEST(TroubleShooter, TheTickRepairsOnceAndShowsTheOutcome) {
  // Steps the simulated service passes through on stop and start; in the cases below they make the
  // repair wait, and each wait fires the sleep callback.
  const SimServiceStep stopping{SERVICE_STOP_PENDING, 1, 200, 200};
  const SimServiceStep starting{SERVICE_START_PENDING, 1, 300, 300};
  struct Case {
    const char* name;
    SimService service;
    std::function<void(SimMachine&)> registry;
    // When the repair raises, the label keeps the initial starting text, and the button stays
    // "&Cancel".
    const char* text;  // the initial one when the repair raised
    std::string pictures;
    std::string error;
    std::uint32_t flagsAfter;  // of the first interface; 0: none there
    // Expected waits, worked for the first case: the first sleep sees the service stopped with
    // flags still 0x1234, and the second sees it running with 0x9234 (0x1234 | 0x8000). So the
    // order is stop, wait, write the flags, start, wait, and every other bit is kept.
    std::uint32_t stateAfter;
    // (state, first interface's flags) at the end of every wait of the repair
    std::vector<std::pair<std::uint32_t, std::uint32_t>> waits;
  } cases[] = {
      {"running, not in charge",
       {SERVICE_RUNNING, {starting, {SERVICE_RUNNING}}, {stopping, {SERVICE_STOPPED}}},
       [](auto& m) { AddInterface(m, kFirst, 0x1234); }, kSucceeded, "--1", "", 0x9234, SERVICE_RUNNING,
       {{SERVICE_STOPPED, 0x1234}, {SERVICE_RUNNING, 0x9234}}},
      {"stopped, in charge: the flags are written again",
       {SERVICE_STOPPED, {starting, {SERVICE_RUNNING}}}, [](auto& m) { AddInterface(m, kFirst, 0xFFFF); },
       kSucceeded, "--1", "", 0xFFFF, SERVICE_RUNNING, {{SERVICE_RUNNING, 0xFFFF}}},
      {"only the first interface is changed", Service(SERVICE_STOPPED),
       [](auto& m) {
         // Only kFirst gets the 0x8000 bit; kSecond's 0x10 is left untouched.
         AddInterface(m, kFirst, 0);
         AddInterface(m, kSecond, 0x10);
       },
       kSucceeded, "--1", "", 0x8000, SERVICE_RUNNING, {}},
      {"no interface: failure, though the service starts", Service(SERVICE_STOPPED),
       [](auto& m) { m.Registry().CreateKey(HKEY_LOCAL_MACHINE, kWirelessServiceInterfacesKey); }, kFailed, "1--",
       "", 0, SERVICE_RUNNING, {}},
      {"written, but the service does not start", {SERVICE_STOPPED, {}, {}, ERROR_SERVICE_DISABLED},
       [](auto& m) { AddInterface(m, kFirst, 0); }, kSucceeded, "--1", "", 0x8000, SERVICE_STOPPED, {}},
      {"flags missing: the service is still started", Service(SERVICE_STOPPED),
       [](auto& m) { AddInterface(m, kFirst, std::nullopt); }, kStarting, "---",
       "Failed to get data for 'ControlFlags'", 0, SERVICE_RUNNING, {}},
      {"flags cannot be written: the service is still started", Service(SERVICE_STOPPED),
       [](auto& m) {
         // The flags already have the bit, but the key is read-only, so writing them again fails,
         // the error is shown, and the service is still started.
         AddInterface(m, kFirst, 0x8000);
         m.Registry().SetReadOnly(HKEY_LOCAL_MACHINE, InterfaceKey(kFirst));
       },
       kStarting, "---", "Failed to set data for 'ControlFlags'", 0x8000, SERVICE_RUNNING, {}},
      {"no right to stop: nothing else is tried",
       {SERVICE_RUNNING, {}, {}, 0, SERVICE_STOP | SERVICE_START},
       [](auto& m) { AddInterface(m, kFirst, 0); }, kStarting, "---", "System Error.  Code: 5.\r\nAccess is denied",
       0, SERVICE_RUNNING, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SimMachine machine;
    machine.Services().AddService("wzcsvc", c.service);
    c.registry(machine);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> waits;
    // Records the state and kFirst's flags each time the service manager sleeps, giving the order
    // of stop, write and start seen from outside.
    machine.Services().SetOnSleep([&](std::uint32_t) {
      waits.emplace_back(machine.Services().State("wzcsvc"),
                         static_cast<std::uint32_t>(Flags(machine, kFirst).number));
    });
    // A new form per case, so its timer is armed afresh for each case.
    TFrmTroubleShooter form(machine.Get());
    StopAnimation(form);
    form.show();
    MessageCapture boxes;
    // Setting the interval of an active QTimer restarts it, so the tick runs on the next pass of
    // the event loop through the real timer path.
    form.Timer1->setInterval(0);  // the tick now, through the timer
    // The timer no longer being active is taken as the sign that the tick has run.
    ASSERT_TRUE(testsupport::WaitFor([&] { return !form.Timer1->isActive(); }));
    // Handles events the tick may have queued before the texts are read.
    QApplication::processEvents();
    EXPECT_EQ(form.lbl1->text(), c.text);
    // The button turns to "&Close" exactly when an outcome text is shown; after a raised error it
    // stays "&Cancel".
    EXPECT_EQ(form.btnCancel->text(), c.text == kStarting ? "&Cancel" : "&Close");
    EXPECT_EQ(Visible(form), c.pictures);
    // The mode matches the pictures expected above: succeeded sets 1, which shows "--1", failed
    // sets 0, which shows "1--", and an error leaves -1.
    EXPECT_EQ(form.AnimateThread()->FMode, c.text == kSucceeded ? 1 : c.text == kFailed ? 0 : -1);
    ASSERT_EQ(boxes.Requests().size(), c.error.empty() ? 0u : 1u);
    if (!c.error.empty()) {
      EXPECT_EQ(boxes.Requests()[0].text.toStdString(), c.error);
    }
    EXPECT_EQ(Flags(machine, kFirst).number, c.flagsAfter);
    EXPECT_EQ(machine.Services().State("wzcsvc"), c.stateAfter);
    if (!c.waits.empty()) {
      EXPECT_EQ(waits, c.waits);
    }
    // No busy cursor is left behind, including when the repair raised.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(machine.Registry().OpenKeyCount(), 0);
    EXPECT_EQ(machine.Services().OpenHandleCount(), 0);
    // The callback captures this iteration's locals, so it is cleared before they are destroyed.
    machine.Services().SetOnSleep({});
  }
}

// In German every text comes from the built catalogue, the longer texts still
// fit the label and the button (in the main window's skin, as the window is
// shown), and without a catalogue the originals stay.
TEST(TroubleShooter, ShowsItsTextsInTheUsersLanguage) {
  // Expected texts in one language, with the caption first, then the starting text, then the texts
  // after the tick.
  struct Language {
    const char* name;
    const char* title;
    const char* starting;
    const char* cancel;
    const char* succeeded;
    const char* failed;
    const char* close;
  } languages[] = {
      {"de", "WLAN-Dienst wird gestartet", "Der WLAN-Dienst von Microsoft Windows wird gestartet ...", "&Abbrechen",
       "Der WLAN-Dienst von Windows wurde erfolgreich gestartet.", "Der WLAN-Dienst von Windows ist nicht gestartet.",
       "&Schlie\u00dfen"},
      {"xx", "Starting WIFI Service", kStarting, "&Cancel", kSucceeded, kFailed, "&Close"},
  };
  for (const auto& l : languages) {
    // "xx" has no built catalogue, so its row expects the untranslated texts.
    ScopedLanguage scoped(l.name, BuiltCatalogues());
    ASSERT_TRUE(scoped.Ok());
    for (const bool repaired : {true, false}) {
      SCOPED_TRACE(std::string(l.name) + (repaired ? " repaired" : " not repaired"));
      SimMachine machine;
      machine.Services().AddService("wzcsvc", Service(SERVICE_STOPPED));
      if (repaired)
        AddInterface(machine, kFirst, 0);
      else
        machine.Registry().CreateKey(HKEY_LOCAL_MACHINE, kWirelessServiceInterfacesKey);
      // The form is parented to a main window that has TForm1View on it, so fitting is measured
      // under the main window's style, not the default one.
      QMainWindow owner;
      TForm1View skin(&owner);
      TFrmTroubleShooter form(machine.Get(), &owner);
      StopAnimation(form);
      // Measures the button's text, with its mnemonic, against the contents rect of the current
      // style. It also checks that the label's wrapped height fits its height.
      const auto fits = [&form] {
        QPushButton& button = *form.btnCancel;
        QStyleOptionButton option;
        option.initFrom(&button);
        option.text = button.text();
        const QRect room = button.style()->subElementRect(QStyle::SE_PushButtonContents, &option, &button);
        EXPECT_LE(button.fontMetrics().size(Qt::TextShowMnemonic, button.text()).width(), room.width())
            << button.text().toStdString();
        // Centred where it was designed, and never narrower.
        EXPECT_GE(button.width(), 75);
        // The designed rect's centre is x = (143 + 217) / 2 = 180, and a wider button must stay
        // within one pixel of it.
        EXPECT_LE(std::abs(button.geometry().center().x() - QRect(143, 53, 75, 25).center().x()), 1);
        EXPECT_LE(form.lbl1->heightForWidth(form.lbl1->width()), form.lbl1->height()) << form.lbl1->text().toStdString();
      };
      EXPECT_EQ(form.windowTitle().toStdString(), l.title);
      EXPECT_EQ(form.lbl1->text().toStdString(), l.starting);
      EXPECT_EQ(form.btnCancel->text().toStdString(), l.cancel);
      fits();
      form.show();
      form.Timer1->setInterval(0);
      ASSERT_TRUE(testsupport::WaitFor([&] { return !form.Timer1->isActive(); }));
      QApplication::processEvents();
      // Without an interface key the repair ends in the failed text; with one it succeeds.
      EXPECT_EQ(form.lbl1->text().toStdString(), repaired ? l.succeeded : l.failed);
      EXPECT_EQ(form.btnCancel->text().toStdString(), l.close);
      fits();
    }
  }
}

// A denied stop raises from Repair before the flags are written (they stay 0) and before any
// StartService call.
TEST(TroubleShooter, AStopThatFailsLeavesRegistryAndStartAlone) {
  SimMachine machine;
  SimService s = Service(SERVICE_RUNNING);
  s.deniedAccess = SERVICE_STOP;
  machine.Services().AddService("wzcsvc", s);
  AddInterface(machine, kFirst, 0);
  TFrmTroubleShooter form(machine.Get());
  EXPECT_EQ(Raised([&] { form.Repair(); }), "System Error.  Code: 5.\r\nAccess is denied");
  EXPECT_EQ(Flags(machine, kFirst).number, 0u);
  for (const auto& call : machine.Services().Calls()) EXPECT_EQ(call.find("StartService"), std::string::npos);
}

// The symbol grows from the base alone to all three arcs, at any size.
TEST(TroubleShooter, PicturesGrowFromTheBaseToThreeArcs) {
  SimMachine machine;
  TFrmTroubleShooter form(machine.Get());
  // Drawn at both 32 and 64 pixels, so the check does not depend on a single bitmap size.
  for (const int size : {32, 64}) {
    std::vector<int> white;
    for (auto* p : {form.imgAnimate0, form.imgAnimate1, form.imgAnimate2}) {
      ASSERT_FALSE(p->Icon().isNull());
      const QImage image = p->Icon().pixmap(size, size).toImage();
      ASSERT_EQ(image.size(), QSize(size, size));
      int count = 0;
      for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) count += image.pixelColor(x, y).lightness() > 240;
      white.push_back(count);
    }
    EXPECT_GT(white[0], 0) << size;
    EXPECT_LT(white[0], white[1]) << size;
    EXPECT_LT(white[1], white[2]) << size;
  }
}

// What the animation thread has the GUI thread show, by mode and frame.
TEST(TroubleShooter, ShowFrameShowsOnePictureByModeAndFrame) {
  SimMachine machine;
  TFrmTroubleShooter form(machine.Get());
  StopAnimation(form);
  // The thread has been stopped, so calling ShowFrame directly here is the only thing that changes
  // pictures.
  TAnimateThread* thread = form.AnimateThread();
  form.show();
  // Read together, the cases show how ShowFrame chooses. In mode -1 the frame picks the single
  // visible picture. Mode 0 shows picture 0, and mode 1 shows picture 2. Any other mode, such as 7
  // or -5, leaves visibility untouched.
  struct Case {
    int mode, frame;
    std::string before, after;
  } cases[] = {
      {-1, 0, "---", "1--"}, {-1, 1, "1--", "-1-"}, {-1, 2, "---", "--1"}, {0, 2, "-11", "1--"},
      {1, 0, "11-", "--1"},  {7, 1, "1-1", "1-1"},  {-5, 0, "-1-", "-1-"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.mode) + "/" + std::to_string(c.frame));
    form.imgAnimate0->setVisible(c.before[0] == '1');
    form.imgAnimate1->setVisible(c.before[1] == '1');
    form.imgAnimate2->setVisible(c.before[2] == '1');
    thread->FMode = c.mode;
    thread->FFrame = c.frame;
    thread->ShowFrame();
    EXPECT_EQ(Visible(form), c.after);
  }
  // A hidden window is left alone.
  form.hide();
  thread->FMode = 1;
  thread->ShowFrame();
  EXPECT_EQ(Visible(form), "-1-");
}

// Running, the thread cycles the pictures 0, 1, 2 through the GUI thread.
TEST(TroubleShooter, PicturesCycleWhileTheWindowShows) {
  SimMachine machine;
  TFrmTroubleShooter form(machine.Get());
  // The animation thread is left running here, unlike in the other tests.
  form.show();
  std::string seen;
  ASSERT_TRUE(testsupport::WaitFor(
      [&] {
        const std::string now = Visible(form);
        // A state is appended only when it differs from the last one, so the string lists
        // successive distinct states; 15 characters means five states.
        if (seen.empty() || seen.substr(seen.size() - 3) != now) seen += now;
        return seen.size() >= 15;
      },
      5000));
  // All hidden before the first frame, then pictures 0, 1 and 2 in turn, and back to 0.
  EXPECT_EQ(seen, "---1---1---11--");
}

// The thread's own end hides the pictures of a window that still shows.
TEST(TroubleShooter, TheEndOfTheThreadHidesThePictures) {
  SimMachine machine;
  TFrmTroubleShooter form(machine.Get());
  StopAnimation(form);
  form.show();
  // A second thread bound to the same form, in mode 1, so it shows picture 2.
  auto thread = std::make_unique<TAnimateThread>();
  thread->FForm = &form;
  thread->FMode = 1;
  thread->Start();
  ASSERT_TRUE(testsupport::WaitFor([&] { return Visible(form) == "--1"; }));
  // Destroying the thread ends it, and its end hides all three pictures of the still-shown form.
  thread.reset();
  EXPECT_EQ(Visible(form), "---");
}

// Destroying the window while the thread waits for the GUI thread to take its
// picture must neither deadlock nor leave that hand-over behind.
TEST(TroubleShooter, DestroyedWhileAHandOverIsPending) {
  // Run both unshown and shown, since ShowFrame treats a hidden window differently.
  for (const bool shown : {false, true}) {
    SCOPED_TRACE(shown ? "shown" : "unshown");
    SimMachine machine;
    auto form = std::make_unique<TFrmTroubleShooter>(machine.Get());
    if (shown) form->show();
    // The GUI thread serves nothing here, so the thread's first hand-over waits.
    while (kestrune::TThread::PendingHandOvers() == 0) std::this_thread::yield();
    {
      // If destruction hangs, the Watchdog ends the whole program with exit code 3 after 20
      // seconds, instead of letting it hang.
      Watchdog watchdog(std::chrono::seconds(20), "destroying the troubleshooter");
      form.reset();
    }
    // Destruction must withdraw or complete the queued hand-over, so none stays pending for a form
    // that no longer exists.
    EXPECT_EQ(kestrune::TThread::PendingHandOvers(), 0u);
  }
}
