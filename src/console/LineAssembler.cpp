#include "console/LineAssembler.h"

#include <algorithm>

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

LineAssembler::LineAssembler(qsizetype longestPiece) : m_longestPiece(std::max<qsizetype>(2, longestPiece)) {}

qsizetype LineAssembler::firstPiece(QStringView line, qsizetype longestPiece)
{
    const qsizetype n = longestPiece;
    return line[n - 1].isHighSurrogate() && line[n].isLowSurrogate() ? n - 1 : n;
}

void LineAssembler::handOn(QStringView line, Sink &sink) const
{
    while (line.size() > m_longestPiece) {
        const qsizetype n = firstPiece(line, m_longestPiece);
        sink.line(line.first(n));
        line = line.sliced(n);
    }
    sink.line(line);
}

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
            hold(chunk, sink);
            return;
        }
        m_held.append(chunk.first(end));
        const QString line = std::exchange(m_held, QString());
        handOn(line, sink);
        start = next;
    }
    for (qsizetype end = findLineEnd(chunk, start); end >= 0; end = findLineEnd(chunk, start)) {
        handOn(chunk.sliced(start, end - start), sink);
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
    // The pieces that are sure to come whatever follows go out now. A CR at the end may be the first
    // half of a line end, so it does not count yet.
    const QStringView sure = QStringView(m_held).first(m_held.size() - (m_held.endsWith(u'\r') ? 1 : 0));
    qsizetype cut = 0;
    while (sure.size() - cut > m_longestPiece) {
        const qsizetype n = firstPiece(sure.sliced(cut), m_longestPiece);
        sink.line(sure.sliced(cut, n));
        cut += n;
    }
    if (cut > 0)
        m_held.remove(0, cut);
}

void LineAssembler::flush(Sink &sink)
{
    if (m_held.isEmpty())
        return;
    const QString line = std::exchange(m_held, QString());
    handOn(line, sink);
}
