#pragma once

#include <QWidget>

// A status bar with one part that stretches over the whole bar; its text is drawn on one line,
// left-aligned, and what does not fit is cut off.
class TStatusBar : public QWidget
{
    Q_OBJECT
public:
    explicit TStatusBar(QWidget *parent = nullptr);

    void setPanelText(const QString &text);
    const QString &panelText() const { return m_text; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_text;
    class QTimer *m_frame = nullptr;
    bool m_dirty = false;
};
