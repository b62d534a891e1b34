/*
 * Checks which lines and events raise an alert, with what text and when. A test loads rules and a
 * choice of events, feeds in lines or events with a made-up time, and compares what comes back at
 * once or later from due(). Time is a plain number of milliseconds handed to line(), event() and
 * due(), so a window of seconds passes without waiting. The tables are written in words, which
 * small helpers turn into places, events and printable alerts. Other tests cover the problems load
 * reports, the cutting of long lines, costly expressions, urgency and the cleaning of text for
 * display.
 */
#include "alerts/AlertRules.h"

#include <QTest>

namespace {
using Place = AlertRules::Place;
using Event = AlertRules::Event;

// A QString column cannot say "no value at all", so this marker stands for it in the tables. An
// empty string stays a value of its own.
const QString kAbsent = QStringLiteral("<absent>");

// Gives load its second argument: nullopt for the marker, otherwise the string as the row has it,
// blanks and capitals included, since their handling is part of what is tested.
std::optional<QString> eventsValue(const QString &value)
{
    if (value == kAbsent)
        return std::nullopt;
    return value;
}

// A word that names no place ends the whole run through qFatal, so a typing error in a table
// cannot pass as a line that raised no alert. qFatal does not return, hence no return value after
// it.
Place placeOf(const QString &name)
{
    if (name == QLatin1String("chat"))
        return Place::Chat;
    if (name == QLatin1String("output"))
        return Place::Output;
    if (name == QLatin1String("status"))
        return Place::Status;
    qFatal("unknown place %s", qPrintable(name));
}

// Finds the event by asking eventKey for each one's key, so the keys are not spelled out a second
// time here. A new event has to be added to this list, and to the one in events(), before the
// tables can use it.
Event eventOf(const QString &name)
{
    for (Event e : {Event::Disconnected, Event::GaveUp, Event::Rejected, Event::Reconnected, Event::Silent})
        if (AlertRules::eventKey(e) == name)
            return e;
    qFatal("unknown event %s", qPrintable(name));
}

// Writes an alert the way the limit table spells it: at 10000, rule "chat:admin", text "admin 4"
// and 2 more give "10000 chat:admin | admin 4 | +2".
QString describe(qint64 at, const AlertRules::Alert &alert)
{
    return QString::number(at) + u' ' + alert.rule + QStringLiteral(" | ") + alert.text + QStringLiteral(" | +")
           + QString::number(alert.more);
}
} // namespace

// Each test slot with a partner ending in _data runs once per row of that table. The tests make
// their own AlertRules, so no window or held count passes from one row to the next.
class TestAlertRules : public QObject
{
    Q_OBJECT
private slots:
    void matching_data();
    void matching();
    void problems_data();
    void problems();
    void events_data();
    void events();
    void limit_data();
    void limit();
    void longLinesAreCut();
    void loadingAgainForgetsWhatWasHeld();
    void costlyRuleIsSwitchedOff_data();
    void costlyRuleIsSwitchedOff();
    void urgencyFitsTheEvent_data();
    void urgencyFitsTheEvent();
    void printable_data();
    void printable();
};

