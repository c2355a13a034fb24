/*
 * Builds a database from the schema and upgrade scripts once per distinct text, caches it in a
 * per-user temporary folder, and gives each TestDatabase its own copy in a fresh folder that it
 * removes when destroyed. DatabaseSuite keeps one database, one connection and one transaction in
 * static members for a whole suite; TearDown rolls back and restarts the transaction after each
 * test.
 */
#include "TestDatabase.h"

#include "Bytes.h"

#include "ibx/IBScript.h"

#include <cstdlib>
#include <filesystem>
#include <functional>

#include <unistd.h>

namespace fs = std::filesystem;

namespace tavlin::test {

namespace {

// Building a database from the script takes a good part of a second; a template
// per schema text is built once and copied for every suite.
std::string TemplateFor(const std::string& schemaPath) {
    // Every database the station makes runs the upgrade script after its schema (it writes
    // SET_DEVICE); it adds nothing to a schema that has what it adds.
    const std::string upgrade = tavtest::ReadFile(fs::path(TestDatabase::SchemaPath()).replace_filename("upgrade.sql"));
    const std::string text = tavtest::ReadFile(schemaPath) + upgrade;
    if (text.empty())
        throw std::runtime_error("Cannot read " + schemaPath);
    const fs::path dir = fs::temp_directory_path() / ("tavlin-test-schema-" + std::to_string(getuid()));
    fs::create_directories(dir);
    // The name comes from a hash of schema plus upgrade text, so any change to either builds a new
    // template, while identical text reuses the existing file.
    const fs::path file = dir / (std::to_string(std::hash<std::string>{}(text)) + ".fdb");
    if (!fs::exists(file)) {
        // A per-process build name keeps parallel suites from writing into the same unfinished
        // file.
        const fs::path tmp = dir / ("build-" + std::to_string(getpid()) + ".fdb");
        fs::remove(tmp);
        ibx::CreateDatabaseFromScript(tmp.string(), schemaPath, "SYSDBA", "", false);
        ibx::TIBDatabase db;
        db.SetDatabaseName(tmp.string());
        db.SetParams({"user_name=SYSDBA", "password=", "lc_ctype=UTF8"});
        db.Open();
        ibx::ExecuteScript(db, upgrade);
        db.Close();
        fs::rename(tmp, file); // atomic, so a parallel suite never copies a half-built file
    }
    return file.string();
}

} // namespace

std::string TestDatabase::SchemaPath() {
    const char* env = std::getenv("TAVLIN_SOURCE_DIR");
    // A non-empty TAVLIN_SOURCE_DIR variable overrides the compiled-in path; an unset or empty one
    // falls back to it.
    const std::string root = env && *env ? env : TAVLIN_SOURCE_DIR;
    return root + "/db/schema.sql";
}

TestDatabase::TestDatabase(const std::string& schemaPath) {
    // mkdtemp overwrites the XXXXXX in place, so the pattern must be a writable array.
    char pattern[] = "/tmp/tavlin-db-XXXXXX";
    const char* d = mkdtemp(pattern);
    if (!d)
        throw std::runtime_error("Cannot create a temporary folder");
    dir_ = d;
    path_ = dir_ + "/test.fdb";
    fs::copy_file(TemplateFor(schemaPath), path_);
}

TestDatabase::~TestDatabase() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
}

std::unique_ptr<ibx::TIBDatabase> TestDatabase::Connect() const {
    auto db = std::make_unique<ibx::TIBDatabase>();
    db->SetDatabaseName(path_);
    db->SetParams({"user_name=SYSDBA", "password=", "lc_ctype=UTF8"});
    db->Open();
    return db;
}

TestDatabase* DatabaseSuite::db_ = nullptr;
ibx::TIBDatabase* DatabaseSuite::conn_ = nullptr;
ibx::TIBTransaction* DatabaseSuite::tr_ = nullptr;
std::map<std::string, std::unique_ptr<ibx::TIBStoredProc>> DatabaseSuite::procs_;

void DatabaseSuite::SetUpTestSuite() {
    db_ = new TestDatabase();
    // release() moves ownership into the raw static pointer, which TearDownTestSuite deletes.
    conn_ = db_->Connect().release();
    tr_ = new ibx::TIBTransaction();
    tr_->SetDefaultDatabase(conn_);
    tr_->StartTransaction();
}

void DatabaseSuite::TearDownTestSuite() {
    // Cleared first because the cached procedures point at tr_; the transaction then goes before
    // its connection, and the connection before the database.
    procs_.clear();
    delete tr_;
    delete conn_;
    delete db_;
    tr_ = nullptr;
    conn_ = nullptr;
    db_ = nullptr;
}

void DatabaseSuite::TearDown() {
    // A failed test must not leave the next one inside its half-done work.
    if (tr_ && tr_->InTransaction())
        tr_->Rollback();
    // Starts a transaction after every test, so the next test and the static helpers always have
    // one open.
    if (tr_)
        tr_->StartTransaction();
}

void ExecCommitted(ibx::TIBTransaction& tr, const std::string& sql) {
    ibx::TIBQuery q;
    q.SetTransaction(&tr);
    q.SetSQL(sql);
    q.ExecSQL();
    // CommitRetaining commits but keeps the transaction open for the rest of the test.
    tr.CommitRetaining();
}

void DatabaseSuite::Exec(const std::string& sql) {
    ExecCommitted(*tr_, sql);
}

ibx::TValue DatabaseSuite::Scalar(const std::string& sql) {
    ibx::TIBQuery q;
    q.SetTransaction(tr_);
    q.SetSQL(sql);
    q.Open();
    // Yields only the first column of the first row, or an empty TValue when there is no row.
    return q.Eof() ? ibx::TValue() : q.Fields(0).Value();
}

ibx::TIBStoredProc& DatabaseSuite::Call(const std::string& name,
                                        std::initializer_list<std::pair<const char*, ibx::TValue>> args) {
    // operator[] inserts an empty pointer for a new name, so each procedure is built once and
    // reused for the suite.
    auto& sp = procs_[name];
    if (!sp) {
        sp = std::make_unique<ibx::TIBStoredProc>();
        sp->SetTransaction(tr_);
        sp->SetStoredProcName(name);
    }
    // Clears inputs left by an earlier call, so parameters missing from args are not silently
    // reused.
    for (int i = 0; i < sp->ParamCount(); ++i)
        if (!sp->Params(i).Output())
            sp->Params(i).Clear();
    for (const auto& [n, v] : args)
        sp->ParamByName(n).SetValue(v);
    sp->ExecProc();
    tr_->CommitRetaining();
    return *sp;
}

} // namespace tavlin::test
