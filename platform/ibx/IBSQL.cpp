/*
 * Wraps the Firebird/InterBase client calls for one SQL statement: SetSQL rewrites named ":name"
 * and "?" placeholders into positional ones, Prepare allocates and describes the statement, and
 * ExecQuery binds parameter values, runs it and reads the first row. BindInputs turns each TValue
 * into a buffer of the type the server described for that position, writing blobs first when the
 * target is a blob, and ReadRow turns each output buffer back into a TValue. The Impl holds the
 * XSQLDA descriptors and the raw buffers they point into, so those buffers must stay put between
 * Prepare and the last fetch. The statement registers with its database and transaction as a
 * client, and they call DatabaseClosing, TransactionEnded and the Freed methods so it drops
 * cursors and handles that have become invalid. Text is sent and received as UTF-8 or converted
 * through Windows-1251, depending on the database's Utf8 setting.
 */
#include "ibx/IBSQL.h"

#include "ibx/IBCallBound.h"
#include "ibx/IBCharset.h"

#include <ibase.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>

namespace ibx {

namespace {

// Each call that returns has had the server's answer: a statement's steps (a prepare, its
// description, an execute) each count as one, so a far line's round trips add up to no silence.
void CheckAnswer(TIBDatabase* db, const ISC_STATUS* status, bool utf8) {
    // The answer is reported before the status is checked, so it is counted even when the call
    // failed and CheckCall or CheckStatus throws.
    TIBCallBound::Answered(db);
    if (db)
        db->CheckCall(status);
    else
        CheckStatus(status, utf8);
}

// ASCII upper-casing, byte by byte; parameter names are stored in this form so later lookups can
// match them without regard to case.
std::string Upper(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::toupper(c); });
    return out;
}

// A CHAR(n) value of a multi-byte character set arrives padded with blanks to n times
// the set's widest character; its own length is its first n characters.
size_t FixedTextLength(const char* data, size_t bytes, int charset) {
    // Only charset ids 4 and 3 are treated as multi-byte; any other id keeps the full padded byte
    // length.
    const size_t widest = charset == 4 ? 4 : charset == 3 ? 3 : 1; // UTF8, UNICODE_FSS
    if (widest == 1)
        return bytes;
    // Walks UTF-8 sequences, counting one character per lead byte and skipping continuation bytes
    // (10xxxxxx). For CHAR(2) in UTF8 the buffer is 8 bytes; with "éa" followed by blanks, the
    // walk stops after byte 3, so "éa" is kept and the padding dropped.
    size_t chars = bytes / widest;
    size_t i = 0;
    while (i < bytes && chars > 0) {
        ++i;
        while (i < bytes && (static_cast<unsigned char>(data[i]) & 0xC0) == 0x80)
            ++i;
        --chars;
    }
    return i;
}

// Case-insensitive equality with the same per-byte folding as Upper; lengths must match first.
bool SameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
           });
}

bool IsNameStart(char c) {
    return std::isalpha(static_cast<unsigned char>(c)) || c == '_';
}
// A name may contain '$' after its first character but may not start with it.
bool IsNameChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$';
}

// An XSQLDA with room for n variables.
class Sqlda {
public:
    // Never smaller than one variable, so an XSQLDA always exists to pass to describe calls even
    // when a statement has no parameters or columns.
    explicit Sqlda(int n = 1) { Resize(n); }
    void Resize(int n) {
        n = std::max(n, 1);
        // The storage is a vector of max_align_t so the XSQLDA is suitably aligned; the byte
        // length is rounded up to whole elements, e.g. 100 bytes with 16-byte alignment takes 7
        // elements.
        mem_.assign((XSQLDA_LENGTH(n) + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t), {});
        Get()->version = SQLDA_VERSION1;
        Get()->sqln = static_cast<ISC_SHORT>(n);
    }
    XSQLDA* Get() { return reinterpret_cast<XSQLDA*>(mem_.data()); }
    // sqld is the count the server reported, which can be larger than the room (sqln) this
    // descriptor was sized for.
    int Count() { return Get()->sqld; }
    XSQLVAR& Var(int i) { return Get()->sqlvar[i]; }

private:
    std::vector<std::max_align_t> mem_;
};

// A copy of the type the server described for one input position, kept because BindInputs
// overwrites the XSQLVAR's type, length, scale and subtype with whatever it actually binds.
struct Described {
    short type = 0; // without the nullable bit
    short scale = 0;
    short subType = 0;
    short len = 0;
};

// Powers of ten from 10^0 to 10^18, indexed by the negated scale of a NUMERIC/DECIMAL value; every
// user checks the scale lies in -18..-1 before indexing.
const std::int64_t kPow10[] = {1,
                               10,
                               100,
                               1000,
                               10000,
                               100000,
                               1000000,
                               10000000,
                               100000000,
                               1000000000,
                               10000000000LL,
                               100000000000LL,
                               1000000000000LL,
                               10000000000000LL,
                               100000000000000LL,
                               1000000000000000LL,
                               10000000000000000LL,
                               100000000000000000LL,
                               1000000000000000000LL};

