/*
 * Gives tests access to a PostgreSQL server that environment variables describe. Making a database
 * opens a named Qt connection for one CREATE DATABASE statement and removes it again, so the
 * caller gets an address and no open connection. An address that does not parse ends the program,
 * while a database that cannot be made is reported to the caller.
 */
#include "support/TestPostgres.h"

#include "history/TeamConnection.h"

#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>

namespace testpg {

bool available()
{
    return !qEnvironmentVariableIsEmpty("KORVANE_TEST_PGURI");
}

PostgresAddress address(const char *variable)
{
    const auto parsed = PostgresAddress::parse(qEnvironmentVariable(variable));
    if (const auto *a = std::get_if<PostgresAddress>(&parsed))
        return *a;
    qFatal("%s: %s", variable, qPrintable(std::get<QString>(parsed)));
}

QString password()
{
    return qEnvironmentVariable("KORVANE_TEST_PGPASSWORD");
}

PostgresAddress freshDatabase(const QString &tag, QString *error)
{
    PostgresAddress base = address();
    // The tag "Team" gives "t_team_" and 12 random hex digits, which keeps tests and runs apart.
    const QString name = QStringLiteral("t_%1_%2").arg(tag.toLower(), QUuid::createUuid().toString(QUuid::Id128).left(12));
    const QString connection = QStringLiteral("testpg-") + name;
    bool made = false;
    {
        if (!history::team::open(connection, base, password())) {
            *error = QSqlDatabase::database(connection, false).lastError().text();
        } else {
            QSqlQuery q(QSqlDatabase::database(connection, false));
            made = q.exec(QStringLiteral("CREATE DATABASE \"%1\"").arg(name));
            if (!made)
                *error = q.lastError().text();
        }
        QSqlDatabase::database(connection, false).close();
    }
    // The query above went out of scope with its block; Qt warns that the connection is still in
    // use if one outlives it.
    QSqlDatabase::removeDatabase(connection);
    if (!made)
        return {};
    base.database = name;
    return base;
}

bool serverControl(const QStringList &arguments)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(qEnvironmentVariable("KORVANE_TEST_PGCTL"), arguments);
    // False covers a program that did not start, ran over two minutes, crashed or returned
    // non-zero.
    return p.waitForFinished(120'000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

} // namespace testpg
