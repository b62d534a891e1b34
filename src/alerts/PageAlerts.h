#pragma once

#include "alerts/AlertRules.h"
#include "common/PageLink.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <optional>

class QTimer;

// The alerts of one server page: its rules from the page's settings file (section "Alerts"), the
// page's lines and connection events matched against them, each alert logged on the page and handed
// on (`alerted`) to whatever shows it on the desktop. Made by the page with its link; a child of it.
class TPageAlerts : public QObject
{
    Q_OBJECT
public:
    static constexpr auto kSection = "Alerts";
    static constexpr auto kEventsKey = "Events";

    explicit TPageAlerts(PageLink *link);
    // The alerts of the page behind `link`, when it has them.
    static TPageAlerts *of(PageLink *link);

    PageLink *link() const { return m_link; }
    // The rules and the value of "Events=" as stored (none: the key is absent).
    QStringList items() const { return m_items; }
    std::optional<QString> events() const { return m_events; }
    // Takes new rules and events, stores them in the settings and writes the file; what cannot be
    // used is logged.
    void save(const QStringList &items, const std::optional<QString> &events);

    // The summary of this page's notifications: its name and where it connects.
    QString summary() const;
    // Shows what a notification of this page looks like, muted or not, logging nothing.
    void test();
    // The dialog "Alarme / Alerts", not waited for.
    void openDialog();

signals:
    // An alert of this page: to the desktop, the tab and the tray, as urgent as its event
    // (an AlertRules::Urgency).
    void alerted(const QString &summary, const QString &body, int urgency);
    void testRequested(const QString &summary, const QString &body);

private:
    void load();
    void take(const AlertRules::Alert &alert);
    void armDue();
    void dueTimer();
    qint64 now() const { return m_clock.elapsed(); }

    QPointer<PageLink> m_link;
    AlertRules m_rules;
    QStringList m_items;
    std::optional<QString> m_events;
    QElapsedTimer m_clock;
    QTimer *m_due = nullptr;
    qint64 m_armedFor = -1;
};
