#pragma once

#include "common/KError.h"

#include <QString>
#include <functional>

class QWidget;

// The standard error box, the start-up fallback box and the missing-style dialog.
namespace errorbox {

enum class Kind { Error, Fallback, StyleMissing };

// Tests replace the modal boxes by a hook that receives what would be shown.
using Hook = std::function<void(Kind kind, const QString &title, const QString &text)>;
void setHook(Hook hook);

// Where each standard error goes besides its box: the window's activity log. Errors keep coming while
// a box is open (a server that never reads fails every send); they go only there, and the open box
// stands for them, so that boxes never pile up. Each page of the window has its own log: an error
// goes to the page its box's owner is on. An empty `log` takes the page's away.
using Log = std::function<void(const QString &line)>;
void setLog(const QWidget *page, Log log);
bool errorBoxOpen();

// The tool is ending (a signal): every dialog open now is closed as cancelled, and no box opens from
// now on (an error still goes to its log). A box runs its own event loop, which ending the
// application's does not end, and before the application's loop runs, ending it does nothing.
void endingNow();
bool ending();

// The application title: the executable's file name without its folder, cut at its first ".", every
// letter after the first in lower case ("KorvaneCon" gives "Korvanecon").
QString applicationTitle(const QString &executablePath);

// The standard box's text: a "." is appended when the last character's code is above the full stop's.
QString standardText(const QString &message);

// "Exception <class> in Modul <module> bei <address>." + line break + message with a "." + line break.
QString fallbackText(const KError &error, const QString &module, const void *address);

// Logs ": Fehler / Error: <text>" (without the text's trailing line break), then shows the box unless one is open already.
void showError(QWidget *owner, const QString &message);
void showFallback(const KError &error);
void showStyleMissing(const QString &styleName);

} // namespace errorbox

// Runs one handler; an error ends it and shows the standard error box, and nothing escapes into Qt's
// event dispatch.
template<class F>
void guarded(QWidget *owner, F &&handler) noexcept
{
    try {
        handler();
    } catch (const KError &e) {
        errorbox::showError(owner, e.message());
    } catch (const std::exception &e) {
        errorbox::showError(owner, QString::fromLocal8Bit(e.what()));
    } catch (...) {
        errorbox::showError(owner, QString());
    }
}
