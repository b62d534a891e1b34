/*
 * Opens named connections to the team's PostgreSQL database, sorts their errors into a few kinds
 * the history can act on, and keeps the password in the credential storage. A caller opens a
 * connection, and on failure passes its last error to the sorting and then both to the message
 * builder. The storage entry is named by the address's key, so reading and storing must use the
 * same one.
 */
#include "history/TeamConnection.h"

#include "common/KError.h"
#include "settings/PasswordStore.h"

#include <QSqlDatabase>
#include <QSqlError>

namespace history::team {

bool open(const QString &name, const PostgresAddress &address, const QString &password)
{
    // A known name is used again with fresh settings. The `false` keeps database() from opening it
    // by itself with the old ones.
    QSqlDatabase db = QSqlDatabase::contains(name) ? QSqlDatabase::database(name, false)
                                                   : QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
    db.setHostName(address.host);
    db.setPort(address.port);
    db.setUserName(address.user);
    db.setPassword(password);
    db.setDatabaseName(address.database);
    QString options = address.connectOptions();
    // The defaults for timeout and application name are added only where the address gives none,
    // so its own values win and neither option appears twice.
    bool timeout = false, appName = false;
    for (const auto &[k, v] : address.options) {
        timeout = timeout || k == QLatin1String("connect_timeout");
        appName = appName || k == QLatin1String("application_name");
    }
    auto add = [&options](const QString &option) {
        if (!options.isEmpty())
            options += u';';
        options += option;
    };
    if (!timeout)
        add(QStringLiteral("connect_timeout='%1'").arg(kConnectSeconds));
    if (!appName)
        add(QStringLiteral("application_name='KorvaneCon'"));
    db.setConnectOptions(options);
    return db.open();
}

// Goes by the SQLSTATE where there is one and by the message text otherwise. In both halves the
// narrow cases stand before the broad ones, so the order of the tests is part of the result.
Problem problemOf(const QSqlError &error)
{
    if (error.type() == QSqlError::NoError)
        return Problem::None;
    const QString code = error.nativeErrorCode();
    if (code.size() == 5) {
        // PostgreSQL's SQLSTATE: its class (two characters) says most.
        const QStringView cls = QStringView(code).left(2);
        // 53300 must be caught here, before class 53 as a whole becomes Full below. Class 57 is
        // not taken whole, because 57014, a cancelled statement, counts as Busy.
        if (cls == u"08" || code == u"57P01" || code == u"57P02" || code == u"57P03" || code == u"53300")
            return Problem::Unreachable;   // connection lost, server shutting down or starting, too many clients
        if (cls == u"28")
            return Problem::Password;
        if (code == u"42501" || code == u"3D000" || code == u"3F000")
            return Problem::Rights;        // permission denied, no such database or schema
        if (cls == u"53")
            return Problem::Full;
        if (cls == u"40" || code == u"57014" || code == u"55P03")
            return Problem::Busy;   // deadlock, serialization failure, cancelled, lock not available
        return Problem::Other;
    }
    // A failed login carries no code through the driver, only libpq's text: the server's refusals
    // begin with "FATAL:", everything else is the way there.
    const QString text = error.databaseText();
    // Has to come before the test for "FATAL:", since the server's password refusal begins with
    // that word too and would end up as Other.
    if (text.contains(QLatin1String("fe_sendauth")) || text.contains(QLatin1String("password authentication failed"))
        || text.contains(QLatin1String("SCRAM")))
        return Problem::Password;
    if (text.contains(QLatin1String("no pg_hba.conf entry")))
        return Problem::Rights;
    // Starting up, shutting down, in recovery; or stopped under an open connection, whose last words
    // are a "FATAL:" too.
    if (text.contains(QLatin1String("the database system is")) || text.contains(QLatin1String("too many clients"))
        || text.contains(QLatin1String("terminating connection")) || text.contains(QLatin1String("server closed the connection"))
        || text.contains(QLatin1String("connection to server was lost")))
        return Problem::Unreachable;
    // A refusal naming a role or database that "does not exist" counts as Rights, like 3D000
    // above.
    if (text.contains(QLatin1String("FATAL:")))
        return text.contains(QLatin1String("does not exist")) || text.contains(QLatin1String("permission denied"))
                   ? Problem::Rights
                   : Problem::Other;
    // Without the driver nothing was ever sent, so the fallback below would wrongly blame the
    // network.
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL")))
        return Problem::Other;
    // The rest is libpq's own: the connection refused, timed out, closed under a query, or gone.
    return Problem::Unreachable;
}

// Gives an empty text for None, provided the driver is there. The key and the server's words go in
// with one arg() call, because the key may hold escapes like "%2F" that a second call would
// replace.
QString messageOf(Problem problem, const PostgresAddress &address, const QSqlError &error)
{
    // libpq's text spans lines; the log keeps one.
    QString why = error.databaseText().simplified();
    if (why.isEmpty())
        why = error.driverText().simplified();
    const QString db = address.key();
    // Asked before the switch, as problemOf() has no kind of its own for this and would leave only
    // a general error.
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL")))
        return QStringLiteral("Team-Datenbank %1: PostgreSQL-Treiber fehlt (Paket libqt6sql6-psql) / Team database %1: "
                              "the PostgreSQL driver is missing (package libqt6sql6-psql)").arg(db);
    switch (problem) {
    case Problem::None:
        return {};
    case Problem::Unreachable:
        return QStringLiteral("Team-Datenbank %1 nicht erreichbar, der Verlauf wartet lokal / Team database %1 "
                              "unreachable, the history waits locally: %2").arg(db, why);
    case Problem::Password:
        return QStringLiteral("Team-Datenbank %1: Anmeldung abgelehnt, Passwort prüfen / Team database %1: login "
                              "refused, check the password: %2").arg(db, why);
    case Problem::Rights:
        return QStringLiteral("Team-Datenbank %1: Rechte fehlen (siehe docs/team.md) / Team database %1: the role lacks "
                              "the rights it needs (see docs/team.md): %2").arg(db, why);
    case Problem::Full:
        return QStringLiteral("Team-Datenbank %1 ist voll, der Verlauf wartet lokal / Team database %1 is full, the "
                              "history waits locally: %2").arg(db, why);
    case Problem::Busy:
        return QStringLiteral("Team-Datenbank %1 beschäftigt, neuer Versuch / Team database %1 busy, trying again: %2")
            .arg(db, why);
    case Problem::Other:
        break;
    }
    return QStringLiteral("Team-Datenbank %1: Fehler / Team database %1: error: %2").arg(db, why);
}

// No entry and a storage that fails both give an empty password, so the caller cannot tell them
// apart and simply tries to connect.
QString storedPassword(const PostgresAddress &address)
{
    try {
        TPasswordStore store(address.key());
        return store.load().value_or(QString());
    } catch (const KError &) {
        return {};
    }
}

// Unlike reading, a KError is not caught here: the caller has to learn that the password was not
// kept.
void storePassword(const PostgresAddress &address, const QString &password)
{
    TPasswordStore store(address.key());
    store.store(password);
}

} // namespace history::team
