/*
 * Connects to Firebird databases and runs transactions on them. Keys from "key=value" connection
 * lines and named transaction options become the byte blocks the client library reads. An attach
 * is split so it can run on any thread: PrepareAttach builds the request, Attach makes it (for a
 * server with a time-out, it waits on the server's silence, not on the total time taken), and
 * Adopt takes the handle. Statements and transactions register as clients, so Close can make them
 * give back their handles before the detach. A side probe, guarded by its own mutex, is made
 * lazily and dropped on every close or cut.
 */
#include "ibx/IBDatabase.h"

#include "ibx/IBAttachAttempt.h"
#include "ibx/IBAttachSockets.h"
#include "ibx/IBCallBound.h"
#include "ibx/IBClientUse.h"
#include "ibx/IBSQL.h"

#include <ibase.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cctype>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <type_traits>

// Handles live in unsigned int fields whose addresses go straight into client calls taking handle
// pointers, so the two types must be identical.
static_assert(std::is_same_v<FB_API_HANDLE, unsigned int>, "handles are kept as unsigned int");

namespace ibx {

namespace {

// Goes through unsigned char so bytes above 127 never reach tolower as negative values.
std::string Lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

// Strips whitespace at both ends; an all-blank input gives an empty string, e.g. " user_name "
// gives "user_name".
std::string TrimCopy(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front())))
        s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())))
        s.remove_suffix(1);
    return std::string(s);
}

// Appends the tag, a length byte of 4, then the int's four bytes as held in memory: six bytes per
// value.
void AddDpbInt(std::string& dpb, char tag, int value) {
    dpb += tag;
    dpb += static_cast<char>(4);
    dpb.append(reinterpret_cast<const char*>(&value), 4);
}

void AddDpbString(std::string& dpb, char tag, const std::string& value) {
    // The length must fit the single length byte, hence 255; a longer value throws before anything
    // is appended.
    if (value.size() > 255)
        throw EIBClientError("Connection parameter is too long");
    dpb += tag;
    dpb += static_cast<char>(value.size());
    dpb += value;
}

// "host:path", "host/port:path" or "inet://host/path"; a local file name starts with '/'.
bool IsRemoteName(const std::string& name) {
    // "srv:/db/a.fdb" is remote, "/db/a.fdb" is local, and "a.fdb" with no colon is local too.
    return !name.empty() && name.front() != '/' && name.find(':') != std::string::npos;
}

// The directory must exist and allow this process to read, write and enter it; a failing stat
// counts as unusable.
bool UsableDir(const std::string& dir) {
    struct stat st {};
    if (stat(dir.c_str(), &st) != 0)
        return false;
    return S_ISDIR(st.st_mode) && access(dir.c_str(), R_OK | W_OK | X_OK) == 0;
}

bool UsableLockDir(const std::string& dir) {
    struct stat st {};
    if (stat(dir.c_str(), &st) != 0)
        return access("/tmp", W_OK | X_OK) == 0; // the engine will create it for us
    if (!UsableDir(dir))
        return false;
    // The engine's files inside must be writable too (they may belong to another user).
    for (const char* f : {"/fb_init", "/fb_rename_guard"}) {
        const std::string p = dir + f;
        // A file that is absent is fine; one that exists but is not readable and writable here
        // makes the folder unusable.
        if (access(p.c_str(), F_OK) == 0 && access(p.c_str(), R_OK | W_OK) != 0)
            return false;
    }
    return true;
}

} // namespace

