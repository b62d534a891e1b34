/*
 * Feeds address texts to PostgresAddress::parse and checks what comes back: either an address or,
 * for a refused text, a QString with the message for the operator. The two data functions supply
 * rows to the tests they are named after, one for texts that must parse and one for texts that
 * must not. The remaining two tests cover what is made from a parsed address: the key that
 * identifies a database and the option string for the connection. The tests share no state and
 * open no connection.
 */
#include "history/PostgresAddress.h"

#include <QTest>

// The team database's address as `[History] Database=` gives it.
class TestPostgresAddress : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test pairs a test with its rows by name: accepted_data() runs first, then accepted() once
    // per row. Renaming one without the other leaves the test without its columns.
    void accepted_data();
    void accepted();
    void refused_data();
    void refused();
    void sameDatabaseSameKey();
    void connectOptionsQuoted();
};

void TestPostgresAddress::accepted_data()
{
    // Values in each row below must follow the order and types of these columns, while the test
    // fetches them by column name.
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("database");
    QTest::addColumn<QString>("sslMode");
    QTest::addColumn<QString>("key");

    // Without a port the address gets 5432, and the key spells it out, so leaving the port away
    // and writing 5432 give the same key.
    QTest::newRow("issue's form") << "postgresql://korvane@db.example.org/history" << "korvane" << "db.example.org"
                                  << 5432 << "history" << "" << "postgresql://korvane@db.example.org:5432/history";
    QTest::newRow("port") << "postgresql://korvane@10.0.0.5:6543/history" << "korvane" << "10.0.0.5" << 6543
                          << "history" << "" << "postgresql://korvane@10.0.0.5:6543/history";
    QTest::newRow("short scheme, sslmode") << "postgres://admin@db/team?sslmode=verify-full" << "admin" << "db" << 5432
                                           << "team" << "verify-full" << "postgresql://admin@db:5432/team";
    QTest::newRow("scheme in capitals, blanks around") << "  PostgreSQL://a@h/d \t" << "a" << "h" << 5432 << "d" << ""
                                                       << "postgresql://a@h:5432/d";
    // The brackets are taken off the host and put back in the key, where they keep the colons of
    // the IP address apart from the one before the port.
    QTest::newRow("IPv6 with port") << "postgresql://a@[::1]:5433/d" << "a" << "::1" << 5433 << "d" << ""
                                    << "postgresql://a@[::1]:5433/d";
    QTest::newRow("IPv6 without port") << "postgresql://a@[fe80::1]/d" << "a" << "fe80::1" << 5432 << "d" << ""
                                       << "postgresql://a@[fe80::1]:5432/d";
    // Decoding comes after splitting: %40 becomes an @ inside the user and does not end it. The
    // key has to encode it again, or it would read back as a different address.
    QTest::newRow("percent-encoded names") << "postgresql://j%C3%BCrgen%40team@h/Verlauf%20Team" << QString::fromUtf8("jürgen@team")
                                           << "h" << 5432 << "Verlauf Team" << ""
                                           << "postgresql://j%C3%BCrgen%40team@h:5432/Verlauf%20Team";
    // An encoded slash belongs to the host, here a folder path. Written plainly in the key, the
    // first slash would start the database name.
    QTest::newRow("socket folder") << "postgresql://a@%2Fvar%2Frun%2Fpostgresql/d" << "a" << "/var/run/postgresql" << 5432
                                   << "d" << "" << "postgresql://a@%2Fvar%2Frun%2Fpostgresql:5432/d";
    // Lower case is applied to the host in the key only. The host field keeps its spelling, and
    // user and database keep their case in both.
    QTest::newRow("host in capitals") << "postgresql://Admin@DB.Example.ORG/Team" << "Admin" << "DB.Example.ORG" << 5432
                                      << "Team" << "" << "postgresql://Admin@db.example.org:5432/Team";
    // No parameter enters the key, so changing TLS settings or the timeout still finds the same
    // entry.
    QTest::newRow("TLS files and timeout") << "postgresql://a@h/d?sslmode=verify-ca&sslrootcert=%2Fetc%2Fca.pem&connect_timeout=7"
                                           << "a" << "h" << 5432 << "d" << "verify-ca" << "postgresql://a@h:5432/d";
    QTest::newRow("port 1") << "postgresql://a@h:1/d" << "a" << "h" << 1 << "d" << "" << "postgresql://a@h:1/d";
    QTest::newRow("port 65535") << "postgresql://a@h:65535/d" << "a" << "h" << 65535 << "d" << ""
                                << "postgresql://a@h:65535/d";
}

