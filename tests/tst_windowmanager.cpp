// The window under a real window manager (openbox on an X server of its own): a run that leaves the
// window where it opened writes no [Window] section, and a maximised start is laid out at the
// maximised size. Each case runs in a child process on that display; without Xvfb or openbox it is
// skipped.
#include "app/WindowLayout.h"
#include "support/TestSupport.h"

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
        m_manager.start(openbox, {QStringLiteral("--sm-disable")});
        // Up once it has named itself on the root window.
        const bool managed = QTest::qWaitFor(
            [&] {
                QProcess probe;
                probe.setProcessEnvironment(env);
                probe.start(xprop, {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")});
                return probe.waitForFinished(5000) && probe.readAll().contains("window id");
            },
            30000);
        if (!managed)
            m_failure = QStringLiteral("openbox did not start");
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
bool managed(FormFixture &f)
{
    const QString id = QString::number(f->winId());
    return runUntil(
        [&] {
            QProcess probe;
            probe.start(QStringLiteral("xprop"), {QStringLiteral("-id"), id, QStringLiteral("_NET_FRAME_EXTENTS")});
            return probe.waitForFinished(5000) && probe.readAll().contains(" = ");
        },
        15000);
}

} // namespace

class TestWindowManager : public QObject
{
    Q_OBJECT
private slots:
    void untouchedWindowWritesNoSection();
    void maximisedStartIsLaidOutMaximised();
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
        const auto laidOut = [&] {
            for (const windowlayout::ControlPlace &place : windowlayout::controlPlaces(f->size())) {
                const QWidget *control = f->findChild<QWidget *>(place.name);
                if (control && control->geometry() != place.rect)
                    return false;
            }
            return true;
        };
        QVERIFY2(runUntil(laidOut, 5000), qPrintable(QStringLiteral("run %1: Output at %2x%3 in %4x%5")
                                                          .arg(run)
                                                          .arg(f->Output->width())
                                                          .arg(f->Output->height())
                                                          .arg(f->width())
                                                          .arg(f->height())));
    }
}

QTEST_MAIN(TestWindowManager)
#include "tst_windowmanager.moc"
