// The window under a real window manager (openbox on an X server of its own): a run that leaves the
// window where it opened writes no [Window] section, and a maximised start is laid out at the
// maximised size. Each case runs in a child process on that display; without Xvfb or openbox it is
// skipped.
#include "app/ServerWindow.h"
#include "app/Servers.h"
#include "app/WindowLayout.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QTemporaryDir>

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

namespace {

const char kChildDisplay[] = "KORVANE_WM_DISPLAY";

bool inChild()
{
    return qEnvironmentVariableIsSet(kChildDisplay);
}

// Xvfb and openbox, started for one test and ended with it.
class ManagedDisplay
{
public:
    ManagedDisplay()
    {
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        const QString openbox = QStandardPaths::findExecutable(QStringLiteral("openbox"));
        const QString xprop = QStandardPaths::findExecutable(QStringLiteral("xprop"));
        if (xvfb.isEmpty() || openbox.isEmpty() || xprop.isEmpty()) {
            m_failure = QStringLiteral("Xvfb, openbox or xprop not installed");
            return;
        }
        // The server picks a free display number and writes it to the descriptor given.
        m_server.start(xvfb, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                              QStringLiteral("0"), QStringLiteral("1280x800x24"), QStringLiteral("-nolisten"),
                              QStringLiteral("tcp")});
        if (!m_server.waitForStarted(5000) || !QTest::qWaitFor([this] { return m_server.canReadLine(); }, 10000)) {
            m_failure = QStringLiteral("Xvfb did not start");
            return;
        }
        m_display = u':' + QString::fromLatin1(m_server.readLine().trimmed());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), m_display);
        m_manager.setProcessEnvironment(env);
        m_manager.setProcessChannelMode(QProcess::MergedChannels);
        // Up once it has named itself on the root window. Right after another server on the same
        // display number has ended, the first connection may still be refused: openbox then ends at
        // once, and is started again.
        bool managed = false;
        QString said;
        for (int attempt = 0; attempt < 3 && !managed; ++attempt) {
            if (attempt > 0)
                QTest::qWait(500);
            m_manager.start(openbox, {QStringLiteral("--sm-disable")});
            managed = QTest::qWaitFor(
                [&] {
                    if (m_manager.state() == QProcess::NotRunning)
                        return true;
                    QProcess probe;
                    probe.setProcessEnvironment(env);
                    probe.start(xprop, {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")});
                    return probe.waitForFinished(5000) && probe.readAll().contains("window id");
                },
                30000)
                && m_manager.state() != QProcess::NotRunning;
            if (!managed) {
                said += QString::fromLocal8Bit(m_manager.readAll());
                m_manager.kill();
                m_manager.waitForFinished(5000);
            }
        }
        if (!managed)
            m_failure = QStringLiteral("openbox did not start on %1: %2").arg(m_display, said);
    }
    ~ManagedDisplay()
    {
        for (QProcess *p : {&m_manager, &m_server}) {
            p->terminate();
            if (!p->waitForFinished(5000))
                p->kill();
            p->waitForFinished(5000);
        }
    }
    const QString &failure() const { return m_failure; }
    const QString &display() const { return m_display; }

private:
    QProcess m_server;
    QProcess m_manager;
    QString m_display;
    QString m_failure;
};

// Runs the named test function in a child on a display with a window manager.
void runManaged(const char *function)
{
    ManagedDisplay display;
    if (!display.failure().isEmpty())
        QSKIP(qPrintable(display.failure()));
    QMap<QString, QString> env{{QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb")},
                               {QStringLiteral("DISPLAY"), display.display()},
                               {QString::fromLatin1(kChildDisplay), display.display()}};
    // The X keyboard library copies names that carry no final NUL with strndup and a length, which the
    // sanitizer's strict string checks take for an overflow; the copy itself stays checked.
    if (qEnvironmentVariableIsSet("ASAN_OPTIONS"))
        env.insert(QStringLiteral("ASAN_OPTIONS"), qEnvironmentVariable("ASAN_OPTIONS") + QStringLiteral(":strict_string_checks=0"));
    runInChild(function, env);
}

QByteArray fileOf(FormFixture &f)
{
    return fileBytes(f.iniPath());
}

// The window manager has taken the window in: it has put its frame around it and said how thick.
bool managed(QWidget *window)
{
    const QString id = QString::number(window->winId());
    return runUntil(
        [&] {
            QProcess probe;
            probe.start(QStringLiteral("xprop"), {QStringLiteral("-id"), id, QStringLiteral("_NET_FRAME_EXTENTS")});
            return probe.waitForFinished(5000) && probe.readAll().contains(" = ");
        },
        15000);
}

bool managed(FormFixture &f)
{
    return managed(&f.form());
}

// Every control of `page` stands where its size puts it.
bool laidOut(const QWidget *page)
{
    for (const windowlayout::ControlPlace &place : windowlayout::controlPlaces(page->size())) {
        const QWidget *control = page->findChild<QWidget *>(place.name);
        if (control && control->geometry() != place.rect)
            return false;
    }
    return true;
}

} // namespace

