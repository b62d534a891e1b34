#include "app/TFoldedText.h"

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
        m_slice->start();
    }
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

void TFoldedText::copySlice()
{
    if (!m_running)
        return;
    QElapsedTimer clock;
    clock.start();
    const int end = m_document->characterCount() - 1;
    while (m_text.size() < end) {
        m_text += foldedBetween(int(m_text.size()), std::min(end, int(m_text.size()) + kChunkChars));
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
    if (position > copied) {
        m_slice->start();   // the copy takes it when it gets there
        return;
    }
    if (position + removed <= copied) {
        // Appends, lines dropped from the top, typing: the copy changes the same way at once, so
        // that a flood does not leave it behind.
        if (added == 0)
            m_text.remove(position, removed);
        else
            m_text.replace(position, removed, foldedBetween(position, position + added));
    } else {
        m_text.truncate(position);
    }
    // A change the copy cannot follow (the document reports some with its final separator): the
    // copy starts over.
    if (m_text.size() > m_document->characterCount() - 1)
        restart();
    else if (!m_slice->isActive() && !ready())
        m_slice->start();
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
