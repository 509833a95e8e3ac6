/*
 * Shows the options dialog, where the user edits the hosted network's name and key and two
 * start-up choices, then checks the input and applies the autorun choice. EditOptions is the entry
 * point: it copies the caller's values into the widgets and runs the dialog modally through
 * Execute. Only when the user accepts does it write the trimmed values back through its reference
 * parameters and update the registry. Button1Click guards acceptance: an empty name, or a key
 * whose length is not 5 or 13, keeps the dialog open with focus on the field at fault. The widgets
 * are public members, so EditOptions fills and reads them directly.
 */
#include "shell/OptionsUnit.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/Strings.h"
#include "shell/UnitGlobal.h"
#include "ui/MessageBox.h"
#include "ui/ModalDialog.h"
#include "ui/Translate.h"
#include "wireless/NetUtil.h"

namespace {

const QColor kRed(0xFF, 0x00, 0x00);
const QColor kNavy(0x00, 0x00, 0x80);

// Only the WindowText role changes, so the label keeps the style's other colours. The palette is
// edited as a copy and set back, because changes take effect only through setPalette.
void SetTextColor(QWidget* widget, const QColor& color) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, color);
  widget->setPalette(palette);
}

// PlainText keeps text that contains angle brackets, a translation for instance, from being read
// as rich text. The object name lets the label be found by name.
QLabel* MakeLabel(QWidget* parent, const char* name, const char* text) {
  auto* label = new QLabel(Translate(text), parent);
  label->setObjectName(QString::fromLatin1(name));
  label->setTextFormat(Qt::PlainText);
  return label;
}

// Goes through kestrune::Trim, so the checks and the values saved afterwards see the same trimmed
// text.
std::string Trimmed(const QLineEdit* edit) { return kestrune::Trim(edit->text().toStdString()); }

}  // namespace

// The trimmed key is converted with AnsiToWide, and the converted length must be exactly 5 or 13.
// Only the length is tested, not the content: any five characters pass, while 4, 6 or 12 fail.
bool IsValidNetworkKeyLength(const std::string& key) {
  const std::size_t length = kestrune::AnsiToWide(kestrune::Trim(key)).size();
  return length == 5 || length == 13;
}

TOptionsForm::TOptionsForm(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("OptionsForm"));
  setWindowTitle(Translate("Options"));
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  setFixedSize(kClientWidth, kClientHeight);

  auto* layout = new QVBoxLayout(this);
  auto* grid = new QGridLayout;
  lblSSID = MakeLabel(this, "lblSSID", N_("Network Name (SSID) :  "));
  edtSSID = new QLineEdit(this);
  edtSSID->setObjectName(QStringLiteral("edtSSID"));
  lblSSID->setBuddy(edtSSID);
  lblSSIDMark = MakeLabel(this, "lblSSIDMark", N_(" * "));
  lblPassword = MakeLabel(this, "lblPassword", N_("Connection Password :  "));
  edtPassword = new QLineEdit(this);
  edtPassword->setObjectName(QStringLiteral("edtPassword"));
  edtPassword->setEchoMode(QLineEdit::Normal);
  lblPassword->setBuddy(edtPassword);
  lblPasswordMark = MakeLabel(this, "lblPasswordMark", N_(" * "));
  for (QLabel* bold : {lblSSID, lblPassword}) {
    QFont font = bold->font();
    font.setBold(true);
    bold->setFont(font);
  }
  grid->addWidget(lblSSID, 0, 0);
  grid->addWidget(edtSSID, 0, 1);
  grid->addWidget(lblSSIDMark, 0, 2);
  grid->addWidget(lblPassword, 1, 0);
  grid->addWidget(edtPassword, 1, 1);
  grid->addWidget(lblPasswordMark, 1, 2);
  layout->addLayout(grid);

  lblHint = MakeLabel(this, "lblHint", N_("Password MUST be 5 or 13 digits or letters."));
  lblHint->setWordWrap(true);
  layout->addWidget(lblHint);
  chkAutoRun = new QCheckBox(Translate("Autorun with Windows"), this);
  chkAutoRun->setObjectName(QStringLiteral("chkAutoRun"));
  chkStartMin = new QCheckBox(Translate("Start minimized"), this);
  chkStartMin->setObjectName(QStringLiteral("chkStartMin"));
  layout->addWidget(chkAutoRun);
  layout->addWidget(chkStartMin);
  layout->addStretch(1);
  lblNote = MakeLabel(this, "lblNote", N_("* Application restart required."));
  layout->addWidget(lblNote);

  // The red asterisks beside both fields match the red note below them: a changed name or key
  // takes effect only after a restart.
  SetTextColor(lblSSIDMark, kRed);
  SetTextColor(lblPasswordMark, kRed);
  SetTextColor(lblNote, kRed);
  SetTextColor(lblHint, kNavy);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  Button1 = new QPushButton(Translate("&OK"), this);
  Button1->setObjectName(QStringLiteral("Button1"));
  Button1->setDefault(true);
  Button2 = new QPushButton(Translate("&Cancel"), this);
  Button2->setObjectName(QStringLiteral("Button2"));
  buttons->addWidget(Button1);
  buttons->addWidget(Button2);
  layout->addLayout(buttons);

  // OK goes through Button1Click, so the checks run before accept. Cancel rejects at once with no
  // checks.
  connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
  connect(Button2, &QPushButton::clicked, this, &QDialog::reject);
}