void TestPostgresAddress::accepted()
{
    QFETCH(QString, text);
    const auto parsed = PostgresAddress::parse(text);
    // QFAIL leaves the test function, so std::get below is reached only when the variant holds an
    // address.
    if (const auto *error = std::get_if<QString>(&parsed))
        QFAIL(qPrintable(*error));
    const auto &a = std::get<PostgresAddress>(parsed);
    QTEST(a.user, "user");
    QTEST(a.host, "host");
    // The cast matches the int column; QTEST needs the same type on both sides.
    QTEST(int(a.port), "port");
    QTEST(a.database, "database");
    QTEST(a.sslMode, "sslMode");
    QTEST(a.key(), "key");
}

void TestPostgresAddress::refused_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message");   // a part of the message that tells the operator what is wrong

    // One message for every spelling of a password. It also wins over other errors: the row with
    // %zz has a broken escape, yet must be told about the password.
    const QString password = QStringLiteral("The database address holds a password");
    QTest::newRow("empty") << "" << "Not a PostgreSQL address";
    QTest::newRow("a file name") << "/home/op/history.sqlite" << "Not a PostgreSQL address";
    QTest::newRow("other scheme") << "mysql://a@h/d" << "Not a PostgreSQL address";
    QTest::newRow("scheme only") << "postgresql://" << "names no user";
    QTest::newRow("password") << "postgresql://korvane:s3cret@h/d" << password;
    QTest::newRow("empty password") << "postgresql://korvane:@h/d" << password;
    QTest::newRow("password with @") << "postgresql://korvane:p@ss@h/d" << password;
    QTest::newRow("password with broken escape") << "postgresql://korvane:%zz@h/d" << password;
    QTest::newRow("password parameter") << "postgresql://a@h/d?password=s3cret" << password;
    QTest::newRow("password parameter in capitals") << "postgresql://a@h/d?sslmode=require&PASSWORD=s3cret" << password;
    // With no @ in the text, h is read as the host, so it is the user that is missing.
    QTest::newRow("no user") << "postgresql://h/d" << "names no user";
    QTest::newRow("empty user") << "postgresql://@h/d" << "names no user";
    QTest::newRow("no host") << "postgresql://a@/d" << "names no host";
    QTest::newRow("no host, port") << "postgresql://a@:5432/d" << "names no host";
    QTest::newRow("no database") << "postgresql://a@h" << "names no database";
    QTest::newRow("empty database") << "postgresql://a@h:5432/" << "names no database";
    QTest::newRow("port 0") << "postgresql://a@h:0/d" << "Invalid port";
    QTest::newRow("port too big") << "postgresql://a@h:65536/d" << "Invalid port";
    QTest::newRow("port with letters") << "postgresql://a@h:54x2/d" << "Invalid port";
    QTest::newRow("port signed") << "postgresql://a@h:+5432/d" << "Invalid port";
    // A colon promises a port; an empty one is refused and does not fall back to 5432.
    QTest::newRow("colon without port") << "postgresql://a@h:/d" << "Invalid port";
    QTest::newRow("several hosts") << "postgresql://a@h1,h2:5433/d" << "several hosts";
    QTest::newRow("IPv6 without brackets") << "postgresql://a@::1/d" << "in brackets";
    QTest::newRow("unclosed bracket") << "postgresql://a@[::1/d" << "Not a PostgreSQL address";
    QTest::newRow("blank inside") << "postgresql://a@h/my db" << "a blank as %20";
    QTest::newRow("fragment") << "postgresql://a@h/d#x" << "Invalid character";
    QTest::newRow("broken escape in user") << "postgresql://a%2@h/d" << "database address's user";
    // Characters are judged after decoding, so %00, %0A and the invalid UTF-8 byte %FF are caught
    // although the text itself is plain ASCII. The message names the part concerned.
    QTest::newRow("escaped NUL in database") << "postgresql://a@h/d%00x" << "database address's database name";
    QTest::newRow("escaped line break in host") << "postgresql://a@h%0A/d" << "database address's host";
    QTest::newRow("not UTF-8") << "postgresql://a@h/%FF" << "database address's database name";
    QTest::newRow("unknown sslmode") << "postgresql://a@h/d?sslmode=on" << "Invalid sslmode in the database address: on";
    QTest::newRow("typo in parameter") << "postgresql://a@h/d?sslmod=require" << "Unknown parameter in the database address: sslmod";
    QTest::newRow("host as parameter") << "postgresql://a@h/d?host=elsewhere" << "Unknown parameter in the database address: host";
    QTest::newRow("parameter twice") << "postgresql://a@h/d?sslmode=require&sslmode=disable" << "given twice";
    QTest::newRow("parameter without value") << "postgresql://a@h/d?sslmode" << "Invalid parameter";
    // %3B decodes to a semicolon, the character connectOptions() puts between options.
    QTest::newRow("semicolon in a value") << "postgresql://a@h/d?sslrootcert=%2Fa%3Bb" << "Invalid value for sslrootcert";
    QTest::newRow("timeout not a number") << "postgresql://a@h/d?connect_timeout=soon" << "Invalid value for connect_timeout";
}

