/*
 * Tests TForm1View, the main window's view, which builds into a QMainWindow its controls, actions,
 * menus, status bar panels and tray icon. Most checks find widgets by object name and compare
 * texts, colours, bindings and geometry. The fixture's PanelState callback returns the fixture's
 * own state, so a test sets state and then paints the status bar to see the panels follow. The
 * display methods such as ShowInternetState, ShowSourceGroup and ShowSignalFound are driven
 * directly, and their effect is read back from labels, images and panels.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <functional>
#include <memory>

#include "ui/Form1View.h"

namespace {

// Colours that carry meaning: green for connected or found, red for disconnected or not found, and
// navy for the hotspot values.
const QColor kGreen(0x00, 0x80, 0x00);
const QColor kRed(0xFF, 0x00, 0x00);
const QColor kNavy(0x00, 0x00, 0x80);

// Reads the WindowText role, which is the role a QLabel draws its text in.
QColor TextColor(const QWidget* w) { return w->palette().color(QPalette::WindowText); }

class Form1ViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window = std::make_unique<QMainWindow>();
    // The view is built into the given window; the second argument becomes the window title and
    // the tray tooltip.
    view = new TForm1View(window.get(), QStringLiteral("KESTRUNE Test"));
    // The lambda returns state by value on every call, so changes a test makes to state appear at
    // the next paint.
    view->PanelState = [this] { return state; };
  }

  template <typename T>
  T* Find(const char* name) const {
    // Searches all descendants of the window by object name and returns nullptr when none matches.
    return window->findChild<T*>(QLatin1String(name));
  }

  void ShowWindow() {
    window->show();
    // Waits until the window is really exposed, so showing and any skinning have happened before
    // the checks.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  }

  std::unique_ptr<QMainWindow> window;
  TForm1View* view = nullptr;  // owned by the window
  TStatusPanelState state;
};

TEST_F(Form1ViewTest, EveryControlExistsWithItsInitialText) {
  struct Row {
    const char* name;
    QString text;
  };
  // Every label checked here must exist, carry exactly this initial text, and use plain text
  // format.
  const Row labels[] = {
      {"lblInstruction",
       "Instruction\n\nThis utility turns your computer into a wireless router.\nTo make your current computer a "
       "wireless router, please click the button below to find how.\n"},
      {"lblConnectInstruction",
       "After your KESTRUNE has been started, please click the button below to find how to connect to Internet "
       "through the KESTRUNE."},
      {"lblInternetStatus", "Internet Status"},
      {"lblSelectSource",
       "To turn your current notebook into a KESTRUNE, please select the connection through which Internet goes "
       "live on this computer."},
      {"lblWiredStatus", ""},
      {"lblSelectDest", "And then select your wifi adapter connection if the auto detection below is not correct."},
      {"lblWirelessStatus", "Not found."},
      {"lblStartSharing", ""},
      {"lblHostHeading", "1. I AM A KESTRUNE."},
      {"lblHostInstruction",
       "If current computer is acting as a wifi router and you want to share the Internet to your other Wi-Fi "
       "enabled devices, such as iPhone, PDA or Mac Book, switch on the Wi-Fi on thoes devices, search for the "
       "wireless signal below to connect."},
      {"lblSSIDCaption", "Wireless network name (SSID): "},
      {"lblSSID", ""},
      {"lblPasswordCaption", "Connection Password: "},
      {"lblPassword", ""},
      {"lblClientHeading", "2. I WANT TO CONNECT TO A KESTRUNE."},
      {"lblClientInstruction",
       "If there is a KESTRUNE running nearby and broadcasting a wifi signal, click the button below to connect to "
       "that KESTRUNE."},
      {"lblSignalFound", ""},
      {"lblInternetSharedHint", ""},
  };
  for (const Row& row : labels) {
    const auto* label = Find<QLabel>(row.name);
    ASSERT_NE(label, nullptr) << row.name;
    EXPECT_EQ(label->text(), row.text) << row.name;
    // Plain text format makes any markup in a label's text display literally.
    EXPECT_EQ(label->textFormat(), Qt::PlainText) << row.name;
  }

  struct ButtonRow {
    const char* name;
    QString text;
    QAction* action;
  };
  // A button paired with an action must follow that action's triggering and enabling; the two
  // "Select..." buttons have no action and only their text is checked.
  const ButtonRow buttons[] = {
      {"btnHotspotTab1", "Setup my computer as a KESTRUNE.", view->actHotspotTab},
      {"btnConnectToHotspot1", "Click here to connect to KESTRUNE.", view->actConnectToHotspot},
      {"btnRefresh4", "Refresh Internet Status", view->actRefresh2},
      {"btnSource", "Select...", nullptr},
      {"btnSelectDest", "Select...", nullptr},
      {"btnRefresh2", "Refresh", view->actRefresh2},
      {"btnStartSharing", "Start WiFi", view->actStartSharing},
      {"btnStopSharing", "Stop WiFi", view->actStopSharing},
      {"btnOptions", "Options", view->actOptions},
      {"sBitBtn2", "Refresh", view->actRefresh2},
      {"btnConnect", "Connect to KESTRUNE", view->actConnect},
      {"btnDisconnect1", "Disconnect", view->actDisconnect},
  };
  for (const ButtonRow& row : buttons) {
    auto* button = Find<QPushButton>(row.name);
    ASSERT_NE(button, nullptr) << row.name;
    EXPECT_EQ(button->text(), row.text) << row.name;
    if (row.action == nullptr) continue;
    // Bound: a click runs the action, and enabling follows it.
    QSignalSpy triggered(row.action, &QAction::triggered);
    // A single click must trigger the action exactly once.
    button->click();
    EXPECT_EQ(triggered.count(), 1) << row.name;
    // Disabling the action must disable the button, and enabling it must enable the button again,
    // so the button follows the action's state.
    row.action->setEnabled(false);
    EXPECT_FALSE(button->isEnabled()) << row.name;
    row.action->setEnabled(true);
    EXPECT_TRUE(button->isEnabled()) << row.name;
  }

  // The public pointer fields must be the same objects as the children with those names.
  const std::pair<const char*, QToolButton*> topBar[] = {{"btnHome", view->btnHome},
                                                         {"btnHotspotTab", view->btnHotspotTab},
                                                         {"btnConnectToHotspot", view->btnConnectToHotspot},
                                                         {"btnExit", view->btnExit}};
  for (const auto& [name, pointer] : topBar) {
    EXPECT_EQ(Find<QToolButton>(name), pointer) << name;
    ASSERT_NE(pointer, nullptr) << name;
  }
  EXPECT_EQ(view->btnHome->defaultAction(), view->actHome);
  EXPECT_EQ(view->btnHotspotTab->defaultAction(), view->actHotspotTab);
  EXPECT_EQ(view->btnConnectToHotspot->defaultAction(), view->actConnectToHotspot);
  EXPECT_EQ(view->btnExit->defaultAction(), view->actExit);

  // The expected titles include a double space, which is compared as it stands.
  const std::pair<const char*, QString> groups[] = {
      {"gbInternetStatus", "My Internet Status"},
      {"gbSourceConnection", "My connection  through which Internet goes live"},
      {"gbWirelessConnection", "My Wireless Connection Status"}};
  for (const auto& [name, title] : groups) {
    const auto* group = Find<QGroupBox>(name);
    ASSERT_NE(group, nullptr) << name;
    EXPECT_EQ(group->title(), title);
  }

  for (const char* name : {"mmoSrcConnDescription", "mmoWirelessDescription"}) {
    // The two description memos are read-only, so the user cannot edit what the group displays
    // show.
    const auto* memo = Find<QPlainTextEdit>(name);
    ASSERT_NE(memo, nullptr) << name;
    EXPECT_TRUE(memo->isReadOnly()) << name;
  }
  EXPECT_EQ(view->mmoSrcConnDescription->toPlainText(), QString());
  EXPECT_EQ(view->mmoWirelessDescription->toPlainText(),
            QStringLiteral("Please make sure the Wi-Fi switch is turned on."));

  // Colours and weights that carry meaning.
  EXPECT_EQ(TextColor(view->lblWirelessStatus), kRed);
  for (const QLabel* navy : {view->lblStartSharing, view->lblSSID, view->lblPassword})
    EXPECT_EQ(TextColor(navy), kNavy) << navy->objectName().toStdString();
  EXPECT_EQ(TextColor(view->lblSignalFound), kGreen);
  // Bold marks the status texts and the two headings.
  for (const QLabel* bold : {view->lblSignalFound, view->lblInternetStatus, view->lblWiredStatus,
                             view->lblWirelessStatus, view->lblHostHeading, view->lblClientHeading})
    EXPECT_TRUE(bold->font().bold()) << bold->objectName().toStdString();

  EXPECT_EQ(Find<QTabWidget>("PageControl1"), view->PageControl1);
  // Page order matches the action order checked in ActionsCaptionsAndPageGroup: home, hotspot
  // setup, then connect to hotspot.
  EXPECT_EQ(view->PageControl1->indexOf(Find<QWidget>("tbHome")), 0);
  EXPECT_EQ(view->PageControl1->indexOf(Find<QWidget>("tbHotspotSetup")), 1);
  EXPECT_EQ(view->PageControl1->indexOf(Find<QWidget>("tbConnectToHotspot")), 2);
  EXPECT_EQ(view->PageControl1->currentIndex(), 0);
  EXPECT_EQ(Find<QStatusBar>("StatusBar1"), view->StatusBar1);
  // QSystemTrayIcon is a QObject rather than a widget, so it is found with its own findChild type.
  EXPECT_EQ(window->findChild<QSystemTrayIcon*>(QStringLiteral("TrayIcon1")), view->TrayIcon1);
}

TEST_F(Form1ViewTest, ColoursSurviveShowingTheSkinnedWindow) {
  // Showing the window applies the skin, so these colours and weights are checked after showing,
  // as the user sees them.
  ShowWindow();
  // State 2 turns the internet status text red; the other colours are the initial ones and must
  // survive the show.
  view->ShowInternetState(2);
  EXPECT_EQ(TextColor(view->lblWirelessStatus), kRed);
  EXPECT_EQ(TextColor(view->lblSSID), kNavy);
  EXPECT_EQ(TextColor(view->lblInternetStatus), kRed);
  EXPECT_TRUE(view->lblSignalFound->font().bold());
}

// The three image pairs with the display that shows each.
struct PairCase {
  const char* connected;
  const char* disconnected;
  // Makes the group show connected (true) or disconnected (false), which swaps that group's pair
  // of images.
  std::function<void(TForm1View&, bool)> show;
};

TEST_F(Form1ViewTest, ImagePairsShareOneSpotAndSwapWithTheirGroup) {
  const PairCase cases[] = {
      {"imgWiredConnected", "imgWiredDisconnected",
       [](TForm1View& v, bool c) { v.ShowSourceGroup(QStringLiteral("LAN"), QStringLiteral("NIC"), c); }},
      {"imgWirelessConnected", "imgWirelessDisconnected",
       [](TForm1View& v, bool c) { v.ShowWirelessGroup(QStringLiteral("WLAN"), QStringLiteral("USB"), c); }},
      {"imgInternetConnected", "imgInternetDisconnected",
       [](TForm1View& v, bool c) { v.ShowInternetState(c ? 1 : 2); }},
  };
  for (const PairCase& c : cases) {
    auto* on = Find<QLabel>(c.connected);
    auto* off = Find<QLabel>(c.disconnected);
    ASSERT_NE(on, nullptr) << c.connected;
    ASSERT_NE(off, nullptr) << c.disconnected;
    // The two images share one geometry, one parent and a 48×48 size, so only the one on top is
    // seen.
    EXPECT_EQ(on->geometry(), off->geometry()) << c.connected;
    EXPECT_EQ(on->size(), QSize(48, 48));
    EXPECT_EQ(on->parentWidget(), off->parentWidget());
    // Before the group is first shown both are there, the disconnected one on top.
    EXPECT_FALSE(on->isHidden()) << c.connected;
    EXPECT_FALSE(off->isHidden()) << c.disconnected;
    QWidget* spot = on->parentWidget();
    // childAt gives the topmost child, so before any show the disconnected image covers the
    // connected one.
    EXPECT_EQ(spot->childAt(on->geometry().center()), off) << c.disconnected;

    // Showing connected hides the disconnected image, which leaves the connected one at that spot.
    c.show(*view, true);
    EXPECT_FALSE(on->isHidden()) << c.connected;
    EXPECT_TRUE(off->isHidden()) << c.disconnected;
    EXPECT_EQ(spot->childAt(on->geometry().center()), on) << c.connected;
    c.show(*view, false);
    EXPECT_TRUE(on->isHidden()) << c.connected;
    EXPECT_FALSE(off->isHidden()) << c.disconnected;
  }
}

TEST_F(Form1ViewTest, ConnectionGroupsShowNameDeviceAndStatus) {
  struct Group {
    std::function<void(const QString&, const QString&, bool)> show;
    QPlainTextEdit* memo;
    QLabel* status;
  };
  TForm1View* v = view;
  // Both groups go through the same checks, calling ShowSourceGroup or ShowWirelessGroup with a
  // name, a device and a connected flag.
  const Group groups[] = {{[v](const QString& n, const QString& d, bool c) { v->ShowSourceGroup(n, d, c); },
                           v->mmoSrcConnDescription, v->lblWiredStatus},
                          {[v](const QString& n, const QString& d, bool c) { v->ShowWirelessGroup(n, d, c); },
                           v->mmoWirelessDescription, v->lblWirelessStatus}};
  for (const Group& g : groups) {
    g.show(QStringLiteral("LAN 2"), QStringLiteral("Gigabit NIC"), true);
    // The memo shows "name - device".
    EXPECT_EQ(g.memo->toPlainText(), QStringLiteral("LAN 2 - Gigabit NIC"));
    EXPECT_EQ(g.status->text(), QStringLiteral("Connected"));
    EXPECT_EQ(TextColor(g.status), kGreen);
    // An empty device still keeps the " - " separator, and markup in the name stays literal in the
    // memo.
    g.show(QStringLiteral("<b>Wi-Fi</b>"), QString(), false);
    EXPECT_EQ(g.memo->toPlainText(), QStringLiteral("<b>Wi-Fi</b> - "));
    EXPECT_EQ(g.status->text(), QStringLiteral("Disconnected"));
    EXPECT_EQ(TextColor(g.status), kRed);
  }
}

TEST_F(Form1ViewTest, AvailabilityTextsBothWays) {
  // Available fills both texts; not available changes the first text and clears the hint.
  view->ShowAvailability(true);
  EXPECT_EQ(view->lblStartSharing->text(),
            QStringLiteral("Your current connection is available for broadcasting wifi signal,\nclick the button below "
                           "to start wifi now."));
  EXPECT_EQ(view->lblInternetSharedHint->text(),
            QStringLiteral("Your Internet has been already connected via your wired connection."));
  view->ShowAvailability(false);
  EXPECT_EQ(view->lblStartSharing->text(),
            QStringLiteral("Your current connection is not available for sharing your Internet."));
  EXPECT_EQ(view->lblInternetSharedHint->text(), QString());
}

TEST_F(Form1ViewTest, InternetGroupFollowsStatesOneAndTwoOnly) {
  // Before any real state, 0 leaves the initial "Internet Status" text and both images showing.
  view->ShowInternetState(0);
  EXPECT_EQ(view->lblInternetStatus->text(), QStringLiteral("Internet Status"));
  EXPECT_FALSE(view->imgInternetConnected->isHidden());
  EXPECT_FALSE(view->imgInternetDisconnected->isHidden());

  view->ShowInternetState(1);
  EXPECT_EQ(view->lblInternetStatus->text(), QStringLiteral("Internet is connected."));
  EXPECT_EQ(TextColor(view->lblInternetStatus), kGreen);
  EXPECT_FALSE(view->imgInternetConnected->isHidden());
  EXPECT_TRUE(view->imgInternetDisconnected->isHidden());

  view->ShowInternetState(2);
  EXPECT_EQ(view->lblInternetStatus->text(), QStringLiteral("Internet is disconnected."));
  EXPECT_EQ(TextColor(view->lblInternetStatus), kRed);
  EXPECT_TRUE(view->imgInternetConnected->isHidden());
  EXPECT_FALSE(view->imgInternetDisconnected->isHidden());

  // After state 2, the values 0, 3 and 255 all leave the disconnected text and a hidden connected
  // image. This fits only 1 and 2 changing the group.
  for (std::uint8_t unknown : {std::uint8_t{0}, std::uint8_t{3}, std::uint8_t{255}}) {
    view->ShowInternetState(unknown);
    EXPECT_EQ(view->lblInternetStatus->text(), QStringLiteral("Internet is disconnected.")) << int(unknown);
    EXPECT_TRUE(view->imgInternetConnected->isHidden()) << int(unknown);
  }
}

TEST_F(Form1ViewTest, SignalFoundAndConnectPageValuesAreShownLiterally) {
  // The name is put between the brackets of "Signal [...] found nearby"; ClearSignalFound empties
  // the label entirely.
  view->ShowSignalFound(QStringLiteral("KESTRUNE"));
  EXPECT_EQ(view->lblSignalFound->text(), QStringLiteral("Signal [KESTRUNE] found nearby"));
  view->ClearSignalFound();
  EXPECT_EQ(view->lblSignalFound->text(), QString());

  // Names and keys from the air or the user are never markup.
  view->ShowSignalFound(QStringLiteral("<i>net</i> &amp;"));
  // Tags and entities in the name are shown as typed, not rendered.
  EXPECT_EQ(view->lblSignalFound->text(), QStringLiteral("Signal [<i>net</i> &amp;] found nearby"));
  view->ShowConnectPageValues(QStringLiteral("Caf\u00e9 <b>"), QStringLiteral("a&b<c>"));
  EXPECT_EQ(view->lblSSID->text(), QStringLiteral("Caf\u00e9 <b>"));
  EXPECT_EQ(view->lblPassword->text(), QStringLiteral("a&b<c>"));
  for (const QLabel* l : {view->lblSignalFound, view->lblSSID, view->lblPassword})
    EXPECT_EQ(l->textFormat(), Qt::PlainText);
}

TEST_F(Form1ViewTest, StatusPanelsPaintTheirTableRow) {
  struct Row {
    bool canShare;
    bool sharingActive;
    std::uint8_t internet;
    QString sharing;
    QString internetText;
  };
  // The rows map inputs to panel texts. canShare with sharing active gives "Internet Sharing
  // Enabled"; canShare without it gives "Ready for Sharing"; no canShare gives blank whatever
  // sharingActive says. Internet 1 and 2 have their own texts, and any other value gives
  // "Unavailable".
  const Row rows[] = {
      {true, true, 1, "Internet Sharing Enabled", "Connected to Internet"},
      {true, false, 0, "Ready for Sharing", "Unavailable"},
      // Sharing recorded as active while the source is gone: the panel goes blank.
      {false, true, 2, "", "Internet Disconnected"},
      {false, false, 1, "", "Connected to Internet"},
      {false, false, 7, "", "Unavailable"},
  };
  // Three panels of 200, 160 and 200 pixels; panel 0 is not owner-drawn and stays empty.
  ASSERT_EQ(view->StatusBar1->PanelCount(), 3);
  EXPECT_EQ(view->StatusBar1->PanelRect(0).width(), 200);
  EXPECT_EQ(view->StatusBar1->PanelRect(1).width(), 160);
  EXPECT_EQ(view->StatusBar1->PanelRect(2).width(), 200);
  EXPECT_FALSE(view->StatusBar1->OwnerDraw(0));
  EXPECT_TRUE(view->StatusBar1->OwnerDraw(1));
  EXPECT_TRUE(view->StatusBar1->OwnerDraw(2));
  for (const Row& row : rows) {
    // The state is set before grab, because the grab paints the panels and the texts are taken
    // from PanelState during that paint.
    state = {row.canShare, row.sharingActive, row.internet};
    const QImage image = view->StatusBar1->grab().toImage();
    // PanelText on the view and on the status bar must agree for both drawn panels.
    EXPECT_EQ(view->PanelText(TForm1View::kSharingPanel), row.sharing) << row.sharing.toStdString();
    EXPECT_EQ(view->PanelText(TForm1View::kInternetPanel), row.internetText) << row.internetText.toStdString();
    EXPECT_EQ(view->StatusBar1->PanelText(1), row.sharing);
    EXPECT_EQ(view->StatusBar1->PanelText(2), row.internetText);
    EXPECT_EQ(view->StatusBar1->PanelText(0), QString());

    // A blank sharing panel has nothing drawn in it; a filled one has its icon and text.
    const QRect panel = view->StatusBar1->PanelRect(1).adjusted(0, 0, -3, 0);
    // The grab is in device pixels, so the logical panel rect is scaled by the device pixel ratio
    // before the copy.
    const qreal dpr = image.devicePixelRatio();
    const QImage area = image.copy(QRect(panel.topLeft() * dpr, panel.size() * dpr));
    bool uniform = true;
    for (int y = 0; y < area.height() && uniform; ++y)
      for (int x = 0; x < area.width() && uniform; ++x) uniform = area.pixel(x, y) == area.pixel(0, 0);
    // A blank sharing panel must be a single colour; a filled one has its icon and text, so it
    // must show at least two colours.
    EXPECT_EQ(uniform, row.sharing.isEmpty()) << row.sharing.toStdString();
  }
}

TEST_F(Form1ViewTest, InternetChangeAloneDoesNotRepaintTheStatusBar) {
  // canShare without sharing, and internet connected, are painted once below as the starting
  // panels.
  state = {true, false, 1};
  ShowWindow();
  view->StatusBar1->repaint();
  ASSERT_EQ(view->PanelText(TForm1View::kInternetPanel), QStringLiteral("Connected to Internet"));

  state.internetState = 2;
  view->ShowInternetState(2);
  // Gives any queued repaint a chance to run; none may update the internet panel.
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
  EXPECT_EQ(view->lblInternetStatus->text(), QStringLiteral("Internet is disconnected."));
  // The label follows at once, but the panel keeps the last painted text until the status bar is
  // repainted.
  EXPECT_EQ(view->PanelText(TForm1View::kInternetPanel), QStringLiteral("Connected to Internet"));

  view->StatusBar1->repaint();  // the refresh's forced repaint
  EXPECT_EQ(view->PanelText(TForm1View::kInternetPanel), QStringLiteral("Internet Disconnected"));
  // The sharing panel stays "Ready for Sharing" because canShare is true and sharing is not
  // active.
  EXPECT_EQ(view->PanelText(TForm1View::kSharingPanel), QStringLiteral("Ready for Sharing"));
}

TEST_F(Form1ViewTest, PanelsWithoutAStateSourceShowTheInitialState) {
  // With no PanelState callback the panels paint as canShare false and internet neither 1 nor 2,
  // which gives a blank sharing panel and "Unavailable".
  view->PanelState = nullptr;
  view->StatusBar1->grab();
  EXPECT_EQ(view->PanelText(TForm1View::kSharingPanel), QString());
  EXPECT_EQ(view->PanelText(TForm1View::kInternetPanel), QStringLiteral("Unavailable"));
}

TEST_F(Form1ViewTest, WindowGeometryAndPageControl) {
  ShowWindow();
  EXPECT_EQ(window->windowTitle(), QStringLiteral("KESTRUNE Test"));
  // The client area is 580×536 and is the central widget.
  EXPECT_EQ(view->ClientArea()->size(), QSize(580, 536));
  EXPECT_EQ(window->centralWidget(), view->ClientArea());
  const int menuHeight = window->menuBar()->isNativeMenuBar() ? 0 : window->menuBar()->height();
  // The window adds the menu bar's height unless the menu bar is native (then 0).
  EXPECT_EQ(window->size(), QSize(580, 536 + menuHeight));
  // Equal minimum and maximum sizes make the window fixed-size, which goes with the missing
  // maximize button.
  EXPECT_EQ(window->minimumSize(), window->maximumSize());

  const Qt::WindowFlags flags = window->windowFlags();
  EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
  EXPECT_TRUE(flags.testFlag(Qt::WindowMinimizeButtonHint));
  EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));

  QWidget* panel = view->ClientPanel();
  EXPECT_EQ(view->PageControl1->parentWidget(), panel);
  // The tab widget sticks out 4 pixels past the panel on the left, top and right, and 24 pixels
  // below it (a height of h + 28 starting at -4). This pushes its frame outside the panel.
  EXPECT_EQ(view->PageControl1->geometry(), QRect(-4, -4, panel->width() + 8, panel->height() + 28));
  // The tab bar is hidden and every tab is invisible, so pages change only through ShowPage and
  // the page actions.
  EXPECT_TRUE(view->PageControl1->tabBar()->isHidden());
  for (int i = 0; i < view->PageControl1->count(); ++i) EXPECT_FALSE(view->PageControl1->isTabVisible(i));
  // The visible page fills the panel exactly: no frame, no strip, nothing cut off.
  QWidget* page = view->PageControl1->currentWidget();
  EXPECT_EQ(page->mapTo(panel, QPoint(0, 0)), QPoint(0, 0));
  EXPECT_EQ(page->size(), panel->size());
  // Every page's content fits inside it.
  for (int i = 0; i < view->PageControl1->count(); ++i) {
    QWidget* p = view->PageControl1->widget(i);
    // Each page's minimum size hint must fit the panel's height, so no page content is cut off.
    EXPECT_LE(p->minimumSizeHint().height(), panel->height()) << p->objectName().toStdString();
  }

  // Centred on the screen at start (to the pixel that halving rounds).
  const QRect screen = window->screen()->availableGeometry();
  const QRect frame = window->frameGeometry();
  // Integer halving can put the centred frame one pixel off, hence the tolerance of 1.
  EXPECT_LE(std::abs(frame.left() - screen.left() - (screen.width() - frame.width()) / 2), 1);
  EXPECT_LE(std::abs(frame.top() - screen.top() - (screen.height() - frame.height()) / 2), 1);
}

TEST_F(Form1ViewTest, ActionsCaptionsAndPageGroup) {
  struct Row {
    QAction* action;
    const char* name;
    QString caption;
  };
  // Caption returns the caption with "\r\n", while the action's own text uses "\n". The
  // troubleshooter action has an empty caption.
  const Row rows[] = {
      {view->actStartSharing, "actStartSharing", "Start WiFi"},
      {view->actStopSharing, "actStopSharing", "Stop WiFi"},
      {view->actConnect, "actConnect", "Connect to wifi router"},
      {view->actDisconnect, "actDisconnect", "Disconnect"},
      {view->actRefresh2, "actRefresh2", "Refresh"},
      {view->actHome, "actHome", "Home \r\n&Instruction"},
      {view->actHotspotTab, "actHotspotTab", "WiFi Settings"},
      {view->actConnectToHotspot, "actConnectToHotspot", "How To \r\n&Connect"},
      {view->actOptions, "actOptions", "Options"},
      {view->actWriteToUs, "actWriteToUs", "Write comments to developer"},
      {view->actAbout, "actAbout", "A&bout"},
      {view->actExit, "actExit", "&Exit"},
      {view->actTroubleShooter, "actTroubleShooter", ""},
  };
  for (const Row& row : rows) {
    ASSERT_NE(row.action, nullptr) << row.name;
    EXPECT_EQ(window->findChild<QAction*>(QLatin1String(row.name)), row.action) << row.name;
    EXPECT_EQ(TForm1View::Caption(row.action), row.caption) << row.name;
    QString qt = row.caption;
    // replace changes qt in place, so each row compares against its own converted copy.
    EXPECT_EQ(row.action->text(), qt.replace(QStringLiteral("\r\n"), QStringLiteral("\n"))) << row.name;
  }

  const QList<QAction*> pages = view->PageActions->actions();
  // The three page actions form an exclusive group in page order; home starts checked, and so does
  // its button.
  ASSERT_EQ(pages, (QList<QAction*>{view->actHome, view->actHotspotTab, view->actConnectToHotspot}));
  EXPECT_TRUE(view->PageActions->isExclusive());
  EXPECT_TRUE(view->actHome->isChecked());
  EXPECT_TRUE(view->btnHome->isChecked());

  // ShowPage checks the page's action, and its top-bar button follows through the exclusive group.
  view->ShowPage(2);
  EXPECT_EQ(view->PageControl1->currentIndex(), 2);
  EXPECT_TRUE(view->actConnectToHotspot->isChecked());
  EXPECT_TRUE(view->btnConnectToHotspot->isChecked());
  EXPECT_FALSE(view->btnHome->isChecked());

  // The page buttons only run the action; showing the page is the owner's.
  QSignalSpy triggered(view->actHotspotTab, &QAction::triggered);
  // Clicking the button triggers the action once and checks it; the exclusive group unchecks the
  // previously checked one.
  view->btnHotspotTab->click();
  EXPECT_EQ(triggered.count(), 1);
  EXPECT_TRUE(view->btnHotspotTab->isChecked());
  EXPECT_FALSE(view->btnConnectToHotspot->isChecked());
  view->actStartSharing->setEnabled(false);
  // An ordinary action button follows its action's enabling as well.
  EXPECT_FALSE(view->btnStartSharing->isEnabled());
}

// Lists a menu's entries by text, with a separator listed as "-".
QStringList MenuEntries(const QMenu* menu) {
  QStringList entries;
  for (const QAction* a : menu->actions()) entries << (a->isSeparator() ? QStringLiteral("-") : a->text());
  return entries;
}

TEST_F(Form1ViewTest, MenusAndTray) {
  const QList<QAction*> top = window->menuBar()->actions();
  // The menu bar has exactly File, Controls and Help, in that order, each bound to its menu field.
  ASSERT_EQ(top.size(), 3);
  EXPECT_EQ(top[0]->text(), QStringLiteral("&File"));
  EXPECT_EQ(top[1]->text(), QStringLiteral("&Controls"));
  EXPECT_EQ(top[2]->text(), QStringLiteral("&Help"));
  EXPECT_EQ(top[0]->menu(), view->mnuFile);
  EXPECT_EQ(top[1]->menu(), view->mnuControls);
  EXPECT_EQ(top[2]->menu(), view->mnuHelp);

  EXPECT_EQ(MenuEntries(view->mnuFile), (QStringList{"Minimize To Tray", "-", "&Exit"}));
  EXPECT_EQ(view->mnuFile->actions().first(), view->mniMinimizeToTray1);
  EXPECT_EQ(window->findChild<QAction*>(QStringLiteral("mniMinimizeToTray1")), view->mniMinimizeToTray1);
  EXPECT_EQ(view->mnuFile->actions().last(), view->actExit);
  EXPECT_EQ(view->mnuControls->actions(),
            (QList<QAction*>{view->actHome, view->actHotspotTab, view->actConnectToHotspot,
                             view->actConnectedDevices, view->mnuControls->actions().at(4), view->actOptions}));
  EXPECT_TRUE(view->mnuControls->actions().at(4)->isSeparator());
  EXPECT_EQ(MenuEntries(view->mnuHelp), (QStringList{"Write comments to developer", "-", "A&bout"}));
  EXPECT_EQ(view->mnuHelp->actions().first(), view->actWriteToUs);

  ASSERT_NE(view->TrayIcon1, nullptr);
  EXPECT_EQ(view->TrayIcon1->contextMenu(), view->PopupMenu1);
  // Tray menu entries, with opening the main window as the default action.
  EXPECT_EQ(MenuEntries(view->PopupMenu1), (QStringList{"&Open Main Window", "Connected devices", "E&xit"}));
  EXPECT_EQ(view->PopupMenu1->defaultAction(), view->mniOpenMainWindow);
  EXPECT_EQ(view->TrayIcon1->toolTip(), QStringLiteral("KESTRUNE Test"));
  EXPECT_FALSE(view->TrayIcon1->icon().isNull());
  // The tray icon shows its tooltip, which is the name given to the view.
  EXPECT_TRUE(view->TrayIcon1->isVisible());

  // Renaming updates both the window title and the tray tooltip.
  view->SetApplicationName(QStringLiteral("Renamed"));
  EXPECT_EQ(window->windowTitle(), QStringLiteral("Renamed"));
  EXPECT_EQ(view->TrayIcon1->toolTip(), QStringLiteral("Renamed"));
}

TEST(Form1ViewCaption, DefaultsToTheApplicationTitle) {
  const QString previous = QCoreApplication::applicationName();
  // With no name passed, the view takes the application name; the previous name is restored
  // afterwards so other tests see it unchanged.
  QCoreApplication::setApplicationName(QStringLiteral("Shown Name"));
  QMainWindow window;
  TForm1View view(&window);
  EXPECT_EQ(window.windowTitle(), QStringLiteral("Shown Name"));
  EXPECT_EQ(view.TrayIcon1->toolTip(), QStringLiteral("Shown Name"));
  QCoreApplication::setApplicationName(previous);
}

TEST(Form1ViewIcons, EveryPictureRendersAtOneAndTwoTimesScale) {
  // Each icon, the named pictures' icons and four action icons must render at 16×16 at scale 1 and
  // 2, giving a pixmap of the scaled size with at least one non-transparent pixel.
  std::vector<std::pair<QString, QIcon>> icons = {
      {"app", TForm1View::ApplicationIcon()},
      {"small 29", TForm1View::SmallImage(TForm1View::kImageSharingEnabled)},
      {"small 30", TForm1View::SmallImage(TForm1View::kImageReadyForSharing)},
      {"internet 0", TForm1View::InternetImage(0)},
      {"internet 1", TForm1View::InternetImage(1)}};
  QMainWindow window;
  TForm1View view(&window);
  for (const char* name : {"imgWiredConnected", "imgWiredDisconnected", "imgWirelessConnected",
                           "imgWirelessDisconnected", "imgInternetConnected", "imgInternetDisconnected"}) {
    auto* picture = window.findChild<TPicture*>(QLatin1String(name));
    ASSERT_NE(picture, nullptr) << name;
    icons.emplace_back(QLatin1String(name), picture->Icon());
  }
  for (QAction* a : {view.actHome, view.actHotspotTab, view.actConnectToHotspot, view.actExit})
    icons.emplace_back(a->objectName(), a->icon());
  for (const auto& [name, icon] : icons) {
    ASSERT_FALSE(icon.isNull()) << name.toStdString();
    for (qreal dpr : {1.0, 2.0}) {
      const QPixmap pm = icon.pixmap(QSize(16, 16), dpr);
      EXPECT_EQ(pm.size(), QSize(16, 16) * dpr) << name.toStdString() << " x" << dpr;
      // Something visible was drawn.
      const QImage image = pm.toImage();
      bool opaque = false;
      for (int y = 0; y < image.height() && !opaque; ++y)
        for (int x = 0; x < image.width() && !opaque; ++x) opaque = qAlpha(image.pixel(x, y)) > 0;
      EXPECT_TRUE(opaque) << name.toStdString() << " x" << dpr;
    }
  }
  // SmallImage(0) and InternetImage(2) give null icons, unlike the other values asked for above.
  EXPECT_TRUE(TForm1View::SmallImage(0).isNull());
  EXPECT_TRUE(TForm1View::InternetImage(2).isNull());
}

}  // namespace
