// The tool as a desktop program: its command-line options, where it keeps its settings, and what
// `cmake --install` puts where.

#include "app/StartOptions.h"
#include "settings/SettingsLocation.h"
#include "support/Restrictions.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Serves as user and as group id wherever a test needs somebody who is not root. The system calls
// take the bare number, so no account has to exist for it.
constexpr uid_t kNobody = 65534;
// The desktop entry, the description and the icons share this base name, and the entry's Icon key
// must equal it.
const QString kAppId = QStringLiteral("org.korvane.ServerTool");

// Permission bits including setuid, setgid and sticky, so an unexpected special bit fails a
// comparison as well. A path that cannot be examined gives -1, which matches no mode.
int mode(const QString &path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

// Changes owner and group of the one path given and does not descend into it. Giving a folder to
// somebody else takes root, hence the result that callers verify.
bool chownTree(const QString &path, uid_t uid)
{
    return ::chown(QFile::encodeName(path).constData(), uid, uid) == 0;
}

// Empty parts are skipped, since text ending in a line break would otherwise have an empty last
// line.
QString lastLine(const QString &text)
{
    const QStringList lines = text.split(u'\n', Qt::SkipEmptyParts);
    return lines.isEmpty() ? QString() : lines.last();
}

} // namespace

// The tests of options and folder rules call the code directly; the others look at or run the copy
// that initTestCase installs once for them all. QTest runs no test function after a failed
// initTestCase, so a failed install is only noted there and the direct tests still get their turn.
class TestInstall : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();

    void options_data();
    void options();

    void userFolder_data();
    void userFolder();
    void besideExecutable_data();
    void besideExecutable();
    void settingsBesideOrInHome_data();
    void settingsBesideOrInHome();
    void userFolderIsPrivate();

    void installedFiles();
    void documentationGoesAlong();
    void optionsWithoutDisplay_data();
    void optionsWithoutDisplay();
    void installedCopyKeepsSettingsInHome_data();
    void installedCopyKeepsSettingsInHome();
    void settingsOption();

private:
    // Runs the installed tool; the child is `uid` when given.
    bool runTool(QProcess &process, const QStringList &args, const QProcessEnvironment &env, uid_t uid = 0);
    // Shared by the tests that use the installed copy, so a test that changes something in it has
    // to put it back. The folder is removed along with the test object.
    QTemporaryDir m_prefix;
    QString m_installLog;
    // Stays -1 until the install has finished, so it cannot be mistaken for success. Tests that
    // need the installed copy check it first and print m_installLog if it is not 0.
    int m_installRc = -1;
};

void TestInstall::initTestCase()
{
    QVERIFY(m_prefix.isValid());
    // Others must reach the installed executable, as under /usr.
    QVERIFY(QFile::setPermissions(m_prefix.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                       | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther
                                                       | QFile::ExeOther));
    QProcess install;
    install.setProcessChannelMode(QProcess::MergedChannels);
    // The prefix on the command line overrides the one configured for the build, which keeps the
    // install inside the temporary folder.
    install.start(QStringLiteral(KORVANE_CMAKE),
                  {QStringLiteral("--install"), QStringLiteral(KORVANE_BUILD_DIR), QStringLiteral("--prefix"), m_prefix.path()});
    // A cmake that cannot be started or hangs ends everything here, unlike one that runs and
    // reports an error.
    QVERIFY(install.waitForFinished(120000));
    m_installLog = QString::fromLocal8Bit(install.readAll());
    // Noted, not checked: see the class comment.
    m_installRc = install.exitCode();
}

