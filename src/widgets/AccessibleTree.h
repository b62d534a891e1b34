#pragma once

#include <QString>

// What assistive technology is told of the window is what a person sees of it.
namespace accessibletree {

// Widgets of this class list only their shown children: a hidden row (the tab bar of a window with one
// server, an empty menu button) is not in the tree at all, where a screen reader would read it out.
void listOnlyShownChildren(const QString &className);

// Tab bars with this object name report their tabs as tabs: the current one selected, and focused only
// while the bar itself has the focus.
void describeTabsOf(const QString &objectName);

} // namespace accessibletree
