#include "TimeLimits.h"

#include <process.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "ComHandles.h"
#include "WinHandles.h"

namespace {

using time_limits_detail::TCallState;

// The innermost limit of this thread; none outside an item.
thread_local const TItemTimeLimit* currentLimit = nullptr;
// The abandonable call this thread runs; none on other threads.
thread_local TCallState* currentCall = nullptr;

// Trivially destructible, so that a call thread finishing while the program ends finds it.
std::atomic<int> runningCalls{0};

// The sources given up: the calls to them that came late and still run, the error the
// last give-up named, and their back-off.
struct TGivenUp {
    int RunningLate = 0;
    std::wstring Error;
    int GiveUps = 0;       // in a row, since the source last answered in time
    DWORD GivenUpAt = 0;   // tick count of the last give-up
    DWORD BackOffMs = 0;
};
struct TGivenUpSources {
    std::mutex Lock;
    std::map<std::wstring, TGivenUp> ByName;
    int LateCalls = 0;  // calls that came late and still run
};
// Never freed, so that a call thread finishing while the program ends finds it.
TGivenUpSources& GivenUpSources() {
    static TGivenUpSources* const sources = new TGivenUpSources;
    return *sources;
}

// Under the lock: the source forgets its give-ups once nothing holds it back any more.
void ForgetIfClear(std::map<std::wstring, TGivenUp>& ByName, std::map<std::wstring, TGivenUp>::iterator Found) {
    if (Found->second.RunningLate <= 0 && Found->second.GiveUps == 0) ByName.erase(Found);
}

// Under the lock: one give-up more of Source, with its error.
void GiveUp(TGivenUp& Source, const std::wstring& Error) {
    ++Source.GiveUps;
    Source.Error = Error;
    Source.GivenUpAt = GetTickCount();
    Source.BackOffMs = SourceBackOffMs(Source.GiveUps, ItemIntervalMs());
}

// The call has ended: it no longer keeps its source from being called again.
void MarkCallFinished(TCallState& State) {
    TGivenUpSources& sources = GivenUpSources();
    const std::lock_guard<std::mutex> guard(sources.Lock);
    State.Finished = true;
    if (!State.Late) return;
    --sources.LateCalls;
    const auto found = sources.ByName.find(State.What);
    if (found == sources.ByName.end()) return;
    --found->second.RunningLate;
    ForgetIfClear(sources.ByName, found);
}

// One call for a call thread: the shared state and the event it signals when done.
struct TCallJob {
    std::shared_ptr<time_limits_detail::TCallState> State;
    std::shared_ptr<UniqueHandle> Done;
};

void RunCallJob(TCallJob& Job) {
    currentCall = Job.State.get();
    try {
        Job.State->Work(Job.State->Abandoned);
    } catch (...) {
        Job.State->Error = std::current_exception();
    }
    currentCall = nullptr;
    MarkCallFinished(*Job.State);
    SetEvent(Job.Done->get());
    // What the call owns is released here, on its own thread, after its answer: the caller
    // never waits for that, and never frees anything the call still uses.
    Job.State->Work = nullptr;
    Job = TCallJob{};
    runningCalls.fetch_sub(1);
}

// A thread that has answered its call waits a moment for another call of its apartment
// before it ends: the calls of one collection come in quick succession (a WMI connection,
// then its query), and each thread that Wine starts and ends costs more than the call.
constexpr DWORD kCallThreadSpareMs = 250;

struct TCallThread {
    TCallApartment Apartment = TCallApartment::None;
    TCallJob Next;  // under the spares' lock: a call handed to it while it waited
    UniqueHandle Work{CreateEventW(nullptr, FALSE, FALSE, nullptr)};
};

struct TSpareCallThreads {
    std::mutex Lock;
    std::vector<TCallThread*> Waiting;
};
// Never freed, so that a call thread finishing while the program ends finds it.
TSpareCallThreads& SpareCallThreads() {
    static TSpareCallThreads* const spares = new TSpareCallThreads;
    return *spares;
}

// The next call for Thread, taken from a caller within the spare time; false when none
// came and the thread is to end.
bool NextCallJob(TCallThread& Thread, TCallJob& Job) {
    TSpareCallThreads& spares = SpareCallThreads();
    {
        const std::lock_guard<std::mutex> guard(spares.Lock);
        if (!Thread.Work.valid() || ProgramEnding()) return false;
        spares.Waiting.push_back(&Thread);
    }
    WaitForSingleObject(Thread.Work.get(), kCallThreadSpareMs);
    const std::lock_guard<std::mutex> guard(spares.Lock);
    std::erase(spares.Waiting, &Thread);
    if (!Thread.Next.State) return false;
    Job = std::move(Thread.Next);
    Thread.Next = TCallJob{};
    return true;
}

// Hands Job to a thread of its apartment that waits for a call; false when none waits.
bool HandToSpareThread(TCallApartment Apartment, TCallJob& Job) {
    TSpareCallThreads& spares = SpareCallThreads();
    const std::lock_guard<std::mutex> guard(spares.Lock);
    const auto found = std::find_if(spares.Waiting.begin(), spares.Waiting.end(),
                                    [Apartment](const TCallThread* t) { return t->Apartment == Apartment; });
    if (found == spares.Waiting.end()) return false;
    TCallThread* thread = *found;
    spares.Waiting.erase(found);
    thread->Next = std::move(Job);
    SetEvent(thread->Work.get());
    return true;
}

unsigned __stdcall CallThreadProc(void* Parameter) {
    std::unique_ptr<TCallThread> own(static_cast<TCallThread*>(Parameter));
    // Outlives everything the calls own, which is released as each call ends.
    std::optional<ComInitialization> com;
    if (own->Apartment == TCallApartment::Multithreaded) com.emplace(COINIT_MULTITHREADED);
    TCallJob job = std::move(own->Next);
    do {
        RunCallJob(job);
    } while (NextCallJob(*own, job));
    return 0;
}

}  // namespace

