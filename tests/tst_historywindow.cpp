// The window "Verlauf / History" over a real file: the search as typed, the result read a page at a
// time, a player's record, the CSV export and the plot of the player counts.
#include "history/CountPlot.h"
#include "history/HistoryDb.h"
#include "history/HistoryWindow.h"
#include "history/PageHistory.h"
#include "support/TestSupport.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QDateTime>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QScrollBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>

using namespace history;

namespace {

// Each test writes the same small history into a temporary folder, opens the real window on that
// file and compares what the window shows or exports with rows whose number, order and text are
// known beforehand. makeHistory supplies the rows, and the tests reach them through the window's
// model, fields and child widgets. Answers arrive while the event loop runs, so the checks poll
// with a time limit instead of reading once. All times are offsets from this one instant, taken at
// program start, which is why a row's time can be compared exactly later on.
const qint64 kNow = QDateTime::currentMSecsSinceEpoch();

// The player is known by name alone here: playerId stays unset, so a chat line can be tied to an
// id only through a name that a Joined record carries.
Record chat(qint64 when, const QString &server, const QString &player, const QString &text)
{
    Record r;
    r.kind = Kind::Chat;
    r.when = when;
    r.server = server;
    r.player = player;
    r.text = text;
    return r;
}

// 2,000 chat lines on two servers over the last hours, a player who changed their name, an action on
// them, counts, a lost connection and a restart.
QString makeHistory(const QTemporaryDir &dir)
{
    // The Db is local and closes on return, before a window opens the path. The caller's folder
    // has to outlive every use of that path.
    const QString path = dir.filePath(QStringLiteral("history.sqlite"));
    Db db(path, Db::Mode::ReadWrite);
    std::vector<Record> batch;
    // Five seconds apart, oldest first: i = 0 lies 10,000 seconds back and i = 1999 lies 5 seconds
    // back. Odd i goes to alpha and even i to beta, 1,000 lines each.
    for (int i = 0; i < 2000; ++i)
        batch.push_back(chat(kNow - (2000 - i) * 5000, i % 2 ? QStringLiteral("alpha") : QStringLiteral("beta"),
                             QStringLiteral("Bob"), QStringLiteral("line %1 of the day").arg(i)));
    Record join;
    join.kind = Kind::Joined;
    join.server = QStringLiteral("alpha");
    join.playerId = QStringLiteral("7656");
    join.player = QStringLiteral("Alice");
    join.when = kNow - 4000 * 1000;
    batch.push_back(join);
    // push_back copied the record, so it can be reused: the id 7656 stays while server, name and
    // time change. That shared id is what makes Alice and Alicia one player.
    join.server = QStringLiteral("beta");
    join.player = QStringLiteral("Alicia");
    join.when = kNow - 3000 * 1000;
    batch.push_back(join);
    batch.push_back(chat(kNow - 3900 * 1000, QStringLiteral("alpha"), QStringLiteral("Alice"), QStringLiteral("Grüße vom Alpha")));
    batch.push_back(chat(kNow - 2900 * 1000, QStringLiteral("beta"), QStringLiteral("Alicia"), QStringLiteral("Grüße vom Beta")));
    Record kick;
    kick.kind = Kind::Action;
    kick.when = kNow - 2800 * 1000;
    kick.server = QStringLiteral("beta");
    // The player stands only in the text, with neither player nor playerId set, so a search by
    // player has to find this row through the name in its text.
    kick.text = QStringLiteral("kick Alicia");
    kick.how = PageLink::viaText(PageLink::Via::Console);
    kick.user = QStringLiteral("op");
    batch.push_back(kick);
    // The copy keeps the server beta and the user op; only text, how and time differ from the
    // kick.
    Record restart = kick;
    restart.text = QStringLiteral("restartplayfields");
    restart.how = PageLink::viaText(PageLink::Via::AutoRestart);
    restart.when = kNow - 1800 * 1000;
    batch.push_back(restart);
    Record lost;
    lost.kind = Kind::Event;
    lost.when = kNow - 1200 * 1000;
    lost.server = QStringLiteral("alpha");
    lost.text = TPageHistory::eventText(PageLink::Event::Lost);
    lost.how = QStringLiteral("127.0.0.1:30004");
    batch.push_back(lost);
    // One count a minute and server, from 60 minutes back to 1 minute back. Alpha runs 0 to 6 over
    // and over while beta stays at 3, so the two lines differ.
    for (int m = 0; m < 60; ++m) {
        Record count;
        count.kind = Kind::Count;
        count.how = QStringLiteral("status");
        count.when = kNow - (60 - m) * 60'000;
        count.server = QStringLiteral("alpha");
        count.count = m % 7;
        batch.push_back(count);
        count.server = QStringLiteral("beta");
        count.count = 3;
        batch.push_back(count);
    }
    db.write(batch);
    return path;
}

// Reads only the rows the model has fetched so far, in the order shown; a longer result is not
// read to its end.
QStringList column(const THistoryModel &model, int column)
{
    QStringList out;
    for (int i = 0; i < model.rowCount(); ++i)
        out << model.index(i, column).data().toString();
    return out;
}

} // namespace

