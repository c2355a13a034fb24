// An attach made on one of its server's few threads (IBServerThreads), so that a server that
// does not answer holds up only that thread: started with a database component's name and
// parameters, then either waited for or finished on the component's own thread by handing it the
// new attachment. While the server's threads are all waiting, the attach waits for one of them.
// Whoever stops waiting lets it go: an attempt not begun is never made, one under way is ended
// (its socket shut down), and what it brings is given back. One that nobody lets go but that the
// server holds ends by itself, its socket shut down, once the server has been silent GivenUpBound
// past its connect time-out: the waiter has given it up long before. A server that keeps
// answering is never given up, however many round trips its line makes the attach take.
#pragma once

#include "ibx/IBDatabase.h"

#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>

namespace ibx {

class TIBAttachSockets;

class TIBAttachAttempt {
public:
    // How long past its connect time-out an attempt the server holds may still bring an
    // attachment (a hung server that recovers and answers what it held).
    static constexpr std::chrono::seconds GivenUpBound{15};
    using Clock = std::chrono::steady_clock;

    // `done` runs on the attempt's thread once it has ended, whether it attached or not, unless
    // the attempt was destroyed before. The client's attach is made as it is: the caller bounds
    // how long it waits. Throws at once when the component's settings cannot make a request.
    TIBAttachAttempt(const TIBDatabase& db, std::function<void()> done);
    TIBAttachAttempt(TIBDatabase::TAttachRequest request, std::function<void()> done);
    // Waits for nothing.
    ~TIBAttachAttempt();
    TIBAttachAttempt(const TIBAttachAttempt&) = delete;
    TIBAttachAttempt& operator=(const TIBAttachAttempt&) = delete;

    bool Finished() const;
    // The server's id of the new attachment (0 when unknown); call it after it ended.
    std::int64_t AttachmentId() const;
    // How long its server has sent nothing: a waiter gives the attempt up on that, not on how long
    // it has taken (any thread).
    Clock::duration Silence() const;
    // Waits at most `timeout` for the attempt to end; whether it has.
    bool Wait(std::chrono::milliseconds timeout);
    // The new attachment's handle, once; throws what the attempt met. Call it after it ended.
    unsigned int Take();
    // The new attachment's sockets, kept for its life (TIBAttachSockets::Keep), with Take.
    std::shared_ptr<TIBAttachSockets> TakeSockets();
    // Hands the attachment (and its id and sockets) to `db`, which must be closed; throws what the attempt met.
    // Call it once, after the attempt has finished.
    void Complete(TIBDatabase& db);

private:
    struct State {
        // Over an attach's sockets' (the lock order: IBClientUse.h).
        std::mutex Mutex;
        std::condition_variable Ended;
        bool Finished = false;
        bool Abandoned = false;
        unsigned int Handle = 0;
        std::int64_t Id = 0;
        std::exception_ptr Error;
        std::function<void()> Done;
        std::shared_ptr<TIBAttachSockets> Sockets;
    };
    TIBDatabase::TAttachRequest request_;
    std::shared_ptr<State> state_;
};

} // namespace ibx