void TestAlertRules::matching_data()
{
    // The rules, a line and where it went: the rule that alerts, or empty when none does.
    QTest::addColumn<QStringList>("rules");
    QTest::addColumn<QString>("place");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("alerting");

    const QStringList admin{QStringLiteral("chat:admin")};
    QTest::newRow("chat word, any case") << admin << "chat" << "[12:01] Bob CHAT: ADMIN please" << "chat:admin";
    QTest::newRow("chat word inside a word") << admin << "chat" << "Bob: administrators?" << "chat:admin";
    QTest::newRow("chat rule, output line") << admin << "output" << "admin logged in" << "";
    QTest::newRow("chat rule, status line") << admin << "status" << "INFO: admin" << "";
    QTest::newRow("chat rule, no match") << admin << "chat" << "Bob: hello" << "";
    const QStringList output{QStringLiteral("output:Exception")};
    QTest::newRow("output rule, output line") << output << "output" << "Unhandled exception in PF 3" << "output:Exception";
    QTest::newRow("output rule, chat line") << output << "chat" << "Bob: exception!" << "";
    const QStringList any{QStringLiteral("any:crash")};
    QTest::newRow("any: output") << any << "output" << "crash dump written" << "any:crash";
    QTest::newRow("any: chat") << any << "chat" << "Bob: it crashed? crash!" << "any:crash";
    QTest::newRow("any: status") << any << "status" << "INFO: Playfield crash" << "any:crash";
    // The place is compared without its blanks and capitals, yet the alert names the rule exactly
    // as it was written.
    QTest::newRow("place in capitals and blanks") << QStringList{QStringLiteral(" Chat :admin")} << "chat"
                                                  << "admin!" << " Chat :admin";
    // The blanks around the pattern are dropped before matching: "xadminx" has none around "admin"
    // and still alerts.
    QTest::newRow("blanks around the pattern") << QStringList{QStringLiteral("chat:  admin  ")} << "chat"
                                               << "xadminx" << "chat:  admin  ";
    // The first colon ends the place; later ones belong to the pattern, which here is "ERR: disk".
    QTest::newRow("colon inside the pattern") << QStringList{QStringLiteral("output:ERR: disk")} << "output"
                                              << "ERR: disk full" << "output:ERR: disk";
    QTest::newRow("colon pattern, other text") << QStringList{QStringLiteral("output:ERR: disk")} << "output"
                                               << "ERR disk full" << "";
    QTest::newRow("plain dot is a dot") << QStringList{QStringLiteral("chat:a.c")} << "chat" << "abc" << "";
    QTest::newRow("regex dot is any") << QStringList{QStringLiteral("chat:/a.c/")} << "chat" << "xAbCx"
                                      << "chat:/a.c/";
    // The expression ignores case as plain text does: "player" satisfies "Player". The anchors
    // then demand the whole line, which is why the next row, with " the game" after "joined",
    // stays silent.
    QTest::newRow("regex anchors") << QStringList{QStringLiteral("output:/^Player \\w+ joined$/")} << "output"
                                   << "player Ann joined" << "output:/^Player \\w+ joined$/";
    QTest::newRow("regex anchors, no match") << QStringList{QStringLiteral("output:/^Player \\w+ joined$/")}
                                             << "output" << "Player Ann joined the game" << "";
    QTest::newRow("one slash is plain text") << QStringList{QStringLiteral("chat:/help")} << "chat"
                                             << "Bob: /HELP me" << "chat:/help";
    // An expression needs a slash at both ends. Read as one, "he.p" would find "help"; as plain
    // text the dot has to be in the line.
    QTest::newRow("one slash, not a regex") << QStringList{QStringLiteral("chat:/he.p")} << "chat" << "/help" << "";
    // The order of the rules decides. Both match "foo" in the output, and the line gives one
    // alert, named after the first; in the next row the first rule does not look at chat, so the
    // second takes the line.
    QTest::newRow("first matching rule takes the line")
        << QStringList{QStringLiteral("output:foo"), QStringLiteral("any:foo")} << "output" << "foo" << "output:foo";
    QTest::newRow("later rule where the first does not look")
        << QStringList{QStringLiteral("output:foo"), QStringLiteral("any:foo")} << "chat" << "foo" << "any:foo";
    QTest::newRow("invalid regex skipped, the next one works")
        << QStringList{QStringLiteral("chat:/(admin/"), QStringLiteral("chat:admin")} << "chat" << "(admin"
        << "chat:admin";
    QTest::newRow("unknown place skipped") << QStringList{QStringLiteral("chta:admin")} << "chat" << "admin" << "";
    // Every line contains the empty string, so a rule without a pattern would alert on everything
    // if it were kept. The same goes for the empty expression in the next row.
    QTest::newRow("empty pattern matches nothing") << QStringList{QStringLiteral("any:")} << "output" << "x" << "";
    QTest::newRow("empty regex matches nothing") << QStringList{QStringLiteral("any://")} << "output" << "x" << "";
    QTest::newRow("no rules") << QStringList{} << "chat" << "admin" << "";
    QTest::newRow("non-latin case") << QStringList{QStringLiteral("chat:ÄRGER")} << "chat" << "so ein ärger"
                                    << "chat:ÄRGER";
}

