/*
 * Shows and edits a page's schedule and hooks it into the page's menu. The list dialog keeps no
 * copy of the items: a change is built from PageSchedule::items() and handed to save(), whose
 * reload emits changed(), and that signal makes refresh() rebuild the table. Rows are positions in
 * items(), unreadable items included, so they are not indices into the schedule's entries. The
 * item dialog hands back plain item text, tested with the same parser that load() uses. attach()
 * creates the schedule, connects the menu entry and loads last.
 */
#include "schedules/ScheduleDialog.h"

#include "schedules/PageSchedule.h"

#include "common/PageLink.h"

#include <QAction>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// Set as the dialog's object name and looked up by attach(), so that an open dialog is found
// again.
const QString kDialogName = QStringLiteral("scheduleDialog");

struct Split
{
    QString when;
    QString what;
};

Split split(const QString &item)
{
    const qsizetype bar = item.indexOf(u'|');
    // An item without a bar lands whole in the first field, where it can be mended; parseItem()
    // would give only a reason.
    if (bar < 0)
        return {item.trimmed(), QString()};
    return {item.left(bar).trimmed(), item.mid(bar + 1).trimmed()};
}

QPushButton *button(const QString &text, QWidget *parent)
{
    auto *b = new QPushButton(text, parent);
    b->setAccessibleName(text);
    return b;
}

} // namespace

