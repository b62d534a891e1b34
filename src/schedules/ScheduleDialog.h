#pragma once

#include <QDialog>

class PageLink;
class PageSchedule;
class QCheckBox;
class QLabel;
class QLineEdit;
class QMenu;
class QAction;
class QPushButton;
class QTreeWidget;

// Entering one item: "Wann / When" and "Was / What". OK only while the two read as an entry; the
// reason shows below them otherwise.
class ScheduleItemDialog : public QDialog
{
    Q_OBJECT
public:
    ScheduleItemDialog(const QString &item, QWidget *parent);
    QString item() const;

    QLineEdit *when = nullptr;
    QLineEdit *what = nullptr;
    QLabel *problem = nullptr;
    QPushButton *ok = nullptr;

private:
    void check();
};

// "Zeitpläne / Schedules": the page's entries with their next runs, and what to do with them. Every
// change is saved at once.
class ScheduleDialog : public QDialog
{
    Q_OBJECT
public:
    ScheduleDialog(PageSchedule *schedule, QWidget *parent);

    QTreeWidget *list = nullptr;
    QCheckBox *enabled = nullptr;
    QLabel *nextLine = nullptr;
    QPushButton *add = nullptr;
    QPushButton *edit = nullptr;
    QPushButton *remove = nullptr;
    QPushButton *runNow = nullptr;
    QPushButton *close = nullptr;

    // The item dialog open for Add or Edit, if any.
    ScheduleItemDialog *itemDialog() const { return m_itemDialog; }

private:
    void refresh();
    void updateButtons();
    void openItem(int row);
    void removeRow();
    void runRow();

    PageSchedule *m_schedule;
    ScheduleItemDialog *m_itemDialog = nullptr;
};

namespace schedules {
// The line that tells when the page's schedule runs next.
QString nextRunText(const PageSchedule &schedule);
// The page's schedule, made as a child of its link and started: "Zeitpläne / Schedules …" in the
// page's menu opens the dialog, and that entry's tooltip tells the next run.
PageSchedule *attach(PageLink *link);
}
