#include "app/TMemo.h"

#include <QFontMetricsF>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QTimer>

#include <array>

namespace {
constexpr char16_t kCarriageReturnMark = u'\u240D';
constexpr char16_t kLineFeedMark = u'\u240A';
constexpr int kFrameMs = 16;
// Bounds one edit, so that a flood never holds the window for long.
constexpr qsizetype kMaxPending = 512 * 1024;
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
void appendDocumentText(QString &out, QStringView text)
{
    const char16_t *s = text.utf16();
    const qsizetype n = text.size();
    qsizetype run = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = s[i];
        if (c != u'\r' && c != u'\n' && c != QChar::ParagraphSeparator && c != QChar::LineSeparator)
            continue;
        out.append(QStringView(s + run, i - run));
        if (c == u'\r') {
            if (i + 1 < n && s[i + 1] == u'\n') {
                out += u'\n';
                ++i;
            } else {
                out += QChar(kCarriageReturnMark);
            }
        } else if (c == u'\n') {
            out += QChar(kLineFeedMark);
        } else {
            // The document would break the line here; keep it on one line.
            out += u' ';
        }
        run = i + 1;
    }
    out.append(QStringView(s + run, n - run));
}
} // namespace

QString TMemo::toDocumentText(const QString &text)
{
    QString out;
    out.reserve(text.size());
    appendDocumentText(out, text);
    return out;
}

void TMemo::insertAtEnd(const QString &documentText)
{
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(documentText);
    setTextCursor(cursor);
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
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
        m_pending.reserve(kMaxPending + std::max<qsizetype>(text.size(), 32768) + 1);
    appendDocumentText(m_pending, text);
    m_pending += u'\n';
    if (m_pending.size() >= kMaxPending) {
        flushPending();
        return;
    }
    if (!m_flushTimer) {
        m_flushTimer = new QTimer(this);
        m_flushTimer->setSingleShot(true);
        m_flushTimer->setInterval(kFrameMs);
        connect(m_flushTimer, &QTimer::timeout, this, &TMemo::flushPending);
    }
    if (!m_flushTimer->isActive())
        m_flushTimer->start();
}

void TMemo::flushPending()
{
    if (m_flushTimer)
        m_flushTimer->stop();
    if (m_pending.isEmpty())
        return;
    insertAtEnd(m_pending);
    m_pending.resize(0);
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
