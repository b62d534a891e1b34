#include "console/LineAssembler.h"

namespace {
const QString kPasswordPrompt = QStringLiteral("Enter password:");

// The index of the CR of the first CR LF at or after `from`, or -1.
qsizetype findLineEnd(QStringView text, qsizetype from)
{
    for (;;) {
        const qsizetype lf = text.indexOf(u'\n', from);
        if (lf < 0)
            return -1;
        if (lf > 0 && text[lf - 1] == u'\r' && lf - 1 >= from)
            return lf - 1;
        from = lf + 1;
    }
}
} // namespace

void LineAssembler::feed(QStringView chunk, Sink &sink)
{
    if (chunk == kPasswordPrompt) {
        flush(sink);
        sink.passwordPrompt();
        return;
    }
    qsizetype start = 0;
    if (!m_held.isEmpty()) {
        // The held text ends at the first line end of the chunk, which may be a CR LF cut in two.
        qsizetype end;
        qsizetype next;
        if (m_held.endsWith(u'\r') && chunk.startsWith(u'\n')) {
            end = 0;
            next = 1;
            m_held.chop(1);
        } else {
            end = findLineEnd(chunk, 0);
            next = end + 2;
        }
        if (end < 0) {
            m_held.append(chunk);
            hold(QStringView(), sink);
            return;
        }
        m_held.append(chunk.first(end));
        const QString line = std::exchange(m_held, QString());
        sink.line(line);
        start = next;
    }
    for (qsizetype end = findLineEnd(chunk, start); end >= 0; end = findLineEnd(chunk, start)) {
        sink.line(chunk.sliced(start, end - start));
        start = end + 2;
    }
    hold(chunk.sliced(start), sink);
}

void LineAssembler::hold(QStringView rest, Sink &sink)
{
    if (!rest.isEmpty())
        m_held.append(rest);
    if (m_held == kPasswordPrompt) {
        m_held.clear();
        sink.passwordPrompt();
        return;
    }
    if (m_held.size() > kMaxHeld) {
        // A CR at the end may be the first half of a line end; it stays for the next chunk.
        const bool keepCr = m_held.endsWith(u'\r');
        const QString line = m_held.first(m_held.size() - (keepCr ? 1 : 0));
        m_held = keepCr ? QStringLiteral("\r") : QString();
        sink.line(line);
    }
}

void LineAssembler::flush(Sink &sink)
{
    if (m_held.isEmpty())
        return;
    const QString line = std::exchange(m_held, QString());
    sink.line(line);
}