// Parsing happens in two moods. With strict false, single-dash words and stray arguments may still
// belong to the toolkit and are let pass; with strict true whatever is left over is an error.
void TestInstall::options_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("strict");
    QTest::addColumn<int>("action");
    QTest::addColumn<QString>("settings");

    using A = StartOptions::Action;
    QTest::newRow("none") << QStringList{} << true << int(A::Run) << QString();
    QTest::newRow("help") << QStringList{"--help"} << false << int(A::Help) << QString();
    QTest::newRow("-h") << QStringList{"-h"} << false << int(A::Help) << QString();
    QTest::newRow("version") << QStringList{"--version"} << false << int(A::Version) << QString();
    QTest::newRow("-v") << QStringList{"-v"} << false << int(A::Version) << QString();
    // Help is the answer as soon as it is met, so the unknown option behind it does not turn it
    // into an error even when strict.
    QTest::newRow("help wins over an error after it") << QStringList{"--help", "--bogus"} << true << int(A::Help) << QString();
    // The blank in the name survives because arguments arrive already separated; nothing splits
    // them again.
    QTest::newRow("settings FILE") << QStringList{"--settings", "/srv/a b.ini"} << true << int(A::Run) << QString("/srv/a b.ini");
    QTest::newRow("settings=FILE") << QStringList{"--settings=x.ini"} << true << int(A::Run) << QString("x.ini");
    // The word after --settings is the file name whatever it looks like, so files beginning with
    // dashes can be named.
    QTest::newRow("settings FILE that looks like an option") << QStringList{"--settings", "--odd.ini"} << true << int(A::Run) << QString("--odd.ini");
    QTest::newRow("settings without file") << QStringList{"--settings"} << false << int(A::Error) << QString();
    QTest::newRow("settings= empty") << QStringList{"--settings="} << false << int(A::Error) << QString();
    // A second file is refused instead of quietly replacing the first, and the result then names
    // no file at all.
    QTest::newRow("settings twice") << QStringList{"--settings", "a", "--settings", "b"} << false << int(A::Error) << QString();
    // Two dashes and an unknown name are an error even before the toolkit has looked, while
    // "-platform" below passes at that stage.
    QTest::newRow("unknown long option") << QStringList{"--bogus"} << false << int(A::Error) << QString();
    // The toolkit's own options are left to it, until it has taken them.
    QTest::newRow("toolkit option, before") << QStringList{"-platform", "offscreen"} << false << int(A::Run) << QString();
    // The counterpart of the row above: once the toolkit has taken its own, a single-dash word
    // that remains is nobody's.
    QTest::newRow("toolkit option left over") << QStringList{"-bogus"} << true << int(A::Error) << QString();
    QTest::newRow("stray argument") << QStringList{"file.ini"} << true << int(A::Error) << QString();
    // Words after "--" cannot be toolkit options, so they are refused even when strict is false.
    QTest::newRow("argument after --") << QStringList{"--", "x"} << false << int(A::Error) << QString();
}

void TestInstall::options()
{
    QFETCH(QStringList, args);
    QFETCH(bool, strict);
    QFETCH(int, action);
    QFETCH(QString, settings);
    const StartOptions parsed = StartOptions::parse(args, strict);
    QCOMPARE(int(parsed.action), action);
    QCOMPARE(parsed.settingsFile, settings);
    // The error text and the Error action go together both ways: no error without words, no words
    // without an error.
    QCOMPARE(parsed.error.isEmpty(), action != int(StartOptions::Action::Error));
}

// The first column stands for the value of XDG_CONFIG_HOME; a null string means that it is not
// set.
void TestInstall::userFolder_data()
{
    QTest::addColumn<QString>("xdg");
    QTest::addColumn<QString>("expected");
    QTest::newRow("unset") << QString() << QString("/home/op/.config/korvane-server-tool");
    QTest::newRow("set") << QString("/cfg") << QString("/cfg/korvane-server-tool");
    // The slash must not be doubled, because paths are compared as strings here and in other
    // tests.
    QTest::newRow("trailing slash") << QString("/cfg/") << QString("/cfg/korvane-server-tool");
    // A relative value would make the folder depend on where the tool was started, so it counts as
    // unset.
    QTest::newRow("relative is ignored") << QString("cfg") << QString("/home/op/.config/korvane-server-tool");
}

void TestInstall::userFolder()
{
    QFETCH(QString, xdg);
    QFETCH(QString, expected);
    // Both folders are passed in as arguments, so the test need not touch its own environment.
    QCOMPARE(settingslocation::userFolder(xdg, QStringLiteral("/home/op")), expected);
}

