/*
 * Decides which lines and connection events become alerts and how often. load parses the rules and
 * event names into m_rules and m_events; line and event then look up what applies and pass it to
 * fire, which either alerts or holds the match in that rule's or event's Limit. The caller asks
 * nextDueMs when to come back and calls due then, which releases what was held. The times given to
 * these calls must come from one clock, since window ends are stored as absolute values. A call to
 * load starts all limits afresh.
 */
#include "alerts/AlertRules.h"

#include <algorithm>
#include <utility>

namespace {
// load recognises only the events listed here and due releases only these, so a new event needs an
// entry, a key in eventKey and a larger kEvents. The order is also that of the event alerts from
// due.
constexpr AlertRules::Event kAllEvents[] = {AlertRules::Event::Disconnected, AlertRules::Event::GaveUp,
                                            AlertRules::Event::Rejected, AlertRules::Event::Reconnected,
                                            AlertRules::Event::Silent};

QString skipped(const QString &item, const QString &why)
{
    return QStringLiteral(": Alarmregel übersprungen / Alert rule skipped: ") + item + QStringLiteral(" (") + why
           + u')';
}
} // namespace

QString AlertRules::eventKey(Event event)
{
    switch (event) {
    case Event::Disconnected: return QStringLiteral("disconnected");
    case Event::GaveUp: return QStringLiteral("gaveup");
    case Event::Rejected: return QStringLiteral("rejected");
    case Event::Silent: return QStringLiteral("silent");
    case Event::Reconnected: break;
    }
    return QStringLiteral("reconnected");
}

QString AlertRules::eventWords(Event event)
{
    switch (event) {
    case Event::Disconnected: return QStringLiteral("Verbindung verloren / Connection lost");
    case Event::GaveUp: return QStringLiteral("Wiederverbinden aufgegeben / Reconnecting gave up");
    case Event::Rejected: return QStringLiteral("Passwort abgelehnt / Password rejected");
    case Event::Silent: return QStringLiteral("Server still / Server silent");
    case Event::Reconnected: break;
    }
    return QStringLiteral("Wieder verbunden / Reconnected");
}

AlertRules::Urgency AlertRules::urgencyOf(Event event)
{
    switch (event) {
    case Event::Disconnected:
    case Event::GaveUp:
    case Event::Rejected: return Urgency::Critical;   // the server is out of reach until the operator acts
    case Event::Silent: return Urgency::Normal;       // it may only be quiet
    case Event::Reconnected: break;
    }
    return Urgency::Low;   // good news
}

// Copies character by character and skips whole escape sequences by moving i onto their last
// character, from where the loop steps on. ESC [ 3 1 m followed by "red" gives "red". A sequence
// that never ends swallows the rest of the text.
QString AlertRules::printable(QStringView text, bool lines)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c == 0x1b || c == 0x9b) {
            // ESC [ … final (CSI), ESC ] … BEL or ESC \ (OSC and its kin), ESC and one more character.
            const bool csi = c == 0x9b || (i + 1 < text.size() && text[i + 1] == u'[');
            const bool string = c == 0x1b && i + 1 < text.size()
                                && (text[i + 1] == u']' || text[i + 1] == u'P' || text[i + 1] == u'_' || text[i + 1] == u'^');
            // Moves from ESC to the character after it, so both forms of CSI go on from the same
            // point; the single character 0x9b needs no step.
            i += (c == 0x1b) ? 1 : 0;
            if (csi) {
                while (i + 1 < text.size() && !(text[i + 1].unicode() >= 0x40 && text[i + 1].unicode() <= 0x7e))
                    ++i;
                ++i;
            } else if (string) {
                while (i + 1 < text.size() && text[i + 1] != u'\a' && text[i + 1].unicode() != 0x1b)
                    ++i;
                ++i;
                if (i < text.size() && text[i].unicode() == 0x1b)
                    ++i;   // ESC \ ends it
            }
            continue;
        }
        if (c == u'\n' && lines) {
            out += u'\n';
            continue;
        }
        // With line breaks kept, CR LF becomes one break. A CR standing alone falls through and
        // becomes a blank.
        if (c == u'\r' && lines && i + 1 < text.size() && text[i + 1] == u'\n')
            continue;
        if (c < 0x20 || c == 0x7f || (c >= 0x80 && c < 0xa0)) {
            // A break or a tab separates words; a bell or a NUL is nothing.
            if (c == u'\t' || c == u'\n' || c == u'\r' || c == 0x0b || c == 0x0c)
                out += u' ';
            continue;
        }
        out += text[i];
    }
    return out;
}

