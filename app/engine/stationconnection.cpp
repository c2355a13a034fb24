#include "engine/stationconnection.h"

#include "ibx/IBAttachAttempt.h"
#include "ibx/IBAttachSockets.h"
#include "ibx/IBClientUse.h"
#include "ibx/IBSQL.h"
#include "ibx/IBServerThreads.h"
#include "text/translation.h"

#include <QCoreApplication>

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <string>
#include <utility>

namespace {

// A connection lost again this soon after it came back is not announced a second time: a
// server that comes and goes would otherwise raise a box per try.
constexpr std::chrono::seconds QuietAfterReattach{60};

// Tries let go late that may be outstanding beside the current one: a server that half-answers
// holds these and no more.
constexpr size_t MaxLateTries = 2;

// How often, and how many times, the server is asked whether the earlier attachment is gone.
constexpr std::chrono::milliseconds EarlierLookInterval{250};
constexpr int EarlierLooks = 40;

// How long ending the earlier attachment may take before it is given up: the server waits for
// that attachment, which may never answer.
constexpr std::chrono::seconds EarlierEndLimit{15};

// The steps' bound on the connection's calls while they run, the connection's own after.
class TDatabaseBound {
public:
    explicit TDatabaseBound(ibx::TIBDatabase& db) : db_(db), saved_(db.CallTimeout()) {
        db.SetCallTimeout(TStationConnection::StepTimeout);
    }
    ~TDatabaseBound() { db_.SetCallTimeout(saved_); }
    TDatabaseBound(const TDatabaseBound&) = delete;
    TDatabaseBound& operator=(const TDatabaseBound&) = delete;

private:
    ibx::TIBDatabase& db_;
    std::chrono::milliseconds saved_;
};

// Rolls back to the last commit-retaining point, so the station goes on with a transaction; one
// that cannot says nothing new.
void RollbackRetainingQuietly(ibx::TIBTransaction& tr) {
    try {
        if (tr.InTransaction())
            tr.RollbackRetaining();
        else
            tr.StartTransaction();
    } catch (const std::exception& e) {
        qWarning("Rolling back after a sender's database step: %s", e.what());
    }
}

} // namespace

// One end of an earlier attachment, run on one of the server's threads.
struct TStationConnection::TEarlierEnd {
    TEarlierEnd(ibx::TIBDatabase::TSettings settings, std::string sql, std::int64_t id)
        : settings(std::move(settings)), sql(std::move(sql)), id(id) {}

    // Gives it up from any thread: an attach under way ends, and so does any call on the
    // attachment (its socket shut down), but never once it is being given back.
    void Cut() {
        std::lock_guard lock(mutex);
        cut = true;
        if (sockets)
            sockets->ShutDown();
    }

    // Whether the server ended the attachment.
    bool Run() {
        ibx::TIBDatabase db;
        // Its giving back, which no cut reaches, ends on the server's silence all the same.
        ibx::TIBDatabase::TSettings bounded = settings;
        bounded.CallTimeout = EarlierEndLimit;
        db.SetSettings(bounded);
        db.Open(&cut);
        {
            std::lock_guard lock(mutex);
            sockets = db.Sockets();
            if (cut && sockets)
                sockets->ShutDown();
        }
        bool ended = false;
        try {
            ibx::TIBTransaction tr;
            tr.SetDefaultDatabase(&db);
            tr.StartTransaction();
            ibx::TIBSQL end;
            end.SetDatabase(&db);
            end.SetTransaction(&tr);
            end.SetSQL(sql);
            end.ExecQuery();
            ended = end.RowsAffected() > 0;
            end.Close();
            tr.Commit();
        } catch (const std::exception&) {
            ended = false;
        }
        {
            // Cleared before it is given back: a cut never meets the giving back.
            std::lock_guard lock(mutex);
            sockets.reset();
        }
        try {
            // An ending program says nothing more to the server.
            if (cut || ibx::ServerThreadsEnding())
                db.Abandon();
            else
                db.Close();
        } catch (const std::exception&) {
            db.Abandon();
        }
        return ended;
    }

    const ibx::TIBDatabase::TSettings settings;
    const std::string sql;
    const std::int64_t id;
    std::mutex mutex;
    std::atomic<bool> cut{false};
    // The attachment's sockets while a cut may reach it.
    std::shared_ptr<ibx::TIBAttachSockets> sockets;
    // Told when it ends, while it is still there.
    TStationConnection* owner = nullptr;
};

TStationConnection::TStationConnection(ibx::TIBDatabase* database, ibx::TIBTransaction* transaction, QObject* parent)
    : QObject(parent), database_(database), transaction_(transaction) {
    reattachTimer_.setInterval(std::chrono::seconds(3));
    connect(&reattachTimer_, &QTimer::timeout, this, [this] { Reattach(); });
    earlierWatch_.setInterval(EarlierLookInterval);
    connect(&earlierWatch_, &QTimer::timeout, this, [this] { WatchEarlierAttachment(); });
}

