// The window as a screen reader gets it: the tool runs as a process of its own on an X server of the
// test's, and everything here is read through the accessibility bus (AT-SPI), as Orca reads it. Without
// Xvfb or the accessibility bus (at-spi2-core) it is skipped.
#include "support/TestSupport.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QString kAccessible = QStringLiteral("org.a11y.atspi.Accessible");
const QString kRootPath = QStringLiteral("/org/a11y/atspi/accessible/root");

// An X server of its own, for one test.
class XServer
{
public:
    XServer()
    {
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (xvfb.isEmpty()) {
            failure = QStringLiteral("Xvfb not installed");
            return;
        }
        m_server.start(xvfb, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                              QStringLiteral("0"), QStringLiteral("1280x800x24"), QStringLiteral("-nolisten"),
                              QStringLiteral("tcp")});
        if (!m_server.waitForStarted(5000) || !QTest::qWaitFor([this] { return m_server.canReadLine(); }, 10000)) {
            failure = QStringLiteral("Xvfb did not start");
            return;
        }
        name = u':' + QString::fromLatin1(m_server.readLine().trimmed());
    }
    ~XServer()
    {
        m_server.terminate();
        if (!m_server.waitForFinished(5000))
            m_server.kill();
        m_server.waitForFinished(5000);
    }
    QString name;
    QString failure;

private:
    QProcess m_server;
};

// One object on the accessibility bus: an application's bus name and the object's path.
struct Node
{
    QString service;
    QString path;
};

// The accessibility bus, as a screen reader reaches it: its address from the session bus.
class A11yBus
{
public:
    A11yBus()
    {
        QDBusMessage ask = QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                                          QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress"));
        const QDBusReply<QString> address = QDBusConnection::sessionBus().call(ask, QDBus::Block, 15000);
        if (!address.isValid()) {
            failure = QStringLiteral("no accessibility bus: ") + address.error().message();
            return;
        }
        m_bus = QDBusConnection::connectToBus(address.value(), QStringLiteral("a11y-reader"));
        if (!m_bus.isConnected())
            failure = QStringLiteral("the accessibility bus did not take a connection");
    }
    ~A11yBus() { QDBusConnection::disconnectFromBus(QStringLiteral("a11y-reader")); }
    QString failure;

    // The bus name of the application that process `pid` put on the bus, once it has.
    QString applicationOf(qint64 pid)
    {
        QDBusConnectionInterface *bus = m_bus.interface();
        const QStringList names = bus->registeredServiceNames().value();
        for (const QString &name : names)
            if (name.startsWith(u':') && bus->servicePid(name).value() == pid)
                return name;
        return {};
    }

    QDBusMessage call(const Node &node, const QString &interface, const QString &method, const QVariantList &args = {})
    {
        QDBusMessage m = QDBusMessage::createMethodCall(node.service, node.path, interface, method);
        m.setArguments(args);
        return m_bus.call(m, QDBus::Block, 15000);
    }
    QVariant property(const Node &node, const QString &interface, const QString &name)
    {
        const QDBusMessage reply = call(node, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                                        {interface, name});
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return {};
        return reply.arguments().first().value<QDBusVariant>().variant();
    }
    QString name(const Node &node) { return property(node, kAccessible, QStringLiteral("Name")).toString(); }
    QString roleName(const Node &node)
    {
        const QDBusMessage reply = call(node, kAccessible, QStringLiteral("GetRoleName"));
        return reply.arguments().value(0).toString();
    }
    QList<Node> children(const Node &node)
    {
        QList<Node> out;
        const QDBusMessage reply = call(node, kAccessible, QStringLiteral("GetChildren"));
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return out;
        const QDBusArgument list = reply.arguments().first().value<QDBusArgument>();
        list.beginArray();
        while (!list.atEnd()) {
            QString service;
            QDBusObjectPath path;
            list.beginStructure();
            list >> service >> path;
            list.endStructure();
            out << Node{service, path.path()};
        }
        list.endArray();
        return out;
    }
    // The first object below `top` with that role and name, walking down as a screen reader does.
    std::optional<Node> find(const Node &top, const QString &role, const QString &wanted, int depth = 0)
    {
        if (depth > 30)
            return std::nullopt;
        for (const Node &child : children(top)) {
            if (roleName(child) == role && name(child) == wanted)
                return child;
            if (auto found = find(child, role, wanted, depth + 1))
                return found;
        }
        return std::nullopt;
    }
    // The object's text through the Text interface, or the error the application answered.
    QString text(const Node &node)
    {
        const QDBusMessage reply = call(node, QStringLiteral("org.a11y.atspi.Text"), QStringLiteral("GetText"), {0, -1});
        if (reply.type() != QDBusMessage::ReplyMessage)
            return QStringLiteral("<error: ") + reply.errorMessage() + u'>';
        return reply.arguments().value(0).toString();
    }

private:
    QDBusConnection m_bus{QString()};
};

} // namespace

