/*
 * Renders a text as a one-bit QR image through libqrencode and shows it in two widgets: a small
 * picture that behaves as a focusable button, and a resizable dialog holding a large,
 * non-focusable copy with a caption under it. SetText encodes again only when the text changes or
 * the last encoding gave nothing. paintEvent draws each dark module as a filled square at a
 * whole-number scale, centred in the widget. The dialog's Show passes the text to its picture and
 * names the network in the caption.
 */
#include "ui/JoinCodeView.h"

#include <qrencode.h>

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>

#include "ui/Translate.h"

namespace kestrune::ui {

namespace {
// Modules of white border on each side, so a 21-module code becomes a 29-pixel image.
constexpr int kQuietZone = 4;
}

QImage RenderQrCode(const QString& text) {
  const QByteArray bytes = text.toUtf8();
  // Version 0 lets the library pick the smallest version that fits at error correction level M;
  // when no input object is made, the result is a null image.
  const std::unique_ptr<QRinput, decltype(&QRinput_free)> input(QRinput_new2(0, QR_ECLEVEL_M), &QRinput_free);
  if (!input) return {};
  // Byte mode guesses no character set: readers took UTF-8 names for Shift JIS.
  // Beyond ASCII the code says UTF-8 (ECI 26); plain ASCII stays without, for old readers.
  const bool ascii = std::all_of(bytes.begin(), bytes.end(), [](char c) { return (c & 0x80) == 0; });
  if (!ascii && QRinput_appendECIheader(input.get(), 26) != 0) return {};
  // Every byte goes in 8-bit mode; a failed append returns a null image, as does a failed encoding
  // below.
  if (QRinput_append(input.get(), QR_MODE_8, static_cast<int>(bytes.size()),
                     reinterpret_cast<const unsigned char*>(bytes.constData())) != 0)
    return {};
  // A null code here, for example for a text too long for any version, becomes the null image the
  // header promises.
  const std::unique_ptr<QRcode, decltype(&QRcode_free)> code(QRcode_encodeInput(input.get()), &QRcode_free);
  if (!code) return {};
  const int width = code->width;
  const int side = width + 2 * kQuietZone;
  // Colour index 0 is white and 1 is black; fill(0) whitens the whole image, quiet zone included,
  // before the dark modules are set.
  QImage image(side, side, QImage::Format_Mono);
  image.setColor(0, qRgb(255, 255, 255));
  image.setColor(1, qRgb(0, 0, 0));
  image.fill(0);
  for (int y = 0; y < width; ++y)
    for (int x = 0; x < width; ++x)
      if (code->data[y * width + x] & 1) image.setPixel(x + kQuietZone, y + kQuietZone, 1);
  return image;
}

TJoinCodePicture::TJoinCodePicture(QWidget* parent) : QAbstractButton(parent) {
  setObjectName(QStringLiteral("imgJoinCode"));
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  setAccessibleName(Translate(N_("Join code")));
}

void TJoinCodePicture::SetText(const QString& joinText) {
  // The same text skips encoding, but a null code (nothing encoded yet, or a failed encoding) is
  // tried again.
  if (joinText == FText && !FCode.isNull()) return;
  FText = joinText;
  FCode = RenderQrCode(joinText);
  setAccessibleDescription(FText);
  update();
}

void TJoinCodePicture::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Qt::white);
  if (!FCode.isNull()) {
    // Whole pixels per module: a code blurred by scaling reads badly.
    const int scale = std::max(1, std::min(width(), height()) / FCode.width());
    const int side = FCode.width() * scale;
    const int left = (width() - side) / 2, top = (height() - side) / 2;
    // Each dark module as a square: no image scaling, sharp at any size.
    for (int y = 0; y < FCode.height(); ++y)
      for (int x = 0; x < FCode.width(); ++x)
        if (FCode.pixelIndex(x, y) == 1) painter.fillRect(left + x * scale, top + y * scale, scale, scale, Qt::black);
  }
  // paintEvent replaces the button's own drawing, so this dotted frame is the only sign of
  // keyboard focus.
  if (hasFocus()) {
    painter.setPen(QPen(palette().color(QPalette::Highlight), 1, Qt::DotLine));
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
  }
}

TJoinCodeWindow::TJoinCodeWindow(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("JoinCodeWindow"));
  setWindowTitle(Translate(N_("Join code")));
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                 Qt::WindowCloseButtonHint);
  setSizeGripEnabled(true);
  auto* layout = new QVBoxLayout(this);
  FPicture = new TJoinCodePicture(this);
  FPicture->setObjectName(QStringLiteral("imgJoinCodeLarge"));
  // Nothing to press here: the large code is only a picture.
  FPicture->setCursor(Qt::ArrowCursor);
  FPicture->setFocusPolicy(Qt::NoFocus);
  FPicture->setMinimumSize(200, 200);
  FPicture->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  layout->addWidget(FPicture, 1);
  FCaption = new QLabel(this);
  FCaption->setObjectName(QStringLiteral("lblJoinCodeCaption"));
  FCaption->setTextFormat(Qt::PlainText);
  FCaption->setAlignment(Qt::AlignCenter);
  FCaption->setWordWrap(true);
  FCaption->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
  layout->addWidget(FCaption);
  resize(380, 420);
}

// Only fills the picture and the caption; making the dialog visible is left to the caller.
void TJoinCodeWindow::Show(const QString& joinText, const QString& ssid) {
  FPicture->SetText(joinText);
  // The name goes in through arg after translation, so a translated template can put %1 wherever
  // its language needs.
  FCaption->setText(Translate(N_("Scan this code with a phone's camera to join %1.")).arg(ssid));
}

}  // namespace kestrune::ui