// The rows add up to one rule: settings stay beside the executable only if the folder belongs to
// the running user and holds the marker, or holds the file and the user is not root. The ids are
// qint64 so that -1 can stand for an unknown owner.
void TestInstall::besideExecutable_data()
{
    QTest::addColumn<qint64>("owner");
    QTest::addColumn<qint64>("user");
    QTest::addColumn<bool>("fileThere");
    QTest::addColumn<bool>("marker");
    QTest::addColumn<bool>("beside");
    // A folder the user may write is no portable copy by itself: `--prefix ~/.local` makes one.
    QTest::newRow("user's own folder, nothing in it") << qint64(1000) << qint64(1000) << false << false << false;
    // For an ordinary user who owns the folder, an existing settings file is enough to go on using
    // it.
    QTest::newRow("user's folder holding the file") << qint64(1000) << qint64(1000) << true << false << true;
    QTest::newRow("user's folder with the marker") << qint64(1000) << qint64(1000) << false << true << true;
    QTest::newRow("installed, run by a user") << qint64(0) << qint64(1000) << false << false << false;
    QTest::newRow("installed, root's file there, run by a user") << qint64(0) << qint64(1000) << true << false << false;
    QTest::newRow("installed, run by root") << qint64(0) << qint64(0) << false << false << false;
    // For root the file alone proves nothing, as an earlier run may have left it beside an
    // installed executable; compare the marker row below.
    QTest::newRow("installed, run by root, file there") << qint64(0) << qint64(0) << true << false << false;
    QTest::newRow("root's portable copy, with the marker") << qint64(0) << qint64(0) << false << true << true;
    QTest::newRow("another user's folder, file there") << qint64(1001) << qint64(1000) << true << false << false;
    // The marker does not help in a folder that somebody else owns.
    QTest::newRow("another user's folder with the marker") << qint64(1001) << qint64(1000) << false << true << false;
    // An owner of -1 equals no user, so even file and marker together do not lead beside the
    // executable.
    QTest::newRow("owner unknown") << qint64(-1) << qint64(1000) << true << true << false;
}

void TestInstall::besideExecutable()
{
    QFETCH(qint64, owner);
    QFETCH(qint64, user);
    QFETCH(bool, fileThere);
    QFETCH(bool, marker);
    QFETCH(bool, beside);
    // The facts are filled in by hand, so cases such as a folder of user 1001 need neither root
    // nor real accounts. settingsBesideOrInHome has them gathered from real folders.
    settingslocation::Facts facts;
    facts.folderOwner = owner;
    facts.runningUser = user;
    facts.fileThere = fileThere;
    facts.marker = marker;
    QCOMPARE(settingslocation::besideExecutable(facts), beside);
}

// The same rule as in besideExecutable_data, this time with choose finding out owner, file and
// marker for itself.
void TestInstall::settingsBesideOrInHome_data()
{
    QTest::addColumn<bool>("usersFolder");
    QTest::addColumn<bool>("fileThere");
    QTest::addColumn<bool>("marker");
    QTest::addColumn<bool>("portable");
    QTest::newRow("writable folder of the user, nothing in it") << true << false << false << false;
    QTest::newRow("folder of the user with the marker") << true << false << true << true;
    QTest::newRow("folder of the user holding the file") << true << true << false << true;
    QTest::newRow("read-only folder of root") << false << false << false << false;
    // What a run as root once left beside an installed executable is no user's settings file.
    QTest::newRow("read-only folder of root that holds the file") << false << true << false << false;
}

