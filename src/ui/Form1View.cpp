/*
 * Builds and drives a fixed-size Qt main window for sharing this computer's Internet connection
 * over Wi-Fi. It has a top bar of page buttons, three pages in a tab widget whose tabs are hidden,
 * a status bar with two owner-drawn panels, and a tray icon. TForm1View only builds widgets and
 * shows state: callers push values in through its Show* methods and act on the QAction objects,
 * and the push buttons mirror those actions through MakeActionButton. The three page actions form
 * an exclusive group that is kept in step with the current page in both directions.
 * TPanelStatusBar holds each panel's width, text and owner-draw flag, and calls back into the view
 * to paint owner-drawn panels; the view works out their text on each paint and hands it back as
 * the panel's accessible text.
 */
#include "ui/Form1View.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <initializer_list>
#include <utility>

#include "ui/Accessibility.h"
#include "ui/JoinCodeView.h"
#include "ui/Translate.h"

// Resources of a static library are registered by hand; outside any namespace.
static void InitIconResources() { Q_INIT_RESOURCE(kestrune_icons); }

namespace {

// Status labels switch between kConnectedColor and kOtherColor by connection state; kNavy marks
// the SSID and password values and the start-sharing hint.
const QColor kConnectedColor(0x00, 0x80, 0x00);
const QColor kOtherColor(0xFF, 0x00, 0x00);
const QColor kNavy(0x00, 0x00, 0x80);
// Dynamic property name under which BuildActions stores each action's untranslated source caption,
// read back by Caption().
constexpr char kCaptionProperty[] = "kestruneCaption";

// Builds a resource path from the bare icon name; for example "home" becomes
// ":/kestrune/icons/home.svg". An unknown name yields an icon with nothing to paint.
QIcon LoadIcon(const char* name) {
  // A function-local static is initialised exactly once, even across threads, so the resource
  // registration runs on the first icon load and never again.
  static const bool registered = (InitIconResources(), true);
  (void)registered;
  return QIcon(QStringLiteral(":/kestrune/icons/%1.svg").arg(QLatin1String(name)));
}

// Sets both roles: WindowText colours labels and Text colours text-edit contents, so one call
// serves a QLabel or a QPlainTextEdit.
void SetTextColor(QWidget* widget, const QColor& color) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, color);
  palette.setColor(QPalette::Text, color);
  widget->setPalette(palette);
}

void SetBold(QWidget* widget) {
  QFont font = widget->font();
  font.setBold(true);
  widget->setFont(font);
}

// Every text a label shows is taken literally: network names and keys come
// from the user and the air, and must never be read as markup.
QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text, bool wrap = false) {
  auto* label = new QLabel(parent);
  label->setObjectName(QLatin1String(name));
  label->setTextFormat(Qt::PlainText);
  label->setText(text);
  label->setWordWrap(wrap);
  return label;
}

// A read-only two-line description box of fixed 38 px height that scrolls when the text is longer.
QPlainTextEdit* MakeMemo(QWidget* parent, const char* name) {
  auto* memo = new QPlainTextEdit(parent);
  memo->setObjectName(QLatin1String(name));
  memo->setReadOnly(true);
  memo->setFixedHeight(38);
  memo->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  return memo;
}

// A push button that does what its action does and is enabled when the action
// is; it keeps its own caption unless followText.
QPushButton* MakeActionButton(QWidget* parent, const char* name, const QString& caption, QAction* action,
                              bool followText) {
  auto* button = new QPushButton(caption, parent);
  button->setObjectName(QLatin1String(name));
  button->setAutoDefault(false);
  // With a null action the result is a plain button: its enabled state, visibility and clicks are
  // left to the caller.
  if (action == nullptr) return button;
  // The lambda holds raw pointers, which is sound because the connection below uses the button as
  // its context and is dropped when the button is destroyed.
  const auto sync = [button, action, followText] {
    button->setEnabled(action->isEnabled());
    button->setVisible(action->isVisible());
    if (followText) button->setText(action->text());
  };
  // Run once now so the button starts out matching the action, since QAction::changed fires only
  // on later changes.
  sync();
  QObject::connect(action, &QAction::changed, button, sync);
  // A click is forwarded as a trigger, so any handler connected to the action's triggered signal
  // runs as it would from a menu or the top bar.
  QObject::connect(button, &QAbstractButton::clicked, action, [action] { action->trigger(); });
  return button;
}

// Two pictures on one spot; the disconnected one is created last and lies on top.
QWidget* MakeImagePair(QWidget* parent, const char* connectedName, const char* disconnectedName, const char* iconBase,
                       TPicture*& connected, TPicture*& disconnected) {
  // A 48×48 holder with no layout; both pictures are children placed at its top-left. iconBase
  // "internet" loads "internet_connected" and "internet_disconnected".
  auto* spot = new QWidget(parent);
  spot->setFixedSize(48, 48);
  const QString base = QLatin1String(iconBase);
  connected = new TPicture(LoadIcon((base + QStringLiteral("_connected")).toLatin1().constData()), 48, spot);
  connected->setObjectName(QLatin1String(connectedName));
  connected->move(0, 0);
  // A new child widget starts at (0, 0), so this picture covers the first without a move; being
  // created later, it stacks above it.
  disconnected = new TPicture(LoadIcon((base + QStringLiteral("_disconnected")).toLatin1().constData()), 48, spot);
  disconnected->setObjectName(QLatin1String(disconnectedName));
  return spot;
}

// Exactly one of the two stacked pictures is visible afterwards, so the stacking order no longer
// matters once this has run.
void ShowPair(TPicture* connected, TPicture* disconnected, bool isConnected) {
  connected->setVisible(isConnected);
  disconnected->setVisible(!isConnected);
}

// A page of the notebook, its rows laid out top to bottom.
QVBoxLayout* MakePage(QWidget*& page, const char* name, const QMargins& margins, int spacing) {
  // The page is created without a parent; QTabWidget::addTab later reparents it into the page
  // control.
  page = new QWidget();
  page->setObjectName(QLatin1String(name));
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(margins);
  layout->setSpacing(spacing);
  return layout;
}

