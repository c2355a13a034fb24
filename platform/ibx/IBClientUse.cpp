#include "ibx/IBClientUse.h"

#include "ibx/IBCallBound.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace ibx {

namespace {

// How long the exit waits for the uses under way.
constexpr std::chrono::milliseconds ExitWait{2000};
// How often it asks them again to end: a cancel that came between two calls found none.
constexpr std::chrono::milliseconds CancelAgain{50};

thread_local int depth = 0;
// This thread is inside a cancel the exit called: it takes no use.
thread_local bool cancelling = false;

struct Cancel {
    std::function<void()> call;
    std::thread::id owner;
    // Calls of it under way (outside the gate's lock): its use does not end meanwhile.
    int running = 0;
};

// Made once and never destroyed: threads still use it while the exit handlers run.
struct Gate {
    std::mutex mutex;
    // A use ended, or a cancel returned.
    std::condition_variable changed;
    std::atomic<bool> exiting{false};
    int inside = 0;
    std::uint64_t last = 0;
    std::map<std::uint64_t, Cancel> cancels;

    static Gate& Instance() {
        static Gate* gate = new Gate;
        return *gate;
    }

    // Calls each cancel of another thread's use once, one at a time, outside the lock (held on
    // entry and return): a cancel may drop the last reference to what asks for a use as it goes,
    // and takes locks that threads hold while they take a use (the rule: IBClientUse.h).
    void CallCancels(std::unique_lock<std::mutex>& lock) {
        const std::thread::id self = std::this_thread::get_id();
        for (std::uint64_t after = 0;;) {
            auto it = cancels.upper_bound(after);
            while (it != cancels.end() && it->second.owner == self)
                ++it;
            if (it == cancels.end())
                return;
            after = it->first;
            Cancel& cancel = it->second;
            // The entry stays while it runs: its use waits for it.
            ++cancel.running;
            lock.unlock();
            cancelling = true;
            try {
                cancel.call();
            } catch (...) {
            }
            cancelling = false;
            lock.lock();
            --cancel.running;
            changed.notify_all();
        }
    }
};

void OnProgramExit(int status, void*) {
    EndClientUseBeforeExit(status);
}

} // namespace

void EndClientUseBeforeExit(int status) {
    // Calls under way are bounded tightly and the side questions dropped while that is still
    // allowed to this thread.
    TIBCallBound::ProcessEnding();
    Gate& gate = Gate::Instance();
    std::unique_lock lock(gate.mutex);
    gate.exiting = true;
    // A thread that ends the program from inside a use does not wait for itself, nor cancel it.
    const int own = depth;
    const auto until = std::chrono::steady_clock::now() + ExitWait;
    while (gate.inside > own) {
        gate.CallCancels(lock);
        const auto now = std::chrono::steady_clock::now();
        if (now >= until)
            break;
        gate.changed.wait_until(lock, std::min(until, now + CancelAgain), [&] { return gate.inside <= own; });
    }
    if (gate.inside <= own)
        return;
    // A thread is still inside the library and would find it torn down under it: the program
    // ends without the teardown, with the status it was given.
    std::fflush(nullptr);
    ::_exit(status);
}

TIBClientUse::TIBClientUse(std::function<void()> cancel) {
    // A cancel takes no use: it runs on the ending thread, for a use of another.
    if (cancelling)
        return;
    Gate& gate = Gate::Instance();
    std::lock_guard lock(gate.mutex);
    if (gate.exiting && depth == 0)
        return;
    ForgetStaleErrno();
    entered_ = true;
    ++depth;
    ++gate.inside;
    if (cancel) {
        token_ = ++gate.last;
        gate.cancels.emplace(token_, Cancel{std::move(cancel), std::this_thread::get_id()});
    }
}

TIBClientUse::~TIBClientUse() {
    if (!entered_)
        return;
    Gate& gate = Gate::Instance();
    // What the cancel holds goes after the lock.
    std::function<void()> cancel;
    {
        std::unique_lock lock(gate.mutex);
        if (token_) {
            const auto it = gate.cancels.find(token_);
            // Its cancel, called meanwhile, returns first: it may reach what this use's thread
            // frees next.
            gate.changed.wait(lock, [&] { return it->second.running == 0; });
            cancel = std::move(it->second.call);
            gate.cancels.erase(it);
        }
        --depth;
        --gate.inside;
    }
    gate.changed.notify_all();
}

bool ClientExiting() {
    return Gate::Instance().exiting;
}

void WatchProgramExit() {
    // Exit handlers run in the reverse order of their setting: this one runs before the teardown
    // the library set as it was loaded, but after what it sets later, so a program that ends on
    // its own path ends the uses itself first.
    static const bool watched = ::on_exit(OnProgramExit, nullptr) == 0;
    (void)watched;
}

void ForgetStaleErrno() {
    errno = 0;
}

} // namespace ibx
