#pragma once

#include <QDialog>

class QChartView;
class QComboBox;
class QLabel;
class THistoryReader;

namespace history {
struct PlotData;
}

// The player count of every server over the last day, week or month, with the connections lost and
// the restarts marked; hovering a line shows its value; saved as PNG.
class TCountPlot : public QDialog
{
    Q_OBJECT
public:
    enum class Span { Day, Week, Month };
    TCountPlot(THistoryReader *reader, QWidget *parent = nullptr);

    void setSpan(Span span);
    // The plot as shown, into `file`; false when it could not be written.
    bool savePng(const QString &file) const;
    // Lines drawn (one a server) and marks set, once the history has answered.
    int lines() const { return m_lines; }
    int marks() const { return m_marks; }
    QLabel *hoverLabel() const { return m_hover; }
    QChartView *view() const { return m_view; }

signals:
    void drawn();

private:
    void load();
    void draw(const history::PlotData &data);

    THistoryReader *m_reader;
    QComboBox *m_span = nullptr;
    QChartView *m_view = nullptr;
    QLabel *m_hover = nullptr;
    int m_lines = 0;
    int m_marks = 0;
    quint64 m_generation = 0;
};