ISC_DATE EncodeDate(const TDate& d) {
    return DateToDayNumber(d);
}
ISC_TIME EncodeTime(const TTime& t) {
    // Time of day in ten-thousandths of a second: 13:05:07 with no fraction gives
    // ((13*60+5)*60+7)*10000 = 471070000.
    return static_cast<ISC_TIME>(((t.Hour * 60 + t.Minute) * 60 + t.Second) * 10000 + t.Fraction);
}
// The exact inverse of EncodeTime, peeling off fraction, seconds and minutes in turn; whatever
// remains is the hour.
TTime DecodeTime(ISC_TIME v) {
    TTime t;
    t.Fraction = static_cast<int>(v % 10000);
    v /= 10000;
    t.Second = static_cast<int>(v % 60);
    v /= 60;
    t.Minute = static_cast<int>(v % 60);
    t.Hour = static_cast<int>(v / 60);
    return t;
}

} // namespace

// inData and outData are the raw buffers that the XSQLVAR sqldata pointers point into, and inInd
// and outInd hold the null indicators. The output pointers are set in Prepare, so these vectors
// keep their sizes until the statement is prepared again.
struct TIBSQL::Impl {
    Sqlda in, out;
    std::vector<Described> inDesc;
    std::vector<std::string> inData;
    std::vector<short> inInd;
    std::vector<std::vector<char>> outData;
    std::vector<short> outInd;
};

// Returns the index just past a quoted string, quoted name or comment that starts at i, or i
// itself when none starts there. For 'it''s' the doubled quote is stepped over as part of the
// text. An unterminated quote or block comment runs to the end of the text.
size_t SkipQuotedOrComment(std::string_view sql, size_t i) {
    if (i >= sql.size())
        return i;
    const char c = sql[i];
    if (c == '\'' || c == '"') {
        // Strings and quoted names, with doubled quotes inside.
        size_t j = i + 1;
        while (j < sql.size()) {
            if (sql[j] == c) {
                if (j + 1 < sql.size() && sql[j + 1] == c) {
                    j += 2;
                    continue;
                }
                break;
            }
            ++j;
        }
        return std::min(j + 1, sql.size());
    }
    if (sql.compare(i, 2, "--") == 0) {
        const size_t j = sql.find('\n', i);
        // A line comment ends at the newline, not after it, so the caller copies the newline as
        // ordinary text.
        return j == std::string_view::npos ? sql.size() : j;
    }
    if (sql.compare(i, 2, "/*") == 0) {
        const size_t j = sql.find("*/", i + 2);
        return j == std::string_view::npos ? sql.size() : j + 2;
    }
    return i;
}

// Copies the SQL unchanged except that every placeholder outside quotes and comments becomes '?',
// recording one name per position. A bare '?' gets an empty name. For "a = :id and b = ? and c =
// :Id" the output has three '?' and names are ID, empty and ID. A ':' not followed by a letter or
// '_' is copied as it stands.
std::string TranslateNamedParams(std::string_view sql, std::vector<std::string>& names) {
    names.clear();
    std::string out;
    out.reserve(sql.size());
    size_t i = 0;
    while (i < sql.size()) {
        const char c = sql[i];
        if (const size_t j = SkipQuotedOrComment(sql, i); j != i) {
            out.append(sql.substr(i, j - i));
            i = j;
        } else if (c == ':' && i + 1 < sql.size() && IsNameStart(sql[i + 1])) {
            size_t j = i + 1;
            while (j < sql.size() && IsNameChar(sql[j]))
                ++j;
            names.push_back(Upper(sql.substr(i + 1, j - i - 1)));
            out += '?';
            i = j;
        } else if (c == '?') {
            names.emplace_back();
            out += '?';
            ++i;
        } else {
            out += c;
            ++i;
        }
    }
    return out;
}

// ----------------------------------------------------------------- TIBXSQLVAR

