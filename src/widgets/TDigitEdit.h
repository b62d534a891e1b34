#pragma once

#include <QLineEdit>

// An edit field that takes only digits from the keyboard. Pasted text is taken as it is, so the
// number conversion still has to reject what is not a whole number.
class TDigitEdit : public QLineEdit
{
    Q_OBJECT
public:
    using QLineEdit::QLineEdit;

protected:
    void keyPressEvent(QKeyEvent *event) override;
};
