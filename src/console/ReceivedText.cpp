#include "console/ReceivedText.h"

#include <QStringMatcher>

namespace {
const QString kSentToAll = QStringLiteral("sent to all clients");
} // namespace

QStringView trimControl(QStringView text)
{
    qsizetype begin = 0, end = text.size();
    while (begin < end && text[begin].unicode() <= 32)
        ++begin;
    while (end > begin && text[end - 1].unicode() <= 32)
        --end;
    return text.sliced(begin, end - begin);
}

RoutedLine routeLine(QStringView line)
{
    RoutedLine r;
    // "INFO:" and " CHAT: " both end in a colon: one quick search for colons instead of a full
    // search per marker, as a flood brings hundreds of thousands of lines a second.
    for (qsizetype c = line.indexOf(u':'); c >= 0; c = line.indexOf(u':', c + 1)) {
        const QStringView upTo = line.first(c + 1);
        if (upTo.endsWith(u"INFO:"))
            r.setStatus = true;
        if (c + 1 < line.size() && line[c + 1] == u' ' && upTo.endsWith(u" CHAT:"))
            r.addChat = true;
    }
    bool show = !r.setStatus && !r.addChat;
    r.trimmed = trimControl(line);
    static const QStringMatcher sentToAll(kSentToAll);
    if (show && sentToAll.indexIn(line) >= 0)
        show = false;
    // Turning CR and LF into blanks and trimming leaves nothing exactly when the trimmed line is empty.
    if (r.trimmed.isEmpty())
        show = false;
    r.addOutput = show;
    return r;
}
