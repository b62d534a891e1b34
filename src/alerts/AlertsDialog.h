#pragma once

#include <QDialog>
#include <QPointer>

class QCheckBox;
class QPlainTextEdit;
class QPushButton;
class TPageAlerts;

// "Alarme / Alerts": a page's rules, one a line, the connection events that alert, and a button that
// shows what a notification looks like. OK stores them with the page's settings.
class TAlertsDialog : public QDialog
{
    Q_OBJECT
public:
    TAlertsDialog(TPageAlerts *alerts, QWidget *parent);

    QPlainTextEdit *rules() const { return m_rules; }
    QCheckBox *eventBox(int index) const { return m_eventBoxes[index]; }
    QPushButton *testButton() const { return m_test; }

    void accept() override;

private:
    QPointer<TPageAlerts> m_alerts;
    QPlainTextEdit *m_rules = nullptr;
    QCheckBox *m_eventBoxes[5] = {};
    QPushButton *m_test = nullptr;
};
