#include "common/KError.h"
#include "settings/SettingsStore.h"
#include "support/Restrictions.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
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
        } else {
            store.reset();
        }
        QCOMPARE(fileBytes(m_path), kOld);
        QDir dir(m_dir->path());
        QCOMPARE(dir.entryList(QDir::Files | QDir::Hidden, QDir::Name), files);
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
