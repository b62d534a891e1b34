#pragma once

#include "templates/Template.h"

#include <QDialog>

class QDialogButtonBox;
class QLabel;
class QListWidget;

// A page's templates as a list to edit: one "<label>|<command>" a row, a label starting with "!"
// asking first. OK stays off while a row is neither empty nor a template; empty rows are dropped.
class TTemplateDialog : public QDialog
{
    Q_OBJECT
public:
    TTemplateDialog(const QList<templates::Template> &list, const QString &pageName, QWidget *parent = nullptr);

    QListWidget *rows() const { return m_rows; }
    QDialogButtonBox *buttons() const { return m_buttons; }
    // The rows that are templates, in their order.
    QList<templates::Template> list() const;

private:
    void addRow(const QString &text, bool editNow);
    void move(int by);
    void check();

    QListWidget *m_rows;
    QLabel *m_hint;
    QDialogButtonBox *m_buttons;
};