TItemTimeLimit::TItemTimeLimit(DWORD LimitMs) : outer_(currentLimit), start_(GetTickCount()), limit_(LimitMs) {
    currentLimit = this;
}

TItemTimeLimit::~TItemTimeLimit() { currentLimit = outer_; }

DWORD ItemTimeLeftMs() {
    const TItemTimeLimit* limit = currentLimit;
    if (!limit) return kItemTimeLimitMs;
    // Unsigned difference: correct across the wrap of the tick count.
    const DWORD spent = GetTickCount() - limit->start_;
    return spent >= limit->limit_ ? 0 : limit->limit_ - spent;
}

DWORD ItemTimeLimitMs() { return currentLimit ? currentLimit->limit_ : kItemTimeLimitMs; }

std::wstring TimeLimitText(DWORD LimitMs) {
    if (LimitMs < 1000) return std::to_wstring(LimitMs) + L" ms";
    return std::to_wstring(LimitMs / 1000 + (LimitMs % 1000 ? 1 : 0)) + L" s";
}

namespace {
thread_local const TItemInterval* currentInterval = nullptr;
}  // namespace

TItemInterval::TItemInterval(DWORD IntervalMs) : outer_(currentInterval), interval_(IntervalMs) {
    currentInterval = this;
}

TItemInterval::~TItemInterval() { currentInterval = outer_; }

DWORD ItemIntervalMs() { return currentInterval ? currentInterval->interval_ : 0; }

DWORD SourceBackOffMs(int GiveUps, DWORD IntervalMs) {
    std::uint64_t backOff = IntervalMs > 0 ? IntervalMs : kItemTimeLimitMs;
    for (int i = 1; i < GiveUps && backOff < kMaxBackOffMs; ++i) backOff *= 2;
    return static_cast<DWORD>(std::min<std::uint64_t>(backOff, kMaxBackOffMs));
}

void CheckSourceCallable(const std::wstring& What) {
    TGivenUpSources& sources = GivenUpSources();
    const std::lock_guard<std::mutex> guard(sources.Lock);
    const auto found = sources.ByName.find(What);
    if (found == sources.ByName.end()) return;
    const TGivenUp& source = found->second;
    // Unsigned difference: right across the wrap of the tick count.
    const bool backingOff = source.GiveUps > 0 && GetTickCount() - source.GivenUpAt < source.BackOffMs;
    if (source.RunningLate > 0 || backingOff) throw ETimeLimit(source.Error);
}

void NoteSourceGivenUp(const std::wstring& What, const std::wstring& Error) {
    TGivenUpSources& sources = GivenUpSources();
    const std::lock_guard<std::mutex> guard(sources.Lock);
    GiveUp(sources.ByName[What], Error);
}

void NoteSourceAnswered(const std::wstring& What) {
    TGivenUpSources& sources = GivenUpSources();
    const std::lock_guard<std::mutex> guard(sources.Lock);
    const auto found = sources.ByName.find(What);
    if (found == sources.ByName.end()) return;
    found->second.GiveUps = 0;
    ForgetIfClear(sources.ByName, found);
}

