/*
 * Shows a modal list from which the user picks one network connection. Each row is painted by hand
 * with an icon, the name, the state and the device name. PickSource and PickDestination share
 * Pick, which sets the caption, clears the list, adds each catalogue connection that passes a
 * filter, runs the dialog and returns the selected GUID. AddConnection stores each connection's
 * fields in item data roles, and Item reads them back into a TItem, so painting and selection
 * never go back to the catalogue. A delegate forwards painting to ListBox1DrawItem, and a filter
 * on the list's viewport handles presses beside items and double-clicks that confirm.
 */
#include "shell/SelectNetworkFormUnit.h"

#include "ui/Translate.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionFocusRect>
#include <QStyledItemDelegate>
#include <QVBoxLayout>
#include <algorithm>

#include "sharing/ConnectionUnit.h"
#include "ui/Form1View.h"
#include "ui/ModalDialog.h"

namespace {

// The status value counted as connected. It decides which rows the source picker offers, the icon
// chosen and the status text shown.
constexpr std::int32_t NCS_CONNECTED = 2;
// $0080FF in the toolkit's blue-green-red order.
const QColor kOrange(0xFF, 0x80, 0x00);

// The roles start above Qt::UserRole so they cannot clash with the toolkit's own roles. Each holds
// one TItem field, and HasConnectionRole tells connection rows apart from empty ones.
enum Role : int {
  HasConnectionRole = Qt::UserRole + 1,
  GuidRole,
  NameRole,
  DeviceNameRole,
  StatusRole,
  WirelessRole,
};

QString Q(const std::string& s) { return QString::fromStdString(s); }

QIcon PickerImage(const char* name) {
  // The application icon registers the shared icon resources first.
  (void)TForm1View::ApplicationIcon();
  return QIcon(QStringLiteral(":/kestrune/icons/%1.svg").arg(QLatin1String(name)));
}

class TConnectionItemDelegate : public QStyledItemDelegate {
 public:
  // Parented to the form, so the form deletes it. It holds only a reference to that form, which is
  // therefore always alive while the delegate is.
  explicit TConnectionItemDelegate(TSelectNetworkForm& form) : QStyledItemDelegate(&form), form_(form) {}

  // Save and restore keep the pen and font set while drawing one row from leaking into the next.
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    painter->save();
    form_.ListBox1DrawItem(*painter, index.row(), option.rect, option.state.testFlag(QStyle::State_Selected),
                           option.state.testFlag(QStyle::State_HasFocus));
    painter->restore();
  }

  // Every row has the fixed height kItemHeight, and the width follows the view, matching the
  // uniform item sizes set on the list.
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
    return {option.rect.width(), TSelectNetworkForm::kItemHeight};
  }

 private:
  TSelectNetworkForm& form_;
};

// The list is cleared on every call, so rows from an earlier pick never remain. Null entries are
// skipped. Pick returns false on cancel, and also when the dialog is accepted with nothing usable
// selected; guid is left untouched in both cases.
bool Pick(TSelectNetworkForm& form, const TConnectionManager& manager, const char* caption,
          bool (*wanted)(const TConnection&), std::string& guid) {
  form.lblCaption->setText(Translate(caption));
  form.Clear();
  const auto& list = manager.Connections();
  for (int i = 0; i < list.Count(); ++i) {
    const TConnection* c = manager.Connection(i);
    if (c && wanted(*c)) form.AddConnection(*c);
  }
  if (form.Execute() != QDialog::Accepted) return false;
  const std::string chosen = form.SelectedGuid();
  if (chosen.empty()) return false;
  guid = chosen;
  return true;
}

}  // namespace

// For example, a connected wireless connection gives 1 + 2 = 3, the wireless-connected icon. Any
// status other than NCS_CONNECTED counts as not connected.
int TSelectNetworkForm::TItem::ImageIndex() const {
  return (Status == NCS_CONNECTED ? 1 : 0) + (IsWireless ? 2 : 0);
}

// Returns the untranslated text marked with N_; ListBox1DrawItem translates it when drawing.
const char* TSelectNetworkForm::TItem::StatusText() const {
  return Status == NCS_CONNECTED ? N_("Connected") : N_("Disconnected");
}

