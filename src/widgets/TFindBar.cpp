/*
 * Runs a resumable search over a memo's document. needleEdited, findNext and findPrevious hand a
 * starting place to start; runSlice then repeats step until finish is reached or the time is up,
 * and a zero timer carries on from there. What has to outlast a turn lies in m_search, whose
 * cursors move with the document, so step reads positions from them anew. finish publishes the
 * result: selection, colour, anchor or m_outcome, marks, then the signal. Marking the matches in
 * view is a separate path, also driven by scrolling, resizing and edits.
 */
#include "widgets/TFindBar.h"

#include "widgets/SingleLine.h"

#include "widgets/TFoldedText.h"

#include <QElapsedTimer>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QStyle>
#include <QTextDocument>
#include <QTimer>
#include <algorithm>

namespace {

// Limits the marks for one view. The current match is added after the counted loop, so it is
// marked even when the limit is reached.
constexpr int kMaxHighlights = 2000;

QString textBetween(QTextDocument *doc, int from, int to)
{
    QTextCursor c(doc);
    c.setPosition(from);
    c.setPosition(to, QTextCursor::KeepAnchor);
    // Line ends come out as paragraph separators, one character each, so indexes stay positions.
    return c.selectedText();
}

QTextCursor cursorAt(QTextDocument *doc, int position)
{
    QTextCursor c(doc);
    c.setPosition(position);
    return c;
}

} // namespace

TFindBar::TFindBar(QPlainTextEdit *memo) : QLineEdit(memo), m_memo(memo)
{
    setObjectName(memo->objectName() + QStringLiteral("Find"));
    setAccessibleName(QStringLiteral("Suchen / Find"));
    setPlaceholderText(QStringLiteral("Suchen / Find"));
    setStyleSheet(QStringLiteral("TFindBar[noMatch=\"true\"] { background-color: #5c2323; }"));
    hide();
    singleline::keep(this);   // a memo's line never holds a break: a pasted one would find nothing
    m_matcher.setCaseSensitivity(Qt::CaseInsensitive);
    m_folded = new TFoldedText(memo->document(), this);

    m_slice = new QTimer(this);
    m_slice->setSingleShot(true);
    m_slice->setInterval(0);
    connect(m_slice, &QTimer::timeout, this, &TFindBar::runSlice);
    m_highlight = new QTimer(this);
    m_highlight->setSingleShot(true);
    m_highlight->setInterval(0);
    connect(m_highlight, &QTimer::timeout, this, &TFindBar::updateHighlights);

    connect(this, &QLineEdit::textChanged, this, &TFindBar::needleEdited);
    // At once when the view moves, so that the memo paints the new view once, with its marks.
    connect(memo->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
        if (isVisible())
            updateHighlights();
    });
    connect(memo->document(), &QTextDocument::contentsChange, this, [this](int position, int removed, int added) {
        // characterCount includes the document's final separator. Ten characters appended to a
        // text of 100 give position 100, added 10 and end 110, which counts as an append. A pure
        // removal at position 0 sets neither flag: what is left was there before, so it brings no
        // new match.
        const int end = m_memo->document()->characterCount() - 1;
        if (removed == 0 && position + added >= end)
            m_appended = true;
        else if (!(position == 0 && added == 0))
            m_editedInside = true;
        scheduleHighlights();
    });
    memo->installEventFilter(this);
}

bool TFindBar::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_memo)
        return false;
    if (event->type() == QEvent::Resize) {
        place();
        scheduleHighlights();
    } else if (event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (key->matches(QKeySequence::Find)) {
            open();
            return true;
        }
        // These keys are taken from the memo while the field is shown; otherwise they keep their
        // usual meaning there. Returning true keeps the memo from handling the key as well.
        if (isVisible() && key->matches(QKeySequence::FindNext)) {
            findNext();
            return true;
        }
        if (isVisible() && key->matches(QKeySequence::FindPrevious)) {
            findPrevious();
            return true;
        }
        if (isVisible() && key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier) {
            dismiss();
            return true;
        }
    }
    return false;
}

