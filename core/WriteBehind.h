// Writers that append to files behind the threads that produce the text.
//
// A file on a network share whose server stalls keeps each write waiting for the network's
// time-out. What goes into such a file (an item's CSV rows, the log's lines) is posted to
// the writer of that file's server instead: one thread per server, started when a task
// comes and ended when none is left, runs the tasks one at a time in the order they were
// posted, so the rows of one file keep their order. What waits is bounded: a task that
// would pass the bound is refused, and its producer counts what it lost.
#pragma once

#include <windows.h>

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include "WinHandles.h"

class TWriteBehind {
public:
    using TTask = std::function<void()>;

    explicit TWriteBehind(std::size_t MaxWaitingBytes);
    ~TWriteBehind();
    TWriteBehind(const TWriteBehind&) = delete;
    TWriteBehind& operator=(const TWriteBehind&) = delete;

    // Queues Task, which holds Bytes of text, behind the tasks posted before it, and starts
    // the writer's thread when none runs. False, and Task is dropped, when the bytes waiting
    // would pass the bound; a task is always taken when nothing waits. Task must not raise.
    bool Post(TTask Task, std::size_t Bytes);
    // Waits up to TimeoutMs until nothing waits and no task runs. True when so.
    bool Flush(DWORD TimeoutMs);

private:
    class TWorker;
    // Runs on the writer's thread: the next task, or false when none is left (the thread
    // then ends, and the next post starts another).
    bool TakeNext(TTask& Task);

    const std::size_t maxWaitingBytes_;
    std::mutex lock_;  // guards everything below
    struct TWaiting {
        TTask Task;
        std::size_t Bytes = 0;
    };
    std::deque<TWaiting> queue_;
    std::size_t waitingBytes_ = 0;
    bool working_ = false;  // a thread runs tasks
    UniqueHandle idle_;     // manual-reset: nothing waits and no task runs
};

// What may wait for one server's writer: a few megabytes of text.
constexpr std::size_t kServerWriterBound = 4u << 20;

// The writer of the files on Server ("\\server"), made on first use and kept for the
// whole run: a task still running while the program ends finds it.
TWriteBehind& ServerWriter(const std::wstring& Server);
// Waits up to TimeoutMs until every server's writer has written what it was given. True
// when all have.
bool FlushServerWriters(DWORD TimeoutMs);
// Writer threads that have not ended yet.
int WriterThreadsRunning();
