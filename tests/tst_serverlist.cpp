// The servers of one window as files: which names a server may have, which files count, and
// adding, renaming and removing them on disk.

#include "settings/ServerList.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool touch(const QString &path, const QByteArray &contents = {})
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size();
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<no file>");
}

QStringList serverNames(const QList<serverlist::Server> &servers)
{
    QStringList out;
    for (const serverlist::Server &server : servers)
        out << server.name;
    return out;
}

int mode(const QString &path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
}

} // namespace

class TestServerList : public QObject
{
    Q_OBJECT
private slots:
    void names_data();
    void names();
    void listsFirstThenFurtherByName();
    void skippedFilesAreNamed_data();
    void skippedFilesAreNamed();
    void createRenameRemove();
    void nothingIsReplaced();
    void createdPrivateWhateverTheUmask();
};

void TestServerList::names_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("valid");
    QTest::newRow("plain") << "Alpha" << true;
    QTest::newRow("blanks, digits, umlauts inside") << "Süd Cluster 2" << true;
    QTest::newRow("longest") << QString(serverlist::kMaxNameLength, u'x') << true;
    QTest::newRow("too long") << QString(serverlist::kMaxNameLength + 1, u'x') << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("blank") << "   " << false;
    QTest::newRow("leading blank") << " a" << false;
    QTest::newRow("trailing blank") << "a " << false;
    QTest::newRow("folder separator") << "a/b" << false;
    QTest::newRow("parent folder") << ".." << false;
    QTest::newRow("climbing out") << "../KorvaneCon" << false;
    QTest::newRow("hidden") << ".a" << false;
    QTest::newRow("trailing dot") << "a." << false;
    QTest::newRow("option-like") << "-rf" << false;
    QTest::newRow("backslash") << "a\\b" << false;
    QTest::newRow("colon") << "a:b" << false;
    QTest::newRow("wildcard") << "a*" << false;
    QTest::newRow("line break") << "a\nb" << false;
    QTest::newRow("escape") << "a\x1b[2Jb" << false;
    QTest::newRow("right-to-left override") << QString::fromUtf16(u"a\u202Eb") << false;
    QTest::newRow("the first's name") << "KorvaneCon" << false;
    QTest::newRow("taken, other case") << "BETA" << false;
}

void TestServerList::names()
{
    QFETCH(QString, name);
    QFETCH(bool, valid);
    const QString problem = serverlist::nameProblem(name, {"KorvaneCon", "beta"});
    QVERIFY2(problem.isEmpty() == valid, qPrintable(problem));
}

void TestServerList::listsFirstThenFurtherByName()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString first = dir.filePath("KorvaneCon.ini");
    // No folder: the one server.
    QCOMPARE(serverNames(serverlist::list(first)), QStringList{"KorvaneCon"});
    QCOMPARE(serverlist::list(first).first().logsFolder, dir.filePath("logs"));
    QVERIFY(serverlist::list(first).first().first);

    QVERIFY(QDir(dir.path()).mkdir("servers"));
    for (const char *file : {"beta.ini", "Alpha.ini", "gamma.ini", ".hidden.ini", "notes.txt", "beta.ini.tmp-Ab12Cd",
                             "korvanecon.ini", "BETA.ini"})
        QVERIFY(touch(dir.filePath(QStringLiteral("servers/") + file)));
    QVERIFY(QDir(dir.path()).mkdir("servers/folder.ini"));
    // Only settings files of valid, distinct names count; of two names that differ in case only,
    // the first in order.
    const QList<serverlist::Server> servers = serverlist::list(first);
    QCOMPARE(serverNames(servers), (QStringList{"KorvaneCon", "Alpha", "BETA", "gamma"}));
    QCOMPARE(servers[1].iniPath, dir.filePath("servers/Alpha.ini"));
    QCOMPARE(servers[1].logsFolder, dir.filePath("logs/Alpha"));
    QVERIFY(!servers[1].first);
}

// Each "*.ini" in the folder that does not become a server is named once, with why; the others
// are not named at all.
void TestServerList::skippedFilesAreNamed_data()
{
    QTest::addColumn<QByteArray>("file");   // as the bytes of its name
    QTest::addColumn<QString>("kind");      // file, folder, link, fifo
    QTest::addColumn<QString>("why");       // part of its line; empty: listed, not skipped
    QTest::newRow("valid") << QByteArray("Nord.ini") << "file" << "";
    QTest::newRow("not UTF-8") << QByteArray("caf\xE9.ini") << "file" << "not valid text";
    QTest::newRow("hidden") << QByteArray(".hidden.ini") << "file" << "must not begin";
    QTest::newRow("the first's name in other letters") << QByteArray("korvanecon.ini") << "file" << "already taken: KorvaneCon";
    QTest::newRow("another's name in other letters") << QByteArray("nord.ini") << "file" << "already taken: Nord";
    QTest::newRow("a folder") << QByteArray("folder.ini") << "folder" << "not a regular file";
    QTest::newRow("a link") << QByteArray("link.ini") << "link" << "not a regular file";
    QTest::newRow("a pipe") << QByteArray("pipe.ini") << "fifo" << "not a regular file";
    QTest::newRow("not ending in .ini") << QByteArray("notes.txt") << "file" << "";
}