void TFindBar::keyPressEvent(QKeyEvent *event)
{
    // Enter is consumed here and does not reach QLineEdit, so returnPressed is not emitted for it.
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    const bool shift = event->modifiers() & Qt::ShiftModifier;
    if ((enter && !shift) || event->matches(QKeySequence::FindNext))
        findNext();
    else if ((enter && shift) || event->matches(QKeySequence::FindPrevious))
        findPrevious();
    else if (event->key() == Qt::Key_Escape)
        dismiss();
    else if (event->matches(QKeySequence::Find))
        selectAll();
    else
        QLineEdit::keyPressEvent(event);
}

void TFindBar::open()
{
    // An open field just gets the focus back with its text selected; anchor and match stay. On a
    // fresh opening the anchor must be set and the field shown before needleEdited, which searches
    // from the one and marks matches only if the other is true.
    if (!isVisible()) {
        m_folded->start();
        m_anchor = cursorAt(m_memo->document(), viewTop());
        // needleEdited below gets the same needle again, which begins with itself: a valid outcome
        // would make it resume at the old match instead of the new anchor.
        m_outcome.valid = false;   // found from another place
        place();
        show();
        raise();
        if (!m_needle.isEmpty())
            needleEdited(m_needle);
    }
    setFocus(Qt::ShortcutFocusReason);
    selectAll();
}

void TFindBar::dismiss()
{
    // A search cut off here ends without the answered signal. The needle is kept, so that open can
    // look for it again.
    m_slice->stop();
    m_search.running = false;
    m_folded->stop();
    hide();
    setNoMatch(false);
    m_memo->setExtraSelections({});
    m_memo->setFocus(Qt::OtherFocusReason);
}

void TFindBar::findNext()
{
    if (m_needle.isEmpty())
        return;
    // Going on from the match's end skips overlapping ones: in "aaaa" the needle "aa" is found at
    // 0, then at 2.
    const int from = m_match.isNull() ? m_anchor.position() : m_match.selectionEnd();
    start(Direction::Forward, from, from, false, false);
}

void TFindBar::findPrevious()
{
    if (m_needle.isEmpty())
        return;
    // Matches starting below this one's start qualify, overlapping ones too: in "aaaa" the step
    // back from "aa" at 2 selects the one at 1.
    const int from = m_match.isNull() ? m_anchor.position() : m_match.selectionStart();
    start(Direction::Backward, from, from, false, false);
}

void TFindBar::needleEdited(const QString &text)
{
    m_needle = text;
    // A search still running must end before the needle changes, since step reads the needle, the
    // matcher and the folded form together.
    m_slice->stop();
    m_search.running = false;
    m_matcher.setPattern(text);
    m_foldedNeedle = TFoldedText::fold(text);
    if (text.isEmpty()) {
        m_match = QTextCursor();
        m_outcome.valid = false;
        setNoMatch(false);
        updateHighlights();
        return;
    }
    // A match of the longer needle is a match of the shorter one it begins with: where the search
    // for that found nothing, this one need not look again.
    const Outcome &o = m_outcome;
    if (o.valid && text.startsWith(o.needle, Qt::CaseInsensitive) && !m_editedInside) {
        if (!o.found && !m_appended) {
            // finish reads this flag, and only a typed search has its outcome recorded for the
            // next longer needle.
            m_search.typed = true;
            finish(-1);
            return;
        }
        // With the anchor at 100 and "er" found at 500, "err" cannot start between them, so the
        // search resumes at 500. If the earlier search had gone round, text appended since lies
        // ahead of that match in search order and has to be looked at first, so it begins again at
        // the anchor.
        if (o.found && !(o.wrapped && m_appended)) {
            const int anchor = m_anchor.position();
            start(Direction::Forward, anchor, o.at.position(), o.wrapped, true);
            return;
        }
    }
    start(Direction::Forward, m_anchor.position(), m_anchor.position(), false, true);
}

void TFindBar::start(Direction direction, int from, int frontier, bool wrapped, bool typed)
{
    QTextDocument *doc = m_memo->document();
    m_search.running = true;
    m_search.direction = direction;
    m_search.from = cursorAt(doc, from);
    m_search.frontier = cursorAt(doc, frontier);
    m_search.end = QTextCursor(doc);
    m_search.end.movePosition(QTextCursor::End);
    // Text appended while the search runs is not chased: a flood could outrun it.
    m_search.end.setKeepPositionOnInsert(true);
    m_search.wrapped = wrapped;
    m_search.typed = typed;
    m_editedInside = m_appended = false;
    // The copy catches up through its own timer, so the slice run next still sees it as it was.
    m_folded->catchUp();
    // The first slice runs at once: a short search has finished, and answered has been emitted,
    // before this returns.
    runSlice();
}

