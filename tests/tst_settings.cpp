// The settings as the operator meets them: a real window, its settings file in a private folder, and
// the Secret Service of the session (scripts/with-keyring.sh gives it a throw-away gnome-keyring).
#include "support/HungDisk.h"
#include "support/Restrictions.h"
#include "support/TestSupport.h"

#include "app/Style.h"
#include "settings/PasswordStore.h"
#include "settings/SettingsStore.h"
#include "settings/Workers.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>
#include <QUuid>

#include <cstring>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

const QByteArray kExample = "[KorvaneConn]\r\nServer=myhost\r\nPort=30004\r\n\r\n"
                            "[AutoChat]\r\nItem0=Hello\r\nItem1=Rules: be nice\r\nCount=2\r\n\r\n";
const QString kUnavailable = QStringLiteral("Passwortspeicher nicht erreichbar / Credential storage unavailable: ");
const QString kNotSaved = QStringLiteral("Einstellungen nicht gespeichert / Settings not saved: ");

// One run after another of the tool on one settings file and one credential entry.
class Runs
{
public:
    Runs() : account(QStringLiteral("test-account-") + QUuid::createUuid().toString(QUuid::WithoutBraces)) {}
    ~Runs() { end(); }

    QString path() const { return dir.filePath(QStringLiteral("KorvaneCon.ini")); }
    // The credential entry of this run's settings file.
    TPasswordStore vault() const
    {
        return TPasswordStore(account, QFileInfo(dir.path()).canonicalFilePath() + QStringLiteral("/KorvaneCon.ini"));
    }
    void start()
    {
        end();
        boxes.claim();   // runs of several copies side by side: each its own boxes
        form = std::make_unique<TForm1>(TForm1Options{path(), account});
        form->show();
        // The credential storage answers through the event loop, not before the window shows.
        QTRY_VERIFY(form->passwordLookupAnswered());
    }
    void end() { form.reset(); }
    // A save's password reaches the credential storage through the event loop: wait for its outcome.
    void click()
    {
        QTest::mouseClick(form->BitBtn1, Qt::LeftButton);
        QVERIFY(runUntil([this] { return !form->passwordStoreRunning(); }, 15000));
    }
    QByteArray file() const
    {
        QFile f(path());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<no file>");
    }
    void writeFile(const QByteArray &bytes) const
    {
        QFile f(path());
        QVERIFY(f.open(QIODevice::WriteOnly));
        QCOMPARE(f.write(bytes), bytes.size());
    }

    QTemporaryDir dir;
    QString account;
    BoxRecorder boxes;
    std::unique_ptr<TForm1> form;
};

} // namespace

