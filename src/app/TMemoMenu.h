#pragma once

#include <QFont>
#include <QList>
#include <QObject>

class QAction;
class QPlainTextEdit;

// The entry "Feste Zeichenbreite / Fixed-width font" in the context menus of the memos given, one
// checkable action for all of them: checked, they show the system's fixed-width font at the size of
// their own, so that tables line up; unchecked, the window's font again.
class TMemoMenu : public QObject
{
    Q_OBJECT
public:
    TMemoMenu(const QList<QPlainTextEdit *> &memos, QObject *parent);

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
    QAction *m_fixedFont;
};
