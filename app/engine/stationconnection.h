// The station's connection to its database through its life: every database step of the
// senders runs here with its bound; a step that finds the connection lost ends it without a word
// to the server, and the station then attaches again by itself, a few tries at most outstanding
// however long a server half-answers. Once back, it ends the attachment the server may still hold
// from before (with its uncommitted work and the phones' locks), when the server lets it: on an
// attachment of its own, off the window's thread, given up after a while, for ending an attachment
// waits for it, and one whose connection is lost may never answer.
// It owns no sender: it tells its owner of a loss and of the return.
#pragma once

#include "ibx/IBDatabase.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace ibx {
class TIBAttachAttempt;
}

class TStationConnection : public QObject {
    Q_OBJECT

public:
    enum class TStepEnd {
        Done,
        Lost,    // the connection is gone, or the server gave no answer in time
        Passing, // another transaction was in the way: tried again later, it goes through
        Refused  // the database will not take it
    };

    // The database and transaction are the station's and must outlive it.
    TStationConnection(ibx::TIBDatabase* database, ibx::TIBTransaction* transaction, QObject* parent = nullptr);
    ~TStationConnection() override;
    TStationConnection(const TStationConnection&) = delete;
    TStationConnection& operator=(const TStationConnection&) = delete;

    // What the owner is told. Lost: no step may be made until Back. MayReattach: false while
    // the owner has work to end first (pushes going out). Failure: a text to show once.
    // EarlierGone: the attachment held from before the loss has been let go by the server.
    std::function<void()> OnLost;
    std::function<bool()> MayReattach;
    std::function<void()> OnBack;
    std::function<void(const QString&)> OnFailure;
    std::function<void()> OnEarlierGone;

    // Runs a database step, its calls bounded. A lost connection goes to Lose; any other failure
    // rolls back to the last commit-retaining point and leaves the database's words in `message`.
    // While the connection is lost it does nothing.
    TStepEnd Step(const std::function<void()>& step, QString* message = nullptr);

    bool Lost() const { return lost_; }
    // A step met a lost connection: the connection is cut at once, the owner told, and tries to
    // attach again begin. `message` is the database's, said once the first try failed.
    void Lose(const QString& message);
    // One quiet try to attach again, off the window's thread; none while a few earlier tries are
    // still outstanding (one ending lets the next begin). A try is given up on the server's
    // silence, not on its slowness.
    void Reattach();
    bool Reattaching() const { return attach_ != nullptr; }
    std::chrono::milliseconds ReattachInterval() const;
    void SetReattachInterval(std::chrono::milliseconds interval);

    // A database step of the senders that gets no answer this long finds the server gone.
    static constexpr std::chrono::seconds StepTimeout{10};

private:
    // Lets the try `number` go once its server has been silent for the connect time-out, looking
    // `after` from now.
    void GiveUpWhenSilent(unsigned number, std::chrono::milliseconds after);
    void AttachFinished(unsigned number);
    void ReattachFailed();
    // Ends the attachment the server may still hold from before the loss, then watches for it
    // to be gone.
    struct TEarlierEnd;
    void EndEarlierAttachment();
    void EarlierEnded(const std::shared_ptr<TEarlierEnd>& end, bool ended);
    void WatchEarlierAttachment();

    ibx::TIBDatabase* database_;
    ibx::TIBTransaction* transaction_;
    bool lost_ = false;
    QString lostMessage_;
    QTimer reattachTimer_;
    std::unique_ptr<ibx::TIBAttachAttempt> attach_;
    // Counts the tries, so a bound or an answer meant for one reaches no other.
    unsigned attachTries_ = 0;
    unsigned attachNumber_ = 0;
    // Tries given up on that may still bring an attachment, used if it is still needed.
    std::vector<std::pair<unsigned, std::unique_ptr<ibx::TIBAttachAttempt>>> late_;
    // When the connection last came back: a loss soon after is not announced again.
    std::chrono::steady_clock::time_point reattachedAt_{};
    bool announceLoss_ = false;
    // The server's id of the attachment lost, while it may still hold it.
    std::int64_t earlierId_ = 0;
    // The latest end under way or done; what an earlier one brings is dropped.
    std::shared_ptr<TEarlierEnd> earlierEnd_;
    QTimer earlierWatch_;
    int earlierLooks_ = 0;
};
