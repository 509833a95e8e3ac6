// The connection picker: what each picker lists, how a choice comes back,
// and how an item is drawn.
#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QTest>
#include <string>
#include <vector>

#include "DialogTestSupport.h"
#include "platform/sim/SimMachine.h"
#include "sharing/ConnectionUnit.h"
#include "shell/SelectNetworkFormUnit.h"

using dialogtest::Connection;
using dialogtest::ScopedDriver;
using kestrune::platform::SimNetworkBuilder;
namespace np = kestrune::platform;

namespace {

// Tests name each connection by the number given to Connection in Rig, and this turns that number
// into the GUID the pickers report, so Guid(5) is the GUID of "WiFi 2".
std::string Guid(int n) { return SimNetworkBuilder::GuidFor(n); }

// A computer with a wired LAN, a VPN, an unplugged LAN, a Wi-Fi adapter
// associated with nothing and a connected Wi-Fi adapter, in that order.
struct Rig {
  Rig() {
    // The builder writes each connection into the simulated registry, IP helper and sharing
    // service. The order of the Add calls is the catalogue order that the expected GUID lists and
    // row indexes below rely on.
    SimNetworkBuilder builder(machine.Registry(), machine.IpHelper(), machine.NetSharing());
    builder.Add(Connection(1, "LAN", true, false));
    builder.Add(Connection(2, "VPN", false, false));
    builder.Add(Connection(3, "LAN 2", true, false, np::NCS_MEDIA_DISCONNECTED));
    builder.Add(Connection(4, "WiFi", true, true, np::NCS_MEDIA_DISCONNECTED));
    builder.Add(Connection(5, "WiFi 2", true, true));
    // The manager is made and refreshed only after every connection has been added, so its
    // catalogue holds all five in the order they were added.
    manager = std::make_unique<TConnectionManager>(machine.Get());
    manager->Refresh();
  }
  np::SimMachine machine;
  std::unique_ptr<TConnectionManager> manager;
  // One form serves every picker call on a Rig; the tests check that each use starts from an empty
  // list.
  TSelectNetworkForm form;
};

struct Shown {
  std::string caption;
  std::vector<TSelectNetworkForm::TItem> items;
};

// Runs a picker and records what it listed; the user then cancels.
Shown Listed(Rig& rig, bool (*pick)(TSelectNetworkForm&, const TConnectionManager&, std::string&)) {
  // The driver's callback runs while the dialog is open. It copies the caption and every item
  // before pressing Cancel, because the dialog is then closed.
  Shown shown;
  ScopedDriver driver([&](QDialog& d) {
    auto& form = static_cast<TSelectNetworkForm&>(d);
    shown.caption = form.lblCaption->text().toStdString();
    for (int i = 0; i < form.Count(); ++i) shown.items.push_back(form.Item(i));
    form.btnCancel->click();
  });
  // The sentinel shows whether the picker wrote to the out-parameter at all; a cancelled pick must
  // leave it as it was.
  std::string guid = "untouched";
  EXPECT_FALSE(pick(rig.form, *rig.manager, guid));
  EXPECT_EQ(guid, "untouched");
  EXPECT_EQ(driver.runs, 1);
  return shown;
}

std::vector<std::string> Guids(const Shown& s) {
  std::vector<std::string> out;
  for (const auto& i : s.items) out.push_back(i.Guid);
  return out;
}

// A double-click as the mouse makes it: a click, then the second press.
void DoubleClick(QWidget* viewport, QPoint at) {
  // The leading click gives the list the press and release that a real double-click starts with,
  // before the double-click event itself.
  QTest::mouseClick(viewport, Qt::LeftButton, {}, at);
  QTest::mouseDClick(viewport, Qt::LeftButton, {}, at);
}

QImage Blank(const TSelectNetworkForm& form, int width) {
  // The image is exactly one item tall and filled with the window colour, so pixels the draw
  // routine leaves alone match the icon reference images made the same way.
  QImage image(width, TSelectNetworkForm::kItemHeight, QImage::Format_RGB32);
  image.fill(form.palette().color(QPalette::Window));
  return image;
}

QImage DrawItem(const TSelectNetworkForm& form, int row, bool selected, bool focused = false, int width = 260) {
  QImage image = Blank(form, width);
  QPainter painter(&image);
  // The item is drawn straight into the image through the form's draw routine, with no widget
  // shown; selection and focus are passed as flags.
  form.ListBox1DrawItem(painter, row, QRect(0, 0, width, TSelectNetworkForm::kItemHeight), selected, focused);
  return image;
}

// CountColour compares exact RGB values, so only unblended separator pixels of this colour count.
const QColor kOrange(0xFF, 0x80, 0x00);

// Pixels of colour c inside r.
int CountColour(const QImage& image, const QRect& r, const QColor& c) {
  // QRect's bottom() and right() are inclusive, so the loops visit width × height pixels. A fully
  // orange separator 260 - 14 = 246 wide gives 246.
  int n = 0;
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x)
      if (image.pixelColor(x, y).rgb() == c.rgb()) ++n;
  return n;
}