void TestAlertRules::matching()
{
    QFETCH(QStringList, rules);
    QFETCH(QString, place);
    QFETCH(QString, line);
    QFETCH(QString, alerting);
    AlertRules alerts;
    // The events value is given but empty, so no event is switched on and the rules are tested
    // alone.
    alerts.load(rules, QString());
    const auto alert = alerts.line(placeOf(place), line, 1000);
    // No alert is compared as an empty string, so one column serves rows that alert and rows that
    // do not.
    QCOMPARE(alert ? alert->rule : QString(), alerting);
    if (alert) {
        // These lines are short enough to come through uncut, and the first alert of a fresh
        // AlertRules has nothing held to count.
        QCOMPARE(alert->text, line);
        QCOMPARE(alert->more, 0);
        QVERIFY(!alert->event);
    }
}

void TestAlertRules::problems_data()
{
    // What load reports: each problem's start, in order.
    QTest::addColumn<QStringList>("rules");
    QTest::addColumn<QString>("events");
    QTest::addColumn<QStringList>("problems");
    QTest::addColumn<int>("rulesKept");

    // The part shared by the messages about skipped rules. The rows add the rule and the start of
    // the reason in brackets; the test compares beginnings, so the rest of the reason is left
    // open.
    const QString skipped = QStringLiteral(": Alarmregel übersprungen / Alert rule skipped: ");
    QTest::newRow("good rules") << QStringList{QStringLiteral("chat:admin"), QStringLiteral("any:/a+b/")} << kAbsent
                                << QStringList{} << 2;
    QTest::newRow("unclosed group") << QStringList{QStringLiteral("chat:/(admin/"), QStringLiteral("chat:x")}
                                    << kAbsent << QStringList{skipped + "chat:/(admin/ ("} << 1;
    QTest::newRow("unknown place") << QStringList{QStringLiteral("chats:admin")} << kAbsent
                                   << QStringList{skipped + "chats:admin (Ort nicht"} << 0;
    QTest::newRow("no colon") << QStringList{QStringLiteral("admin")} << kAbsent
                              << QStringList{skipped + "admin (Ort nicht"} << 0;
    QTest::newRow("empty pattern") << QStringList{QStringLiteral("chat: ")} << kAbsent
                                   << QStringList{skipped + "chat:  (leeres Muster"} << 0;
    QTest::newRow("empty item") << QStringList{QString()} << kAbsent << QStringList{skipped + " (Ort nicht"} << 0;
    QTest::newRow("unknown event") << QStringList{} << "disconnected, lost ,rejected"
                                   << QStringList{": Alarmereignis unbekannt / Unknown alert event: lost"} << 0;
    // The expression itself is valid syntax. It is refused because it brings a match limit of its
    // own, which would interfere with the budget that costlyRuleIsSwitchedOff relies on.
    QTest::newRow("a limit of its own") << QStringList{QStringLiteral("any:/(*LIMIT_MATCH=99999999)(a+)+$/")} << kAbsent
                                        << QStringList{skipped + "any:/(*LIMIT_MATCH=99999999)(a+)+$/ (eigene Grenze"} << 0;
    // Problems with rules come first, in the order of the rules, then those with events. Of the
    // three rules only "chat:ok" is kept.
    QTest::newRow("several, in order")
        << QStringList{QStringLiteral("x:y"), QStringLiteral("chat:ok"), QStringLiteral("any:/[/")} << "boom"
        << QStringList{skipped + "x:y (", skipped + "any:/[/ (", ": Alarmereignis unbekannt / Unknown alert event: boom"}
        << 1;
}

void TestAlertRules::problems()
{
    QFETCH(QStringList, rules);
    QFETCH(QString, events);
    QFETCH(QStringList, problems);
    QFETCH(int, rulesKept);
    AlertRules alerts;
    const QStringList got = alerts.load(rules, eventsValue(events));
    // The sizes are compared first because the loop indexes both lists; a mismatch leaves the test
    // here.
    QCOMPARE(got.size(), problems.size());
    for (qsizetype i = 0; i < got.size(); ++i)
        QVERIFY2(got[i].startsWith(problems[i]), qPrintable(got[i]));
    QCOMPARE(alerts.ruleCount(), rulesKept);
}

