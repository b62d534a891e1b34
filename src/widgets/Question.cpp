#include "widgets/Question.h"

#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

namespace question {

namespace {

int g_open = 0;

struct Open
{
    Open() { ++g_open; }
    ~Open() { --g_open; }
    Open(const Open &) = delete;
    Open &operator=(const Open &) = delete;
};

} // namespace

bool ask(QWidget *owner, const QString &text, const QString &act)
{
    if (g_open > 0)
        return false;
    const Open open;
    // On the heap: its owner may go while the box's own event loop runs, and takes the box with it.
    QPointer<QMessageBox> box = new QMessageBox(QMessageBox::Question, QStringLiteral("Korvane Server Tool"), text,
                                                QMessageBox::NoButton, owner);
    box->setObjectName(QStringLiteral("Question"));
    box->setAccessibleName(QStringLiteral("Frage / Question"));
    box->setAccessibleDescription(text);
    QPushButton *go = box->addButton(act, QMessageBox::AcceptRole);
    go->setObjectName(QStringLiteral("QuestionAct"));
    QPushButton *cancel = box->addButton(QStringLiteral("Abbrechen / Cancel"), QMessageBox::RejectRole);
    cancel->setObjectName(QStringLiteral("QuestionCancel"));
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    box->exec();
    if (!box)
        return false;
    const bool yes = box->clickedButton() == go;
    delete box;
    return yes;
}

bool open()
{
    return g_open > 0;
}

} // namespace question
