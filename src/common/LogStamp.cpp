/*
 * Formats date and time for log lines with zero-padded fields, using the separator found in the
 * locale's short time format.
 */
#include "common/LogStamp.h"
#include <QRegularExpression>

QChar timeSeparator(const QLocale &locale)
{
    const QString format = locale.timeFormat(QLocale::ShortFormat);
    qsizetype i = format.indexOf(QRegularExpression(QStringLiteral("[hH]")));
    if (i < 0)
        return u':';
    // Steps over the hour to the character behind it: "HH.mm" gives a dot. A letter, a quote or
    // the end of the format gives the colon.
    while (i < format.size() && (format[i] == u'h' || format[i] == u'H'))
        ++i;
    if (i < format.size() && !format[i].isLetter() && format[i] != u'\'')
        return format[i];
    return u':';
}

QString logStamp(const QDateTime &when, const QString &join, QChar separator)
{
    const QDate d = when.date();
    const QTime t = when.time();
    auto two = [](int v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
    return two(d.day()) + u'.' + two(d.month()) + u'.' + QStringLiteral("%1").arg(d.year(), 4, 10, QLatin1Char('0'))
        + join + two(t.hour()) + separator + two(t.minute()) + separator + two(t.second());
}
