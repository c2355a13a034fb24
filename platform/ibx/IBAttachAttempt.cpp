#include "ibx/IBAttachAttempt.h"

#include "ibx/IBAttachSockets.h"
#include "ibx/IBClientUse.h"
#include "ibx/IBServerThreads.h"

#include <utility>

namespace ibx {

TIBAttachAttempt::TIBAttachAttempt(const TIBDatabase& db, std::function<void()> done)
    : TIBAttachAttempt(db.PrepareAttach(), std::move(done)) {}

TIBAttachAttempt::TIBAttachAttempt(TIBDatabase::TAttachRequest request, std::function<void()> done)
    : request_(std::move(request)), state_(std::make_shared<State>()) {
    state_->Done = std::move(done);
    state_->Sockets = std::make_shared<TIBAttachSockets>();
    const bool started = RunForServer(request_.Name, [state = state_, request = request_] {
        {
            std::lock_guard lock(state->Mutex);
            // Let go before it began: nobody wants it any more.
            if (state->Abandoned)
                return;
        }
        const std::shared_ptr<TIBAttachSockets> sockets = state->Sockets;
        if (request.ConnectTimeout > 0)
            sockets->ShutDownAfterSilence(std::chrono::seconds(request.ConnectTimeout) + GivenUpBound);
        // An ending program does not wait for the server either.
        const TIBClientUse use([sockets] { sockets->ShutDown(); });
        unsigned int handle = 0;
        std::int64_t id = 0;
        std::exception_ptr error;
        {
            const TIBAttachSockets::TScope scope(*sockets);
            try {
                handle = TIBDatabase::AttachUnbounded(request, &id);
            } catch (...) {
                error = std::current_exception();
            }
        }
        std::unique_lock lock(state->Mutex);
        if (state->Abandoned || ServerThreadsEnding()) {
            // Nobody waits for it any more: what it brought is given back (its socket, shut down
            // as it was let go, ends the attachment on the server too), or only cut once the
            // program ends.
            lock.unlock();
            if (handle && ServerThreadsEnding())
                sockets->ShutDown();
            else if (handle)
                TIBDatabase::Detach(handle);
            sockets->Forget();
            return;
        }
        // The socket is the attachment's now: kept to be asked and cut while it lives.
        if (handle)
            sockets->Keep();
        else
            sockets->Forget();
        state->Handle = handle;
        state->Id = id;
        state->Error = error;
        state->Finished = true;
        state->Ended.notify_all();
        // Under the lock: once the owner has let go, it is never called.
        if (state->Done)
            state->Done();
    });
    if (!started) {
        std::lock_guard lock(state_->Mutex);
        state_->Error = std::make_exception_ptr(EIBClientError("No thread could be started for the attach"));
        state_->Finished = true;
        if (state_->Done)
            state_->Done();
    }
}

TIBAttachAttempt::~TIBAttachAttempt() {
    unsigned int handle = 0;
    bool finished = false;
    {
        std::lock_guard lock(state_->Mutex);
        state_->Abandoned = true;
        state_->Done = nullptr;
        finished = state_->Finished;
        handle = std::exchange(state_->Handle, 0);
    }
    const std::shared_ptr<TIBAttachSockets> sockets = state_->Sockets;
    // An attach still under way gets nowhere: it ends at once, and its thread with it. One that
    // ended is given back with a word to the server.
    if (!finished)
        sockets->ShutDown();
    if (!handle)
        return;
    // Given back off the owner's thread: the server may have gone silent since. Failing that,
    // it is cut and released here without a word to the server.
    // Once the program's exit has begun nothing more is said at all.
    if (!RunForServer(request_.Name, [handle, sockets] {
            TIBDatabase::Detach(handle);
            sockets->Forget();
        })) {
        sockets->ShutDown();
        if (const TIBClientUse use; use)
            TIBDatabase::Detach(handle);
        sockets->Forget();
    }
}

bool TIBAttachAttempt::Finished() const {
    std::lock_guard lock(state_->Mutex);
    return state_->Finished;
}

std::int64_t TIBAttachAttempt::AttachmentId() const {
    std::lock_guard lock(state_->Mutex);
    return state_->Id;
}

TIBAttachAttempt::Clock::duration TIBAttachAttempt::Silence() const {
    return state_->Sockets->Silence();
}

bool TIBAttachAttempt::Wait(std::chrono::milliseconds timeout) {
    std::unique_lock lock(state_->Mutex);
    return state_->Ended.wait_for(lock, timeout, [this] { return state_->Finished; });
}

unsigned int TIBAttachAttempt::Take() {
    std::lock_guard lock(state_->Mutex);
    if (!state_->Finished)
        throw EIBClientError("The attach has not finished yet");
    if (state_->Error)
        std::rethrow_exception(std::exchange(state_->Error, nullptr));
    if (!state_->Handle)
        throw EIBClientError("The attachment was already taken");
    return std::exchange(state_->Handle, 0);
}

std::shared_ptr<TIBAttachSockets> TIBAttachAttempt::TakeSockets() {
    return state_->Sockets;
}

void TIBAttachAttempt::Complete(TIBDatabase& db) {
    const std::int64_t id = AttachmentId();
    db.Adopt(Take(), request_.Utf8, id, TakeSockets());
}

} // namespace ibx