// Orange text is smoothed into the background: reddish pixels, never grey.
int CountOrangeish(const QImage& image, const QRect& r) {
  // Orange blended into the background keeps red high and well above blue, while greys have red
  // close to blue. Pure orange (255, 128, 0) counts; mid grey (128, 128, 128) does not.
  int n = 0;
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x) {
      const QColor c = image.pixelColor(x, y);
      if (c.red() > 180 && c.red() - c.blue() > 60) ++n;
    }
  return n;
}

// Dark pixels: black text and its smoothing.
int CountDark(const QImage& image, const QRect& r) {
  int n = 0;
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x)
      if (qGray(image.pixel(x, y)) < 100) ++n;
  return n;
}

// A copy is taken so that regions can be compared with QImage's equality operator.
QImage Region(const QImage& image, const QRect& r) { return image.copy(r); }

}  // namespace

TEST(SelectNetworkForm, EachPickerListsItsConnectionsInCatalogueOrder) {
  Rig rig;
  const Shown source = Listed(rig, PickSource);
  EXPECT_EQ(source.caption, "Please select the connection through which Internet is connected.");
  // Connected ones only, wired and wireless alike.
  EXPECT_EQ(Guids(source), (std::vector<std::string>{Guid(1), Guid(2), Guid(5)}));

  const Shown dest = Listed(rig, PickDestination);
  EXPECT_EQ(dest.caption, "Please select the wireless connection which will broadcast the WiFi signal.");
  // Every wireless one, whatever its status.
  ASSERT_EQ(Guids(dest), (std::vector<std::string>{Guid(4), Guid(5)}));
  // In the destination picker, the Wi-Fi adapter associated with nothing gets image 2 and
  // "Disconnected", and the connected one gets image 3.
  const auto& idle = dest.items[0];
  EXPECT_EQ(idle.Name, "WiFi");
  EXPECT_EQ(idle.DeviceName, "WiFi device");
  EXPECT_EQ(idle.ImageIndex(), 2);
  EXPECT_STREQ(idle.StatusText(), "Disconnected");
  EXPECT_EQ(dest.items[1].ImageIndex(), 3);
  EXPECT_STREQ(dest.items[1].StatusText(), "Connected");
  // Each use starts from an empty list.
  EXPECT_EQ(rig.form.Count(), 2);
  EXPECT_EQ(rig.form.windowTitle(), "Select Connection");
}

