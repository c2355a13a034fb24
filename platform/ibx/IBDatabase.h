// Connection and transaction components over the Firebird client library.
// A database name is "server:path" for a server or a plain file path, which the
// embedded engine opens in this process without any server.
#pragma once

#include "ibx/IBError.h"
#include "vcl/Classes.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace ibx {

class TIBTransaction;
class TIBSideProbe;
class TIBAttachSockets;

// Something whose handles die with the connection (statements, transactions).
class IIBDatabaseClient {
public:
    // The connection is about to close: give back every handle.
    virtual void DatabaseClosing() = 0;
    // The database component itself is going away: forget it.
    virtual void DatabaseFreed() = 0;

protected:
    ~IIBDatabaseClient() = default;
};

// One parameter of a stored procedure as the database declares it.
struct TIBProcParam {
    std::string Name; // upper case
    bool Output = false;
    int Number = 0;
};

class TIBDatabase : public vcl::TComponent {
public:
    explicit TIBDatabase(vcl::TComponent* owner = nullptr);
    ~TIBDatabase() override;

    const std::string& DatabaseName() const { return name_; }
    void SetDatabaseName(std::string name);
    // Connection parameters as "key=value" lines: user_name, password, lc_ctype,
    // sql_role_name. Other keys are refused when the connection opens.
    std::vector<std::string>& Params() { return params_; }
    void SetParams(std::vector<std::string> params);
    int SQLDialect() const { return dialect_; }
    void SetSQLDialect(int dialect);
    bool LoginPrompt() const { return false; }
    void SetLoginPrompt(bool) {}

    // How long a server may say nothing while it is attached to, in seconds; 0 leaves the
    // client's own (without end once the server has taken the connection). An attach whose
    // server stays silent that long is given up (left to end by itself, what it brings later
    // dropped) and reported as a server that did not answer; one that keeps answering is waited
    // for, however slow the line.
    int ConnectTimeout() const { return connectTimeout_; }
    void SetConnectTimeout(int seconds);
    // How long a call on a server's connection may go without any answer of the server before
    // the connection is cut and the call fails as a lost connection (TIBCallBound); 0: no bound.
    std::chrono::milliseconds CallTimeout() const { return callTimeout_; }
    void SetCallTimeout(std::chrono::milliseconds timeout) { callTimeout_ = timeout; }
    // What a connection of its own to the same database takes from this one (name, parameters,
    // dialect, bounds); read on the owner's thread, applied on any.
    struct TSettings {
        std::string Name;
        std::vector<std::string> Params;
        int Dialect = 3;
        int ConnectTimeout = 0;
        std::chrono::milliseconds CallTimeout{0};
    };
    TSettings Settings() const { return {name_, params_, dialect_, connectTimeout_, callTimeout_}; }
    void SetSettings(const TSettings& settings);
    // Whether a call that the side attachment shows the server working for is still cut once its
    // connection has heard nothing for six bounds (the default): so the window's thread is never
    // held without end. A read off that thread that the operator can cancel turns it off, and is
    // waited for as long as the server works for it.
    bool WorkCeiling() const { return workCeiling_; }
    void SetWorkCeiling(bool ceiling) { workCeiling_ = ceiling; }
    // The program is ending: a call is cut after half a second of silence, and nothing is
    // asked on the side.
    void SetEnding() { ending_ = true; }
    // How many calls the bound has cut so far, and how long the server had been silent on the
    // connection when it cut the last one.
    unsigned long CallsCut() const { return callsCut_.load(); }
    std::chrono::milliseconds LastCutSilence() const { return std::chrono::milliseconds(lastCutSilence_.load()); }
    // The same in whole seconds, at least one, as a message says it.
    int LastCutSeconds() const {
        return int(
            std::max<std::chrono::seconds::rep>(std::chrono::round<std::chrono::seconds>(LastCutSilence()).count(), 1));
    }
    // The database is reached through a server ("host:path"), not opened by the embedded engine.
    bool Remote() const;

    // `giveUp`, when given, ends a server's attach under way at once once it is set (from any
    // thread), failing as cancelled; the attach is let go and what it brings later given back.
    void Open(const std::atomic<bool>* giveUp = nullptr);
    void Close();
    bool Connected() const { return handle_ != 0; }
    // Makes the call under way on this connection fail at once ("operation was cancelled"),
    // from any thread; the connection stays usable. Nothing happens when no call runs.
    void CancelOperation();
    // Cuts the client's side of a connection known lost: every call on it, the one under way
    // included, fails at once without a word to the server. Its handles stay until Close.
    void Cut();
    // Closes a connection known lost without a word to the server: cut first, then every
    // handle is given back locally. Never waits for the server.
    void Abandon();