void TestPostgresAddress::refused()
{
    QFETCH(QString, text);
    QFETCH(QString, message);
    const auto parsed = PostgresAddress::parse(text);
    const auto *error = std::get_if<QString>(&parsed);
    // Has to come first: error is null when the text was accepted, and the checks below
    // dereference it.
    QVERIFY2(error, "accepted");
    QVERIFY2(error->contains(message), qPrintable(*error));
    // Bilingual, German first, as every message of the tool.
    QVERIFY2(error->indexOf(QStringLiteral(" / ")) > 0, qPrintable(*error));
    // The message goes to the log: it never repeats a password.
    for (const char *secret : {"s3cret", "p@ss"})
        QVERIFY2(!error->contains(QLatin1String(secret)), qPrintable(*error));
}

// The password is kept under the key: two spellings of one database find the same entry, two
// databases never share one.
void TestPostgresAddress::sameDatabaseSameKey()
{
    // For valid addresses only: std::get throws if parse returned a message.
    auto key = [](const char *text) { return std::get<PostgresAddress>(PostgresAddress::parse(QString::fromUtf8(text))).key(); };
    // Differs in scheme, host case, written port and sslmode, none of which may change the key.
    QCOMPARE(key("postgres://a@DB/d?sslmode=require"), key("postgresql://a@db:5432/d"));
    QVERIFY(key("postgresql://a@db/d") != key("postgresql://a@db:5433/d"));
    QVERIFY(key("postgresql://a@db/d") != key("postgresql://b@db/d"));
    QVERIFY(key("postgresql://a@db/d") != key("postgresql://a@db/D"));
    // The key reads back as the same address.
    const QString k = key("postgresql://j%C3%BCrgen@[::1]:7/Verlauf%2FTeam");
    // Parsing the key and building it again must change nothing, even with %2F inside the database
    // name and a bracketed host.
    QCOMPARE(std::get<PostgresAddress>(PostgresAddress::parse(k)).key(), k);
}

void TestPostgresAddress::connectOptionsQuoted()
{
    const auto parsed = PostgresAddress::parse(QStringLiteral(
        "postgresql://a@h/d?sslmode=verify-full&sslrootcert=%2Fhome%2Fop%2Fmy%20ca%27s%5Ccert.pem&connect_timeout=7"));
    const auto &a = std::get<PostgresAddress>(parsed);
    // The decoded path is my ca's\cert.pem in /home/op. Inside the single quotes, the quote and
    // the backslash each get a backslash in front, while the blank needs none.
    QCOMPARE(a.connectOptions(),
             QStringLiteral(R"(sslmode='verify-full';sslrootcert='/home/op/my ca\'s\\cert.pem';connect_timeout='7')"));
    // Without parameters the string stays empty: no default sslmode or timeout is added.
    QCOMPARE(std::get<PostgresAddress>(PostgresAddress::parse(QStringLiteral("postgresql://a@h/d"))).connectOptions(),
             QString());
}

// Runs without a GUI application, so no display is needed.
QTEST_GUILESS_MAIN(TestPostgresAddress)
#include "tst_postgresaddress.moc"
