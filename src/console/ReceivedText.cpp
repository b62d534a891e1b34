#include "console/ReceivedText.h"

namespace {
const QString kInfo = QStringLiteral("INFO:");
const QString kChat = QStringLiteral(" CHAT: ");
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
    bool show = true;
    if (line.contains(kInfo)) {
        r.setStatus = true;
        show = false;
    }
    r.trimmed = trimControl(line);
    if (line.contains(kChat)) {
        r.addChat = true;
        show = false;
    }
    if (line.contains(kSentToAll))
        show = false;
    // Turning CR and LF into blanks and trimming leaves nothing exactly when the trimmed line is empty.
    if (r.trimmed.isEmpty())
        show = false;
    r.addOutput = show;
    return r;
}
