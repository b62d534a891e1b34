#include "widgets/TFoldedText.h"

#include <QElapsedTimer>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <array>
#include <cstring>

namespace {

// Every UTF-16 unit's folded byte, looked up rather than worked out: the copy folds millions of them.
const std::array<char, 0x10000> &foldTable()
{
    static const std::array<char, 0x10000> table = [] {
        std::array<char, 0x10000> t{};
        for (char32_t c = 0; c < 0x10000; ++c) {
            const char16_t folded = QChar(char16_t(c)).toCaseFolded().unicode();
            t[c] = folded <= 0xFF ? char(folded) : '\0';
        }
        return t;
    }();
    return table;
}

} // namespace

TFoldedText::TFoldedText(QTextDocument *document, QObject *parent)
    : QObject(parent), m_document(document), m_slice(new QTimer(this))
{
    m_slice->setSingleShot(true);
    m_slice->setInterval(0);
    connect(m_slice, &QTimer::timeout, this, &TFoldedText::copySlice);
    connect(document, &QTextDocument::contentsChange, this, &TFoldedText::changed);
}

void TFoldedText::start()
{
    if (m_running)
        return;
    m_running = true;
    restart();
}

void TFoldedText::stop()
{
    m_running = false;
    m_slice->stop();
    m_text = QByteArray();
}

void TFoldedText::restart()
{
    m_text.resize(0);
    if (m_running) {
        m_text.reserve(m_document->characterCount());
        catchUp();
    }
}

void TFoldedText::catchUp()
{
    m_target = m_document->characterCount() - 1;
    if (m_running && m_text.size() < m_target && !m_slice->isActive())
        m_slice->start();
}

bool TFoldedText::ready() const
{
    return m_running && m_text.size() == m_document->characterCount() - 1;
}

QByteArray TFoldedText::foldAll(QStringView text)
{
    QByteArray out(text.size(), Qt::Uninitialized);
    const std::array<char, 0x10000> &table = foldTable();
    char *byte = out.data();
    for (const QChar ch : text)
        *byte++ = table[ch.unicode()];
    return out;
}

std::optional<QByteArray> TFoldedText::fold(QStringView text)
{
    QByteArray out = foldAll(text);
    return out.contains('\0') ? std::nullopt : std::optional<QByteArray>(std::move(out));
}

QByteArray TFoldedText::foldedBetween(int from, int to) const
{
    QTextCursor c(m_document);
    c.setPosition(from);
    c.setPosition(to, QTextCursor::KeepAnchor);
    // Line ends come out as paragraph separators, one character each, so positions stay indexes.
    return foldAll(c.selectedText());
}

void TFoldedText::makeRoom(qsizetype size)
{
    // Grown in place, and by half at least: left to itself the array copies all it holds to grow.
    if (size > m_text.capacity())
        m_text.reserve(std::max(size, m_text.capacity() + m_text.capacity() / 2));
}

void TFoldedText::copySlice()
{
    if (!m_running)
        return;
    QElapsedTimer clock;
    clock.start();
    // Up to the end the text had when asked for, not chasing what a flood appends meanwhile.
    const int end = std::min(m_target, m_document->characterCount() - 1);
    while (m_text.size() < end) {
        const QByteArray folded = foldedBetween(int(m_text.size()), std::min(end, int(m_text.size()) + kChunkChars));
        makeRoom(m_text.size() + folded.size());
        m_text += folded;
        if (clock.elapsed() >= kSliceMs) {
            m_slice->start();
            return;
        }
    }
}

void TFoldedText::changed(int position, int removed, int added)
{
    if (!m_running)
        return;
    const qsizetype copied = m_text.size();
    // Beyond the copy, appends above all: taken when a search asks for them, so that an open field
    // costs a flood nothing.
    if (position >= copied)
        return;
    if (position + removed <= copied) {
        // Lines dropped from the top, typing: the copy changes the same way.
        if (added == 0) {
            m_text.remove(position, removed);
        } else {
            const QByteArray folded = foldedBetween(position, position + added);
            makeRoom(m_text.size() - removed + folded.size());
            m_text.replace(position, removed, folded);
        }
    } else {
        m_text.truncate(position);
    }
    // A change the copy cannot follow (the document reports some with its final separator): the
    // copy starts over.
    if (m_text.size() > m_document->characterCount() - 1)
        restart();
}

qsizetype TFoldedText::indexOf(const QByteArray &needle, qsizetype from, qsizetype to) const
{
    const qsizetype end = std::min(m_text.size(), to + needle.size() - 1);
    if (needle.isEmpty() || from >= end)
        return -1;
    const void *hit = ::memmem(m_text.constData() + from, size_t(end - from), needle.constData(), size_t(needle.size()));
    return hit ? static_cast<const char *>(hit) - m_text.constData() : -1;
}

qsizetype TFoldedText::lastIndexOf(const QByteArray &needle, qsizetype from, qsizetype to) const
{
    const qsizetype end = std::min(m_text.size(), to + needle.size() - 1);
    if (needle.isEmpty() || from >= end)
        return -1;
    const qsizetype at = QByteArrayView(m_text.constData() + from, end - from).lastIndexOf(QByteArrayView(needle));
    return at < 0 ? -1 : from + at;
}
