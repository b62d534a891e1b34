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
const QString kFile = QStringLiteral("/srv/korvane/KorvaneCon.ini");

// Child mode: loads, stores, then stores without waiting, printing what each gave; then two calls at
// once, the first with a fifth of the bound, printed in that order. The GDBus session connection is
// made once per process, so a session that is missing or silent is tried in a process of its own.
int probe(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const auto bound = std::chrono::milliseconds(qEnvironmentVariableIntValue("KORVANE_PROBE_BOUND_MS"));
    TPasswordStore store(freshAccount(), kFile, bound);
    const auto text = [](const std::optional<KError> &error) {
        return error ? error->message() : QStringLiteral("ok");
    };
    for (int step = 0; step < 2; ++step) {
        try {
            if (step == 0)
                store.load();
            else
                store.store(QString::fromLatin1(kProbeSecret));
            std::printf("ok\n");
        } catch (const KError &e) {
            std::printf("%s\n", e.message().toUtf8().constData());
        }
    }
    QObject context;
    std::optional<QString> later;
    store.storeLater(&context, QString::fromLatin1(kProbeSecret), [&](std::optional<KError> error) {
        later = text(error);
    });
    QTest::qWaitFor([&] { return later.has_value(); }, 60000);
    std::printf("%s\n", qPrintable(later.value_or("<no answer>")));

    // The hasty call is cancelled while the other may still wait on the same connection being made.
    TPasswordStore hasty(freshAccount(), kFile, bound / 5);
    std::optional<QString> first, second;
    hasty.loadLater(&context, [&](TPasswordStore::Answer answer) { first = text(answer.error); });
    store.storeLater(&context, QString::fromLatin1(kProbeSecret), [&](std::optional<KError> error) {
        second = text(error);
    });
    QTest::qWaitFor([&] { return first && second; }, 60000);
    std::printf("%s\n%s\n", qPrintable(first.value_or("<no answer>")), qPrintable(second.value_or("<no answer>")));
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
        TPasswordStore store(account, kFile);
        QCOMPARE(store.load(), std::nullopt);

        store.store(QStringLiteral("first"));
        store.store(password);
        QCOMPARE(TPasswordStore(account, kFile).load(), std::optional<QString>(password));
        QCOMPARE(TPasswordStore(freshAccount(), kFile).load(), std::nullopt);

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
        QCOMPARE(TPasswordStore(account, kFile).load(), std::optional<QString>(password));

        store.clear();
        QCOMPARE(store.load(), std::nullopt);
    }

    // Forgetting takes every entry of the account, whatever settings file it belongs to, and no
    // other account's.
    void forgetAll()
    {
        const QString account = freshAccount();
        const QString other = freshAccount();
        const QStringList files{kFile, QStringLiteral("/home/op/.config/korvane-server-tool/servers/Nord.ini"),
                                QStringLiteral("/srv/b/KorvaneCon.ini")};
        for (const QString &file : files)
            TPasswordStore(account, file).store(QStringLiteral("pw ") + file);
        TPasswordStore(other, kFile).store(QStringLiteral("kept"));
        for (const QString &file : files)
            QCOMPARE(TPasswordStore(account, file).load(), std::optional<QString>(QStringLiteral("pw ") + file));
        TPasswordStore::forgetAll(account);
        for (const QString &file : files)
            QCOMPARE(TPasswordStore(account, file).load(), std::nullopt);
        QCOMPARE(TPasswordStore(other, kFile).load(), std::optional<QString>(QStringLiteral("kept")));
        TPasswordStore(other, kFile).clear();
    }

    // A storage that is missing or never answers gives a clear error, well within the bound, and the
    // password shows in no message. A call never reports another's cancellation as its own outcome.
    void unreachable_data()
    {
        QTest::addColumn<bool>("silent");
        QTest::addColumn<QStringList>("causes");   // empty: any cause, as long as one is named
        const QString full = QStringLiteral("keine Antwort innerhalb von 1.5 s / no answer within 1.5 s");
        const QString hasty = QStringLiteral("keine Antwort innerhalb von 0.3 s / no answer within 0.3 s");
        QTest::newRow("no session bus") << false << QStringList();
        QTest::newRow("session bus that never answers") << true << QStringList{full, full, full, hasty, full};
    }
    void unreachable()
    {
        QFETCH(bool, silent);
        QFETCH(QStringList, causes);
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
        const bool finished = child.waitForFinished(60000);
        if (!finished)
            child.kill();
        QVERIFY2(finished, "the credential storage call blocked beyond its bound");
        QCOMPARE(child.exitCode(), 0);

        const QStringList lines = QString::fromUtf8(child.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 5);
        for (qsizetype i = 0; i < lines.size(); ++i) {
            const QString &line = lines[i];
            QVERIFY2(line.startsWith(kUnavailable), qPrintable(line));
            const QString got = line.mid(kUnavailable.size());
            QVERIFY2(!got.trimmed().isEmpty(), "no cause named");
            if (!causes.isEmpty())
                QCOMPARE(got, causes[i]);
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
