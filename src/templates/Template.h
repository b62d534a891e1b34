#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <optional>

// Console commands kept per server that act on what the operator selected in a memo: "<label>|<command>",
// the command holding {sel} (the selected text) and {line} (the whole line the selection is in). A label
// starting with "!" asks before the command goes out. Plain values in and out: no widgets, no sockets.
namespace templates {

// The most of a selection that goes into {sel}: a name or an id, never a screenful.
constexpr qsizetype kSelectionMax = 256;
// The most of a line that goes into {line}: what the console line itself holds.
constexpr qsizetype kLineMax = 32767;

struct Template
{
    QString label;     // without the "!"
    QString command;   // with its placeholders, as stored
    bool ask = false;  // the label started with "!"
    bool operator==(const Template &) const = default;
};

// One stored item; null when it has no "|", nothing as label or command, or a line break (which the
// settings file would not give back as one item).
std::optional<Template> parseItem(const QString &item);
// The items that parse, in their order; the others are counted in `skipped` when given.
QList<Template> parseItems(const QStringList &items, qsizetype *skipped = nullptr);
// The item as stored: "!" when it asks, the label, "|", the command.
QString itemText(const Template &tmpl);

// The text without control characters and line or paragraph separators.
QString withoutControls(QStringView text);
// What {sel} stands for: the first line of the selection that holds anything once control characters
// are gone, its blanks trimmed, at most kSelectionMax characters. Null when nothing is left.
std::optional<QString> selectionValue(QStringView selection);
// What {line} stands for: the line without control characters, at most kLineMax characters.
QString lineValue(QStringView line);

// The command as it goes to the console, in one pass (a selection holding "{line}" stays as it is).
// Null when the selection leaves nothing, or the command would be empty. The result never holds a line
// break or any other control character, so it is always exactly one console command.
std::optional<QString> fill(const QString &command, QStringView selection, QStringView line);

// The command for one row of a table (a player): each "{<name>}" with a name in `values` stands for
// that value as {sel} stands for a selection (one line, control characters gone, trimmed, bounded),
// "{sel}" for the first value, "{line}" for `line`; other braces stay as they are. Null when a value
// the command names leaves nothing, or the command would be empty.
std::optional<QString> fillValues(const QString &command, const QList<QPair<QString, QString>> &values, QStringView line);

} // namespace templates
