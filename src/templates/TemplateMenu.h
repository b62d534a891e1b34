#pragma once

#include <functional>
#include <optional>

#include "templates/Template.h"

#include <QList>
#include <QObject>
#include <QPointer>

class PageLink;
class QMenu;

// A page's command templates on the selection of its memos: the "Vorlagen / Templates" submenu of a
// memo's context menu, each entry showing its command as it will be sent, and the entry of the page's
// "Mehr / More" menu that edits them. Kept in the page's settings, section "Templates", as the AutoChat
// list is kept.
class TTemplateMenu : public QObject
{
    Q_OBJECT
public:
    explicit TTemplateMenu(PageLink *link, QObject *parent = nullptr);

    const QList<templates::Template> &list() const { return m_list; }
    // The new list, into the page's settings at once; false when the section could not be written (its
    // count is no number: the list in the file stays as it is).
    bool setList(const QList<templates::Template> &list);

    // Puts the submenu at the top of `menu` for what the page's link says is selected; nothing when
    // the page has no templates. Disabled when the selection leaves nothing to fill in.
    void addTo(QMenu *menu);
    // The same submenu for a row of a table: `values` fill the placeholders named after them.
    void addRowTo(QMenu *menu, const QList<QPair<QString, QString>> &values, const QString &line);
    // What the entry of `tmpl` does on the selection: asks first when its label starts with "!", then
    // sends `command` as the console line does. True when it went out.
    bool run(const templates::Template &tmpl, const QString &command);
    // The list dialog; modal, it saves on OK.
    void edit();

    // The entry's text: the label, then the command as it will be sent, "&" kept as it is.
    static QString entryText(const templates::Template &tmpl, const QString &command);

private:
    // The submenu with an entry for every template `fill` can fill; `whyOff` explains a disabled one.
    void addSubmenu(QMenu *menu, const std::function<std::optional<QString>(const QString &)> &fill,
                    const QString &whyOff);
    void load();

    PageLink *m_link;
    QList<templates::Template> m_list;
};