// A panel of the connect page, its rows laid out top to bottom under a bold heading.
QVBoxLayout* MakePanel(QFrame* panel, const char* name, QLabel*& heading, const char* headingName,
                       const QString& headingText) {
  // The frame gets the object name that the pnlHost and pnlClient style rules in kSkin select on,
  // so the name must match.
  panel->setObjectName(QLatin1String(name));
  auto* layout = new QVBoxLayout(panel);
  layout->setContentsMargins(12, 10, 12, 10);
  layout->setSpacing(6);
  heading = MakeLabel(panel, headingName, headingText);
  SetBold(heading);
  layout->addWidget(heading);
  return layout;
}

// A page's row of buttons: one on the left, the others on the right, all of one width at least.
QHBoxLayout* MakeButtonRow(QPushButton* left, std::initializer_list<QPushButton*> right) {
  // The stretch after the left button pushes the rest to the right edge; every button gets a
  // minimum width of 96 px so short captions line up.
  auto* row = new QHBoxLayout();
  row->setSpacing(8);
  left->setMinimumWidth(96);
  row->addWidget(left);
  row->addStretch(1);
  for (QPushButton* b : right) {
    b->setMinimumWidth(96);
    row->addWidget(b);
  }
  return row;
}

// A sunken vertical rule, 36 px tall, to sit between the 38 px top-bar buttons.
QFrame* MakeDivider(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setFrameShape(QFrame::VLine);
  line->setFrameShadow(QFrame::Sunken);
  line->setFixedHeight(36);
  return line;
}

