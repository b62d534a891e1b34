#include "settings/Workers.h"

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <condition_variable>
#include <list>
#include <mutex>
#include <sys/eventfd.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace workers {

namespace {

struct Entry
{
    std::thread thread;
    bool finished = false;
};

struct Registry
{
    std::mutex mutex;
    std::condition_variable finishedOne;
    std::list<Entry> entries;   // stable addresses: each thread marks its own entry
};

// Never destroyed: a thread still running while the process ends may yet mark its entry.
Registry &registry()
{
    static Registry *r = new Registry;
    return *r;
}

// Joins and forgets the threads that have finished. Called with the mutex held.
void reap(Registry &r)
{
    for (auto it = r.entries.begin(); it != r.entries.end();) {
        if (it->finished) {
            it->thread.join();   // past its last statement: returns at once
            it = r.entries.erase(it);
        } else {
            ++it;
        }
    }
}

} // namespace

void start(std::function<void()> work)
{
    Registry &r = registry();
    std::lock_guard lock(r.mutex);
    reap(r);
    Entry &entry = r.entries.emplace_back();
    try {
        entry.thread = std::thread([&r, &entry, work = std::move(work)]() mutable {
            try {
                work();
            } catch (...) {
            }
            work = nullptr;   // what it holds goes before the entry says it is done
            std::lock_guard lock(r.mutex);
            entry.finished = true;
            r.finishedOne.notify_all();
        });
    } catch (...) {
        r.entries.pop_back();
        throw;
    }
}

bool joinAll(std::chrono::milliseconds bound)
{
    Registry &r = registry();
    std::unique_lock lock(r.mutex);
    const bool all = r.finishedOne.wait_for(lock, bound, [&r] {
        for (const Entry &e : r.entries)
            if (!e.finished)
                return false;
        return true;
    });
    reap(r);
    return all;
}

Flag::Flag() : m_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    if (m_fd < 0)
        throw std::system_error(errno, std::generic_category());
}

Flag::~Flag()
{
    ::close(m_fd);
}

void Flag::raise()
{
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(m_fd, &one, sizeof one);
}

namespace {

class Settle : public QObject
{
public:
    Settle(QObject *context, std::shared_ptr<const Flag> flag, std::chrono::milliseconds bound,
           std::function<void()> settled, std::function<void()> abandoned)
        : QObject(context), m_flag(std::move(flag)), m_settled(std::move(settled)),
          m_abandoned(std::move(abandoned)),
          m_notifier(std::make_unique<QSocketNotifier>(m_flag->fd(), QSocketNotifier::Read))
    {
        connect(m_notifier.get(), &QSocketNotifier::activated, this, &Settle::settle);
        m_timer.setSingleShot(true);
        connect(&m_timer, &QTimer::timeout, this, &Settle::settle);
        m_timer.start(bound);
    }
    ~Settle() override
    {
        if (m_settled && m_abandoned)
            m_abandoned();
    }

private:
    void settle()
    {
        m_notifier->setEnabled(false);
        m_timer.stop();
        // Gone before the callback runs: whatever it shows or waits for, this cannot settle twice.
        const std::function<void()> settled = std::move(m_settled);
        m_settled = nullptr;
        deleteLater();
        settled();
    }

    std::shared_ptr<const Flag> m_flag;
    std::function<void()> m_settled;
    std::function<void()> m_abandoned;
    QTimer m_timer;
    // Declared last, so it is gone before the flag (and with it the descriptor) may be.
    std::unique_ptr<QSocketNotifier> m_notifier;
};

} // namespace

void settleLater(QObject *context, std::shared_ptr<const Flag> flag, std::chrono::milliseconds bound,
                 std::function<void()> settled, std::function<void()> abandoned)
{
    new Settle(context, std::move(flag), bound, std::move(settled), std::move(abandoned));
}

} // namespace workers
