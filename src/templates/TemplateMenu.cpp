/*
 * Holds a page's command templates, builds the submenus that offer them and sends the chosen one.
 * The constructor reads the list from the page's settings; addTo() and addRowTo() differ only in
 * the fill function they hand to addSubmenu(), which turns each template into a finished command.
 * A click passes that finished command to run(), so placeholders are resolved when the menu is
 * built, not when it is clicked. Edits come back through setList(), which writes the settings
 * before it changes the list in memory.
 */
#include "templates/TemplateMenu.h"

#include "common/KError.h"
#include "common/PageLink.h"
#include "settings/ItemList.h"
#include "settings/SettingsStore.h"
#include "templates/TemplateDialog.h"
#include "widgets/Question.h"

#include <QAction>
#include <QMenu>

namespace {

const QString kSection = QStringLiteral("Templates");
const QString kSubmenu = QStringLiteral("Vorlagen / Templates");
// The command as an entry shows it: a {line} may make it long.
constexpr qsizetype kShownMax = 80;

} // namespace

// `link` must not be null and must outlive this object: it is used here unchecked and kept as a
// plain pointer.
TTemplateMenu::TTemplateMenu(PageLink *link, QObject *parent) : QObject(parent), m_link(link)
{
    load();
    if (QMenu *extras = m_link->extrasMenu()) {
        QAction *editEntry = extras->addAction(QStringLiteral("Vorlagen bearbeiten … / Edit templates …"));
        editEntry->setObjectName(QStringLiteral("EditTemplates"));
        connect(editEntry, &QAction::triggered, this, &TTemplateMenu::edit);
    }
}

void TTemplateMenu::load()
{
    TSettingsStore *ini = m_link->settings();
    if (!ini)
        return;
    try {
        const std::optional<QStringList> items = ini->readCountedList(kSection);
        if (!items)
            return;
        qsizetype skipped = 0;
        m_list = templates::parseItems(*items, &skipped);
        if (skipped > 0)
            m_link->log(QStringLiteral(": Vorlagen übersprungen (ohne Name|Befehl) / Templates skipped (no label|command): %1")
                            .arg(skipped));
    } catch (const KError &error) {
        // The rest of the page starts all the same; the section stays in the file as it is.
        m_link->log(QStringLiteral(": Vorlagen nicht gelesen / Templates not read: ")
                    + itemlist::logText(kSection, error.message()));
    }
}

bool TTemplateMenu::setList(const QList<templates::Template> &list)
{
    TSettingsStore *ini = m_link->settings();
    if (!ini)
        return false;
    QStringList items;
    for (const templates::Template &t : list)
        items << templates::itemText(t);
    try {
        ini->writeCountedList(kSection, items);
    } catch (const KError &error) {
        m_link->log(QStringLiteral(": Vorlagen nicht gespeichert / Templates not saved: ")
                    + itemlist::logText(kSection, error.message()));
        return false;
    }
    // Reached only once the write has gone through, so after a KError the menus go on offering the
    // old list.
    m_list = list;
    return true;
}

QString TTemplateMenu::entryText(const templates::Template &tmpl, const QString &command)
{
    QString shown = command;
    // Exactly 80 characters stay whole; 100 become the first 79 plus the ellipsis, 80 again. Only
    // the shown text is cut, the command that is sent is not.
    if (shown.size() > kShownMax)
        shown = shown.left(kShownMax - 1) + QChar(0x2026);
    QString text = tmpl.label + QStringLiteral(": ") + shown;
    if (tmpl.ask)
        text += QStringLiteral(" …");
    // Comes after the cut, so a doubled "&" is never split and does not count towards the limit.
    // It covers the label too.
    text.replace(u'&', QStringLiteral("&&"));   // a mnemonic mark otherwise
    return text;
}

void TTemplateMenu::addTo(QMenu *menu)
{
    if (m_list.isEmpty())
        return;
    const PageLink::Selection marked = m_link->selection();
    // With nothing selected the operator still sees that the page has templates, and why they are off.
    addSubmenu(menu, [&](const QString &command) { return templates::fill(command, marked.text, marked.line); },
               QStringLiteral("Erst Text markieren / Select some text first"));
}

void TTemplateMenu::addRowTo(QMenu *menu, const QList<QPair<QString, QString>> &values, const QString &line)
{
    if (m_list.isEmpty())
        return;
    addSubmenu(menu, [&](const QString &command) { return templates::fillValues(command, values, line); }, {});
}

void TTemplateMenu::addSubmenu(QMenu *menu, const std::function<std::optional<QString>(const QString &)> &fill,
                               const QString &whyOff)
{
    // The parent frees the submenu together with `menu`; insertMenu() does not take ownership.
    auto *sub = new QMenu(kSubmenu, menu);
    sub->setObjectName(QStringLiteral("Templates"));
    bool any = false;
    for (const templates::Template &t : m_list) {
        const std::optional<QString> command = fill(t.command);
        // A template that cannot be filled gets no entry; if that is true of all of them, the
        // submenu is still inserted, but disabled.
        if (!command)
            continue;
        any = true;
        QAction *entry = sub->addAction(entryText(t, *command));
        entry->setToolTip(*command);
        // Template and command are captured by value: `command` ends with this pass of the loop,
        // and setList() may replace m_list before the click.
        connect(entry, &QAction::triggered, this, [this, t, cmd = *command] { run(t, cmd); });
    }
    QAction *subEntry = sub->menuAction();
    subEntry->setEnabled(any);
    if (!any && !whyOff.isEmpty())
        subEntry->setToolTip(whyOff);
    // Taken before the insertion, so the separator lands between the submenu and the old first
    // entry. In an empty menu it is null: the submenu is appended, without a separator.
    QAction *first = menu->actions().isEmpty() ? nullptr : menu->actions().constFirst();
    menu->insertMenu(first, sub);
    if (first)
        menu->insertSeparator(first);
}

bool TTemplateMenu::run(const templates::Template &tmpl, const QString &command)
{
    if (tmpl.ask) {
        const QString where = m_link->sendsToAll()
            ? QStringLiteral("alle Server / all servers")
            : m_link->pageName() + QStringLiteral(" (") + m_link->server() + u')';
        // One arg() call with all three strings replaces them in a single pass, so a "%2" inside a
        // label or command stays as typed.
        const QString text = QStringLiteral("Vorlage „%1“ senden an %2? / Send template “%1” to %2?\n\n%3")
                                 .arg(tmpl.label, where, command);
        if (!question::ask(m_link->pageWidget(), text, QStringLiteral("Senden / Send"))) {
            m_link->log(QStringLiteral(": Vorlage nicht gesendet / Template not sent (abgebrochen / cancelled): ") + tmpl.label);
            return false;
        }
    }
    const PageLink::Refusal refusal = m_link->sendAsTyped(command);
    if (refusal == PageLink::Refusal::None)
        return true;
    m_link->log(QStringLiteral(": Vorlage nicht gesendet / Template not sent (%1): %2")
                    .arg(PageLink::reasonText(refusal), tmpl.label));
    return false;
}

void TTemplateMenu::edit()
{
    TTemplateDialog dialog(m_list, m_link->pageName(), m_link->pageWidget());
    if (dialog.exec() != QDialog::Accepted)
        return;
    // A failed save was already logged by setList(); on success m_list is the new list, so its
    // size is the saved count.
    if (setList(dialog.list()))
        m_link->log(QStringLiteral(": Vorlagen gespeichert / Templates saved: %1").arg(m_list.size()));
}
