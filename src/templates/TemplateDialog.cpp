/*
 * Lets the user edit templates as plain text rows, with the text of the list items as the only
 * working copy. Each row starts as templates::itemText, and list() parses the rows again when
 * asked, so no second list has to be kept in step. Edits, additions and removals lead to check(),
 * which parses the rows too and decides whether OK can be pressed.
 */
#include "templates/TemplateDialog.h"

#include "settings/ItemList.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

TTemplateDialog::TTemplateDialog(const QList<templates::Template> &list, const QString &pageName, QWidget *parent)
    : QDialog(parent), m_rows(new QListWidget(this)), m_hint(new QLabel(this)),
      m_buttons(new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this))
{
    setObjectName(QStringLiteral("TemplateDialog"));
    setWindowTitle(QStringLiteral("Vorlagen / Templates – ") + pageName);
    auto *layout = new QVBoxLayout(this);
    auto *intro = new QLabel(QStringLiteral("Eine Vorlage je Zeile: Name|Befehl; {sel} ist der markierte Text, {line} seine "
                                            "ganze Zeile; ein Name mit \"!\" vorn fragt vor dem Senden.\n"
                                            "One template a row: label|command; {sel} is the selected text, {line} its "
                                            "whole line; a label starting with \"!\" asks before sending."),
                             this);
    intro->setWordWrap(true);
    layout->addWidget(intro);
    m_rows->setObjectName(QStringLiteral("TemplateRows"));
    m_rows->setAccessibleName(QStringLiteral("Vorlagen / Templates"));
    m_rows->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed
                            | QAbstractItemView::AnyKeyPressed);
    intro->setBuddy(m_rows);
    layout->addWidget(m_rows, 1);
    // addRow calls check(), which uses the hint and the OK button; both exist by now because the
    // initializer list creates them, though they join the layout only further down.
    for (const templates::Template &t : list)
        addRow(templates::itemText(t), false);

    auto *row = new QHBoxLayout;
    const auto button = [this, row](const QString &text, const char *name) {
        auto *b = new QPushButton(text, this);
        b->setObjectName(QString::fromLatin1(name));
        b->setAccessibleName(text);
        // Push buttons in a QDialog are auto-default unless told otherwise, and Return could then
        // press one of these instead of OK.
        b->setAutoDefault(false);
        row->addWidget(b);
        return b;
    };
    connect(button(QStringLiteral("Neu / New"), "TemplateNew"), &QPushButton::clicked, this,
            [this] { addRow(QStringLiteral("kick|kick {sel}"), true); });
    connect(button(QStringLiteral("Entfernen / Remove"), "TemplateRemove"), &QPushButton::clicked, this, [this] {
        // Deleting an item also takes it out of its list widget, and with no current row this
        // deletes null, which does nothing. Removal sends no itemChanged, so check() is called by
        // hand.
        delete m_rows->currentItem();
        check();
    });
    connect(button(QStringLiteral("Hoch / Up"), "TemplateUp"), &QPushButton::clicked, this, [this] { move(-1); });
    connect(button(QStringLiteral("Runter / Down"), "TemplateDown"), &QPushButton::clicked, this, [this] { move(1); });
    row->addStretch(1);
    layout->addLayout(row);
    m_hint->setObjectName(QStringLiteral("TemplateHint"));
    m_hint->setWordWrap(true);
    layout->addWidget(m_hint);
    m_buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("OK"));
    m_buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Abbrechen / Cancel"));
    connect(m_buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(m_buttons);
    connect(m_rows, &QListWidget::itemChanged, this, &TTemplateDialog::check);
    resize(560, 360);
    // Sets the hint and the OK button even when `list` is empty and addRow never ran.
    check();
}

void TTemplateDialog::addRow(const QString &text, bool editNow)
{
    auto *item = new QListWidgetItem(text, m_rows);
    // Items are not editable by default, so the flag has to be set before editItem can open an
    // editor.
    item->setFlags(item->flags() | Qt::ItemIsEditable);
    if (editNow) {
        m_rows->setCurrentItem(item);
        m_rows->editItem(item);
    }
    check();
}

void TTemplateDialog::move(int by)
{
    const int from = m_rows->currentRow();
    const int to = from + by;
    // Without a current row `from` is -1; the first row cannot go up nor the last one down.
    if (from < 0 || to < 0 || to >= m_rows->count())
        return;
    // takeItem hands the item over and insertItem gives it back to the widget. Taking it out
    // shifts the later rows up by one, so moving row 1 down inserts at 2, behind the row that was
    // 2 and is now 1. The current row changes meanwhile and is set again, so repeated clicks move
    // the same item.
    QListWidgetItem *item = m_rows->takeItem(from);
    m_rows->insertItem(to, item);
    m_rows->setCurrentItem(item);
}

QList<templates::Template> TTemplateDialog::list() const
{
    QList<templates::Template> out;
    // Uses the same parser as check(), so once OK is enabled the only rows left out here are blank
    // ones.
    for (int i = 0; i < m_rows->count(); ++i)
        if (std::optional<templates::Template> t = templates::parseItem(m_rows->item(i)->text()))
            out << *t;
    return out;
}

void TTemplateDialog::check()
{
    QStringList bad;
    QStringList broken;   // rows that hold a line break: no template, and no line of the file
    for (int i = 0; i < m_rows->count(); ++i) {
        const QString text = m_rows->item(i)->text();
        // Tested first because parseItem refuses a line break as well, and the row would otherwise
        // be reported as lacking the label|command form. Row numbers count from 1: with "kick|kick
        // {sel}", an empty row and "foo", the hint names row 3 and OK is off.
        if (!itemlist::lineBreakProblem(text).isEmpty())
            broken << QString::number(i + 1);
        else if (!text.trimmed().isEmpty() && !templates::parseItem(text))
            bad << QString::number(i + 1);
    }
    m_buttons->button(QDialogButtonBox::Ok)->setEnabled(bad.isEmpty() && broken.isEmpty());
    QStringList hints;
    if (!bad.isEmpty())
        hints << QStringLiteral("Keine Vorlage (Name|Befehl) in Zeile / Not a template (label|command) in row: ")
                     + bad.join(QStringLiteral(", "));
    if (!broken.isEmpty())
        hints << QStringLiteral("Zeilenumbruch in Zeile / Line break in row: ") + broken.join(QStringLiteral(", "));
    m_hint->setText(hints.join(u'\n'));
}
