/*
 * Asks a question in a modal box and returns the operator's choice. Only a click on one of the
 * offered actions gives Act or Other; every other outcome is Cancel, including a call made while
 * another question is open. The open count is a plain int, so calls belong on the GUI thread.
 */
#include "widgets/Question.h"

#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

namespace question {

namespace {

int g_open = 0;

// Counts by lifetime, so every way out of choose() lowers the count again.
struct Open
{
    Open() { ++g_open; }
    ~Open() { --g_open; }
    Open(const Open &) = delete;
    Open &operator=(const Open &) = delete;
};

} // namespace

Choice choose(QWidget *owner, const QString &text, const QString &act, const QString &other)
{
    // exec() runs a nested event loop, in which a timer or signal may lead back here.
    if (g_open > 0)
        return Choice::Cancel;
    const Open open;
    // On the heap: its owner may go while the box's own event loop runs, and takes the box with it.
    QPointer<QMessageBox> box = new QMessageBox(QMessageBox::Question, QStringLiteral("Korvane Server Tool"), text,
                                                QMessageBox::NoButton, owner);
    box->setObjectName(QStringLiteral("Question"));
    box->setAccessibleName(QStringLiteral("Frage / Question"));
    box->setAccessibleDescription(text);
    QPushButton *go = box->addButton(act, QMessageBox::AcceptRole);
    go->setObjectName(QStringLiteral("QuestionAct"));
    go->setAccessibleName(act);
    QPushButton *second = nullptr;
    if (!other.isEmpty()) {
        second = box->addButton(other, QMessageBox::DestructiveRole);
        second->setObjectName(QStringLiteral("QuestionOther"));
        second->setAccessibleName(other);
    }
    QPushButton *cancel = box->addButton(QStringLiteral("Abbrechen / Cancel"), QMessageBox::RejectRole);
    cancel->setObjectName(QStringLiteral("QuestionCancel"));
    cancel->setAccessibleName(cancel->text());
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    box->exec();
    // If the box went with its owner, its buttons are gone too, so this must precede any use of
    // them.
    if (!box)
        return Choice::Cancel;
    const QAbstractButton *clicked = box->clickedButton();
    // `second` may be null, hence the null test on `clicked` first.
    const Choice choice = !clicked ? Choice::Cancel : clicked == go ? Choice::Act : clicked == second ? Choice::Other : Choice::Cancel;
    delete box;
    return choice;
}

bool ask(QWidget *owner, const QString &text, const QString &act)
{
    return choose(owner, text, act, QString()) == Choice::Act;
}

bool open()
{
    return g_open > 0;
}

} // namespace question