ScheduleItemDialog::ScheduleItemDialog(const QString &item, QWidget *parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Zeitplan-Eintrag / Schedule entry"));
    const Split parts = split(item);
    when = new QLineEdit(parts.when, this);
    when->setAccessibleName(QStringLiteral("Wann / When"));
    when->setPlaceholderText(QStringLiteral("04:55 · Fr,Sa 20:00 · every 30 min"));
    what = new QLineEdit(parts.what, this);
    what->setAccessibleName(QStringLiteral("Was / What"));
    what->setPlaceholderText(QStringLiteral("saveandexit · chat:Text"));
    problem = new QLabel(this);
    problem->setAccessibleName(QStringLiteral("Fehler / Problem"));
    problem->setWordWrap(true);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    ok = buttons->button(QDialogButtonBox::Ok);
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Abbrechen / Cancel"));
    buttons->button(QDialogButtonBox::Cancel)->setAccessibleName(QStringLiteral("Abbrechen / Cancel"));
    ok->setAccessibleName(QStringLiteral("OK"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto *form = new QFormLayout;
    form->addRow(QStringLiteral("Wann / When"), when);
    form->addRow(QStringLiteral("Was / What"), what);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(problem);
    layout->addWidget(buttons);

    // The fields got their text before these connections, so check() has to be called once by
    // hand. For a new entry the item is just "|", which has nothing to send, and OK starts
    // disabled.
    connect(when, &QLineEdit::textChanged, this, &ScheduleItemDialog::check);
    connect(what, &QLineEdit::textChanged, this, &ScheduleItemDialog::check);
    check();
}

QString ScheduleItemDialog::item() const
{
    return when->text().trimmed() + u'|' + what->text().trimmed();
}

void ScheduleItemDialog::check()
{
    const std::variant<Schedule::Entry, QString> result = Schedule::parseItem(item());
    const QString *reason = std::get_if<QString>(&result);
    problem->setText(reason ? *reason : QString());
    ok->setEnabled(reason == nullptr);
}

ScheduleDialog::ScheduleDialog(PageSchedule *schedule, QWidget *parent) : QDialog(parent), m_schedule(schedule)
{
    setObjectName(kDialogName);
    setWindowTitle(QStringLiteral("Zeitpläne / Schedules"));
    resize(640, 360);

    list = new QTreeWidget(this);
    list->setAccessibleName(QStringLiteral("Zeitpläne / Schedules"));
    list->setRootIsDecorated(false);
    list->setHeaderLabels({QStringLiteral("Wann / When"), QStringLiteral("Was / What"), QStringLiteral("Nächster Lauf / Next run")});
    list->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    list->header()->setStretchLastSection(true);
    nextLine = new QLabel(this);
    nextLine->setAccessibleName(QStringLiteral("Nächster Lauf / Next run"));
    enabled = new QCheckBox(QStringLiteral("Zeitpläne an / Schedules on"), this);
    enabled->setAccessibleName(enabled->text());
    add = button(QStringLiteral("Hinzufügen / Add"), this);
    edit = button(QStringLiteral("Bearbeiten / Edit"), this);
    remove = button(QStringLiteral("Entfernen / Remove"), this);
    runNow = button(QStringLiteral("Jetzt ausführen / Run now"), this);
    close = button(QStringLiteral("Schließen / Close"), this);

    auto *buttons = new QHBoxLayout;
    for (QPushButton *b : {add, edit, remove, runNow})
        buttons->addWidget(b);
    buttons->addStretch();
    buttons->addWidget(close);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(list);
    layout->addWidget(nextLine);
    layout->addWidget(enabled);
    layout->addLayout(buttons);

    connect(add, &QPushButton::clicked, this, [this] { openItem(-1); });
    connect(edit, &QPushButton::clicked, this, [this] { openItem(list->currentIndex().row()); });
    connect(list, &QTreeWidget::itemActivated, this, [this] { openItem(list->currentIndex().row()); });
    connect(remove, &QPushButton::clicked, this, &ScheduleDialog::removeRow);
    connect(runNow, &QPushButton::clicked, this, &ScheduleDialog::runRow);
    // The button member hides QWidget::close() here, so the slot is named through QDialog.
    connect(close, &QPushButton::clicked, this, &QDialog::close);
    // Uses clicked and not toggled: refresh() calls setChecked(), and toggled would then answer a
    // change made elsewhere with another save().
    connect(enabled, &QCheckBox::clicked, this, [this](bool on) { m_schedule->save(m_schedule->items(), on); });
    connect(list, &QTreeWidget::currentItemChanged, this, &ScheduleDialog::updateButtons);
    connect(m_schedule, &PageSchedule::changed, this, &ScheduleDialog::refresh);
    refresh();
}

void ScheduleDialog::refresh()
{
    const int current = list->currentIndex().row();
    list->clear();
    // Counts readable items only, in step with Schedule::parse(): of the items good, bad, good,
    // the third asks for entry 1. It advances only while the schedule is on, as otherwise there
    // are no entries to ask about.
    int entry = 0;
    for (const QString &item : m_schedule->items()) {
        const Split parts = split(item);
        QString next;
        const std::variant<Schedule::Entry, QString> read = Schedule::parseItem(item);
        if (const QString *reason = std::get_if<QString>(&read))
            next = QStringLiteral("nicht lesbar / unreadable: ") + *reason;
        else if (!m_schedule->enabled())
            next = QStringLiteral("aus / off");
        else
            next = PageSchedule::runText(m_schedule->nextRun(entry++));
        new QTreeWidgetItem(list, {parts.when, parts.what, next});
    }
    // Keeps the selection near where it was: with the last of 4 rows removed, row 3 is clamped to
    // 2, and the -1 of a list without a current row becomes 0.
    if (list->topLevelItemCount() > 0)
        list->setCurrentItem(list->topLevelItem(std::clamp(current, 0, list->topLevelItemCount() - 1)));
    enabled->setChecked(m_schedule->enabled());
    nextLine->setText(schedules::nextRunText(*m_schedule));
    updateButtons();
}

void ScheduleDialog::updateButtons()
{
    const int row = list->currentIndex().row();
    const bool any = row >= 0 && row < m_schedule->items().size();
    edit->setEnabled(any);
    remove->setEnabled(any);
    // An unreadable item can still be edited or removed, but not run. Being switched off does not
    // matter here, because the item is parsed again instead of taken from the schedule's entries.
    runNow->setEnabled(any && std::holds_alternative<Schedule::Entry>(Schedule::parseItem(m_schedule->items().at(row))));
}

void ScheduleDialog::openItem(int row)
{
    // One item dialog at a time: open() below returns at once, so another activation could arrive
    // here while it is showing.
    if (m_itemDialog)
        return;
    const QStringList items = m_schedule->items();
    if (row >= items.size())
        return;
    m_itemDialog = new ScheduleItemDialog(row >= 0 ? items.at(row) : QString(), this);
    m_itemDialog->setAttribute(Qt::WA_DeleteOnClose);
    // The items are read again here, since the schedule may have been reloaded while the dialog
    // was open; if the row no longer exists, the text is appended instead of being lost. The
    // lambda carries its own pointer to the dialog, so it does not rely on m_itemDialog still
    // being set.
    connect(m_itemDialog, &QDialog::accepted, this, [this, row, dialog = m_itemDialog] {
        QStringList now = m_schedule->items();
        if (row >= 0 && row < now.size())
            now[row] = dialog->item();
        else
            now << dialog->item();
        m_schedule->save(now, m_schedule->enabled());
        // After a successful save() the list has already been rebuilt through load() and
        // refresh(), so these are the new rows. refresh() keeps the old selection; this moves it
        // to the item just added or edited.
        list->setCurrentItem(list->topLevelItem(row >= 0 ? row : list->topLevelItemCount() - 1));
    });
    // Gone for this dialog once answered; it is deleted later.
    connect(m_itemDialog, &QDialog::finished, this, [this] { m_itemDialog = nullptr; });
    m_itemDialog->open();
}

void ScheduleDialog::removeRow()
{
    QStringList items = m_schedule->items();
    const int row = list->currentIndex().row();
    if (row < 0 || row >= items.size())
        return;
    items.removeAt(row);
    m_schedule->save(items, m_schedule->enabled());
}

void ScheduleDialog::runRow()
{
    const QStringList items = m_schedule->items();
    const int row = list->currentIndex().row();
    if (row < 0 || row >= items.size())
        return;
    const std::variant<Schedule::Entry, QString> read = Schedule::parseItem(items.at(row));
    // Sends outside the timetable: nothing in the Schedule is marked as taken, so the entry still
    // runs at its own time.
    if (const auto *entry = std::get_if<Schedule::Entry>(&read))
        m_schedule->runNow(*entry);
}

namespace schedules {

QString nextRunText(const PageSchedule &schedule)
{
    if (!schedule.enabled())
        return QStringLiteral("Zeitpläne aus / Schedules off");
    const auto [when, index] = schedule.nextRun();
    // The index is -1 when nothing comes next, so it has to be tested before entries().at().
    if (index < 0)
        return QStringLiteral("Kein Zeitplan / Nothing scheduled");
    return QStringLiteral("Nächster Lauf / Next run: %1 %2")
        .arg(PageSchedule::runText(when), PageSchedule::whatText(schedule.schedule().entries().at(index)));
}

PageSchedule *attach(PageLink *link)
{
    auto *schedule = new PageSchedule(link, link);
    QMenu *menu = link->extrasMenu();
    QWidget *parent = link->pageWidget();
    // Without a menu or a page widget there is no way to open the dialog, but the schedule is
    // still loaded and runs.
    if (menu && parent) {
        auto *action = menu->addAction(QStringLiteral("Zeitpläne / Schedules …"));
        menu->setToolTipsVisible(true);
        const auto tell = [schedule, action] { action->setToolTip(nextRunText(*schedule)); };
        // Connected before load() below, whose changed() fills the tooltip for the first time.
        QObject::connect(schedule, &PageSchedule::changed, action, tell);
        QObject::connect(action, &QAction::triggered, schedule, [schedule, parent] {
            // A dialog still open on this page is reused and brought to the front. A closed one
            // has deleted itself, so the next click builds a new one from the current items.
            auto *dialog = parent->findChild<ScheduleDialog *>(kDialogName, Qt::FindDirectChildrenOnly);
            if (!dialog) {
                dialog = new ScheduleDialog(schedule, parent);
                dialog->setAttribute(Qt::WA_DeleteOnClose);
                // The dialog lives on the page; the schedule may go first.
                QObject::connect(schedule, &QObject::destroyed, dialog, [dialog] { delete dialog; });
            }
            dialog->show();
            dialog->raise();
            dialog->activateWindow();
        });
    }
    schedule->load();
    return schedule;
}

} // namespace schedules
