#include "widgets/Question.h"

#include <QMessageBox>
#include <QPushButton>

namespace question {

namespace {
int g_open = 0;
}

bool ask(QWidget *owner, const QString &text, const QString &act)
{
    if (g_open > 0)
        return false;
    ++g_open;
    QMessageBox box(QMessageBox::Question, QStringLiteral("Korvane Server Tool"), text, QMessageBox::NoButton, owner);
    box.setObjectName(QStringLiteral("Question"));
    box.setAccessibleName(QStringLiteral("Frage / Question"));
    box.setAccessibleDescription(text);
    QPushButton *go = box.addButton(act, QMessageBox::AcceptRole);
    go->setObjectName(QStringLiteral("QuestionAct"));
    QPushButton *cancel = box.addButton(QStringLiteral("Abbrechen / Cancel"), QMessageBox::RejectRole);
    cancel->setObjectName(QStringLiteral("QuestionCancel"));
    box.setDefaultButton(cancel);
    box.setEscapeButton(cancel);
    box.exec();
    --g_open;
    return box.clickedButton() == go;
}

bool open()
{
    return g_open > 0;
}

} // namespace question