QString AlertRules::moreText(qint64 more)
{
    const QString n = QString::number(more);
    return QStringLiteral("\u2026 und ") + n + QStringLiteral(" weitere / \u2026 and ") + n + QStringLiteral(" more");
}

QString AlertRules::defaultEvents()
{
    return QStringLiteral("disconnected,gaveup,rejected");
}

QString AlertRules::cut(QStringView text)
{
    if (text.size() <= kMaxText)
        return text.toString();
    // The ellipsis takes the place of the last character, so the result is exactly kMaxText long:
    // a line of 301 characters keeps 299 and gains the ellipsis.
    return text.first(kMaxText - 1).toString() + QChar(0x2026);
}

QStringList AlertRules::load(const QStringList &items, const std::optional<QString> &events)
{
    QStringList problems;
    m_rules.clear();
    for (const QString &item : items) {
        // Only the first colon separates place and pattern, so "chat:a:b" looks for "a:b". Without
        // a colon the place stays empty and the rule is skipped below.
        const qsizetype colon = item.indexOf(u':');
        const QString where = (colon < 0 ? QString() : item.left(colon)).trimmed().toLower();
        // A new rule applies to all three places; "chat" and "output" switch the other two off and
        // "any" leaves them as they are.
        Rule rule;
        rule.item = item;
        if (where == QLatin1String("chat"))
            rule.output = rule.status = false;
        else if (where == QLatin1String("output"))
            rule.chat = rule.status = false;
        else if (where != QLatin1String("any")) {
            problems << skipped(item, QStringLiteral("Ort nicht chat, output oder any / place not chat, output or any"));
            continue;
        }
        const QString pattern = item.mid(colon + 1).trimmed();
        // The size check keeps a lone "/" a plain text, as one slash would otherwise be both start
        // and end. "//" is an expression with an empty body and is skipped.
        const bool isRegex = pattern.size() >= 2 && pattern.startsWith(u'/') && pattern.endsWith(u'/');
        const QString body = isRegex ? pattern.mid(1, pattern.size() - 2) : pattern;
        // An empty pattern would match every line.
        if (body.isEmpty()) {
            problems << skipped(item, QStringLiteral("leeres Muster / empty pattern"));
            continue;
        }
        if (isRegex) {
            // The tool's own match limit stands first; one in the rule could raise it again.
            if (body.contains(QLatin1String("(*LIMIT_"))) {
                problems << skipped(item, QStringLiteral("eigene Grenze nicht erlaubt / own limit not allowed"));
                continue;
            }
            rule.regex = QRegularExpression(QStringLiteral("(*LIMIT_MATCH=%1)").arg(kMatchLimit) + body,
                                            QRegularExpression::CaseInsensitiveOption);
            if (!rule.regex.isValid()) {
                // The error offset counts from the start of the limit prefix, which the operator
                // never wrote. The prefix has 21 characters for a limit of 100000, so offset 25 is
                // reported as position 4 of the rule's own expression.
                const qsizetype prefix = QStringLiteral("(*LIMIT_MATCH=%1)").arg(kMatchLimit).size();
                problems << skipped(item, rule.regex.errorString() + QStringLiteral(", Position ")
                                              + QString::number(std::max<qsizetype>(0, rule.regex.patternErrorOffset() - prefix)));
                continue;
            }
            rule.regex.optimize();
        } else {
            rule.text = body;
        }
        m_rules.push_back(std::move(rule));
    }

    // An absent value takes the default events, but one that is present and empty switches every
    // event off.
    const QString chosen = events.value_or(defaultEvents());
    std::fill(std::begin(m_events), std::end(m_events), false);
    for (const QString &part : chosen.split(u',', Qt::SkipEmptyParts)) {
        const QString name = part.trimmed().toLower();
        if (name.isEmpty())
            continue;
        const auto *found = std::find_if(std::begin(kAllEvents), std::end(kAllEvents),
                                         [&](Event e) { return eventKey(e) == name; });
        if (found == std::end(kAllEvents))
            problems << QStringLiteral(": Alarmereignis unbekannt / Unknown alert event: ") + part.trimmed();
        else
            m_events[int(*found)] = true;
    }
    // The rules were rebuilt with empty limits above; the event limits live on in the object and
    // must be cleared here, or a window from before would hold back new events.
    for (Limit &limit : m_eventLimits)
        limit = {};
    m_switchedOff.clear();
    return problems;
}

