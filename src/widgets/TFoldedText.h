#pragma once

#include <QByteArray>
#include <QObject>
#include <optional>

class QTextDocument;
class QTimer;

// A case-folded copy of a document's text, one byte per character, that follows every edit of the
// document: what a search through a long memo scans instead of asking the document for its text
// again and again. Characters whose folded form lies outside Latin-1 are held as a zero byte; a
// needle with such a character is not searched here.
//
// Started, it copies the text a slice at a time, so the window never waits for it; stopped, it lets
// go of its memory. Lines dropped from the top and edits inside the copy change it at once; text
// appended after it is copied when asked for (catchUp), so that the copy costs a flood nothing.
class TFoldedText : public QObject
{
    Q_OBJECT
public:
    explicit TFoldedText(QTextDocument *document, QObject *parent = nullptr);

    void start();
    void stop();
    // The copy holds the whole document, position for position; else it holds its beginning.
    bool ready() const;
    // Copies, in the background, what the document holds beyond the copy now.
    void catchUp();
    // What a copy of the document made now would hold; the copy is checked against it.
    void restart();

    // Text in the copy's form.
    static QByteArray foldAll(QStringView text);
    // A needle in the copy's form; empty when the copy cannot hold one of its characters.
    static std::optional<QByteArray> fold(QStringView text);

    // Where the first (last) match starting in [from, to) starts; -1 when there is none.
    qsizetype indexOf(const QByteArray &needle, qsizetype from, qsizetype to) const;
    qsizetype lastIndexOf(const QByteArray &needle, qsizetype from, qsizetype to) const;

    const QByteArray &text() const { return m_text; }

    // Small enough that the text taken from the document each time stays off the system's page
    // allocator.
    static constexpr int kChunkChars = 16 * 1024;
    static constexpr int kSliceMs = 4;

private:
    void copySlice();
    void changed(int position, int removed, int added);
    QByteArray foldedBetween(int from, int to) const;
    void makeRoom(qsizetype size);

    QTextDocument *m_document;
    QTimer *m_slice;
    QByteArray m_text;   // the document's first m_text.size() positions
    int m_target = 0;    // where the copying in the background stops
    bool m_running = false;
};