class TestAtSpi : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void statusLineIsReadFromOutside();
};

void TestAtSpi::initTestCase()
{
    if (!QDBusConnection::sessionBus().isConnected())
        QSKIP("no session bus: run the tests through scripts/with-keyring.sh");
}

void TestAtSpi::statusLineIsReadFromOutside()
{
    XServer display;
    if (!display.failure.isEmpty())
        QSKIP(qPrintable(display.failure));
    A11yBus a11y;
    if (!a11y.failure.isEmpty())
        QSKIP(qPrintable(a11y.failure));

    FakeConsole console;
    QTemporaryDir dir;
    const QString ini = dir.filePath(QStringLiteral("KorvaneCon.ini"));
    QVERIFY(writeFileBytes(ini, "[KorvaneConn]\r\nServer=127.0.0.1\r\nPort=" + QByteArray::number(console.port())
                                    + "\r\nTranscript=0\r\n"));
    QProcess tool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("DISPLAY"), display.name);
    // As when a screen reader runs: the tool puts its window on the accessibility bus.
    env.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    // On a real X server, libxkbcommon-x11 hands strndup a keymap name that is not NUL-terminated
    // within its buffer; strict string checks take that library's read for ours.
    if (env.contains(QStringLiteral("ASAN_OPTIONS")))
        env.insert(QStringLiteral("ASAN_OPTIONS"), env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":strict_string_checks=0"));
    tool.setProcessEnvironment(env);
    tool.setProcessChannelMode(QProcess::ForwardedChannels);
    tool.start(QStringLiteral(KORVANE_TOOL), {QStringLiteral("--settings"), ini});
    QVERIFY(tool.waitForStarted(10000));
    const auto stop = qScopeGuard([&tool] {
        tool.terminate();
        if (!tool.waitForFinished(15000))
            tool.kill();
        tool.waitForFinished(5000);
    });

    QString app;
    QVERIFY2(runUntil([&] { return !(app = a11y.applicationOf(tool.processId())).isEmpty(); }, 30000),
             "the tool never came onto the accessibility bus");
    const Node root{app, kRootPath};
    std::optional<Node> status;
    QVERIFY2(runUntil([&] { return (status = a11y.find(root, QStringLiteral("status bar"), QStringLiteral("Status"))).has_value(); },
                      30000),
             "no status bar named \"Status\"");
    QTRY_COMPARE_WITH_TIMEOUT(a11y.text(*status), QStringLiteral("Warte auf Serverstatus / Waiting for Serverstatus ..."), 15000);

    // Connected by the screen reader's own "press" on the button, the server's INFO line is read out.
    const std::optional<Node> connect = a11y.find(root, QStringLiteral("push button"), QStringLiteral("Verbinden / Connect"));
    QVERIFY(connect);
    a11y.call(*connect, QStringLiteral("org.a11y.atspi.Action"), QStringLiteral("DoAction"), {0});
    QVERIFY(console.waitForClient(30000));
    const QString info = QStringLiteral("INFO: Playfields 4, players 12, uptime 3:14");
    console.send(info.toLatin1() + "\r\n");
    QTRY_COMPARE_WITH_TIMEOUT(a11y.text(*status), info, 15000);
    QCOMPARE(a11y.property(*status, QStringLiteral("org.a11y.atspi.Text"), QStringLiteral("CharacterCount")).toInt(),
             int(info.size()));
    // Its name stays what it is.
    QCOMPARE(a11y.name(*status), QStringLiteral("Status"));
}

QTEST_MAIN(TestAtSpi)
#include "tst_atspi.moc"