void TestInstall::settingsBesideOrInHome()
{
    QFETCH(bool, usersFolder);
    QFETCH(bool, fileThere);
    QFETCH(bool, marker);
    QFETCH(bool, portable);
    QTemporaryDir exeDir;
    QVERIFY(exeDir.isValid());
    if (fileThere) {
        // Left empty: that the file exists is what counts, not what it says.
        QFile file(exeDir.filePath("KorvaneCon.ini"));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    if (marker) {
        QFile file(exeDir.filePath("KorvaneCon.portable"));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    // QTemporaryDir makes its folder accessible to its owner alone. Another user must be able to
    // enter it and see the files, as in a real bin folder.
    QVERIFY(::chmod(QFile::encodeName(exeDir.path()).constData(), 0755) == 0);
    if (usersFolder)
        QVERIFY(chownTree(exeDir.path(), ::geteuid() == 0 ? kNobody : ::geteuid()));
    // This path does not exist, and choose has to name it all the same.
    const QString home = QStringLiteral("/nonexistent/home/.config/korvane-server-tool");
    // Declared outside the braces so that the result outlives the time spent as another user; the
    // checks and the last chown run with the test's own rights again.
    settingslocation::Choice choice;
    {
        // Root may write anywhere; the operator may not.
        AsOrdinaryUser user;
        choice = settingslocation::choose(exeDir.path(), home);
    }
    QCOMPARE(choice.portable, portable);
    // The file name is the same in both places; only the folder differs.
    QCOMPARE(choice.filePath, portable ? exeDir.filePath("KorvaneCon.ini") : home + "/KorvaneCon.ini");
    // The folder goes back to the test's own user before exeDir removes it.
    QVERIFY(chownTree(exeDir.path(), ::geteuid()));
}

void TestInstall::userFolderIsPrivate()
{
    QTemporaryDir home;
    QVERIFY(home.isValid());
    // With XDG_CONFIG_HOME unset the folder lies two levels below the empty home, so both .config
    // and the tool's own folder are still to be made.
    const QString folder = settingslocation::userFolder({}, home.path());
    QVERIFY(settingslocation::makeUserFolder(folder));
    // The level in between is checked too: a private folder inside a .config made with looser
    // rights would be only half the promise.
    QCOMPARE(mode(home.filePath(".config")), 0700);
    QCOMPARE(mode(folder), 0700);
    // A folder that is there keeps the mode its owner gave it.
    QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0750) == 0);
    // A folder that exists already counts as success, or the second start of the tool would fail.
    QVERIFY(settingslocation::makeUserFolder(folder));
    QCOMPARE(mode(folder), 0750);
    // Where nothing may be made, it says so.
    QVERIFY(!settingslocation::makeUserFolder(QStringLiteral("/proc/korvane-server-tool")));
}

// An operator with the package alone can learn every key: the docs are installed, and the manual
// page names the keys and points to them.
void TestInstall::documentationGoesAlong()
{
    QVERIFY2(m_installRc == 0, qPrintable(m_installLog));
    const QDir doc(QDir(m_prefix.path()).filePath("share/doc/korvane-server-tool"));
    for (const char *name : {"settings.md", "connecting.md", "alerts.md", "schedules.md", "templates.md",
                             "autorestart-warnings.md", "transcript.md", "servers.md", "window.md", "errors.md"})
        QVERIFY2(QFileInfo(doc.filePath(name)).isFile(), name);
    // The pictures the pages show are there too; the developers' benchmarks are not.
    QVERIFY(QFileInfo::exists(doc.filePath("schedules.png")));
    // These pages lie with the documentation but must be left out of the install, so copying the
    // whole docs folder would fail here.
    QVERIFY(!QFileInfo::exists(doc.filePath("BENCHMARKS.md")));
    QVERIFY(!QFileInfo::exists(doc.filePath("simulator.md")));

    QProcess gunzip;
    // Unpacks to standard output, which leaves the installed page as it is for the other tests.
    gunzip.start(QStringLiteral("gzip"), {QStringLiteral("-dc"), QDir(m_prefix.path()).filePath("share/man/man1/KorvaneCon.1.gz")});
    QVERIFY(gunzip.waitForFinished(30000));
    // Manual page source writes a hyphen as a backslash and a hyphen. Without the backslashes
    // gone, the path with its hyphens would not be found.
    const QString man = QString::fromUtf8(gunzip.readAllStandardOutput()).remove(QStringLiteral("\\"));
    // The page names the packaged location under /usr, not the prefix of this install.
    QVERIFY(man.contains(QStringLiteral("/usr/share/doc/korvane-server-tool/settings.md")));
    for (const char *key : {"Reconnect", "Encoding", "Warnings", "WarningText", "Confirm", "Transcript", "TranscriptMaxMB",
                            "Rotate", "Grace", "Enabled", "Events", "MuteAlerts", "FixedFont", "Count"})
        QVERIFY2(man.contains(QLatin1String(key)), key);
}