TEST(SelectNetworkForm, OnlyAnAcceptedSelectionIsAChoice) {
  struct Case {
    const char* what;
    int select;  // row, -1 none
    enum { Ok, Cancel, DoubleClick, CloseBox } how;
    bool chosen;
  } cases[] = {
      {"OK with the second row", 1, Case::Ok, true},
      {"double-click on a row", 2, Case::DoubleClick, true},
      {"Cancel with a row selected", 0, Case::Cancel, false},
      {"close box with a row selected", 0, Case::CloseBox, false},
      {"OK without a selection", -1, Case::Ok, false},
  };
  // Each case builds a fresh Rig, so no selection or list from an earlier case carries over.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    bool openAfter = false;
    ScopedDriver driver([&](QDialog& d) {
      auto& form = static_cast<TSelectNetworkForm&>(d);
      if (c.select >= 0) form.ListBox1->item(c.select)->setSelected(true);
      // The catalogue may be reloaded while the picker is open; the list keeps what it shows.
      rig.manager->Refresh();
      // The repaint makes the items draw again after the reload, while the picker is still open.
      form.ListBox1->viewport()->repaint();
      switch (c.how) {
        case Case::Ok: form.btnOK->click(); break;
        case Case::Cancel: form.btnCancel->click(); break;
        case Case::CloseBox: form.close(); break;
        case Case::DoubleClick:
          DoubleClick(form.ListBox1->viewport(),
                      form.ListBox1->visualItemRect(form.ListBox1->item(c.select)).center());
          break;
      }
      openAfter = form.isVisible();
    });
    std::string guid = "untouched";
    EXPECT_EQ(PickSource(rig.form, *rig.manager, guid), c.chosen);
    // The source list is Guid(1), Guid(2), Guid(5). Row 1 gives Guid(2) and row 2 gives Guid(5);
    // only those rows appear in chosen cases.
    EXPECT_EQ(guid, c.chosen ? Guid(c.select == 1 ? 2 : 5) : "untouched");
    // Every case closes the dialog, including OK with nothing selected, which still returns false.
    EXPECT_FALSE(openAfter);
  }
}