// Tries under way are left to end by themselves; what they bring is given back. An earlier
// attachment's end under way is given up.
TStationConnection::~TStationConnection() {
    if (!earlierEnd_)
        return;
    {
        std::lock_guard lock(earlierEnd_->mutex);
        earlierEnd_->owner = nullptr;
    }
    earlierEnd_->Cut();
}

TStationConnection::TStepEnd TStationConnection::Step(const std::function<void()>& step, QString* message) {
    if (lost_)
        return TStepEnd::Lost;
    const TDatabaseBound bound(*database_);
    const unsigned long cut = database_->CallsCut();
    QString text;
    TStepEnd end = TStepEnd::Refused;
    try {
        step();
        return TStepEnd::Done;
    } catch (const std::exception& e) {
        text = QString::fromUtf8(e.what());
        end = ibx::IsConnectionLost(e)    ? TStepEnd::Lost
              : ibx::IsPassingConflict(e) ? TStepEnd::Passing
                                          : TStepEnd::Refused;
    } catch (...) {
        text = QStringLiteral("Unknown error");
    }
    if (end == TStepEnd::Lost) {
        if (database_->CallsCut() != cut)
            text = FormatText(TranslateText(STR_DB_NO_ANSWER), database_->LastCutSeconds());
        // Nothing more can be said to the database: not even the rollback.
        Lose(text);
    } else {
        RollbackRetainingQuietly(*transaction_);
    }
    if (message)
        *message = text;
    return end;
}

void TStationConnection::Lose(const QString& message) {
    if (lost_)
        return;
    lost_ = true;
    lostMessage_ = message;
    earlierWatch_.stop();
    // The server may hold it until it notices the connection is dead: ended once back.
    earlierId_ = database_->AttachmentId();
    // Nothing more is said on it: whatever else of the window would use it fails at once
    // instead of waiting on a server that may not answer.
    database_->Cut();
    const auto now = std::chrono::steady_clock::now();
    // Said once the first try to attach again has failed: a connection that only went stale
    // while nothing used it comes back without a word.
    announceLoss_ =
        reattachedAt_ == std::chrono::steady_clock::time_point() || now - reattachedAt_ >= QuietAfterReattach;
    if (OnLost)
        OnLost();
    reattachTimer_.start();
    // Not from inside the step that met the loss: its statements are still in use.
    QTimer::singleShot(0, this, [this] { Reattach(); });
}

void TStationConnection::Reattach() {
    if (!lost_ || attach_)
        return;
    if (MayReattach && !MayReattach())
        return;
    // A server that holds earlier tries gets no new one until one of them ends.
    if (late_.size() >= MaxLateTries)
        return;
    // The old connection's handles are given back without a word to the server: it has
    // forgotten them, or does not answer.
    database_->Abandon();
    // Off the window's thread: a server that does not answer holds only the attempt, and one
    // that overstays the connect time-out is let go (kept in case it still brings an attachment)
    // and counts as failed.
    const unsigned number = ++attachTries_;
    try {
        attach_ = std::make_unique<ibx::TIBAttachAttempt>(*database_, [this, number] {
            QMetaObject::invokeMethod(
                this, [this, number] { AttachFinished(number); }, Qt::QueuedConnection);
        });
        attachNumber_ = number;
    } catch (const std::exception&) {
        ReattachFailed();
        return;
    }
    if (database_->ConnectTimeout() <= 0 || !database_->Remote())
        return;
    GiveUpWhenSilent(number, std::chrono::seconds(database_->ConnectTimeout()));
}

void TStationConnection::GiveUpWhenSilent(unsigned number, std::chrono::milliseconds after) {
    QTimer::singleShot(after, this, [this, number] {
        if (!attach_ || number != attachNumber_ || attach_->Finished())
            return;
        // A server that answers over a slow line is waited for; one silent for the time-out is not.
        const std::chrono::milliseconds bound = std::chrono::seconds(database_->ConnectTimeout());
        const auto silent = std::chrono::duration_cast<std::chrono::milliseconds>(attach_->Silence());
        if (silent < bound) {
            GiveUpWhenSilent(number, bound - silent);
            return;
        }
        late_.emplace_back(number, std::move(attach_));
        ReattachFailed();
    });
}

void TStationConnection::ReattachFailed() {
    database_->Abandon();
    if (announceLoss_ && OnFailure)
        OnFailure(FormatText(TranslateText(STR_DB_LOST_INFO), lostMessage_));
    // The loss is said once; each failed try is not.
    announceLoss_ = false;
}

