#pragma once

#include "common/PageLink.h"

#include <QObject>
#include <QPointer>

class THistory;

// What one server page hands the window's history: its players' chat, the player counts of its
// status line, its connection's events, every line it sent and every alert it raised. Made with the
// page's link, a child of it; the server is the page's name at the time.
class TPageHistory : public QObject
{
    Q_OBJECT
public:
    TPageHistory(PageLink *link, THistory *history);
    static TPageHistory *of(PageLink *link);

    // The words of a connection event in the history.
    static QString eventText(PageLink::Event event);

private:
    QString server() const;

    QPointer<PageLink> m_link;
    QPointer<THistory> m_history;
};