void TestAlertRules::events_data()
{
    // The value of "Events=" and the events that alert then.
    QTest::addColumn<QString>("events");
    QTest::addColumn<QStringList>("alerting");

    // What alerts when nothing was chosen: reconnected and silent have to be asked for by name.
    const QStringList three{"disconnected", "gaveup", "rejected"};
    QTest::newRow("absent") << kAbsent << three;
    QTest::newRow("empty: none") << "" << QStringList{};
    QTest::newRow("only reconnected") << "reconnected" << QStringList{"reconnected"};
    QTest::newRow("blanks and capitals") << " GaveUp , Rejected " << QStringList{"gaveup", "rejected"};
    QTest::newRow("all four") << "disconnected,gaveup,rejected,reconnected"
                              << QStringList{"disconnected", "gaveup", "rejected", "reconnected"};
    QTest::newRow("empty parts") << ",,disconnected," << QStringList{"disconnected"};
    // The expected list follows the order of the loop in events(), not that of the value, so
    // disconnected comes first.
    QTest::newRow("silent, asked for") << "silent,disconnected" << QStringList{"disconnected", "silent"};
    QTest::newRow("an unknown one among them") << "disconnected,lost" << QStringList{"disconnected"};
}

void TestAlertRules::events()
{
    QFETCH(QString, events);
    QFETCH(QStringList, alerting);
    AlertRules alerts;
    alerts.load({}, eventsValue(events));
    QStringList got;
    for (Event e : {Event::Disconnected, Event::GaveUp, Event::Rejected, Event::Reconnected, Event::Silent}) {
        const auto alert = alerts.event(e, 0);
        // alerts(e) must agree with what event() does. All events can share the time 0 because
        // each kind has a window of its own.
        QCOMPARE(alerts.alerts(e), alert.has_value());
        if (!alert)
            continue;
        got << alert->rule;
        QVERIFY(alert->event);
        QCOMPARE(alert->text, AlertRules::eventWords(e));
    }
    QCOMPARE(got, alerting);
}