void PrepareClientEnvironment() {
    static std::once_flag once;
    // call_once makes concurrent first callers wait until setup ends; the locale and environment
    // changes affect the whole process.
    std::call_once(once, [] {
        WatchProgramExit();
        // The client library reads file names in the locale's code page. A process that never
        // chose one runs in "C", which knows no character above 127, and a database path with
        // one could not be opened: file names here are UTF-8.
        const char* ctype = std::setlocale(LC_CTYPE, nullptr);
        // Only the default C or POSIX locale is replaced; a locale the process already chose is
        // left alone.
        if (!ctype || std::strcmp(ctype, "C") == 0 || std::strcmp(ctype, "POSIX") == 0)
            std::setlocale(LC_CTYPE, "C.UTF-8");
        const char* lock = std::getenv("FIREBIRD_LOCK");
        // An explicit non-empty FIREBIRD_LOCK is kept as given; an empty one counts as unset.
        if (lock && *lock)
            return;
        if (UsableLockDir("/tmp/firebird"))
            return;
        // The shared lock folder belongs to someone else: keep a private one, so the
        // embedded engine works for this user without a server or root rights.
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        // Uses XDG_RUNTIME_DIR only when it is set, non-empty and usable; otherwise /tmp.
        std::string base = runtime && *runtime && UsableDir(runtime) ? std::string(runtime) : std::string("/tmp");
        // The user id in the name gives each user a folder of their own under the same base.
        const std::string dir = base + "/tavlin-firebird-" + std::to_string(getuid());
        // The result is ignored, so a folder left by an earlier run is reused; mode 0700 gives
        // access to this user only.
        mkdir(dir.c_str(), 0700);
        setenv("FIREBIRD_LOCK", dir.c_str(), 1);
    });
}

// ---------------------------------------------------------------- TIBDatabase

TIBDatabase::TIBDatabase(vcl::TComponent* owner) : vcl::TComponent(owner) {}

TIBDatabase::~TIBDatabase() {
    try {
        Close();
    } catch (...) {
        // A failing detach at destruction has nobody left to tell.
    }
    // Loops over a copy, so a client that removes itself in its callback cannot invalidate the
    // loop.
    const auto clients = clients_;
    for (IIBDatabaseClient* c : clients)
        c->DatabaseFreed();
}

void TIBDatabase::SetDatabaseName(std::string name) {
    // Name and parameters are read only when Open builds the request, so changing them while
    // attached would make them disagree with the live connection.
    if (Connected())
        throw EIBClientError("Cannot change the database name while connected");
    name_ = std::move(name);
}

void TIBDatabase::SetParams(std::vector<std::string> params) {
    if (Connected())
        throw EIBClientError("Cannot change the connection parameters while connected");
    params_ = std::move(params);
}

void TIBDatabase::SetSQLDialect(int dialect) {
    if (dialect < 1 || dialect > 3)
        throw EIBClientError("SQL dialect must be 1, 2 or 3");
    dialect_ = dialect;
}

void TIBDatabase::SetSettings(const TSettings& settings) {
    // The fields are applied one by one: a bad dialect or time-out throws after name and
    // parameters were already replaced.
    SetDatabaseName(settings.Name);
    SetParams(settings.Params);
    SetSQLDialect(settings.Dialect);
    SetConnectTimeout(settings.ConnectTimeout);
    SetCallTimeout(settings.CallTimeout);
}

void TIBDatabase::SetConnectTimeout(int seconds) {
    // 0 means no bound of its own; PrepareAttach sends a time-out only when it is positive.
    if (seconds < 0 || seconds > 3600)
        throw EIBClientError("The connect time-out must be 0 to 3600 seconds");
    connectTimeout_ = seconds;
}

bool TIBDatabase::Remote() const {
    return IsRemoteName(name_);
}

