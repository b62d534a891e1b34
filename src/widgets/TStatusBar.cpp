#include "widgets/TStatusBar.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QFontMetrics>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>
#include <QTimer>
#include <algorithm>
#include <utility>

namespace {

// The status line reaches a screen reader as the bar's text (what the platform's bridge hands on, and
// what a screen reader reads out for a status bar) and as its value; the name says what it is, and stays.
class StatusBarAccessible : public QAccessibleWidget, public QAccessibleTextInterface
{
public:
    explicit StatusBarAccessible(TStatusBar *bar) : QAccessibleWidget(bar, QAccessible::StatusBar) {}

    void *interface_cast(QAccessible::InterfaceType t) override
    {
        if (t == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface *>(this);
        return QAccessibleWidget::interface_cast(t);
    }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name)
            return QStringLiteral("Status");
        if (t == QAccessible::Value)
            return line();
        return QAccessibleWidget::text(t);
    }

    // Read only, one line, no caret and no selection.
    QString text(int startOffset, int endOffset) const override
    {
        const QString all = line();
        const int start = std::clamp(startOffset, 0, int(all.size()));
        const int end = endOffset < 0 ? int(all.size()) : std::clamp(endOffset, start, int(all.size()));
        return all.mid(start, end - start);
    }
    int characterCount() const override { return int(line().size()); }
    void selection(int, int *startOffset, int *endOffset) const override { *startOffset = *endOffset = 0; }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override {}
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint &) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int offset, int *startOffset, int *endOffset) const override
    {
        *startOffset = 0;
        *endOffset = std::max(offset + 1, characterCount());
        return {};
    }

private:
    QString line() const { return static_cast<const TStatusBar *>(widget())->accessibleText(); }
};

QAccessibleInterface *statusBarAccessible(const QString &className, QObject *object)
{
    if (className == QLatin1String("TStatusBar"))
        if (auto *bar = qobject_cast<TStatusBar *>(object))
            return new StatusBarAccessible(bar);
    return nullptr;
}

// One line, as it is drawn: control characters would break or garble it.
QString oneLine(const QString &text)
{
    QString line = text;
    for (qsizetype i = 0; i < line.size(); ++i) {
        if (line[i].unicode() < 32)
            line[i] = u' ';
    }
    return line;
}

} // namespace

TStatusBar::TStatusBar(QWidget *parent) : QWidget(parent)
{
    static const bool factoryInstalled = (QAccessible::installFactory(statusBarAccessible), true);
    Q_UNUSED(factoryInstalled);
    setFocusPolicy(Qt::NoFocus);
}

QString TStatusBar::accessibleText() const
{
    return oneLine(m_shown.left(kMaxAccessibleText));
}

void TStatusBar::showText()
{
    update();
    if (m_shown == m_text)
        return;
    const QString before = accessibleText();
    m_shown = m_text;
    const QString now = accessibleText();
    QAccessibleValueChangeEvent event(this, now);
    QAccessible::updateAccessibility(&event);
    QAccessibleTextUpdateEvent text(this, 0, before, now);
    QAccessible::updateAccessibility(&text);
}

void TStatusBar::setPanelText(const QString &text)
{
    if (text == m_text)
        return;
    m_text = text;
    // The text is kept at once; it is painted and announced at most once a frame, as a flood may set
    // it thousands of times a second.
    if (!m_frame) {
        m_frame = new QTimer(this);
        m_frame->setSingleShot(true);
        m_frame->setInterval(16);
        connect(m_frame, &QTimer::timeout, this, [this] {
            if (std::exchange(m_dirty, false)) {
                showText();
                m_frame->start();
            }
        });
    }
    if (m_frame->isActive()) {
        m_dirty = true;
    } else {
        showText();
        m_frame->start();
    }
}

void TStatusBar::setDimmed(bool dimmed)
{
    if (m_dimmed == dimmed)
        return;
    m_dimmed = dimmed;
    update();
}

void TStatusBar::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    QStyleOption opt;
    opt.initFrom(this);
    style()->drawPrimitive(QStyle::PE_PanelStatusBar, &opt, &p, this);

    // One line: control characters would otherwise break or garble it. Only what can be seen is laid
    // out and drawn (with a character's room to spare for kerning): a flood hands over 32 KB chunks.
    const QFontMetrics fm = fontMetrics();
    const int room = width() + fm.maxWidth();
    QString shown;
    int used = 0;
    for (qsizetype i = 0; i < m_text.size() && used <= room; ++i) {
        const QChar c = m_text[i].unicode() < 32 ? QChar(u' ') : m_text[i];
        shown += c;
        used += fm.horizontalAdvance(c);
    }
    p.setPen(palette().color(m_dimmed ? QPalette::Disabled : QPalette::Normal, QPalette::WindowText));
    p.drawText(rect().adjusted(3, 0, -3, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
}