void TestAlertRules::limit_data()
{
    // Steps "<ms> <place> <line>", "<ms> event <key>" or "<ms> due". Before each step the held
    // counts due by then are asked for, as the page's timer does, unless the time ends in "!" (the
    // line came before the timer). The alerts as "<ms> <rule> | <text> | +<more>".
    QTest::addColumn<QStringList>("rules");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("alerts");
    QTest::addColumn<QString>("nextDue");   // after the last step; empty: nothing held

    const QStringList admin{QStringLiteral("chat:admin")};
    QTest::newRow("one line") << admin << QStringList{"0 chat admin?"} << QStringList{"0 chat:admin | admin? | +0"}
                              << "";
    QTest::newRow("flood in one window")
        << admin << QStringList{"0 chat admin 1", "100 chat admin 2", "5000 chat admin 3", "9999 chat admin 4"}
        << QStringList{"0 chat:admin | admin 1 | +0"} << "10000";
    // The alert at 0 opens a window of 10000 ms. The lines at 100, 5000 and 9999 are held; at
    // 10000 the newest gives the text and the other two are the count, hence "admin 4" with +2.
    QTest::newRow("flood, then its window ends")
        << admin << QStringList{"0 chat admin 1", "100 chat admin 2", "5000 chat admin 3", "9999 chat admin 4", "10000 due"}
        << QStringList{"0 chat:admin | admin 1 | +0", "10000 chat:admin | admin 4 | +2"} << "";
    // A single held line is itself the text of the late alert, so there is nothing more to count.
    // The alert bears the time it was asked for, 12000, not the end of the window.
    QTest::newRow("one held line alone")
        << admin << QStringList{"0 chat admin 1", "3000 chat admin 2", "12000 due"}
        << QStringList{"0 chat:admin | admin 1 | +0", "12000 chat:admin | admin 2 | +0"} << "";
    // The late alert at 10000 starts a window up to 20000, so the line at 15000 is held and 19999
    // is still too early. Without that new window a steady flood would alert twice at each
    // window's end.
    QTest::newRow("the count's alert opens a new window")
        << admin << QStringList{"0 chat admin 1", "3000 chat admin 2", "10000 due", "15000 chat admin 3", "19999 due"}
        << QStringList{"0 chat:admin | admin 1 | +0", "10000 chat:admin | admin 2 | +0"} << "20000";
    // The window's end no longer belongs to it: 9999 would be held, 10000 alerts. With nothing
    // held in between, no due time is left over.
    QTest::newRow("a line after a quiet window alerts at once")
        << admin << QStringList{"0 chat admin 1", "10000 chat admin 2", "20000 chat admin 3"}
        << QStringList{"0 chat:admin | admin 1 | +0", "10000 chat:admin | admin 2 | +0", "20000 chat:admin | admin 3 | +0"}
        << "";
    // The line comes before the timer, so it takes the held lines along: "admin 4" is the text,
    // and 2 and 3 make +2. Nothing may remain for the timer, or they would be reported twice.
    QTest::newRow("a line at the window's end carries the held count")
        << admin << QStringList{"0 chat admin 1", "1 chat admin 2", "2 chat admin 3", "10000! chat admin 4"}
        << QStringList{"0 chat:admin | admin 1 | +0", "10000 chat:admin | admin 4 | +2"} << "";
    QTest::newRow("rules limit each other not")
        << QStringList{QStringLiteral("chat:admin"), QStringLiteral("output:error")}
        << QStringList{"0 chat admin", "1 output error", "2 chat admin again", "3 output error again", "10001 due"}
        << QStringList{"0 chat:admin | admin | +0", "1 output:error | error | +0",
                       "10001 chat:admin | admin again | +0", "10001 output:error | error again | +0"}
        << "";
    // The windows end at 10000 and 14000, and both hold a line. A timer needs the earlier end.
    QTest::newRow("earliest window is due first")
        << QStringList{QStringLiteral("chat:admin"), QStringLiteral("output:error")}
        << QStringList{"0 chat admin", "4000 output error", "5000 chat admin", "6000 output error"}
        << QStringList{"0 chat:admin | admin | +0", "4000 output:error | error | +0"} << "10000";
    // A line no rule takes leaves the window as it is, so at 10000 there is nothing to tell.
    QTest::newRow("lines no rule takes are not counted")
        << admin << QStringList{"0 chat admin", "1 chat hello", "2 output admin", "10000 due"}
        << QStringList{"0 chat:admin | admin | +0"} << "";
    // Rejected alerts at 1 although the window of disconnected is open. The two later disconnects
    // are held: one becomes the alert, the other its +1.
    QTest::newRow("events limited per kind")
        << QStringList{}
        << QStringList{"0 event disconnected", "1 event rejected", "2 event disconnected", "3 event disconnected",
                       "10000 due"}
        << QStringList{"0 disconnected | Verbindung verloren / Connection lost | +0",
                       "1 rejected | Passwort abgelehnt / Password rejected | +0",
                       "10000 disconnected | Verbindung verloren / Connection lost | +1"}
        << "";
    QTest::newRow("an event left out is not held")
        << QStringList{} << QStringList{"0 event reconnected", "1 event reconnected", "20000 due"} << QStringList{}
        << "";
}

void TestAlertRules::limit()
{
    QFETCH(QStringList, rules);
    QFETCH(QStringList, steps);
    QFETCH(QStringList, alerts);
    QFETCH(QString, nextDue);
    AlertRules rules_;
    // Rows of this table need rules that load without a problem. The events are the default three,
    // which is why reconnected counts as left out.
    QVERIFY(rules_.load(rules, std::nullopt).isEmpty());
    QStringList got;
    for (const QString &step : steps) {
        const QStringList parts = step.split(u' ');
        const bool beforeTimer = parts[0].endsWith(u'!');
        const qint64 at = parts[0].chopped(beforeTimer ? 1 : 0).toLongLong();
        // Plays the page's timer: due() is asked only once the earliest window has ended. A time
        // such as "10000!" skips this, so line() meets the held count itself.
        if (const auto due = rules_.nextDueMs(); !beforeTimer && due && *due <= at)
            for (const auto &alert : rules_.due(at))
                got << describe(at, alert);
        if (parts[1] == QLatin1String("due"))
            continue;
        std::optional<AlertRules::Alert> alert;
        if (parts[1] == QLatin1String("event"))
            alert = rules_.event(eventOf(parts[2]), at);
        else
            alert = rules_.line(placeOf(parts[1]), QStringView(step).mid(parts[0].size() + parts[1].size() + 2), at);
        if (alert)
            got << describe(at, *alert);
    }
    QCOMPARE(got, alerts);
    // Asked after the last step, this also shows that nothing stays held where the row says so.
    const auto due = rules_.nextDueMs();
    QCOMPARE(due ? QString::number(*due) : QString(), nextDue);
}