void TFindBar::runSlice()
{
    if (!m_search.running)
        return;
    QElapsedTimer clock;
    clock.start();
    // The clock is read after a step, so every turn makes progress, however slow the piece was.
    do {
        if (step())
            return;
    } while (clock.elapsed() < kSliceMs);
    m_slice->start();
}

bool TFindBar::step()
{
    QTextDocument *doc = m_memo->document();
    Search &s = m_search;
    // Without the final separator, which is not a position to select up to.
    const int docEnd = doc->characterCount() - 1;
    const int reach = int(m_needle.size()) - 1;   // a match starting in a piece may end after it
    // Matches starting below this lie wholly in the folded copy.
    const qsizetype copied = m_foldedNeedle ? m_folded->text().size() - reach : 0;
    if (s.direction == Direction::Forward) {
        // After going round, the search ends where it began. A lone match that findNext started
        // behind is thus found again instead of being reported as missing.
        const int limit = s.wrapped ? s.from.position() : s.end.position();
        const int lo = s.frontier.position();
        if (lo >= limit) {
            if (s.wrapped) {
                finish(-1);
                return true;
            }
            s.wrapped = true;
            s.frontier.setPosition(0);
            return false;
        }
        if (lo < copied) {
            // The piece stops where the copy does: from 0 with copied at 96 and limit at 500, it
            // covers starts 0 to 95, and the next step goes on in the memo at 96.
            const int hi = int(std::min<qsizetype>({limit, lo + kCopyChunkChars, copied}));
            const qsizetype at = m_folded->indexOf(*m_foldedNeedle, lo, hi);
            if (at >= 0)
                return foundInCopy(int(at));
            s.frontier.setPosition(hi);
            return false;
        }
        const int hi = std::min(limit, lo + kChunkChars);
        // Reading `reach` characters beyond hi catches a match that straddles two pieces, in the
        // piece where it starts.
        const QString text = textBetween(doc, lo, std::min(docEnd, hi + reach));
        const qsizetype at = m_matcher.indexIn(text);
        if (at >= 0 && lo + at < hi) {
            finish(lo + int(at));
            return true;
        }
        s.frontier.setPosition(hi);
        return false;
    }
    const int limit = s.wrapped ? s.from.position() : 0;
    const int hi = s.frontier.position();
    if (hi <= limit) {
        if (s.wrapped) {
            finish(-1);
            return true;
        }
        s.wrapped = true;
        s.frontier.setPosition(docEnd);
        return false;
    }
    // Going backward, the copy is used once the frontier has come down into it; the tail it lacks
    // is searched in the memo first.
    if (hi <= copied) {
        const int lo = std::max(limit, hi - kCopyChunkChars);
        const qsizetype at = m_folded->lastIndexOf(*m_foldedNeedle, lo, hi);
        if (at >= 0)
            return foundInCopy(int(at));
        s.frontier.setPosition(lo);
        return false;
    }
    const int lo = std::max(limit, hi - kChunkChars);
    const QString text = textBetween(doc, lo, std::min(docEnd, hi + reach));
    // The last start allowed is hi - 1, so a match at the frontier itself is not taken again. As
    // hi is above lo here, the index is not negative, which lastIndexOf would count from the end.
    const qsizetype at = QStringView(text).lastIndexOf(m_needle, hi - 1 - lo, Qt::CaseInsensitive);
    if (at >= 0) {
        finish(lo + int(at));
        return true;
    }
    s.frontier.setPosition(lo);
    return false;
}

bool TFindBar::foundInCopy(int position)
{
    const QString text = textBetween(m_memo->document(), position, position + int(m_needle.size()));
    if (text.compare(m_needle, Qt::CaseInsensitive) == 0) {
        finish(position);
        return true;
    }
    // The copy has lost step with the memo: it starts over, and the search goes on in the memo itself
    // from where it stands.
    m_folded->restart();
    // The frontier has not moved and the copy is now empty, so the next step looks at the same
    // place in the memo.
    return false;
}

