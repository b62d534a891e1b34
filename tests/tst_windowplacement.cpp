// Where the window shows and what of it is remembered, on two screens side by side: the offscreen
// platform takes its screens from a file.
#include "app/Style.h"
#include "app/WindowLayout.h"
#include "settings/SettingsStore.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QFile>
#include <QScreen>
#include <QTest>

using namespace windowlayout;

namespace {

// These rectangles repeat the geometry that main() writes into the screen file, so a change to one
// needs the same change there. The right screen begins at x = 1280, the first column past the left
// one.
const QRect kLeftScreen(0, 0, 1280, 800);
const QRect kRightScreen(1280, 0, 1024, 768);

// QRect::center() works from the last column and row inside the rectangle. For 1000x650 on the
// left screen the centre is (639, 399) and the result (139, 74).
QPoint centredOn(const QRect &screen, QSize size)
{
    return screen.center() - QPoint(size.width() / 2, size.height() / 2);
}

// A file that cannot be opened gives an empty array, so a missing file counts as one without a
// [Window] section.
QByteArray fileOf(FormFixture &f)
{
    QFile file(f.iniPath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

Q_DECLARE_METATYPE(std::optional<QPoint>)

class TestWindowPlacement : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void placement_data();
    void placement();
    void rememberedAcrossRuns_data();
    void rememberedAcrossRuns();
};

// QtTest runs this first and skips the tests if it fails. The check of the second screen shows
// that the platform took the file from main(); on other screens the expected positions would mean
// nothing.
void TestWindowPlacement::initTestCase()
{
    initKorvaneResources();
    QCOMPARE(QGuiApplication::screens().size(), 2);
    QCOMPARE(QGuiApplication::screens()[1]->availableGeometry(), kRightScreen);
}

void TestWindowPlacement::placement_data()
{
    QTest::addColumn<QStringList>("keys");   // Left, Top, Width, Height, Maximized
    QTest::addColumn<QList<QRect>>("screens");
    // Where this is false, placement() stops after parsing, so the three columns that follow are
    // only fillers.
    QTest::addColumn<bool>("parsed");
    QTest::addColumn<std::optional<QPoint>>("pos");   // empty: centred
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("maximized");
    const QList<QRect> both{kLeftScreen, kRightScreen}, left{kLeftScreen};
    const std::optional<QPoint> centred;

    QTest::newRow("where it was") << QStringList{"100", "80", "1000", "650", "0"} << both << true
                                  << std::optional(QPoint(100, 80)) << QSize(1000, 650) << false;
    QTest::newRow("maximised") << QStringList{"100", "80", "1000", "650", "1"} << both << true
                               << std::optional(QPoint(100, 80)) << QSize(1000, 650) << true;
    QTest::newRow("on the second screen") << QStringList{"1400", "100", "900", "600", "0"} << both << true
                                          << std::optional(QPoint(1400, 100)) << QSize(900, 600) << false;
    // x = 1400 lies past the left screen's 1280 columns, so the position is given up while the
    // size is kept.
    QTest::newRow("that screen gone") << QStringList{"1400", "100", "900", "600", "0"} << left << true << centred
                                      << QSize(900, 600) << false;
    // From x = 1230 only 50 columns remain on the screen, too few to keep the position. The next
    // row leaves 1280 - 1216 = 64, which is enough.
    QTest::newRow("a sliver on the screen") << QStringList{"1230", "100", "900", "600", "0"} << left << true
                                            << centred << QSize(900, 600) << false;
    QTest::newRow("enough of its edge") << QStringList{"1216", "100", "900", "600", "0"} << left << true
                                        << std::optional(QPoint(1216, 100)) << QSize(900, 600) << false;
    // Most of this window would be on the left screen, yet a top of -20 is enough to have it
    // centred.
    QTest::newRow("top edge above the screens") << QStringList{"100", "-20", "900", "600", "0"} << both << true
                                                << centred << QSize(900, 600) << false;
    QTest::newRow("smaller than the default") << QStringList{"10", "10", "300", "200", "0"} << both << true
                                              << std::optional(QPoint(10, 10)) << QSize(889, 588) << false;
    // The size is cut to the 1024x768 of the screen that holds the position. The position itself
    // stays, although 1300 + 1024 reaches 20 past the right edge.
    QTest::newRow("larger than its screen") << QStringList{"1300", "0", "3000", "2000", "0"} << both << true
                                            << std::optional(QPoint(1300, 0)) << QSize(1024, 768) << false;
    QTest::newRow("blanks around numbers") << QStringList{" 5 ", "6", "900 ", "600", " 1 "} << both << true
                                           << std::optional(QPoint(5, 6)) << QSize(900, 600) << true;
    QTest::newRow("a key missing") << QStringList{"100", "", "900", "600", "0"} << both << false << centred
                                   << QSize() << false;
    QTest::newRow("not a number") << QStringList{"100", "80", "wide", "600", "0"} << both << false << centred
                                  << QSize() << false;
    QTest::newRow("no size") << QStringList{"100", "80", "0", "600", "0"} << both << false << centred << QSize()
                             << false;
    // The width is the largest 32-bit int, so it reads as a number and has to be refused for its
    // range.
    QTest::newRow("beyond any screen") << QStringList{"100", "80", "2147483647", "600", "0"} << both << false
                                       << centred << QSize() << false;
}

void TestWindowPlacement::placement()
{
    QFETCH(QStringList, keys);
    QFETCH(QList<QRect>, screens);
    QFETCH(bool, parsed);
    QFETCH(std::optional<QPoint>, pos);
    QFETCH(QSize, size);
    QFETCH(bool, maximized);
    const std::optional<WindowRecord> record = parseRecord(keys[0], keys[1], keys[2], keys[3], keys[4]);
    QCOMPARE(record.has_value(), parsed);
    if (!record)
        return;
    const Placement p = placementFor(*record, screens);
    QCOMPARE(p.clientPos, pos);
    QCOMPARE(p.size, size);
    QCOMPARE(p.maximized, maximized);
}

// One run places the window, the next shows where it comes back.
void TestWindowPlacement::rememberedAcrossRuns_data()
{
    QTest::addColumn<QByteArray>("section");   // written into the file before the first run
    QTest::addColumn<QRect>("moveTo");         // in the first run; empty: left where it opened
    QTest::addColumn<bool>("maximize");        // in the first run
    QTest::addColumn<QRect>("expected");       // client area in the normal state in the second run
    QTest::addColumn<bool>("remembered");      // the first run wrote a [Window] section
    const QSize size = kDefaultSize;

    QTest::newRow("untouched") << QByteArray() << QRect() << false << QRect(centredOn(kLeftScreen, size), size)
                               << false;
    QTest::newRow("moved and grown") << QByteArray() << QRect(150, 120, 1000, 650) << false
                                     << QRect(150, 120, 1000, 650) << true;
    QTest::newRow("on the second screen") << QByteArray() << QRect(1400, 60, 900, 600) << false
                                          << QRect(1400, 60, 900, 600) << true;
    QTest::newRow("maximised") << QByteArray() << QRect(150, 120, 1000, 650) << true << QRect(150, 120, 1000, 650)
                               << true;
    // Left = 5000 is past 2304, where the right screen ends, so only the size survives and the
    // window is centred, here at (139, 74).
    QTest::newRow("remembered off every screen")
        << QByteArray("[Window]\r\nLeft=5000\r\nTop=100\r\nWidth=1000\r\nHeight=650\r\nMaximized=0\r\n") << QRect()
        << false << QRect(centredOn(kLeftScreen, QSize(1000, 650)), QSize(1000, 650)) << true;
}

void TestWindowPlacement::rememberedAcrossRuns()
{
    QFETCH(QByteArray, section);
    QFETCH(QRect, moveTo);
    QFETCH(bool, maximize);
    QFETCH(QRect, expected);
    QFETCH(bool, remembered);
    FormFixture f;
    if (!section.isEmpty())
        QVERIFY(f.restartWith(section));
    if (!moveTo.isNull())
        f->setGeometry(moveTo);
    if (maximize) {
        // Maximising may take some turns of the event loop, hence the waits. The width is awaited
        // too, as the state alone does not show that the geometry has followed.
        f->showMaximized();
        QTRY_VERIFY(f->isMaximized());
        QTRY_VERIFY(f->width() > moveTo.width());
    }
    // The file is read between the two runs, so it shows what the first one left behind.
    f.destroy();
    QCOMPARE(fileOf(f).contains("[Window]"), remembered);

    f.recreate();
    QCOMPARE(f->isMaximized(), maximize);
    if (maximize) {
        // The window comes back maximised on the screen of its normal place, and normalGeometry()
        // must already hold that place before showNormal() returns to it.
        QTRY_COMPARE(f->frameGeometry(), kLeftScreen);
        QCOMPARE(f->normalGeometry(), expected);
        f->showNormal();
        QTRY_COMPARE(f->geometry(), expected);
    } else {
        QCOMPARE(f->geometry().size(), expected.size());
        // An untouched or centred window is placed by its frame, as on a first start.
        if (moveTo.isNull())
            QCOMPARE(f->pos(), expected.topLeft());
        else
            QCOMPARE(f->geometry(), expected);
    }
}

// QApplication loads its platform plugin while it is constructed, so the screen file has to be
// complete and closed, and QT_QPA_PLATFORM set, before that point.
int main(int argc, char *argv[])
{
    QTemporaryDir dir;
    const QString config = dir.filePath(QStringLiteral("screens.json"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly))
        return 1;
    file.write(R"({"screens": [
        {"name": "left", "x": 0, "y": 0, "width": 1280, "height": 800},
        {"name": "right", "x": 1280, "y": 0, "width": 1024, "height": 768}]})");
    file.close();
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + QFile::encodeName(config));
    QApplication app(argc, argv);
    TestWindowPlacement test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_windowplacement.moc"
