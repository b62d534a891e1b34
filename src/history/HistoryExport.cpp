/*
 * Streams search results and the list of players from the store to an output device as CSV. Each
 * export writes its header first, then sends one row at a time through put(), which turns a failed
 * write into a DbError, so that reading and writing fail the same way for the caller.
 */
#include "history/HistoryExport.h"

#include "history/HistoryText.h"

#include <QDateTime>
#include <QIODevice>

namespace history {

namespace {
constexpr int kPage = 5000;

void put(QIODevice &out, const QString &line)
{
    // The count is compared in UTF-8 bytes, not characters: "ö" is one character but two bytes.
    const QByteArray bytes = line.toUtf8();
    if (out.write(bytes) != bytes.size())
        throw DbError(Failure::Other, out.errorString());
}
} // namespace

QString timeText(qint64 when)
{
    // Qt::ISODate prints no offset for plain local time, so the time is first given the offset
    // valid at that moment, such as +02:00.
    return QDateTime::fromMSecsSinceEpoch(when).toOffsetFromUtc(QDateTime::fromMSecsSinceEpoch(when).offsetFromUtc())
        .toString(Qt::ISODate);
}

QString kindText(const QString &kind)
{
    if (kind == u"chat")
        return QStringLiteral("Chat");
    if (kind == u"join")
        return QStringLiteral("Beitritt / Joined");
    if (kind == u"leave")
        return QStringLiteral("Abgang / Left");
    if (kind == u"action")
        return QStringLiteral("Aktion / Action");
    if (kind == u"event")
        return QStringLiteral("Verbindung / Connection");
    return kind;
}

qint64 exportCsv(const Db &db, const Query &query, QIODevice &out)
{
    put(out, csv::row({QStringLiteral("Zeit / Time"), QStringLiteral("Server"), QStringLiteral("Art / Kind"),
                       QStringLiteral("Spieler / Player"), QStringLiteral("Text"), QStringLiteral("Wie / How"),
                       QStringLiteral("Benutzer / User")}));
    qint64 written = 0;
    Cursor cursor;
    // A fresh cursor is not done, so next() runs at least once; the loop ends only because next()
    // moves the cursor on.
    while (!cursor.done) {
        for (const Row &row : db.next(query, kPage, cursor)) {
            put(out, csv::row({timeText(row.when), row.server, kindText(row.kind), row.player, row.text, row.how, row.user}));
            ++written;
        }
    }
    return written;
}

qint64 exportPlayersCsv(const Db &db, QIODevice &out)
{
    put(out, csv::row({QStringLiteral("ID"), QStringLiteral("Name"), QStringLiteral("Zuerst gesehen / First seen"),
                       QStringLiteral("Zuletzt gesehen / Last seen")}));
    qint64 written = 0;
    for (const QStringList &p : db.players()) {
        put(out, csv::row({p.value(0), p.value(1), timeText(p.value(2).toLongLong()), timeText(p.value(3).toLongLong())}));
        ++written;
    }
    return written;
}

} // namespace history