// Applied to the whole window. The selectors depend on object names set below (TopBar,
// PageControl1, pnlHost, pnlClient), so renaming a widget drops its styling. The pane's 24 px
// bottom margin pairs with the extra height given in PlacePageControl.
const char kSkin[] = R"(
QFrame#TopBar {
  background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #FFFFFF, stop:1 #EEEEEE);
  border: none; border-bottom: 2px solid #F08000;
}
QFrame#TopBar QToolButton {
  border: 1px solid transparent; border-radius: 4px; padding: 2px 6px;
}
QFrame#TopBar QToolButton:hover { background: #FFF3E4; border-color: #F6B86A; }
QFrame#TopBar QToolButton:checked { background: #FFE4C2; border-color: #F08000; }
QTabWidget#PageControl1::pane { border: none; margin: 4px 4px 24px 4px; }
QGroupBox {
  border: 1px solid #D4D4D4; border-radius: 4px; margin-top: 8px; padding: 6px 4px 2px 4px;
}
QGroupBox::title { subcontrol-origin: margin; left: 8px; padding: 0 3px; color: #B85F00; }
QPushButton {
  background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #FFFFFF, stop:1 #EBEBEB);
  border: 1px solid #B4B4B4; border-radius: 3px; padding: 3px 12px; min-height: 17px;
}
QPushButton:hover { border-color: #F08000; }
QPushButton:pressed { background: #FFE4C2; }
QPushButton:disabled { color: #A0A0A0; background: #F3F3F3; border-color: #D6D6D6; }
QPlainTextEdit { border: 1px solid #C8C8C8; border-radius: 2px; background: #FFFFFF; }
QFrame#pnlHost, QFrame#pnlClient { border: 1px solid #D8D8D8; border-radius: 4px; }
TPanelStatusBar { background: #F1F1F1; border-top: 1px solid #D0D0D0; }
)";

}  // namespace

QString QtText(const char* text) {
  QString result = Translate(text);
  result.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  return result;
}

// ---------------------------------------------------------------------------

TPanelStatusBar::TPanelStatusBar(QWidget* parent) : QStatusBar(parent) {
  // With no size grip and a fixed 20 px height, every panel rectangle is 19 px tall below the
  // one-pixel top line.
  setSizeGripEnabled(false);
  setFixedHeight(20);
}

// Resets the owner-draw flags and texts to the new panel count, so flags and texts set earlier are
// lost; set the widths first.
void TPanelStatusBar::SetPanelWidths(const std::vector<int>& widths) {
  FWidths = widths;
  FOwnerDraw.assign(widths.size(), false);
  FTexts.assign(widths.size(), QString());
  update();
}

QRect TPanelStatusBar::PanelRect(int index) const {
  if (index < 0 || index >= PanelCount()) return {};
  // Panels sit side by side from x = 0. With widths {200, 160, 200}, index 2 starts at 200 + 160 =
  // 360 and is 200 wide, giving QRect(360, 1, 200, 19).
  int left = 0;
  for (int i = 0; i < index; ++i) left += FWidths[static_cast<std::size_t>(i)];
  // The top line is the bar's border, as a panel's bevel would be.
  return QRect(left, 1, FWidths[static_cast<std::size_t>(index)], height() - 1);
}

// Out-of-range indexes are ignored, as they are by every per-panel accessor here.
void TPanelStatusBar::SetOwnerDraw(int index, bool ownerDraw) {
  if (index < 0 || index >= PanelCount()) return;
  FOwnerDraw[static_cast<std::size_t>(index)] = ownerDraw;
  update();
}

bool TPanelStatusBar::OwnerDraw(int index) const {
  return index >= 0 && index < PanelCount() && FOwnerDraw[static_cast<std::size_t>(index)];
}

void TPanelStatusBar::SetPanelText(int index, const QString& text) {
  if (index < 0 || index >= PanelCount()) return;
  QString& stored = FTexts[static_cast<std::size_t>(index)];
  // Returning early on unchanged text matters because the owner-draw callback calls this on every
  // repaint; without it each paint would raise accessibility events.
  if (stored == text) return;
  stored = text;
  // A screen reader hears the new text, as a sighted user sees the panel change.
  if (!QAccessible::isActive()) return;
  // Events go only when an assistive client is active; the panel is looked up as the bar's
  // accessible child at the same index, and then the bar itself is notified.
  QAccessibleInterface* bar = QAccessible::queryAccessibleInterface(this);
  if (bar == nullptr) return;
  if (QAccessibleInterface* panel = bar->child(index)) {
    QAccessibleEvent changed(panel, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&changed);
  }
  QAccessibleEvent changed(bar, QAccessible::NameChanged);
  QAccessible::updateAccessibility(&changed);
}

QString TPanelStatusBar::PanelText(int index) const {
  if (index < 0 || index >= PanelCount()) return {};
  return FTexts[static_cast<std::size_t>(index)];
}

// The base paint runs first, then each panel is drawn over it: owner-drawn panels through
// OnDrawPanel when one is set, and the rest as left-aligned single-line text inset 4 px left and 2
// px right.
void TPanelStatusBar::paintEvent(QPaintEvent* event) {
  QStatusBar::paintEvent(event);
  QPainter painter(this);
  for (int i = 0; i < PanelCount(); ++i) {
    const QRect rect = PanelRect(i);
    painter.save();
    if (OwnerDraw(i) && OnDrawPanel) {
      OnDrawPanel(painter, i, rect);
    } else {
      painter.drawText(rect.adjusted(4, 0, -2, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, PanelText(i));
    }
    // Restoring before the separator keeps any pen, font or brush left by the callback from
    // leaking into the divider or the next panel.
    painter.restore();
    // A light grey divider one pixel inside each panel's right edge, inset 3 px top and bottom;
    // for panel 0 it runs at x = 198 from y = 4 to 16.
    painter.setPen(QColor(0xCC, 0xCC, 0xCC));
    painter.drawLine(rect.right() - 1, rect.top() + 3, rect.right() - 1, rect.bottom() - 3);
  }
}

// ---------------------------------------------------------------------------

TPicture::TPicture(const QIcon& icon, int size, QWidget* parent) : QLabel(parent), FIcon(icon) {
  // A square picture label; it paints its own icon and does not use QLabel's pixmap.
  setFixedSize(size, size);
}

void TPicture::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // The icon is scaled to the widget's full rectangle on every paint.
  FIcon.paint(&painter, rect());
}

// ---------------------------------------------------------------------------

QIcon TForm1View::ApplicationIcon() { return LoadIcon("app"); }

// Only the two sharing states have pictures; any other index returns an empty icon, which paints
// nothing.
QIcon TForm1View::SmallImage(int index) {
  switch (index) {
    case kImageSharingEnabled:
      return LoadIcon("sharing_enabled");
    case kImageReadyForSharing:
      return LoadIcon("ready");
    default:
      return {};
  }
}

// Index 0 is the connected globe and 1 the disconnected one; any other index gives an empty icon.
QIcon TForm1View::InternetImage(int index) {
  switch (index) {
    case 0:
      return LoadIcon("internet16_connected");
    case 1:
      return LoadIcon("internet16_disconnected");
    default:
      return {};
  }
}

// Actions made in BuildActions return their untranslated source caption, which stays fixed
// whatever language is shown; actions without the property, such as the menu items, fall back to
// their displayed text. A null action gives an empty string.
QString TForm1View::Caption(const QAction* action) {
  if (action == nullptr) return {};
  const QVariant caption = action->property(kCaptionProperty);
  return caption.isValid() ? caption.toString() : action->text();
}

// Construction order matters: actions come before the menus and pages that use them, PageControl1
// before the pages that add tabs to it, and the connect page before ClearSignalFound reads
// lblSignalFound.
TForm1View::TForm1View(QMainWindow* window, const QString& applicationName) : QObject(window), FWindow(window) {
  setObjectName(QStringLiteral("Form1View"));
  kestrune::ui::InstallAccessibility();
  QFont font(QStringLiteral("Tahoma"));
  // Narrow faces first where Tahoma is missing: the status panels are only 160 and 200 pixels wide.
  font.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("Liberation Sans"), QStringLiteral("Arial"),
                    QStringLiteral("Noto Sans"), QStringLiteral("DejaVu Sans Condensed"), QStringLiteral("DejaVu Sans"),
                    QStringLiteral("Sans Serif")});
  font.setPointSize(8);
  FWindow->setFont(font);
  FWindow->setWindowIcon(ApplicationIcon());
  // A style sheet on the window cascades to every child widget, including dialogs parented to it.
  FWindow->setStyleSheet(QLatin1String(kSkin));
  // Minimise and close only; the size is fixed.
  FWindow->setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);

  BuildActions();
  BuildMenus();

  FClientArea = new QWidget(FWindow);
  FClientArea->setObjectName(QStringLiteral("ClientArea"));
  auto* clientLayout = new QVBoxLayout(FClientArea);
  clientLayout->setContentsMargins(0, 0, 0, 0);
  clientLayout->setSpacing(0);
  clientLayout->addWidget(BuildTopBar());

  FClientPanel = new QWidget(FClientArea);
  FClientPanel->setObjectName(QStringLiteral("ClientPanel"));
  clientLayout->addWidget(FClientPanel, 1);
  // The page control is a child of FClientPanel but is not placed in a layout; PlacePageControl
  // sets its geometry by hand, and the resize filter below keeps it there.
  PageControl1 = new QTabWidget(FClientPanel);
  PageControl1->setObjectName(QStringLiteral("PageControl1"));
  BuildHomePage();
  BuildHotspotSetupPage();
  BuildConnectPage();
  FClientPanel->installEventFilter(this);
  FWindow->installEventFilter(this);
  // The array order must match the order the pages are added as tabs: home 0, hotspot setup 1,
  // connect 2.
  connect(PageControl1, &QTabWidget::currentChanged, this, [this](int index) {
    QAction* page[] = {actHome, actHotspotTab, actConnectToHotspot};
    if (index >= 0 && index < 3) page[index]->setChecked(true);
  });

  BuildStatusBar();
  clientLayout->addWidget(StatusBar1);
  FWindow->setCentralWidget(FClientArea);

  // Step 2.
  ClearSignalFound();
  // Called again at the end; this early call makes the home action checked before the tray and
  // sizing steps run.
  ShowPage(0);
  // Step 3.
  imgWirelessDisconnected->move(imgWirelessConnected->pos());
  imgWiredDisconnected->move(imgWiredConnected->pos());
  imgInternetDisconnected->move(imgInternetConnected->pos());
  // Raising keeps each disconnected picture above its connected twin while both are visible,
  // before ShowPair hides one of them.
  imgWirelessDisconnected->raise();
  imgWiredDisconnected->raise();
  imgInternetDisconnected->raise();
  // Pictures say what they show to those who cannot see them.
  const std::pair<TPicture*, const char*> pictureNames[] = {
      {imgInternetConnected, N_("Internet: Connected")},
      {imgInternetDisconnected, N_("Internet: Disconnected")},
      {imgWiredConnected, N_("Source connection: Connected")},
      {imgWiredDisconnected, N_("Source connection: Disconnected")},
      {imgWirelessConnected, N_("Wireless connection: Connected")},
      {imgWirelessDisconnected, N_("Wireless connection: Disconnected")}};
  for (const auto& [picture, name] : pictureNames) picture->setAccessibleName(Translate(name));
  // Step 5.
  BuildTray();
  // An empty name falls back to the QCoreApplication name, which sets both the window title and
  // the tray tooltip.
  SetApplicationName(applicationName.isEmpty() ? QCoreApplication::applicationName() : applicationName);
  // Shown only after SetApplicationName, so the icon appears with its tooltip already set.
  TrayIcon1->show();
  // Step 12.
  for (int i = 0; i < PageControl1->count(); ++i) PageControl1->setTabVisible(i, false);
  // With every tab and the tab bar hidden, pages change only through ShowPage, the page actions
  // and the top-bar buttons.
  PageControl1->tabBar()->hide();
  // With its tabs hidden, the page control itself would take a Tab press and show no focus.
  PageControl1->setFocusPolicy(Qt::NoFocus);
  PageControl1->tabBar()->setFocusPolicy(Qt::NoFocus);
  // The client area has a fixed size, and SetFixedSize on the window's layout locks the window to
  // its size hint; adjustSize applies it at once.
  FClientArea->setFixedSize(kClientWidth, kClientHeight);
  FWindow->layout()->setSizeConstraint(QLayout::SetFixedSize);
  FWindow->adjustSize();
  // Called here because FClientPanel has only now reached its final size; the resize filter keeps
  // the page control in place afterwards.
  PlacePageControl();
  CenterOnScreen();
  // Step 13.
  ShowPage(0);
}

// The status bar may outlive the view, so its callback, which captures this, is cleared when the
// guard still points at a bar; any later paint then falls back to plain text.
TForm1View::~TForm1View() {
  if (FStatusBarGuard) FStatusBarGuard->OnDrawPanel = nullptr;
}

void TForm1View::SetApplicationName(const QString& name) {
  FWindow->setWindowTitle(name);
  // The tray icon is null until BuildTray has run, so an early call sets only the window title.
  if (TrayIcon1 != nullptr) TrayIcon1->setToolTip(name);
}

// Centres the whole frame, decoration included, within the available area of the window's screen,
// or of the primary screen if it has none. With no screen at all the window is left where it is.
void TForm1View::CenterOnScreen() {
  QScreen* screen = FWindow->screen();
  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return;
  QRect frame = FWindow->frameGeometry();
  frame.moveCenter(screen->availableGeometry().center());
  FWindow->move(frame.topLeft());
}

void TForm1View::BuildActions() {
  // Each action is owned by and added to the window, so its shortcut and mnemonic work anywhere in
  // it; the displayed text goes through QtText while the property keeps the raw source caption.
  const auto make = [this](QAction*& action, const char* name, const char* caption) {
    action = new QAction(QtText(caption), FWindow);
    action->setObjectName(QLatin1String(name));
    action->setProperty(kCaptionProperty, QString::fromUtf8(caption));
    FWindow->addAction(action);
  };
  make(actStartSharing, "actStartSharing", N_("Start WiFi"));
  make(actStopSharing, "actStopSharing", N_("Stop WiFi"));
  make(actConnect, "actConnect", N_("Connect to wifi router"));
  make(actDisconnect, "actDisconnect", N_("Disconnect"));
  make(actRefresh2, "actRefresh2", N_("Refresh"));
  // The "\r\n" in the source caption becomes a line break in the displayed text, which gives the
  // top-bar button two lines.
  make(actHome, "actHome", N_("Home \r\n&Instruction"));
  make(actHotspotTab, "actHotspotTab", N_("WiFi Settings"));
  make(actConnectToHotspot, "actConnectToHotspot", N_("How To \r\n&Connect"));
  make(actOptions, "actOptions", N_("Options"));
  make(actWriteToUs, "actWriteToUs", N_("Write comments to developer"));
  make(actAbout, "actAbout", N_("A&bout"));
  make(actExit, "actExit", N_("&Exit"));
  make(actTroubleShooter, "actTroubleShooter", "");
  make(actConnectedDevices, "actConnectedDevices", N_("Connected devices"));
  // Sets the text again through Translate directly; as the caption has no CRLF, this matches what
  // QtText produced.
  actConnectedDevices->setText(Translate("Connected devices"));

  actHome->setIcon(LoadIcon("home"));
  actHotspotTab->setIcon(LoadIcon("settings"));
  actConnectToHotspot->setIcon(LoadIcon("connect"));
  actExit->setIcon(LoadIcon("exit"));

  // Exclusive, so checking one page action unchecks the other two; the group also marks these
  // three buttons as page buttons in BuildTopBar.
  PageActions = new QActionGroup(this);
  PageActions->setObjectName(QStringLiteral("PageActions"));
  PageActions->setExclusive(true);
  for (QAction* page : {actHome, actHotspotTab, actConnectToHotspot}) {
    page->setCheckable(true);
    PageActions->addAction(page);
  }
}

// Menu order follows the calls. actExit, the page actions, actConnectedDevices and actOptions are
// the same objects the buttons and tray use, so enabling or hiding one changes every place it
// appears.
void TForm1View::BuildMenus() {
  QMenuBar* bar = FWindow->menuBar();
  mnuFile = bar->addMenu(QtText("&File"));
  mnuFile->setObjectName(QStringLiteral("mnuFile"));
  // A plain menu item with no handler connected here; its triggered signal is left to the caller.
  mniMinimizeToTray1 = mnuFile->addAction(QtText("Minimize To Tray"));
  mniMinimizeToTray1->setObjectName(QStringLiteral("mniMinimizeToTray1"));
  mnuFile->addSeparator();
  mnuFile->addAction(actExit);

  mnuControls = bar->addMenu(QtText("&Controls"));
  mnuControls->setObjectName(QStringLiteral("mnuControls"));
  mnuControls->addAction(actHome);
  mnuControls->addAction(actHotspotTab);
  mnuControls->addAction(actConnectToHotspot);
  mnuControls->addAction(actConnectedDevices);
  mnuControls->addSeparator();
  mnuControls->addAction(actOptions);

  mnuHelp = bar->addMenu(QtText("&Help"));
  mnuHelp->setObjectName(QStringLiteral("mnuHelp"));
  mnuHelp->addAction(actWriteToUs);
  mnuHelp->addSeparator();
  mnuHelp->addAction(actAbout);
}

QWidget* TForm1View::BuildTopBar() {
  auto* bar = new QFrame(FClientArea);
  bar->setObjectName(QStringLiteral("TopBar"));
  auto* layout = new QHBoxLayout(bar);
  layout->setContentsMargins(6, 3, 6, 4);
  layout->setSpacing(4);
  // Each tool button takes its action as default action, so its icon, text, check state and
  // enabled state follow the action and a click triggers it.
  const auto make = [bar](QToolButton*& button, const char* name, QAction* action) {
    button = new QToolButton(bar);
    // Before the button takes its action's check mark, so it is known as a page button from the start.
    if (action->actionGroup() != nullptr) kestrune::ui::MarkPageButton(button);
    button->setObjectName(QLatin1String(name));
    button->setDefaultAction(action);
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setIconSize(QSize(24, 24));
    button->setAutoRaise(true);
    button->setFixedHeight(38);
  };
  make(btnHome, "btnHome", actHome);
  make(btnHotspotTab, "btnHotspotTab", actHotspotTab);
  make(btnConnectToHotspot, "btnConnectToHotspot", actConnectToHotspot);
  make(btnExit, "btnExit", actExit);
  layout->addWidget(btnHome);
  layout->addWidget(MakeDivider(bar));
  layout->addWidget(btnHotspotTab);
  layout->addWidget(MakeDivider(bar));
  layout->addWidget(btnConnectToHotspot);
  layout->addStretch(1);
  layout->addWidget(btnExit);
  return bar;
}

// Page 0. Its two large buttons open the other pages through their page actions, and btnRefresh4
// triggers actRefresh2.
void TForm1View::BuildHomePage() {
  auto* layout = MakePage(tbHome, "tbHome", QMargins(18, 12, 18, 10), 8);

  lblInstruction = MakeLabel(tbHome, "lblInstruction",
                             QtText("Instruction\r\n\r\nThis utility turns your computer into a wireless router.\r\n"
                                    "To make your current computer a wireless router, please click the button "
                                    "below to find how.\r\n"),
                             true);
  layout->addWidget(lblInstruction);
  // followText is false, so the button keeps this longer caption while its enabled state and
  // visibility follow actHotspotTab.
  btnHotspotTab1 = MakeActionButton(tbHome, "btnHotspotTab1", QtText("Setup my computer as a KESTRUNE."),
                                    actHotspotTab, false);
  btnHotspotTab1->setIcon(LoadIcon("settings"));
  btnHotspotTab1->setIconSize(QSize(20, 20));
  btnHotspotTab1->setMinimumWidth(280);
  layout->addWidget(btnHotspotTab1, 0, Qt::AlignLeft);
  layout->addSpacing(10);

  lblConnectInstruction =
      MakeLabel(tbHome, "lblConnectInstruction",
                QtText("After your KESTRUNE has been started, please click the button below to find how to "
                               "connect to Internet through the KESTRUNE."),
                true);
  layout->addWidget(lblConnectInstruction);
  btnConnectToHotspot1 = MakeActionButton(
      tbHome, "btnConnectToHotspot1", QtText("Click here to connect to KESTRUNE."), actConnectToHotspot, false);
  btnConnectToHotspot1->setIcon(LoadIcon("connect"));
  btnConnectToHotspot1->setIconSize(QSize(20, 20));
  btnConnectToHotspot1->setMinimumWidth(280);
  layout->addWidget(btnConnectToHotspot1, 0, Qt::AlignLeft);
  layout->addSpacing(14);

  // The internet status picture and label are set by ShowInternetState; until then both pictures
  // are visible, disconnected on top.
  gbInternetStatus = new QGroupBox(QtText("My Internet Status"), tbHome);
  gbInternetStatus->setObjectName(QStringLiteral("gbInternetStatus"));
  auto* group = new QHBoxLayout(gbInternetStatus);
  group->setContentsMargins(10, 8, 10, 8);
  group->setSpacing(12);
  group->addWidget(MakeImagePair(gbInternetStatus, "imgInternetConnected", "imgInternetDisconnected", "internet",
                                 imgInternetConnected, imgInternetDisconnected));
  lblInternetStatus = MakeLabel(gbInternetStatus, "lblInternetStatus", QtText("Internet Status"));
  SetBold(lblInternetStatus);
  group->addWidget(lblInternetStatus, 1);
  layout->addWidget(gbInternetStatus);

  btnRefresh4 = MakeActionButton(tbHome, "btnRefresh4", QtText("Refresh Internet Status"), actRefresh2, false);
  layout->addWidget(btnRefresh4, 0, Qt::AlignRight);
  layout->addStretch(1);
  PageControl1->addTab(tbHome, QtText("Home"));
}

// Page 1: a source-connection group and a wireless group of the same layout, a sharing hint, and
// the refresh/start/stop button row.
void TForm1View::BuildHotspotSetupPage() {
  auto* layout = MakePage(tbHotspotSetup, "tbHotspotSetup", QMargins(18, 10, 18, 8), 6);

  // Builds one status group and hands its widgets back through the reference parameters, so the
  // caller's members are set as a side effect.
  const auto group = [this](const char* name, const QString& title, const char* connectedName,
                            const char* disconnectedName, const char* iconBase, TPicture*& connected,
                            TPicture*& disconnected, QLabel*& status, const char* statusName, QPlainTextEdit*& memo,
                            const char* memoName, QPushButton*& select, const char* selectName) {
    auto* box = new QGroupBox(title, tbHotspotSetup);
    box->setObjectName(QLatin1String(name));
    auto* grid = new QGridLayout(box);
    grid->setContentsMargins(10, 6, 10, 6);
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(4);
    // The picture pair spans both grid rows in column 0; the status label and Select button share
    // row 0, and the description memo spans columns 1 and 2 of row 1.
    grid->addWidget(MakeImagePair(box, connectedName, disconnectedName, iconBase, connected, disconnected), 0, 0, 2, 1,
                    Qt::AlignTop);
    status = MakeLabel(box, statusName, QString());
    SetBold(status);
    grid->addWidget(status, 0, 1);
    // No action is bound, so the two Select buttons are plain buttons whose clicks the caller must
    // connect.
    select = MakeActionButton(box, selectName, QtText("Select..."), nullptr, false);
    grid->addWidget(select, 0, 2, Qt::AlignRight);
    memo = MakeMemo(box, memoName);
    grid->addWidget(memo, 1, 1, 1, 2);
    grid->setColumnStretch(1, 1);
    return box;
  };

  lblSelectSource = MakeLabel(tbHotspotSetup, "lblSelectSource",
                              QtText("To turn your current notebook into a KESTRUNE, please select the "
                                             "connection through which Internet goes live on this computer."),
                              true);
  layout->addWidget(lblSelectSource);
  gbSourceConnection =
      group("gbSourceConnection", QtText("My connection  through which Internet goes live"),
            "imgWiredConnected", "imgWiredDisconnected", "wired", imgWiredConnected, imgWiredDisconnected,
            lblWiredStatus, "lblWiredStatus", mmoSrcConnDescription, "mmoSrcConnDescription", btnSource, "btnSource");
  layout->addWidget(gbSourceConnection);

  lblSelectDest = MakeLabel(tbHotspotSetup, "lblSelectDest",
                            QtText("And then select your wifi adapter connection if the auto detection below "
                                           "is not correct."),
                            true);
  layout->addWidget(lblSelectDest);
  gbWirelessConnection =
      group("gbWirelessConnection", QtText("My Wireless Connection Status"), "imgWirelessConnected",
            "imgWirelessDisconnected", "wireless", imgWirelessConnected, imgWirelessDisconnected, lblWirelessStatus,
            "lblWirelessStatus", mmoWirelessDescription, "mmoWirelessDescription", btnSelectDest, "btnSelectDest");
  // Two buttons read "Select...": say which connection each one picks.
  btnSource->setAccessibleDescription(QtText("Select the connection through which Internet goes live"));
  btnSelectDest->setAccessibleDescription(QtText("Select the wifi adapter connection"));
  // The wireless group starts out as "Not found." in the warning colour until ShowWirelessGroup
  // replaces it.
  lblWirelessStatus->setText(QtText("Not found."));
  SetTextColor(lblWirelessStatus, kOtherColor);
  mmoWirelessDescription->setPlainText(QtText("Please make sure the Wi-Fi switch is turned on."));
  layout->addWidget(gbWirelessConnection);

  // Empty until ShowAvailability fills it; the 30 px minimum keeps room for two lines so the
  // buttons below do not jump.
  lblStartSharing = MakeLabel(tbHotspotSetup, "lblStartSharing", QString(), true);
  SetTextColor(lblStartSharing, kNavy);
  lblStartSharing->setMinimumHeight(30);
  layout->addWidget(lblStartSharing);

  // followText is true, so these buttons show their action's text and update if the action's text
  // is changed.
  btnRefresh2 = MakeActionButton(tbHotspotSetup, "btnRefresh2", actRefresh2->text(), actRefresh2, true);
  btnStartSharing = MakeActionButton(tbHotspotSetup, "btnStartSharing", actStartSharing->text(), actStartSharing, true);
  btnStopSharing = MakeActionButton(tbHotspotSetup, "btnStopSharing", actStopSharing->text(), actStopSharing, true);
  layout->addLayout(MakeButtonRow(btnRefresh2, {btnStartSharing, btnStopSharing}));
  layout->addStretch(1);
  PageControl1->addTab(tbHotspotSetup, QtText("Hotspot Setup"));
}

// Page 2: a host panel showing the network name, password and a join-code picture, and a client
// panel with a signal notice and connect/disconnect buttons.
void TForm1View::BuildConnectPage() {
  auto* layout = MakePage(tbConnectToHotspot, "tbConnectToHotspot", QMargins(14, 10, 14, 8), 10);

  auto* host = new QFrame(tbConnectToHotspot);
  pnlHost = host;
  auto* hostLayout =
      MakePanel(host, "pnlHost", lblHostHeading, "lblHostHeading", QtText("1. I AM A KESTRUNE."));
  lblHostInstruction =
      MakeLabel(host, "lblHostInstruction",
                QtText("If current computer is acting as a wifi router and you want to share the Internet to "
                               "your other Wi-Fi enabled devices, such as iPhone, PDA or Mac Book, switch on the "
                               "Wi-Fi on thoes devices, search for the wireless signal below to connect."),
                true);
  hostLayout->addWidget(lblHostInstruction);
  auto* values = new QGridLayout();
  values->setHorizontalSpacing(4);
  values->setVerticalSpacing(4);
  lblSSIDCaption = MakeLabel(host, "lblSSIDCaption", QtText("Wireless network name (SSID): "));
  lblSSID = MakeLabel(host, "lblSSID", QString());
  lblPasswordCaption = MakeLabel(host, "lblPasswordCaption", QtText("Connection Password: "));
  lblPassword = MakeLabel(host, "lblPassword", QString());
  // Both values can be selected with the mouse and copied; as MakeLabel labels they stay plain
  // text, whatever characters the name or key holds.
  for (QLabel* value : {lblSSID, lblPassword}) {
    SetTextColor(value, kNavy);
    value->setTextInteractionFlags(Qt::TextSelectableByMouse);
  }
  values->addWidget(lblSSIDCaption, 0, 0);
  values->addWidget(lblSSID, 0, 1);
  values->addWidget(lblPasswordCaption, 1, 0);
  values->addWidget(lblPassword, 1, 1);
  values->setColumnStretch(1, 1);
  btnOptions = MakeActionButton(host, "btnOptions", actOptions->text(), actOptions, true);
  btnOptions->setMinimumWidth(96);
  values->addWidget(btnOptions, 0, 2, 2, 1, Qt::AlignRight | Qt::AlignVCenter);
  // The join code beside the name and key; a click opens it large.
  imgJoinCode = new kestrune::ui::TJoinCodePicture(host);
  imgJoinCode->setFixedSize(116, 116);
  imgJoinCode->setToolTip(Translate(N_("Click to enlarge")));
  // The large join-code window is a child of the main window, so it is destroyed with it; it is
  // filled by ShowJoinCode and raised by ShowJoinCodeWindow.
  JoinCodeWindow = new kestrune::ui::TJoinCodeWindow(FWindow);
  connect(imgJoinCode, &QAbstractButton::clicked, this, &TForm1View::ShowJoinCodeWindow);
  auto* valuesColumn = new QVBoxLayout();
  valuesColumn->addLayout(values);
  valuesColumn->addStretch(1);
  auto* valuesRow = new QHBoxLayout();
  valuesRow->addLayout(valuesColumn, 1);
  valuesRow->addSpacing(8);
  valuesRow->addWidget(imgJoinCode, 0, Qt::AlignVCenter);
  hostLayout->addLayout(valuesRow);
  layout->addWidget(host);

  auto* client = new QFrame(tbConnectToHotspot);
  pnlClient = client;
  auto* clientLayout = MakePanel(client, "pnlClient", lblClientHeading, "lblClientHeading",
                                 QtText("2. I WANT TO CONNECT TO A KESTRUNE."));
  lblClientInstruction = MakeLabel(client, "lblClientInstruction",
                                   QtText("If there is a KESTRUNE running nearby and broadcasting a wifi "
                                                  "signal, click the button below to connect to that KESTRUNE."),
                                   true);
  clientLayout->addWidget(lblClientInstruction);
  lblSignalFound = MakeLabel(client, "lblSignalFound", QString());
  SetTextColor(lblSignalFound, kConnectedColor);
  SetBold(lblSignalFound);
  // A one-line minimum height keeps the panel from shrinking when ClearSignalFound empties the
  // label; the hint label below does the same.
  lblSignalFound->setMinimumHeight(lblSignalFound->fontMetrics().height());
  clientLayout->addWidget(lblSignalFound);
  lblInternetSharedHint = MakeLabel(client, "lblInternetSharedHint", QString(), true);
  lblInternetSharedHint->setMinimumHeight(lblInternetSharedHint->fontMetrics().height());
  clientLayout->addWidget(lblInternetSharedHint);
  // The refresh button here is the third one driven by actRefresh2, alongside btnRefresh2 and
  // btnRefresh4.
  sBitBtn2 = MakeActionButton(client, "sBitBtn2", actRefresh2->text(), actRefresh2, true);
  btnConnect = MakeActionButton(client, "btnConnect", QtText("Connect to KESTRUNE"), actConnect, false);
  btnDisconnect1 = MakeActionButton(client, "btnDisconnect1", actDisconnect->text(), actDisconnect, true);
  clientLayout->addLayout(MakeButtonRow(sBitBtn2, {btnConnect, btnDisconnect1}));
  layout->addWidget(client);
  layout->addStretch(1);
  PageControl1->addTab(tbConnectToHotspot, QtText("Connect to Hotspot"));
}

// Three panels of 200, 160 and 200 px, 560 in all. The sharing and internet panels are
// owner-drawn; the remaining panel shows plain text set through SetPanelText.
void TForm1View::BuildStatusBar() {
  StatusBar1 = new TPanelStatusBar(FClientArea);
  StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
  StatusBar1->SetPanelWidths({200, 160, 200});
  StatusBar1->SetOwnerDraw(kSharingPanel, true);
  StatusBar1->SetOwnerDraw(kInternetPanel, true);
  // The lambda captures this; the destructor clears it through FStatusBarGuard so the bar never
  // calls back into a destroyed view.
  StatusBar1->OnDrawPanel = [this](QPainter& painter, int panelId, const QRect& rect) {
    sStatusBar1DrawPanel(painter, panelId, rect);
  };
  FStatusBarGuard = StatusBar1;
}

void TForm1View::BuildTray() {
  PopupMenu1 = new QMenu(FWindow);
  PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
  mniOpenMainWindow = PopupMenu1->addAction(QtText("&Open Main Window"));
  mniOpenMainWindow->setObjectName(QStringLiteral("mniOpenMainWindow"));
  // The default action is shown in bold in the menu; the tray menu shares actConnectedDevices with
  // the Controls menu.
  PopupMenu1->setDefaultAction(mniOpenMainWindow);
  PopupMenu1->addAction(actConnectedDevices);
  mniTrayExit = PopupMenu1->addAction(QtText("E&xit"));
  mniTrayExit->setObjectName(QStringLiteral("mniTrayExit"));

  // The tray icon is parented to the window, so it goes away with it.
  TrayIcon1 = new QSystemTrayIcon(ApplicationIcon(), FWindow);
  TrayIcon1->setObjectName(QStringLiteral("TrayIcon1"));
  TrayIcon1->setContextMenu(PopupMenu1);
}

// The pane's margins in kSkin are 4 px on the top, left and right and 24 px at the bottom. For a
// 560×300 panel the page control gets (-4, -4, 568, 328), so the pane's contents fall exactly on
// the panel at (0, 0, 560, 300).
void TForm1View::PlacePageControl() {
  // Border and tab strip lie outside the visible panel.
  PageControl1->setGeometry(-4, -4, FClientPanel->width() + 8, FClientPanel->height() + 28);
}

// Watches two objects: the client panel, to place the page control again on each resize, and the
// window, to centre it once on its first show.
bool TForm1View::eventFilter(QObject* watched, QEvent* event) {
  if (watched == FClientPanel && event->type() == QEvent::Resize) PlacePageControl();
  // The frame's size is known only once the window exists on screen.
  if (watched == FWindow && event->type() == QEvent::Show && !FCentredOnShow) {
    FCentredOnShow = true;
    CenterOnScreen();
  }
  // The base returns false, so both watched events still reach their targets.
  return QObject::eventFilter(watched, event);
}

// Out-of-range indexes are ignored. The page array has three entries, matching the three tabs
// added in the constructor.
void TForm1View::ShowPage(int index) {
  if (index < 0 || index >= PageControl1->count()) return;
  PageControl1->setCurrentIndex(index);
  QAction* page[] = {actHome, actHotspotTab, actConnectToHotspot};
  // Checked directly because currentChanged does not fire when the index is already current, as in
  // the startup calls with 0.
  page[index]->setChecked(true);
}

// The memo shows "name - deviceName"; for example "LAN" and "eth0" give "LAN - eth0". The label
// and colour follow connected, and exactly one picture of the pair is left visible.
void TForm1View::ShowSourceGroup(const QString& name, const QString& deviceName, bool connected) {
  mmoSrcConnDescription->setPlainText(name + QStringLiteral(" - ") + deviceName);
  lblWiredStatus->setText(connected ? QtText("Connected") : QtText("Disconnected"));
  SetTextColor(lblWiredStatus, connected ? kConnectedColor : kOtherColor);
  ShowPair(imgWiredConnected, imgWiredDisconnected, connected);
}

void TForm1View::ShowWirelessGroup(const QString& name, const QString& deviceName, bool connected) {
  mmoWirelessDescription->setPlainText(name + QStringLiteral(" - ") + deviceName);
  lblWirelessStatus->setText(connected ? QtText("Connected") : QtText("Disconnected"));
  SetTextColor(lblWirelessStatus, connected ? kConnectedColor : kOtherColor);
  ShowPair(imgWirelessConnected, imgWirelessDisconnected, connected);
}

// Updates labels on two pages at once: the sharing hint on the setup page and the shared-Internet
// hint on the connect page, which is emptied when sharing is not possible.
void TForm1View::ShowAvailability(bool canShare) {
  if (canShare) {
    lblStartSharing->setText(QtText(
        "Your current connection is available for broadcasting wifi signal,\r\nclick the button below to start wifi "
        "now."));
    lblInternetSharedHint->setText(
        QtText("Your Internet has been already connected via your wired connection."));
  } else {
    lblStartSharing->setText(QtText("Your current connection is not available for sharing your Internet."));
    lblInternetSharedHint->clear();
  }
}

void TForm1View::ShowInternetState(std::uint8_t state) {
  // Only 1 (connected) and 2 (disconnected) change the display; any other value, such as 0, leaves
  // the previous state showing.
  if (state != 1 && state != 2) return;
  const bool connected = state == 1;
  lblInternetStatus->setText(connected ? QtText("Internet is connected.")
                                       : QtText("Internet is disconnected."));
  SetTextColor(lblInternetStatus, connected ? kConnectedColor : kOtherColor);
  ShowPair(imgInternetConnected, imgInternetDisconnected, connected);
}

void TForm1View::ClearSignalFound() { lblSignalFound->clear(); }

void TForm1View::ShowSignalFound(const QString& ssid) {
  // The SSID goes into %1 after translation; the label is plain text, so any markup in a network
  // name shows literally.
  lblSignalFound->setText(Translate("Signal [%1] found nearby").arg(ssid));
}

void TForm1View::ShowConnectPageValues(const QString& ssid, const QString& password) {
  // Both labels are plain text and selectable, so the values appear exactly as passed.
  lblSSID->setText(ssid);
  lblPassword->setText(password);
}

void TForm1View::ShowJoinCode(const QString& joinText, const QString& ssid) {
  // The SSID is kept because the small picture holds only the join text; ShowJoinCodeWindow needs
  // both to refill the large window.
  FJoinSsid = ssid;
  imgJoinCode->SetText(joinText);
  JoinCodeWindow->Show(joinText, ssid);
}

void TForm1View::ShowJoinCodeWindow() {
  // Refills the window from the stored state before showing it, then raises and activates it so a
  // second click brings back a window that is already open.
  JoinCodeWindow->Show(imgJoinCode->JoinText(), FJoinSsid);
  JoinCodeWindow->show();
  JoinCodeWindow->raise();
  JoinCodeWindow->activateWindow();
}

// Returns the text worked out during the last paint of that panel; it is empty before the first
// paint or when no text applied.
QString TForm1View::PanelText(int panelId) const {
  if (panelId != kSharingPanel && panelId != kInternetPanel) return {};
  return FPanelTexts[static_cast<std::size_t>(panelId)];
}

void TForm1View::sStatusBar1DrawPanel(QPainter& painter, int panelId, const QRect& rect) {
  if (panelId != kSharingPanel && panelId != kInternetPanel) return;
  painter.setBrush(Qt::NoBrush);
  // Without a PanelState callback a default-constructed state is used, which the branches below
  // read as not sharing.
  const TStatusPanelState state = PanelState ? PanelState() : TStatusPanelState{};
  const char* text = nullptr;
  QIcon icon;
  if (panelId == kSharingPanel) {
    // When sharing is not possible the sharing panel gets no text and no icon, and is left empty.
    if (state.canShare) {
      text = state.sharingActive ? N_("Internet Sharing Enabled") : N_("Ready for Sharing");
      icon = SmallImage(state.sharingActive ? kImageSharingEnabled : kImageReadyForSharing);
    }
  } else if (state.internetState == 1) {
    text = N_("Connected to Internet");
    icon = InternetImage(0);
  } else {
    // 0 is "not yet known"; nothing else is ever written, but no value may show as connected.
    text = state.internetState == 2 ? N_("Internet Disconnected") : N_("Unavailable");
    icon = InternetImage(1);
  }
  // Stored for PanelText and passed to the bar as the panel's accessible text, including the empty
  // case, so a screen reader hears the panel go blank.
  const QString shown = text != nullptr ? Translate(text) : QString();
  FPanelTexts[static_cast<std::size_t>(panelId)] = shown;
  StatusBar1->SetPanelText(panelId, shown);
  if (text == nullptr) return;
  // Text starts 20 px in, after the 16 px icon. For the 160 px panel at x = 200 the text box is
  // (220, 3, 136, 17) and the icon is drawn at (200, 3, 16, 16).
  const QRect textRect(rect.left() + 20, rect.top() + 2, rect.width() - 24, rect.height() - 2);
  // Wide faces and long translations: narrow the face first, cut the text last.
  QFont font = StatusBar1->font();
  // A text wider than the box is tried semi-condensed first; the metrics taken afterwards use
  // whatever face results, so elision works on the width actually drawn.
  if (QFontMetrics(font).horizontalAdvance(shown) > textRect.width()) font.setStretch(QFont::SemiCondensed);
  const QFontMetrics metrics(font);
  painter.setPen(StatusBar1->palette().color(QPalette::WindowText));
  painter.setFont(font);
  // Anything still too wide loses its end to an ellipsis, so the text never spills into the next
  // panel.
  painter.drawText(textRect, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                   metrics.elidedText(shown, Qt::ElideRight, textRect.width()));
  icon.paint(&painter, QRect(rect.left(), rect.top() + 2, 16, 16));
}