void TestInstall::installedFiles()
{
    QVERIFY2(m_installRc == 0, qPrintable(m_installLog));
    const QDir prefix(m_prefix.path());
    const QString exe = prefix.filePath("bin/KorvaneCon");
    QVERIFY(QFileInfo(exe).isExecutable());
    const QString desktop = prefix.filePath("share/applications/" + kAppId + ".desktop");
    const QString metainfo = prefix.filePath("share/metainfo/" + kAppId + ".metainfo.xml");
    QVERIFY(QFileInfo::exists(desktop));
    QVERIFY(QFileInfo::exists(metainfo));
    QVERIFY(QFileInfo::exists(prefix.filePath("share/man/man1/KorvaneCon.1.gz")));
    QVERIFY(QFileInfo::exists(prefix.filePath("share/icons/hicolor/scalable/apps/" + kAppId + ".svg")));
    // One argument fills both %1 places, so 48 gives the folder 48x48.
    for (int size : {48, 256}) {
        // A missing or unreadable picture gives a null image of size 0 x 0, which the size check
        // catches before a pixel is read.
        const QImage icon(prefix.filePath(QStringLiteral("share/icons/hicolor/%1x%1/apps/").arg(size) + kAppId + ".png"));
        QCOMPARE(icon.size(), QSize(size, size));
        // Drawn, not an empty canvas: the middle of the console picture is opaque.
        QCOMPARE(qAlpha(icon.pixel(size / 2, size / 2)), 255);
    }
    // Nothing of the build's helpers goes along.
    QVERIFY(!QFileInfo::exists(prefix.filePath("bin/console-sim")));

    // The desktop's own validators accept the entry and the description.
    const QString validateDesktop = QStandardPaths::findExecutable("desktop-file-validate");
    const QString appstream = QStandardPaths::findExecutable("appstreamcli");
    // Missing validators fail the test instead of skipping it, so the files cannot go unchecked
    // unnoticed.
    QVERIFY2(!validateDesktop.isEmpty() && !appstream.isEmpty(), "desktop-file-utils and appstream are installed by scripts/deps.sh");
    // Used for both validators in turn, which works because each run is waited for before the next
    // start.
    QProcess check;
    check.setProcessChannelMode(QProcess::MergedChannels);
    check.start(validateDesktop, {desktop});
    QVERIFY(check.waitForFinished(30000));
    const QString desktopSays = QString::fromLocal8Bit(check.readAll());
    // The text is searched as well, so a complaint printed along with exit code 0 still fails.
    QVERIFY2(check.exitCode() == 0 && !desktopSays.contains("error"), qPrintable(desktopSays));
    // The option keeps the validator off the network, so the result does not depend on a
    // connection.
    check.start(appstream, {"validate", "--no-net", metainfo});
    QVERIFY(check.waitForFinished(30000));
    QVERIFY2(check.exitCode() == 0, qPrintable(QString::fromLocal8Bit(check.readAll())));

    // The menu entry starts the installed executable and shows the installed icon.
    QSettings entry(desktop, QSettings::IniFormat);
    entry.beginGroup("Desktop Entry");
    // A bare name without a folder is found through PATH, so the entry holds for any prefix whose
    // bin folder is listed there.
    QCOMPARE(entry.value("Exec").toString(), QStringLiteral("KorvaneCon"));
    // Icon themes look up names, not paths; this one has to match the base name of the icon files
    // checked above.
    QCOMPARE(entry.value("Icon").toString(), kAppId);
}

// Returns once the tool is running; waiting for its end and reading its output are left to the
// caller. A uid of 0 means that the child keeps the test's own user, not that it becomes root.
bool TestInstall::runTool(QProcess &process, const QStringList &args, const QProcessEnvironment &env, uid_t uid)
{
    process.setProcessEnvironment(env);
    process.setProgram(QDir(m_prefix.path()).filePath("bin/KorvaneCon"));
    process.setArguments(args);
    if (uid != 0) {
        // Runs in the child between fork and exec, so it makes plain system calls only. The group
        // has to change first: after setuid the process has lost the right to change it.
        process.setChildProcessModifier([uid] {
            if (::setgid(uid) != 0 || ::setuid(uid) != 0)
                ::_exit(125);
        });
    }
    process.start();
    return process.waitForStarted(10000);
}

