#pragma once

#include "common/PageLink.h"
#include "players/PlayerParser.h"
#include "players/PlayersModel.h"

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>

// The players of one server page: read from every reply to the player-list command (the operator's
// click included) and from the server's join and leave lines, asked for by the tool itself every
// "[Players] Refresh=" seconds while logged in. Joins and leaves go into the page's log. Made by the
// page with its link; a child of it.
class TPagePlayers : public QObject
{
    Q_OBJECT
public:
    static const QString kSection;   // "Players"
    // How long a reply may take to come whole, and how long the console may take to begin it.
    static constexpr int kReplyQuietMs = 3000;
    static constexpr int kReplyFirstMs = 15000;

    explicit TPagePlayers(PageLink *link);
    static TPagePlayers *of(PageLink *link);

    PageLink *link() const { return m_link; }
    const players::Patterns &patterns() const { return m_parser.patterns(); }
    TPlayersModel *model() const { return m_model; }
    // A list was read on this connection; when; whether it may no longer be true.
    bool known() const { return m_lastRead.isValid(); }
    QDateTime lastRead() const { return m_lastRead; }
    bool stale() const;
    // The lines of the last reply read, as they came.
    QStringList lastReply() const { return m_lastReply; }

    int refreshSeconds() const { return m_parser.patterns().refreshSeconds; }
    // 0 turns it off; else at least players::kRefreshMin. Stored in the page's settings at once.
    void setRefreshSeconds(int seconds);
    // Asks now, as a refresh does; false (and logged) when the page cannot send now.
    bool refresh();
    // Reads "[Players]" again.
    void load();

    // "Spieler / Players", not waited for.
    void openView();

signals:
    void playerJoined(const QString &id, const QString &name, const QDateTime &when);
    void playerLeft(const QString &id, const QString &name, const QDateTime &when);
    void listRead(int count, const QDateTime &when);
    // The list, its time or its staleness changed.
    void changed();

private:
    bool readLine(const QString &line);
    void take(const players::Parser::Result &result);
    void takeList(const QList<players::Player> &list);
    void takeChange(const players::Change &change);
    void unreadable();
    void replyOver();
    void connectionEvent(PageLink::Event event);
    void tick();
    void arm();
    void publish();
    static QString key(const players::Player &player);
    void logChange(bool joined, const QString &id, const QString &name, const QDateTime &when);

    QPointer<PageLink> m_link;
    players::Parser m_parser;
    TPlayersModel *m_model;
    QTimer m_refresh;
    QTimer m_replyWait;
    bool m_live = false;          // logged in: the list can follow the server
    bool m_baseline = false;      // a list was read on this connection; the next one is compared with it
    bool m_asking = false;        // the tool asked and waits for the reply
    bool m_folding = false;       // the reply coming is the tool's own asking's: kept out of Output
    bool m_headerOfLast = false;  // the reply just read was an empty list: its column heads may follow
    bool m_lastFolded = false;
    bool m_unreadableSaid = false;
    bool m_skipSaid = false;
    QStringList m_reply;          // the reply coming, as it came
    QStringList m_lastReply;
    QDateTime m_lastRead;
    // What the server's join and leave lines said since the last list was read: a list can be older than
    // they are (asked or built before them), so for these players the lines have the last word.
    QHash<QString, players::Change::Kind> m_linesSince;
};
