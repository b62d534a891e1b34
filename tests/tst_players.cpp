// The players of a server against the bundled console: the list the tool asks for by itself, kept out
// of Output; joins and leaves in the log as the console reports them; a kick from a row's menu; and a
// reply the patterns cannot read, which leaves the list as it was and says so once.
#include "support/TestSupport.h"

#include "players/PagePlayers.h"
#include "players/PlayersView.h"

#include <QFile>
#include <QMenu>
#include <QSignalSpy>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QTest>

class TestPlayers : public QObject
{
    Q_OBJECT
private slots:
    void ownAskingIsFoldedTheClickIsNot();
    void joinsAndLeavesAsTheyHappen();
    void kickFromTheRowMenu_data();
    void kickFromTheRowMenu();
    void unreadableReplyKeepsTheList();
    void listOlderThanTheLinesSaysNothingFalse();
};

namespace {

const QString kJoined = QStringLiteral(": Spieler beigetreten / Player joined: ");
const QString kLeft = QStringLiteral(": Spieler gegangen / Player left: ");

QByteArray settings(const QByteArray &players, const QByteArray &more = {})
{
    return "[KorvaneConn]\r\nServer=127.0.0.1\r\n\r\n[Players]\r\n" + players + "\r\n" + more;
}

QStringList ids(const TPagePlayers &players)
{
    QStringList out;
    for (const TPlayersModel::Entry &e : players.model()->entries())
        out << e.player.id;
    return out;
}

QByteArray readUntil(QFile &record, QByteArray &seen, const QByteArray &until, int ms = 10000)
{
    runUntil([&] {
        seen += record.readAll();
        return seen.contains(until);
    }, ms);
    return seen;
}

} // namespace

