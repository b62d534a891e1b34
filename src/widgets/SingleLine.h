#pragma once

#include <QString>
#include <QStringView>

class QLineEdit;

// A one-line field holds one line: text with line breaks in it (a paste, a drop, a stored value) is
// joined into one line, each run of breaks and the blanks around it becoming a single blank, and
// breaks at either end dropped. "say a⏎saveandexit" so stays one chat line, "say a saveandexit".
namespace singleline {

// True for the characters that end a line somewhere: CR, LF, VT, FF, NEL and the Unicode line and
// paragraph separators.
bool isBreak(QChar c);
// `text` as one line; returned unchanged when it holds no line break.
QString joined(QStringView text);
// From now on `edit` never holds a line break, however the text came in; the cursor stays after
// what was put in.
void keep(QLineEdit *edit);

} // namespace singleline
