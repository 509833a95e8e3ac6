// The window's paints while the reachability probe is slow: the longest gap
// between two paints of the main window during a Refresh whose probe takes
// 3 s, on the simulated laptop with the simulated wireless library.
//   bench_probe_paint [runs]        (default 3)
// Something asks the window to repaint every 16 ms meanwhile, as an
// uncovered or animated desktop does. Target: under 50 ms (median of the runs).
// An idle loop of the same length is measured beside it: on a busy machine its
// gaps show what the scheduler alone costs.
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/TempDir.h"
#include "platform/SystemInfo.h"
#include "platform/sim/SimMachine.h"
#include "shell/Unit1.h"
#include "ui/OffThreadWait.h"
#include "wireless/wifi.h"

namespace {

constexpr auto kProbeTime = std::chrono::seconds(3);
constexpr double kTargetMs = 50.0;

// Paint events reaching the window or any of its widgets, as times since start.
class PaintClock : public QObject {
 public:
  explicit PaintClock(QWidget* window) : window_(window) {
    clock_.start();
    qApp->installEventFilter(this);
  }
  ~PaintClock() override { qApp->removeEventFilter(this); }
  double Now() const { return static_cast<double>(clock_.nsecsElapsed()) / 1e6; }
  std::vector<double> Paints() const { return paints_; }
  void Tick() { ticks_.push_back(Now()); }
  std::vector<double> Ticks() const { return ticks_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) {
      auto* w = qobject_cast<QWidget*>(watched);
      if (w != nullptr && (w == window_ || window_->isAncestorOf(w))) paints_.push_back(Now());
    }
    return false;
  }

 private:
  QWidget* window_;
  QElapsedTimer clock_;
  std::vector<double> paints_;
  std::vector<double> ticks_;
};

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  TempDir dir("kestrune-bench-probe");
  setenv("KESTRUNE_SIM_AIR", (dir.Path() / "air").c_str(), 1);
  unsetenv("KESTRUNE_SIM_WIFI");
  const std::string bin = kestrune::platform::DirectoryOf(kestrune::platform::RunningExecutablePath());
  const auto library = LoadWifiLibrary(bin + kWirelessLibraryFileName);

  kestrune::platform::SimMachine machine;
  machine.LoadDefaultScenario();
  machine.System().SetExecutablePath((dir.Path() / "kestrune").string());
  // The window's probe is slow wherever it runs; the monitor's checks are not.
  const auto gui = std::this_thread::get_id();
  machine.Internet().SetCheckHook([gui](const std::string&, std::uint32_t) {
    if (kestrune::ui::OnOffThreadCall() || std::this_thread::get_id() == gui) std::this_thread::sleep_for(kProbeTime);
  });

  std::vector<double> worst, idle;
  {
    TForm1 form(machine.Get(), *library);
    form.OnTerminate = [] {};
    form.show();
    QTimer repaints;
    PaintClock* current = nullptr;
    QObject::connect(&repaints, &QTimer::timeout, &form, [&form, &current] {
      if (current) current->Tick();
      form.update();
    });
    repaints.start(16);
    // The same measure over an idle loop of the same length: what the machine
    // itself allows, with no probe at all.
    const auto measure = [&](const char* what, int run, const std::function<void()>& body) {
      PaintClock clock(&form);
      current = &clock;
      const double start = clock.Now();
      body();
      const double end = clock.Now();
      current = nullptr;
      std::vector<double> marks{start};
      for (const double t : clock.Paints()) marks.push_back(t);
      marks.push_back(end);
      double gap = 0;
      std::size_t at = 1;
      for (std::size_t i = 1; i < marks.size(); ++i)
        if (marks[i] - marks[i - 1] > gap) gap = marks[i] - marks[i - 1], at = i;
      // Whether the loop itself stood still then, or only the paints: the requests that came meanwhile.
      int requests = 0;
      for (const double t : clock.Ticks()) requests += t > marks[at - 1] && t < marks[at] ? 1 : 0;
      std::printf("%s %d: %.0f ms, %zu paints, longest gap %.1f ms (from %.0f ms, %d repaint requests in it)\n", what,
                  run + 1, end - start, clock.Paints().size(), gap, marks[at - 1] - start, requests);
      return gap;
    };
    for (int run = 0; run < runs; ++run) {
      worst.push_back(measure("refresh", run, [&form] { form.actRefresh2Execute(); }));
      idle.push_back(measure("idle", run, [] {
        QEventLoop loop;
        QTimer::singleShot(kProbeTime, &loop, &QEventLoop::quit);
        loop.exec();
      }));
    }
    form.Shutdown();
  }
  std::sort(worst.begin(), worst.end());
  std::sort(idle.begin(), idle.end());
  const double median = worst[worst.size() / 2];
  std::printf("longest paint gap during a refresh with a %lld s probe: median %.1f ms, worst %.1f ms (target %.0f ms)\n",
              static_cast<long long>(kProbeTime.count()), median, worst.back(), kTargetMs);
  std::printf("longest paint gap of an idle loop as long: median %.1f ms, worst %.1f ms\n", idle[idle.size() / 2],
              idle.back());
  return median < kTargetMs ? 0 : 1;
}
