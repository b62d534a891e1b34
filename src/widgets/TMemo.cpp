#include "widgets/TMemo.h"

#include "common/ProcessSetup.h"

#include <QFontMetricsF>
#include <QKeyEvent>
#include <QLabel>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>

#include <array>

namespace {
constexpr char16_t kCarriageReturnMark = u'\u240D';
constexpr char16_t kLineFeedMark = u'\u240A';
// A NUL is drawn as nothing, and it ends the text a screen reader is handed: shown as its mark, a
// person and a screen reader get the same character.
constexpr char16_t kNulMark = u'\u2400';
constexpr int kFrameMs = 16;
// Bounds one edit, so that a flood never holds the window for long.
constexpr qsizetype kMaxPending = 512 * 1024;
// A bounded memo's share of a frame: the receive path and the paint need the rest.
constexpr qint64 kSliceNs = 5'000'000;
constexpr qsizetype kMinSlice = 16 * 1024;
}

TMemo::TMemo(QWidget *parent) : QPlainTextEdit(parent)
{
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setTabChangesFocus(true);
}

namespace {
// Copies whole runs of ordinary characters at once; only line ends and separators are looked at.
// Returns the line ends it wrote.
qsizetype appendDocumentText(QString &out, QStringView text)
{
    qsizetype lineEnds = 0;
    const char16_t *s = text.utf16();
    const qsizetype n = text.size();
    qsizetype run = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = s[i];
        if (c != u'\r' && c != u'\n' && c != u'\0' && c != QChar::ParagraphSeparator && c != QChar::LineSeparator)
            continue;
        out.append(QStringView(s + run, i - run));
        if (c == u'\r') {
            if (i + 1 < n && s[i + 1] == u'\n') {
                out += u'\n';
                ++lineEnds;
                ++i;
            } else {
                out += QChar(kCarriageReturnMark);
            }
        } else if (c == u'\n') {
            out += QChar(kLineFeedMark);
        } else if (c == u'\0') {
            out += QChar(kNulMark);
        } else {
            // The document would break the line here; keep it on one line.
            out += u' ';
        }
        run = i + 1;
    }
    out.append(QStringView(s + run, n - run));
    return lineEnds;
}
} // namespace

QString TMemo::toDocumentText(const QString &text)
{
    QString out;
    out.reserve(text.size());
    appendDocumentText(out, text);
    return out;
}

void TMemo::setBound(TMemoBound bound)
{
    m_bound = bound;
    m_dropping = false;
    dropOldestLines(DropMode::All);
}

// Where the part of an appended text that can be kept starts: as if it were appended whole and then
// trimmed, but without the editor ever holding what would go at once. The text ends with a line end.
qsizetype TMemo::keptStart(QStringView documentText) const
{
    const qsizetype room = m_bound.characters;
    const qsizetype size = documentText.size();
    if (room <= 0 || size <= room)
        return 0;
    const qsizetype newestLine = documentText.lastIndexOf(u'\n', size - 2) + 1;
    if (size - newestLine > room) {
        // The newest line alone is too long: its end is kept, never half a surrogate pair.
        const qsizetype start = size - room;
        return documentText[start].isLowSurrogate() ? start + 1 : start;
    }
    const qsizetype start = size - m_bound.charactersAfterDrop();
    if (start >= newestLine)
        return newestLine;
    return documentText[start - 1] == u'\n' ? start : documentText.indexOf(u'\n', start) + 1;
}

