/*
 * Shows the devices joined to the hosted wireless network and blocks or unblocks them by hardware
 * address. TConnectedDevices owns the station source and the block list read from the settings
 * file; it merges the two into rows, shows them in a TConnectedDevicesForm, puts a count in the
 * main window's status bar, and announces newly joined devices. The form only shows rows and hands
 * the selected hardware address back through OnBlock and OnUnblock, which the controller links to
 * Block and Unblock. Start must run before the source reports changes; reports from the library's
 * thread are queued so every Refresh runs on this object's thread.
 */
#include "shell/DevicesUnit.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <system_error>

#include "core/Errors.h"
#include "core/IniFile.h"
#include "core/Strings.h"
#include "core/Thread.h"
#include "platform/UserFiles.h"
#include "shell/Unit1.h"
#include "ui/Form1View.h"
#include "ui/MessageBox.h"
#include "ui/OffThreadWait.h"
#include "ui/Translate.h"
#include "wireless/WifiStations.h"

using kestrune::TDevice;

namespace {
QString Q(const std::string& s) { return QString::fromStdString(s); }
}  // namespace

TConnectedDevicesForm::TConnectedDevicesForm(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("ConnectedDevicesForm"));
  setWindowTitle(Translate(N_("Connected devices")));
  auto* layout = new QVBoxLayout(this);
  lvDevices = new QTreeWidget(this);
  lvDevices->setObjectName(QStringLiteral("lvDevices"));
  lvDevices->setRootIsDecorated(false);
  lvDevices->setUniformRowHeights(true);
  lvDevices->setSelectionMode(QAbstractItemView::SingleSelection);
  lvDevices->setHeaderLabels({Translate(N_("Name")), Translate(N_("Address")), Translate(N_("Hardware address")),
                              Translate(N_("Connected since")), Translate(N_("State"))});
  lvDevices->setAccessibleName(Translate(N_("Connected devices")));
  // Flat header sections in the window's skin (the default style strokes them
  // with lines that Qt rasterises on a pool of threads).
  lvDevices->header()->setStyleSheet(QStringLiteral(
      "QHeaderView::section { background: #F1F1F1; border: none; border-right: 1px solid #D0D0D0;"
      " border-bottom: 1px solid #D0D0D0; padding: 2px 4px; }"));
  layout->addWidget(lvDevices, 1);
  lblNote = new QLabel(this);
  lblNote->setObjectName(QStringLiteral("lblDevicesNote"));
  lblNote->setTextFormat(Qt::PlainText);
  lblNote->setWordWrap(true);
  layout->addWidget(lblNote);
  auto* buttons = new QHBoxLayout();
  btnBlock = new QPushButton(Translate(N_("Block")), this);
  btnBlock->setObjectName(QStringLiteral("btnBlock"));
  btnUnblock = new QPushButton(Translate(N_("Unblock")), this);
  btnUnblock->setObjectName(QStringLiteral("btnUnblock"));
  btnClose = new QPushButton(Translate(N_("Close")), this);
  btnClose->setObjectName(QStringLiteral("btnClose"));
  // QDialog makes a focused push button the default; with this off, Enter presses neither Block
  // nor Unblock.
  for (QPushButton* b : {btnBlock, btnUnblock, btnClose}) b->setAutoDefault(false);
  buttons->addWidget(btnBlock);
  buttons->addWidget(btnUnblock);
  buttons->addStretch(1);
  buttons->addWidget(btnClose);
  layout->addLayout(buttons);
  connect(btnBlock, &QPushButton::clicked, this, [this] {
    // Nothing happens without a selection or with no handler set.
    if (const std::string a = SelectedAddress(); !a.empty() && OnBlock) OnBlock(a);
  });
  connect(btnUnblock, &QPushButton::clicked, this, [this] {
    if (const std::string a = SelectedAddress(); !a.empty() && OnUnblock) OnUnblock(a);
  });
  connect(btnClose, &QPushButton::clicked, this, &QDialog::close);
  connect(lvDevices, &QTreeWidget::itemSelectionChanged, this, &TConnectedDevicesForm::UpdateButtons);
  resize(620, 300);
  // With no rows yet both Block and Unblock start disabled.
  UpdateButtons();
}

