/*
 * Shows player counts over time as one line per server, with lost connections and restarts as dots
 * on the base line. Each change of the time range runs load(), which asks the reader for a
 * PlotData and returns; the answer comes back through a callback to draw(), which builds a whole
 * new chart and swaps it in. m_generation ties an answer to the latest request, so an overtaken
 * one is not drawn. The label under the plot serves for hover values, errors and the notice that
 * there is nothing to show.
 */
#include "history/CountPlot.h"

#include "history/HistoryReader.h"
#include "history/PageHistory.h"

#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineSeries>
#include <QPointer>
#include <QPushButton>
#include <QScatterSeries>
#include <QToolTip>
#include <QValueAxis>
#include <QVBoxLayout>

namespace history {
// All that one drawing needs, gathered in the query so that draw() never touches the database.
// Times are in milliseconds since the epoch; a server without samples is not in the list.
struct PlotData
{
    qint64 since = 0;
    qint64 until = 0;
    std::vector<std::pair<QString, std::vector<CountSample>>> servers;
    std::vector<Row> lost;
    std::vector<Row> restarts;
};
} // namespace history

using namespace history;

namespace {
constexpr qint64 kDayMs = 24 * 3600 * 1000LL;
}

TCountPlot::TCountPlot(THistoryReader *reader, QWidget *parent) : QDialog(parent), m_reader(reader)
{
    setObjectName(QStringLiteral("CountPlot"));
    setWindowTitle(QStringLiteral("Spielerzahl / Player count"));
    m_span = new QComboBox;
    m_span->setObjectName(QStringLiteral("PlotSpan"));
    m_span->setAccessibleName(QStringLiteral("Zeitraum / Time range"));
    m_span->addItems({QStringLiteral("Tag / Day"), QStringLiteral("Woche / Week"), QStringLiteral("Monat / Month")});
    // Connected only after the items are in: the first item added changes the current index, which
    // would run load() before m_view and m_hover exist.
    connect(m_span, &QComboBox::currentIndexChanged, this, &TCountPlot::load);
    auto *save = new QPushButton(QStringLiteral("Als PNG speichern … / Save as PNG …"));
    save->setObjectName(QStringLiteral("PlotSave"));
    save->setAccessibleName(save->text());
    connect(save, &QPushButton::clicked, this, [this] {
        const QString file = QFileDialog::getSaveFileName(this, QStringLiteral("Als PNG speichern / Save as PNG"),
                                                          QStringLiteral("players.png"), QStringLiteral("PNG (*.png)"));
        // An empty name means the dialog was cancelled, which is no failure to report.
        if (!file.isEmpty() && !savePng(file))
            m_hover->setText(QStringLiteral("Nicht gespeichert / Not saved: ") + file);
    });
    m_view = new QChartView;
    m_view->setObjectName(QStringLiteral("PlotView"));
    m_view->setAccessibleName(QStringLiteral("Spielerzahl je Server / Player count per server"));
    m_view->setRenderHint(QPainter::Antialiasing);
    m_hover = new QLabel;
    m_hover->setObjectName(QStringLiteral("PlotValue"));
    m_hover->setAccessibleName(QStringLiteral("Wert / Value"));

    auto *row = new QHBoxLayout;
    row->addWidget(m_span);
    row->addStretch(1);
    row->addWidget(save);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(row);
    layout->addWidget(m_view, 1);
    layout->addWidget(m_hover);
    resize(900, 520);
    // The signal was not yet connected when the index became 0, so the first plot is asked for
    // here.
    load();
}

// Works by position, so Span and the items added in the constructor must keep the same order. A
// new index triggers load() through the signal; setting the current one again loads nothing.
void TCountPlot::setSpan(Span span)
{
    m_span->setCurrentIndex(int(span));
}

bool TCountPlot::savePng(const QString &file) const
{
    // Takes the chart view at its present size on screen, without the hover label. The format is
    // given, so the file is a PNG whatever its suffix.
    return m_view->grab().save(file, "PNG");
}

void TCountPlot::load()
{
    const qint64 until = QDateTime::currentMSecsSinceEpoch();
    const qint64 days = m_span->currentIndex() == 0 ? 1 : m_span->currentIndex() == 1 ? 7 : 30;
    const qint64 since = until - days * kDayMs;
    // Choosing the week while the day is still being read raises the number from 1 to 2; the day's
    // answer then finds 1 unequal to 2 and is dropped.
    const quint64 generation = ++m_generation;
    // The dialog may be gone when the answer comes; the pointer is null then, and the callbacks do
    // nothing.
    QPointer<TCountPlot> self(this);
    m_reader->ask<PlotData>(
        [since, until](const Db &db) {
            PlotData data;
            data.since = since;
            data.until = until;
            for (const QString &server : db.servers())
                if (auto samples = db.counts(server, since, until); !samples.empty())
                    data.servers.emplace_back(server, std::move(samples));
            Query events;
            events.kinds = Query::Events;
            events.since = since;
            // Rows are told apart by their text alone, so these must be the same strings the
            // events were recorded with.
            const QString lost = TPageHistory::eventText(PageLink::Event::Lost);
            const QString gaveUp = TPageHistory::eventText(PageLink::Event::GaveUp);
            for (Row &row : db.search(events, 100000))
                if (row.text == lost || row.text == gaveUp)
                    data.lost.push_back(std::move(row));
            Query restarts;
            restarts.kinds = Query::Actions;
            restarts.words = QStringLiteral("restartplayfields");
            restarts.since = since;
            // The word only narrows the search; the comparison keeps the rows whose whole text is
            // the command.
            for (Row &row : db.search(restarts, 100000))
                if (row.text == u"restartplayfields")
                    data.restarts.push_back(std::move(row));
            return data;
        },
        [self, generation](PlotData data) {
            if (self && self->m_generation == generation)
                self->draw(data);
        },
        [self](const QString &message) {
            if (self)
                self->m_hover->setText(QStringLiteral("Verlauf nicht lesbar / History not readable: ") + message);
        });
}