void TestServerList::skippedFilesAreNamed()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, kind);
    QFETCH(QString, why);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString first = dir.filePath("KorvaneCon.ini");
    QVERIFY(QDir(dir.path()).mkdir("servers"));
    QVERIFY(touch(dir.filePath("servers/Nord.ini")));
    QVERIFY(touch(dir.filePath("outside.ini")));
    const QByteArray path = QFile::encodeName(dir.filePath("servers")) + '/' + file;
    if (kind == u"file" && file != "Nord.ini")
        QCOMPARE(::close(::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600)), 0);
    else if (kind == u"folder")
        QCOMPARE(::mkdir(path.constData(), 0700), 0);
    else if (kind == u"link")
        QCOMPARE(::symlink(QFile::encodeName(dir.filePath("outside.ini")).constData(), path.constData()), 0);
    else if (kind == u"fifo")
        QCOMPARE(::mkfifo(path.constData(), 0600), 0);
    QStringList skipped;
    const QList<serverlist::Server> servers = serverlist::list(first, &skipped);
    const QString shown = QFile::decodeName(file);
    if (why.isEmpty()) {
        QCOMPARE(skipped, QStringList());
    } else {
        QCOMPARE(skipped.size(), 1);
        QVERIFY2(skipped[0].startsWith(shown + ": ") && skipped[0].contains(why), qPrintable(skipped[0]));
    }
    // Nord is there in every case; nothing skipped became a server.
    QStringList expected{"KorvaneCon", "Nord"};
    QCOMPARE(serverNames(servers), expected);
}

void TestServerList::createRenameRemove()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString first = dir.filePath("KorvaneCon.ini");

    QCOMPARE(serverlist::create(first, "Alpha"), QString());
    QCOMPARE(mode(dir.filePath("servers")), 0700);
    QCOMPARE(readAll(dir.filePath("servers/Alpha.ini")), QByteArray());   // starts empty, as a new copy does
    QCOMPARE(mode(dir.filePath("servers/Alpha.ini")), 0600);
    QVERIFY(!serverlist::create(first, "alpha").isEmpty());
    QVERIFY(!serverlist::create(first, "../escape").isEmpty());
    QVERIFY(!QFileInfo::exists(dir.filePath("escape.ini")));

    // Renamed with its settings and its transcript.
    QVERIFY(touch(dir.filePath("servers/Alpha.ini"), "[KorvaneConn]\r\nServer=a.example\r\n"));
    QVERIFY(QDir(dir.path()).mkpath("logs/Alpha"));
    QVERIFY(touch(dir.filePath("logs/Alpha/KorvaneCon-2026-12-16.log"), "x\n"));
    QCOMPARE(serverlist::rename(first, "Alpha", "Nord"), QString());
    QCOMPARE(serverNames(serverlist::list(first)), (QStringList{"KorvaneCon", "Nord"}));
    QCOMPARE(readAll(dir.filePath("servers/Nord.ini")), QByteArray("[KorvaneConn]\r\nServer=a.example\r\n"));
    QVERIFY(QFileInfo::exists(dir.filePath("logs/Nord/KorvaneCon-2026-12-16.log")));
    QVERIFY(!QFileInfo::exists(dir.filePath("logs/Alpha")));
    // The same name in other letters is a rename too; the first server is not renamed here.
    QCOMPARE(serverlist::rename(first, "Nord", "NORD"), QString());
    QVERIFY(!serverlist::rename(first, "KorvaneCon", "Main").isEmpty());
    QVERIFY(!serverlist::rename(first, "missing", "x").isEmpty());

    // Removed: its settings go, its transcript stays.
    QCOMPARE(serverlist::remove(first, "NORD"), QString());
    QCOMPARE(serverNames(serverlist::list(first)), QStringList{"KorvaneCon"});
    QVERIFY(QFileInfo::exists(dir.filePath("logs/NORD/KorvaneCon-2026-12-16.log")));
    QVERIFY(!serverlist::remove(first, "KorvaneCon").isEmpty());
    QVERIFY(!serverlist::remove(first, "../KorvaneCon").isEmpty());
}

// The folder and the file a new server gets are the user's alone, and the user's to write, even under
// a umask that takes the owner's own bits.
void TestServerList::createdPrivateWhateverTheUmask()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString first = dir.filePath("KorvaneCon.ini");
    const mode_t old = ::umask(0377);
    const QString problem = serverlist::create(first, "Alpha");
    ::umask(old);
    QCOMPARE(problem, QString());
    QCOMPARE(mode(dir.filePath("servers")), 0700);
    QCOMPARE(mode(dir.filePath("servers/Alpha.ini")), 0600);
}

void TestServerList::nothingIsReplaced()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString first = dir.filePath("KorvaneCon.ini");
    QCOMPARE(serverlist::create(first, "a"), QString());
    QCOMPARE(serverlist::create(first, "b"), QString());
    QVERIFY(touch(dir.filePath("servers/b.ini"), "keep"));
    // Renaming onto a name in use fails and leaves both.
    QVERIFY(!serverlist::rename(first, "a", "B").isEmpty());
    QCOMPARE(readAll(dir.filePath("servers/b.ini")), QByteArray("keep"));
    QVERIFY(QFileInfo::exists(dir.filePath("servers/a.ini")));
    // A transcript folder already there under the new name stays as it is, and so does the old one.
    QVERIFY(QDir(dir.path()).mkpath("logs/a"));
    QVERIFY(QDir(dir.path()).mkpath("logs/c"));
    QVERIFY(touch(dir.filePath("logs/c/old.log"), "c's"));
    QCOMPARE(serverlist::rename(first, "a", "c"), QString());
    QCOMPARE(readAll(dir.filePath("logs/c/old.log")), QByteArray("c's"));
    QVERIFY(QFileInfo(dir.filePath("logs/a")).isDir());
}

QTEST_MAIN(TestServerList)
#include "tst_serverlist.moc"
