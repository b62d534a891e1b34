#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <vector>

// The warnings AutoRestart broadcasts before each restart, as the settings file lists them.
struct RestartWarnings
{
    // The key's text, comma-separated minutes ("15,5,1"), against an interval of that many minutes.
    // Whole numbers above 0 and below the interval are kept, largest first, each once; the rest are
    // returned as written, in their order. Empty items are nothing.
    static RestartWarnings parse(const QString &text, int32_t intervalMinutes);

    std::vector<int32_t> minutes;
    QStringList ignored;

    std::vector<uint32_t> leadsMs() const;
};

// The broadcast for a warning: every "%1" in the text stands for the minutes. An empty text is the
// default one.
QString restartWarningText(const QString &text, int32_t minutes);

// When the next restart comes, "hh:nn" with the locale's time separator; with the date in front
// ("dd.mm.yyyy hh:nn") when it is not on the day of `now`.
QString restartTimeText(const QDateTime &when, const QDateTime &now);
