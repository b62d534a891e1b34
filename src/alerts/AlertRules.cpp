#include "alerts/AlertRules.h"

#include <algorithm>

namespace {
constexpr AlertRules::Event kAllEvents[] = {AlertRules::Event::Disconnected, AlertRules::Event::GaveUp,
                                            AlertRules::Event::Rejected, AlertRules::Event::Reconnected};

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
    case Event::Reconnected: break;
    }
    return QStringLiteral("Wieder verbunden / Reconnected");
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
    return text.first(kMaxText - 1).toString() + QChar(0x2026);
}

QStringList AlertRules::load(const QStringList &items, const std::optional<QString> &events)
{
    QStringList problems;
    m_rules.clear();
    for (const QString &item : items) {
        const qsizetype colon = item.indexOf(u':');
        const QString where = (colon < 0 ? QString() : item.left(colon)).trimmed().toLower();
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
        const bool isRegex = pattern.size() >= 2 && pattern.startsWith(u'/') && pattern.endsWith(u'/');
        const QString body = isRegex ? pattern.mid(1, pattern.size() - 2) : pattern;
        // An empty pattern would match every line.
        if (body.isEmpty()) {
            problems << skipped(item, QStringLiteral("leeres Muster / empty pattern"));
            continue;
        }
        if (isRegex) {
            rule.regex = QRegularExpression(body, QRegularExpression::CaseInsensitiveOption);
            if (!rule.regex.isValid()) {
                problems << skipped(item, rule.regex.errorString() + QStringLiteral(", Position ")
                                              + QString::number(rule.regex.patternErrorOffset()));
                continue;
            }
            rule.regex.optimize();
        } else {
            rule.text = body;
        }
        m_rules.push_back(std::move(rule));
    }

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
    for (Limit &limit : m_eventLimits)
        limit = {};
    return problems;
}

bool AlertRules::Rule::matches(Place place, QStringView line) const
{
    const bool here = place == Place::Chat ? chat : place == Place::Output ? output : status;
    if (!here)
        return false;
    if (!text.isEmpty())
        return line.contains(text, Qt::CaseInsensitive);
    return regex.match(line).hasMatch();
}

std::optional<AlertRules::Alert> AlertRules::fire(Limit &limit, const QString &rule, QStringView text, bool event,
                                                  qint64 nowMs)
{
    if (limit.windowEnd && nowMs < *limit.windowEnd) {
        ++limit.held;
        limit.lastHeld = cut(text);
        return std::nullopt;
    }
    Alert alert{rule, cut(text), limit.held, event};
    limit.held = 0;
    limit.lastHeld.clear();
    limit.windowEnd = nowMs + kWindowMs;
    return alert;
}

std::optional<AlertRules::Alert> AlertRules::line(Place place, QStringView text, qint64 nowMs)
{
    for (Rule &rule : m_rules)
        if (rule.matches(place, text))
            return fire(rule.limit, rule.item, text, false, nowMs);
    return std::nullopt;
}

std::optional<AlertRules::Alert> AlertRules::event(Event event, qint64 nowMs)
{
    if (!m_events[int(event)])
        return std::nullopt;
    return fire(m_eventLimits[int(event)], eventKey(event), eventWords(event), true, nowMs);
}

std::optional<qint64> AlertRules::nextDueMs() const
{
    std::optional<qint64> next;
    const auto consider = [&](const Limit &limit) {
        if (limit.held > 0 && (!next || *limit.windowEnd < *next))
            next = limit.windowEnd;
    };
    for (const Rule &rule : m_rules)
        consider(rule.limit);
    for (const Limit &limit : m_eventLimits)
        consider(limit);
    return next;
}

std::vector<AlertRules::Alert> AlertRules::due(qint64 nowMs)
{
    std::vector<Alert> out;
    const auto flush = [&](Limit &limit, const QString &rule, bool event) {
        if (limit.held == 0 || nowMs < *limit.windowEnd)
            return;
        // The latest held line stands for the others; a new window starts with this alert.
        out.push_back(Alert{rule, limit.lastHeld, limit.held - 1, event});
        limit.held = 0;
        limit.lastHeld.clear();
        limit.windowEnd = nowMs + kWindowMs;
    };
    for (Rule &rule : m_rules)
        flush(rule.limit, rule.item, false);
    for (Event e : kAllEvents)
        flush(m_eventLimits[int(e)], eventKey(e), true);
    return out;
}