// Runs once for each answer still wanted and rebuilds axes, lines and marks from nothing, so no
// series of an earlier range can remain. The counters start again at 0 for the same reason.
void TCountPlot::draw(const PlotData &data)
{
    auto *chart = new QChart;
    chart->setTitle(QStringLiteral("Spielerzahl / Player count"));
    auto *x = new QDateTimeAxis;
    x->setFormat(m_span->currentIndex() == 0 ? QStringLiteral("HH:mm") : QStringLiteral("dd.MM. HH:mm"));
    x->setRange(QDateTime::fromMSecsSinceEpoch(data.since), QDateTime::fromMSecsSinceEpoch(data.until));
    auto *y = new QValueAxis;
    y->setLabelFormat(QStringLiteral("%d"));
    chart->addAxis(x, Qt::AlignBottom);
    chart->addAxis(y, Qt::AlignLeft);
    // Starting at 1 keeps the axis at 0 to 2 when there are no players or no samples at all.
    int top = 1;
    m_lines = 0;
    m_marks = 0;
    for (const auto &[server, samples] : data.servers) {
        auto *line = new QLineSeries;
        line->setName(server);
        for (const CountSample &s : samples) {
            line->append(double(s.minute), s.players);
            top = std::max(top, s.players);
        }
        // The series has to be in the chart before it can be attached to the chart's axes.
        chart->addSeries(line);
        line->attachAxis(x);
        line->attachAxis(y);
        const QString name = server;
        connect(line, &QLineSeries::hovered, this, [this, name](const QPointF &point, bool state) {
            if (!state)
                return;
            // The point under the mouse may lie between two samples, so its value is rounded:
            // halfway between 3 and 6 players, 4.5 shows as 5.
            const QString text = QStringLiteral("%1: %2 Spieler / players, %3")
                                     .arg(name)
                                     .arg(qRound(point.y()))
                                     .arg(QDateTime::fromMSecsSinceEpoch(qint64(point.x())).toString(QStringLiteral("dd.MM.yyyy HH:mm")));
            m_hover->setText(text);
            QToolTip::showText(QCursor::pos(), text, m_view);
        });
        ++m_lines;
    }
    // Captures by reference, as it is called only within draw(); the hover handler inside outlives
    // the call and therefore holds its own copy of the name.
    const auto marks = [&](const std::vector<Row> &rows, const QString &name, const QColor &colour) {
        if (rows.empty())
            return;
        auto *scatter = new QScatterSeries;
        scatter->setName(name);
        scatter->setColor(colour);
        scatter->setMarkerSize(9);
        for (const Row &row : rows) {
            // Only the time matters for a mark, so it sits at height 0.
            scatter->append(double(row.when), 0);
            ++m_marks;
        }
        chart->addSeries(scatter);
        scatter->attachAxis(x);
        scatter->attachAxis(y);
        connect(scatter, &QScatterSeries::hovered, this, [this, name](const QPointF &point, bool state) {
            if (state)
                m_hover->setText(name + QStringLiteral(", ")
                                 + QDateTime::fromMSecsSinceEpoch(qint64(point.x())).toString(QStringLiteral("dd.MM.yyyy HH:mm")));
        });
    };
    marks(data.lost, QStringLiteral("Verbindung verloren / Connection lost"), QColor(200, 40, 40));
    marks(data.restarts, QStringLiteral("Neustart / Restart"), QColor(40, 90, 200));
    // One more than the highest count, so that the peak does not touch the upper edge: 12 players
    // give 0 to 13.
    y->setRange(0, top + 1);
    // setChart() takes over the new chart but lets go of the old one without deleting it, so it is
    // fetched first and deleted after the swap.
    QChart *old = m_view->chart();
    m_view->setChart(chart);
    delete old;
    if (m_lines == 0)
        m_hover->setText(QStringLiteral("Keine Spielerzahlen in diesem Zeitraum / No player counts in this time range"));
    // Sent after the counters are final, for an empty plot too, but not when the history could not
    // be read.
    emit drawn();
}