TIBDatabase::TAttachRequest TIBDatabase::PrepareAttach() const {
    if (name_.empty())
        throw EIBClientError("Database name is missing");
    TAttachRequest r;
    // The block is a version byte, one tag-length-value group per parameter line in the given
    // order, then the dialect, then an optional time-out.
    r.Dpb += static_cast<char>(isc_dpb_version1);
    for (const std::string& line : params_) {
        const auto eq = line.find('=');
        // With no '=', substr takes the whole line as the key and the value is empty.
        const std::string key = Lower(TrimCopy(line.substr(0, eq)));
        const std::string value = eq == std::string::npos ? std::string() : TrimCopy(line.substr(eq + 1));
        // Blank lines are skipped; a duplicate key appends a second group.
        if (key.empty())
            continue;
        if (key == "user_name")
            AddDpbString(r.Dpb, isc_dpb_user_name, value);
        else if (key == "password")
            AddDpbString(r.Dpb, isc_dpb_password, value);
        else if (key == "lc_ctype") {
            AddDpbString(r.Dpb, isc_dpb_lc_ctype, value);
            // Texts are UTF-8 only for a value that is "utf8" in any case; a later lc_ctype line
            // overrides an earlier one.
            r.Utf8 = Lower(value) == "utf8";
        } else if (key == "sql_role_name")
            AddDpbString(r.Dpb, isc_dpb_sql_role_name, value);
        else
            throw EIBClientError("Unknown connection parameter: " + key);
    }
    AddDpbInt(r.Dpb, isc_dpb_sql_dialect, dialect_);
    if (connectTimeout_ > 0)
        AddDpbInt(r.Dpb, isc_dpb_connect_timeout, connectTimeout_);
    // The time-out is also carried outside the block, because Attach applies its own silence bound
    // with it.
    r.ConnectTimeout = connectTimeout_;
    // The name goes as it is: file names are UTF-8 bytes on this system. (Flagging it as
    // UTF-8 would make the engine convert it to the locale's code page, which fails in a
    // process that never set its locale.)
    r.Name = name_;
    return r;
}

namespace {

std::string ServerOf(const std::string& name) {
    // Takes the text before the first colon, e.g. "db1/3050" from "db1/3050:/data/a.fdb"; without
    // a colon it takes the whole name.
    return name.substr(0, name.find(':'));
}

EIBError NoAnswerWithin(const std::string& name, int seconds, const EIBError* cause) {
    std::string text = "The database server " + ServerOf(name) + " did not answer within " + std::to_string(seconds) +
                       (seconds == 1 ? " second." : " seconds.");
    if (cause)
        return EIBError(text + "\n" + cause->what(), cause->SQLCode(), cause->IBErrorCode(), cause->GDSCodes(),
                        cause->ExceptionName());
    return EIBError(text, -902, isc_network_error, {isc_network_error});
}

} // namespace

namespace {

// The server's id of an attachment; 0 when it will not say.
std::int64_t AttachmentIdOf(isc_db_handle h) {
    // Asks for the attachment id item only; the reply is the item tag, a two-byte length, then the
    // value.
    const char items[] = {isc_info_attachment_id, isc_info_end};
    char buffer[32]{};
    ISC_STATUS_ARRAY status{};
    isc_database_info(status, &h, sizeof items, items, sizeof buffer, buffer);
    // Gives 0 when the status vector holds an error or the first reply byte is not the requested
    // item.
    if ((status[0] == 1 && status[1]) || buffer[0] != isc_info_attachment_id)
        return 0;
    const short length = static_cast<short>(isc_vax_integer(buffer + 1, 2));
    // An integer of more than eight bytes cannot fit in int64, so such a length gives 0.
    if (length <= 0 || length > 8)
        return 0;
    // The value starts at offset 3, after the tag byte and the two length bytes.
    return isc_portable_integer(reinterpret_cast<const ISC_UCHAR*>(buffer + 3), length);
}

} // namespace

unsigned int TIBDatabase::AttachUnbounded(const TAttachRequest& request, std::int64_t* id) {
    PrepareClientEnvironment();
    ISC_STATUS_ARRAY status{};
    isc_db_handle h = 0;
    // The clock starts before the attach, so the time counted includes the whole blocking call.
    const auto started = std::chrono::steady_clock::now();
    ForgetStaleErrno();
    isc_attach_database(status, static_cast<short>(request.Name.size()), request.Name.c_str(), &h,
                        static_cast<short>(request.Dpb.size()), request.Dpb.data());
    try {
        CheckStatus(status, request.Utf8);
    } catch (const EIBError& e) {
        // The client says only that the connection was refused; it was the time that ran out.
        const auto waited = std::chrono::steady_clock::now() - started;
        // For example, with a 10 s time-out, a refusal after 9.7 s is reported as silence and one
        // after 2 s passes on unchanged; the half second allows for timing slack.
        if (request.ConnectTimeout > 0 && e.HasGDSCode(isc_connect_reject) &&
            waited >= std::chrono::seconds(request.ConnectTimeout) - std::chrono::milliseconds(500))
            throw NoAnswerWithin(request.Name, request.ConnectTimeout, &e);
        throw;
    }
    if (id)
        *id = AttachmentIdOf(h);
    return h;
}

