#include "history/TeamConnection.h"
#include "support/TestPostgres.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>

using history::team::Problem;

Q_DECLARE_METATYPE(history::team::Problem)

// Logging in to a real PostgreSQL server, and what each way of failing is taken for: the history keeps
// its rows and tries again after a network fault, and says once, clearly, what the operator must fix.
class TestTeamConnection : public QObject
{
    Q_OBJECT
private slots:
    void cleanup();
    void login_data();
    void login();
    void missingRights();
    void serverRestart();
};

namespace {
const QString kName = QStringLiteral("team-test");

QSqlError openError()
{
    return QSqlDatabase::database(kName, false).lastError();
}
} // namespace

void TestTeamConnection::cleanup()
{
    QSqlDatabase::database(kName, false).close();
    QSqlDatabase::removeDatabase(kName);
}

void TestTeamConnection::login_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<Problem>("problem");
    QTest::addColumn<QString>("message");

    QTest::newRow("right password") << "right" << Problem::None << "";
    QTest::newRow("wrong password") << "wrong" << Problem::Password << "login refused, check the password";
    QTest::newRow("no password, no ~/.pgpass") << "none" << Problem::Password << "login refused, check the password";
    QTest::newRow("no server on the port") << "closed port" << Problem::Unreachable << "unreachable, the history waits locally";
    QTest::newRow("no such database") << "no database" << Problem::Rights << "lacks the rights";
}

void TestTeamConnection::login()
{
    KORVANE_NEED_POSTGRES();
    QFETCH(QString, how);
    QFETCH(Problem, problem);
    QFETCH(QString, message);

    PostgresAddress a = testpg::address();
    QString password = testpg::password();
    if (how == u"wrong")
        password = QStringLiteral("Wr0ng-") + password;
    else if (how == u"none")
        password.clear();
    else if (how == u"closed port")
        a.port = 1;
    else if (how == u"no database")
        a.database = QStringLiteral("no_such_history");

    const bool opened = history::team::open(kName, a, password);
    QCOMPARE(opened, problem == Problem::None);
    QCOMPARE(history::team::problemOf(openError()), problem);
    if (problem == Problem::None)
        return;
    const QString text = history::team::messageOf(problem, a, openError());
    QVERIFY2(text.contains(message), qPrintable(text));
    QVERIFY2(text.contains(a.key()), qPrintable(text));
    QVERIFY2(!text.contains(u'\n'), qPrintable(text));
    QVERIFY2(password.isEmpty() || !text.contains(password), "the message shows the password");
}

// The role may log in but create nothing: the schema cannot be made.
void TestTeamConnection::missingRights()
{
    KORVANE_NEED_POSTGRES();
    const PostgresAddress a = testpg::address("KORVANE_TEST_PGURI_NORIGHTS");
    QVERIFY2(history::team::open(kName, a, testpg::password()), qPrintable(openError().text()));
    QSqlQuery q(QSqlDatabase::database(kName, false));
    QVERIFY(!q.exec(QStringLiteral("CREATE TABLE schema_version (version INTEGER NOT NULL)")));
    QCOMPARE(history::team::problemOf(q.lastError()), Problem::Rights);
    const QString text = history::team::messageOf(Problem::Rights, a, q.lastError());
    QVERIFY2(text.contains(QLatin1String("permission denied")), qPrintable(text));
}

// The server stops under an open connection and comes back: both the lost connection and the attempts
// while it is away count as unreachable (try again), and a new connection works once it is back.
void TestTeamConnection::serverRestart()
{
    KORVANE_NEED_POSTGRES();
    const PostgresAddress a = testpg::address();
    QVERIFY(history::team::open(kName, a, testpg::password()));
    QVERIFY(testpg::serverControl({QStringLiteral("stop"), QStringLiteral("-m"), QStringLiteral("fast")}));
    bool stopped = true;
    auto restart = qScopeGuard([&] {
        if (stopped)
            testpg::serverControl({QStringLiteral("start")});
    });

    QSqlQuery q(QSqlDatabase::database(kName, false));
    QVERIFY(!q.exec(QStringLiteral("SELECT 1")));
    QCOMPARE(history::team::problemOf(q.lastError()), Problem::Unreachable);
    QSqlDatabase::database(kName, false).close();

    QVERIFY(!history::team::open(kName, a, testpg::password()));
    QCOMPARE(history::team::problemOf(openError()), Problem::Unreachable);

    QVERIFY(testpg::serverControl({QStringLiteral("start")}));
    stopped = false;
    QVERIFY2(history::team::open(kName, a, testpg::password()), qPrintable(openError().text()));
    QSqlQuery again(QSqlDatabase::database(kName, false));
    QVERIFY(again.exec(QStringLiteral("SELECT 1")));
}

QTEST_GUILESS_MAIN(TestTeamConnection)
#include "tst_teamconnection.moc"