void TStationConnection::AttachFinished(unsigned number) {
    std::unique_ptr<ibx::TIBAttachAttempt> attempt;
    const bool current = attach_ && number == attachNumber_;
    if (current) {
        attempt = std::move(attach_);
    } else {
        const auto it = std::find_if(late_.begin(), late_.end(), [number](const auto& t) { return t.first == number; });
        if (it == late_.end())
            return;
        attempt = std::move(it->second);
        late_.erase(it);
    }
    // Not needed any more: what it brought is given back as it goes.
    if (!lost_)
        return;
    try {
        if (database_->Connected())
            return;
        attempt->Complete(*database_);
        const TDatabaseBound bound(*database_);
        transaction_->StartTransaction();
    } catch (const std::exception&) {
        // A late try's failure was counted when it was let go.
        if (current)
            ReattachFailed();
        else
            database_->Abandon();
        return;
    }
    lost_ = false;
    announceLoss_ = false;
    lostMessage_.clear();
    reattachTimer_.stop();
    reattachedAt_ = std::chrono::steady_clock::now();
    // The current try is not needed any more either; it ends by itself.
    attach_.reset();
    EndEarlierAttachment();
    if (!lost_ && OnBack)
        OnBack();
}

void TStationConnection::EndEarlierAttachment() {
    const std::int64_t id = std::exchange(earlierId_, 0);
    if (!id || id == database_->AttachmentId())
        return;
    // Allowed to the administrator and the database's owner; anyone else is refused, and the
    // server lets the attachment go when it finds the connection dead. Only this process's own:
    // an id is never given out twice, but a database restored from a copy starts its count again.
    std::shared_ptr<TEarlierEnd> end;
    try {
        end = std::make_shared<TEarlierEnd>(
            database_->Settings(),
            "delete from mon$attachments where mon$attachment_id = " + std::to_string(id) +
                " and mon$remote_pid = " + std::to_string(QCoreApplication::applicationPid()),
            id);
    } catch (const std::exception&) {
        return;
    }
    end->owner = this;
    // One still under way is left to its limit; what it brings is not wanted any more.
    if (earlierEnd_) {
        std::lock_guard lock(earlierEnd_->mutex);
        earlierEnd_->owner = nullptr;
    }
    earlierEnd_ = end;
    const bool started = ibx::RunForServer(end->settings.Name, [end] {
        // An ending program gives it up rather than wait for the server.
        const ibx::TIBClientUse use([end] { end->Cut(); });
        bool ended = false;
        if (use) {
            try {
                ended = end->Run();
            } catch (const std::exception&) {
                ended = false;
            }
        }
        std::lock_guard lock(end->mutex);
        if (end->owner)
            QMetaObject::invokeMethod(
                end->owner, [owner = end->owner, end, ended] { owner->EarlierEnded(end, ended); },
                Qt::QueuedConnection);
    });
    if (!started) {
        earlierEnd_.reset();
        return;
    }
    QTimer::singleShot(EarlierEndLimit, this, [end] { end->Cut(); });
}

void TStationConnection::EarlierEnded(const std::shared_ptr<TEarlierEnd>& end, bool ended) {
    if (end != earlierEnd_)
        return;
    earlierEnd_.reset();
    if (!ended || lost_)
        return;
    earlierId_ = end->id;
    earlierLooks_ = 0;
    earlierWatch_.start();
}

void TStationConnection::WatchEarlierAttachment() {
    if (lost_ || !earlierId_ || ++earlierLooks_ > EarlierLooks) {
        earlierWatch_.stop();
        earlierId_ = 0;
        return;
    }
    bool gone = false;
    // A transaction of its own: the monitoring tables are a snapshot per transaction.
    const TStepEnd end = Step([&] {
        ibx::TIBTransaction look;
        look.SetDefaultDatabase(database_);
        look.SetParams({"read_committed", "rec_version", "nowait", "read"});
        look.StartTransaction();
        ibx::TIBSQL q;
        q.SetDatabase(database_);
        q.SetTransaction(&look);
        q.SetSQL("select count(*) from mon$attachments where mon$attachment_id = " + std::to_string(earlierId_));
        q.ExecQuery();
        gone = q.Fields(0).AsInteger() == 0;
        q.Close();
        look.Commit();
    });
    if (end != TStepEnd::Done || !gone)
        return;
    earlierWatch_.stop();
    earlierId_ = 0;
    if (OnEarlierGone)
        OnEarlierGone();
}

std::chrono::milliseconds TStationConnection::ReattachInterval() const {
    return reattachTimer_.intervalAsDuration();
}

void TStationConnection::SetReattachInterval(std::chrono::milliseconds interval) {
    reattachTimer_.setInterval(interval);
}
