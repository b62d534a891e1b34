#pragma once

#include <QFont>
#include <QList>
#include <QObject>
#include <functional>
#include <vector>

class QAction;
class QMenu;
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

    // Runs whenever the menu of one of the memos opens, before it shows: for entries of others that
    // act on the memo (its selection). The menu is the memo's only for as long as it is open.
    using Hook = std::function<void(QPlainTextEdit *memo, QMenu *menu)>;
    void addHook(Hook hook) { m_hooks.push_back(std::move(hook)); }

signals:
    // The operator checked or unchecked the entry.
    void fixedFontToggled(bool on);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void apply(bool on);
    void showMenu(QPlainTextEdit *memo, TMemo *holdable, const QPoint &pos, const QPoint &globalPos);

    QList<QPlainTextEdit *> m_memos;
    QList<TMemo *> m_holdable;
    QAction *m_fixedFont;
    std::vector<Hook> m_hooks;
};