void TConnectedDevicesForm::ShowDevices(const std::vector<TDevice>& rows, bool canList, bool canBlock) {
  // Clearing the tree deletes its items, so the selection is kept by hardware address and restored
  // afterwards.
  const std::string selected = SelectedAddress();
  FRows = rows;
  FCanBlock = canBlock;
  lvDevices->clear();
  for (const TDevice& d : rows) {
    auto* item = new QTreeWidgetItem(lvDevices);
    item->setText(colName, Q(d.Name()));
    item->setText(colAddress, Q(d.address));
    item->setText(colHardwareAddress, Q(d.hardwareAddress));
    // The join time, in seconds since the epoch, is shown only for a connected device with a known
    // time.
    if (d.connected && d.since > 0)
      item->setText(colSince, QLocale().toString(QDateTime::fromSecsSinceEpoch(d.since), QLocale::ShortFormat));
    item->setText(colState, d.blocked ? Translate(N_("Blocked")) : Translate(N_("Connected")));
    // The hardware address is stored in the Name column's UserRole, which SelectedAddress and
    // Select read, so the selection follows the device rather than the row position.
    item->setData(colName, Qt::UserRole, Q(d.hardwareAddress));
  }
  for (int c = 0; c < lvDevices->columnCount(); ++c) lvDevices->resizeColumnToContents(c);
  if (!selected.empty()) Select(selected);
  // The notes overwrite each other in order, so "cannot list" beats "cannot block", which beats
  // "no device".
  lblNote->setText(rows.empty() ? Translate(N_("No device is connected.")) : QString());
  if (!canBlock) lblNote->setText(Translate(N_("This wireless adapter cannot block devices.")));
  if (!canList) lblNote->setText(Translate(N_("This wireless adapter does not tell which devices are connected.")));
  UpdateButtons();
}

std::string TConnectedDevicesForm::SelectedAddress() const {
  const auto items = lvDevices->selectedItems();
  if (items.isEmpty()) return {};
  return items.front()->data(colName, Qt::UserRole).toString().toStdString();
}

bool TConnectedDevicesForm::Select(const std::string& hardwareAddress) {
  for (int i = 0; i < lvDevices->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = lvDevices->topLevelItem(i);
    if (item->data(colName, Qt::UserRole).toString().toStdString() != hardwareAddress) continue;
    lvDevices->setCurrentItem(item);
    item->setSelected(true);
    return true;
  }
  return false;
}

void TConnectedDevicesForm::UpdateButtons() {
  const std::string selected = SelectedAddress();
  // The selected row is found by hardware address in the copy of the rows that ShowDevices keeps.
  const auto row = std::find_if(FRows.begin(), FRows.end(),
                                [&](const TDevice& d) { return d.hardwareAddress == selected; });
  const bool have = row != FRows.end();
  // Block needs an adapter that can block and an unblocked device; Unblock needs only a blocked
  // one, so a block can be lifted even when blocking is impossible.
  btnBlock->setEnabled(FCanBlock && have && !row->blocked);
  btnUnblock->setEnabled(have && row->blocked);
}

// ---------------------------------------------------------------------------

TConnectedDevices::TConnectedDevices(const TWifiLibrary& library, std::string appDir, TForm1View* view,
                                     QWidget* parent)
    : QObject(parent),
      FSource(std::make_unique<kestrune::TStationSource>(StationFunctionsOf(library))),
      FAppDir(std::move(appDir)),
      FView(view),
      FForm(new TConnectedDevicesForm(parent)) {
  setObjectName(QStringLiteral("ConnectedDevices"));
  // Both handlers capture this, so the form must not call them after the controller is gone.
  FForm->OnBlock = [this](const std::string& a) { Block(a); };
  FForm->OnUnblock = [this](const std::string& a) { Unblock(a); };
}

TConnectedDevices::~TConnectedDevices() {
  // The source is stopped first so no new look is queued; then looks queued earlier are dropped so
  // none runs on a destroyed object.
  Stop();
  // The library can call no more: drop the looks it already asked for.
  kestrune::TThread::RemoveQueuedEvents(this);
}

void TConnectedDevices::Start() {
  std::string bytes;
  const std::string path =
      kestrune::platform::UserFileReadPath(FAppDir, TForm1::kSettingsFileName, kestrune::platform::UserFileKind::Config);
  // A settings file that cannot be read counts as empty, which gives an empty block list.
  if (kestrune::ReadWholeFile(path, bytes) != kestrune::FileReadStatus::Ok) bytes.clear();
  kestrune::TTextEncoding encoding;
  const kestrune::TIniText ini(kestrune::DecodeTextFile(bytes, encoding), kestrune::TIniDialect::Profile);
  FBlocked = kestrune::ParseBlockList(kestrune::ReadProfileString(ini, kSection, kKey, ""));
  // The source gets the block list before watching starts, so its first report already knows it.
  FSource->SetBlocked(FBlocked);
  // The library's thread only queues a look; the look happens on this one.
  FSource->Watch([this] { kestrune::TThread::Queue(this, [this] { Refresh(); }); });
  Refresh();
}

