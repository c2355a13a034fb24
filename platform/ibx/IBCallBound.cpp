#include "ibx/IBCallBound.h"

#include "ibx/IBAttachAttempt.h"
#include "ibx/IBAttachSockets.h"
#include "ibx/IBClientUse.h"
#include "ibx/IBServerThreads.h"

#include <ibase.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace ibx {

namespace {

using Clock = std::chrono::steady_clock;

// The silence an ending program still waits for.
constexpr std::chrono::milliseconds EndingSilence{500};

// However long the side attachment says the server works for it, a call whose connection has
// said nothing for this many bounds is cut: the server may work for ever on something that waits
// for what never comes (ending an attachment whose connection is lost, say).
constexpr int SilenceCeiling = 6;

std::atomic<bool> processEnding{false};

// One thread for the whole process, waiting for the earliest moment a call under way has to
// be looked at: when its silence has lasted half its bound (the side probe is asked, then again
// each quarter of it), or all of it (the connection is cut). The connection's silence is how long
// both its calls and its socket have had nothing from the server: an answer still arriving over a
// thin line is no silence, though the server, having sent it all, works for nothing. A call whose
// connection heard from the server within its bound is not cut for its bound; past that, side
// answers that the server works for the attachment keep it (up to the ceiling of silence on the
// connection, where the connection has one). Twice running that it works for nothing, each asked
// after the connection had been silent half its bound and with nothing come on it since, and the
// path is dead: cut then, within the bound.
class Watchdog {
public:
    // Made once and never destroyed: a signal's thread or a probe's may call it while the
    // process ends, after every static object has gone.
    static Watchdog& Instance() {
        static Watchdog* w = new Watchdog;
        return *w;
    }

    // `ending`: the connection's program is ending. Under the lock, so that a process's end
    // signalled meanwhile counts too.
    std::uint64_t Arm(TIBDatabase* db, Clock::duration silence, bool ending, std::shared_ptr<TIBSideProbe> probe,
                      std::shared_ptr<TIBAttachSockets> sockets) {
        // Declared first, so a probe not kept goes after the lock (the lock order: IBClientUse.h).
        std::shared_ptr<TIBSideProbe> unused;
        std::lock_guard lock(mutex_);
        if (!running_) {
            // Without a thread the call goes unbounded; the next call tries again.
            try {
                std::thread([this] { Run(); }).detach();
                running_ = true;
            } catch (const std::system_error&) {
            }
        }
        const std::uint64_t token = ++last_;
        if (ending || processEnding) {
            silence = std::min<Clock::duration>(silence, EndingSilence);
            unused = std::move(probe);
        }
        const Clock::time_point now = Clock::now();
        calls_.emplace(token, Call{db, *db->Handle(), silence, now, now, std::move(probe), now, 0, std::move(sockets),
                                   db->WorkCeiling()});
        // Calls come by the thousand (a fetch each row); the thread is woken only when it would
        // otherwise sleep past this one's first look.
        if (now + silence / 2 < sleepsUntil_)
            wake_.notify_one();
        return token;
    }

    // An answer only moves the call's moments later: the thread, waking at the old ones, looks
    // again then.
    void Answered(std::uint64_t token) {
        std::lock_guard lock(mutex_);
        if (auto it = calls_.find(token); it != calls_.end()) {
            it->second.lastAnswer = it->second.lastHeard = Clock::now();
            it->second.idleAnswers = 0;
        }
    }

    // The server answered the side question: it works for the connection's attachment.
    void SaidWorks(std::uint64_t token) {
        std::lock_guard lock(mutex_);
        if (auto it = calls_.find(token); it != calls_.end()) {
            it->second.lastAnswer = Clock::now();
            it->second.idleAnswers = 0;
        }
    }

    // The server answered the side question asked at `asked`: nothing of the connection's
    // attachment at work. That says the path is dead only when nothing came on the connection
    // since: an answer arriving over a thin line, all of it sent, leaves the server idle too.
    void SaidIdle(std::uint64_t token, Clock::time_point asked) {
        std::lock_guard lock(mutex_);
        auto it = calls_.find(token);
        if (it == calls_.end())
            return;
        Listen(it->second, Clock::now());
        if (it->second.lastHeard > asked)
            it->second.idleAnswers = 0;
        else if (++it->second.idleAnswers >= 2)
            wake_.notify_one();
    }

    void Disarm(std::uint64_t token) {
        // The call's probe goes after the lock: it may be the last reference.
        std::shared_ptr<TIBSideProbe> probe;
        // Under the lock: a call that has returned is never cut afterwards.
        std::lock_guard lock(mutex_);
        if (auto it = calls_.find(token); it != calls_.end()) {
            probe = std::move(it->second.probe);
            calls_.erase(it);
        }
    }

