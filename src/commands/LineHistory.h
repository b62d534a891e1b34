#pragma once

#include "commands/CommandHistory.h"

#include <QObject>

class QKeyEvent;
class QLineEdit;
class QStringListModel;

// The history of one edit field: Up and Down walk through it, and with suggestions on, typing offers
// the earlier lines that start with the typed text, newest first.
class TLineHistory : public QObject
{
    Q_OBJECT
public:
    TLineHistory(QLineEdit *edit, bool suggest);

    const QStringList &lines() const { return m_history.lines(); }
    void setLines(const QStringList &lines);
    // True when the lines changed.
    bool add(const QString &line);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void refreshSuggestions();
    bool pickSuggestion(const QKeyEvent &key);

    QLineEdit *m_edit;
    CommandHistory m_history;
    QStringListModel *m_suggestions = nullptr;
};