void TConnectedDevices::Stop() { FSource->Stop(); }

void TConnectedDevices::Refresh() {
  std::vector<TDevice> rows = kestrune::MergeDevices(FSource->List(), FBlocked);
  // Newly joined devices are found by comparing the previous rows with the new ones before they
  // are replaced.
  const std::vector<TDevice> joined = kestrune::NewlyJoined(FRows, rows);
  FRows = std::move(rows);
  FForm->ShowDevices(FRows, FSource->CanList(), FSource->CanBlock());
  if (FView != nullptr) {
    FView->StatusBar1->SetPanelText(0, CountText());
    FView->StatusBar1->update();
  }
  // OnJoined runs only after the form and status bar show the new rows.
  if (OnJoined)
    for (const TDevice& d : joined) OnJoined(d);
}

QString TConnectedDevices::CountText() const {
  // Empty when the adapter cannot list, or when Hosting is unset or returns false.
  if (!FSource->CanList() || !Hosting || !Hosting()) return {};
  const auto n = std::count_if(FRows.begin(), FRows.end(), [](const TDevice& d) { return d.connected; });
  // Exactly one device takes the singular text; zero, like two, reads "%1 devices" with the count
  // filled in.
  if (n == 1) return Translate(N_("1 device"));
  return Translate(N_("%1 devices")).arg(n);
}

void TConnectedDevices::ShowWindow() {
  // Refreshed before showing, so the window never opens with stale rows.
  Refresh();
  FForm->show();
  FForm->raise();
  FForm->activateWindow();
}

void TConnectedDevices::Block(const std::string& hardwareAddress) {
  const std::string address = kestrune::NormalizeHardwareAddress(hardwareAddress);
  // Addresses are normalized first, so two spellings of one address count as a duplicate; an empty
  // result or an address already blocked does nothing.
  if (address.empty() || std::find(FBlocked.begin(), FBlocked.end(), address) != FBlocked.end()) return;
  FBlocked.push_back(address);
  // Blocking may wait for the user to grant the right; the window keeps painting.
  if (!kestrune::ui::RunOffThread(FSource->BlockCall(FBlocked), false))
    kestrune::ui::ShowMessage(FForm, kestrune::ui::Icon::Error, Translate(N_("The device could not be blocked.")));
  SaveBlockList();
  Refresh();
}

void TConnectedDevices::Unblock(const std::string& hardwareAddress) {
  // Normalized so it matches the form kept in FBlocked.
  const auto it = std::find(FBlocked.begin(), FBlocked.end(), kestrune::NormalizeHardwareAddress(hardwareAddress));
  if (it == FBlocked.end()) return;
  FBlocked.erase(it);
  if (!kestrune::ui::RunOffThread(FSource->BlockCall(FBlocked), false))
    kestrune::ui::ShowMessage(FForm, kestrune::ui::Icon::Error, Translate(N_("The device could not be unblocked.")));
  SaveBlockList();
  Refresh();
}

void TConnectedDevices::SaveBlockList() {
  // The rest of the file stays as it is, in its own encoding; a file that
  // exists but cannot be read is not replaced.
  const std::string path = kestrune::platform::UserFileWritePath(FAppDir, TForm1::kSettingsFileName,
                                                                 kestrune::platform::UserFileKind::Config);
  std::string bytes;
  const auto status = kestrune::ReadWholeFile(path, bytes);
  // A missing file starts from empty text; any other read status skips saving and shows the error.
  bool saved = status == kestrune::FileReadStatus::Ok || status == kestrune::FileReadStatus::Missing;
  if (saved) {
    kestrune::TTextEncoding encoding;
    // The encoding found while decoding is the one used again for writing.
    kestrune::TIniText ini(kestrune::DecodeTextFile(bytes, encoding), kestrune::TIniDialect::Profile);
    ini.WriteString(kSection, kKey, kestrune::FormatBlockList(FBlocked));
    try {
      kestrune::WriteWholeFile(path, kestrune::EncodeTextFile(ini.Text(), encoding));
    } catch (const std::system_error&) {
      saved = false;
    }
  }
  if (!saved)
    kestrune::ui::ShowMessage(FForm, kestrune::ui::Icon::Error,
                              Translate(N_("The block list could not be saved to %1.")).arg(Q(path)));
}
