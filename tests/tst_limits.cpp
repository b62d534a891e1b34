// What the window takes and keeps: edit fields capped at the platform's usual length, and memos of
// received text that keep only their newest lines while the activity log keeps everything.

#include "widgets/TMemo.h"
#include "support/TestSupport.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <algorithm>

Q_DECLARE_METATYPE(TMemoBound)

namespace {

QStringList numbered(const QString &prefix, int from, int to)
{
    QStringList out;
    for (int i = from; i <= to; ++i)
        out << prefix + QString::number(i);
    return out;
}

} // namespace

class TestLimits : public QObject
{
    Q_OBJECT
private slots:
    void editFieldsAreCapped_data();
    void editFieldsAreCapped();
    void memoBound_data();
    void memoBound();
    void dropIsSpreadOverEdits_data();
    void dropIsSpreadOverEdits();
    void dropKeepsWhatTheBoundNames_data();
    void dropKeepsWhatTheBoundNames();
    void receivedTextKeepsWhatTheBoundPromises();
    void floodPastTheBoundIsNeverInserted_data();
    void floodPastTheBoundIsNeverInserted();
    void windowBoundsReceivedTextAndTheLog();
};

void TestLimits::editFieldsAreCapped_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("text");
    // Past the platform's cap of 32,767; digits where the field takes only digits when typed.
    QString words;
    while (words.size() < 40'000)
        words += QStringLiteral("Grüße an alle, ") + QString::number(words.size()) + u' ';
    const QString digits = QString(40'001, u'7');
    QTest::newRow("Server") << "Server" << words;
    QTest::newRow("Port") << "Port" << digits;
    QTest::newRow("Pass") << "Pass" << words;
    QTest::newRow("Chat") << "Chat" << words;
    QTest::newRow("TChatInterval") << "TChatInterval" << digits;
    QTest::newRow("RestartInterval") << "RestartInterval" << digits;
}

void TestLimits::editFieldsAreCapped()
{
    QFETCH(QString, field);
    QFETCH(QString, text);
    constexpr qsizetype cap = 32767;
    FormFixture f;
    // Every one-line field of the window, whichever rows it has.
    for (const QLineEdit *edit : f->findChildren<QLineEdit *>())
        QVERIFY2(edit->maxLength() == cap, qPrintable(edit->objectName()));
    auto *edit = f->findChild<QLineEdit *>(field);
    QVERIFY(edit);

    // Pasted: cut at the cap, and typing on adds nothing.
    edit->clear();
    edit->setFocus();
    QGuiApplication::clipboard()->setText(text);
    QTest::keySequence(edit, QKeySequence::Paste);
    QCOMPARE(edit->text(), text.first(cap));
    QTest::keyClicks(edit, QStringLiteral("123"));
    QCOMPARE(edit->text(), text.first(cap));

    // Set by the program (the settings load does this): cut there too.
    edit->setText(text + text);
    QCOMPARE(edit->text(), text.first(cap));
}

void TestLimits::memoBound_data()
{
    QTest::addColumn<qsizetype>("maxLines");
    QTest::addColumn<qsizetype>("maxChars");
    QTest::addColumn<QStringList>("appended");
    QTest::addColumn<QStringList>("kept");   // after one edit with all of them
    QTest::addColumn<QString>("how");        // the bound set first and one edit, set afterwards, or an edit each

    struct Case
    {
        const char *name;
        qsizetype maxLines;
        qsizetype maxChars;
        QStringList appended;
        QStringList kept;
    };
    std::vector<Case> cases;
    const auto add = [&](const char *name, qsizetype maxLines, qsizetype maxChars, QStringList appended, QStringList kept) {
        cases.push_back({name, maxLines, maxChars, std::move(appended), std::move(kept)});
    };

    // Past the bound, the oldest lines go until at most half of it is held.
    add("lines", qsizetype(4), qsizetype(0), numbered("line ", 1, 7), numbered("line ", 6, 7));
    add("lines, all fit", qsizetype(3), qsizetype(0), numbered("line ", 1, 3), numbered("line ", 1, 3));
    // Each line end counts as one character: "aaa" takes 4.
    add("characters, exactly full", qsizetype(0), qsizetype(12), QStringList{"aaa", "bbb", "ccc"}, QStringList{"aaa", "bbb", "ccc"});
    add("characters, one over", qsizetype(0), qsizetype(12), QStringList{"aaa", "bbb", "ccc", "d"}, QStringList{"ccc", "d"});
    add("characters, never half a line", qsizetype(0), qsizetype(9), QStringList{"aaa", "bbbbbb", "cc"}, QStringList{"cc"});
    add("both, lines tighter", qsizetype(4), qsizetype(100), QStringList{"a", "b", "c", "d", "e"}, QStringList{"d", "e"});
    add("both, characters tighter", qsizetype(10), qsizetype(8), QStringList{"a", "bb", "ccc", "dd"}, QStringList{"dd"});
    add("empty lines count", qsizetype(3), qsizetype(0), QStringList{"x", "", "", "y"}, QStringList{"", "y"});
    add("CR LF inside a text makes lines", qsizetype(3), qsizetype(0), QStringList{"a\r\nb\r\nc\r\nd"}, QStringList{"c", "d"});
    // Only a line that alone is over the bound is cut, keeping its newest end.
    add("line longer than the bound", qsizetype(0), qsizetype(5), QStringList{"old", "abcdefghij"}, QStringList{"ghij"});
    add("long line, then short ones", qsizetype(0), qsizetype(5), QStringList{"abcdefghij", "x", "y"}, QStringList{"y"});
    add("long line cut, not its surrogate pair", qsizetype(0), qsizetype(3), QStringList{QStringLiteral("ab\U0001F600c")}, QStringList{QStringLiteral("c")});

    for (const char *how : {"one edit", "bound set afterwards", "an edit each"}) {
        for (const Case &c : cases) {
            QStringList all;
            for (const QString &text : c.appended)
                all += text.split(QStringLiteral("\r\n"));
            const bool lineTooLong = std::any_of(all.cbegin(), all.cend(), [&](const QString &line) {
                return c.maxChars > 0 && line.size() >= c.maxChars;
            });
            // A bound set afterwards keeps a line that is too long whole: the newest line always stays.
            if (qstrcmp(how, "bound set afterwards") == 0 && lineTooLong)
                continue;
            QTest::addRow("%s, %s", c.name, how) << c.maxLines << c.maxChars << c.appended << c.kept << QString::fromLatin1(how);
        }
    }
}

void TestLimits::memoBound()
{
    QFETCH(qsizetype, maxLines);
    QFETCH(qsizetype, maxChars);
    QFETCH(QStringList, appended);
    QFETCH(QStringList, kept);
    QFETCH(QString, how);
    QStringList all;
    for (const QString &text : appended)
        all += text.split(QStringLiteral("\r\n"));

    TMemo memo;
    memo.setUndoRedoEnabled(false);
    memo.resize(300, 200);
    memo.show();
    const bool boundFirst = how != u"bound set afterwards";
    if (boundFirst)
        memo.setBound({maxLines, maxChars});
    const bool editEach = how == u"an edit each";
    for (const QString &line : appended) {
        memo.appendLineSoon(line);
        if (editEach)
            memo.flushPending();
    }
    memo.flushPending();
    if (!boundFirst)
        memo.setBound({maxLines, maxChars});
    const QStringList held = blockTexts(&memo);
    if (!editEach) {
        QCOMPARE(held, kept);
    } else {
        // Where the drops fall depends on the edits; what is held is always within the bound,
        // the newest line, and whole lines before it in order.
        QVERIFY(!held.isEmpty());
        QVERIFY(maxLines == 0 || held.size() <= maxLines);
        QVERIFY(maxChars == 0 || held.join(u'\n').size() + 1 <= maxChars);
        QCOMPARE(held.constLast(), kept.constLast());
        QCOMPARE(held.mid(0, held.size() - 1), all.mid(all.size() - held.size(), held.size() - 1));
    }
    // The memo still scrolls to its newest line and the next line goes after it.
    memo.appendLine(QStringLiteral("z"));
    QCOMPARE(blockTexts(&memo).constLast(), QStringLiteral("z"));
    QCOMPARE(memo.verticalScrollBar()->value(), memo.verticalScrollBar()->maximum());
}

void TestLimits::dropIsSpreadOverEdits_data()
{
    QTest::addColumn<TMemoBound>("bound");
    QTest::addColumn<int>("passAt");             // lines "l01", "l02", … appended one per edit up to here
    QTest::addColumn<QStringList>("afterPass");  // held after the edit that passed the bound
    QTest::addColumn<QStringList>("afterNext");  // held after one more line
    QTest::addColumn<QStringList>("atRest");     // held once the rest has been dropped

    const auto l = [](int from, int to) {
        QStringList out;
        for (int i = from; i <= to; ++i)
            out << QStringLiteral("l%1").arg(i, 2, 10, QLatin1Char('0'));
        return out;
    };
    // The edit that passes the bound drops a step, not the whole older half; edits meanwhile drop
    // nothing; the rest goes a step a turn of the event loop.
    QTest::newRow("lines") << TMemoBound{10, 0, 1} << 11 << l(2, 11) << l(2, 12) << l(8, 12);
    // Each line takes 4 characters with its end.
    QTest::newRow("characters") << TMemoBound{0, 20, 1} << 6 << l(2, 6) << l(2, 7) << l(6, 7);
}

void TestLimits::dropIsSpreadOverEdits()
{
    QFETCH(TMemoBound, bound);
    QFETCH(int, passAt);
    QFETCH(QStringList, afterPass);
    QFETCH(QStringList, afterNext);
    QFETCH(QStringList, atRest);

    TMemo memo;
    memo.setUndoRedoEnabled(false);
    memo.resize(300, 60);
    memo.show();
    memo.setBound(bound);
    for (int i = 1; i <= passAt; ++i)
        memo.appendLine(QStringLiteral("l%1").arg(i, 2, 10, QLatin1Char('0')));
    QCOMPARE(blockTexts(&memo), afterPass);
    QVERIFY(memo.dropping());
    memo.appendLine(QStringLiteral("l%1").arg(passAt + 1, 2, 10, QLatin1Char('0')));
    QCOMPARE(blockTexts(&memo), afterNext);
    // The rest goes while no edit comes, and the view stays at the newest line.
    QTRY_VERIFY(!memo.dropping());
    QCOMPARE(blockTexts(&memo), atRest);
    QCOMPARE(memo.verticalScrollBar()->value(), memo.verticalScrollBar()->maximum());
}

void TestLimits::dropKeepsWhatTheBoundNames_data()
{
    QTest::addColumn<TMemoBound>("bound");
    QTest::addColumn<QStringList>("edits");   // each appended in an edit of its own
    QTest::addColumn<QStringList>("held");

    const auto l = [](int from, int to) {
        QStringList out;
        for (int i = from; i <= to; ++i)
            out << QStringLiteral("l%1").arg(i, 2, 10, QLatin1Char('0'));
        return out;
    };
    // Past the bound the oldest lines go until what the bound keeps is left, the passing edit's own
    // lines counted in, not half of it. Each line takes 4 characters with its end.
    QTest::newRow("lines, a line an edit") << TMemoBound{5, 0, 0, 4, 0} << l(1, 6) << l(3, 6);
    QTest::newRow("lines, passing edit of several lines")
        << TMemoBound{5, 0, 0, 4, 0} << QStringList{l(1, 4).join("\r\n"), l(5, 7).join("\r\n")} << l(4, 7);
    QTest::newRow("characters, a line an edit") << TMemoBound{0, 20, 0, 0, 12} << l(1, 6) << l(4, 6);
    QTest::newRow("characters, passing edit of several lines")
        << TMemoBound{0, 20, 0, 0, 12} << QStringList{l(1, 4).join("\r\n"), l(5, 6).join("\r\n")} << l(4, 6);
    QTest::newRow("both, characters tighter")
        << TMemoBound{6, 20, 0, 4, 8} << QStringList{l(1, 5).join("\r\n"), QStringLiteral("l06")} << l(5, 6);
    QTest::newRow("passing edit alone over what is kept")
        << TMemoBound{5, 0, 0, 2, 0} << QStringList{l(1, 3).join("\r\n"), l(4, 7).join("\r\n")} << l(6, 7);
}

void TestLimits::dropKeepsWhatTheBoundNames()
{
    QFETCH(TMemoBound, bound);
    QFETCH(QStringList, edits);
    QFETCH(QStringList, held);

    // Appended at once, and as received text is: in the next frame, where a drop has a turn of the
    // event loop to itself and the text follows in the next.
    for (const bool soon : {false, true}) {
        TMemo memo;
        memo.setUndoRedoEnabled(false);
        memo.resize(300, 60);
        memo.show();
        memo.setBound(bound);
        for (const QString &text : edits) {
            if (!soon) {
                memo.appendLine(text);
                continue;
            }
            memo.appendLineSoon(text);
            const QString last = text.split(QStringLiteral("\r\n")).constLast();
            QTRY_COMPARE(blockTexts(&memo).value(blockTexts(&memo).size() - 1), last);
        }
        QCOMPARE(blockTexts(&memo), held);
        QVERIFY(!memo.dropping());
        QCOMPARE(memo.verticalScrollBar()->value(), memo.verticalScrollBar()->maximum());
    }
}

void TestLimits::receivedTextKeepsWhatTheBoundPromises()
{
    // Lines of the promised length (145 characters), numbered, until a memo with the bound of Output
    // has passed it and dropped down again: it holds at least the promised 100,000 newest lines.
    TMemo memo;
    memo.setUndoRedoEnabled(false);
    memo.setBound(kReceivedTextBound);
    const auto line = [](qsizetype i) {
        const QString number = QString::number(i);
        return number + QString(145 - number.size(), u'.');
    };
    qsizetype appended = 0;
    bool passed = false;
    while (!passed) {
        for (int i = 0; i < 10'000; ++i)
            memo.appendLineSoon(line(appended++));
        memo.flushPending();
        passed = memo.dropping() || memo.document()->blockCount() - 1 < appended;
    }
    QTRY_VERIFY_WITH_TIMEOUT(!memo.dropping(), 60000);
    const qsizetype held = memo.document()->blockCount() - 1;
    QVERIFY2(held >= 100'000, qPrintable(QString::number(held)));
    QCOMPARE(memo.document()->firstBlock().text(), line(appended - held));
    QCOMPARE(memo.document()->lastBlock().previous().text(), line(appended - 1));
}

void TestLimits::floodPastTheBoundIsNeverInserted_data()
{
    QTest::addColumn<TMemoBound>("bound");
    QTest::addColumn<bool>("hold");
    // Lines "l00001" … "l03000", 7 characters each with their end, all arriving before a frame.
    QTest::newRow("lines") << TMemoBound{100, 0, 0, 50, 0} << false;
    QTest::newRow("characters") << TMemoBound{0, 700, 0, 0, 350} << false;
    QTest::newRow("lines, view held") << TMemoBound{100, 0, 0, 50, 0} << true;
}

void TestLimits::floodPastTheBoundIsNeverInserted()
{
    QFETCH(TMemoBound, bound);
    QFETCH(bool, hold);
    constexpr int kLines = 3000;
    const auto line = [](int i) { return QStringLiteral("l%1").arg(i, 5, 10, QLatin1Char('0')); };

    TMemo memo;
    memo.setUndoRedoEnabled(false);
    memo.resize(300, 200);
    memo.show();
    memo.setBound(bound);
    memo.appendLine(line(0));
    memo.setHoldView(hold);
    qsizetype inserted = 0;
    connect(memo.document(), &QTextDocument::contentsChange, &memo, [&inserted](int, int, int added) { inserted += added; });
    for (int i = 1; i <= kLines; ++i)
        memo.appendLineSoon(line(i));
    QTRY_COMPARE(blockTexts(&memo).value(blockTexts(&memo).size() - 1), line(kLines));

    // What the editor was handed is what the bound can hold, not the flood.
    const qsizetype boundLines = bound.lines > 0 ? bound.lines : bound.characters / 7;
    QVERIFY2(inserted <= 2 * 7 * boundLines, qPrintable(QString::number(inserted)));
    QVERIFY2(memo.passedOverLines() >= kLines - 2 * boundLines, qPrintable(QString::number(memo.passedOverLines())));
    // The memo holds the newest lines, whole, in order, as many as the bound keeps, and the older
    // line held before the flood is gone.
    const QStringList held = blockTexts(&memo);
    QVERIFY2(held.size() >= boundLines / 2 && held.size() <= boundLines, qPrintable(QString::number(held.size())));
    QStringList newest;
    for (int i = kLines - int(held.size()) + 1; i <= kLines; ++i)
        newest << line(i);
    QCOMPARE(held, newest);
    // A held view still counts every line that arrived.
    if (hold)
        QCOMPARE(memo.heldLines(), qsizetype(kLines));
    QVERIFY(!memo.dropping());
}

void TestLimits::windowBoundsReceivedTextAndTheLog()
{
    FormFixture f;
    // The window's own bound, as documented: past 120,000 lines or 18 Mi characters the oldest go, at
    // once, until 100,000 lines and 14,600,000 characters are left; the log has the same, so that days
    // of AutoChat ticks cannot grow it without end.
    for (TMemo *memo : {f->Output, f->UserChat, f->Info})
        QCOMPARE(memo->bound(), (TMemoBound{120'000, 18'874'368, 0, 100'000, 14'600'000}));

    // A small bound, so that a short stream goes well past it. How many lines are held depends on
    // how the stream was cut into edits; they are always the newest, whole and in order.
    f->Output->setBound({6, 0});
    f->UserChat->setBound({4, 0});
    FakeConsole console;
    QVERIFY(f.clickConnect(console.port()));
    QVERIFY(console.waitForClient());
    const QStringList logBefore = blockTexts(f->Info);
    QVERIFY(logBefore.size() > 5);

    QByteArray general;
    for (int i = 1; i <= 40; ++i)
        general += "general " + QByteArray::number(i) + "\r\n";
    console.send(general);
    QTRY_COMPARE(blockTexts(f->Output).value(blockTexts(f->Output).size() - 1), QStringLiteral("general 40"));
    const QStringList output = blockTexts(f->Output);
    QVERIFY2(output.size() >= 3 && output.size() <= 6, qPrintable(output.join(u'|')));
    QCOMPARE(output, numbered("general ", 41 - int(output.size()), 40));

    QByteArray chat;
    for (int i = 1; i <= 12; ++i)
        chat += "Player CHAT: hello " + QByteArray::number(i) + "\r\n";
    console.send(chat);
    QTRY_COMPARE(blockTexts(f->UserChat).value(blockTexts(f->UserChat).size() - 1),
                 QStringLiteral("Player CHAT: hello 12"));
    const QStringList userChat = blockTexts(f->UserChat);
    QVERIFY2(userChat.size() >= 2 && userChat.size() <= 4, qPrintable(userChat.join(u'|')));
    QCOMPARE(userChat, numbered("Player CHAT: hello ", 13 - int(userChat.size()), 12));
    QCOMPARE(blockTexts(f->Output), output);

    // The log keeps its newest lines, whole and in order.
    f->Info->setBound({10, 0});
    for (int i = 1; i <= 20; ++i)
        f->AppendLog(QStringLiteral(": entry %1").arg(i));
    const QStringList log = blockTexts(f->Info);
    QVERIFY2(log.size() >= 5 && log.size() <= 10, qPrintable(log.join(u'|')));
    for (qsizetype i = 0; i < log.size(); ++i)
        QVERIFY2(log[i].endsWith(QStringLiteral(": entry %1").arg(20 - log.size() + 1 + i)), qPrintable(log[i]));
}

QTEST_MAIN(TestLimits)
#include "tst_limits.moc"