void TestPlayers::ownAskingIsFoldedTheClickIsNot()
{
    ConsoleSim sim({});
    QVERIFY(sim.started());
    FormFixture f;
    QVERIFY(f.restartWith(settings("Refresh=10\r\n")));
    TPagePlayers *players = TPagePlayers::of(f->link());
    QVERIFY(players);
    QSignalSpy read(players, &TPagePlayers::listRead);
    f->Pass->setText(QStringLiteral("korvane"));
    QVERIFY(f.clickConnect(sim.port()));
    // Logged in, the tool asks at once.
    QTRY_VERIFY_WITH_TIMEOUT(read.size() == 1, 20000);
    QCOMPARE(read.first().at(0).toInt(), 3);
    QCOMPARE(ids(*players), (QStringList{"10013", "10057", "10102"}));
    QCOMPARE(players->model()->entries().at(2).player.values, (QStringList{"Red Comet", "Tessar", "121"}));
    QCOMPARE(f->link()->playerCount(), 3);
    QVERIFY(!players->stale());
    // One line in Output for the whole reply; its lines are kept for the view.
    QTRY_VERIFY(f->Output->toPlainText().contains(QStringLiteral("[Spielerliste / Player list: 3 – 5 Zeilen")));
    QVERIFY2(!f->Output->toPlainText().contains(QStringLiteral("ThunderGoat")), qPrintable(f->Output->toPlainText()));
    QCOMPARE(players->lastReply().size(), 5);
    QVERIFY(players->lastReply().at(4).contains(QStringLiteral("ThunderGoat")));
    // The first list of a connection is no news: nobody joined.
    QCOMPARE(logLines(f).filter(kJoined), QStringList());

    // The operator's own click shows the reply as it always did, and the list is read from it too.
    QTest::mouseClick(f->CMD_plys, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(f->Output->toPlainText().contains(QStringLiteral("ThunderGoat")), 10000);
    QTRY_COMPARE(read.size(), 2);
    QCOMPARE(logLines(f).filter(QStringLiteral(": Befehl gesendet")), QStringList());

    // Disconnected, the list stays, marked stale, and a refresh is skipped with the reason.
    QTest::mouseClick(f->Disconnect, Qt::LeftButton);
    QTRY_VERIFY(players->stale());
    QCOMPARE(ids(*players).size(), 3);
    QVERIFY(!players->refresh());
    QVERIFY2(logLines(f).contains(QStringLiteral(": Spielerliste übersprungen / Player list skipped "
                                                 "(keine Verbindung / not connected): plys")),
             qPrintable(logLines(f).join(u'\n')));
    QVERIFY(f.recorder.boxes.isEmpty());
}

void TestPlayers::joinsAndLeavesAsTheyHappen()
{
    ConsoleSim sim({QStringLiteral("--player-churn"), QStringLiteral("250")});
    QVERIFY(sim.started());
    FormFixture f;
    QVERIFY(f.restartWith(settings("Refresh=10\r\n")));
    TPagePlayers *players = TPagePlayers::of(f->link());
    QSignalSpy joined(players, &TPagePlayers::playerJoined);
    QSignalSpy left(players, &TPagePlayers::playerLeft);
    f->Pass->setText(QStringLiteral("korvane"));
    QVERIFY(f.clickConnect(sim.port()));
    QTRY_VERIFY_WITH_TIMEOUT(players->known(), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(joined.size() >= 2 && left.size() >= 1, 30000);
    // The simulator's newcomers join in their order; the first is a name of two words.
    QCOMPARE(joined.first().at(0).toString(), QStringLiteral("10200"));
    QCOMPARE(joined.first().at(1).toString(), QStringLiteral("Captain Vex"));
    QVERIFY2(logLines(f).contains(kJoined + QStringLiteral("Captain Vex (10200)")), qPrintable(logLines(f).join(u'\n')));
    const QString leaver = left.first().at(0).toString();
    QVERIFY2(logLines(f).contains(kLeft + left.first().at(1).toString() + QStringLiteral(" (") + leaver + u')'),
             qPrintable(logLines(f).join(u'\n')));

    // What the join and leave lines made of the list is what the console lists: asked again, the
    // list is the same, and no join or leave is said twice. The console keeps changing meanwhile, so
    // the comparison is of one list with the one read right after the lines before it.
    const qsizetype joinsBefore = logLines(f).filter(kJoined).size() + logLines(f).filter(kLeft).size();
    QSignalSpy read(players, &TPagePlayers::listRead);
    QVERIFY(players->refresh());
    QTRY_VERIFY_WITH_TIMEOUT(read.size() == 1, 10000);
    const qsizetype joinsAfter = logLines(f).filter(kJoined).size() + logLines(f).filter(kLeft).size();
    // Lines that came between the asking and the reply may be seen in the list first; nothing twice.
    QCOMPARE(qsizetype(joined.size() + left.size()), joinsAfter);
    QVERIFY(joinsAfter >= joinsBefore);
    QCOMPARE(read.first().at(0).toInt(), int(ids(*players).size()));
    QCOMPARE(f->link()->playerCount(), int(ids(*players).size()));
}

void TestPlayers::kickFromTheRowMenu_data()
{
    QTest::addColumn<QByteArray>("templates");
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QByteArray>("wire");
    QTest::newRow("{id}") << QByteArray("Item0=kick|kick {id}\r\n") << "kick: kick 10057" << QByteArray("kick 10057\r\n");
    QTest::newRow("a column and {sel}")
        << QByteArray("Item0=kick|kick {sel} 'left {playfield}'\r\n")
        << "kick: kick 10057 'left Korvane Prime'" << QByteArray("kick 10057 'left Korvane Prime'\r\n");
}

void TestPlayers::kickFromTheRowMenu()
{
    QFETCH(QByteArray, templates);
    QFETCH(QString, entry);
    QFETCH(QByteArray, wire);
    QTemporaryDir dir;
    const QString recordPath = dir.filePath(QStringLiteral("wire"));
    // Players come and go only once an hour: the console knows kick, and the list holds still.
    ConsoleSim sim({QStringLiteral("--record"), recordPath, QStringLiteral("--player-churn"), QStringLiteral("3600000")});
    QVERIFY(sim.started());
    FormFixture f;
    QVERIFY(f.restartWith(settings("Refresh=10\r\n", "[Templates]\r\n" + templates + "Count=1\r\n")));
    TPagePlayers *players = TPagePlayers::of(f->link());
    f->Pass->setText(QStringLiteral("korvane"));
    QVERIFY(f.clickConnect(sim.port()));
    QTRY_VERIFY_WITH_TIMEOUT(players->known(), 20000);

    players->openView();
    auto *view = f->findChild<TPlayersView *>();
    QVERIFY(view);
    // Found through the filter, as the operator would.
    QTest::keyClicks(view->filter, QStringLiteral("mira"));
    QTRY_COMPARE(view->proxy->rowCount(), 1);
    QMenu menu;
    view->fillRowMenu(&menu, 0);
    QMenu *sub = menu.findChild<QMenu *>(QStringLiteral("Templates"));
    QVERIFY(sub);
    QStringList shown;
    QAction *chosen = nullptr;
    for (QAction *action : sub->actions()) {
        shown << action->text();
        if (action->text() == entry)
            chosen = action;
    }
    QVERIFY2(chosen, qPrintable(shown.join(u'|')));
    chosen->trigger();

    QFile record(recordPath);
    QVERIFY(record.open(QIODevice::ReadOnly));
    QByteArray seen;
    readUntil(record, seen, wire);
    QVERIFY2(seen.contains(wire), seen.constData());
    QVERIFY(logLines(f).contains(QStringLiteral(": Befehl gesendet / Command sent: ") + QString::fromUtf8(wire.chopped(2))));
    // The console's own leave line takes the player off the list.
    QTRY_VERIFY_WITH_TIMEOUT(logLines(f).contains(kLeft + QStringLiteral("Mira_V (10057)")), 10000);
    QCOMPARE(ids(*players), (QStringList{"10013", "10102"}));
    QCOMPARE(view->proxy->rowCount(), 0);

    // A double-click puts the id into the console line.
    view->filter->clear();
    QTRY_COMPARE(view->proxy->rowCount(), 2);
    const QModelIndex first = view->proxy->index(0, 1);
    view->table->scrollTo(first);
    const QPoint at = view->table->visualRect(first).center();
    // As a hand does it: the first click, then the second within the double-click time.
    QTest::mouseClick(view->table->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(view->table->viewport(), Qt::LeftButton, {}, at);
    const QString expected = view->proxy->index(0, 0).data().toString();
    QTRY_COMPARE(f->Command->text(), expected);
    QVERIFY(f.recorder.boxes.isEmpty());
}

void TestPlayers::unreadableReplyKeepsTheList()
{
    ConsoleSim sim({});
    QVERIFY(sim.started());
    FormFixture f;
    // A pattern for another console's rows: nothing this one sends is a row.
    QVERIFY(f.restartWith(settings("Refresh=10\r\nRow=/^(?<id>\\d+);(?<name>.+)$/\r\n")));
    TPagePlayers *players = TPagePlayers::of(f->link());
    QSignalSpy read(players, &TPagePlayers::listRead);
    f->Pass->setText(QStringLiteral("korvane"));
    QVERIFY(f.clickConnect(sim.port()));
    const QString said = QStringLiteral(": Spielerliste nicht lesbar, Liste unverändert / Player list not readable, "
                                        "list unchanged (plys, [Players] Row=)");
    QTRY_VERIFY_WITH_TIMEOUT(logLines(f).contains(said), 20000);
    // Nothing of the reply is lost: what was kept out of Output while it was read is shown there.
    QTRY_VERIFY(f->Output->toPlainText().contains(QStringLiteral("ThunderGoat")));
    QTRY_VERIFY(f->Output->toPlainText().contains(QStringLiteral("Players online: 3")));
    // Asked again, and clicked: said once, however often it happens.
    QVERIFY(players->refresh());
    QTest::mouseClick(f->CMD_plys, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(f->Output->toPlainText().count(QStringLiteral("Players online: 3")) == 3, 20000);
    QCOMPARE(logLines(f).filter(said).size(), 1);
    // Never an empty list that looks true.
    QCOMPARE(read.size(), 0);
    QVERIFY(!players->known());
    QCOMPARE(f->link()->playerCount(), -1);
    QVERIFY(f.recorder.boxes.isEmpty());
}

void TestPlayers::listOlderThanTheLinesSaysNothingFalse()
{
    // A list the console made before its join or leave line was sent must not undo that line, nor say
    // a player left or joined a second time.
    FormFixture f;
    TPagePlayers *players = TPagePlayers::of(f->link());
    QSignalSpy joinedSpy(players, &TPagePlayers::playerJoined);
    QSignalSpy leftSpy(players, &TPagePlayers::playerLeft);
    emit f->link()->connectionEvent(PageLink::Event::LoggedIn, QStringLiteral("127.0.0.1:1"));
    const auto list = [&](const QList<QPair<int, const char *>> &rows) {
        f->link()->readOutput(QStringLiteral("Players online: %1").arg(rows.size()));
        f->link()->readOutput(QStringLiteral(" Id     Name         Faction       Playfield       Ping"));
        for (const auto &[id, name] : rows)
            f->link()->readOutput(QString::asprintf(" %-5d  %-11s  %-12s  %-14s  %4d", id, name, "Zirax", "Akua", 40));
    };
    list({{10001, "Alpha"}, {10002, "Beta"}});
    QCOMPARE(ids(*players), (QStringList{"10001", "10002"}));
    f->link()->readOutput(QStringLiteral("Player joined: Gamma (id 10003)"));
    list({{10001, "Alpha"}, {10002, "Beta"}});   // made before Gamma came
    QCOMPARE(ids(*players), (QStringList{"10001", "10002", "10003"}));
    f->link()->readOutput(QStringLiteral("Player left: Beta (id 10002)"));
    list({{10001, "Alpha"}, {10002, "Beta"}, {10003, "Gamma"}});   // made before Beta left
    QCOMPARE(ids(*players), (QStringList{"10001", "10003"}));
    f->link()->readOutput(QStringLiteral("Player left: Beta (id 10002)"));   // said again by the console
    list({{10001, "Alpha"}, {10003, "Gamma"}});
    QCOMPARE(ids(*players), (QStringList{"10001", "10003"}));
    QCOMPARE(logLines(f).filter(kJoined).size(), 1);
    QCOMPARE(logLines(f).filter(kLeft).size(), 1);
    QCOMPARE(joinedSpy.size(), 1);
    QCOMPARE(leftSpy.size(), 1);
    // Lines say nothing of a later list: one without Gamma means Gamma is gone.
    list({{10001, "Alpha"}});
    QCOMPARE(logLines(f).filter(kLeft + QStringLiteral("Gamma (10003)")).size(), 1);
}

QTEST_MAIN(TestPlayers)
#include "tst_players.moc"
