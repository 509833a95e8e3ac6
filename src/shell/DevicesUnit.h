#pragma once
// Devices on the hosted network: the "Connected devices" window and what
// feeds it. Stations come from the wireless library's station extension,
// which reports changes as they happen (no polling); the block list is kept
// in setup.ini, in a section of its own, and handed to the library, whose
// radio puts a blocked device off and does not let it back on.
#include <QDialog>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "wireless/ConnectedDevices.h"

class QLabel;
class QPushButton;
class QTreeWidget;
class TForm1View;
struct TWifiLibrary;

class TConnectedDevicesForm : public QDialog {
  Q_OBJECT

 public:
  enum Column { colName, colAddress, colHardwareAddress, colSince, colState };
  explicit TConnectedDevicesForm(QWidget* parent = nullptr);
  // canList false: the wireless library cannot tell which devices are on.
  void ShowDevices(const std::vector<kestrune::TDevice>& rows, bool canList, bool canBlock);
  // The hardware address of the selected row; empty when none.
  std::string SelectedAddress() const;
  // Selects the row of this hardware address; false when there is none.
  bool Select(const std::string& hardwareAddress);

  std::function<void(const std::string&)> OnBlock;
  std::function<void(const std::string&)> OnUnblock;

  QTreeWidget* lvDevices = nullptr;
  QLabel* lblNote = nullptr;
  QPushButton* btnBlock = nullptr;
  QPushButton* btnUnblock = nullptr;
  QPushButton* btnClose = nullptr;

 private:
  void UpdateButtons();
  std::vector<kestrune::TDevice> FRows;
  bool FCanBlock = false;
};

class TConnectedDevices : public QObject {
  Q_OBJECT

 public:
  static constexpr char kSection[] = "BlockedDevices";
  static constexpr char kKey[] = "HardwareAddresses";

  // appDir: the program's folder (setup.ini is found as the settings are);
  // view: where the count is shown; the window is made as a child of parent.
  TConnectedDevices(const TWifiLibrary& library, std::string appDir, TForm1View* view, QWidget* parent);
  ~TConnectedDevices() override;

  // Reads the block list, hands it to the library and starts listening.
  void Start();
  void Stop();
  // Lists the stations again and shows them; on the window's thread.
  void Refresh();
  void ShowWindow();
  // Adds to or removes from the block list, which is written at once.
  void Block(const std::string& hardwareAddress);
  void Unblock(const std::string& hardwareAddress);

  // Whether the computer hosts its network now (the count shows only then).
  std::function<bool()> Hosting;
  // A device that was not there before has joined.
  std::function<void(const kestrune::TDevice&)> OnJoined;

  TConnectedDevicesForm* Form() const { return FForm; }
  const std::vector<kestrune::TDevice>& Rows() const { return FRows; }
  const std::vector<std::string>& BlockList() const { return FBlocked; }
  bool CanList() const { return FSource->CanList(); }
  // The count as the status bar shows it ("" while not hosting).
  QString CountText() const;

 private:
  void SaveBlockList();
  std::unique_ptr<kestrune::TStationSource> FSource;
  std::string FAppDir;
  TForm1View* FView;
  TConnectedDevicesForm* FForm;
  std::vector<kestrune::TDevice> FRows;
  std::vector<std::string> FBlocked;
};