class TestHistoryWindow : public QObject
{
    Q_OBJECT
private slots:
    void resultReadAsItScrolls();
    void searchAsTyped_data();
    void searchAsTyped();
    void playerRecord();
    void exportResult();
    void plot();
    void controlsNamed();
};

// The first page at once, the next as the table reaches its end; newest first.
void TestHistoryWindow::resultReadAsItScrolls()
{
    // Declared before the window, so it is destroyed after it: the window is gone before the
    // folder and its file are removed.
    QTemporaryDir dir;
    THistoryWindow window(makeHistory(dir));
    window.show();
    QTRY_COMPARE_WITH_TIMEOUT(window.model()->rowCount(), THistoryModel::kPage, 20000);
    QVERIFY(window.model()->canFetchMore({}));
    QCOMPARE(window.model()->row(0)->when, kNow - 5000);
    for (int i = 1; i < window.model()->rowCount(); ++i)
        QVERIFY(window.model()->row(i - 1)->when >= window.model()->row(i)->when);
    window.table()->scrollToBottom();
    QTRY_VERIFY_WITH_TIMEOUT(window.model()->rowCount() > THistoryModel::kPage, 20000);
    // To the end: every row once.
    for (int turns = 0; turns < 20 && window.model()->canFetchMore({}); ++turns) {
        window.table()->scrollToBottom();
        QTRY_VERIFY_WITH_TIMEOUT(window.model()->rowCount() % THistoryModel::kPage != 0 || window.model()->canFetchMore({}), 20000);
        QTest::qWait(50);
    }
    QTRY_VERIFY_WITH_TIMEOUT(!window.model()->canFetchMore({}), 20000);
    // Chat lines, joins, greetings, the two actions and the lost connection make 2007. The 120
    // counts are not rows of the result, and a page read twice or skipped would change the sum.
    QCOMPARE(window.model()->rowCount(), 2000 + 2 + 2 + 2 + 1);
}

void TestHistoryWindow::searchAsTyped_data()
{
    // The expected texts are in display order, newest first. A join shows its player id in the
    // text column, hence the two 7656 entries.
    QTest::addColumn<QString>("words");
    QTest::addColumn<QString>("player");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("a word with an umlaut") << "grüße" << "" << QStringList{"Grüße vom Beta", "Grüße vom Alpha"};
    QTest::newRow("a renamed player, chat on both servers and the kick")
        << "" << "Alice" << QStringList{"kick Alicia", "Grüße vom Beta", "7656", "Grüße vom Alpha", "7656"};
    // Alicia's join and the kick are on the server beta too, yet are not expected: the words are
    // looked for in the text, not in the server's name.
    QTest::newRow("a word and a player") << "beta" << "alicia" << QStringList{"Grüße vom Beta"};
    QTest::newRow("nothing") << "nowhere-to-be-found" << "" << QStringList{};
}

// Typing searches by itself after a pause: the words, the player under any name.
void TestHistoryWindow::searchAsTyped()
{
    QFETCH(QString, words);
    QFETCH(QString, player);
    QFETCH(QStringList, expected);
    QTemporaryDir dir;
    THistoryWindow window(makeHistory(dir));
    window.show();
    // Waits for the unfiltered first answer, so that the fields are filled only once the window
    // has a result to replace.
    QTRY_VERIFY_WITH_TIMEOUT(window.model()->answered(), 20000);
    // As pasted: the test's keyboard has no umlauts.
    window.searchField()->insert(words);
    window.playerField()->insert(player);
    QTRY_COMPARE_WITH_TIMEOUT(column(*window.model(), THistoryModel::Text), expected, 20000);
    // An empty list also matches a model that merely holds no rows at that moment, so the status
    // line has to give the count as well.
    QTRY_VERIFY_WITH_TIMEOUT(window.findChild<QLabel *>(QStringLiteral("HistoryStatus"))->text()
                                 == QStringLiteral("%1 Zeilen / rows").arg(expected.size()), 20000);
}

// A player's record: every name, the sessions on both servers, their chat and the kick.
void TestHistoryWindow::playerRecord()
{
    QTemporaryDir dir;
    THistoryWindow window(makeHistory(dir));
    window.show();
    window.openPlayer(QStringLiteral("7656"));
    QTextBrowser *text = nullptr;
    // The condition runs again at each poll, so the widget is looked up anew until it exists; the
    // && keeps a null pointer from being used.
    QTRY_VERIFY_WITH_TIMEOUT((text = window.findChild<QTextBrowser *>(QStringLiteral("PlayerRecordText")))
                                 && text->toPlainText().contains(QStringLiteral("kick Alicia")), 20000);
    const QString shown = text->toPlainText();
    // The match is case-sensitive: "alpha" and "beta" are not satisfied by "vom Alpha" and "vom
    // Beta" and must come from the server names.
    for (const QString &part : {QStringLiteral("Alicia, Alice"), QStringLiteral("Grüße vom Alpha"), QStringLiteral("Grüße vom Beta"),
                                QStringLiteral("alpha"), QStringLiteral("beta")})
        QVERIFY2(shown.contains(part), qPrintable(part + QStringLiteral(" in ") + shown));
}

