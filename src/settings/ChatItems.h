#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

// The AutoChat items between the settings file and the memo `TChat`. A stored item may hold a
// character the memo cannot keep inside a line (a line or paragraph separator, or one of the two
// characters the editor takes as a frame's edge): the memo shows a blank in its place. An item the
// operator leaves untouched is saved back as it was read, byte for byte; a line typed, or changed,
// is saved as the memo shows it.
class TChatItems
{
public:
    // The text the memo is given for one stored item: as long as the item, one line.
    static QString shown(const QString &item);

    // Remembers the items as read, one memo line (before wrapping) each.
    void loaded(const QStringList &items);

    // The items to save. A line is taken for an item read when it shows the same text, in the same
    // order as the others, or, out of order, when no other item read shows that text. `blocks`: the memo's lines before wrapping (without a final empty one);
    // `displayed`: its displayed lines, a wrapped line counting once per displayed piece. Each
    // displayed piece gives one item, as the memo's lines always have.
    QStringList toSave(const QStringList &blocks, const QStringList &displayed) const;

private:
    QStringList m_shown;
    QStringList m_items;
    bool m_anyShownOtherwise = false;
    // Shown text -> the item it stands for, for every shown text that stands for exactly one item
    // different from it.
    QHash<QString, QString> m_restore;
};