unsigned int TIBDatabase::Attach(const TAttachRequest& request, std::int64_t* id, const std::atomic<bool>* giveUp,
                                 std::shared_ptr<TIBAttachSockets>* sockets) {
    // Only a server name takes the bounded path; the embedded engine opens local files in this
    // process.
    if (!IsRemoteName(request.Name))
        return AttachUnbounded(request, id);
    unsigned int handle = 0;
    std::shared_ptr<TIBAttachSockets> noted;
    if (request.ConnectTimeout <= 0) {
        // The client's own wait, with the connection's socket noted all the same.
        noted = std::make_shared<TIBAttachSockets>();
        {
            // The scope notes every socket the attach opens in `noted`, and it closes before Keep
            // is called.
            const TIBAttachSockets::TScope scope(*noted);
            handle = AttachUnbounded(request, id);
        }
        noted->Keep();
    } else {
        // The client's own connect time-out ends with the server's first answer; a server that
        // answers that and then nothing would hold the attach without end.
        // Given up when the server has said nothing for the time-out, not when the attach has
        // taken that long: over a far line its dozen round trips take many times the time-out.
        TIBAttachAttempt attempt(request, nullptr);
        const std::chrono::milliseconds bound = std::chrono::seconds(request.ConnectTimeout);
        // Looked at in short steps when it may be given up.
        const std::chrono::milliseconds step =
            giveUp ? std::chrono::milliseconds(20) : std::chrono::milliseconds::max();
        while (true) {
            const auto silent = attempt.Silence();
            if (silent >= bound)
                throw NoAnswerWithin(request.Name, request.ConnectTimeout, nullptr);
            // Waits for the silence still allowed, rounded up and kept between 1 ms and the step:
            // with a 10 s bound and 9.9954 s of silence it waits 5 ms; with a give-up flag and 2 s
            // of silence it waits 20 ms.
            if (attempt.Wait(std::clamp<std::chrono::milliseconds>(
                    std::chrono::ceil<std::chrono::milliseconds>(bound - silent), std::chrono::milliseconds(1), step)))
                break;
            // The flag is read only between waits, so cancelling takes effect within about one
            // step.
            if (giveUp && *giveUp)
                throw EIBClientError("The attach was cancelled");
        }
        if (id)
            *id = attempt.AttachmentId();
        handle = attempt.Take();
        noted = attempt.TakeSockets();
    }
    if (sockets)
        *sockets = std::move(noted);
    else
        noted->Forget();
    return handle;
}

void TIBDatabase::Adopt(unsigned int handle, bool utf8, std::int64_t id, std::shared_ptr<TIBAttachSockets> sockets) {
    if (Connected())
        throw EIBClientError("The database is already connected");
    handle_ = handle;
    utf8_ = utf8;
    attachmentId_ = id;
    // A connection whose socket is not known is cut through the client library instead.
    if (sockets && sockets->Empty())
        sockets->Forget();
    else
        sockets_ = std::move(sockets);
}

void TIBDatabase::ForgetSockets() {
    if (sockets_)
        sockets_->Forget();
    sockets_.reset();
}

void TIBDatabase::CheckCall(const intptr_t* status) const {
    try {
        CheckStatus(status, utf8_);
    } catch (const EIBError& e) {
        // Cut by the bound under way: the server's silence is what went wrong.
        if (!boundToken_ || callsCut_.load() == cutsBeforeCall_)
            throw;
        throw NoAnswerWithin(name_, LastCutSeconds(), &e);
    }
}