// The result as shown, every row of it, into a file that appears whole.
void TestHistoryWindow::exportResult()
{
    QTemporaryDir dir;
    THistoryWindow window(makeHistory(dir));
    QTRY_VERIFY_WITH_TIMEOUT(window.model()->answered(), 20000);
    QTest::keyClicks(window.searchField(), QStringLiteral("day"));
    // Starts the search without waiting for the typing pause, so the export takes the filtered
    // result.
    window.searchNow();
    const QString file = dir.filePath(QStringLiteral("out.csv"));
    qint64 rows = -2;
    window.exportResult(file, [&](qint64 n, const QString &) { rows = n; });
    QTRY_COMPARE_WITH_TIMEOUT(rows, qint64(2000), 30000);
    // One header line and 2,000 rows, each ended by CRLF. Only the generated lines contain "day".
    QCOMPARE(fileBytes(file).count("\r\n"), 2001);
    qint64 players = -2;
    const QString playersFile = dir.filePath(QStringLiteral("players.csv"));
    window.exportPlayers(playersFile, [&](qint64 n, const QString &) { players = n; });
    // Bob and the player 7656: two names under one id make one entry, listed under the newer name.
    QTRY_COMPARE_WITH_TIMEOUT(players, qint64(2), 30000);
    QVERIFY(fileBytes(playersFile).contains("7656,Alicia,"));
}

// A line a server over the day, the loss and the restart marked, the value on hover, saved as PNG.
void TestHistoryWindow::plot()
{
    QTemporaryDir dir;
    THistoryWindow window(makeHistory(dir));
    window.openPlot();
    TCountPlot *plot = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((plot = window.findChild<TCountPlot *>()) && plot->lines() == 2, 20000);
    // The kick falls within the same hour but gets no mark, so exactly two are expected.
    QCOMPARE(plot->marks(), 2);
    // The sample's position on screen depends on the laid-out size of the chart, so the plot has
    // to be exposed before it is worked out.
    QVERIFY(QTest::qWaitForWindowExposed(plot));
    // The pointer over a sample of alpha.
    QLineSeries *alpha = nullptr;
    for (QAbstractSeries *series : plot->view()->chart()->series())
        if (series->name() == u"alpha")
            alpha = qobject_cast<QLineSeries *>(series);
    QVERIFY(alpha);
    const QPointF sample = alpha->at(30);
    const QPoint at = plot->view()->mapFromScene(plot->view()->chart()->mapToPosition(sample, alpha));
    // First one pixel beside the sample, then onto it, so that the second call is a real change of
    // position. The moves go to the viewport, where a graphics view receives its mouse events.
    QTest::mouseMove(plot->view()->viewport(), at + QPoint(1, 0));
    QTest::mouseMove(plot->view()->viewport(), at);
    QTRY_VERIFY_WITH_TIMEOUT(plot->hoverLabel()->text().startsWith(QStringLiteral("alpha: %1 Spieler / players").arg(qRound(sample.y()))), 10000);
    const QString png = dir.filePath(QStringLiteral("plot.png"));
    QVERIFY(plot->savePng(png));
    const QImage image(png);
    QVERIFY(!image.isNull());
    // The view's size is in logical pixels; times the device pixel ratio it gives the image's, so
    // a 2x screen doubles both sides.
    QCOMPARE(image.size(), plot->view()->size() * plot->view()->devicePixelRatio());
}

// Every control of the window can be told apart by a screen reader.
void TestHistoryWindow::controlsNamed()
{
    QTemporaryDir dir;
    THistoryWindow window(makeHistory(dir));
    window.show();
    // The search also returns the helper widgets Qt builds inside its own controls, which is why
    // some are passed over below.
    for (QWidget *w : window.findChildren<QWidget *>()) {
        if (!qobject_cast<QLineEdit *>(w) && !qobject_cast<QAbstractButton *>(w) && !qobject_cast<QComboBox *>(w)
            && !qobject_cast<QTableView *>(w))
            continue;
        if (w->parent() && (w->parent()->inherits("QLineEdit") || w->parent()->inherits("QAbstractScrollArea")))
            continue;   // the clear button inside a field, the table's corner
        QAccessibleInterface *a = QAccessible::queryAccessibleInterface(w);
        QVERIFY(a);
        QVERIFY2(!a->text(QAccessible::Name).isEmpty(), qPrintable(w->objectName()));
    }
}

// The Q_OBJECT class is defined in this .cpp, so the moc output has to be included after it.
QTEST_MAIN(TestHistoryWindow)
#include "tst_historywindow.moc"
