/*
 * Lets the operator edit a page's alert rules and alerting events, and hands them to
 * TPageAlerts::save only once every rule can be read. The constructor fills the form from the
 * stored items and events. accept() runs the typed rules through a scratch AlertRules, so a
 * refusal leaves the page's running rules untouched. Boxes and events are matched by their index
 * in kEvents, on filling and on reading back.
 */
#include "alerts/AlertsDialog.h"

#include "alerts/PageAlerts.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <iterator>

namespace {
// The order counts: index i belongs to m_eventBoxes[i], and the chosen keys are joined in this
// order. m_eventBoxes has five slots, so another event here needs a larger array there.
constexpr AlertRules::Event kEvents[] = {AlertRules::Event::Disconnected, AlertRules::Event::GaveUp,
                                         AlertRules::Event::Rejected, AlertRules::Event::Reconnected,
                                         AlertRules::Event::Silent};
} // namespace

TAlertsDialog::TAlertsDialog(TPageAlerts *alerts, QWidget *parent) : QDialog(parent), m_alerts(alerts)
{
    setObjectName(QStringLiteral("AlertsDialog"));
    setWindowTitle(QStringLiteral("Alarme / Alerts"));
    setAccessibleName(windowTitle());
    auto *column = new QVBoxLayout(this);

    auto *label = new QLabel(QStringLiteral("Regeln, eine je Zeile / Rules, one a line:\n"
                                            "chat:<Text>, output:<Text>, any:<Text>, /<Ausdruck / expression>/"),
                             this);
    column->addWidget(label);
    m_rules = new QPlainTextEdit(this);
    m_rules->setObjectName(QStringLiteral("AlertRules"));
    m_rules->setAccessibleName(QStringLiteral("Regeln / Rules"));
    // Tab leaves the editor instead of being typed into a rule, so the form can be worked by
    // keyboard alone.
    m_rules->setTabChangesFocus(true);
    m_rules->setPlainText(alerts->items().join(u'\n'));
    label->setBuddy(m_rules);
    column->addWidget(m_rules, 1);

    auto *events = new QGroupBox(QStringLiteral("Ereignisse / Events"), this);
    events->setAccessibleName(events->title());
    auto *eventColumn = new QVBoxLayout(events);
    // A scratch set without rules reads the stored value, absent key included, so that the boxes
    // show what AlertRules itself makes of it.
    AlertRules current;
    current.load({}, alerts->events());
    for (int i = 0; i < int(std::size(kEvents)); ++i) {
        auto *box = new QCheckBox(AlertRules::eventWords(kEvents[i]), events);
        box->setObjectName(QStringLiteral("AlertEvent_") + AlertRules::eventKey(kEvents[i]));
        box->setAccessibleName(box->text());
        box->setChecked(current.alerts(kEvents[i]));
        eventColumn->addWidget(box);
        m_eventBoxes[i] = box;
    }
    column->addWidget(events);

    m_problem = new QLabel(this);
    m_problem->setObjectName(QStringLiteral("AlertProblem"));
    m_problem->setAccessibleName(QStringLiteral("Fehler / Problem"));
    m_problem->setWordWrap(true);
    // QLabel would otherwise guess the format and render a reason that looks like HTML as markup.
    m_problem->setTextFormat(Qt::PlainText);
    m_problem->hide();
    column->addWidget(m_problem);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setAccessibleName(QStringLiteral("OK"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Abbrechen / Cancel"));
    buttons->button(QDialogButtonBox::Cancel)->setAccessibleName(QStringLiteral("Abbrechen / Cancel"));
    m_test = buttons->addButton(QStringLiteral("Test"), QDialogButtonBox::ActionRole);
    m_test->setObjectName(QStringLiteral("AlertTest"));
    m_test->setAccessibleName(QStringLiteral("Test"));
    m_test->setToolTip(QStringLiteral("Zeigt, wie ein Alarm aussieht / Shows what an alert looks like"));
    // m_alerts turns null when the page's alerts are destroyed while the dialog is open. The
    // sample is built from the stored rules, not from what is being typed.
    connect(m_test, &QPushButton::clicked, this, [this] {
        if (m_alerts)
            m_alerts->test();
    });
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    column->addWidget(buttons);
    resize(520, 380);
}

// Blank lines are dropped and the others trimmed before the check, so what is checked is exactly
// what is saved. If the alerts are gone, the dialog just closes and nothing is stored.
void TAlertsDialog::accept()
{
    if (m_alerts) {
        QStringList items;
        for (const QString &line : m_rules->toPlainText().split(u'\n'))
            if (!line.trimmed().isEmpty())
                items << line.trimmed();
        // A rule that would only be skipped at load time is refused here, while it can be mended.
        AlertRules check;
        // Only the rules are in question here; the events come from check boxes and need no
        // reading.
        const QStringList problems = check.load(items, std::nullopt);
        if (!problems.isEmpty()) {
            // Only the part after the marker is shown: "x skipped: empty" has it at 2, and 2 + 9 =
            // 11 leaves "empty". The messages of AlertRules::load must keep this marker, or the
            // cut falls in the wrong place.
            QStringList reasons;
            for (const QString &problem : problems)
                reasons << problem.mid(problem.indexOf(QStringLiteral("skipped: ")) + 9);
            m_problem->setText(QStringLiteral("Regel nicht lesbar / Rule cannot be read: ") + reasons.join(u'\n'));
            m_problem->show();
            m_rules->setFocus();
            // Leaving before QDialog::accept() keeps the dialog open with the typed text.
            return;
        }
        QStringList chosen;
        for (int i = 0; i < int(std::size(kEvents)); ++i)
            if (m_eventBoxes[i]->isChecked())
                chosen << AlertRules::eventKey(kEvents[i]);
        // The events as they were without the key stay without it.
        std::optional<QString> events = chosen.join(u',');
        // This compares text, so the default is recognised only if its keys stand in the order of
        // kEvents. An empty optional means no key at all, which differs from a key with an empty
        // value.
        if (!m_alerts->events() && *events == AlertRules::defaultEvents())
            events.reset();
        m_alerts->save(items, events);
    }
    QDialog::accept();
}
