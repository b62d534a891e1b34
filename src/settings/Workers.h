#pragma once

#include <chrono>
#include <functional>
#include <memory>

class QObject;

// Threads that work for the window and may outlast it: a call to the credential storage, a write to a
// disk that has stopped answering. Each is kept track of until it has ended, so that the end of the
// process can tell whether one still runs; static destruction must not begin under a running one.
namespace workers {

// Runs `work` on a thread of its own. An exception leaving `work` is dropped. Throws std::system_error
// when no thread can be made.
void start(std::function<void()> work);

// Waits at most `bound` for every thread started so far to end; true when none runs any more.
bool joinAll(std::chrono::milliseconds bound);

// Raised once by a worker when it is done: a descriptor the window's event loop watches, so that no Qt
// object is ever touched from the worker.
class Flag
{
public:
    Flag();   // throws std::system_error when no descriptor is left
    ~Flag();
    Flag(const Flag &) = delete;
    Flag &operator=(const Flag &) = delete;
    void raise();
    int fd() const { return m_fd; }

private:
    int m_fd;
};

// On `context`'s event loop, once the flag is raised or `bound` has passed, whichever comes first,
// calls `settled` once. When `context` is destroyed before, `abandoned` runs instead, from its
// destruction.
void settleLater(QObject *context, std::shared_ptr<const Flag> flag, std::chrono::milliseconds bound,
                 std::function<void()> settled, std::function<void()> abandoned = {});

} // namespace workers
