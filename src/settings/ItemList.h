#pragma once

#include <QString>

// The rule every list of items in a settings section follows (AutoChat, alerts, schedules, templates,
// the console line's history): an item is one value "ItemN=…" on one line of the file, so it reads
// back as it was written only when it holds no line break, and the reading trims blanks and control
// characters at either end.
namespace itemlist {

// Why the item cannot be written as one line: it holds a line break (CR or LF, which the file's
// reading takes as the end of the line). Empty when it can.
QString lineBreakProblem(const QString &item);

// lineBreakProblem(), or that the item begins or ends with a blank or a control character, which the
// file would not give back. For what an operator types into a dialog: the item as entered is the item
// that comes back. Empty when the item reads back equal.
QString problem(const QString &item);

// A list's read or write error as the log gives it, naming the key at fault: the store's refusal of
// an item already names it ("[Schedule] Item2: …"); any other error is the count's.
QString logText(const QString &section, const QString &error);

} // namespace itemlist