void TIBDatabase::Detach(unsigned int handle) {
    ISC_STATUS_ARRAY status{};
    isc_db_handle h = handle;
    ForgetStaleErrno();
    // The status is ignored: the handle was never adopted, so nobody is left to tell.
    isc_detach_database(status, &h);
}

void TIBDatabase::Open(const std::atomic<bool>* giveUp) {
    if (Connected())
        return;
    const TAttachRequest request = PrepareAttach();
    std::int64_t id = 0;
    std::shared_ptr<TIBAttachSockets> sockets;
    const unsigned int handle = Attach(request, &id, giveUp, &sockets);
    Adopt(handle, request.Utf8, id, std::move(sockets));
}

void TIBDatabase::Close() {
    if (!Connected())
        return;
    TIBCallBound bound(this);
    // Statements and transactions give their handles back before the detach.
    const auto clients = clients_;
    for (IIBDatabaseClient* c : clients)
        c->DatabaseClosing();
    // Procedure parameters are cached per connection, so the next Open reads them again.
    procCache_.clear();
    ISC_STATUS_ARRAY status{};
    ForgetStaleErrno();
    isc_detach_database(status, &handle_);
    // The handle is cleared before the status is checked, so a failed detach still leaves the
    // component closed.
    handle_ = 0;
    attachmentId_ = 0;
    DropSideProbe();
    ForgetSockets();
    // Any error is thrown only after all connection state was reset.
    CheckCall(status);
}

void TIBDatabase::Cut(unsigned int handle, const std::shared_ptr<TIBAttachSockets>& sockets) {
    // Shutting the sockets cuts without entering the client library; the library's abort is the
    // fallback.
    if (sockets)
        sockets->ShutDown();
    else
        Cut(handle);
}

void TIBDatabase::Cut(unsigned int handle) {
    ISC_STATUS_ARRAY status{};
    isc_db_handle h = handle;
    fb_cancel_operation(status, &h, fb_cancel_abort);
}

void TIBDatabase::Cut() {
    // Only a server connection is cut; the embedded engine has no link to lose.
    if (!Connected() || !Remote())
        return;
    // The probe is dropped first, so nothing is asked on the side of a connection being cut.
    DropSideProbe();
    Cut(handle_, sockets_);
}

void TIBDatabase::Abandon() {
    if (!Connected())
        return;
    Cut();
    // Cut, every call below fails at once on the client's side and frees its handle.
    try {
        // After the cut, Close's calls fail locally instead of waiting; its EIBError is dropped.
        Close();
    } catch (const EIBError&) {
    }
    // Resets again in case Close threw before reaching its own reset (for instance from a client).
    handle_ = 0;
    attachmentId_ = 0;
    ForgetSockets();
}

std::shared_ptr<TIBSideProbe> TIBDatabase::SideProbe() {
    // Made on first need, only while connected to a server, with the same request plus the main
    // attachment's id.
    std::lock_guard lock(probeMutex_);
    if (!probe_ && Connected() && Remote())
        probe_ = std::make_shared<TIBSideProbe>(PrepareAttach(), attachmentId_);
    return probe_;
}

void TIBDatabase::DropSideProbe() {
    std::shared_ptr<TIBSideProbe> probe;
    {
        // A cut may come from another thread while the owner's call takes the probe.
        std::lock_guard lock(probeMutex_);
        // The probe is taken out under the lock but dropped after it is released, so Drop never
        // runs while probeMutex_ is held.
        probe = std::move(probe_);
    }
    if (probe)
        probe->Drop();
}

void TIBDatabase::CancelOperation() {
    // The handle is copied once, so a Close on the owner's thread that clears handle_ cannot
    // change the handle passed.
    isc_db_handle h = handle_;
    if (!h)
        return;
    ISC_STATUS_ARRAY status{};
    // Raise rather than abort: only the current call fails, and the attachment stays usable.
    fb_cancel_operation(status, &h, fb_cancel_raise);
}

