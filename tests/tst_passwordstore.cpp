// Runs against the Secret Service of the session it is started in: scripts/with-keyring.sh gives it a
// throw-away gnome-keyring.
#include "common/KError.h"
#include "settings/PasswordStore.h"

#include <QCoreApplication>
#include <QLocalServer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <cstdio>

namespace {

QString freshAccount()
{
    return QStringLiteral("test-account-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// The storage as another client sees it.
QByteArray secretTool(const QStringList &args)
{
    QProcess p;
    p.start(QStringLiteral("secret-tool"), args);
    if (!p.waitForFinished(10000))
        return "<secret-tool hung>";
    return p.readAllStandardOutput() + p.readAllStandardError();
}

const QString kUnavailable = QStringLiteral("Passwortspeicher nicht erreichbar / Credential storage unavailable: ");
const char *const kProbeSecret = "hunter2-probe-secret";

// Child mode: loads, stores, then stores without waiting, printing what each gave. The GDBus session
// connection is made once per process, so a session that is missing or silent is tried in a process
// of its own.
int probe(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const auto bound = std::chrono::milliseconds(qEnvironmentVariableIntValue("KORVANE_PROBE_BOUND_MS"));
    TPasswordStore store(freshAccount(), bound);
    const auto print = [](const std::optional<KError> &error) {
        std::printf("%s\n", error ? error->message().toUtf8().constData() : "ok");
    };
    for (int step = 0; step < 2; ++step) {
        try {
            if (step == 0)
                store.load();
            else
                store.store(QString::fromLatin1(kProbeSecret));
            print(std::nullopt);
        } catch (const KError &e) {
            print(e);
        }
    }
    QObject context;
    store.storeLater(&context, QString::fromLatin1(kProbeSecret), [&](std::optional<KError> error) {
        print(error);
        app.quit();
    });
    app.exec();
    std::fflush(stdout);
    return 0;
}

} // namespace

class TestPasswordStore : public QObject
{
    Q_OBJECT
private slots:
    void roundTrip_data()
    {
        QTest::addColumn<QString>("password");
        QTest::newRow("plain") << "s3cret";
        QTest::newRow("empty is stored as empty") << "";
        QTest::newRow("blanks and symbols as typed") << " p=ss;[x] ";
        QTest::newRow("beyond ASCII") << QStringLiteral("pässwörd 日本 \U0001F600");
        QTest::newRow("embedded NUL") << QString::fromUtf8("a\0b", 3);
    }
    void roundTrip()
    {
        QFETCH(QString, password);
        const QString account = freshAccount();
        TPasswordStore store(account);
        QCOMPARE(store.load(), std::nullopt);

        store.store(QStringLiteral("first"));
        store.store(password);
        QCOMPARE(TPasswordStore(account).load(), std::optional<QString>(password));
        QCOMPARE(TPasswordStore(freshAccount()).load(), std::nullopt);

        // One entry for the account, holding what was stored last.
        const QByteArray found = secretTool({"search", "--all", "account", account});
        QCOMPARE(found.count("\nlabel = "), 1);
        if (!password.contains(QChar(0)))
            QCOMPARE(secretTool({"lookup", "account", account}), password.toUtf8());

        // The same without waiting.
        store.clear();
        QObject context;
        std::optional<std::optional<KError>> outcome;
        store.storeLater(&context, password, [&](std::optional<KError> error) { outcome = std::move(error); });
        QVERIFY(QTest::qWaitFor([&] { return outcome.has_value(); }, 10000));
        const QString why = outcome->has_value() ? (*outcome)->message() : QString();
        QVERIFY2(!outcome->has_value(), qPrintable(why));
        QCOMPARE(TPasswordStore(account).load(), std::optional<QString>(password));

        store.clear();
        QCOMPARE(store.load(), std::nullopt);
    }

    // A storage that is missing or never answers gives a clear error, well within the bound, and the
    // password shows in no message.
    void unreachable_data()
    {
        QTest::addColumn<bool>("silent");
        QTest::addColumn<QString>("cause");
        QTest::newRow("no session bus") << false << "";
        QTest::newRow("session bus that never answers")
            << true << "keine Antwort innerhalb von 1.5 s / no answer within 1.5 s";
    }
    void unreachable()
    {
        QFETCH(bool, silent);
        QFETCH(QString, cause);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString socket = dir.filePath("bus");
        QLocalServer server;   // never accepts: the kernel completes the connection, nothing answers
        if (silent)
            QVERIFY(server.listen(socket));

        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("KORVANE_PROBE", "1");
        env.insert("KORVANE_PROBE_BOUND_MS", "1500");
        env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + socket);
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {});
        const bool finished = child.waitForFinished(20000);
        if (!finished)
            child.kill();
        QVERIFY2(finished, "the credential storage call blocked beyond its bound");
        QCOMPARE(child.exitCode(), 0);

        const QStringList lines = QString::fromUtf8(child.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 3);
        for (const QString &line : lines) {
            QVERIFY2(line.startsWith(kUnavailable), qPrintable(line));
            const QString got = line.mid(kUnavailable.size());
            QVERIFY2(!got.trimmed().isEmpty(), "no cause named");
            if (!cause.isEmpty())
                QCOMPARE(got, cause);
            QVERIFY(!line.contains(QLatin1StringView(kProbeSecret)));
        }
    }
};

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsSet("KORVANE_PROBE"))
        return probe(argc, argv);
    QCoreApplication app(argc, argv);
    TestPasswordStore test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_passwordstore.moc"
