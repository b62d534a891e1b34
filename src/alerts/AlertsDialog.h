#pragma once

#include <QDialog>
#include <QPointer>

class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class TPageAlerts;

// "Alarme / Alerts": a page's rules, one a line, the connection events that alert, and a button that
// shows what a notification looks like. OK stores them with the page's settings; rules that cannot be
// read (a place that is none, an empty pattern, a broken expression) are refused there, with why.
class TAlertsDialog : public QDialog
{
    Q_OBJECT
public:
    TAlertsDialog(TPageAlerts *alerts, QWidget *parent);

    QPlainTextEdit *rules() const { return m_rules; }
    QCheckBox *eventBox(int index) const { return m_eventBoxes[index]; }
    QPushButton *testButton() const { return m_test; }
    // Why OK was refused: the rules that cannot be read, each with its reason; empty otherwise.
    QLabel *problem() const { return m_problem; }

    void accept() override;

private:
    QPointer<TPageAlerts> m_alerts;
    QPlainTextEdit *m_rules = nullptr;
    QCheckBox *m_eventBoxes[5] = {};
    QPushButton *m_test = nullptr;
    QLabel *m_problem = nullptr;
};