// Ends a search with the match's start, or -1 for none. m_match is set before the memo's cursor,
// because moving that may scroll the view and so call updateHighlights, which marks m_match.
void TFindBar::finish(int matchStart)
{
    m_slice->stop();
    const bool typed = m_search.typed;
    const bool wrapped = m_search.wrapped;
    m_search.running = false;
    QTextDocument *doc = m_memo->document();
    const bool found = matchStart >= 0;
    if (found) {
        m_match = cursorAt(doc, matchStart);
        m_match.setPosition(matchStart + int(m_needle.size()), QTextCursor::KeepAnchor);
        m_memo->setTextCursor(m_match);
        m_memo->ensureCursorVisible();
    } else {
        m_match = QTextCursor();
    }
    setNoMatch(!found);
    // Typing leaves the anchor alone, so a shortened needle is searched from the same place again.
    // Stepping to a match moves the anchor there, and an outcome measured from the old one no
    // longer holds.
    if (typed) {
        m_outcome = Outcome{m_needle, true, found, wrapped, found ? cursorAt(doc, matchStart) : QTextCursor()};
    } else {
        m_outcome.valid = false;
        if (found)
            m_anchor = cursorAt(doc, matchStart);
    }
    updateHighlights();
    emit answered(found);
}

int TFindBar::viewTop() const
{
    return m_memo->cursorForPosition(QPoint(0, 0)).position();
}

void TFindBar::place()
{
    const QRect view = m_memo->viewport()->geometry();
    // A view 300 wide gives a field of 150, one of 200 gives 120 and one of 800 gives 220.
    const int width = std::clamp(view.width() / 2, 120, 220);
    setGeometry(view.right() - width - 1, view.top() + 2, width, 21);
}

void TFindBar::scheduleHighlights()
{
    // A timer already waiting is left as it is, so a burst of edits leads to one update.
    if (isVisible() && !m_highlight->isActive())
        m_highlight->start();
}

// Only the matches in view are marked, found anew whenever the view or the text changes: a memo may
// hold hundreds of thousands of them, and the editor paints every extra selection it is given.
void TFindBar::updateHighlights()
{
    m_highlight->stop();
    QList<QTextEdit::ExtraSelection> marks;
    if (isVisible() && !m_needle.isEmpty()) {
        QTextDocument *doc = m_memo->document();
        const QWidget *view = m_memo->viewport();
        // The range is widened by a needle's length on both sides, so that matches cut by the
        // view's edges are marked too.
        const int reach = int(m_needle.size());
        const int first = std::max(0, viewTop() - reach);
        const int last = std::min(doc->characterCount() - 1,
                                  m_memo->cursorForPosition(QPoint(view->width() - 1, view->height() - 1)).position() + reach);
        QTextCharFormat all;
        all.setBackground(QColor(0x73, 0x5a, 0x12));
        if (first < last) {
            const QString text = textBetween(doc, first, last);
            // Advancing by one marks overlapping matches as well: "aa" in "aaa" is marked at 0 and
            // at 1.
            for (qsizetype at = m_matcher.indexIn(text); at >= 0 && marks.size() < kMaxHighlights;
                 at = m_matcher.indexIn(text, at + 1)) {
                QTextCursor c = cursorAt(doc, first + int(at));
                c.setPosition(first + int(at) + reach, QTextCursor::KeepAnchor);
                marks.append({c, all});
            }
        }
        // Once its text has been dropped from the memo, the match is a cursor without a selection
        // and gets no mark.
        if (!m_match.isNull() && m_match.hasSelection()) {
            QTextCharFormat current;
            current.setBackground(QColor(0xe8, 0xa3, 0x17));
            current.setForeground(Qt::black);
            marks.append({m_match, current});
        }
    }
    m_memo->setExtraSelections(marks);
}

void TFindBar::setNoMatch(bool noMatch)
{
    // An unset property reads as false, so the first call with false changes nothing, and repeated
    // answers cost no restyling.
    if (property("noMatch").toBool() == noMatch)
        return;
    setProperty("noMatch", noMatch);
    setAccessibleDescription(noMatch ? QStringLiteral("Kein Treffer / No match") : QString());
    // A style sheet rule that depends on a property is not evaluated again when the property
    // changes; unpolish and polish make the new colour appear.
    style()->unpolish(this);
    style()->polish(this);
}
