#pragma once

#include <QString>

class QWidget;

// The question before what cannot be undone: a modal box owned by `owner`, with `act` (the button that
// goes on) and "Abbrechen / Cancel", which is the default button and what Escape and closing the box
// choose. Its nested event loop keeps connections and timers running meanwhile. While one question is
// open, a second one is not asked and counts as cancelled: what was asked for happens once at most.
namespace question {

bool ask(QWidget *owner, const QString &text, const QString &act);

// The same box with a second way on beside `act`: "Speichern / Save", "Verwerfen / Discard", then
// "Abbrechen / Cancel", the default as above.
enum class Choice { Act, Other, Cancel };
Choice choose(QWidget *owner, const QString &text, const QString &act, const QString &other);
// A question is open now.
bool open();

} // namespace question
