#pragma once

#include <QObject>
#include <QString>
#include <QtGlobal>
#include <optional>

class QTimer;

// How long an open connection has heard nothing from its server, against a limit: a server that
// hangs keeps its socket open and says nothing. Times are milliseconds on any steady clock.
class Silence
{
public:
    static constexpr qint64 kDefaultLimitMs = 10 * 60 * 1000;

    // The limit from "SilentMinutes=": absent or not a number of minutes, the default; 0 (or less),
    // never silent. Fractions of a minute are taken as they are.
    static qint64 limitFromSetting(const std::optional<QString> &value);

    Silence(qint64 limitMs, qint64 nowMs) : m_limitMs(limitMs), m_lastMs(nowMs) {}
    // Bytes came in at `nowMs`.
    void heard(qint64 nowMs) { m_lastMs = nowMs; }
    // Nothing heard for the limit or longer.
    bool silent(qint64 nowMs) const { return m_limitMs > 0 && nowMs - m_lastMs >= m_limitMs; }
    // Whole minutes since anything was heard.
    qint64 minutes(qint64 nowMs) const { return std::max<qint64>(0, nowMs - m_lastMs) / 60000; }
    // When what silent() or minutes() say changes next; none when it never will.
    std::optional<qint64> nextChangeMs(qint64 nowMs) const;

private:
    qint64 m_limitMs;
    qint64 m_lastMs;
};

// The silence of one connection, made with it as its child when it opens and gone with it. Says when
// the connection falls silent, when the minutes it has been so change, and when it speaks again.
class TSilenceWatch : public QObject
{
    Q_OBJECT
public:
    TSilenceWatch(QObject *session, qint64 limitMs);
    // The watch of `session`, when it has one.
    static TSilenceWatch *of(const QObject *session);

    void heard();
    // Whole minutes of silence while the connection is silent; none while it is not.
    std::optional<qint64> silentMinutes() const;

signals:
    // silentMinutes() changed; `began` the first time of a silence.
    void changed(bool began);

private:
    void arm();
    qint64 now() const;

    Silence m_silence;
    QTimer *m_timer;
    bool m_wasSilent = false;
};