void TIBDatabase::AddClient(IIBDatabaseClient* c) {
    // Adding the same client twice keeps one entry.
    if (std::find(clients_.begin(), clients_.end(), c) == clients_.end())
        clients_.push_back(c);
}

void TIBDatabase::RemoveClient(IIBDatabaseClient* c) {
    std::erase(clients_, c);
}

const std::vector<TIBProcParam>& TIBDatabase::ProcedureParams(const std::string& procName, TIBTransaction& tr) {
    // The key is the exact name string, so names that differ only in case are cached and queried
    // separately.
    auto it = procCache_.find(procName);
    if (it != procCache_.end())
        return it->second;
    TIBSQL q;
    q.SetDatabase(this);
    q.SetTransaction(&tr);
    // Ordering by type then number lists every input parameter before every output one, each in
    // declared order.
    q.SetSQL("select rdb$parameter_name, rdb$parameter_type, rdb$parameter_number from rdb$procedure_parameters "
             "where rdb$procedure_name = :name and rdb$package_name is null "
             "order by rdb$parameter_type, rdb$parameter_number");
    q.ParamByName("name").SetAsString(procName);
    std::vector<TIBProcParam> list;
    for (q.ExecQuery(); !q.Eof(); q.Next()) {
        TIBProcParam p;
        // Stored names come padded with trailing blanks, which are trimmed away.
        p.Name = TrimCopy(q.Fields(0).AsString());
        p.Output = q.Fields(1).AsInteger() == 1;
        p.Number = q.Fields(2).AsInteger();
        list.push_back(std::move(p));
    }
    q.Close();
    // Map references stay valid on later inserts, so the returned list lives until Close clears
    // the cache.
    return procCache_.emplace(procName, std::move(list)).first->second;
}

// ------------------------------------------------------------- TIBTransaction

TIBTransaction::TIBTransaction(vcl::TComponent* owner) : vcl::TComponent(owner) {}

TIBTransaction::~TIBTransaction() {
    // An active transaction is rolled back at destruction; its status is ignored.
    if (InTransaction()) {
        ISC_STATUS_ARRAY status{};
        isc_rollback_transaction(status, &handle_);
        Ended();
    }
    if (db_)
        db_->RemoveClient(this);
    const auto clients = clients_;
    for (IIBTransactionClient* c : clients)
        c->TransactionFreed();
}

void TIBTransaction::AddClient(IIBTransactionClient* c) {
    if (std::find(clients_.begin(), clients_.end(), c) == clients_.end())
        clients_.push_back(c);
}

void TIBTransaction::RemoveClient(IIBTransactionClient* c) {
    std::erase(clients_, c);
}

void TIBTransaction::Ended() {
    // Loops over a copy, so a client that unregisters in its callback cannot invalidate the loop.
    const auto clients = clients_;
    for (IIBTransactionClient* c : clients)
        c->TransactionEnded();
}

void TIBTransaction::SetDefaultDatabase(TIBDatabase* db) {
    if (db == db_)
        return;
    // An active transaction's handle belongs to one attachment, so the database cannot change
    // under it.
    if (InTransaction())
        throw EIBClientError("Cannot change the database of an active transaction");
    if (db_)
        db_->RemoveClient(this);
    db_ = db;
    if (db_)
        db_->AddClient(this);
}

TIBDatabase& TIBTransaction::CheckDatabase() const {
    if (!db_)
        throw EIBClientError("Transaction has no database");
    if (!db_->Connected())
        throw EIBClientError("Database is not connected");
    return *db_;
}

void TIBTransaction::CheckActive(const char* what) const {
    if (!InTransaction())
        throw EIBClientError(std::string("Transaction is not active (") + what + ")");
}

