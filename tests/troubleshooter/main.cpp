#include <QDialog>

#include "fixtures/QtTestMain.h"
#include "ui/ModalDialog.h"

int main(int argc, char** argv) {
  ShellTestApp app(argc, argv);
  // A real modal window would wait for a person: one a test did not expect fails it.
  kestrune::ui::SetModalRunner([](QDialog& d) {
    ADD_FAILURE() << "unexpected dialog: " << d.objectName().toStdString();
    return static_cast<int>(QDialog::Rejected);
  });
  const int rc = RunAllTests(argc, argv);
  kestrune::ui::SetModalRunner({});
  return rc;
}