    // Probes under way are dropped and cut: an ending program asks nothing on the side.
    void Ending() {
        std::vector<std::shared_ptr<TIBSideProbe>> probes;
        {
            std::lock_guard lock(mutex_);
            for (auto& [token, call] : calls_) {
                call.silence = std::min<Clock::duration>(call.silence, EndingSilence);
                if (call.probe)
                    probes.push_back(std::move(call.probe));
            }
            wake_.notify_one();
        }
        for (auto& probe : probes)
            probe->Drop();
    }

private:
    struct Call {
        TIBDatabase* db;
        unsigned int handle;
        Clock::duration silence;
        // The last answer on the connection or on the side, and the last on the connection.
        Clock::time_point lastAnswer;
        Clock::time_point lastHeard;
        std::shared_ptr<TIBSideProbe> probe;
        // When the side probe was last asked.
        Clock::time_point asked;
        // Side answers in a row that the server works for nothing of this attachment.
        int idleAnswers = 0;
        // The connection's sockets: what they receive is the server's answer too, and shutting
        // them down cuts it. Empty when not known (then the client library's abort cuts it).
        std::shared_ptr<TIBAttachSockets> sockets;
        // Whether side answers keep it only up to the ceiling.
        bool ceiling = true;
    };

    // What the connection's socket has received counts as an answer.
    static void Listen(Call& call, Clock::time_point now) {
        if (!call.sockets)
            return;
        const Clock::duration silent = call.sockets->Silence();
        if (silent >= now - call.lastHeard)
            return;
        call.lastHeard = now - silent;
        if (call.lastHeard > call.lastAnswer)
            call.lastAnswer = call.lastHeard;
        // Something came since the last question: what the server said of the earlier ones
        // no longer tells.
        if (call.lastHeard > call.asked)
            call.idleAnswers = 0;
    }

    void Run() {
        std::unique_lock lock(mutex_);
        // The probes of the calls it cut, let go after the lock (each may be the last reference).
        std::vector<std::shared_ptr<TIBSideProbe>> cutProbes;
        while (true) {
            if (!cutProbes.empty()) {
                lock.unlock();
                cutProbes.clear();
                lock.lock();
            }
            if (ClientExiting()) {
                // The client library goes with the exit handlers: nothing more is cut.
                wake_.wait(lock);
                continue;
            }
            const Clock::time_point now = Clock::now();
            Clock::time_point next = Clock::time_point::max();
            for (auto it = calls_.begin(); it != calls_.end();) {
                Call& call = it->second;
                Listen(call, now);
                const Clock::time_point ceiling =
                    call.ceiling ? call.lastHeard + call.silence * SilenceCeiling : Clock::time_point::max();
                if (call.idleAnswers >= 2 || (now >= call.lastHeard + call.silence &&
                                              (now >= call.lastAnswer + call.silence || now >= ceiling))) {
                    Call cut = std::move(call);
                    it = calls_.erase(it);
                    if (const TIBClientUse use; use) {
                        if (cut.probe)
                            cut.probe->Drop();
                        // Its own socket shut down: the library's abort is not safe beside a
                        // thread that gives the attachment back.
                        TIBDatabase::Cut(cut.handle, cut.sockets);
                        cut.db->NoteCallCut(std::chrono::duration_cast<std::chrono::milliseconds>(now - cut.lastHeard));
                    }
                    if (cut.probe)
                        cutProbes.push_back(std::move(cut.probe));
                    continue;
                }
                // Half the bound in silence: the server is asked on the side whether it is
                // busy with the call or gone; asked again each quarter bound while it lasts.
                const Clock::duration half = call.silence / 2, quarter = call.silence / 4;
                const Clock::time_point look =
                    call.asked > call.lastAnswer ? call.asked + quarter : call.lastAnswer + half;
                if (call.probe && now >= look) {
                    call.asked = now;
                    const std::uint64_t token = it->first;
                    call.probe->Ask(
                        [this, token, now](bool works) { works ? SaidWorks(token) : SaidIdle(token, now); });
                    next = std::min(next, now + quarter);
                } else if (call.probe) {
                    next = std::min(next, look);
                }
                next = std::min(
                    next, std::max(call.lastHeard + call.silence, std::min(call.lastAnswer + call.silence, ceiling)));
                ++it;
            }
            if (!cutProbes.empty())
                continue;
            sleepsUntil_ = next;
            if (next == Clock::time_point::max())
                wake_.wait(lock);
            else
                wake_.wait_until(lock, next);
        }
    }

