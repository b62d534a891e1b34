/*
 * Shows the tool's modal message boxes, or hands their contents to a hook when one is set.
 * Standard errors are also written to the log of the page their owner widget sits on, before it is
 * decided whether a box may open. The hook, the logs and the two flags are shared by all functions
 * here without a lock, so they belong to the GUI thread.
 */
#include "app/ErrorBox.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QFileInfo>
#include <QHash>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>

namespace errorbox {

namespace {
// A static inside a function is built on first use, so it does not depend on the order in which
// other files' globals are built.
Hook &hook()
{
    static Hook h;
    return h;
}

// One log per window page; an error goes to the log of the page its owner belongs to.
QHash<const QWidget *, Log> &logs()
{
    static QHash<const QWidget *, Log> l;
    return l;
}

// Climbs from the owner through its parents, and the nearest widget with a log wins. The pointer
// leads into the hash and must not be kept across setLog().
const Log *logFor(const QWidget *owner)
{
    for (const QWidget *w = owner; w; w = w->parentWidget())
        if (const auto it = logs().constFind(w); it != logs().constEnd())
            return &*it;
    return nullptr;
}

bool g_open = false;
bool g_ending = false;

QString currentTitle()
{
    return applicationTitle(QCoreApplication::applicationFilePath());
}
} // namespace

void setHook(Hook h)
{
    hook() = std::move(h);
}

// The page is only a key and is not owned. Its log should be taken away before the page is
// destroyed, or a later widget at the same address would find it.
void setLog(const QWidget *page, Log l)
{
    if (l)
        logs().insert(page, std::move(l));
    else
        logs().remove(page);
}

bool errorBoxOpen()
{
    return g_open;
}

void endingNow()
{
    // Set before any dialog closes, because code that resumes after a closed box may want to show
    // the next one.
    g_ending = true;
    // Innermost first: a dialog opened from another one returns before its opener can.
    for (int round = 0; round < 64; ++round) {
        // A dialog that ignores reject() would stay the active one forever; the 64 rounds bound
        // the loop.
        auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        if (!dialog)
            break;
        dialog->reject();
    }
    // Catches the visible dialogs that were not modal or are still left.
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *dialog = qobject_cast<QDialog *>(w); dialog && dialog->isVisible())
            dialog->reject();
}

bool ending()
{
    return g_ending;
}

// "KorvaneCon.exe" becomes "Korvanecon". The first letter keeps its case, and a name that begins
// with a dot gives an empty title.
QString applicationTitle(const QString &executablePath)
{
    QString name = QFileInfo(executablePath).fileName();
    const qsizetype dot = name.indexOf(u'.');
    if (dot >= 0)
        name.truncate(dot);
    if (name.size() > 1)
        name = name.left(1) + name.mid(1).toLower();
    return name;
}

// "Failed" gets a full stop, and so does "Why?", as "?" has code 63 against 46. Endings such as
// "!" (33) or a line break (10) stay as they are.
QString standardText(const QString &message)
{
    if (!message.isEmpty() && message.back().unicode() > u'.')
        return message + u'.';
    return message;
}

QString fallbackText(const KError &error, const QString &module, const void *address)
{
    QString message = error.message();
    if (!message.endsWith(u'.'))
        message += u'.';
    // All four values go into one arg() call, so a "%1" inside the message is not replaced in
    // turn. The address is padded to 16 digits: 0x1f gives 000000000000001F.
    return QStringLiteral("Exception %1 in Modul %2 bei %3.\n%4\n")
        .arg(QString::fromLatin1(error.className()), module,
             QStringLiteral("%1").arg(quintptr(address), 16, 16, QLatin1Char('0')).toUpper(), message);
}

void showError(QWidget *owner, const QString &message)
{
    const QString title = currentTitle();
    const QString text = standardText(message);
    if (const Log *log = logFor(owner))
        (*log)(QStringLiteral(": Fehler / Error: ") + text.trimmed());   // a socket error's text ends in a line break
    if (g_open || g_ending)
        return;
    // exec() runs its own event loop, so further errors can arrive here while the box is up. The
    // guard clears the flag on every way out, an exception from the hook included.
    g_open = true;
    const auto closed = qScopeGuard([] { g_open = false; });
    if (hook()) {
        hook()(Kind::Error, title, text);
        return;
    }
    QMessageBox box(QMessageBox::Critical, title, text, QMessageBox::Ok, owner);
    box.exec();
}

// Has no owner and so writes no log, and does not look at g_open: it can appear over an open error
// box. The address shown is that of the error object.
void showFallback(const KError &error)
{
    const QString text = fallbackText(error, QFileInfo(QCoreApplication::applicationFilePath()).fileName(), &error);
    const QString title = QStringLiteral("Anwendungsfehler");
    if (g_ending)
        return;
    if (hook()) {
        hook()(Kind::Fallback, title, text);
        return;
    }
    QMessageBox box(QMessageBox::Critical, title, text, QMessageBox::Ok);
    box.exec();
}

void showStyleMissing(const QString &styleName)
{
    const QString text = QStringLiteral("Stil '%1' nicht gefunden").arg(styleName);
    const QString title = currentTitle();
    if (g_ending)
        return;
    if (hook()) {
        hook()(Kind::StyleMissing, title, text);
        return;
    }
    QMessageBox box(QMessageBox::Critical, title, text, QMessageBox::Close);
    box.exec();
}

} // namespace errorbox
