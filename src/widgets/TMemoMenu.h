#pragma once

#include <QFont>
#include <QList>
#include <QObject>

class QAction;
class QPlainTextEdit;
class TMemo;

// The memos' own context-menu entries. "Feste Zeichenbreite / Fixed-width font" in the menus of the
// memos given first, one checkable action for all of them: checked, they show the system's
// fixed-width font at the size of their own, so that tables line up; unchecked, the window's font
// again. "Ansicht anhalten / Hold view" in the menus of the memos given second, each memo's own.
class TMemoMenu : public QObject
{
    Q_OBJECT
public:
    TMemoMenu(const QList<QPlainTextEdit *> &memos, QObject *parent);
    TMemoMenu(const QList<QPlainTextEdit *> &memos, const QList<TMemo *> &holdable, QObject *parent);

    QAction *fixedFontAction() const { return m_fixedFont; }
    bool fixedFont() const;
    void setFixedFont(bool on);

    // The system's fixed-width font at the size of `font`.
    static QFont fixedFontLike(const QFont &font);

signals:
    // The operator checked or unchecked the entry.
    void fixedFontToggled(bool on);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void apply(bool on);

    QList<QPlainTextEdit *> m_memos;
    QList<TMemo *> m_holdable;
    QAction *m_fixedFont;
};