void TestAlertRules::longLinesAreCut()
{
    AlertRules alerts;
    alerts.load({QStringLiteral("output:needle")}, std::nullopt);
    const QString line = QStringLiteral("needle ") + QString(1000, u'x');
    const auto alert = alerts.line(Place::Output, line, 0);
    QVERIFY(alert);
    // The limit includes the ellipsis: the text is the line's first kMaxText - 1 characters and
    // the mark.
    QCOMPARE(alert->text.size(), AlertRules::kMaxText);
    QVERIFY(alert->text.endsWith(QChar(0x2026)));
    QVERIFY(line.startsWith(alert->text.chopped(1)));
    // A held one too.
    QVERIFY(!alerts.line(Place::Output, line, 1));
    const auto held = alerts.due(AlertRules::kWindowMs);
    QCOMPARE(held.size(), size_t(1));
    QCOMPARE(held[0].text, alert->text);
}

void TestAlertRules::loadingAgainForgetsWhatWasHeld()
{
    AlertRules alerts;
    alerts.load({QStringLiteral("chat:admin")}, std::nullopt);
    QVERIFY(alerts.line(Place::Chat, u"admin", 0));
    QVERIFY(!alerts.line(Place::Chat, u"admin", 1));
    QVERIFY(alerts.event(Event::Disconnected, 2));
    QVERIFY(!alerts.event(Event::Disconnected, 3));
    QVERIFY(alerts.nextDueMs());
    // The operator changed the rules: the new ones start afresh.
    alerts.load({QStringLiteral("chat:admin")}, std::nullopt);
    QVERIFY(!alerts.nextDueMs());
    QVERIFY(alerts.due(AlertRules::kWindowMs).empty());
    // At 4 the old window would still be open, so this alert shows that loading drops the windows
    // as well as the held lines.
    QVERIFY(alerts.line(Place::Chat, u"admin", 4));
    QVERIFY(alerts.event(Event::Disconnected, 5));
}

void TestAlertRules::costlyRuleIsSwitchedOff_data()
{
    QTest::addColumn<QString>("rule");
    QTest::addColumn<QString>("line");
    // Each backtracks far beyond the limit on its line; the first stays below the regular expression
    // library's own limit, so only the tool's budget stops it.
    QTest::newRow("nested plus, 22 letters") << "any:/(a+)+$/" << QString(22, u'a') + u'b';
    QTest::newRow("nested plus, 40 letters") << "any:/(a+)+$/" << QString(40, u'a') + u'b';
    // Unlike the rows above, this line does satisfy the pattern. The greedy groups would get there
    // only after sharing out the letters in very many ways, so the rule is stopped before it can
    // alert.
    QTest::newRow("twenty greedy groups, 3 KB") << "output:/(.*a){20}/" << QString(3000, u'a');
}

void TestAlertRules::costlyRuleIsSwitchedOff()
{
    QFETCH(QString, rule);
    QFETCH(QString, line);
    AlertRules alerts;
    // The costly rule stands first so that the others are reached only past it. One is an
    // expression and one plain text, to show that both kinds go on working.
    const QStringList rules{rule, QStringLiteral("any:/^needle \\d+$/"), QStringLiteral("output:haystack")};
    QVERIFY(alerts.load(rules, std::nullopt).isEmpty());
    // A line that the costly rule chokes on still reaches the rules after it.
    const auto first = alerts.line(Place::Output, line + QStringLiteral(" haystack"), 0);
    QVERIFY(first);
    QCOMPARE(first->rule, QStringLiteral("output:haystack"));
    // Taking the messages also empties the list, which the second call after the loop relies on.
    QCOMPARE(alerts.takeSwitchedOff(),
             QStringList{QStringLiteral(": Alarmregel abgeschaltet, zu aufwendig / Alert rule switched off, too costly: ") + rule});
    // Once: a thousand more such lines say nothing more, and the cheap expression still matches.
    for (int i = 1; i <= 1000; ++i)
        QVERIFY(!alerts.line(Place::Output, line, i));
    QVERIFY(alerts.takeSwitchedOff().isEmpty());
    const auto needle = alerts.line(Place::Output, u"needle 42", 2000);
    QVERIFY(needle);
    QCOMPARE(needle->rule, rules[1]);
    // Read anew, the rule is on again (the operator may have mended the line it choked on).
    alerts.load(rules, std::nullopt);
    // The result does not matter here; the line is fed in to make the rule exceed its budget
    // again.
    alerts.line(Place::Output, line, 3000);
    QCOMPARE(alerts.takeSwitchedOff().size(), 1);
}

