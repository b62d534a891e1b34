#include "history/TeamConnection.h"

#include <QSqlDatabase>
#include <QSqlError>

namespace history::team {

bool open(const QString &name, const PostgresAddress &address, const QString &password)
{
    QSqlDatabase db = QSqlDatabase::contains(name) ? QSqlDatabase::database(name, false)
                                                   : QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
    db.setHostName(address.host);
    db.setPort(address.port);
    db.setUserName(address.user);
    db.setPassword(password);
    db.setDatabaseName(address.database);
    QString options = address.connectOptions();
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

Problem problemOf(const QSqlError &error)
{
    if (error.type() == QSqlError::NoError)
        return Problem::None;
    const QString code = error.nativeErrorCode();
    if (code.size() == 5) {
        // PostgreSQL's SQLSTATE: its class (two characters) says most.
        const QStringView cls = QStringView(code).left(2);
        if (cls == u"08" || code == u"57P01" || code == u"57P02" || code == u"57P03" || code == u"53300")
            return Problem::Unreachable;   // connection lost, server shutting down or starting, too many clients
        if (cls == u"28")
            return Problem::Password;
        if (code == u"42501" || code == u"3D000" || code == u"3F000")
            return Problem::Rights;        // permission denied, no such database or schema
        if (cls == u"53")
            return Problem::Full;
        return Problem::Other;
    }
    // A failed login carries no code through the driver, only libpq's text: the server's refusals
    // begin with "FATAL:", everything else is the way there.
    const QString text = error.databaseText();
    if (text.contains(QLatin1String("fe_sendauth")) || text.contains(QLatin1String("password authentication failed"))
        || text.contains(QLatin1String("SCRAM")))
        return Problem::Password;
    if (text.contains(QLatin1String("no pg_hba.conf entry")))
        return Problem::Rights;
    if (text.contains(QLatin1String("the database system is")) || text.contains(QLatin1String("too many clients")))
        return Problem::Unreachable;   // starting up, shutting down, in recovery
    if (text.contains(QLatin1String("FATAL:")))
        return text.contains(QLatin1String("does not exist")) || text.contains(QLatin1String("permission denied"))
                   ? Problem::Rights
                   : Problem::Other;
    if (error.type() == QSqlError::ConnectionError)
        return Problem::Unreachable;
    return Problem::Other;
}

QString messageOf(Problem problem, const PostgresAddress &address, const QSqlError &error)
{
    // libpq's text spans lines; the log keeps one.
    QString why = error.databaseText().simplified();
    if (why.isEmpty())
        why = error.driverText().simplified();
    const QString db = address.key();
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
    case Problem::Other:
        break;
    }
    return QStringLiteral("Team-Datenbank %1: Fehler / Team database %1: error: %2").arg(db, why);
}

} // namespace history::team
