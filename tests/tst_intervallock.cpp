// What the window shows is what runs: a job reads its interval when it starts, so its field is locked
// while the job runs and free again once it stopped, however it stopped.
#include "app/Style.h"
#include "support/TestSupport.h"

#include <QTest>

class TestIntervalLock : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { initKorvaneResources(); }
    void fieldLockedWhileItsJobRuns_data();
    void fieldLockedWhileItsJobRuns();
    void jobStoppedForAnotherServerFreesItsField();
};

void TestIntervalLock::fieldLockedWhileItsJobRuns_data()
{
    QTest::addColumn<bool>("autoChat");
    QTest::newRow("AutoChat") << true;
    QTest::newRow("AutoRestart") << false;
}

void TestIntervalLock::fieldLockedWhileItsJobRuns()
{
    QFETCH(bool, autoChat);
    FormFixture f;
    FakeConsole console;
    QVERIFY(f.clickConnect(console.port()));
    QVERIFY(console.waitForClient());
    QTRY_VERIFY_WITH_TIMEOUT(f->readyForLines(), 30000);
    QLineEdit *field = autoChat ? static_cast<QLineEdit *>(f->TChatInterval) : f->RestartInterval;
    QLineEdit *other = autoChat ? static_cast<QLineEdit *>(f->RestartInterval) : f->TChatInterval;
    QPushButton *toggle = autoChat ? f->CMD_TChat : f->CMD_RestartInterval;
    TTimer *timer = autoChat ? f->Timer1.get() : f->Timer2.get();
    field->setText(QStringLiteral("5"));

    QTest::mouseClick(toggle, Qt::LeftButton);
    QVERIFY(timer->enabled());
    QCOMPARE(timer->interval(), 5u * 60000u);
    QVERIFY(!field->isEnabled());
    QVERIFY(!field->accessibleDescription().isEmpty());
    QVERIFY(other->isEnabled());   // the other job's field is its own
    // Typing into it changes nothing: it shows what the job uses.
    QTest::keyClicks(field, QStringLiteral("9"));
    QCOMPARE(field->text(), QStringLiteral("5"));

    QTest::mouseClick(toggle, Qt::LeftButton);
    QVERIFY(!timer->enabled());
    QVERIFY(field->isEnabled());
    QVERIFY(field->accessibleDescription().isEmpty());
    field->setFocus();
    field->selectAll();
    QTest::keyClicks(field, QStringLiteral("7"));
    QCOMPARE(field->text(), QStringLiteral("7"));
}

void TestIntervalLock::jobStoppedForAnotherServerFreesItsField()
{
    FormFixture f;
    FakeConsole first;
    FakeConsole second;
    QVERIFY(f.clickConnect(first.port()));
    QVERIFY(first.waitForClient());
    QTRY_VERIFY_WITH_TIMEOUT(f->readyForLines(), 30000);
    QTest::mouseClick(f->CMD_RestartInterval, Qt::LeftButton);
    QVERIFY(f->Timer2->enabled());
    QVERIFY(!f->RestartInterval->isEnabled());
    // The operator connects to another server: the job that ran for the first one ends.
    QTest::mouseClick(f->Disconnect, Qt::LeftButton);
    QVERIFY(f.clickConnect(second.port()));
    QTRY_VERIFY_WITH_TIMEOUT(!f->Timer2->enabled(), 15000);
    QVERIFY(f->RestartInterval->isEnabled());
}

QTEST_MAIN(TestIntervalLock)
#include "tst_intervallock.moc"