class TestWindowManager : public QObject
{
    Q_OBJECT
private slots:
    void untouchedWindowWritesNoSection();
    void maximisedStartIsLaidOutMaximised();
    void severalServersUnderTheManager();
};

void TestWindowManager::untouchedWindowWritesNoSection()
{
    if (!inChild()) {
        runManaged("untouchedWindowWritesNoSection");
        return;
    }
    FormFixture f;
    for (int run = 0; run < 5; ++run) {
        QVERIFY(f.restartWith("[KorvaneConn]\r\nTranscript=0\r\n"));
        QVERIFY2(managed(f), qPrintable(QString::number(run)));
        f.destroy();
        QVERIFY2(!fileOf(f).contains("[Window]"), fileOf(f).constData());
    }
    // Moved by the operator, it is remembered: the check above can see a section when there is one.
    QVERIFY(f.restartWith("[KorvaneConn]\r\nTranscript=0\r\n"));
    QVERIFY(managed(f));
    const QPoint from = f->geometry().topLeft();
    f->move(f->pos() + QPoint(-120, -60));
    QVERIFY(runUntil([&] { return f->geometry().topLeft() != from; }, 10000));
    f.destroy();
    QVERIFY2(fileOf(f).contains("[Window]"), fileOf(f).constData());
}

void TestWindowManager::maximisedStartIsLaidOutMaximised()
{
    if (!inChild()) {
        runManaged("maximisedStartIsLaidOutMaximised");
        return;
    }
    FormFixture f;
    for (int run = 0; run < 5; ++run) {
        QVERIFY(f.restartWith("[KorvaneConn]\r\nTranscript=0\r\n\r\n"
                              "[Window]\r\nLeft=100\r\nTop=80\r\nWidth=950\r\nHeight=620\r\nMaximized=1\r\n"));
        QVERIFY(runUntil([&] { return f->isMaximized() && f->width() > 1100 && f->height() > 650; }, 10000));
        // Every control stands where the maximised size puts it, once the window has settled.
        QVERIFY2(runUntil([&] { return laidOut(&f.form()); }, 5000), qPrintable(QStringLiteral("run %1: Output at %2x%3 in %4x%5")
                                                          .arg(run)
                                                          .arg(f->Output->width())
                                                          .arg(f->Output->height())
                                                          .arg(f->width())
                                                          .arg(f->height())));
    }
}

// The pages of several servers in the window the manager frames: the window is remembered, not the
// pages, and only when the operator changed it; a maximised start lays each page out at its size.
void TestWindowManager::severalServersUnderTheManager()
{
    if (!inChild()) {
        runManaged("severalServersUnderTheManager");
        return;
    }
    BoxRecorder boxes;
    QTemporaryDir dir;
    const QString first = dir.filePath(QStringLiteral("KorvaneCon.ini"));
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("servers")));
    QVERIFY(writeFileBytes(dir.filePath(QStringLiteral("servers/Beta.ini")), "[KorvaneConn]\r\nTranscript=0\r\n"));
    const QString account = QStringLiteral("korvane-wm-%1").arg(QCoreApplication::applicationPid());
    for (int run = 0; run < 3; ++run) {
        QVERIFY(writeFileBytes(first, "[KorvaneConn]\r\nTranscript=0\r\n"));
        auto servers = std::make_unique<TServers>(TServers::Options{first, account});
        servers->show();
        QVERIFY2(managed(servers->window()), qPrintable(QString::number(run)));
        servers.reset();
        QCOMPARE(fileBytes(first), QByteArray("[KorvaneConn]\r\nTranscript=0\r\n\r\n[Window]\r\nPage=KorvaneCon\r\n\r\n"));
    }
    for (int run = 0; run < 3; ++run) {
        QVERIFY(writeFileBytes(first, "[KorvaneConn]\r\nTranscript=0\r\n\r\n"
                                      "[Window]\r\nLeft=100\r\nTop=80\r\nWidth=950\r\nHeight=640\r\nMaximized=1\r\nPage=Beta\r\n"));
        TServers servers(TServers::Options{first, account});
        servers.show();
        TServerWindow *window = servers.window();
        QVERIFY(runUntil([&] { return window->isMaximized() && window->width() > 1100 && window->height() > 650; }, 10000));
        QCOMPARE(window->currentPage(), servers.page(1));
        QVERIFY2(runUntil([&] { return laidOut(servers.page(1)) && servers.page(1)->width() > 1100; }, 5000),
                 qPrintable(QStringLiteral("run %1: page %2x%3 in %4x%5").arg(run).arg(servers.page(1)->width())
                                .arg(servers.page(1)->height()).arg(window->width()).arg(window->height())));
    }
    QVERIFY(boxes.boxes.isEmpty());
}

QTEST_MAIN(TestWindowManager)
#include "tst_windowmanager.moc"
