#include "console/Silence.h"

#include <QElapsedTimer>
#include <QLocale>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <utility>

namespace {
qint64 steadyMs()
{
    static QElapsedTimer clock = [] {
        QElapsedTimer c;
        c.start();
        return c;
    }();
    return clock.elapsed();
}
} // namespace

qint64 Silence::limitFromSetting(const std::optional<QString> &value)
{
    if (!value)
        return kDefaultLimitMs;
    bool ok = false;
    const double minutes = QLocale::c().toDouble(value->trimmed(), &ok);
    if (!ok || !std::isfinite(minutes))
        return kDefaultLimitMs;
    if (minutes <= 0)
        return 0;
    // A year is as good as never; beyond it the milliseconds would not fit.
    return qint64(std::llround(std::min(minutes, 525600.0) * 60000.0));
}

std::optional<qint64> Silence::nextChangeMs(qint64 nowMs) const
{
    if (m_limitMs <= 0)
        return std::nullopt;
    if (!silent(nowMs))
        return m_lastMs + m_limitMs;
    // The next whole minute since the last byte.
    return m_lastMs + (minutes(nowMs) + 1) * 60000;
}

TSilenceWatch::TSilenceWatch(QObject *session, qint64 limitMs)
    : QObject(session), m_silence(limitMs, steadyMs()), m_timer(new QTimer(this))
{
    setObjectName(QStringLiteral("SilenceWatch"));
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, [this] {
        const bool silent = m_silence.silent(now());
        const bool began = silent && !m_wasSilent;
        m_wasSilent = silent;
        if (silent)
            emit changed(began);
        arm();
    });
    arm();
}

TSilenceWatch *TSilenceWatch::of(const QObject *session)
{
    return session ? session->findChild<TSilenceWatch *>(QStringLiteral("SilenceWatch"), Qt::FindDirectChildrenOnly)
                   : nullptr;
}

qint64 TSilenceWatch::now() const
{
    return steadyMs();
}

void TSilenceWatch::heard()
{
    m_silence.heard(now());
    if (std::exchange(m_wasSilent, false)) {
        arm();
        emit changed(false);
    } else if (!m_timer->isActive()) {
        arm();
    }
    // Else the timer, when it comes, finds the silence moved on and waits for the rest of it: a flood
    // of chunks does not set it again for every one.
}

std::optional<qint64> TSilenceWatch::silentMinutes() const
{
    const qint64 t = now();
    if (!m_silence.silent(t))
        return std::nullopt;
    return m_silence.minutes(t);
}

void TSilenceWatch::arm()
{
    const std::optional<qint64> next = m_silence.nextChangeMs(now());
    if (!next) {
        m_timer->stop();
        return;
    }
    // A coarse timer may come a little early: it is then armed again for what is left.
    m_timer->start(int(std::clamp<qint64>(*next - now(), 0, 60000)));
}