void TIBXSQLVAR::LoadFromFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f)
        throw EIBClientError("Cannot open file " + path);
    TBytes data((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (f.bad())
        throw EIBClientError("Cannot read file " + path);
    value_ = TValue(std::move(data));
}

// ---------------------------------------------------------------------- TIBSQL

TIBSQL::TIBSQL(vcl::TComponent* owner) : vcl::TComponent(owner), impl_(std::make_unique<Impl>()) {}

TIBSQL::~TIBSQL() {
    Unprepare();
    if (db_)
        db_->RemoveClient(this);
    if (tr_)
        tr_->RemoveClient(this);
}

void TIBSQL::SetDatabase(TIBDatabase* db) {
    if (db == db_)
        return;
    Unprepare();
    if (db_)
        db_->RemoveClient(this);
    db_ = db;
    if (db_)
        db_->AddClient(this);
}

void TIBSQL::SetTransaction(TIBTransaction* tr) {
    if (tr == tr_)
        return;
    CloseCursor();
    if (tr_)
        tr_->RemoveClient(this);
    tr_ = tr;
    if (tr_)
        tr_->AddClient(this);
    if (tr_ && !db_)
        SetDatabase(tr_->DefaultDatabase());
}

// Changing the text drops any prepared handle, since the old descriptors no longer match it.
void TIBSQL::SetSQL(std::string sql) {
    Unprepare();
    sql_ = std::move(sql);
    std::vector<std::string> names;
    parsedSql_ = TranslateNamedParams(sql_, names);
    params_.clear();
    paramOfPosition_.clear();
    // Repeated named parameters share one params_ entry, while each unnamed '?' gets its own. For
    // the names ID, empty and ID, params_ becomes [ID, unnamed] and paramOfPosition_ becomes [0,
    // 1, 0], so one value set on ID fills both of its positions.
    for (const std::string& n : names) {
        int index = -1;
        if (!n.empty()) {
            for (size_t k = 0; k < params_.size(); ++k)
                if (params_[k].Name() == n)
                    index = static_cast<int>(k);
        }
        if (index < 0) {
            params_.emplace_back(n);
            index = static_cast<int>(params_.size() - 1);
        }
        paramOfPosition_.push_back(index);
    }
}

// Besides checking the links, this starts the transaction if it is not active, so any call that
// goes through it may open a transaction implicitly.
TIBTransaction& TIBSQL::CheckTransaction() {
    if (!db_)
        throw EIBClientError("Statement has no database");
    if (!db_->Connected())
        throw EIBClientError("Database is not connected");
    if (!tr_)
        throw EIBClientError("Statement has no transaction");
    if (!tr_->InTransaction())
        tr_->StartTransaction();
    return *tr_;
}

void TIBSQL::Prepare() {
    if (Prepared())
        return;
    // The order matters: the transaction is checked (and started) before the handle is allocated,
    // and the handle is stored in stmt_ before anything that can throw, so the catch below can
    // free it through Unprepare.
    TIBCallBound bound(db_);
    TIBTransaction& tr = CheckTransaction();
    if (sql_.empty())
        throw EIBClientError("Empty SQL statement");
    const bool utf8 = db_->Utf8();
    ISC_STATUS_ARRAY status{};
    isc_stmt_handle h = 0;
    isc_dsql_allocate_statement(status, db_->Handle(), &h);
    CheckAnswer(db_, status, utf8);
    stmt_ = h;
    try {
        Impl& m = *impl_;
        // The server receives the rewritten text with '?' placeholders, converted to Windows-1251
        // unless the connection is UTF-8.
        const std::string text = utf8 ? parsedSql_ : Utf8ToWin1251(parsedSql_);
        // The first guess is eight columns; prepare fills in the real count, and only when it
        // exceeds eight is the descriptor enlarged and described a second time.
        m.out.Resize(8);
        isc_dsql_prepare(status, tr.Handle(), &stmt_, 0, text.c_str(), static_cast<unsigned short>(db_->SQLDialect()),
                         m.out.Get());
        CheckAnswer(db_, status, utf8);
        if (m.out.Count() > m.out.Get()->sqln) {
            m.out.Resize(m.out.Count());
            isc_dsql_describe(status, &stmt_, 1, m.out.Get());
            CheckAnswer(db_, status, utf8);
        }
        // Room for exactly one variable per placeholder found by SetSQL. If the server counts a
        // different number, for example because a '?' was inside text the scanner did not
        // recognise as quoted, the statement is refused.
        m.in.Resize(static_cast<int>(paramOfPosition_.size()));
        isc_dsql_describe_bind(status, &stmt_, 1, m.in.Get());
        CheckAnswer(db_, status, utf8);
        if (m.in.Count() != static_cast<int>(paramOfPosition_.size()))
            throw EIBClientError("Parameter count does not match the statement");

        const int nIn = m.in.Count();
        m.inDesc.assign(nIn, {});
        m.inData.assign(nIn, {});
        m.inInd.assign(nIn, 0);
        for (int i = 0; i < nIn; ++i) {
            XSQLVAR& v = m.in.Var(i);
            m.inDesc[i] = {static_cast<short>(v.sqltype & ~1), v.sqlscale, v.sqlsubtype, v.sqllen};
        }

        const int nOut = m.out.Count();
        m.outData.assign(nOut, {});
        m.outInd.assign(nOut, 0);
        fields_.clear();
        for (int i = 0; i < nOut; ++i) {
            XSQLVAR& v = m.out.Var(i);
            const short t = v.sqltype & ~1;
            // A VARCHAR buffer needs two extra bytes for its length prefix, and every buffer gets
            // at least 8 bytes. The XSQLVAR is then pointed at this buffer and indicator, which is
            // why outData must not be reallocated afterwards.
            size_t size = static_cast<size_t>(v.sqllen);
            if (t == SQL_VARYING)
                size += 2;
            m.outData[i].assign(std::max<size_t>(size, 8), 0);
            v.sqldata = m.outData[i].data();
            v.sqlind = &m.outInd[i];
            // A column is named by its alias when it has one, otherwise by its own name; a
            // negative length is treated as empty.
            std::string name(v.aliasname, static_cast<size_t>(std::max<short>(v.aliasname_length, 0)));
            if (name.empty())
                name.assign(v.sqlname, static_cast<size_t>(std::max<short>(v.sqlname_length, 0)));
            fields_.emplace_back(utf8 ? name : Win1251ToUtf8(name));
        }

        static const char items[] = {isc_info_sql_stmt_type};
        char buf[16] = {};
        isc_dsql_sql_info(status, &stmt_, sizeof items, items, sizeof buf, buf);
        CheckAnswer(db_, status, utf8);
        type_ = TStatementType::Other;
        // The info reply is the item code, a two-byte length, then the value in that many bytes.
        // Any statement kind not listed here stays Other.
        if (buf[0] == isc_info_sql_stmt_type) {
            const short len = static_cast<short>(isc_vax_integer(buf + 1, 2));
            switch (isc_vax_integer(buf + 3, len)) {
            case isc_info_sql_stmt_select:
                type_ = TStatementType::Select;
                break;
            case isc_info_sql_stmt_select_for_upd:
                type_ = TStatementType::SelectForUpdate;
                break;
            case isc_info_sql_stmt_insert:
                type_ = TStatementType::Insert;
                break;
            case isc_info_sql_stmt_update:
                type_ = TStatementType::Update;
                break;
            case isc_info_sql_stmt_delete:
                type_ = TStatementType::Delete;
                break;
            case isc_info_sql_stmt_ddl:
                type_ = TStatementType::DDL;
                break;
            case isc_info_sql_stmt_exec_procedure:
                type_ = TStatementType::ExecProcedure;
                break;
            default:
                break;
            }
        }
    } catch (...) {
        Unprepare();
        throw;
    }
}

// The handle is dropped on the server only while the database is connected; otherwise it is just
// forgotten, since the connection that owned it is gone.
void TIBSQL::Unprepare() {
    TIBCallBound bound(db_);
    CloseCursor();
    if (stmt_) {
        ISC_STATUS_ARRAY status{};
        if (db_ && db_->Connected())
            isc_dsql_free_statement(status, &stmt_, DSQL_drop);
        stmt_ = 0;
    }
    type_ = TStatementType::Unknown;
    eof_ = true;
}

TIBSQL::TStatementType TIBSQL::StatementType() {
    Prepare();
    return type_;
}

// Called by the database before it disconnects, while the handle can still be freed on the server.
void TIBSQL::DatabaseClosing() {
    Unprepare();
}

void TIBSQL::TransactionEnded() {
    // The engine closed the cursor with the transaction; closing it again says nothing.
    cursorOpen_ = false;
    eof_ = true;
}

void TIBSQL::TransactionFreed() {
    TransactionEnded();
    tr_ = nullptr;
}

void TIBSQL::DatabaseFreed() {
    // The handle is cleared without any server call, because the database it belonged to is being
    // destroyed.
    stmt_ = 0;
    cursorOpen_ = false;
    db_ = nullptr;
}

TIBXSQLVAR& TIBSQL::Params(int i) {
    if (i < 0 || i >= ParamCount())
        throw EIBClientError("Parameter index out of range: " + std::to_string(i));
    return params_[static_cast<size_t>(i)];
}

// Lookup ignores case, so ":id" in the SQL is found by "Id" or "ID". Unnamed positional parameters
// have empty names and can only be reached by index.
TIBXSQLVAR* TIBSQL::FindParam(std::string_view name) {
    for (auto& p : params_)
        if (SameName(p.Name(), name))
            return &p;
    return nullptr;
}

TIBXSQLVAR& TIBSQL::ParamByName(std::string_view name) {
    if (TIBXSQLVAR* p = FindParam(name))
        return *p;
    throw EIBClientError("Parameter \"" + std::string(name) + "\" not found");
}

const TIBXSQLVAR& TIBSQL::Fields(int i) const {
    if (i < 0 || i >= FieldCount())
        throw EIBClientError("Field index out of range: " + std::to_string(i));
    return fields_[static_cast<size_t>(i)];
}

int TIBSQL::FieldIndex(std::string_view name) const {
    for (size_t i = 0; i < fields_.size(); ++i)
        if (SameName(fields_[i].Name(), name))
            return static_cast<int>(i);
    return -1;
}

const TIBXSQLVAR& TIBSQL::FieldByName(std::string_view name) const {
    const int i = FieldIndex(name);
    if (i < 0)
        throw EIBClientError("Field \"" + std::string(name) + "\" not found");
    return fields_[static_cast<size_t>(i)];
}

// Fills the input descriptor position by position, taking each value from the params_ entry that
// paramOfPosition_ maps that position to. Each value is bound with the type that best matches it,
// guided by the type the server described, and the server converts it where they differ.
void TIBSQL::BindInputs(TIBTransaction& tr) {
    Impl& m = *impl_;
    const bool utf8 = db_->Utf8();
    for (int i = 0; i < m.in.Count(); ++i) {
        XSQLVAR& v = m.in.Var(i);
        const Described& d = m.inDesc[static_cast<size_t>(i)];
        const TValue& val = params_[static_cast<size_t>(paramOfPosition_[static_cast<size_t>(i)])].Value();
        std::string& buf = m.inData[static_cast<size_t>(i)];
        short& ind = m.inInd[static_cast<size_t>(i)];
        v.sqlind = &ind;
        // Scale and subtype are reset on every call because an earlier bind may have set them for
        // a different kind of value.
        v.sqlscale = 0;
        v.sqlsubtype = 0;
        ind = 0;

        // Binds bytes as a nullable VARCHAR. The limit of 32765 keeps the two-byte prefix plus the
        // text within a short length. For a declared VARCHAR(20) and 5 bytes of text, room is 20,
        // the buffer is 22 bytes and the prefix says 5; 30 bytes of text make room 30 instead.
        auto putVarying = [&](std::string_view bytes, short charset) {
            if (bytes.size() > 32765)
                throw EIBClientError("Text of parameter " + std::to_string(i + 1) + " is too long");
            // The declared length stays when the text fits: a descriptor that changes from
            // call to call makes the client rebuild the message each time.
            const bool declared = d.type == SQL_VARYING || d.type == SQL_TEXT;
            const size_t room = std::max(bytes.size(), declared ? static_cast<size_t>(d.len) : size_t{0});
            if (buf.size() < 2 + room)
                buf.resize(2 + room);
            const auto n = static_cast<unsigned short>(bytes.size());
            // The length prefix is copied in the machine's own byte order, as the client library
            // expects in XSQLVAR data.
            std::memcpy(buf.data(), &n, 2);
            std::memcpy(buf.data() + 2, bytes.data(), bytes.size());
            v.sqltype = SQL_VARYING | 1;
            v.sqllen = static_cast<ISC_SHORT>(room);
            v.sqlsubtype = charset;
        };
        // Copies a fixed-size value into the position's buffer and marks it nullable with its
        // exact byte size.
        auto putFixed = [&](short type, const void* p, size_t n) {
            buf.assign(static_cast<const char*>(p), n);
            v.sqltype = static_cast<ISC_SHORT>(type | 1);
            v.sqllen = static_cast<ISC_SHORT>(n);
        };
        // A blob parameter is written to a new blob first and the statement receives only its id.
        // Segments are capped at 65535 bytes because the segment length is an unsigned short;
        // 150000 bytes go as 65535, 65535 and 18930.
        auto putBlob = [&](std::string_view bytes) {
            ISC_STATUS_ARRAY status{};
            isc_blob_handle bh = 0;
            ISC_QUAD id{};
            isc_create_blob2(status, db_->Handle(), tr.Handle(), &bh, &id, 0, nullptr);
            CheckAnswer(db_, status, utf8);
            for (size_t off = 0; off < bytes.size();) {
                const size_t chunk = std::min<size_t>(bytes.size() - off, 65535);
                isc_put_segment(status, &bh, static_cast<unsigned short>(chunk), bytes.data() + off);
                TIBCallBound::Answered(db_);
                // On a failed segment the blob is cancelled with a separate status array, so
                // CheckAnswer still reports the original error and throws.
                if (status[0] == 1 && status[1]) {
                    ISC_STATUS_ARRAY ignore{};
                    isc_cancel_blob(ignore, &bh);
                    CheckAnswer(db_, status, utf8);
                }
                off += chunk;
            }
            isc_close_blob(status, &bh);
            CheckAnswer(db_, status, utf8);
            putFixed(SQL_BLOB, &id, sizeof id);
            v.sqlsubtype = d.subType;
        };
        const bool textTarget = d.type == SQL_TEXT || d.type == SQL_VARYING;
        // A low subtype byte of 1 on a text column marks OCTETS data, which is passed as raw bytes
        // with no charset conversion.
        const bool octets = textTarget && (d.subType & 0xFF) == 1;
        auto encodeText = [&](const std::string& s) { return utf8 || octets ? s : Utf8ToWin1251(s); };

        switch (val.GetKind()) {
        case TValue::Kind::Null: {
            // A NULL starts out bound as a zero BIGINT. When the server described a concrete
            // non-blob type, that type, length, scale and subtype are used instead, with a zeroed
            // buffer big enough for any of them; in both cases the indicator of -1 is what marks
            // the NULL.
            const std::int64_t zero = 0;
            putFixed(SQL_INT64, &zero, sizeof zero);
            if (d.type != SQL_NULL && d.type != SQL_BLOB) {
                // Keep the declared type for NULL so the engine needs no conversion.
                buf.assign(static_cast<size_t>(std::max<short>(d.len, 8)) + 2, '\0');
                v.sqltype = static_cast<ISC_SHORT>(d.type | 1);
                v.sqllen = d.len;
                v.sqlscale = d.scale;
                v.sqlsubtype = d.subType;
            }
            ind = -1;
            break;
        }
        case TValue::Kind::Integer: {
            std::int64_t n = val.AsInt64();
            // For a NUMERIC/DECIMAL target with scale -2, the integer 5 is bound as 500 with scale
            // -2. When multiplying would overflow, n is restored and the value falls through to
            // the unscaled binding below with scale 0.
            if ((d.type == SQL_SHORT || d.type == SQL_LONG || d.type == SQL_INT64) && d.scale < 0 && d.scale >= -18) {
                // Scale the value ourselves when it fits, as the engine would.
                const std::int64_t f = kPow10[-d.scale];
                if (n <= std::numeric_limits<std::int64_t>::max() / f &&
                    n >= std::numeric_limits<std::int64_t>::min() / f) {
                    n *= f;
                    putFixed(SQL_INT64, &n, sizeof n);
                    v.sqlscale = d.scale;
                    break;
                }
                n = val.AsInt64();
            }
            // A blob target receives the integer as its decimal text.
            if (d.type == SQL_BLOB) {
                putBlob(std::to_string(n));
                break;
            }
            // A SMALLINT or INTEGER target gets the narrow type only when the value fits;
            // everything else goes as BIGINT.
            if (d.type == SQL_SHORT && n >= -32768 && n <= 32767) {
                const auto s = static_cast<short>(n);
                putFixed(SQL_SHORT, &s, sizeof s);
            } else if (d.type == SQL_LONG && n >= std::numeric_limits<ISC_LONG>::min() &&
                       n <= std::numeric_limits<ISC_LONG>::max()) {
                const auto l = static_cast<ISC_LONG>(n);
                putFixed(SQL_LONG, &l, sizeof l);
            } else {
                putFixed(SQL_INT64, &n, sizeof n); // out of range: the engine reports the overflow
            }
            break;
        }
        case TValue::Kind::Float: {
            const double x = val.AsDouble();
            // A blob target receives the value's text form rather than the binary double.
            if (d.type == SQL_BLOB)
                putBlob(val.AsString());
            else
                putFixed(SQL_DOUBLE, &x, sizeof x);
            break;
        }
        case TValue::Kind::Text: {
            const std::string& s = val.AsString();
            if (d.type == SQL_BLOB) {
                // Text for a blob is converted only when the blob subtype is 1 (text); other blob
                // subtypes get the UTF-8 bytes unchanged.
                putBlob(d.subType == 1 ? encodeText(s) : s);
            } else {
                // The charset subtype is passed on only for text targets; for other targets the
                // server converts from the text.
                putVarying(encodeText(s), textTarget ? d.subType : 0);
            }
            break;
        }
        case TValue::Kind::Bytes: {
            const TBytes b = val.AsBytes();
            const std::string_view bytes(reinterpret_cast<const char*>(b.data()), b.size());
            if (d.type == SQL_BLOB)
                putBlob(bytes);
            else
                putVarying(bytes, textTarget ? d.subType : 0);
            break;
        }
        case TValue::Kind::Date: {
            const ISC_DATE x = EncodeDate(val.AsDate());
            putFixed(SQL_TYPE_DATE, &x, sizeof x);
            break;
        }
        case TValue::Kind::Time: {
            const ISC_TIME x = EncodeTime(val.AsTime());
            putFixed(SQL_TYPE_TIME, &x, sizeof x);
            break;
        }
        case TValue::Kind::DateTime: {
            const TDateTime dt = val.AsDateTime();
            // A timestamp is sent as its date and time halves, encoded the same way as separate
            // DATE and TIME values.
            ISC_TIMESTAMP x{EncodeDate(dt.Date), EncodeTime(dt.Time)};
            putFixed(SQL_TIMESTAMP, &x, sizeof x);
            break;
        }
        }
        // Set after the switch because assign and resize in the cases above can move the buffer.
        v.sqldata = buf.data();
    }
}

// Converts every output buffer of the current row into its field's TValue. A column is NULL only
// when it is nullable and its indicator is negative. Scaled numbers become doubles, text becomes
// UTF-8, OCTETS and non-text blobs become bytes, and unrecognised types become NULL.
void TIBSQL::ReadRow(TIBTransaction& tr) {
    Impl& m = *impl_;
    const bool utf8 = db_->Utf8();
    for (int i = 0; i < m.out.Count(); ++i) {
        XSQLVAR& v = m.out.Var(i);
        TIBXSQLVAR& f = fields_[static_cast<size_t>(i)];
        if ((v.sqltype & 1) && m.outInd[static_cast<size_t>(i)] < 0) {
            f.Clear();
            continue;
        }
        const char* p = v.sqldata;
        const short type = v.sqltype & ~1;
        // With scale -2, a stored 12345 becomes 123.45; with no negative scale the integer is kept
        // exact as int64.
        auto scaled = [&](std::int64_t n) {
            if (v.sqlscale < 0 && v.sqlscale >= -18)
                f.SetValue(TValue(static_cast<double>(n) / static_cast<double>(kPow10[-v.sqlscale])));
            else
                f.SetValue(TValue(n));
        };
        auto text = [&](const char* data, size_t n) {
            if ((v.sqlsubtype & 0xFF) == 1)
                f.SetValue(TValue(TBytes(data, data + n)));
            else
                f.SetValue(TValue(utf8 ? std::string(data, n) : Win1251ToUtf8(std::string_view(data, n))));
        };
        switch (type) {
        case SQL_SHORT: {
            short s;
            std::memcpy(&s, p, sizeof s);
            scaled(s);
            break;
        }
        case SQL_LONG: {
            ISC_LONG l;
            std::memcpy(&l, p, sizeof l);
            scaled(l);
            break;
        }
        case SQL_INT64: {
            ISC_INT64 l;
            std::memcpy(&l, p, sizeof l);
            scaled(l);
            break;
        }
        case SQL_FLOAT: {
            float x;
            std::memcpy(&x, p, sizeof x);
            f.SetValue(TValue(static_cast<double>(x)));
            break;
        }
        case SQL_DOUBLE:
        case SQL_D_FLOAT: {
            double x;
            std::memcpy(&x, p, sizeof x);
            f.SetValue(TValue(x));
            break;
        }
        case SQL_TEXT:
            text(p, FixedTextLength(p, static_cast<size_t>(v.sqllen), v.sqlsubtype & 0xFF));
            break;
        case SQL_VARYING: {
            unsigned short n;
            std::memcpy(&n, p, 2);
            // The prefix length is capped at the described length, so it never reads past the
            // column's buffer.
            text(p + 2, std::min<size_t>(n, static_cast<size_t>(v.sqllen)));
            break;
        }
        case SQL_TYPE_DATE: {
            ISC_DATE x;
            std::memcpy(&x, p, sizeof x);
            f.SetValue(TValue(DayNumberToDate(x)));
            break;
        }
        case SQL_TYPE_TIME: {
            ISC_TIME x;
            std::memcpy(&x, p, sizeof x);
            f.SetValue(TValue(DecodeTime(x)));
            break;
        }
        case SQL_TIMESTAMP: {
            ISC_TIMESTAMP x;
            std::memcpy(&x, p, sizeof x);
            f.SetValue(TValue(TDateTime{DayNumberToDate(x.timestamp_date), DecodeTime(x.timestamp_time)}));
            break;
        }
        case SQL_BOOLEAN:
            // Any non-zero byte reads as 1, so booleans come back as the integers 0 and 1.
            f.SetValue(TValue(static_cast<std::int64_t>(*reinterpret_cast<const unsigned char*>(p) ? 1 : 0)));
            break;
        case SQL_BLOB: {
            // With ids only, the raw 8-byte blob id is returned as bytes and the blob's contents
            // are not read.
            if (blobIdsOnly_) {
                f.SetValue(TValue(TBytes(p, p + sizeof(ISC_QUAD))));
                break;
            }
            ISC_QUAD id;
            std::memcpy(&id, p, sizeof id);
            ISC_STATUS_ARRAY status{};
            isc_blob_handle bh = 0;
            isc_open_blob2(status, db_->Handle(), tr.Handle(), &bh, &id, 0, nullptr);
            CheckAnswer(db_, status, utf8);
            std::string data;
            static const char items[] = {isc_info_blob_total_length};
            char info[32] = {};
            // The blob's total length, when reported, is used only to reserve memory; reading
            // still runs until the end of the blob, so a failed or missing reply changes nothing
            // but allocation.
            if (!isc_blob_info(status, &bh, sizeof items, items, sizeof info, info) &&
                info[0] == isc_info_blob_total_length) {
                const short len = static_cast<short>(isc_vax_integer(info + 1, 2));
                const long total = isc_vax_integer(info + 3, len);
                if (total > 0)
                    data.reserve(static_cast<size_t>(total));
            }
            std::vector<char> seg(65535);
            for (;;) {
                unsigned short got = 0;
                const ISC_STATUS rc =
                    isc_get_segment(status, &bh, &got, static_cast<unsigned short>(seg.size()), seg.data());
                TIBCallBound::Answered(db_);
                // isc_segment means the buffer held only part of a segment and more follows; both
                // it and 0 carry data to append.
                if (rc == 0 || rc == isc_segment) {
                    data.append(seg.data(), got);
                    continue;
                }
                if (rc == isc_segstr_eof)
                    break;
                // On any other error the blob is closed with a separate status array, and
                // CheckAnswer reports the original error and throws.
                ISC_STATUS_ARRAY ignore{};
                isc_close_blob(ignore, &bh);
                CheckAnswer(db_, status, utf8);
            }
            isc_close_blob(status, &bh);
            CheckAnswer(db_, status, utf8);
            // Only subtype 1 blobs are treated as text and converted; every other subtype is
            // returned as bytes.
            if (v.sqlsubtype == 1)
                f.SetValue(TValue(utf8 ? std::move(data) : Win1251ToUtf8(data)));
            else
                f.SetValue(TValue(TBytes(data.begin(), data.end())));
            break;
        }
        default:
            f.Clear();
            break;
        }
    }
}

// The order is fixed: prepare if needed, close any previous cursor, make sure a transaction is
// active, bind, then execute. A select opens a cursor and fetches the first row, so Eof is already
// true for an empty result. Other statements with output columns, such as a procedure returning
// values, get their single row from execute2. Statements with no output leave Eof true.
void TIBSQL::ExecQuery() {
    TIBCallBound bound(db_);
    Prepare();
    CloseCursor();
    TIBTransaction& tr = CheckTransaction();
    BindInputs(tr);
    Impl& m = *impl_;
    const bool utf8 = db_->Utf8();
    ISC_STATUS_ARRAY status{};
    // A null input descriptor is passed when the statement has no parameters.
    XSQLDA* in = m.in.Count() ? m.in.Get() : nullptr;
    const auto dialect = static_cast<unsigned short>(db_->SQLDialect());
    if (type_ == TStatementType::Select || type_ == TStatementType::SelectForUpdate) {
        isc_dsql_execute(status, tr.Handle(), &stmt_, dialect, in);
        CheckAnswer(db_, status, utf8);
        cursorOpen_ = true;
        eof_ = false;
        Next();
    } else if (m.out.Count() > 0) {
        isc_dsql_execute2(status, tr.Handle(), &stmt_, dialect, in, m.out.Get());
        CheckAnswer(db_, status, utf8);
        ReadRow(tr);
        eof_ = false;
    } else {
        isc_dsql_execute(status, tr.Handle(), &stmt_, dialect, in);
        CheckAnswer(db_, status, utf8);
        eof_ = true;
    }
}

// Returns false without a server call when no cursor is open or the end was already reached. Code
// 100 from fetch means no more rows; the fields are then set to NULL so stale values are not read.
bool TIBSQL::Next() {
    if (!cursorOpen_) {
        eof_ = true;
        return false;
    }
    if (eof_)
        return false;
    TIBTransaction& tr = CheckTransaction();
    TIBCallBound bound(db_);
    ISC_STATUS_ARRAY status{};
    const ISC_STATUS rc =
        isc_dsql_fetch(status, &stmt_, static_cast<unsigned short>(db_->SQLDialect()), impl_->out.Get());
    if (rc == 100) {
        eof_ = true;
        for (auto& f : fields_)
            f.Clear();
        return false;
    }
    CheckStatus(status, db_->Utf8());
    ReadRow(tr);
    return true;
}

// The close status is ignored, and cursorOpen_ is cleared even when nothing was sent to the
// server.
void TIBSQL::CloseCursor() {
    TIBCallBound bound(db_);
    if (cursorOpen_ && stmt_ && db_ && db_->Connected()) {
        // A cursor the transaction already ended is closed too; that error says nothing.
        ISC_STATUS_ARRAY status{};
        isc_dsql_free_statement(status, &stmt_, DSQL_close);
    }
    cursorOpen_ = false;
}

void TIBSQL::Close() {
    CloseCursor();
    eof_ = true;
}

// Sums the insert, update and delete counts the server reports for the last execution; select
// counts are ignored, so an update of 3 rows gives 3.
long long TIBSQL::RowsAffected() {
    if (!stmt_)
        return 0;
    TIBCallBound bound(db_);
    static const char items[] = {isc_info_sql_records};
    char buf[64] = {};
    ISC_STATUS_ARRAY status{};
    isc_dsql_sql_info(status, &stmt_, sizeof items, items, sizeof buf, buf);
    CheckStatus(status, db_ && db_->Utf8());
    if (buf[0] != isc_info_sql_records)
        return 0;
    long long total = 0;
    // After the header's item code and two-byte length, each entry is an item code, a two-byte
    // length and a value of that length. The walk stops at isc_info_end or at an entry that would
    // run past the buffer.
    const char* p = buf + 3;
    const char* end = buf + sizeof buf;
    while (p < end && *p != isc_info_end) {
        const char item = *p++;
        const short len = static_cast<short>(isc_vax_integer(p, 2));
        p += 2;
        if (len < 0 || p + len > end)
            break;
        const long count = isc_vax_integer(p, len);
        p += len;
        if (item == isc_info_req_insert_count || item == isc_info_req_update_count || item == isc_info_req_delete_count)
            total += count;
    }
    return total;
}

} // namespace ibx