void TestAlertRules::urgencyFitsTheEvent_data()
{
    QTest::addColumn<QString>("event");
    QTest::addColumn<int>("urgency");
    QTest::newRow("lost") << "disconnected" << 2;
    QTest::newRow("gave up") << "gaveup" << 2;
    QTest::newRow("rejected") << "rejected" << 2;
    QTest::newRow("reconnected is good news") << "reconnected" << 0;
    QTest::newRow("silent may be quiet") << "silent" << 1;
}

void TestAlertRules::urgencyFitsTheEvent()
{
    QFETCH(QString, event);
    QFETCH(int, urgency);
    AlertRules alerts;
    // All five events are named because reconnected and silent are off by default, and event()
    // would then return nothing.
    alerts.load({QStringLiteral("chat:admin")}, QStringLiteral("disconnected,gaveup,rejected,reconnected,silent"));
    const auto alert = alerts.event(eventOf(event), 0);
    QVERIFY(alert);
    QCOMPARE(int(alert->urgency), urgency);
    // Held and given later, it keeps its urgency; a rule's alert is normal.
    QVERIFY(!alerts.event(eventOf(event), 1));
    const auto held = alerts.due(AlertRules::kWindowMs);
    QCOMPARE(held.size(), size_t(1));
    QCOMPARE(int(held[0].urgency), urgency);
    // The rule's window is separate from the events' windows, so this line alerts at once.
    QCOMPARE(int(alerts.line(Place::Chat, u"admin", 0)->urgency), 1);
}

void TestAlertRules::printable_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("lines");
    QTest::addColumn<QString>("shown");
    QTest::newRow("plain") << "Global CHAT: Ann: hi" << true << "Global CHAT: Ann: hi";
    // A bell vanishes without leaving a blank; the one in "admin please" was there before.
    QTest::newRow("bell") << "admin\a\a please" << true << "admin please";
    QTest::newRow("colour codes") << "\x1b[1;31mCRASH\x1b[0m now" << true << "CRASH now";
    // The sequence goes as a whole, its text "0;owned" and the closing bell included. The next row
    // closes it with escape and backslash instead.
    QTest::newRow("title sequence with bell") << "a\x1b]0;owned\ab" << true << "ab";
    QTest::newRow("title sequence with ST") << "a\x1b]2;x\x1b\\b" << true << "ab";
    // The literal is split because "c" is a hexadecimal digit and would otherwise become part of
    // the "\x1b" escape. The C1 row below is split for the same reason, before its "2".
    QTest::newRow("single escape") << "a\x1b" "cb" << true << "ab";
    QTest::newRow("escape at the end") << "ab\x1b" << true << "ab";
    QTest::newRow("C1 CSI") << QString::fromUtf16(u"a\x009b" u"2Jb") << true << "ab";
    // With lines kept, CR and LF together become one line break, not a blank and a break.
    QTest::newRow("line kept") << "one\r\n\u2026 and 3 more" << true << "one\n\u2026 and 3 more";
    QTest::newRow("line in a summary") << "one\ntwo" << false << "one two";
    // "(NUL)" only marks the spot; the test swaps in the real text for this row. Tab and bare CR
    // become blanks, NUL and DEL vanish.
    QTest::newRow("tab, NUL, DEL, bare CR") << "a\tb(NUL)c\x7f\rd" << true << "a bc d";
}

void TestAlertRules::printable()
{
    QFETCH(QString, text);
    QFETCH(bool, lines);
    QFETCH(QString, shown);
    // QString literals stop at a NUL: the row's text is built with it.
    if (QTest::currentDataTag() == QLatin1String("tab, NUL, DEL, bare CR"))
        text = QString::fromUtf16(u"a\tb\0c\x7f\rd", 8);
    QCOMPARE(AlertRules::printable(text, lines), shown);
}

// No application object is needed, since the times are passed in and nothing waits for an event
// loop.
QTEST_APPLESS_MAIN(TestAlertRules)
#include "tst_alertrules.moc"
