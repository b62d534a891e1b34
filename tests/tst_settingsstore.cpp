#include "common/KError.h"
#include "settings/FileLock.h"
#include "settings/SettingsStore.h"
#include "support/Restrictions.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QLockFile>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <optional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const QByteArray kOld = "[KorvaneConn]\r\nServer=old\r\n\r\n";

} // namespace

class TestSettingsStore : public QObject
{
    Q_OBJECT
private slots:
    void init()
    {
        QVERIFY(m_dir.emplace().isValid());
        m_path = m_dir->filePath("KorvaneCon.ini");
    }
    void cleanup()
    {
        if (m_mounted && ::umount2(QFile::encodeName(m_dir->path()).constData(), MNT_DETACH) == 0)
            m_mounted = false;
        QFile::setPermissions(m_dir->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        m_dir.reset();
    }

    // No file: nothing is created while the store lives; the end leaves an empty file.
    void missingFileBecomesEmptyFile()
    {
        {
            TSettingsStore store(m_path);
            QVERIFY(!store.readOnly());
            QVERIFY(!store.value("KorvaneConn", "Server"));
            QVERIFY(!QFile::exists(m_path));
        }
        QVERIFY(QFile::exists(m_path));
        QCOMPARE(QFileInfo(m_path).size(), 0);
    }

    // The end writes the whole store, including what the tool does not use, in the encoding read.
    void endWritesWholeStore()
    {
        const QByteArray before = "\xEF\xBB\xBF; hand note\r\n[Mine]\r\nx=1\r\n[KorvaneConn]\r\nServer=old\r\n";
        QVERIFY(writeFileBytes(m_path, before));
        {
            TSettingsStore store(m_path);
            QCOMPARE(store.readString("KorvaneConn", "Server"), QStringLiteral("old"));
            store.writeString("KorvaneConn", "Server", QStringLiteral("näu"));
            store.writeString("KorvaneConn", "Port", QStringLiteral("1"));
            QCOMPARE(fileBytes(m_path), before);   // memory only until the end
        }
        QCOMPARE(fileBytes(m_path),
                 QByteArray("\xEF\xBB\xBF[Mine]\r\nx=1\r\n\r\n[KorvaneConn]\r\nServer=n\xC3\xA4u\r\nPort=1\r\n\r\n"));
        QVERIFY(TSettingsStore(m_path).value("Mine", "x"));
    }

    // Without the owner's write bit the file is read-only for the run, even for root.
    void readOnlyFile_data()
    {
        QTest::addColumn<int>("mode");
        QTest::newRow("r--r--r--") << 0444;
        QTest::newRow("r--rw-rw- (others may write, the owner may not)") << 0466;
    }
    void readOnlyFile()
    {
        QFETCH(int, mode);
        QVERIFY(writeFileBytes(m_path, kOld));
        QCOMPARE(::chmod(QFile::encodeName(m_path).constData(), mode_t(mode)), 0);
        {
            TSettingsStore store(m_path);
            QVERIFY(store.readOnly());
            store.writeString("KorvaneConn", "Server", QStringLiteral("new"));
            store.writeString("AutoChat", "Count", QStringLiteral("0"));
            store.removeKey("KorvaneConn", "Server");
            QCOMPARE(store.readString("KorvaneConn", "Server"), QStringLiteral("old"));
            QVERIFY(!store.value("AutoChat", "Count"));
        }
        QCOMPARE(fileBytes(m_path), kOld);
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(m_path).constData(), &st), 0);
        QCOMPARE(int(st.st_mode & 07777), mode);
    }

    void unreadableFile_data()
    {
        QTest::addColumn<bool>("directory");
        QTest::addColumn<QString>("reason");
        QTest::newRow("a folder in its place") << true << "Ist ein Verzeichnis";
        QTest::newRow("no read permission") << false << "Zugriff verweigert";
    }
    void unreadableFile()
    {
        QFETCH(bool, directory);
        QFETCH(QString, reason);
        if (directory) {
            QVERIFY(QDir().mkdir(m_path));
        } else {
            QVERIFY(writeFileBytes(m_path, kOld));
            QVERIFY(QFile::setPermissions(m_path, QFile::WriteOwner));
            // The folder may be entered by anyone: it is the file that may not be read.
            QVERIFY(QFile::setPermissions(m_dir->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                              | QFile::ReadOther | QFile::ExeOther));
        }
        try {
            std::optional<AsOrdinaryUser> user;
            if (!directory)
                user.emplace();
            TSettingsStore store(m_path);
            QFAIL("the store was created");
        } catch (const KError &e) {
            QCOMPARE(e.message(), QStringLiteral("Datei %1 kann nicht geöffnet werden. %2").arg(m_path, reason));
            QCOMPARE(e.className(), "EFOpenError");
        }
    }

    // Whatever stops the write, the earlier file stays whole and no temporary file is left behind.
    void failedWriteKeepsOldFile_data()
    {
        QTest::addColumn<QString>("cause");
        QTest::addColumn<int>("size");   // of the new value
        QTest::newRow("file size limit") << "limit" << 20000;
        // Small enough to sit in a write buffer: the disk refuses it only when it is flushed.
        QTest::newRow("full file system") << "full" << 200;
        QTest::newRow("folder not writable") << "folder" << 20000;
    }
    void failedWriteKeepsOldFile()
    {
        QFETCH(QString, cause);
        QFETCH(int, size);
        QStringList files{"KorvaneCon.ini"};
        if (cause == u"full") {
            mountSmallFileSystem();
            if (!m_mounted)
                return;
            QVERIFY(writeFileBytes(m_path, kOld));
            fillFileSystem(m_dir->filePath("filler"));
            files << "filler";
        } else {
            QVERIFY(writeFileBytes(m_path, kOld));
        }
        std::optional<TSettingsStore> store(std::in_place, m_path);
        store->writeString("KorvaneConn", "Server", QString(size, u'x'));
        if (cause == u"limit") {
            FileSizeLimit limit(4096);
            store.reset();
        } else if (cause == u"folder") {
            QVERIFY(QFile::setPermissions(m_dir->path(), QFile::ReadOwner | QFile::ExeOwner
                                                              | QFile::ReadOther | QFile::ExeOther));
            AsOrdinaryUser user;
            store.reset();
            // Nor can the run's lock file go; the next start takes it over, its copy being gone.
            files << "KorvaneCon.ini.lock";
        } else {
            store.reset();
        }
        QCOMPARE(fileBytes(m_path), kOld);
        QDir dir(m_dir->path());
        QCOMPARE(dir.entryList(QDir::Files | QDir::Hidden, QDir::Name), files);
    }

    // Only a regular file of settings is ever written: whatever else stands under the name is left
    // as it was, read within the bound or not at all, and the store says why it is read-only.
    void notOurFile_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("readOnly");
        QTest::addColumn<QString>("reason");   // part of readOnlyReason()
        QTest::addColumn<QString>("server");   // what the store reads for KorvaneConn/Server
        QTest::newRow("settings file") << "plain" << false << "" << "old";
        QTest::newRow("empty file") << "empty" << false << "" << "";
        QTest::newRow("UTF-16 settings file") << "utf16" << false << "" << "wide";
        QTest::newRow("link to a file outside") << "link" << true << "a symbolic link" << "outside";
        QTest::newRow("link to nothing") << "dangling" << true << "a symbolic link" << "";
        QTest::newRow("pipe") << "fifo" << true << "a pipe" << "";
        QTest::newRow("endless device") << "device" << true << "a device" << "";
        QTest::newRow("larger than the bound") << "huge" << true << "larger than 16 MiB" << "";
        QTest::newRow("binary data") << "binary" << true << "control character U+0000" << "old";
        QTest::newRow("text without a section") << "nosection" << true << "no section" << "";
    }
    void notOurFile()
    {
        QFETCH(QString, kind);
        QFETCH(bool, readOnly);
        QFETCH(QString, reason);
        QFETCH(QString, server);
        QTemporaryDir outside;
        QVERIFY(outside.isValid());
        const QString target = outside.filePath("elsewhere.ini");
        const QByteArray outsideBytes = "[KorvaneConn]\r\nServer=outside\r\n";
        QVERIFY(writeFileBytes(target, outsideBytes));
        QString path = m_path;
        QByteArray before;
        const QByteArray native = QFile::encodeName(m_path);
        if (kind == u"plain") {
            before = kOld;
        } else if (kind == u"empty") {
            before = "";
        } else if (kind == u"utf16") {
            const QString text = QStringLiteral("[KorvaneConn]\r\nServer=wide\r\n");
            before = QByteArray("\xFF\xFE") + QByteArray(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
        } else if (kind == u"link") {
            QCOMPARE(::symlink(QFile::encodeName(target).constData(), native.constData()), 0);
        } else if (kind == u"dangling") {
            QCOMPARE(::symlink(QFile::encodeName(outside.filePath("none.ini")).constData(), native.constData()), 0);
        } else if (kind == u"fifo") {
            QCOMPARE(::mkfifo(native.constData(), 0600), 0);
        } else if (kind == u"device") {
            path = QStringLiteral("/dev/zero");
        } else if (kind == u"huge") {
            // Sparse: the size is there, the disk space is not.
            QVERIFY(writeFileBytes(m_path, kOld));
            QCOMPARE(::truncate(native.constData(), TSettingsStore::kReadBound + 1), 0);
        } else if (kind == u"binary") {
            before = kOld + QByteArray(4000, '\0');
        } else if (kind == u"nosection") {
            before = "Server=old\nthis is a note, not settings\n";
        }
        if (!before.isNull() && kind != u"huge")
            QVERIFY(writeFileBytes(m_path, before));
        struct stat was {};
        QCOMPARE(::lstat(QFile::encodeName(path).constData(), &was), 0);
        {
            TSettingsStore store(path);
            QCOMPARE(store.readOnly(), readOnly);
            QVERIFY2(store.readOnlyReason().contains(reason) && store.readOnlyReason().isEmpty() == reason.isEmpty(),
                     qPrintable(store.readOnlyReason()));
            QVERIFY(!store.heldElsewhere());
            QCOMPARE(store.readString("KorvaneConn", "Server"), server);
            store.writeString("KorvaneConn", "Server", QStringLiteral("new"));
            QCOMPARE(store.readString("KorvaneConn", "Server"), readOnly ? server : QStringLiteral("new"));
        }
        // Nothing written through the name, and the name is what it was.
        QCOMPARE(fileBytes(target), outsideBytes);
        QCOMPARE(QDir(outside.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"elsewhere.ini"});
        struct stat now {};
        QCOMPARE(::lstat(QFile::encodeName(path).constData(), &now), 0);
        QCOMPARE(now.st_mode & S_IFMT, was.st_mode & S_IFMT);
        if (readOnly) {
            QCOMPARE(now.st_ino, was.st_ino);
            QCOMPARE(now.st_size, was.st_size);
            if (!before.isNull())
                QCOMPARE(fileBytes(path), before);
        }
        QVERIFY(!QFileInfo::exists(QStringLiteral("/dev/zero.lock")));
    }

    // What counts as a settings file's text, as bytes read.
    void contentProblem_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("fine");
        QTest::newRow("nothing") << QByteArray() << true;
        QTest::newRow("blank lines") << QByteArray("\r\n \r\n\t\n") << true;
        QTest::newRow("a section") << QByteArray("[AutoChat]\r\n") << true;
        QTest::newRow("comment before a section") << QByteArray("; mine\n[A]\nx=1\n") << true;
        QTest::newRow("UTF-8 mark, then a section") << QByteArray("\xEF\xBB\xBF[A]\r\n") << true;
        QTest::newRow("UTF-8 mark alone") << QByteArray("\xEF\xBB\xBF") << true;
        QTest::newRow("code page text") << QByteArray("[A]\r\nx=\xE4\xF6\xFC\x80\r\n") << true;
        QTest::newRow("form feed and end-of-file mark") << QByteArray("[A]\f\r\nx=1\r\n\x1A") << true;
        QTest::newRow("UTF-16 with a section") << QByteArray("\xFF\xFE[\0A\0]\0") << true;
        QTest::newRow("a NUL byte") << QByteArray("[A]\r\nx=1\0\r\n", 12) << false;
        QTest::newRow("an escape") << QByteArray("[A]\r\nx=\x1B[2J\r\n") << false;
        QTest::newRow("a bell") << QByteArray("[A]\x07\r\n") << false;
        QTest::newRow("UTF-16 with a control") << QByteArray("\xFF\xFE[\0A\0]\0\x01\0", 10) << false;
        QTest::newRow("text, no section") << QByteArray("Server=old\n") << false;
        QTest::newRow("comment only") << QByteArray("; nothing else\r\n") << false;
    }
    void contentProblem()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, fine);
        const QString problem = settingsfile::contentProblem(bytes, TIniFile::parse(bytes));
        QVERIFY2(problem.isEmpty() == fine, qPrintable(problem));
    }

    // A file the store makes is the user's alone, whatever the umask; one that was there keeps its mode.
    void newFileIsPrivate_data()
    {
        QTest::addColumn<int>("existing");   // -1: no file yet
        QTest::addColumn<int>("expected");
        QTest::newRow("new") << -1 << 0600;
        QTest::newRow("existing 0644") << 0644 << 0644;
        QTest::newRow("existing 0640") << 0640 << 0640;
    }
    void newFileIsPrivate()
    {
        QFETCH(int, existing);
        QFETCH(int, expected);
        QVERIFY(QFile::setPermissions(m_dir->path(), QFileDevice::Permissions(0x7755)));
        if (existing >= 0) {
            QVERIFY(writeFileBytes(m_path, kOld));
            QCOMPARE(::chmod(QFile::encodeName(m_path).constData(), mode_t(existing)), 0);
        }
        const mode_t old = ::umask(022);
        {
            TSettingsStore store(m_path);
            store.writeString("History", "Item0", QStringLiteral("secret command"));
        }
        ::umask(old);
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(m_path).constData(), &st), 0);
        QCOMPARE(int(st.st_mode & 07777), expected);
    }

    // One copy per file: a second store on it, under any spelling of its name, is read-only and
    // writes nothing; the first one's saves are what the file keeps.
    void secondCopyIsReadOnly_data()
    {
        QTest::addColumn<QString>("spelling");
        QTest::newRow("same name") << "same";
        QTest::newRow("through a link to the folder") << "linked";
        QTest::newRow("with ./ in it") << "dotted";
    }
    void secondCopyIsReadOnly()
    {
        QFETCH(QString, spelling);
        QVERIFY(writeFileBytes(m_path, "[AutoChat]\r\nItem0=a\r\nItem1=b\r\nCount=2\r\n"));
        QString other = m_path;
        if (spelling == u"linked") {
            other = m_dir->filePath("alias/KorvaneCon.ini");
            QCOMPARE(::symlink(QFile::encodeName(m_dir->path()).constData(), QFile::encodeName(m_dir->filePath("alias")).constData()), 0);
        } else if (spelling == u"dotted") {
            other = m_dir->path() + "/./KorvaneCon.ini";
        }
        auto first = std::make_unique<TSettingsStore>(m_path);
        QVERIFY(!first->readOnly());
        QVERIFY(!first->heldElsewhere());
        QVERIFY(QFileInfo::exists(m_path + ".lock"));
        {
            TSettingsStore second(other);
            QVERIFY(second.readOnly());
            QVERIFY(second.heldElsewhere());
            QVERIFY(!second.readOnlyReason().isEmpty());
            second.writeCountedList("AutoChat", {"x"});
            QCOMPARE(second.readCountedList("AutoChat"), std::optional<QStringList>({"a", "b"}));
            first->writeCountedList("AutoChat", {"a", "b", "c"});
            // A rename of a file another copy holds is refused.
            QVERIFY(!second.moveFile(m_dir->filePath("moved.ini"), [] { return QString(); }).isEmpty());
        }
        // The second copy's end did not take the first one's lock with it.
        QVERIFY(QFileInfo::exists(m_path + ".lock"));
        {
            TSettingsStore third(m_path);
            QVERIFY(third.heldElsewhere());
        }
        first.reset();
        QCOMPARE(TSettingsStore(m_path).readCountedList("AutoChat"), std::optional<QStringList>({"a", "b", "c"}));
        QVERIFY(!QFileInfo::exists(m_path + ".lock"));
        QVERIFY(!TSettingsStore(other).heldElsewhere());
    }

    // The rule for what stands at a lock file's name.
    void lockVerdict_data()
    {
        using K = filelock::Seen::Kind;
        using V = filelock::Verdict;
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("folderEmpty");
        QTest::addColumn<bool>("lockKnown");
        QTest::addColumn<bool>("held");
        QTest::addColumn<bool>("deadHere");
        QTest::addColumn<int>("verdict");
        QTest::newRow("nothing") << int(K::Nothing) << false << true << false << false << int(V::Take);
        QTest::newRow("file a live copy holds") << int(K::Regular) << false << true << true << false << int(V::Held);
        QTest::newRow("file nobody holds, whatever it says") << int(K::Regular) << false << true << false << false << int(V::Take);
        QTest::newRow("no flocks, names a dead process here") << int(K::Regular) << false << false << false << true << int(V::Remove);
        QTest::newRow("no flocks, no telling") << int(K::Regular) << false << false << false << false << int(V::Doubt);
        QTest::newRow("link") << int(K::Link) << false << true << false << false << int(V::Remove);
        QTest::newRow("pipe or device") << int(K::Other) << false << true << false << false << int(V::Remove);
        QTest::newRow("empty folder") << int(K::Folder) << true << true << false << false << int(V::Remove);
        QTest::newRow("folder with something in it") << int(K::Folder) << false << true << false << false << int(V::Doubt);
    }
    void lockVerdict()
    {
        QFETCH(int, kind);
        QFETCH(bool, folderEmpty);
        QFETCH(bool, lockKnown);
        QFETCH(bool, held);
        QFETCH(bool, deadHere);
        QFETCH(int, verdict);
        filelock::Seen seen;
        seen.kind = filelock::Seen::Kind(kind);
        seen.folderEmpty = folderEmpty;
        seen.lockKnown = lockKnown;
        seen.held = held;
        seen.namesDeadProcessHere = deadHere;
        QCOMPARE(int(filelock::judge(seen)), verdict);
    }

    // What a lock file's name may hold when no copy runs (a power cut, a renamed machine, a hand's
    // mistake): taken over; the store writes, its lock file is a plain file of the user's alone, and
    // it is gone at the end.
    void leftLockIsTakenOver_data()
    {
        QTest::addColumn<QString>("left");
        QTest::newRow("empty file") << "empty";
        QTest::newRow("200 random bytes") << "random";
        QTest::newRow("another host name, a dead pid") << "otherhost";
        QTest::newRow("this host, a live pid, nothing held") << "livepid";
        QTest::newRow("an empty folder") << "folder";
        QTest::newRow("a dangling link") << "dangling";
        QTest::newRow("a pipe") << "pipe";
    }
    void leftLockIsTakenOver()
    {
        QFETCH(QString, left);
        QVERIFY(writeFileBytes(m_path, kOld));
        const QString lock = m_path + ".lock";
        const QByteArray native = QFile::encodeName(lock);
        char host[256] = {};
        ::gethostname(host, sizeof host - 1);
        if (left == "empty") {
            QVERIFY(writeFileBytes(lock, {}));
        } else if (left == "random") {
            QByteArray bytes(200, '\0');
            for (char &c : bytes)
                c = char(QRandomGenerator::global()->bounded(256));
            QVERIFY(writeFileBytes(lock, bytes));
        } else if (left == "otherhost") {
            QVERIFY(writeFileBytes(lock, "4194000\nKorvaneCon\nrenamed-machine\n"));
        } else if (left == "livepid") {
            // The pid of a live process (this one), as after a reboot that gave the pid away again.
            QVERIFY(writeFileBytes(lock, QByteArray::number(qint64(::getpid())) + "\nKorvaneCon\n" + host + "\n"));
        } else if (left == "folder") {
            QCOMPARE(::mkdir(native.constData(), 0700), 0);
        } else if (left == "dangling") {
            QCOMPARE(::symlink(QFile::encodeName(m_dir->filePath("nowhere")).constData(), native.constData()), 0);
        } else {
            QCOMPARE(::mkfifo(native.constData(), 0600), 0);
        }
        {
            TSettingsStore store(m_path);
            QVERIFY2(!store.heldElsewhere() && !store.readOnly(), qPrintable(store.readOnlyReason()));
            struct stat st {};
            QCOMPARE(::lstat(native.constData(), &st), 0);
            QVERIFY(S_ISREG(st.st_mode));
            QCOMPARE(int(st.st_mode & 07777), 0600);
            // Taken, not just passed over: the next copy finds it held.
            QVERIFY(TSettingsStore(m_path).heldElsewhere());
            store.writeString("KorvaneConn", "Server", QStringLiteral("taken over"));
        }
        QCOMPARE(TSettingsStore(m_path).readString("KorvaneConn", "Server"), QStringLiteral("taken over"));
        struct stat st {};
        QVERIFY(::lstat(native.constData(), &st) != 0);
        QVERIFY(!QFileInfo::exists(m_dir->filePath("nowhere")));
    }

    // No telling whether a live copy stands behind it (a folder with something in it): the store writes
    // nothing, and its reason names the lock file and how to end the doubt.
    void lockInDoubtNamesTheLockFile()
    {
        QVERIFY(writeFileBytes(m_path, kOld));
        const QString lock = m_path + ".lock";
        QVERIFY(QDir().mkpath(lock));
        QVERIFY(writeFileBytes(lock + "/keep", "x"));
        {
            TSettingsStore store(m_path);
            QVERIFY(store.readOnly());
            QVERIFY(store.heldElsewhere());
            QVERIFY(store.lockInDoubt());
            QVERIFY2(store.readOnlyReason().contains(lock) && store.readOnlyReason().contains("delete the lock file"),
                     qPrintable(store.readOnlyReason()));
            store.writeString("KorvaneConn", "Server", QStringLiteral("changed"));
        }
        QCOMPARE(fileBytes(m_path), kOld);
        QCOMPARE(fileBytes(lock + "/keep"), QByteArray("x"));
    }

    // Two names of one file (a hard link): the copy that has it under one name holds it under the other
    // too, and after it saved, under any name of the file it wrote.
    void otherNameOfTheFileIsHeld()
    {
        QVERIFY(writeFileBytes(m_path, kOld));
        const QString alias = m_dir->filePath("alias.ini");
        QCOMPARE(::link(QFile::encodeName(m_path).constData(), QFile::encodeName(alias).constData()), 0);
        auto first = std::make_unique<TSettingsStore>(m_path);
        QVERIFY(!first->readOnly());
        {
            TSettingsStore second(alias);
            QVERIFY(second.heldElsewhere());
            QVERIFY(second.readOnly());
        }
        QVERIFY(!QFileInfo::exists(alias + ".lock"));

        first->writeString("KorvaneConn", "Server", QStringLiteral("saved"));
        QObject context;
        bool written = false;
        first->writeLater(&context, [&](std::optional<KError> error) { written = !error; });
        QTRY_VERIFY_WITH_TIMEOUT(written, 15000);
        const QString later = m_dir->filePath("later.ini");
        QCOMPARE(::link(QFile::encodeName(m_path).constData(), QFile::encodeName(later).constData()), 0);
        QVERIFY(TSettingsStore(later).heldElsewhere());
        first.reset();
        QVERIFY(!TSettingsStore(later).heldElsewhere());
    }

    // Every file the store makes is the user's alone, and the user's to write, whatever the umask.
    void madePrivateWhateverTheUmask_data()
    {
        QTest::addColumn<int>("mask");
        QTest::newRow("000") << 0;
        QTest::newRow("022") << 022;
        QTest::newRow("277: the owner's own write bit") << 0277;
    }
    void madePrivateWhateverTheUmask()
    {
        QFETCH(int, mask);
        struct Umask
        {
            mode_t old;
            ~Umask() { ::umask(old); }
        } restore{::umask(mode_t(mask))};
        const auto modeOf = [](const QString &path) {
            struct stat st {};
            return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
        };
        {
            TSettingsStore store(m_path);
            QCOMPARE(modeOf(m_path + ".lock"), 0600);
            store.writeString("KorvaneConn", "Server", QStringLiteral("x"));
        }
        QCOMPARE(modeOf(m_path), 0600);
        QVERIFY(!TSettingsStore(m_path).readOnly());
    }

    // A copy killed while it ran leaves its lock file behind: the next copy takes it over.
    void lockOfAKilledCopyIsTakenOver()
    {
        QVERIFY(writeFileBytes(m_path, kOld));
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            QLockFile lock(m_path + ".lock");
            lock.setStaleLockTime(0);
            ::_exit(lock.tryLock(0) ? 0 : 1);   // ends without letting go, as a kill does
        }
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        QVERIFY(QFileInfo::exists(m_path + ".lock"));
        {
            TSettingsStore store(m_path);
            QVERIFY(!store.heldElsewhere());
            QVERIFY(!store.readOnly());
            store.writeString("KorvaneConn", "Server", QStringLiteral("taken over"));
        }
        QCOMPARE(TSettingsStore(m_path).readString("KorvaneConn", "Server"), QStringLiteral("taken over"));
        QVERIFY(!QFileInfo::exists(m_path + ".lock"));
    }

    // The file moves under a running store: it writes the new name, its lock goes along, and the old
    // name is not made again.
    void moveFileWhileOpen()
    {
        QVERIFY(writeFileBytes(m_path, kOld));
        const QString to = m_dir->filePath("Moved.ini");
        {
            TSettingsStore store(m_path);
            store.writeString("KorvaneConn", "Server", QStringLiteral("unsaved"));
            // A refused move changes nothing.
            QCOMPARE(store.moveFile(to, [] { return QStringLiteral("no"); }), QStringLiteral("no"));
            QCOMPARE(store.filePath(), m_path);
            QVERIFY(QFileInfo::exists(m_path + ".lock"));
            QVERIFY(!QFileInfo::exists(to + ".lock"));
            QCOMPARE(store.moveFile(to, [&] { return QFile::rename(m_path, to) ? QString() : QStringLiteral("failed"); }), QString());
            QCOMPARE(store.filePath(), to);
            QCOMPARE(store.canonicalFilePath(), QFileInfo(to).canonicalFilePath());
            QVERIFY(!QFileInfo::exists(m_path + ".lock"));
            QVERIFY(QFileInfo::exists(to + ".lock"));
            QVERIFY(TSettingsStore(to).heldElsewhere());
        }
        QVERIFY(!QFileInfo::exists(m_path));
        QCOMPARE(TSettingsStore(to).readString("KorvaneConn", "Server"), QStringLiteral("unsaved"));
        QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden), QStringList{"Moved.ini"});
    }

private:
    // A 64 KB tmpfs over the scratch folder, in a mount namespace of this process's own, so that
    // nothing outlives the test.
    void mountSmallFileSystem()
    {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            const QByteArray reason = std::strerror(errno);
            QSKIP(qPrintable("no mount namespace of our own (needs root or CAP_SYS_ADMIN): " + reason));
        }
        const QByteArray dir = QFile::encodeName(m_dir->path());
        if (::mount("tmpfs", dir.constData(), "tmpfs", 0, "size=64k,mode=0700") != 0) {
            const QByteArray reason = std::strerror(errno);
            QSKIP(qPrintable("cannot mount a small tmpfs: " + reason));
        }
        m_mounted = true;
    }

    static void fillFileSystem(const QString &path)
    {
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        QVERIFY(fd >= 0);
        const QByteArray block(4096, 'f');
        while (::write(fd, block.constData(), size_t(block.size())) > 0) {
        }
        const int err = errno;
        ::close(fd);
        QCOMPARE(err, ENOSPC);
    }

private:
    std::optional<QTemporaryDir> m_dir;
    QString m_path;
    bool m_mounted = false;
};

QTEST_GUILESS_MAIN(TestSettingsStore)
#include "tst_settingsstore.moc"