class TestSettings : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { initKorvaneResources(); }

    // No file: empty fields and memo; the end of the run leaves an empty file.
    void firstRun()
    {
        Runs runs;
        runs.start();
        QCOMPARE(runs.form->Server->text(), QString());
        QCOMPARE(runs.form->Port->text(), QString());
        QCOMPARE(runs.form->Pass->text(), QString());
        QCOMPARE(runs.form->TChat->lines(), QStringList());
        QVERIFY(!QFile::exists(runs.path()));
        runs.end();
        QCOMPARE(runs.file(), QByteArray());
        QCOMPARE(runs.boxes.texts(), QStringList());
    }

    // Saved values come back in the next run; the file has the documented layout and no password, the
    // password is in the credential storage.
    void saveEndStartAgain()
    {
        const QString password = QStringLiteral("pw-Geheim=42 ü");
        Runs runs;
        runs.start();
        runs.form->Server->setText(QStringLiteral("myhost"));
        runs.form->Port->setText(QStringLiteral("30004"));
        runs.form->Pass->setText(password);
        runs.form->TChat->setPlainText(QStringLiteral("Hello\nRules: be nice"));
        runs.click();
        QVERIFY(runUntil([&] { return runs.file() == kExample; }, 10000));   // at once, not only at the end
        runs.end();

        QCOMPARE(runs.file(), kExample);
        QCOMPARE(runs.vault().load(), std::optional<QString>(password));

        runs.start();
        QCOMPARE(runs.form->Server->text(), QStringLiteral("myhost"));
        QCOMPARE(runs.form->Port->text(), QStringLiteral("30004"));
        QCOMPARE(runs.form->Pass->text(), password);
        QCOMPARE(runs.form->TChat->lines(), (QStringList{"Hello", "Rules: be nice"}));
        runs.end();
        QCOMPARE(runs.file(), kExample);
        QCOMPARE(runs.boxes.texts(), QStringList());
    }

    void load_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("stored");   // in the credential storage; null: no entry
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("pass");
        QTest::addColumn<QStringList>("chat");
        QTest::addColumn<QStringList>("boxes");

        QTest::newRow("blanks trimmed, keys in other case")
            << QByteArray("[korvaneconn]\r\n server =  my host  \r\nPORT=\t30004 \r\n") << QString() << "my host"
            << "30004" << "" << QStringList() << QStringList();
        QTest::newRow("legacy password key without a stored entry")
            << QByteArray("[KorvaneConn]\r\nPass= old \r\n") << QString() << "" << "" << "old" << QStringList()
            << QStringList();
        QTest::newRow("stored entry before the legacy key")
            << QByteArray("[KorvaneConn]\r\nPass=old\r\n") << "new" << "" << "" << "new" << QStringList() << QStringList();
        QTest::newRow("an empty stored entry is an entry")
            << QByteArray("[KorvaneConn]\r\nPass=old\r\n") << "" << "" << "" << "" << QStringList() << QStringList();
        QTest::newRow("list in index order, a missing item an empty line")
            << QByteArray("[AutoChat]\r\nItem2=c\r\nItem0=a\r\nCount=3\r\nItem3=beyond\r\n") << QString() << ""
            << "" << "" << QStringList{"a", "", "c"} << QStringList();
        QTest::newRow("empty count") << QByteArray("[AutoChat]\r\nItem0=a\r\nCount=\r\n") << QString() << "" << ""
                                     << "" << QStringList() << QStringList();
        QTest::newRow("negative count") << QByteArray("[AutoChat]\r\nItem0=a\r\nCount=-2\r\n") << QString() << ""
                                        << "" << "" << QStringList() << QStringList();
        QTest::newRow("legacy AutoChat key") << QByteArray("[KorvaneConn]\r\nAutoChat=hello all\r\n") << QString()
                                             << "" << "" << "" << QStringList{"hello all"} << QStringList();
        QTest::newRow("list before legacy key")
            << QByteArray("[KorvaneConn]\r\nAutoChat=legacy\r\n[AutoChat]\r\nCount=1\r\nItem0=new\r\n") << QString()
            << "" << "" << "" << QStringList{"new"} << QStringList();
        QTest::newRow("count not a number: fields filled, memo emptied, error shown")
            << QByteArray("[KorvaneConn]\r\nServer=h\r\nPort=1\r\nPass=old\r\n[AutoChat]\r\nItem0=a\r\nCount=zwei\r\n")
            << QString() << "h" << "1" << "old" << QStringList()
            << QStringList{"'zwei' ist kein gültiger Integerwert."};
    }
    void load()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, stored);
        QFETCH(QString, server);
        QFETCH(QString, port);
        QFETCH(QString, pass);
        QFETCH(QStringList, chat);
        QFETCH(QStringList, boxes);

        Runs runs;
        runs.writeFile(file);
        if (!stored.isNull())
            runs.vault().store(stored);
        runs.start();
        QCOMPARE(runs.form->Server->text(), server);
        QCOMPARE(runs.form->Port->text(), port);
        QCOMPARE(runs.form->Pass->text(), pass);
        QCOMPARE(runs.form->TChat->lines(), chat);
        QCOMPARE(runs.boxes.texts(), boxes);
    }

    void save_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QStringList>("memos");   // the memo's text at each click
        QTest::addColumn<QByteArray>("written");
        QTest::addColumn<QStringList>("boxes");

        QTest::newRow("three lines then one")
            << QByteArray() << QStringList{"a\nb\nc", "x"}
            << QByteArray("[KorvaneConn]\r\nServer=h\r\nPort=1\r\n\r\n[AutoChat]\r\nItem0=x\r\nCount=1\r\n\r\n")
            << QStringList();
        QTest::newRow("hand-added items at or beyond the previous count stay")
            << QByteArray("[AutoChat]\r\nItem0=a\r\nItem1=b\r\nItem2=c\r\nCount=2\r\nItem7=hand\r\nItem01=odd\r\n")
            << QStringList{"x"}
            << QByteArray("[AutoChat]\r\nItem0=x\r\nItem2=c\r\nCount=1\r\nItem7=hand\r\nItem01=odd\r\n\r\n"
                          "[KorvaneConn]\r\nServer=h\r\nPort=1\r\n\r\n")
            << QStringList();
        QTest::newRow("legacy password removed, the rest kept, comment dropped")
            << QByteArray("; mine\r\n[KorvaneConn]\r\npass=old\r\nAutoChat=legacy\r\nserver=x\r\n[Other]\r\nk=v\r\n")
            << QStringList{"x"}
            << QByteArray("[KorvaneConn]\r\nAutoChat=legacy\r\nServer=h\r\nPort=1\r\n\r\n[Other]\r\nk=v\r\n\r\n"
                          "[AutoChat]\r\nItem0=x\r\nCount=1\r\n\r\n")
            << QStringList();
        QTest::newRow("displayed lines: empty middle line saved, final one not")
            << QByteArray() << QStringList{"a\n\nb\n"}
            << QByteArray("[KorvaneConn]\r\nServer=h\r\nPort=1\r\n\r\n[AutoChat]\r\nItem0=a\r\nItem1=\r\nItem2=b\r\nCount=3\r\n\r\n")
            << QStringList();
        QTest::newRow("empty memo") << QByteArray() << QStringList{""}
                                    << QByteArray("[KorvaneConn]\r\nServer=h\r\nPort=1\r\n\r\n[AutoChat]\r\nCount=0\r\n\r\n")
                                    << QStringList();
        QTest::newRow("count not a number: list not written")
            << QByteArray("[AutoChat]\r\nCount=zwei\r\n") << QStringList{"x"}
            << QByteArray("[AutoChat]\r\nCount=zwei\r\n\r\n[KorvaneConn]\r\nServer=h\r\nPort=1\r\n\r\n")
            << QStringList{"'zwei' ist kein gültiger Integerwert.", "'zwei' ist kein gültiger Integerwert."};
    }
    void save()
    {
        QFETCH(QByteArray, file);
        QFETCH(QStringList, memos);
        QFETCH(QByteArray, written);
        QFETCH(QStringList, boxes);
        const QString password = QStringLiteral("pw-Geheim-42");

        Runs runs;
        if (!file.isEmpty())
            runs.writeFile(file);
        runs.start();
        runs.form->Server->setText(QStringLiteral("h"));
        runs.form->Port->setText(QStringLiteral("1"));
        runs.form->Pass->setText(password);
        for (const QString &memo : memos) {
            runs.form->TChat->setPlainText(memo);
            runs.click();
        }
        runs.end();
        QCOMPARE(runs.file(), written);
        QCOMPARE(runs.boxes.texts(), boxes);
        QCOMPARE(runs.vault().load(), std::optional<QString>(password));
    }

    // The AutoChat list from the file into the memo and back by the save button: what the file holds is
    // never dropped, and nothing outside the list as reading sees it changes.
    void listRoundTrip_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("memo");   // typed before the save; null: as loaded
        QTest::addColumn<QStringList>("loaded");
        QTest::addColumn<QByteArray>("written");

        const QByteArray conn = "[KorvaneConn]\r\nServer=\r\nPort=\r\n\r\n";
        QTest::newRow("huge count: the three items, nothing more")
            << QByteArray("[AutoChat]\r\nCount=2000000000\r\nItem0=a\r\nItem1=b\r\nItem2=c\r\n") << QString()
            << QStringList{"a", "b", "c"}
            << "[AutoChat]\r\nCount=3\r\nItem0=a\r\nItem1=b\r\nItem2=c\r\n\r\n" + conn;
        QTest::newRow("gap: an empty line, written back as an empty item")
            << QByteArray("[AutoChat]\r\nItem0=a\r\nItem2=c\r\nCount=3\r\n") << QString()
            << QStringList{"a", "", "c"} << "[AutoChat]\r\nItem0=a\r\nItem2=c\r\nCount=3\r\nItem1=\r\n\r\n" + conn;
        QTest::newRow("shrinking touches the first section and the key as read only")
            << QByteArray("[AutoChat]\r\nItem0=a\r\nItem1=b\r\nitem1=dup\r\nCount=2\r\n"
                          "[autochat]\r\nItem0=shadow\r\nItem1=shadow\r\nCount=7\r\n")
            << QStringLiteral("x") << QStringList{"a", "b"}
            << "[AutoChat]\r\nItem0=x\r\nitem1=dup\r\nCount=1\r\n\r\n"
               "[autochat]\r\nItem0=shadow\r\nItem1=shadow\r\nCount=7\r\n\r\n" + conn;
        // The memo shows a blank for what would break its line; an item left as it was is saved so.
        const QByteArray separators = "\xEF\xBB\xBF[AutoChat]\r\nItem0=a\xE2\x80\xA8" "b\r\nItem1=c\xE2\x80\xA9" "d\r\n"
                                      "Item2=e\xEF\xB7\x90" "f\xEF\xB7\x91" "g\r\nItem3=a b\r\nCount=4\r\n";
        const QStringList shown{"a b", "c d", "e f g", "a b"};
        QTest::newRow("separators: untouched items saved as read")
            << separators << QString() << shown << separators + "\r\n" + conn;
        QTest::newRow("separators: a line added at the top, one changed")
            << separators << QStringLiteral("new\na b\nc d!\ne f g\na b") << shown
            << "\xEF\xBB\xBF[AutoChat]\r\nItem0=new\r\nItem1=a\xE2\x80\xA8" "b\r\nItem2=c d!\r\n"
               "Item3=e\xEF\xB7\x90" "f\xEF\xB7\x91" "g\r\nCount=5\r\nItem4=a b\r\n\r\n" + conn;
        QTest::newRow("separators: lines moved, the text alone tells the item")
            << QByteArray("\xEF\xBB\xBF[AutoChat]\r\nItem0=x\xE2\x80\xA8y\r\nItem1=1\r\nItem2=2\r\nCount=3\r\n")
            << QStringLiteral("2\nx y\n1") << QStringList{"x y", "1", "2"}
            << "\xEF\xBB\xBF[AutoChat]\r\nItem0=2\r\nItem1=x\xE2\x80\xA8y\r\nItem2=1\r\nCount=3\r\n\r\n" + conn;
        QTest::newRow("every password key leaves, shadowed ones too")
            << QByteArray("[KorvaneConn]\r\nPass=p\r\npass=dup\r\n[KorvaneConn]\r\nPass=shadow\r\nServer=s\r\n")
            << QString() << QStringList()
            << QByteArray("[KorvaneConn]\r\nServer=\r\nPort=\r\n\r\n[KorvaneConn]\r\nServer=s\r\n\r\n"
                          "[AutoChat]\r\nCount=0\r\n\r\n");
    }
    void listRoundTrip()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, memo);
        QFETCH(QStringList, loaded);
        QFETCH(QByteArray, written);

        Runs runs;
        runs.writeFile(file);
        runs.start();
        QCOMPARE(runs.form->TChat->lines(), loaded);
        if (!memo.isNull())
            runs.form->TChat->setPlainText(memo);
        runs.click();
        runs.end();
        QCOMPARE(runs.file(), written);
        QCOMPARE(runs.boxes.texts(), QStringList());
    }

    // Two copies of the tool, each beside its own settings file, one keyring: each keeps its own
    // password. An entry that every copy shared, as earlier versions kept it, belongs to none.
    void eachCopyItsOwnPassword()
    {
        Runs a, b, c;
        b.account = c.account = a.account;
        a.start();
        a.form->Pass->setText(QStringLiteral("for-server-a"));
        a.click();
        a.end();
        b.start();
        QCOMPARE(b.form->Pass->text(), QString());
        b.form->Pass->setText(QStringLiteral("for-server-b"));
        b.click();
        b.end();

        // An earlier version saves its entry: it takes over no one's.
        QProcess shared;
        shared.start(QStringLiteral("secret-tool"), {"store", "--label=shared", "xdg:schema", "org.korvane.ServerTool",
                                                     "account", a.account});
        shared.write("shared-by-all");
        shared.closeWriteChannel();
        QVERIFY(shared.waitForFinished(10000) && shared.exitCode() == 0);

        for (Runs *runs : {&a, &b, &c}) {
            runs->start();
            QCOMPARE(runs->form->Pass->text(), runs == &a ? "for-server-a" : runs == &b ? "for-server-b" : "");
            runs->end();
            QCOMPARE(runs->boxes.texts(), QStringList());
        }
    }

    // The save button writes the file at once; when the disk refuses, the box says so and the earlier
    // file stays byte for byte, with nothing left beside it; the end of the run writes it again. A
    // read-only file is left alone, without a word.
    void saveWritesTheFile_data()
    {
        QTest::addColumn<QString>("obstacle");
        QTest::addColumn<QString>("reason");   // in the box; empty: no box
        QTest::newRow("none") << "" << "";
        QTest::newRow("folder not writable") << "folder" << "Zugriff verweigert";
        QTest::newRow("disk refuses the bytes") << "limit" << QString::fromLocal8Bit(std::strerror(EFBIG));
        QTest::newRow("read-only file") << "read-only" << "";
    }
    void saveWritesTheFile()
    {
        QFETCH(QString, obstacle);
        QFETCH(QString, reason);
        const QByteArray old = "[KorvaneConn]\r\nServer=old\r\n";
        const QByteArray saved = "[KorvaneConn]\r\nServer=new\r\nPort=\r\n\r\n[AutoChat]\r\nItem0=x\r\nCount=1\r\n\r\n";
        Runs runs;
        runs.writeFile(old);
        if (obstacle == u"read-only")
            QCOMPARE(::chmod(QFile::encodeName(runs.path()).constData(), 0444), 0);
        runs.start();
        runs.form->Server->setText(QStringLiteral("new"));
        runs.form->TChat->setPlainText(QStringLiteral("x"));
        {
            std::optional<AsOrdinaryUser> user;
            std::optional<FileSizeLimit> limit;
            if (obstacle == u"folder") {
                QVERIFY(QFile::setPermissions(runs.dir.path(), QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther
                                                                   | QFile::ExeOther));
                user.emplace();
            } else if (obstacle == u"limit") {
                limit.emplace(old.size());
            }
            runs.click();
            if (!reason.isEmpty())
                QVERIFY(runUntil([&] { return !runs.boxes.boxes.isEmpty(); }, 15000));
            else if (obstacle.isEmpty())
                QVERIFY(runUntil([&] { return runs.file() == saved; }, 15000));
        }
        QFile::setPermissions(runs.dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        if (!reason.isEmpty()) {
            QCOMPARE(runs.boxes.texts(), QStringList{kNotSaved + runs.path() + ": " + reason + u'.'});
            QCOMPARE(runs.file(), old);
        }
        // Beside the file only the lock of the copy that runs.
        QCOMPARE(QDir(runs.dir.path()).entryList(QDir::Files | QDir::Hidden),
                 (QStringList{"KorvaneCon.ini", "KorvaneCon.ini.lock"}));
        runs.end();
        QCOMPARE(QDir(runs.dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"KorvaneCon.ini"});
        QCOMPARE(runs.file(), obstacle == u"read-only" ? old : saved);
        if (reason.isEmpty())
            QCOMPARE(runs.boxes.texts(), QStringList());
    }

    // A settings folder on a disk that stops answering: the window goes on while the save waits, the
    // box tells once the bound has passed, the end of the run does not wait for the disk, and the
    // earlier file is what stays. Runs in a child process with mounts of its own.
    void hungDisk()
    {
        if (!qEnvironmentVariableIsSet("KORVANE_HUNG_DISK_CHILD")) {
            runInChild("hungDisk", {{"KORVANE_HUNG_DISK_CHILD", "1"}});
            return;
        }
        if (!m_privateMounts.isEmpty())
            QSKIP(qPrintable("no mounts of our own: " + m_privateMounts));
        const QByteArray old = "[KorvaneConn]\r\nServer=old\r\nTranscript=0\r\n";
        Runs runs;
        runs.writeFile(old);
        runs.start();
        runs.form->Server->setText(QStringLiteral("new"));
        HungDisk disk(runs.dir.path());
        if (!disk.failure().isEmpty())
            QSKIP(qPrintable("no disk that hangs: " + disk.failure()));

        Heartbeat heartbeat([&] { return runs.boxes.boxes.isEmpty(); });
        runs.click();
        QVERIFY(runUntil([&] { return !runs.boxes.boxes.isEmpty(); }, 30000));
        QVERIFY2(heartbeat.beatsWhilePending() > 0, qPrintable(QStringLiteral("window held for %1 ms").arg(heartbeat.longestGapMs())));
        QCOMPARE(runs.boxes.texts(), QStringList{kNotSaved + runs.path() + ": keine Antwort innerhalb von 5 s / no answer within 5 s."});
        runs.end();   // a run that waited for the disk would never get past this

        disk.abort();
        QVERIFY(workers::joinAll(std::chrono::seconds(30)));
        disk.release();
        QCOMPARE(runs.file(), old);
        // No temporary file is left. The run's lock file could not go while the disk failed: the next
        // start, in a process of its own, takes it over (as after a kill).
        QStringList left = QDir(runs.dir.path()).entryList(QDir::Files | QDir::Hidden);
        left.removeAll(QStringLiteral("KorvaneCon.ini.lock"));
        QCOMPARE(left, QStringList{"KorvaneCon.ini"});
    }

public:
    QString m_privateMounts;

private slots:
    // A store that writes nothing keeps no transcript either, and makes no folder beside its file
    // (`--settings /dev/null` would make one in /dev).
    void readOnlyStoreKeepsNoTranscript_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("file without the owner's write bit") << "readonly";
        QTest::newRow("a pipe in the file's place") << "pipe";
        QTest::newRow("a device in the file's place") << "device";
    }
    void readOnlyStoreKeepsNoTranscript()
    {
        QFETCH(QString, kind);
        Runs runs;
        const QByteArray native = QFile::encodeName(runs.path());
        if (kind == u"readonly") {
            runs.writeFile("[KorvaneConn]\r\nServer=kept\r\n");
            QVERIFY(QFile::setPermissions(runs.path(), QFile::ReadOwner));
        } else if (kind == u"pipe") {
            QCOMPARE(::mkfifo(native.constData(), 0600), 0);
        } else {
            if (::geteuid() != 0)
                QSKIP("needs root, to make a device");
            QCOMPARE(::mknod(native.constData(), S_IFCHR | 0666, makedev(1, 3)), 0);   // as /dev/null
        }
        runs.start();
        QVERIFY(runs.form->ini->readOnly());
        runs.form->AppendLog(QStringLiteral(": a line"));
        runs.end();
        QVERIFY(!QFileInfo::exists(runs.dir.filePath("logs")));
    }

    // A file that cannot be read stops the window from being created.
    void unreadableFile()
    {
        Runs runs;
        QVERIFY(QDir().mkdir(runs.path()));
        try {
            runs.start();
            QFAIL("the window was created");
        } catch (const KError &e) {
            QCOMPARE(e.className(), "EFOpenError");
            QVERIFY2(e.message().startsWith(QStringLiteral("Datei %1 kann nicht geöffnet werden. ").arg(runs.path())),
                     qPrintable(e.message()));
        }
    }

    // Saves clicked while a password is on its way: the newest one is stored after it, and the old
    // key leaves the file once a password is in the storage.
    void savesWhileStoring()
    {
        Runs runs;
        runs.writeFile("[KorvaneConn]\r\nPass=legacy\r\n");
        runs.start();
        for (const char *password : {"first", "second"}) {
            runs.form->Pass->setText(QString::fromLatin1(password));
            QTest::mouseClick(runs.form->BitBtn1, Qt::LeftButton);
            QVERIFY(runs.form->passwordStoreRunning());
        }
        runs.form->Pass->setText(QStringLiteral("third"));
        runs.click();
        QCOMPARE(runs.form->ini->value("KorvaneConn", "Pass"), std::nullopt);
        QCOMPARE(runs.vault().load(), std::optional<QString>("third"));
        runs.end();
        QCOMPARE(runs.file(), QByteArray("[KorvaneConn]\r\nServer=\r\nPort=\r\n\r\n[AutoChat]\r\nCount=0\r\n\r\n"));
        QCOMPARE(runs.boxes.texts(), QStringList());
    }

    // Without a Secret Service: the legacy key stands in, the rest is saved, and the typed password
    // stays in the field only. Runs in a child process whose session bus does not exist.
    void credentialStorageUnreachable()
    {
        if (!qEnvironmentVariableIsSet("KORVANE_NO_KEYRING_CHILD")) {
            QTemporaryDir dir;
            QVERIFY(dir.isValid());
            runInChild("credentialStorageUnreachable", {{"KORVANE_NO_KEYRING_CHILD", "1"},
                                                        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + dir.filePath("no-bus")}});
            return;
        }

        Runs runs;
        runs.writeFile("[KorvaneConn]\r\nServer=s\r\nPass=legacy\r\n");
        runs.start();
        QCOMPARE(runs.form->Server->text(), QStringLiteral("s"));
        QCOMPARE(runs.form->Pass->text(), QStringLiteral("legacy"));
        QCOMPARE(runs.boxes.boxes.size(), 1);
        QVERIFY2(runs.boxes.texts()[0].startsWith(kUnavailable), qPrintable(runs.boxes.texts()[0]));

        runs.form->Server->setText(QStringLiteral("h"));
        runs.form->Port->setText(QStringLiteral("1"));
        runs.form->Pass->setText(QStringLiteral("typed-secret"));
        runs.form->TChat->setPlainText(QStringLiteral("x"));
        runs.click();
        QCOMPARE(runs.boxes.boxes.size(), 2);
        QVERIFY2(runs.boxes.texts()[1].startsWith(kUnavailable), qPrintable(runs.boxes.texts()[1]));
        QVERIFY(!runs.boxes.texts()[1].contains(QStringLiteral("typed-secret")));
        QCOMPARE(runs.form->Pass->text(), QStringLiteral("typed-secret"));
        runs.end();
        QCOMPARE(runs.file(),
                 QByteArray("[KorvaneConn]\r\nServer=h\r\nPass=legacy\r\nPort=1\r\n\r\n[AutoChat]\r\nItem0=x\r\nCount=1\r\n\r\n"));
    }
};

int main(int argc, char *argv[])
{
    // Before any thread exists: a process with threads cannot have namespaces of its own.
    const QString privateMounts = qEnvironmentVariableIsSet("KORVANE_HUNG_DISK_CHILD") ? enterPrivateMounts() : QString();
    QApplication app(argc, argv);
    TestSettings test;
    test.m_privateMounts = privateMounts;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_settings.moc"