// Anywhere in the list, not only on an item: with one selected it is the choice.
TEST(SelectNetworkForm, DoubleClickAnywhereInTheListConfirmsTheSelection) {
  struct Case {
    const char* what;
    int select;  // row selected first, -1 none
    int clicked;  // row double-clicked, -1 the empty space below the rows
    int chosen;  // the GUID number chosen; 0: the picker stays open
  } cases[] = {
      {"below the rows, the first selected", 0, -1, 4},
      {"below the rows, nothing selected", -1, -1, 0},
      {"on the second row", -1, 1, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    bool openAfter = true;
    ScopedDriver driver([&](QDialog& d) {
      auto& form = static_cast<TSelectNetworkForm&>(d);
      ASSERT_EQ(form.Count(), 2);
      if (c.select >= 0) form.ListBox1->item(c.select)->setSelected(true);
      // The point 10 pixels below the last row is checked to lie inside the viewport, so the
      // double-click lands on empty list space and not outside the list.
      const QRect last = form.ListBox1->visualItemRect(form.ListBox1->item(1));
      const QPoint at = c.clicked >= 0 ? form.ListBox1->visualItemRect(form.ListBox1->item(c.clicked)).center()
                                       : QPoint(last.center().x(), last.bottom() + 10);
      ASSERT_TRUE(form.ListBox1->viewport()->rect().contains(at));
      DoubleClick(form.ListBox1->viewport(), at);
      openAfter = form.isVisible();
    });
    std::string guid = "untouched";
    // The destination list is Guid(4), Guid(5). Row 0 selected, then a double-click below the
    // rows, gives Guid(4); a double-click on row 1 gives Guid(5).
    EXPECT_EQ(PickDestination(rig.form, *rig.manager, guid), c.chosen != 0);
    EXPECT_EQ(openAfter, c.chosen == 0);
    EXPECT_EQ(guid, c.chosen != 0 ? Guid(c.chosen) : "untouched");
  }
}

TEST(SelectNetworkForm, PickerOnAnEmptyCatalogueChangesNothing) {
  np::SimMachine machine;
  // The only connection is a disconnected LAN, so the source picker has nothing to list.
  SimNetworkBuilder(machine.Registry(), machine.IpHelper(), machine.NetSharing())
      .Add(Connection(1, "LAN", true, false, np::NCS_MEDIA_DISCONNECTED));
  TConnectionManager manager(machine.Get());
  manager.Refresh();
  TSelectNetworkForm form;
  int listed = -1;
  ScopedDriver driver([&](QDialog&) {
    listed = form.Count();
    form.btnOK->click();
  });
  std::string guid;
  // OK on an empty list counts as no choice, and the out-parameter keeps its empty value.
  EXPECT_FALSE(PickSource(form, manager, guid));
  EXPECT_EQ(listed, 0);
  EXPECT_EQ(guid, "");
}

TEST(SelectNetworkForm, ItemsAreDrawnWithOrangeSeparatorsTextAndTheirIcon) {
  Rig rig;
  // The form is filled directly, without a dialog: the five connections in catalogue order make
  // rows 0 to 4, and the empty item makes row 5.
  rig.form.Clear();
  for (int i = 0; i < rig.manager->Connections().Count(); ++i) rig.form.AddConnection(*rig.manager->Connection(i));
  rig.form.AddEmptyItem();
  constexpr int W = 260, B = TSelectNetworkForm::kItemHeight;
  // The separator is the item's bottom pixel row, inset 7 pixels on each side. The text area
  // starts at x = 58, right of the 48-pixel icon drawn from x = 7.
  const QRect separator(7, B - 1, W - 14, 1);
  const QRect texts(58, 8, W - 58, B - 12);
  const QRect icon(7, (B - 48) / 2, 48, 48);

  // The icon of each status and kind is the picker's image of that index.
  std::vector<QImage> images;
  for (const QIcon& i : rig.form.Images()) {
    QImage ref = Blank(rig.form, W);
    QPainter p(&ref);
    i.paint(&p, icon);
    images.push_back(Region(ref, icon));
  }
  // All reference icons must differ; otherwise drawing a wrong image index could still pass.
  for (std::size_t a = 0; a < images.size(); ++a)
    for (std::size_t b = a + 1; b < images.size(); ++b) ASSERT_NE(images[a], images[b]) << a << " " << b;
  const struct {
    int row;
    int image;
  } rows[] = {{0, 1}, {2, 0}, {3, 2}, {4, 3}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.row);
    for (bool selected : {false, true}) {
      const QImage item = DrawItem(rig.form, r.row, selected);
      EXPECT_EQ(Region(item, icon), images[static_cast<std::size_t>(r.image)]);
      EXPECT_EQ(CountColour(item, separator, kOrange), separator.width());
      // Nothing orange left or right of the separator.
      EXPECT_EQ(CountColour(item, QRect(0, B - 1, 7, 1), kOrange), 0);
      EXPECT_EQ(CountColour(item, QRect(W - 6, B - 1, 6, 1), kOrange), 0);
      // Selected items draw their text in orange with no dark pixels; unselected ones draw it in
      // black with no orange.
      if (selected) {
        EXPECT_GT(CountOrangeish(item, texts), 20);
        EXPECT_EQ(CountDark(item, texts), 0);
      } else {
        EXPECT_EQ(CountOrangeish(item, texts), 0);
        EXPECT_GT(CountDark(item, texts), 20);
      }
    }
  }
  // An entry without a connection: the separator alone.
  const QImage empty = DrawItem(rig.form, 5, true);
  EXPECT_EQ(CountColour(empty, separator, kOrange), separator.width());
  EXPECT_EQ(CountOrangeish(empty, texts) + CountDark(empty, texts) + CountDark(empty, icon), 0);
}

TEST(SelectNetworkForm, TheListShowsItemsOfTheFixedHeight) {
  Rig rig;
  ScopedDriver driver([&](QDialog& d) {
    auto& form = static_cast<TSelectNetworkForm&>(d);
    // Waiting until the window is exposed makes the list lay out its items, so the measured row
    // height and dialog size are the real ones.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&form));
    EXPECT_EQ(form.ListBox1->visualItemRect(form.ListBox1->item(1)).height(), TSelectNetworkForm::kItemHeight);
    EXPECT_EQ(form.size(), QSize(TSelectNetworkForm::kClientWidth, TSelectNetworkForm::kClientHeight));
  });
  std::string guid;
  EXPECT_FALSE(PickDestination(rig.form, *rig.manager, guid));
}