void TIBTransaction::StartTransaction() {
    if (InTransaction())
        throw EIBClientError("Transaction is already active");
    TIBDatabase& db = CheckDatabase();
    TIBCallBound bound(&db);
    std::string tpb;
    tpb += static_cast<char>(isc_tpb_version3);
    bool hasAccess = false;
    for (const std::string& p : params_) {
        // Options are matched after trimming and lowercasing, so " NoWait " means nowait.
        const std::string key = Lower(TrimCopy(p));
        if (key.empty())
            continue;
        char tag;
        if (key == "read_committed")
            tag = isc_tpb_read_committed;
        else if (key == "rec_version")
            tag = isc_tpb_rec_version;
        else if (key == "no_rec_version")
            tag = isc_tpb_no_rec_version;
        else if (key == "nowait")
            tag = isc_tpb_nowait;
        else if (key == "wait")
            tag = isc_tpb_wait;
        else if (key == "concurrency")
            tag = isc_tpb_concurrency;
        else if (key == "consistency")
            tag = isc_tpb_consistency;
        else if (key == "read")
            tag = isc_tpb_read, hasAccess = true;
        else if (key == "write")
            tag = isc_tpb_write, hasAccess = true;
        else
            throw EIBClientError("Unknown transaction parameter: " + key);
        tpb += tag;
    }
    // With neither read nor write, write is appended; the defaults give version, read_committed,
    // rec_version, nowait, write.
    if (!hasAccess)
        tpb += static_cast<char>(isc_tpb_write);
    ISC_STATUS_ARRAY status{};
    isc_tr_handle h = 0;
    isc_start_transaction(status, &h, 1, db.Handle(), static_cast<unsigned short>(tpb.size()), tpb.data());
    db.CheckCall(status);
    // The handle is stored only after success, so a failed start leaves the transaction inactive.
    handle_ = h;
}

void TIBTransaction::Commit() {
    CheckActive("commit");
    TIBCallBound bound(db_);
    ISC_STATUS_ARRAY status{};
    isc_commit_transaction(status, &handle_);
    // db_ is null once the database was freed, and then the plain status check is used.
    db_ ? db_->CheckCall(status) : CheckStatus(status);
    // Cleared only after a successful commit; a failed commit leaves the transaction active, to be
    // rolled back.
    handle_ = 0;
    Ended();
}

void TIBTransaction::CommitRetaining() {
    CheckActive("commit retaining");
    TIBCallBound bound(db_);
    ISC_STATUS_ARRAY status{};
    // Retaining keeps the same handle and the clients' cursors, so Ended is not called.
    isc_commit_retaining(status, &handle_);
    db_ ? db_->CheckCall(status) : CheckStatus(status);
}

void TIBTransaction::Rollback() {
    CheckActive("rollback");
    TIBCallBound bound(db_);
    ISC_STATUS_ARRAY status{};
    isc_rollback_transaction(status, &handle_);
    handle_ = 0; // even a failed rollback leaves nothing to continue
    Ended();
    // Clients are told before any error is thrown.
    db_ ? db_->CheckCall(status) : CheckStatus(status);
}

void TIBTransaction::RollbackRetaining() {
    CheckActive("rollback retaining");
    TIBCallBound bound(db_);
    ISC_STATUS_ARRAY status{};
    // Like CommitRetaining, the handle and the cursors stay.
    isc_rollback_retaining(status, &handle_);
    db_ ? db_->CheckCall(status) : CheckStatus(status);
}

void TIBTransaction::SetActive(bool value) {
    // Switching on an active transaction or off an inactive one does nothing; off means rollback.
    if (value && !InTransaction())
        StartTransaction();
    else if (!value && InTransaction())
        Rollback();
}

void TIBTransaction::DatabaseClosing() {
    if (InTransaction()) {
        TIBCallBound bound(db_);
        // Work not committed before the connection closes is not kept.
        ISC_STATUS_ARRAY status{};
        // The status is ignored: the connection is closing anyway, and the handle must be cleared
        // before the detach.
        isc_rollback_transaction(status, &handle_);
        handle_ = 0;
        Ended();
    }
}

} // namespace ibx
