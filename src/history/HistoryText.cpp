/*
 * Takes chat lines and status lines apart for the history and builds the rows of its CSV files.
 * The functions keep no results between calls; row() leaves the quoting of each value to field().
 */
#include "history/HistoryText.h"

#include <QRegularExpression>

namespace history {

ChatLine parseChat(const QString &line)
{
    static const QString marker = QStringLiteral(" CHAT: ");
    const qsizetype at = line.indexOf(marker);
    if (at < 0)
        return {QString(), line};
    const QString speaker = line.left(at).trimmed();
    QString text = line.mid(at + marker.size());
    // Global chat names the speaker after the marker.
    if (speaker == u"Global") {
        // "Global CHAT: Name: hi" leaves "Name: hi" here, split at 4. With nothing before the
        // colon, or no colon, the speaker stays "Global".
        const qsizetype colon = text.indexOf(QStringLiteral(": "));
        if (colon > 0)
            return {text.left(colon).trimmed(), text.mid(colon + 2)};
    }
    return {speaker, text};
}

std::optional<int> playerCount(const QString &statusLine)
{
    // At most six digits keep toInt() from overflowing; a longer number does not match at all.
    static const QRegularExpression count(QStringLiteral("\\b(\\d{1,6}) players?\\b"));
    const QRegularExpressionMatch match = count.match(statusLine);
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1).toInt();
}

namespace csv {

QString field(const QString &value, bool text)
{
    QString out = value;
    if (text && !out.isEmpty()) {
        const QChar first = out.front();
        if (first == u'=' || first == u'+' || first == u'-' || first == u'@' || first == u'\t' || first == u'\r')
            out.prepend(u'\'');
    }
    // Comes after the apostrophe is added, so that it lands inside the quotes: =1,2 becomes
    // "'=1,2".
    if (out.contains(u',') || out.contains(u'"') || out.contains(u'\n') || out.contains(u'\r')) {
        out.replace(u'"', QStringLiteral("\"\""));
        return u'"' + out + u'"';
    }
    return out;
}

QString row(const QStringList &fields, bool text)
{
    QStringList out;
    for (const QString &f : fields)
        out << field(f, text);
    return out.join(u',') + QStringLiteral("\r\n");
}

} // namespace csv

} // namespace history