TSelectNetworkForm::TSelectNetworkForm(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("SelectNetworkForm"));
  setWindowTitle(Translate("Select Connection"));
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  setFixedSize(kClientWidth, kClientHeight);

  // The order must match ImageIndex: wired off, wired on, wireless off, wireless on.
  ImageList1 = {PickerImage("wired_disconnected"), PickerImage("wired_connected"),
                PickerImage("wireless_disconnected"), PickerImage("wireless_connected")};

  auto* layout = new QVBoxLayout(this);
  lblCaption = new QLabel(this);
  lblCaption->setObjectName(QStringLiteral("lblCaption"));
  lblCaption->setWordWrap(true);
  // Captions are set by the caller; never read as markup.
  lblCaption->setTextFormat(Qt::PlainText);
  layout->addWidget(lblCaption);

  auto* panel = new QFrame(this);
  panel->setObjectName(QStringLiteral("Panel1"));
  panel->setFrameShape(QFrame::Panel);
  panel->setFrameShadow(QFrame::Sunken);
  auto* panelLayout = new QVBoxLayout(panel);
  panelLayout->setContentsMargins(1, 1, 1, 1);
  ListBox1 = new QListWidget(panel);
  ListBox1->setObjectName(QStringLiteral("ListBox1"));
  ListBox1->setFrameShape(QFrame::NoFrame);
  ListBox1->setSelectionMode(QAbstractItemView::SingleSelection);
  // Uniform sizes let the list skip measuring each row, which is valid because every row is
  // kItemHeight tall.
  ListBox1->setUniformItemSizes(true);
  ListBox1->setItemDelegate(new TConnectionItemDelegate(*this));
  panelLayout->addWidget(ListBox1);
  layout->addWidget(panel, 1);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  btnOK = new QPushButton(Translate("&OK"), this);
  btnOK->setObjectName(QStringLiteral("btnOK"));
  btnOK->setDefault(true);
  btnCancel = new QPushButton(Translate("&Cancel"), this);
  btnCancel->setObjectName(QStringLiteral("btnCancel"));
  buttons->addWidget(btnOK);
  buttons->addWidget(btnCancel);
  layout->addLayout(buttons);

  connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  // Anywhere in the list, on an item or beside it, as the list itself would take it.
  ListBox1->viewport()->installEventFilter(this);
}

bool TSelectNetworkForm::eventFilter(QObject* watched, QEvent* event) {
  // Events for any other object go to the base filter untouched.
  if (watched != ListBox1->viewport()) return QDialog::eventFilter(watched, event);
  if (event->type() == QEvent::MouseButtonPress) {
    // A click beside the items keeps the selection, as a list box of the
    // system does, so that the double-click it begins confirms it.
    const auto* mouse = static_cast<QMouseEvent*>(event);
    // The position is in viewport coordinates, the same ones itemAt uses. Returning true swallows
    // the press, so the list never clears its selection. Focus is then set by hand, because the
    // list never sees the press.
    if (ListBox1->itemAt(mouse->position().toPoint()) == nullptr) {
      ListBox1->setFocus(Qt::MouseFocusReason);
      return true;
    }
  } else if (event->type() == QEvent::MouseButtonDblClick &&
             static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
    // The press that began it has already selected an item under it.
    ListBox1DblClick();
  }
  // The base filter does not consume the event, so the list still receives the press or
  // double-click after the handling above.
  return QDialog::eventFilter(watched, event);
}

void TSelectNetworkForm::Clear() {
  ListBox1->clearSelection();
  ListBox1->clear();
}

void TSelectNetworkForm::AddConnection(const TConnection& c) {
  auto* item = new QListWidgetItem(QString(), ListBox1);
  item->setData(HasConnectionRole, true);
  item->setData(GuidRole, Q(c.Guid));
  item->setData(NameRole, Q(c.Name));
  item->setData(DeviceNameRole, Q(c.DeviceName));
  item->setData(StatusRole, c.Status);
  item->setData(WirelessRole, c.IsWireless);
  item->setSizeHint(QSize(0, kItemHeight));
}

// Without HasConnectionRole, Item returns a default TItem, so drawing stops after the background
// and the separator line.
void TSelectNetworkForm::AddEmptyItem() {
  auto* item = new QListWidgetItem(QString(), ListBox1);
  item->setSizeHint(QSize(0, kItemHeight));
}

int TSelectNetworkForm::Count() const { return ListBox1->count(); }

