// Start-up while the credential storage never answers: a session bus of this test's own whose
// Secret Service is a gnome-keyring-daemon stopped by SIGSTOP, so it owns the name and replies to
// nothing. The session bus is chosen once per process, so this test has its own program.
#include "support/TestSupport.h"

#include "app/Style.h"
#include "settings/SettingsStore.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <csignal>
#include <optional>

namespace {

const QString kNoAnswer = QStringLiteral("Passwortspeicher nicht erreichbar / Credential storage unavailable: "
                                         "keine Antwort innerhalb von 4 s / no answer within 4 s");

bool nameHasOwner(const QProcessEnvironment &env, const QString &name)
{
    QProcess ask;
    ask.setProcessEnvironment(env);
    ask.start(QStringLiteral("dbus-send"), {"--session", "--print-reply", "--dest=org.freedesktop.DBus",
                                            "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                                            "string:" + name});
    return ask.waitForFinished(5000) && ask.readAllStandardOutput().contains("boolean true");
}

} // namespace

class TestSilentKeyring : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        initKorvaneResources();
        QVERIFY(m_dir.isValid());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char *sub : {"home", "run", "data", "config", "cache"})
            QVERIFY(QDir().mkpath(m_dir.filePath(sub)));
        QFile::setPermissions(m_dir.filePath("run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        env.insert("HOME", m_dir.filePath("home"));
        env.insert("XDG_RUNTIME_DIR", m_dir.filePath("run"));
        env.insert("XDG_DATA_HOME", m_dir.filePath("data"));
        env.insert("XDG_CONFIG_HOME", m_dir.filePath("config"));
        env.insert("XDG_CACHE_HOME", m_dir.filePath("cache"));

        const QString address = "unix:path=" + m_dir.filePath("bus");
        m_bus.start(QStringLiteral("dbus-daemon"), {"--session", "--nofork", "--address=" + address});
        if (!m_bus.waitForStarted(5000))
            QSKIP("dbus-daemon is not installed");
        env.insert("DBUS_SESSION_BUS_ADDRESS", address);
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(m_dir.filePath("bus")), 5000);

        m_keyring.setProcessEnvironment(env);
        m_keyring.start(QStringLiteral("gnome-keyring-daemon"), {"--foreground", "--components=secrets"});
        if (!m_keyring.waitForStarted(5000))
            QSKIP("gnome-keyring-daemon is not installed");
        QTRY_VERIFY_WITH_TIMEOUT(nameHasOwner(env, QStringLiteral("org.freedesktop.secrets")), 10000);
        QCOMPARE(::kill(pid_t(m_keyring.processId()), SIGSTOP), 0);

        // Before anything in this process has talked to a session bus.
        qputenv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8());
    }
    void cleanupTestCase()
    {
        if (m_keyring.state() != QProcess::NotRunning) {
            ::kill(pid_t(m_keyring.processId()), SIGCONT);
            m_keyring.kill();
            m_keyring.waitForFinished(5000);
        }
        m_bus.kill();
        m_bus.waitForFinished(5000);
    }

    // The window is up and filled at once; `Pass` stays empty while the storage is silent; a save
    // clicked meanwhile waits for the answer; when the bound has passed, the old key stands in, the
    // error box follows, and everything that waited runs in order, through the error guard.
    void windowDoesNotWaitForTheStorage()
    {
        const QString path = m_dir.filePath("KorvaneCon.ini");
        QVERIFY(writeFile(path, "[KorvaneConn]\r\nServer=s\r\nPass=legacy\r\n[AutoChat]\r\nCount=1\r\nItem0=hi\r\n"));
        BoxRecorder boxes;
        TForm1 form(TForm1Options{path, QStringLiteral("silent")});
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QCOMPARE(form.Server->text(), QStringLiteral("s"));
        QCOMPARE(form.TChat->lines(), QStringList{"hi"});
        QTest::qWait(200);
        QVERIFY(!form.passwordLookupAnswered());
        QCOMPARE(form.Pass->text(), QString());
        QCOMPARE(boxes.texts(), QStringList());

        QStringList order;
        form.Server->setText(QStringLiteral("typed"));
        QTest::mouseClick(form.BitBtn1, Qt::LeftButton);
        form.afterPasswordLookup([&] {
            order << QStringLiteral("after save");
            throw KError(QStringLiteral("raised by the action"));
        });
        QCOMPARE(form.ini->readString("KorvaneConn", "Server"), QStringLiteral("s"));   // not saved yet
        QVERIFY(order.isEmpty());

        QTRY_VERIFY_WITH_TIMEOUT(form.passwordLookupAnswered(), 10000);
        QCOMPARE(form.Pass->text(), QStringLiteral("legacy"));
        QCOMPARE(form.ini->readString("KorvaneConn", "Server"), QStringLiteral("typed"));
        QCOMPARE(order, QStringList{"after save"});
        // The lookup's box and the action's error; the save's own follows when storing has met the
        // same silence for as long as the bound.
        QCOMPARE(boxes.texts(), (QStringList{kNoAnswer + u'.', QStringLiteral("raised by the action.")}));
        QVERIFY(form.passwordStoreRunning());
        QVERIFY(runUntil([&] { return !form.passwordStoreRunning(); }, 10000));
        QCOMPARE(boxes.texts(),
                 (QStringList{kNoAnswer + u'.', QStringLiteral("raised by the action."), kNoAnswer + u'.'}));
        // The password stayed out of the file: storing it failed, so the old key is kept as it was.
        QCOMPARE(form.ini->readString("KorvaneConn", "Pass"), QStringLiteral("legacy"));

        // Once answered, an action runs at once.
        bool ran = false;
        form.afterPasswordLookup([&] { ran = true; });
        QVERIFY(ran);
    }

    // Once the lookup has answered, a save writes everything but the password at once and the window
    // keeps answering while the password waits for the storage: a 10 ms heartbeat goes on. The box
    // follows once the bound has passed, and the old key stays, since the password was not stored.
    void saveDoesNotWaitForTheStorage()
    {
        const QString path = m_dir.filePath("KorvaneCon.ini");
        QVERIFY(writeFile(path, "[KorvaneConn]\r\nPass=legacy\r\n"));
        BoxRecorder boxes;
        TForm1 form(TForm1Options{path, QStringLiteral("silent")});
        form.show();
        QVERIFY(runUntil([&] { return form.passwordLookupAnswered(); }, 10000));
        QCOMPARE(boxes.texts(), QStringList{kNoAnswer + u'.'});
        form.Server->setText(QStringLiteral("typed"));
        form.Pass->setText(QStringLiteral("typed-secret"));
        form.TChat->setPlainText(QStringLiteral("one"));

        // The box comes when the store gives up, never while it still waits.
        bool boxWhileWaiting = false;
        Heartbeat heartbeat([&] {
            boxWhileWaiting = boxWhileWaiting || (form.passwordStoreRunning() && boxes.boxes.size() > 1);
            return form.passwordStoreRunning();
        });
        QTest::mouseClick(form.BitBtn1, Qt::LeftButton);
        QCOMPARE(form.ini->readString("KorvaneConn", "Server"), QStringLiteral("typed"));
        QCOMPARE(form.ini->readString("AutoChat", "Item0"), QStringLiteral("one"));
        QVERIFY(form.passwordStoreRunning());
        QVERIFY(runUntil([&] { return !form.passwordStoreRunning(); }, 20000));
        QVERIFY(!boxWhileWaiting);
        // A store that held the window would never let it beat while the store runs.
        QVERIFY2(heartbeat.beatsWhilePending() > 0, qPrintable(QStringLiteral("window held for %1 ms").arg(heartbeat.longestGapMs())));
        QCOMPARE(boxes.texts(), (QStringList{kNoAnswer + u'.', kNoAnswer + u'.'}));
        QCOMPARE(form.ini->readString("KorvaneConn", "Pass"), QStringLiteral("legacy"));
        QCOMPARE(form.Pass->text(), QStringLiteral("typed-secret"));
    }

    // A Connect clicked before the answer waits for it, and the login sends the password it brought.
    void connectBeforeTheAnswerWaits()
    {
        const QString path = m_dir.filePath("KorvaneCon.ini");
        QVERIFY(writeFile(path, "[KorvaneConn]\r\nPass=legacy\r\n"));
        BoxRecorder boxes;
        TForm1 form(TForm1Options{path, QStringLiteral("silent")});
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        FakeConsole console;
        form.Server->setText(QStringLiteral("127.0.0.1"));
        form.Port->setText(QString::number(console.port()));
        const qsizetype logLines = form.Info->lines().size();
        QTest::mouseClick(form.Connect, Qt::LeftButton);
        QTest::mouseClick(form.Connect, Qt::LeftButton);   // a second click while it waits does nothing
        QVERIFY(!form.passwordLookupAnswered());
        QVERIFY(!form.Telnet->connecting());
        QCOMPARE(form.Info->lines().size(), logLines);

        QVERIFY(console.waitForClient(15000));
        QVERIFY(form.passwordLookupAnswered());
        console.send("Welcome\r\nEnter password:");
        QVERIFY(console.waitForReceived(9));
        QCOMPARE(hex(console.received), hex("legacy\r\n\n"));
        // Besides the box's own line in the log.
        const QStringList logged = unstamped(form.Info->toPlainText().split(u'\n', Qt::SkipEmptyParts).mid(6));
        QCOMPARE(logged.filter(QStringLiteral("Verb")),
                 (QStringList{": Verbinde mit dem Server ... / Connecting to Server ...", "Verbunden! / Connected!"}));
        QCOMPARE(boxes.texts(), QStringList{kNoAnswer + u'.'});
        QCOMPARE(logged.size(), 3);
        QVERIFY(logged.contains(": Fehler / Error: " + kNoAnswer + u'.'));
    }

    // A save still waiting when the window ends keeps everything but the password.
    void endBeforeTheAnswerKeepsTheSave()
    {
        const QString path = m_dir.filePath("KorvaneCon.ini");
        QVERIFY(writeFile(path, "[KorvaneConn]\r\nServer=s\r\nPass=legacy\r\n"));
        BoxRecorder boxes;
        {
            TForm1 form(TForm1Options{path, QStringLiteral("silent")});
            form.show();
            form.Server->setText(QStringLiteral("typed"));
            form.Pass->setText(QStringLiteral("typed-secret"));
            form.TChat->setPlainText(QStringLiteral("one\ntwo"));
            QTest::mouseClick(form.BitBtn1, Qt::LeftButton);
            QVERIFY(!form.passwordLookupAnswered());
        }
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("[KorvaneConn]\r\nServer=typed\r\nPass=legacy\r\nPort=\r\n\r\n"
                                         "[AutoChat]\r\nItem0=one\r\nItem1=two\r\nCount=2\r\n\r\n"));
        QCOMPARE(boxes.texts(), QStringList());
    }

private:
    static bool writeFile(const QString &path, const QByteArray &bytes)
    {
        QFile f(path);
        return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
    }

    QTemporaryDir m_dir;
    QProcess m_bus;
    QProcess m_keyring;
};

QTEST_MAIN(TestSilentKeyring)
#include "tst_silentkeyring.moc"
