#pragma once
// What assistive technology reads from the main window where Qt's own
// interfaces fall short: the page buttons activate their page (a checkable
// tool button's own action only flips its check mark), the owner-drawn status
// bar panels expose and announce their texts, and the status pictures are
// images with names.
class QAbstractButton;

namespace kestrune::ui {

// Installs the interfaces once per process; harmless to call again.
void InstallAccessibility();

// Marks a checkable button as one that selects a page of the window; before
// anything is set on it, since the first query fixes its interface.
void MarkPageButton(QAbstractButton* button);

}  // namespace kestrune::ui