bool TMemo::dropOldestLines(DropMode mode, qsizetype comingLines, qsizetype comingChars)
{
    QTextDocument *doc = document();
    // The empty block after the last line end holds no line, and the document counts its final
    // separator as a character.
    const qsizetype heldLines = doc->blockCount() - 1;
    const qsizetype heldChars = doc->characterCount() - 1;
    const qsizetype lines = heldLines + comingLines;
    const qsizetype chars = heldChars + comingChars;
    const bool startedBefore = m_dropping;
    if (mode == DropMode::Step && !m_dropping)
        return false;
    if (!m_dropping) {
        const bool overLines = m_bound.lines > 0 && lines > m_bound.lines;
        const bool overChars = m_bound.characters > 0 && chars > m_bound.characters;
        if (!overLines && !overChars)
            return false;
        m_dropping = true;
    }
    // Once past the bound, the oldest lines go until what the bound keeps is left. The editor compacts
    // its whole text buffer after an edit that removed text once the buffer is nine tenths full:
    // dropping a few lines with every edit made it copy all it holds nearly every edit (a flood ran at
    // a third of its speed); dropping tens of thousands of lines at a time leaves one copy per few
    // megabytes appended. Removing lines costs the editor per line; a bound with steps spreads a large
    // drop over turns of the event loop. Everything before `cut` goes; it is a block's start.
    int cut = 0;
    if (m_bound.lines > 0) {
        const qsizetype extra = lines - m_bound.linesAfterDrop();
        if (extra > 0)
            cut = extra < heldLines ? doc->findBlockByNumber(int(extra)).position() : int(heldChars);
    }
    if (m_bound.characters > 0) {
        const qsizetype extra = chars - m_bound.charactersAfterDrop();
        if (extra > 0) {
            const QTextBlock lastDropped = doc->findBlock(int(std::min(extra, heldChars) - 1));
            cut = std::max(cut, lastDropped.position() + lastDropped.length());
        }
    }
    // The newest line stays, even when typing or a later bound left it longer than the bound.
    QTextBlock newest = doc->lastBlock();
    if (newest.length() == 1 && newest.previous().isValid())
        newest = newest.previous();
    const int target = std::min(cut, newest.position());
    if ((comingLines > 0 || comingChars > 0) && cut > target) {
        // The coming text alone is more than is kept: what goes is known once it is in.
        m_dropping = false;
        return false;
    }
    cut = target;
    if (mode != DropMode::All && m_bound.dropStep > 0) {
        // Edits that append while older lines are still waiting leave them to the turns of the event
        // loop: the editor compacts its buffer whenever it is nearly full and text was removed, so the
        // older lines must go within a few turns, not over many edits.
        if (mode == DropMode::Edit && startedBefore)
            return false;
        const qsizetype step = m_bound.dropStep;
        cut = std::min(target, step < heldLines ? doc->findBlockByNumber(int(step)).position() : target);
    }
    if (cut >= target)
        m_dropping = false;
    if (cut <= 0)
        return false;
    // A held view stays on the text it shows: what goes from above it takes its lines off the
    // scroll position.
    int removedLines = 0;
    if (m_holdView)
        for (QTextBlock b = doc->begin(); b.isValid() && b.position() < cut; b = b.next())
            removedLines += std::max(1, b.lineCount());
    QScrollBar *bar = verticalScrollBar();
    const int heldValue = bar->value();
    QTextCursor top(doc);
    top.setPosition(cut, QTextCursor::KeepAnchor);
    top.removeSelectedText();
    if (m_holdView)
        bar->setValue(std::max(0, heldValue - removedLines));
    processsetup::largeBuffersInUse();
    if (m_dropping)
        dropLater();
    return true;
}

void TMemo::dropLater()
{
    if (!m_dropTimer) {
        m_dropTimer = new QTimer(this);
        m_dropTimer->setSingleShot(true);
        m_dropTimer->setInterval(0);
        connect(m_dropTimer, &QTimer::timeout, this, [this] {
            if (!m_dropping)
                return;
            QScrollBar *bar = verticalScrollBar();
            const bool atEnd = !m_holdView && bar->value() == bar->maximum();
            dropOldestLines(DropMode::Step);
            if (atEnd)
                bar->setValue(bar->maximum());
        });
    }
    m_dropTimer->start();
}

void TMemo::insertAtEnd(const QString &documentText)
{
    // A line too long for the bound is cut before it reaches the editor, so that it never holds more.
    const qsizetype start = keptStart(documentText);
    // Dropped at once, the older lines go before the text that passes the bound comes in: the
    // editor compacts its buffer after an edit that leaves text behind in a nearly full buffer, and
    // a compaction just squeezed it to the text it holds, so removing lines right after an append
    // that compacted made it copy everything a second time.
    if (m_bound.dropStep == 0) {
        const QStringView coming = QStringView(documentText).sliced(start);
        dropOldestLines(DropMode::All, coming.count(u'\n'), coming.size());
    }
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    QScrollBar *bar = verticalScrollBar();
    const int heldValue = bar->value();
    cursor.insertText(start == 0 ? documentText : documentText.mid(start));
    processsetup::textAppended(documentText.size() - start);
    if (m_holdView) {
        // The caret and the view stay where the operator left them.
        bar->setValue(heldValue);
        m_heldLines += QStringView(documentText).sliced(start).count(u'\n');
        dropOldestLines(DropMode::Edit);
        showHeldLines();
        return;
    }
    // A separate edit from the insertion: one edit spanning the whole document would make the editor
    // look at every block in it.
    dropOldestLines(DropMode::Edit);
    setTextCursor(cursor);
    bar->setValue(bar->maximum());
}

void TMemo::setHoldView(bool hold)
{
    if (hold == m_holdView)
        return;
    flushPending();
    m_holdView = hold;
    m_heldLines = 0;
    showHeldLines();
    if (!hold) {
        QTextCursor cursor(document());
        cursor.movePosition(QTextCursor::End);
        setTextCursor(cursor);
        verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    }
    emit holdViewChanged(hold);
}

