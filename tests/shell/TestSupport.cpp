#include "TestSupport.h"

#include <stdlib.h>

#include <QThread>
#include <stdexcept>

#include "shell/Unit1.h"
#include "support/CheckUpdateThread.h"
#include "fixtures/QtTestMain.h"
#include "fixtures/PollUntil.h"

namespace testsupport {

void WriteFile(const std::filesystem::path& p, const std::string& data) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << data;
  if (!out) throw std::runtime_error("cannot write " + p.string());
}

MessageCapture::MessageCapture(kestrune::ui::Answer answer) : answer_(answer) {
  previous_ = kestrune::ui::SetMessagePrompt([this](const kestrune::ui::MessageRequest& r) {
    requests_.push_back(r);
    if (onShow_) onShow_(r);
    return answer_;
  });
}

MessageCapture::~MessageCapture() { kestrune::ui::SetMessagePrompt(std::move(previous_)); }

WindowHarness::WindowHarness(bool laptop) : wireless(ScriptedWireless::Reset()), library(wireless.Table()) {
  machine.System().SetExecutablePath(dir.Dir() + "kestrune");
  // A computer without any adapter cannot build its catalogue; most tests start from the laptop.
  if (laptop) machine.LoadDefaultScenario();
  // A window whose settings turn the update check on must never reach the
  // real server: the check finds no connection and fetches nothing, and a
  // test that gives the connection back still keeps it on this machine.
  machine.Internet().SetGetConnectedStateSucceeds(false);
  PointUpdateCheckAt("http://127.0.0.1:9/update/update.xml");
}

WindowHarness::~WindowHarness() = default;

std::unique_ptr<TForm1> WindowHarness::MakeForm() {
  auto form = std::make_unique<TForm1>(machine.Get(), library);
  form->OnTerminate = [this] { ++terminations; };
  return form;
}

bool WaitFor(const std::function<bool()>& done, int timeoutMs) {
  return PollUntil(done, std::chrono::milliseconds(timeoutMs), TurnEventLoop);
}

}  // namespace testsupport