    // An attach as Open makes it, prepared on the owner's thread and made on any thread, so a
    // server that does not answer holds up only the thread that waits for it.
    struct TAttachRequest {
        std::string Name;
        std::string Dpb;
        bool Utf8 = false;
        int ConnectTimeout = 0;
    };
    TAttachRequest PrepareAttach() const;
    // Returns the new attachment's handle (and, when asked, the server's id of it and its
    // sockets, kept for its life: shutting them down cuts it from any thread, never entering the
    // client library); throws EIBError (saying so when the server stayed silent for the connect
    // time-out, which bounds a server's silence during the attach).
    static unsigned int Attach(const TAttachRequest& request, std::int64_t* id = nullptr,
                               const std::atomic<bool>* giveUp = nullptr,
                               std::shared_ptr<TIBAttachSockets>* sockets = nullptr);
    // Takes an attachment made from this database's request (with its sockets, when known); the
    // component must be closed.
    void Adopt(unsigned int handle, bool utf8, std::int64_t id = 0, std::shared_ptr<TIBAttachSockets> sockets = {});
    // The server's id of the attachment (CURRENT_CONNECTION); 0 while closed or unknown.
    std::int64_t AttachmentId() const { return attachmentId_; }
    // Gives back an attachment nobody took.
    static void Detach(unsigned int handle);
    // Cuts an attachment's client side through the client library's abort (any thread): the
    // call waiting on it returns at once, failing as a lost connection, and so does every later
    // one, without a word to the server. Only for an attachment whose sockets are not known, and
    // never while or after another thread gives it back.
    static void Cut(unsigned int handle);
    // Cuts a connection from any thread: through its sockets when they are known (never entering
    // the client library), else through the library's abort.
    static void Cut(unsigned int handle, const std::shared_ptr<TIBAttachSockets>& sockets);
    void SetConnected(bool value) { value ? Open() : Close(); }

    // Whether texts travel as UTF-8 (lc_ctype=UTF8) rather than win1251.
    bool Utf8() const { return utf8_; }
    unsigned int* Handle() { return &handle_; }

    // Declared parameters of a stored procedure, read once per connection.
    const std::vector<TIBProcParam>& ProcedureParams(const std::string& procName, TIBTransaction& tr);

    void AddClient(IIBDatabaseClient* c);
    void RemoveClient(IIBDatabaseClient* c);

    // The watchdog cut a call of this connection after `silence` without a word (any thread).
    void NoteCallCut(std::chrono::milliseconds silence) {
        lastCutSilence_ = silence.count();
        ++callsCut_;
    }
    // Throws what `status` holds, saying how long the server was silent when the bound cut the
    // call under way.
    void CheckCall(const intptr_t* status) const;
    // The connection's sockets (empty for the embedded engine, or when not known).
    const std::shared_ptr<TIBAttachSockets>& Sockets() const { return sockets_; }

private:
    friend class TIBCallBound;
    friend class TIBAttachAttempt;
    friend class TIBSideProbe;
    // The client's attach as it is, which a server that answers only at first holds without end.
    static unsigned int AttachUnbounded(const TAttachRequest& request, std::int64_t* id = nullptr);
    // The side attachment that tells a busy server from a silent one; made on first need.
    std::shared_ptr<TIBSideProbe> SideProbe();
    void DropSideProbe();
    std::string name_;
    std::vector<std::string> params_;
    int dialect_ = 3;
    unsigned int handle_ = 0;
    std::int64_t attachmentId_ = 0;
    bool utf8_ = false;
    int connectTimeout_ = 0;
    std::chrono::milliseconds callTimeout_{0};
    std::atomic<unsigned long> callsCut_{0};
    std::atomic<long long> lastCutSilence_{0};
    // The calls cut so far when the outermost bound under way was armed.
    unsigned long cutsBeforeCall_ = 0;
    bool workCeiling_ = true;
    std::shared_ptr<TIBAttachSockets> sockets_;
    // Lets the sockets go once the attachment is given back.
    void ForgetSockets();
    // The watchdog's token of the outermost bound under way; 0 for none.
    std::uint64_t boundToken_ = 0;
    bool ending_ = false;
    // A leaf of the lock order (IBClientUse.h).
    std::mutex probeMutex_;
    std::shared_ptr<TIBSideProbe> probe_;
    std::vector<IIBDatabaseClient*> clients_;
    std::map<std::string, std::vector<TIBProcParam>> procCache_;
};

// Something that works inside a transaction (statements with open cursors).
class IIBTransactionClient {
public:
    // The transaction ended for good (commit or rollback): its cursors are gone.
    virtual void TransactionEnded() = 0;
    // The transaction component itself is going away: forget it.
    virtual void TransactionFreed() = 0;

protected:
    ~IIBTransactionClient() = default;
};

class TIBTransaction : public vcl::TComponent, private IIBDatabaseClient {
public:
    explicit TIBTransaction(vcl::TComponent* owner = nullptr);
    ~TIBTransaction() override;

    TIBDatabase* DefaultDatabase() const { return db_; }
    void SetDefaultDatabase(TIBDatabase* db);
    // Transaction parameters by name: read_committed, rec_version, no_rec_version,
    // nowait, wait, concurrency, consistency, read, write. The default is the
    // station's: read_committed, rec_version, nowait.
    std::vector<std::string>& Params() { return params_; }
    void SetParams(std::vector<std::string> params) { params_ = std::move(params); }

    void StartTransaction();
    void Commit();
    void CommitRetaining();
    void Rollback();
    void RollbackRetaining();
    bool InTransaction() const { return handle_ != 0; }
    bool Active() const { return InTransaction(); }
    void SetActive(bool value);

    unsigned int* Handle() { return &handle_; }
    // Raises when there is no database or it is not connected.
    TIBDatabase& CheckDatabase() const;

    void AddClient(IIBTransactionClient* c);
    void RemoveClient(IIBTransactionClient* c);

private:
    void DatabaseClosing() override;
    void DatabaseFreed() override { db_ = nullptr; }
    void CheckActive(const char* what) const;
    void Ended();

    TIBDatabase* db_ = nullptr;
    std::vector<std::string> params_{"read_committed", "rec_version", "nowait"};
    unsigned int handle_ = 0;
    std::vector<IIBTransactionClient*> clients_;
};

// Makes the embedded engine usable by the current user without a server: when
// FIREBIRD_LOCK is unset and the shared lock folder cannot be used, a private one
// is chosen. Runs once; every connection and database creation calls it first.
void PrepareClientEnvironment();

} // namespace ibx
