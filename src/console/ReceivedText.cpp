#include "console/ReceivedText.h"

namespace {
const QString kPasswordPrompt = QStringLiteral("Enter password:");
const QString kInfo = QStringLiteral("INFO:");
const QString kChat = QStringLiteral(" CHAT: ");
const QString kSentToAll = QStringLiteral("sent to all clients");
} // namespace

QString trimControl(const QString &text)
{
    qsizetype begin = 0, end = text.size();
    while (begin < end && text[begin].unicode() <= 32)
        ++begin;
    while (end > begin && text[end - 1].unicode() <= 32)
        --end;
    return begin == 0 && end == text.size() ? text : text.mid(begin, end - begin);
}

RoutedChunk routeChunk(const QString &chunk)
{
    RoutedChunk r;
    bool show = true;
    if (chunk == kPasswordPrompt) {
        r.answerPassword = true;
        show = false;
    }
    if (chunk.contains(kInfo)) {
        r.setStatus = true;
        show = false;
    }
    r.trimmed = trimControl(chunk);
    if (chunk.contains(kChat)) {
        r.addChat = true;
        show = false;
    }
    if (chunk.contains(kSentToAll))
        show = false;
    // Turning CR and LF into blanks and trimming leaves nothing exactly when the trimmed chunk is empty.
    if (r.trimmed.isEmpty())
        show = false;
    r.addOutput = show;
    return r;
}
