#pragma once

#include <QtGlobal>

#include <chrono>
#include <functional>

class QObject;

// What the tool's process sets up for itself before its window exists.
namespace processsetup {

// The process holds the console password: a crash must not write it to a core file. The core size
// limit goes to 0, the hard one too, and the process is marked not dumpable, whatever it was started
// with.
void disableCoreDumps();

// The memos' editor copies its whole text into a fresh buffer of tens of megabytes each time it
// compacts after older lines were dropped. Given back to the system after use, such a buffer costs a
// page fault per page the next time, which held the window about a tenth of a second per compaction;
// kept in the heap, it is reused and the copy alone is left. Resident memory stays at its highest point
// while the memos drop; `returnIdleBuffers` gives the kept pages back once they have been idle. The
// memos' bound decides how large these buffers get; no bound that still keeps 100,000 lines of 145
// characters makes the compaction rare or small enough to do without this (a flood's timer lateness
// went from under 50 ms to 130 ms and more without it).
void keepLargeBuffers();

// A memo has just dropped older lines: its editor's large buffers are in use.
void largeBuffersInUse();

// Text has gone into a memo. At the start of a flood (millions of characters within seconds) the heap
// takes in at once the pages the editors will need, in one call to the kernel: faulted in one by one
// as the editor first grows and compacts, they held the window a tenth of a second at a time.
void textAppended(qsizetype characters);

// Once no memo has dropped for `idle`, the pages the heap kept go back to the system, so that a flood
// does not leave its memory behind for days. Checks on `context`'s event loop.
void returnIdleBuffers(QObject *context, std::chrono::milliseconds idle = std::chrono::seconds(30));

// SIGTERM, SIGHUP and SIGINT (a logout, `kill`, Ctrl+C) run `end` on `context`'s event loop instead of
// ending the process on the spot, so that the tool ends as its close button ends it. The signal
// handler itself only writes a byte to a socket that the event loop watches.
void endOnSignals(QObject *context, std::function<void()> end);

} // namespace processsetup