// An out-of-range row and an empty row both give a default TItem, with HasConnection false and an
// empty Guid.
TSelectNetworkForm::TItem TSelectNetworkForm::Item(int row) const {
  TItem result;
  const QListWidgetItem* item = ListBox1->item(row);
  if (!item || !item->data(HasConnectionRole).toBool()) return result;
  result.HasConnection = true;
  result.Guid = item->data(GuidRole).toString().toStdString();
  result.Name = item->data(NameRole).toString().toStdString();
  result.DeviceName = item->data(DeviceNameRole).toString().toStdString();
  result.Status = item->data(StatusRole).toInt();
  result.IsWireless = item->data(WirelessRole).toBool();
  return result;
}

// Selection is single, so the first selected item is the only one. A selected empty row yields an
// empty GUID, which Pick treats as no choice.
std::string TSelectNetworkForm::SelectedGuid() const {
  const auto selected = ListBox1->selectedItems();
  if (selected.isEmpty()) return {};
  return Item(ListBox1->row(selected.first())).Guid;
}

int TSelectNetworkForm::Execute() { return kestrune::ui::RunModal(*this); }

// A selected empty row still accepts the dialog; Pick then finds an empty GUID and returns false.
void TSelectNetworkForm::ListBox1DblClick() {
  if (!ListBox1->selectedItems().isEmpty()) accept();
}

void TSelectNetworkForm::ListBox1DrawItem(QPainter& canvas, int row, const QRect& rect, bool selected,
                                          bool focused) const {
  // The toolkit's rectangles end one pixel before right and bottom.
  const int L = rect.left(), T = rect.top(), R = rect.right() + 1, B = rect.bottom() + 1;
  // The background is filled with the window colour in every state. Selection shows as orange
  // text, not as a highlight fill.
  canvas.fillRect(rect, palette().color(QPalette::Window));
  QColor fontColor = Qt::black;
  canvas.setPen(kOrange);
  // Every row gets an orange line on its last pixel row, 7 pixels in from each side, which
  // separates items.
  canvas.drawLine(L + 7, B - 1, R - 7, B - 1);
  if (selected) {
    fontColor = kOrange;
    canvas.drawLine(L + 7, B - 1, R - 7, B - 1);
    // The focus frame is drawn only when the focused row is also the selected one.
    if (focused) {
      QStyleOptionFocusRect option;
      option.initFrom(ListBox1);
      option.rect = rect;
      option.backgroundColor = palette().color(QPalette::Window);
      style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &canvas, ListBox1);
    }
  }
  // Empty rows stop here, after the background and the separator.
  const TItem item = Item(row);
  if (!item.HasConnection) return;

  canvas.setFont(ListBox1->font());
  canvas.setPen(fontColor);
  const int lineHeight = canvas.fontMetrics().height();
  const auto text = [&](int top, const QString& s) {
    // The text column starts 58 pixels in, to the right of the 48-pixel icon placed at 7 (7 + 48 =
    // 55, leaving a 3-pixel gap). The width is clamped at zero for narrow rectangles.
    canvas.drawText(QRect(L + 58, T + top, std::max(0, R - (L + 58)), lineHeight), Qt::AlignLeft | Qt::AlignTop,
                    s);
  };
  // The three lines start 8, 24 and 40 pixels below the top, each one font line tall.
  text(8, Q(item.Name));
  // ImageIndex only yields 0 to 3, which always indexes the four-icon array.
  const QIcon& image = ImageList1[static_cast<std::size_t>(item.ImageIndex())];
  // The icon is centred vertically: (60 - 48) / 2 = 6, so it spans T+6 to T+54.
  image.paint(&canvas, QRect(L + 7, T + (kItemHeight - kImageSize) / 2, kImageSize, kImageSize));
  text(24, Translate(item.StatusText()));
  text(40, Q(item.DeviceName));
}

// Only connections whose status equals NCS_CONNECTED are offered as the source.
bool PickSource(TSelectNetworkForm& form, const TConnectionManager& manager, std::string& guid) {
  return Pick(form, manager, N_("Please select the connection through which Internet is connected."),
              [](const TConnection& c) { return c.Status == NCS_CONNECTED; }, guid);
}

// The destination filter tests only IsWireless and ignores the status.
bool PickDestination(TSelectNetworkForm& form, const TConnectionManager& manager, std::string& guid) {
  return Pick(form, manager, N_("Please select the wireless connection which will broadcast the WiFi signal."),
              [](const TConnection& c) { return c.IsWireless; }, guid);
}