// Runs the dialog through the shared RunModal helper. EditOptions compares the result with
// QDialog::Accepted.
int TOptionsForm::Execute() { return kestrune::ui::RunModal(*this); }

void TOptionsForm::Button1Click() {
  using kestrune::ui::Icon;
  // The checks run in field order, name first, so only the first problem is reported and focused.
  // Returning without accept leaves the dialog open for another try.
  if (Trimmed(edtSSID).empty()) {
    kestrune::ui::ShowMessage(this, Icon::Error, Translate("Please input network name!"));
    edtSSID->setFocus();
    return;
  }
  // For example, a field holding " abcde " trims to five characters and passes.
  if (!IsValidNetworkKeyLength(Trimmed(edtPassword))) {
    kestrune::ui::ShowMessage(this, Icon::Error, Translate("Password MUST be 5 or 13 digits or letters."));
    edtPassword->setFocus();
    return;
  }
  accept();
}

// The reference parameters change only when the function returns true. On cancel, all four keep
// what they held and the registry is left alone.
bool EditOptions(TOptionsForm& form, kestrune::platform::IRegistry& registry, const std::string& exePath,
                 bool& autoRun, bool& startMinimized, std::string& ssid, std::string& password) {
  form.chkAutoRun->setChecked(autoRun);
  form.chkStartMin->setChecked(startMinimized);
  form.edtSSID->setText(QString::fromStdString(ssid));
  form.edtPassword->setText(QString::fromStdString(password));
  // Both fields are enabled on every call, whatever state an earlier use left them in.
  form.edtSSID->setEnabled(true);
  form.edtPassword->setEnabled(true);
  // Cancel, the close button and Escape all end in rejection, so the function returns here with
  // nothing written.
  if (form.Execute() != QDialog::Accepted) return false;

  autoRun = form.chkAutoRun->isChecked();
  startMinimized = form.chkStartMin->isChecked();
  // Read through the same trimming helper that Button1Click validated with, so the stored text is
  // exactly the text that passed the checks.
  ssid = Trimmed(form.edtSSID);
  password = Trimmed(form.edtPassword);
  // Applied at every confirmation, so the system follows the box even when
  // someone changed the entry behind the program's back.
  if (autoRun)
    SetAutoRun(registry, exePath, kAutoRunValueName);
  else
    RemoveAutoRun(registry, kAutoRunValueName);
  return true;
}