void TMemo::showHeldLines()
{
    if (!m_holdView || m_heldLines == 0) {
        if (m_heldMarker)
            m_heldMarker->hide();
        return;
    }
    if (!m_heldMarker) {
        m_heldMarker = new QLabel(viewport());
        m_heldMarker->setAutoFillBackground(true);
        m_heldMarker->setFrameShape(QFrame::Box);
        m_heldMarker->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    m_heldMarker->setText(QStringLiteral("\u2193 %1 neue Zeilen / new lines").arg(m_heldLines));
    m_heldMarker->adjustSize();
    const QSize room = viewport()->size();
    m_heldMarker->move(room.width() - m_heldMarker->width() - 2, room.height() - m_heldMarker->height() - 2);
    m_heldMarker->show();
}

void TMemo::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_ScrollLock) {
        setHoldView(!m_holdView);
        event->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void TMemo::resizeEvent(QResizeEvent *event)
{
    QPlainTextEdit::resizeEvent(event);
    showHeldLines();
}

void TMemo::appendLine(const QString &text)
{
    flushPending();
    insertAtEnd(toDocumentText(text) + u'\n');
}

void TMemo::appendLineSoon(const QString &text)
{
    // One buffer, kept between edits: a flood would otherwise allocate and grow a fresh one each frame.
    if (m_pending.capacity() < kMaxPending + text.size() + 1)
        m_pending.reserve(m_pending.size() + kMaxPending + std::max<qsizetype>(text.size(), 32768) + 1);
    m_pendingLines += appendDocumentText(m_pending, text) + 1;
    m_pending += u'\n';
    if (!m_flushTimer) {
        m_flushTimer = new QTimer(this);
        m_flushTimer->setSingleShot(true);
        connect(m_flushTimer, &QTimer::timeout, this, &TMemo::flushPendingInTurns);
    }
    const bool bounded = m_bound.lines > 0 || m_bound.characters > 0;
    if (!bounded && m_pending.size() >= kMaxPending && !m_insertAfterDrop) {
        // Unbounded, everything goes into the editor: in edits of a bounded size.
        flushPendingInTurns();
        return;
    }
    // Should the frames not come for a while, what waits stays within the bound all the same.
    if ((m_bound.lines > 0 && m_pendingLines > 2 * m_bound.lines)
        || (m_bound.characters > 0 && pending().size() > 2 * m_bound.characters))
        trimPending();
    if (!m_flushTimer->isActive())
        m_flushTimer->start(kFrameMs);
}

void TMemo::trimPending()
{
    const QStringView waiting = pending();
    const bool overLines = m_bound.lines > 0 && m_pendingLines > m_bound.lines;
    const bool overChars = m_bound.characters > 0 && waiting.size() > m_bound.characters;
    if (!overLines && !overChars)
        return;
    // As the editor would after one edit with all of it: down to what the bound keeps, by lines and
    // by characters, whole lines, the newest one always.
    const qsizetype newestLine = waiting.lastIndexOf(u'\n', waiting.size() - 2) + 1;
    qsizetype start = 0;
    if (m_bound.lines > 0 && m_pendingLines > m_bound.linesAfterDrop()) {
        qsizetype skip = m_pendingLines - m_bound.linesAfterDrop();
        while (skip-- > 0)
            start = waiting.indexOf(u'\n', start) + 1;
    }
    if (overChars) {
        start = std::max(start, keptStart(waiting));
    } else if (m_bound.characters > 0 && waiting.size() > m_bound.charactersAfterDrop()) {
        const qsizetype from = waiting.size() - m_bound.charactersAfterDrop();
        start = std::max(start, waiting[from - 1] == u'\n' ? from : waiting.indexOf(u'\n', from) + 1);
    }
    if (start > newestLine && !(overChars && waiting.size() - newestLine > m_bound.characters))
        start = newestLine;
    const qsizetype dropped = waiting.first(start).count(u'\n');
    m_passedOver += dropped;
    if (m_holdView)
        m_heldLines += dropped;
    m_pendingLines -= dropped;
    m_pending.remove(0, m_pendingFrom + start);
    m_pendingFrom = 0;
    // What the editor holds is older still: it goes too.
    m_clearFirst = true;
}

void TMemo::takePending(qsizetype characters, qsizetype lines)
{
    m_pendingFrom += characters;
    m_pendingLines -= lines;
    if (m_pendingFrom >= m_pending.size()) {
        // The buffer is kept for the next frame, unless one huge line or a backlog made it far
        // larger than a frame needs.
        if (m_pending.capacity() > 2 * kMaxPending)
            m_pending = QString();
        else
            m_pending.resize(0);
        m_pendingFrom = 0;
        m_pendingLines = 0;
    } else if (m_pendingFrom > kMaxPending && 2 * m_pendingFrom > m_pending.size()) {
        m_pending.remove(0, m_pendingFrom);
        m_pendingFrom = 0;
    }
}

void TMemo::flushPendingInTurns()
{
    trimPending();
    if (m_clearFirst) {
        // Everything held is past the bound: it goes in a turn of its own, the waiting text follows.
        m_clearFirst = false;
        m_dropping = false;
        document()->clear();
        processsetup::largeBuffersInUse();
        m_flushTimer->start(0);
        return;
    }
    const QStringView waiting = pending();
    if (waiting.isEmpty())
        return;
    const bool bounded = m_bound.lines > 0 || m_bound.characters > 0;
    if (m_slice == 0)
        m_slice = kMaxPending / 4;
    // A bounded memo takes a slice a frame, whole lines; the rest waits, and what the bound would
    // drop before it is shown never goes in. Unbounded, all of it goes in.
    QStringView slice = waiting;
    if (bounded && waiting.size() > m_slice)
        slice = waiting.first(waiting.indexOf(u'\n', m_slice - 1) + 1);
    // Dropping tens of thousands of lines and appending half a megabyte each take the editor tens of
    // milliseconds: when the slice passes the bound, the drop has a turn of the event loop to itself
    // and the text goes in the next.
    if (m_bound.dropStep == 0 && !m_insertAfterDrop) {
        const QStringView coming = slice.sliced(keptStart(slice));
        if (dropOldestLines(DropMode::All, coming.count(u'\n'), coming.size())) {
            m_insertAfterDrop = true;
            m_flushTimer->start(0);
            return;
        }
    }
    m_insertAfterDrop = false;
    if (!bounded || slice.size() == waiting.size()) {
        flushPending();
        return;
    }
    QElapsedTimer clock;
    clock.start();
    const qsizetype lines = slice.count(u'\n');
    const qsizetype characters = slice.size();
    insertAtEnd(slice.toString());
    takePending(characters, lines);
    // The slice follows what the editor manages in its share of a frame.
    const qint64 ns = clock.nsecsElapsed();
    if (ns > kSliceNs * 3 / 2)
        m_slice = std::max(kMinSlice, m_slice * 3 / 4);
    else if (ns < kSliceNs / 2)
        m_slice = std::min(kMaxPending, m_slice * 5 / 4);
    m_flushTimer->start(kFrameMs);
}

void TMemo::flushPending()
{
    m_insertAfterDrop = false;
    if (m_flushTimer)
        m_flushTimer->stop();
    if (pending().isEmpty())
        return;
    trimPending();
    if (m_clearFirst) {
        m_clearFirst = false;
        m_dropping = false;
        document()->clear();
        processsetup::largeBuffersInUse();
    }
    insertAtEnd(m_pendingFrom == 0 ? m_pending : pending().toString());
    takePending(pending().size(), m_pendingLines);
}

QStringList TMemo::lines() const
{
    const_cast<TMemo *>(this)->flushPending();
    QStringList result;
    const QTextDocument *doc = document();
    // Lay every block out ourselves: the editor only lays out what it has shown.
    const qreal width = viewport()->width() - 2 * doc->documentMargin();
    QTextOption option = doc->defaultTextOption();
    option.setWrapMode(wordWrapMode());
    // Most lines are short Latin text: when the advances of its characters add up to well inside the
    // width, the line cannot wrap, and the costly layout (shaping, break search) is skipped.
    const QFontMetricsF metrics(font());
    std::array<qreal, 0x300> advance;
    advance.fill(-1);
    const auto surelyOneLine = [&](const QString &text) {
        qreal sum = 0;
        for (const QChar c : text) {
            const char16_t u = c.unicode();
            if (u < 0x20 || u >= advance.size())
                return false;
            if (advance[u] < 0)
                advance[u] = metrics.horizontalAdvance(c);
            sum += advance[u];
        }
        return sum <= 0.9 * width;
    };
    const QTextBlock last = doc->lastBlock();
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
        const QString blockText = block.text();
        if (block == last && blockText.isEmpty())
            break;
        if (blockText.isEmpty() || surelyOneLine(blockText)) {
            result << blockText;
            continue;
        }
        QTextLayout layout(blockText, font());
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            result << blockText.mid(line.textStart(), line.textLength());
        }
        layout.endLayout();
    }
    return result;
}

QString TMemo::text() const
{
    const_cast<TMemo *>(this)->flushPending();
    QString plain = toPlainText();
    plain.replace(u'\n', QStringLiteral("\r\n"));
    return plain;
}
