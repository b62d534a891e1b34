/*
 * Turns the settings' list of warning minutes into checked values, and these into lead times and
 * display texts.
 */
#include "jobs/RestartWarnings.h"

#include "common/LogStamp.h"
#include "common/IntConv.h"

#include <algorithm>
#include <functional>

RestartWarnings RestartWarnings::parse(const QString &text, int32_t intervalMinutes)
{
    RestartWarnings result;
    for (const QString &item : text.split(u',')) {
        const QString written = item.trimmed();
        if (written.isEmpty())
            continue;
        const std::optional<int32_t> value = tryStrToInt(written);
        // With an interval of 15, "15, 5,5,0,x" keeps 5 and ignores 15, 0 and x; the second 5 is
        // dropped without being listed as ignored.
        if (!value || *value <= 0 || *value >= intervalMinutes)
            result.ignored << written;
        else if (std::find(result.minutes.begin(), result.minutes.end(), *value) == result.minutes.end())
            result.minutes.push_back(*value);
    }
    std::sort(result.minutes.begin(), result.minutes.end(), std::greater<>());
    return result;
}

std::vector<uint32_t> RestartWarnings::leadsMs() const
{
    std::vector<uint32_t> leads;
    // 15 minutes give 900000 ms. The unsigned 32-bit product holds up to 71582 minutes.
    for (const int32_t m : minutes)
        leads.push_back(uint32_t(m) * 60000u);
    return leads;
}

QString restartWarningText(const QString &text, int32_t minutes)
{
    QString line = text.isEmpty()
        ? QStringLiteral("Neustart der Playfields in %1 Minute(n) / Playfields restart in %1 minute(s)")
        : text;
    // A text without "%1" goes out unchanged, and other percent signs in it are left alone.
    return line.replace(QStringLiteral("%1"), QString::number(minutes));
}

QString restartTimeText(const QDateTime &when, const QDateTime &now)
{
    // Pads to two digits, so five past nine reads 09:05.
    const auto twoDigits = [](int n) { return QString::number(n).rightJustified(2, u'0'); };
    const QString time = twoDigits(when.time().hour()) + timeSeparator() + twoDigits(when.time().minute());
    if (when.date() == now.date())
        return time;
    return when.toString(QStringLiteral("dd.MM.yyyy ")) + time;
}
