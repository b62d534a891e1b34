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

// After a login the operator answered in the password bar was accepted with a password other than
// the stored one: the offer to store it, over the same edge, never taking the keyboard. It keeps the
// password in memory only until it is answered or goes.
class TStoreOffer : public QFrame
{
    Q_OBJECT
public:
    TStoreOffer(const QString &where, const QString &password, QWidget *parent);
    ~TStoreOffer() override;

    QPushButton *storeButton() const { return m_store; }
    QPushButton *dismissButton() const { return m_dismiss; }
    void placeOver(const QRect &below);

signals:
    void store(const QString &password);
    void dismissed();

private:
    QString m_password;
    QPushButton *m_store = nullptr;
    QPushButton *m_dismiss = nullptr;
};