AlertRules::Rule::Match AlertRules::Rule::matches(Place place, QStringView line) const
{
    const bool here = place == Place::Chat ? chat : place == Place::Output ? output : status;
    if (!here || off)
        return Match::No;
    // load fills text for plain patterns only and never with an empty one, so an empty text means
    // that regex is to be used.
    if (!text.isEmpty())
        return line.contains(text, Qt::CaseInsensitive) ? Match::Yes : Match::No;
    // A match that stopped at the limit comes back invalid.
    const QRegularExpressionMatch match = regex.match(line);
    // Only valid expressions get past load, so an invalid result comes from the matching, not from
    // the pattern.
    if (!match.isValid())
        return Match::OverLimit;
    return match.hasMatch() ? Match::Yes : Match::No;
}

QStringList AlertRules::takeSwitchedOff()
{
    return std::exchange(m_switchedOff, {});
}

// The window is closed at its start and open at its end: after an alert at 0, matches at 4000 and
// 7000 are held, and one at 10000 alerts at once with more = 2 and starts a window up to 20000.
// Held matches do not extend the window. The alert leaves with Normal urgency, which event then
// replaces.
std::optional<AlertRules::Alert> AlertRules::fire(Limit &limit, const QString &rule, QStringView text, bool event,
                                                  qint64 nowMs)
{
    if (limit.windowEnd && nowMs < *limit.windowEnd) {
        ++limit.held;
        limit.lastHeld = cut(text);
        return std::nullopt;
    }
    Alert alert{rule, cut(text), limit.held, event, Urgency::Normal};
    limit.held = 0;
    limit.lastHeld.clear();
    limit.windowEnd = nowMs + kWindowMs;
    return alert;
}

std::optional<AlertRules::Alert> AlertRules::line(Place place, QStringView text, qint64 nowMs)
{
    for (Rule &rule : m_rules) {
        switch (rule.matches(place, text)) {
        case Rule::Match::No: break;
        // The line ends at this rule even when fire holds it and returns nothing; later rules do
        // not see it.
        case Rule::Match::Yes: return fire(rule.limit, rule.item, text, false, nowMs);
        case Rule::Match::OverLimit:
            // Every line would cost it as much again, on every page: off until the rules are read anew.
            rule.off = true;
            m_switchedOff << QStringLiteral(": Alarmregel abgeschaltet, zu aufwendig / Alert rule switched off, too costly: ")
                                 + rule.item;
            // Only the switch is left here: the same line goes on to the rules after this one.
            break;
        }
    }
    return std::nullopt;
}

std::optional<AlertRules::Alert> AlertRules::event(Event event, qint64 nowMs)
{
    if (!m_events[int(event)])
        return std::nullopt;
    std::optional<Alert> alert = fire(m_eventLimits[int(event)], eventKey(event), eventWords(event), true, nowMs);
    if (alert)
        alert->urgency = urgencyOf(event);
    return alert;
}

std::optional<qint64> AlertRules::nextDueMs() const
{
    std::optional<qint64> next;
    const auto consider = [&](const Limit &limit) {
        // A held match exists only after fire has set windowEnd, so testing held first makes the
        // dereference valid.
        if (limit.held > 0 && (!next || *limit.windowEnd < *next))
            next = limit.windowEnd;
    };
    for (const Rule &rule : m_rules)
        consider(rule.limit);
    for (const Limit &limit : m_eventLimits)
        consider(limit);
    return next;
}

// Releases rules in their loaded order, then events. After an alert at 0 and matches held at 4000
// and 7000, a call at 10000 gives the text from 7000 with more = 1, since the shown line is not
// among the others. Each limit flushed is then silent for another full window, counted from nowMs
// rather than from the old end.
std::vector<AlertRules::Alert> AlertRules::due(qint64 nowMs)
{
    std::vector<Alert> out;
    const auto flush = [&](Limit &limit, const QString &rule, bool event, Urgency urgency) {
        if (limit.held == 0 || nowMs < *limit.windowEnd)
            return;
        // The latest held line stands for the others; a new window starts with this alert.
        out.push_back(Alert{rule, limit.lastHeld, limit.held - 1, event, urgency});
        limit.held = 0;
        limit.lastHeld.clear();
        limit.windowEnd = nowMs + kWindowMs;
    };
    for (Rule &rule : m_rules)
        flush(rule.limit, rule.item, false, Urgency::Normal);
    for (Event e : kAllEvents)
        flush(m_eventLimits[int(e)], eventKey(e), true, urgencyOf(e));
    return out;
}