    // The outermost lock of platform/ibx (the lock order: IBClientUse.h).
    std::mutex mutex_;
    std::condition_variable wake_;
    std::map<std::uint64_t, Call> calls_;
    std::uint64_t last_ = 0;
    // When the thread wakes next; a new thread has not begun to wait yet.
    Clock::time_point sleepsUntil_ = Clock::time_point::min();
    bool running_ = false;
};

enum class TSideAnswer { None, Works, Idle };

// Whether the server is working for the attachment `id` right now or not; None when it does not
// say. The attachment's own state is active whatever the work (a statement, a long commit, which
// shows no statement at all), but also while a cursor of it waits for the client to fetch, which
// is no work: its statement then shows stalled. A transaction shows active while a request of it
// runs or a cursor of it waits: one active without a stalled statement of its own is at work (a
// commit's triggers), whatever cursors of other transactions wait. A user sees every attachment
// of its own.
TSideAnswer WorksFor(isc_db_handle db, std::int64_t id) {
    ISC_STATUS_ARRAY status{};
    isc_tr_handle tr = 0;
    static const char tpb[] = {isc_tpb_version3, isc_tpb_read, isc_tpb_read_committed, isc_tpb_rec_version,
                               isc_tpb_nowait};
    isc_start_transaction(status, &tr, 1, &db, static_cast<unsigned short>(sizeof tpb), tpb);
    if (status[0] == 1 && status[1])
        return TSideAnswer::None;
    // A new transaction each time: the monitoring tables are a snapshot per transaction.
    const std::string at = std::to_string(id);
    const std::string statements = "select * from mon$statements s where s.mon$attachment_id = " + at;
    const std::string sql =
        "select count(*) from mon$attachments a where a.mon$attachment_id = " + at +
        " and a.mon$state = 1 and (exists (" + statements + " and s.mon$state = 1) or not exists (" + statements +
        " and s.mon$state = 2) or exists (select * from mon$transactions t where t.mon$attachment_id = " + at +
        " and t.mon$state = 1 and not exists (" + statements +
        " and s.mon$transaction_id = t.mon$transaction_id and s.mon$state = 2)))";
    std::vector<char> area(XSQLDA_LENGTH(1));
    auto* out = reinterpret_cast<XSQLDA*>(area.data());
    out->version = SQLDA_VERSION1;
    out->sqln = out->sqld = 1;
    ISC_INT64 active = 0;
    out->sqlvar[0].sqltype = SQL_INT64;
    out->sqlvar[0].sqllen = sizeof active;
    out->sqlvar[0].sqlscale = 0;
    out->sqlvar[0].sqldata = reinterpret_cast<ISC_SCHAR*>(&active);
    out->sqlvar[0].sqlind = nullptr;
    isc_dsql_exec_immed2(status, &db, &tr, 0, sql.c_str(), 3, nullptr, out);
    const bool answered = !(status[0] == 1 && status[1]);
    ISC_STATUS_ARRAY ignored{};
    isc_rollback_transaction(ignored, &tr);
    if (!answered)
        return TSideAnswer::None;
    return active > 0 ? TSideAnswer::Works : TSideAnswer::Idle;
}

// Whether the server answers at all: for an attachment whose id it would not tell.
bool Pings(isc_db_handle db) {
    ISC_STATUS_ARRAY status{};
    fb_ping(status, &db);
    return !(status[0] == 1 && status[1]);
}

} // namespace

TIBCallBound::TIBCallBound(TIBDatabase* db) {
    if (!db || !db->Connected() || !db->Remote() || db->CallTimeout().count() <= 0)
        return;
    db_ = db;
    if (db->boundToken_) {
        // An outer bound already covers the calls of an inner one.
        inner_ = true;
        token_ = db->boundToken_;
        return;
    }
    db->cutsBeforeCall_ = db->callsCut_.load();
    token_ = Watchdog::Instance().Arm(db, db->CallTimeout(), db->ending_, db->ending_ ? nullptr : db->SideProbe(),
                                      db->Sockets());
    db->boundToken_ = token_;
}

TIBCallBound::~TIBCallBound() {
    if (!db_)
        return;
    if (inner_) {
        Watchdog::Instance().Answered(token_);
        return;
    }
    Watchdog::Instance().Disarm(token_);
    db_->boundToken_ = 0;
}

void TIBCallBound::Answered(TIBDatabase* db) {
    if (db && db->boundToken_)
        Watchdog::Instance().Answered(db->boundToken_);
}

void TIBCallBound::ProcessEnding() {
    const TIBClientUse use;
    if (!use)
        return;
    processEnding = true;
    EndServerThreads();
    Watchdog::Instance().Ending();
}

// ---------------------------------------------------------------- TIBSideProbe

