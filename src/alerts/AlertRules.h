#pragma once

#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <optional>
#include <vector>

// The alert rules of one server and when they fire: lines and connection events in, alerts out. No
// widgets, no timers: times are milliseconds on any steady clock, given by the caller.
//
// A rule is "<where>:<pattern>", where is `chat`, `output` or `any` (any place, the status line
// included); the pattern is a text found anywhere in the line, letter case ignored, or
// "/<regular expression>/", also without regard to case. A line is taken by the first rule that
// matches it, so one line never alerts twice.
//
// Never a storm: a rule (and each kind of event) alerts at most once per window of kWindowMs. What it
// matches meanwhile is held and counted; when the window ends (`due`, at `nextDueMs`) one alert
// carries the latest held line and the count of the others. A match after the window ended, before
// `due` was asked, alerts at once and carries the held count itself.
class AlertRules
{
public:
    static constexpr qint64 kWindowMs = 10000;
    // A line longer than this is cut for the alert: a notification is no place for a page of text.
    static constexpr qsizetype kMaxText = 300;

    enum class Place { Output, Chat, Status };
    enum class Event { Disconnected, GaveUp, Rejected, Reconnected, Silent };
    // How a notification asks for attention, as the freedesktop service's "urgency" hint counts.
    enum class Urgency { Low = 0, Normal = 1, Critical = 2 };
    // The most backtracking steps an expression may take on one line. A line costs every rule at most
    // a couple of milliseconds so; an expression that needs more is switched off for the run.
    static constexpr int kMatchLimit = 100000;

    struct Alert
    {
        QString rule;      // the rule as written, or the event's key ("disconnected")
        QString text;      // the line, or the event's words
        qint64 more = 0;   // further matches held back since the last alert of this rule
        bool event = false;
        Urgency urgency = Urgency::Normal;
        bool operator==(const Alert &) const = default;
    };

    // Takes the rules and the value of "Events=" (none: the key is absent), dropping what was held.
    // Returns one problem per rule or event name skipped, in words for the log.
    QStringList load(const QStringList &items, const std::optional<QString> &events);

    qsizetype ruleCount() const { return qsizetype(m_rules.size()); }
    bool alerts(Event event) const { return m_events[int(event)]; }

    // A line went to `place` at `nowMs`: an alert now, or none (no rule matched, or it was held).
    std::optional<Alert> line(Place place, QStringView text, qint64 nowMs);
    // A connection event at `nowMs`; none when the settings leave it out, or while it is held.
    std::optional<Alert> event(Event event, qint64 nowMs);
    // The rules switched off since the last call, each as its log line: their expression took more
    // than kMatchLimit steps on a line.
    QStringList takeSwitchedOff();
    // When the earliest held count is due; none while nothing is held.
    std::optional<qint64> nextDueMs() const;
    // The held counts whose window has ended by `nowMs`, each as one alert.
    std::vector<Alert> due(qint64 nowMs);

    // The event's name in "Events=" and its words in an alert.
    static QString eventKey(Event event);
    static QString eventWords(Event event);
    // "… und 37 weitere / … and 37 more"
    static QString moreText(qint64 more);
    // The value that stands for an absent "Events=".
    static QString defaultEvents();
    // `text` as an alert carries it: cut at kMaxText.
    static QString cut(QStringView text);
    // `text` as a notification may show it: escape sequences gone, tabs and other control characters
    // as blanks, line breaks kept only when `lines` is set (a bell or a colour code is nothing to read).
    static QString printable(QStringView text, bool lines);
    static Urgency urgencyOf(Event event);

private:
    struct Limit
    {
        std::optional<qint64> windowEnd;   // alerted last at windowEnd - kWindowMs
        qint64 held = 0;
        QString lastHeld;
    };
    struct Rule
    {
        QString item;
        bool chat = true;
        bool output = true;
        bool status = true;
        QString text;              // plain pattern, or empty for a regular expression
        QRegularExpression regex;
        Limit limit;
        bool off = false;          // its expression went over the match limit
        enum class Match { No, Yes, OverLimit };
        Match matches(Place place, QStringView line) const;
    };
    static constexpr int kEvents = 5;

    std::optional<Alert> fire(Limit &limit, const QString &rule, QStringView text, bool event, qint64 nowMs);

    std::vector<Rule> m_rules;
    bool m_events[kEvents] = {true, true, true, false, false};
    Limit m_eventLimits[kEvents];
    QStringList m_switchedOff;
};
