/*
 * Paints a flat bar with the style's own status panel and one line of text over it; setPanelText()
 * only asks for a repaint.
 */
#include "app/TStatusBar.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOption>

TStatusBar::TStatusBar(QWidget *parent) : QWidget(parent)
{
    setFocusPolicy(Qt::NoFocus);
}

void TStatusBar::setPanelText(const QString &text)
{
    if (text == m_text)
        return;
    m_text = text;
    update();
}

void TStatusBar::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    QStyleOption opt;
    opt.initFrom(this);
    style()->drawPrimitive(QStyle::PE_PanelStatusBar, &opt, &p, this);

    // One line: control characters would otherwise break or garble it.
    QString shown = m_text;
    // Done on a copy, so panelText() still returns the text with its line breaks.
    for (QChar &c : shown)
        if (c.unicode() < 32)
            c = u' ';
    p.setPen(palette().color(QPalette::WindowText));
    p.drawText(rect().adjusted(3, 0, -3, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
}
