// The main window's update check on the simulated laptop: made at creation
// when the setting asks for it, released once by the first report of a
// reachable Internet, announced by a tray balloon that leads to the product page.
#include <gtest/gtest.h>

#include <QDir>
#include <QSystemTrayIcon>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "../shell/TestSupport.h"
#include "DialogTestSupport.h"
#include "core/Thread.h"
#include "fixtures/LoopbackHttp.h"
#include "fixtures/MoCatalogue.h"
#include "fixtures/PollUntil.h"
#include "shell/AboutUnit.h"
#include "shell/Unit1.h"
#include "shell/UnitGlobal.h"
#include "support/CheckUpdateThread.h"
#include "ui/Translate.h"
#include "wireless/WifiNetwork.h"

using dialogtest::ScopedOpener;
using testsupport::WaitFor;
using testsupport::WindowHarness;

namespace {

constexpr char kListsMissingFile[] = R"(<updates><file local="missing.dll" version="1.0.0.0"/></updates>)";
constexpr char kListsNothing[] = "<updates/>";

// Points the update check at a test's server while it lives, on a machine
// whose connection the check finds.
class ScopedUpdateServer {
 public:
  ScopedUpdateServer(WindowHarness& h, const std::string& url) : previous_(UpdateDocumentUrl()) {
    h.machine.Internet().SetGetConnectedStateSucceeds(true);
    PointUpdateCheckAt(url);
  }
  ~ScopedUpdateServer() { PointUpdateCheckAt(previous_); }
  ScopedUpdateServer(const ScopedUpdateServer&) = delete;
  ScopedUpdateServer& operator=(const ScopedUpdateServer&) = delete;

 private:
  std::string previous_;
};

// German texts from a catalogue of the test's own while it lives.
class ScopedGerman {
 public:
  explicit ScopedGerman(const std::map<std::string, std::string>& entries)
      : written_(std::filesystem::create_directories(dir_.Path() / "de" / "LC_MESSAGES") &&
                 WriteCatalogue((dir_.Path() / "de" / "LC_MESSAGES" / "kestrune.mo").string(), entries)),
        language_("de", QString::fromStdString(dir_.Path().string())) {}
  bool Ok() const { return written_ && language_.Ok(); }

 private:
  TempDir dir_{"kestrune-catalogue"};
  bool written_;
  ScopedLanguage language_;
};

void ServeDocument(LoopbackHttp& server, std::string body) {
  server.Server().Get(kUpdateDocumentPath, [body = std::move(body)](const httplib::Request&, httplib::Response& res) {
    res.set_content(body, "text/xml");
  });
  server.Start();
}

void SetReachable(TForm1& form, WindowHarness& h, bool reachable) {
  h.machine.Internet().SetReachable(reachable);
  form.Wifi()->WakeInternetCheck();
  ASSERT_TRUE(WaitFor([&] { return form.LastInternetState() == (reachable ? 1 : 2); }));
}

bool UpdateThreadsGone() {
  return WaitFor([] { return kestrune::TThread::RunningSelfFreeingThreads() == 0; }, 10000);
}

}  // namespace

TEST(UpdateBalloon, ReleasedOnceFromTheMonitorThenAnnouncedAndClickedThrough) {
  ScopedGerman german(std::map<std::string, std::string>{{"A new version of %s is available.", "Eine neue Version von %s ist da."}});
  ASSERT_TRUE(german.Ok());
  WindowHarness h;
  testsupport::WriteFile(h.Settings(), "[System]\r\nCheckForUpdates=1\r\n");
  LoopbackHttp server;
  ServeDocument(server, kListsMissingFile);
  ScopedUpdateServer pointed(h, server.Url(kUpdateDocumentPath));
  h.machine.Internet().SetReachable(false);
  testsupport::MonitorGate checks(h.machine.Internet());

  auto form = h.MakeForm();
  EXPECT_TRUE(form->UpdateCheckWaiting());
  checks.Open();
  ASSERT_TRUE(WaitFor([&] { return form->LastInternetState() == 2; }));
  EXPECT_TRUE(form->UpdateCheckWaiting());
  EXPECT_EQ(form->UpdateCheckReleases(), 0);

  SetReachable(*form, h, true);
  ASSERT_TRUE(WaitFor([&] { return !form->LastBalloonText().isEmpty(); }, 10000));
  EXPECT_EQ(form->UpdateCheckReleases(), 1);
  EXPECT_FALSE(form->UpdateCheckWaiting());
  EXPECT_EQ(form->UpdateCheckReleasedOn(), checks.FirstAsker());  // the monitor's thread
  EXPECT_NE(form->UpdateCheckReleasedOn(), std::this_thread::get_id());
  EXPECT_EQ(form->LastBalloonTitle().toStdString(), ApplicationName);
  EXPECT_EQ(form->LastBalloonText().toStdString(), "Eine neue Version von " + ApplicationName + " ist da.");
  EXPECT_EQ(form->BalloonsShown(), 1);

  // Later reports of a reachable Internet release nothing more.
  SetReachable(*form, h, false);
  SetReachable(*form, h, true);
  EXPECT_EQ(form->UpdateCheckReleases(), 1);
  ASSERT_TRUE(UpdateThreadsGone());
  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(server.Requests()[0].userAgent, "Vorlane");

  ScopedOpener opener;
  emit form->TrayIcon()->messageClicked();
  ASSERT_EQ(opener.Opened().size(), 1u);
  EXPECT_EQ(opener.Opened()[0], ProductWebAddress(ProductUrl));
  // The background balloon that follows leads nowhere.
  form->close();
  EXPECT_EQ(form->BalloonsShown(), 2);
  emit form->TrayIcon()->messageClicked();
  EXPECT_EQ(opener.Opened().size(), 1u);
}

