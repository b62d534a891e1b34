#include "commands/LineHistory.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QStringListModel>

TLineHistory::TLineHistory(QLineEdit *edit, bool suggest) : QObject(edit), m_edit(edit)
{
    edit->installEventFilter(this);
    if (!suggest)
        return;
    m_suggestions = new QStringListModel(this);
    auto *completer = new QCompleter(m_suggestions, edit);
    completer->setCompletionMode(QCompleter::PopupCompletion);
    completer->setCaseSensitivity(Qt::CaseSensitive);
    completer->setMaxVisibleItems(12);
    edit->setCompleter(completer);
    // Ahead of the completer's own filter, which would send the typed text rather than the pick.
    completer->popup()->installEventFilter(this);
}

void TLineHistory::setLines(const QStringList &lines)
{
    m_history.setLines(lines);
    refreshSuggestions();
}

bool TLineHistory::add(const QString &line)
{
    if (!m_history.add(line))
        return false;
    refreshSuggestions();
    return true;
}

void TLineHistory::refreshSuggestions()
{
    if (!m_suggestions)
        return;
    // Newest first: the popup lists the most recent match at the top.
    QStringList newestFirst(m_history.lines().crbegin(), m_history.lines().crend());
    m_suggestions->setStringList(newestFirst);
}

bool TLineHistory::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::KeyPress)
        return false;
    const auto *key = static_cast<QKeyEvent *>(event);
    if (watched != m_edit)
        return pickSuggestion(*key);
    if ((key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
        return false;
    std::optional<QString> text;
    if (key->key() == Qt::Key_Up)
        text = m_history.older(m_edit->text());
    else if (key->key() == Qt::Key_Down)
        text = m_history.newer();
    else
        return false;
    if (text)
        m_edit->setText(*text);
    // Taken either way: the field's own Up and Down would open the suggestions instead.
    return true;
}

bool TLineHistory::pickSuggestion(const QKeyEvent &key)
{
    QAbstractItemView *popup = m_edit->completer()->popup();
    if (key.key() != Qt::Key_Return && key.key() != Qt::Key_Enter)
        return false;
    const QModelIndex picked = popup->currentIndex();
    if (!picked.isValid())
        return false;   // nothing picked: Enter sends what was typed
    // Enter on a suggestion sends that command, as Enter in the field sends the field.
    popup->hide();
    m_edit->setText(picked.data().toString());
    QKeyEvent enter(key.type(), key.key(), key.modifiers(), key.text());
    QCoreApplication::sendEvent(m_edit, &enter);
    return true;
}