void ForgetGivenUpSources() {
    TGivenUpSources& sources = GivenUpSources();
    const std::lock_guard<std::mutex> guard(sources.Lock);
    // Calls still running late keep counting; only the back-offs go.
    for (auto it = sources.ByName.begin(); it != sources.ByName.end();) {
        it->second.GiveUps = 0;
        auto next = std::next(it);
        ForgetIfClear(sources.ByName, it);
        it = next;
    }
}

int RunningAbandonableCalls() { return runningCalls.load(); }

int LateAbandonableCalls() {
    TGivenUpSources& sources = GivenUpSources();
    const std::lock_guard<std::mutex> guard(sources.Lock);
    return sources.LateCalls;
}

namespace {
// Manual-reset; never closed, so that a call's caller waiting while the program ends finds it.
HANDLE EndingEvent() {
    static const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    return event;
}
}  // namespace

void SetProgramEnding(bool Ending) {
    if (const HANDLE event = EndingEvent()) Ending ? SetEvent(event) : ResetEvent(event);
}

bool ProgramEnding() {
    const HANDLE event = EndingEvent();
    return event && WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
}

void MarkCallAnswering() {
    if (currentCall) currentCall->Answering = true;
}

void MarkCallGaveNoAnswer(DWORD WithinMs) {
    if (currentCall) currentCall->NoAnswerWithinMs = WithinMs;
}

namespace time_limits_detail {

void RunOnOwnThread(const std::shared_ptr<TCallState>& State, DWORD TimeoutMs, const std::wstring& What) {
    CheckSourceCallable(What);
    if (ProgramEnding()) throw ETimeLimit(What + L" not called: the program is ending");
    if (TimeoutMs == 0) throw ETimeLimit(What + L" not called: the item's time limit is spent");
    if (LateAbandonableCalls() >= kMaxLateAbandonableCalls)
        throw ETimeLimit(What + L" not called: earlier calls that gave no answer still run");
    runningCalls.fetch_add(1);
    State->What = What;
    auto done = std::make_shared<UniqueHandle>(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    TCallJob job{State, done};
    if (!done->valid() || !HandToSpareThread(State->Apartment, job)) {
        auto thread = std::make_unique<TCallThread>();
        thread->Apartment = State->Apartment;
        thread->Next = std::move(job);
        // _beginthreadex, so that the C runtime is set up for the call's thread.
        const uintptr_t handle = done->valid() && thread->Work.valid()
                                     ? _beginthreadex(nullptr, 0, CallThreadProc, thread.get(), 0, nullptr)
                                     : 0;
        if (handle == 0) {
            runningCalls.fetch_sub(1);
            throw ETimeLimit(What + L" not called: no thread could be started");
        }
        thread.release();  // the thread owns it now
        const UniqueHandle threadHandle(reinterpret_cast<HANDLE>(handle));
    }
    // The end of the program ends the wait too: the caller's thread is not to outlive it.
    const HANDLE ending = EndingEvent();
    const HANDLE waitFor[] = {done->get(), ending};
    const DWORD waited = WaitForMultipleObjects(ending ? 2 : 1, waitFor, FALSE, TimeoutMs);
    const bool inTime = waited == WAIT_OBJECT_0;
    const bool endingFirst = waited == WAIT_OBJECT_0 + 1;
    TGivenUpSources& sources = GivenUpSources();
    std::wstring error;
    {
        const std::lock_guard<std::mutex> guard(sources.Lock);
        const auto lateText = [&State, &What](DWORD WithinMs) {
            return What + (State->Answering ? L" did not finish within " : L" gave no answer within ") +
                   TimeLimitText(WithinMs);
        };
        if (inTime || State->Finished) {
            // A call that ended just as the wait did ended in time; it answered unless its
            // own time-out ended it, which gives its source up as the caller's would.
            const DWORD noAnswerWithin = State->NoAnswerWithinMs;
            if (noAnswerWithin == 0) {
                const auto found = sources.ByName.find(What);
                if (found != sources.ByName.end()) {
                    found->second.GiveUps = 0;
                    ForgetIfClear(sources.ByName, found);
                }
                return;
            }
            error = lateText(noAnswerWithin);
            GiveUp(sources.ByName[What], error);
        } else {
            State->Abandoned = true;
            State->Late = true;
            ++sources.LateCalls;
            TGivenUp& source = sources.ByName[What];
            ++source.RunningLate;
            if (endingFirst) {
                // Not the source's fault: no back-off, only the call that still runs.
                error = What + L" given up: the program is ending";
                if (source.GiveUps == 0) source.Error = error;
            } else {
                error = lateText(TimeoutMs);
                GiveUp(source, error);
            }
        }
    }
    throw ETimeLimit(error);
}

}  // namespace time_limits_detail