// The texts need only occur in the output. An empty "out" demands that standard output be empty,
// whereas an empty "err" leaves standard error unchecked, so that a warning there does no harm.
void TestInstall::optionsWithoutDisplay_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");
    QTest::newRow("version") << QStringList{"--version"} << 0 << QString("Korvane Server Tool 0.1") << QString();
    QTest::newRow("help") << QStringList{"--help"} << 0 << QString("--settings FILE") << QString();
    // A wrong command line ends with 2, a request that could not be carried out with 1, and a
    // script can tell them apart. Standard output stays empty in both cases.
    QTest::newRow("unknown") << QStringList{"--bogus"} << 2 << QString() << QString("Unknown option: --bogus");
    // No session bus either: it says why and fails, without a window.
    QTest::newRow("forget passwords, no storage") << QStringList{"--forget-passwords"} << 1 << QString()
                                                  << QString("Credential storage unavailable");
}

void TestInstall::optionsWithoutDisplay()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(QString, err);
    QVERIFY2(m_installRc == 0, qPrintable(m_installLog));
    // No display of any kind: the answer must not need one.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The rest of the environment is kept, as the tool may need it to start at all; only what
    // leads to a display or a session bus goes.
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "DBUS_SESSION_BUS_ADDRESS"})
        env.remove(QString::fromLatin1(name));
    // Nor may a bus be started for it.
    env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/korvane-test-bus");
    QProcess tool;
    QVERIFY(runTool(tool, args, env));
    QVERIFY(tool.waitForFinished(30000));
    // Checked before the exit code, which means nothing after a crash.
    QCOMPARE(tool.exitStatus(), QProcess::NormalExit);
    QCOMPARE(tool.exitCode(), exitCode);
    const QString stdOut = QString::fromLocal8Bit(tool.readAllStandardOutput());
    const QString stdErr = QString::fromLocal8Bit(tool.readAllStandardError());
    // Scripts read standard output, so an error message there counts as a failure.
    if (out.isEmpty())
        QVERIFY(stdOut.isEmpty());
    else
        QVERIFY2(stdOut.contains(out), qPrintable(stdOut));
    if (!err.isEmpty())
        QVERIFY2(stdErr.contains(err), qPrintable(stdErr));
}

// The rows differ in who runs the tool and who owns its bin folder; the expected place is the same
// for each, the user's configuration folder.
void TestInstall::installedCopyKeepsSettingsInHome_data()
{
    QTest::addColumn<bool>("asRoot");
    QTest::addColumn<bool>("ownPrefix");
    // The operator is not root: the installed folder is not theirs to write.
    QTest::newRow("an ordinary user") << false << false;
    // `cmake --install build --prefix ~/.local`: the folder is the operator's own, and still no
    // portable copy's.
    QTest::newRow("an ordinary user, in a folder of their own") << false << true;
    // Root may write there, and still keeps its settings in its own configuration folder.
    QTest::newRow("root") << true << false;
}

