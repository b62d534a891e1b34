#pragma once

#include <QFrame>
#include <QString>

class QLabel;
class QLineEdit;
class QPushButton;

// Where the operator types a password a console asks for: one bar per prompt, laid over the top edge
// of the console output while the prompt is open. Its field is masked from the first key and is never
// anything but this prompt's answer; it names the server it answers. Send or Enter hands the text on
// once, Cancel or Escape leaves the prompt; either way the bar is done, and its owner removes it.
class TPasswordBar : public QFrame
{
    Q_OBJECT
public:
    // `where`: "host:port" of the connection that asks.
    TPasswordBar(const QString &where, QWidget *parent);
    ~TPasswordBar() override;

    QLineEdit *field() const { return m_field; }
    QPushButton *sendButton() const { return m_send; }
    QPushButton *cancelButton() const { return m_cancel; }
    // Over the top edge of `below`, as wide as it is.
    void placeOver(const QRect &below);

signals:
    void sent(const QString &password);
    void cancelled();

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void send();

    QLabel *m_label = nullptr;
    QLineEdit *m_field = nullptr;
    QPushButton *m_send = nullptr;
    QPushButton *m_cancel = nullptr;
    bool m_done = false;
};