TEST(UpdateBalloon, NothingShownUnlessAnUpdateIsFound) {
  struct Case {
    const char* name;
    bool checkForUpdates;
    bool reachable;
    std::string document;
    int releases;
    std::size_t fetches;
  };
  const Case cases[] = {
      {"setting off: no check exists", false, true, kListsMissingFile, 0, 0},
      {"every file up to date", true, true, kListsNothing, 1, 1},
      {"the Internet never answers", true, false, kListsMissingFile, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WindowHarness h;
    testsupport::WriteFile(h.Settings(), std::string("[System]\r\nCheckForUpdates=") + (c.checkForUpdates ? "1" : "0") + "\r\n");
    LoopbackHttp server;
    ServeDocument(server, c.document);
    ScopedUpdateServer pointed(h, server.Url(kUpdateDocumentPath));
    h.machine.Internet().SetReachable(c.reachable);
    testsupport::MonitorGate gate(h.machine.Internet());
    auto form = h.MakeForm();
    gate.Open();
    // A release happens before the report reaches the window.
    ASSERT_TRUE(WaitFor([&] { return form->LastInternetState() == (c.reachable ? 1 : 2); }));
    EXPECT_EQ(form->UpdateCheckReleases(), c.releases);
    EXPECT_EQ(form->UpdateCheckWaiting(), c.checkForUpdates && c.releases == 0);
    ASSERT_TRUE(UpdateThreadsGone());
    QCoreApplication::processEvents();
    EXPECT_EQ(server.Requests().size(), c.fetches);
    EXPECT_EQ(form->BalloonsShown(), 0);
    form.reset();  // a check still waiting is discarded with the window
    EXPECT_EQ(kestrune::TThread::RunningSelfFreeingThreads(), 0);
  }
}

TEST(UpdateBalloon, CheckEndingAfterTheWindowFindsNothingToTouch) {
  WindowHarness h;
  testsupport::WriteFile(h.Settings(), "[System]\r\nCheckForUpdates=1\r\n");
  RawHttpServer server([](RawHttpServer& self, int fd, const std::string&) {
    self.WaitForRelease();
    const std::string body = kListsMissingFile;
    RawHttpServer::Send(fd, "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  });
  ScopedUpdateServer pointed(h, server.Url(kUpdateDocumentPath));
  auto form = h.MakeForm();
  ASSERT_TRUE(WaitFor([&] { return server.Requests() == 1; }, 10000));
  form.reset();
  server.Release();
  // The finished check's hand-over still runs here, with no window left to reach.
  ASSERT_TRUE(UpdateThreadsGone());
}

TEST(UpdateBalloon, ReportBeforeTheCheckExistsStillReleasesItOnce) {
  WindowHarness h;
  testsupport::WriteFile(h.Settings(), "[System]\r\nCheckForUpdates=1\r\n");
  LoopbackHttp server;
  ServeDocument(server, kListsMissingFile);
  ScopedUpdateServer pointed(h, server.Url(kUpdateDocumentPath));
  // The window's first scan comes after its handlers are attached and before
  // the check is made: the monitor's first report lands in between.
  bool held = false, raised = false;
  h.wireless.OnCall([&](const std::string& call) {
    if (held || call.rfind("GetVisibleNetworkList", 0) != 0) return;
    held = true;
    // Raised: the state is stored and its display handed over to this thread,
    // which the release of the check comes before.
    raised = PollUntil([] {
      const TWifiConnection* wifi = WifiConnectionInstance.load();
      return wifi != nullptr && wifi->GetInternetState() == 1 && kestrune::TThread::PendingHandOvers() > 0;
    });
  });
  auto form = h.MakeForm();
  h.wireless.OnCall(nullptr);
  ASSERT_TRUE(held);
  ASSERT_TRUE(raised) << "the monitor's report did not come while the window was being made";
  ASSERT_TRUE(WaitFor([&] { return !form->LastBalloonText().isEmpty(); }, 10000));
  EXPECT_EQ(form->UpdateCheckReleases(), 1);
  ASSERT_TRUE(UpdateThreadsGone());
  EXPECT_EQ(server.Requests().size(), 1u);
}
