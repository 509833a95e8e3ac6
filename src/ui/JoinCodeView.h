#pragma once
// The join code of the hosted network drawn as a QR code: a small picture
// beside the name and key that opens a window of its own, where the code grows
// with the window. The join text itself is made by the caller.
#include <QAbstractButton>
#include <QDialog>
#include <QImage>
#include <QString>

class QLabel;

namespace kestrune::ui {

// One pixel per module, black on white, with the four-module quiet zone the
// standard asks for; a null image when the text does not fit in a code.
QImage RenderQrCode(const QString& text);

// The code, scaled to whole pixels per module and centred; a click or the
// keyboard presses it like a button.
class TJoinCodePicture : public QAbstractButton {
  Q_OBJECT

 public:
  explicit TJoinCodePicture(QWidget* parent = nullptr);
  void SetText(const QString& joinText);
  const QString& JoinText() const { return FText; }
  const QImage& Code() const { return FCode; }
  QSize sizeHint() const override { return {120, 120}; }
  QSize minimumSizeHint() const override { return {60, 60}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString FText;
  QImage FCode;
};

// "Join code": the code large, the network's name under it; resizable.
class TJoinCodeWindow : public QDialog {
  Q_OBJECT

 public:
  explicit TJoinCodeWindow(QWidget* parent = nullptr);
  void Show(const QString& joinText, const QString& ssid);
  TJoinCodePicture* Picture() const { return FPicture; }
  QLabel* Caption() const { return FCaption; }

 private:
  TJoinCodePicture* FPicture = nullptr;
  QLabel* FCaption = nullptr;
};

}  // namespace kestrune::ui
