#pragma once

#include <QWidget>

// A status bar with one part that stretches over the whole bar; its text is drawn on one line,
// left-aligned, and what does not fit is cut off. Assistive technology reads it as a status bar named
// "Status" whose text (and value) is the line shown.
class TStatusBar : public QWidget
{
    Q_OBJECT
public:
    explicit TStatusBar(QWidget *parent = nullptr);

    void setPanelText(const QString &text);
    const QString &panelText() const { return m_text; }
    // Drawn dimmed, its text unchanged: what it says is no longer current.
    void setDimmed(bool dimmed);
    bool dimmed() const { return m_dimmed; }

    // The text as assistive technology gets it: what the last frame showed, on one line, and at most
    // kMaxAccessibleText characters of it.
    QString accessibleText() const;
    static constexpr qsizetype kMaxAccessibleText = 32768;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void showText();

    QString m_text;
    QString m_shown;   // shares m_text's data as of the last frame
    class QTimer *m_frame = nullptr;
    bool m_dirty = false;
    bool m_dimmed = false;
};
