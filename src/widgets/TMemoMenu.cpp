/*
 * Adds entries to the standard context menu of a set of text editors and switches their font. An
 * event filter on each memo and its viewport catches the context-menu request, builds the memo's
 * standard menu, appends the entries that apply to it and runs it. The fixed-width action is
 * shared by those menus and holds the only record of that setting, while the hold state is read
 * from the memo each time a menu opens.
 */
#include "widgets/TMemoMenu.h"

#include "widgets/TMemo.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QFontInfo>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>

TMemoMenu::TMemoMenu(const QList<QPlainTextEdit *> &memos, QObject *parent) : TMemoMenu(memos, {}, parent) {}

TMemoMenu::TMemoMenu(const QList<QPlainTextEdit *> &memos, const QList<TMemo *> &holdable, QObject *parent)
    : QObject(parent), m_memos(memos), m_holdable(holdable),
      m_fixedFont(new QAction(QStringLiteral("Feste Zeichenbreite / Fixed-width font"), this))
{
    m_fixedFont->setCheckable(true);
    connect(m_fixedFont, &QAction::toggled, this, &TMemoMenu::apply);
    // triggered comes only from the operator's activation, toggled from setChecked as well, so
    // setFixedFont changes the fonts without emitting fixedFontToggled.
    connect(m_fixedFont, &QAction::triggered, this, &TMemoMenu::fixedFontToggled);
    QList<QPlainTextEdit *> all = memos;
    for (TMemo *memo : holdable)
        if (!all.contains(memo))
            all << memo;
    // The mouse asks the viewport for the menu, the keyboard the memo itself.
    for (QPlainTextEdit *memo : all) {
        memo->installEventFilter(this);
        memo->viewport()->installEventFilter(this);
    }
}

bool TMemoMenu::fixedFont() const
{
    return m_fixedFont->isChecked();
}

void TMemoMenu::setFixedFont(bool on)
{
    m_fixedFont->setChecked(on);
}

QFont TMemoMenu::fixedFontLike(const QFont &font)
{
    QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // A platform without a theme answers with its general font, and fontconfig's "monospace" may
    // name a family whose few wide glyphs make it proportional (Noto Sans Mono): then the first
    // installed family that is fixed-pitch throughout.
    if (!QFontInfo(fixed).fixedPitch()) {
        fixed.setFamily(QStringLiteral("monospace"));
        fixed.setStyleHint(QFont::TypeWriter);
    }
    if (!QFontInfo(fixed).fixedPitch()) {
        const QStringList families = QFontDatabase::families();
        for (const QString &family : families) {
            if (QFontDatabase::isFixedPitch(family) && !QFontDatabase::isPrivateFamily(family)) {
                fixed.setFamily(family);
                // The family passed the database's test, but the font it resolves to is checked
                // too; if none passes, the last one tried stays.
                if (QFontInfo(fixed).fixedPitch())
                    break;
            }
        }
    }
    // A QFont has its size in pixels or in points, and the other reads -1: one set to 10.5 points
    // has pixelSize() -1 and takes the second branch.
    if (font.pixelSize() > 0)
        fixed.setPixelSize(font.pixelSize());
    else
        fixed.setPointSizeF(font.pointSizeF());
    return fixed;
}

void TMemoMenu::apply(bool on)
{
    for (QPlainTextEdit *memo : m_memos) {
        // An unset font takes the window's again.
        const QWidget *owner = memo->parentWidget();
        // The size is read from the parent, as the memo's own font may already be the fixed one.
        memo->setFont(on ? fixedFontLike(owner ? owner->font() : QFont()) : QFont());
    }
}

bool TMemoMenu::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::ContextMenu)
        return false;
    QPlainTextEdit *memo = nullptr;
    for (QPlainTextEdit *m : m_memos)
        if (watched == m || watched == m->viewport())
            memo = m;
    TMemo *holdable = nullptr;
    for (TMemo *m : m_holdable)
        if (watched == m || watched == m->viewport())
            holdable = m;
    if (!memo && !holdable)
        return false;
    if (!memo)
        memo = holdable;
    auto *menuEvent = static_cast<QContextMenuEvent *>(event);
    QPointer<QMenu> menu = memo->createStandardContextMenu(menuEvent->pos());
    menu->addSeparator();
    if (holdable) {
        QAction *hold = menu->addAction(QStringLiteral("Ansicht anhalten / Hold view"));
        hold->setCheckable(true);
        // Set before the connection below, so that showing the current state doesn't call
        // setHoldView.
        hold->setChecked(holdable->holdView());
        QPointer<TMemo> target = holdable;
        connect(hold, &QAction::toggled, holdable, [target](bool on) {
            if (target)
                target->setHoldView(on);
        });
    }
    // The action belongs to this object, so deleting the menu leaves it in place for the next one.
    if (m_memos.contains(memo))
        menu->addAction(m_fixedFont);
    menu->exec(menuEvent->globalPos());
    delete menu;   // null when the memo, its parent, went away meanwhile
    // Consumes the event, or the memo would open its own menu after this one.
    return true;
}
