// The "Connected devices" window over a wireless library without the station
// extension: it opens from the Controls menu, says why it lists nothing and
// offers no blocking; the status bar shows no count.
#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTreeWidget>

#include "../shell/TestSupport.h"
#include "shell/DevicesUnit.h"
#include "shell/Unit1.h"
#include "ui/Form1View.h"

using testsupport::WindowHarness;

namespace {

TEST(DevicesWindow, ALibraryThatCannotListSaysSoAndOffersNoBlocking) {
  WindowHarness harness;
  auto form = harness.MakeForm();
  form->show();
  TForm1View& view = *form->View();
  ASSERT_TRUE(view.mnuControls->actions().contains(view.actConnectedDevices));
  view.actConnectedDevices->trigger();
  TConnectedDevicesForm& devices = *form->ConnectedDevices()->Form();
  ASSERT_TRUE(devices.isVisible());
  EXPECT_EQ(devices.windowTitle(), "Connected devices");
  EXPECT_EQ(devices.lvDevices->topLevelItemCount(), 0);
  EXPECT_EQ(devices.lblNote->text(), "This wireless adapter does not tell which devices are connected.");
  EXPECT_FALSE(devices.btnBlock->isEnabled());
  EXPECT_FALSE(devices.btnUnblock->isEnabled());
  EXPECT_EQ(view.StatusBar1->PanelText(0), "");
  form->Shutdown();
}

}  // namespace
