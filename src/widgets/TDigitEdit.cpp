/*
 * Refuses printable typed text holding a character outside 0 to 9; shortcuts and keys without
 * printable text, such as Backspace, go on to QLineEdit.
 */
#include "widgets/TDigitEdit.h"

#include <QKeyEvent>

void TDigitEdit::keyPressEvent(QKeyEvent *event)
{
    const QString typed = event->text();
    const bool command = event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    if (!command && !typed.isEmpty() && typed.at(0).isPrint()) {
        for (const QChar c : typed) {
            if (c < u'0' || c > u'9') {
                event->ignore();
                return;
            }
        }
    }
    QLineEdit::keyPressEvent(event);
}
