/*
 * Supplies Qt accessibility interfaces through one factory that Qt consults when a widget's
 * interface is first asked for. It covers panel status bars, TPicture widgets (given the Graphic
 * role) and buttons carrying the page-button property. The status bar's interface creates one
 * panel interface per index on demand. It registers each with Qt and keeps its id, so later
 * queries get the same object. Panels hold a guarded pointer to the bar and read its text and
 * rectangle on every query. They stop being valid once the bar is gone.
 */
#include "ui/Accessibility.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QHash>
#include <QPointer>
#include <QRegularExpression>
#include <QStringList>

#include "ui/Form1View.h"

namespace kestrune::ui {

namespace {

constexpr char kPageButtonProperty[] = "kestrunePageButton";

// "Home \n&Instruction" is read as "Home Instruction".
QString SpokenText(QString text) {
  // The lookahead keeps a doubled ampersand as one: in "&&" only the second matches, so it becomes
  // "&". simplified() then turns the newline and runs of blanks into single spaces.
  text.remove(QRegularExpression(QStringLiteral("&(?!&)")));
  return text.simplified();
}

class TPageButtonAccessible : public QAccessibleWidget {
 public:
  explicit TPageButtonAccessible(QAbstractButton* button) : QAccessibleWidget(button, QAccessible::RadioButton) {}

  QAbstractButton* Button() const { return static_cast<QAbstractButton*>(widget()); }

  QString text(QAccessible::Text t) const override {
    // An accessible name set on the button wins; only when it is empty is the name taken from the
    // caption.
    if (t == QAccessible::Name && Button()->accessibleName().isEmpty()) return SpokenText(Button()->text());
    return QAccessibleWidget::text(t);
  }

  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    s.checkable = true;
    s.checked = Button()->isChecked();
    return s;
  }

  QStringList actionNames() const override {
    // Press and toggle are listed first, then the base widget's other actions, each only once.
    QStringList names{pressAction(), toggleAction()};
    for (const QString& name : QAccessibleWidget::actionNames())
      if (!names.contains(name)) names << name;
    return names;
  }

  // Activating the button by any of its actions does what a click does: shows the page.
  void doAction(const QString& name) override {
    if (name == pressAction() || name == toggleAction()) {
      // The click is issued only while the button is enabled, so a disabled page button ignores
      // the action.
      if (Button()->isEnabled()) Button()->click();
      return;
    }
    QAccessibleWidget::doAction(name);
  }
};

class TStatusBarAccessible;

// One panel of the status bar: a label whose name is the text it shows now.
class TStatusPanelAccessible : public QAccessibleInterface {
 public:
  TStatusPanelAccessible(TPanelStatusBar* bar, int index) : FBar(bar), FIndex(index) {}

  bool isValid() const override { return !FBar.isNull(); }
  // A panel is not a QObject, so there is no object behind it; its window comes through the bar's
  // interface.
  QObject* object() const override { return nullptr; }
  QWindow* window() const override { return parent() ? parent()->window() : nullptr; }
  QAccessibleInterface* childAt(int, int) const override { return nullptr; }
  QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(FBar.data()); }
  QAccessibleInterface* child(int) const override { return nullptr; }
  int childCount() const override { return 0; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }
  QString text(QAccessible::Text t) const override {
    return t == QAccessible::Name && FBar ? FBar->PanelText(FIndex) : QString();
  }
  void setText(QAccessible::Text, const QString&) override {}
  QRect rect() const override {
    if (!FBar) return {};
    const QRect local = FBar->PanelRect(FIndex);
    // PanelRect is in the bar's coordinates; clients expect screen ones, so the top-left corner is
    // mapped and the size kept.
    return QRect(FBar->mapToGlobal(local.topLeft()), local.size());
  }
  QAccessible::Role role() const override { return QAccessible::StaticText; }
  QAccessible::State state() const override {
    QAccessible::State s;
    if (!FBar || !FBar->isVisible()) s.invisible = true;
    s.readOnly = true;
    return s;
  }

 private:
  QPointer<TPanelStatusBar> FBar;
  int FIndex;
};

// The status bar: its panels are its children, and its name is what they say.
class TStatusBarAccessible : public QAccessibleWidget {
 public:
  explicit TStatusBarAccessible(TPanelStatusBar* bar) : QAccessibleWidget(bar, QAccessible::StatusBar) {}
  ~TStatusBarAccessible() override {
    // Qt's registry owns each panel registered by child(); deleting by id ends them together with
    // this interface.
    for (const QAccessible::Id id : std::as_const(FPanels)) QAccessible::deleteAccessibleInterface(id);
  }

  TPanelStatusBar* Bar() const { return static_cast<TPanelStatusBar*>(widget()); }

  int childCount() const override { return Bar()->PanelCount(); }
  QAccessibleInterface* child(int index) const override {
    if (index < 0 || index >= childCount()) return nullptr;
    // A panel already made for this index is returned, so repeated queries give the same interface
    // and id.
    if (const auto it = FPanels.constFind(index); it != FPanels.constEnd())
      return QAccessible::accessibleInterface(*it);
    auto* panel = new TStatusPanelAccessible(Bar(), index);
    // FPanels is mutable because child() is const yet has to remember what it registered.
    FPanels.insert(index, QAccessible::registerAccessibleInterface(panel));
    return panel;
  }
  int indexOfChild(const QAccessibleInterface* child) const override {
    for (auto it = FPanels.constBegin(); it != FPanels.constEnd(); ++it)
      if (QAccessible::accessibleInterface(it.value()) == child) return it.key();
    return -1;
  }
  QAccessibleInterface* childAt(int x, int y) const override {
    for (int i = 0; i < childCount(); ++i)
      if (child(i)->rect().contains(x, y)) return child(i);
    return nullptr;
  }
  QString text(QAccessible::Text t) const override {
    if (t != QAccessible::Name || !Bar()->accessibleName().isEmpty()) return QAccessibleWidget::text(t);
    QStringList texts;
    for (int i = 0; i < childCount(); ++i)
      if (const QString shown = Bar()->PanelText(i); !shown.isEmpty()) texts << shown;
    return texts.join(QStringLiteral(", "));
  }

 private:
  mutable QHash<int, QAccessible::Id> FPanels;
};

// Any other object gets null here, which leaves it to Qt's own interfaces.
QAccessibleInterface* Factory(const QString&, QObject* object) {
  if (object == nullptr || !object->isWidgetType()) return nullptr;
  if (auto* bar = qobject_cast<TPanelStatusBar*>(object)) return new TStatusBarAccessible(bar);
  if (auto* picture = qobject_cast<TPicture*>(object)) return new QAccessibleWidget(picture, QAccessible::Graphic);
  if (auto* button = qobject_cast<QAbstractButton*>(object); button && button->property(kPageButtonProperty).toBool())
    return new TPageButtonAccessible(button);
  return nullptr;
}

}  // namespace

void InstallAccessibility() {
  // The static is initialized once per process, so later calls install nothing.
  static const bool installed = (QAccessible::installFactory(Factory), true);
  (void)installed;
}

void MarkPageButton(QAbstractButton* button) {
  // The factory checks this property, and the interface chosen at the first query stays, so it
  // must be set before then.
  button->setProperty(kPageButtonProperty, true);
  QObject::connect(button, &QAbstractButton::toggled, button, [button] {
    // Only the checked flag is marked as changed; clients then read the state again, which state()
    // fills from isChecked().
    QAccessible::State changed;
    changed.checked = true;
    QAccessibleStateChangeEvent event(button, changed);
    QAccessible::updateAccessibility(&event);
  });
}

}  // namespace kestrune::ui