TIBSideProbe::TIBSideProbe(TIBDatabase::TAttachRequest request, std::int64_t attachmentId)
    : request_(std::move(request)), attachmentId_(attachmentId) {}

TIBSideProbe::~TIBSideProbe() {
    // The last thread using it has ended: nothing is under way on the attachment. A program
    // that ends says nothing more to the server, and nothing at all once its exit has begun:
    // then the last reference may go inside a cancel on the ending thread, which takes no use.
    if (!handle_ || ClientExiting())
        return;
    const TIBClientUse use;
    if (!use)
        return;
    if (ServerThreadsEnding() && sockets_)
        sockets_->ShutDown();
    else if (!ServerThreadsEnding())
        TIBDatabase::Detach(handle_);
    if (sockets_)
        sockets_->Forget();
}

void TIBSideProbe::Ask(std::function<void(bool works)> answered) {
    {
        std::lock_guard lock(mutex_);
        if (asking_ || dropped_)
            return;
        asking_ = true;
    }
    // On one of the server's few threads: a server that does not answer holds no more.
    const bool started = RunForServer(request_.Name, [self = shared_from_this(), answered = std::move(answered)] {
        // An ending program cuts the question rather than wait for a silent server.
        const TIBClientUse use([probe = self.get()] { probe->Drop(); });
        unsigned int handle = 0;
        {
            std::lock_guard lock(self->mutex_);
            handle = self->dropped_ ? 0 : self->handle_;
        }
        if (!handle && !self->Dropped()) {
            // Already on a thread of the server's own: the attach waits until the probe is
            // dropped, or as long as a given-up attach is let run.
            auto sockets = std::make_shared<TIBAttachSockets>();
            {
                std::lock_guard lock(self->mutex_);
                self->attachSockets_ = sockets;
                if (self->dropped_)
                    sockets->ShutDown();
            }
            sockets->ShutDownAfterSilence(std::chrono::seconds(std::max(self->request_.ConnectTimeout, 0)) +
                                          TIBAttachAttempt::GivenUpBound);
            try {
                const TIBAttachSockets::TScope scope(*sockets);
                handle = TIBDatabase::AttachUnbounded(self->request_);
            } catch (const std::exception&) {
                handle = 0;
            }
            std::lock_guard lock(self->mutex_);
            self->attachSockets_.reset();
            if (handle) {
                // Kept for the attachment's life: a drop shuts them down.
                sockets->Keep();
                self->sockets_ = sockets;
            } else {
                sockets->Forget();
            }
            // Dropped meanwhile: the attachment goes with the probe.
            self->handle_ = handle;
            if (self->dropped_) {
                sockets->ShutDown();
                handle = 0;
            }
        }
        TSideAnswer said = TSideAnswer::None;
        if (handle) {
            isc_db_handle h = handle;
            // A server that will not tell about the attachment is taken at its word that it lives.
            said = self->attachmentId_ ? WorksFor(h, self->attachmentId_)
                   : Pings(h)          ? TSideAnswer::Works
                                       : TSideAnswer::None;
            if (said == TSideAnswer::None && !Pings(h)) {
                // A connection that failed once is not asked again; the next ask attaches anew. The
                // handle is cleared under the lock a drop takes before it is given back, so a drop
                // never meets it; given back without a word, its socket shut down.
                std::shared_ptr<TIBAttachSockets> sockets;
                {
                    std::lock_guard lock(self->mutex_);
                    if (self->handle_ == handle) {
                        self->handle_ = 0;
                        sockets = std::move(self->sockets_);
                    } else {
                        handle = 0;
                    }
                }
                if (handle) {
                    if (sockets)
                        sockets->ShutDown();
                    TIBDatabase::Detach(handle);
                }
                if (sockets)
                    sockets->Forget();
            }
        }
        if (said != TSideAnswer::None && answered && !self->Dropped())
            answered(said == TSideAnswer::Works);
        std::lock_guard lock(self->mutex_);
        self->asking_ = false;
    });
    if (!started) {
        std::lock_guard lock(mutex_);
        asking_ = false;
    }
}

bool TIBSideProbe::Dropped() {
    std::lock_guard lock(mutex_);
    return dropped_;
}

void TIBSideProbe::Drop() {
    std::lock_guard lock(mutex_);
    dropped_ = true;
    // A ping waiting on a silent server returns at once, and the detach that follows says
    // nothing to the server; an attach under way ends. Only ever its socket: never the client
    // library's abort, which crashes beside a failed call or a detach of the same attachment.
    if (sockets_)
        sockets_->ShutDown();
    if (attachSockets_)
        attachSockets_->ShutDown();
}

} // namespace ibx