void TestInstall::installedCopyKeepsSettingsInHome()
{
    QFETCH(bool, asRoot);
    QFETCH(bool, ownPrefix);
    QVERIFY2(m_installRc == 0, qPrintable(m_installLog));
    if (asRoot && ::geteuid() != 0)
        QSKIP("needs root");
    const QString bin = QDir(m_prefix.path()).filePath("bin");
    // Only root can hand the folder to another user and take it back.
    if (ownPrefix && ::geteuid() != 0)
        QSKIP("needs root, to give the folder to another user");
    if (ownPrefix)
        QVERIFY(chownTree(bin, kNobody));
    // Gives the bin folder back on every way out, as QVERIFY and QCOMPARE return from the middle
    // of the function. Later tests share the folder and would otherwise find it owned by somebody
    // else.
    struct GiveBack
    {
        QString folder;
        bool given;
        ~GiveBack()
        {
            // When nothing was given away the destructor leaves the owner alone.
            if (given)
                chownTree(folder, ::geteuid());
        }
    } giveBack{bin, ownPrefix};
    QTemporaryDir config;
    QVERIFY(config.isValid());
    // The temporary folder is closed to others, so the tool as another user could not make its
    // settings folder in it.
    if (!asRoot)
        QVERIFY(chownTree(config.path(), kNobody));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    // The tool must put its folder directly under this one. HOME points to the same place, so
    // nothing it may write there reaches the home of whoever runs the test.
    env.insert("XDG_CONFIG_HOME", config.path());
    env.insert("HOME", config.path());
    env.remove("DBUS_SESSION_BUS_ADDRESS");   // root's bus is not theirs either
    QProcess tool;
    // What the tool writes to standard error shows up in the test's own output, which helps when
    // it does not start.
    tool.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // No arguments: the tool has to choose the place itself. The 0 for root's row means no change
    // of user.
    QVERIFY(runTool(tool, {}, env, asRoot ? 0 : kNobody));

    // The run's transcript starts beside the settings file, with the line that names it.
    const QString folder = config.filePath("korvane-server-tool");
    const QString settings = folder + "/KorvaneCon.ini";
    QString transcript;
    // The tool is a separate process, so the file may be missing or half written at first. Each
    // look reads it anew, and false only means to try again until the time is up.
    QVERIFY(runUntil(
        [&] {
            // The name contains a part that is not known here, hence the wildcard.
            const QStringList days = QDir(folder + "/logs").entryList({"KorvaneCon-*.log"}, QDir::Files);
            if (days.isEmpty())
                return false;
            QFile day(folder + "/logs/" + days.first());
            transcript = day.open(QIODevice::ReadOnly) ? QString::fromUtf8(day.readAll()) : QString();
            return transcript.contains("Settings: ");
        },
        20000));
    QVERIFY2(transcript.contains("LOG Einstellungen / Settings: " + settings), qPrintable(transcript));
    // The tool made this folder itself, so the mode shows that a real start goes the way
    // userFolderIsPrivate tests directly.
    QCOMPARE(mode(folder), 0700);

    // Its end writes the settings file there, and nothing lands beside the executable.
    tool.terminate();
    // The settings file may be looked for only after the process has ended, since it is written on
    // the way out.
    QVERIFY(tool.waitForFinished(30000));
    QVERIFY(QFileInfo::exists(settings));
    QVERIFY(!QFileInfo::exists(QDir(m_prefix.path()).filePath("bin/KorvaneCon.ini")));
    // The transcript follows the settings file, so a logs folder here would give away a wrong
    // choice even without the file.
    QVERIFY(!QFileInfo::exists(QDir(m_prefix.path()).filePath("bin/logs")));
    // Taken back before config removes the folder with what the tool left in it.
    QVERIFY(chownTree(config.path(), ::geteuid()));
}

void TestInstall::settingsOption()
{
    QVERIFY2(m_installRc == 0, qPrintable(m_installLog));
    QTemporaryDir elsewhere;
    QVERIFY(elsewhere.isValid());
    // The absolute name, to compare with the relative one given on the command line below.
    const QString settings = elsewhere.filePath("site-b.ini");
    QFile file(settings);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QVERIFY(file.write("[KorvaneConn]\r\nServer=game.example\r\n") > 0);
    // Closing flushes the buffer; the tool, another process, would otherwise perhaps find an empty
    // file.
    file.close();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    QProcess tool;
    tool.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Relative to where it was started, as a shell user means it.
    tool.setWorkingDirectory(elsewhere.path());
    // The test's own user runs it, and XDG_CONFIG_HOME is left alone: the option has to decide the
    // place without help.
    QVERIFY(runTool(tool, {"--settings", "site-b.ini"}, env));
    QString transcript;
    QVERIFY(runUntil(
        [&] {
            // The logs lie beside the file that was named, not in the user's configuration folder.
            const QStringList days = QDir(elsewhere.filePath("logs")).entryList({"KorvaneCon-*.log"}, QDir::Files);
            if (days.isEmpty())
                return false;
            QFile day(elsewhere.filePath("logs/" + days.first()));
            transcript = day.open(QIODevice::ReadOnly) ? QString::fromUtf8(day.readAll()) : QString();
            return transcript.contains("Settings: ");
        },
        20000));
    // The transcript must show the full path although a relative one was given, so a reader can
    // tell which file was meant. On failure only the last line is printed to keep the message
    // short.
    QVERIFY2(transcript.contains("Settings: " + settings), qPrintable(lastLine(transcript)));
    tool.terminate();
    QVERIFY(tool.waitForFinished(30000));
    QFile after(settings);
    QVERIFY(after.open(QIODevice::ReadOnly));
    // The operator's entry must come through a whole run and its shutdown, whether or not the file
    // was written anew.
    QVERIFY(after.readAll().contains("Server=game.example"));
}

QTEST_MAIN(TestInstall)
#include "tst_install.moc"
