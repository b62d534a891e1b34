#include "common/ProcessSetup.h"

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace processsetup {

void disableCoreDumps()
{
    const rlimit none{0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

namespace {
std::chrono::steady_clock::time_point g_lastLargeUse;
bool g_largeUseSinceTrim = false;
bool g_keepingLarge = false;
std::chrono::steady_clock::time_point g_floodStart;
qsizetype g_floodChars = 0;

// What counts as a flood, and the pages taken in at its start: what the first memo to pass its bound
// needs, a text buffer of 32 MiB and the compacted copy. Pages taken in beyond what the editors use
// stay resident until the flood is over, on top of the first flood's peak.
constexpr qsizetype kFloodChars = 4 * 1024 * 1024;
constexpr auto kFloodWindow = std::chrono::seconds(10);
constexpr size_t kWarmBytes = size_t(64) << 20;
#ifndef MADV_POPULATE_WRITE
constexpr int MADV_POPULATE_WRITE = 23;
#endif
}

void keepLargeBuffers()
{
    // Up to the largest buffer the memos' bound allows, with room: from the heap, not mapped per use.
    ::mallopt(M_MMAP_THRESHOLD, 256 * 1024 * 1024);
    ::mallopt(M_TRIM_THRESHOLD, 512 * 1024 * 1024);
    g_keepingLarge = true;
}

void textAppended(qsizetype characters)
{
    // Since the last trim the heap holds the editors' pages already, taken in or left by a drop.
    if (!g_keepingLarge || g_largeUseSinceTrim)
        return;
    const auto now = std::chrono::steady_clock::now();
    if (now - g_floodStart > kFloodWindow) {
        g_floodStart = now;
        g_floodChars = 0;
    }
    g_floodChars += characters;
    if (g_floodChars < kFloodChars)
        return;
    largeBuffersInUse();
    // Freed at once, the block stays in the heap for the editors' buffers. Touching it page by page
    // would cost what it saves; a kernel without this advice leaves the pages to come as they are used.
    void *block = ::malloc(kWarmBytes);
    if (!block)
        return;
    const auto page = uintptr_t(::sysconf(_SC_PAGESIZE));
    const uintptr_t start = (uintptr_t(block) + page - 1) & ~(page - 1);
    const uintptr_t end = (uintptr_t(block) + kWarmBytes) & ~(page - 1);
    ::madvise(reinterpret_cast<void *>(start), end - start, MADV_POPULATE_WRITE);
    ::free(block);
}

void largeBuffersInUse()
{
    g_lastLargeUse = std::chrono::steady_clock::now();
    g_largeUseSinceTrim = true;
}

void returnIdleBuffers(QObject *context, std::chrono::milliseconds idle)
{
    auto *check = new QTimer(context);
    check->setInterval(std::max(idle / 3, std::chrono::milliseconds(100)));
    QObject::connect(check, &QTimer::timeout, context, [idle] {
        if (!g_largeUseSinceTrim || std::chrono::steady_clock::now() - g_lastLargeUse < idle)
            return;
        g_largeUseSinceTrim = false;
        ::malloc_trim(0);
    });
    check->start();
}

namespace {

int g_signalSocket[2] = {-1, -1};

void onEndSignal(int)
{
    const int saved = errno;
    const char byte = 1;
    // Never blocks: when the socket is full, an end is on its way anyway.
    [[maybe_unused]] const ssize_t n = ::write(g_signalSocket[0], &byte, 1);
    errno = saved;
}

} // namespace

void endOnSignals(QObject *context, std::function<void()> end)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_signalSocket) != 0)
        return;   // the signals keep their usual effect
    auto *notifier = new QSocketNotifier(g_signalSocket[1], QSocketNotifier::Read, context);
    QObject::connect(notifier, &QSocketNotifier::activated, context, [end = std::move(end)] {
        char bytes[64];
        while (::read(g_signalSocket[1], bytes, sizeof bytes) > 0) {
        }
        end();
    });

    struct sigaction action {};
    action.sa_handler = onEndSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGTERM, SIGHUP, SIGINT})
        ::sigaction(signal, &action, nullptr);
}

} // namespace processsetup
