// A database made by an earlier version of the station is brought up to date when the station (or
// the private server's script) opens it; a refused upgrade is told once and recording goes on.
#include "PrivateServer.h"
#include "QtTestApp.h"
#include "StationHome.h"
#include "StationSettings.h"
#include "TestDatabase.h"
#include "dialogs/msgbox.h"
#include "ibx/IBSQL.h"
#include "ibx/IBScript.h"
#include "qt/MessageBridge.h"
#include "vcl/Registry.h"
#include "window/main.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;

// The rows of the query, one line each.
std::string Rows(ibx::TIBDatabase& db, const std::string& sql) {
    // Each call uses a transaction of its own, committed at the end, so it sees what the station
    // has committed by then.
    ibx::TIBTransaction tr;
    tr.SetDefaultDatabase(&db);
    tr.StartTransaction();
    ibx::TIBSQL q;
    q.SetDatabase(&db);
    q.SetTransaction(&tr);
    q.SetSQL(sql);
    std::string out;
    // Only the first column of each row is kept, e.g. "2 1\n" for a one-row count.
    for (q.ExecQuery(); !q.Eof(); q.Next())
        out += q.Fields(0).AsString() + "\n";
    tr.Commit();
    return out;
}

// Every object with its columns, parameters and the bodies' hashes: equal for equal schemas.
std::string Schema(ibx::TIBDatabase& db) {
    // Each line is a kind letter and a name, and procedures and triggers add a hash of their
    // source, so a changed body differs too. Sorting by n makes the text independent of catalogue
    // order.
    return Rows(db, "select n from (select 'F ' || trim(RDB$RELATION_NAME) || '.' || trim(RDB$FIELD_NAME) n from "
                    "RDB$RELATION_FIELDS where RDB$SYSTEM_FLAG = 0 union all select 'I ' || trim(RDB$INDEX_NAME) || "
                    "coalesce(RDB$UNIQUE_FLAG, 0) from RDB$INDICES where RDB$SYSTEM_FLAG = 0 union all select 'P ' "
                    "|| trim(RDB$PROCEDURE_NAME) || hash(RDB$PROCEDURE_SOURCE) from RDB$PROCEDURES where "
                    "RDB$SYSTEM_FLAG = 0 union all select 'A ' || trim(RDB$PROCEDURE_NAME) || '.' || "
                    "trim(RDB$PARAMETER_NAME) || RDB$PARAMETER_TYPE from RDB$PROCEDURE_PARAMETERS where "
                    "RDB$SYSTEM_FLAG = 0 union all select 'T ' || trim(RDB$TRIGGER_NAME) || hash(RDB$TRIGGER_SOURCE) "
                    "from RDB$TRIGGERS where RDB$SYSTEM_FLAG = 0 union all select 'G ' || trim(RDB$GENERATOR_NAME) "
                    "from RDB$GENERATORS where RDB$SYSTEM_FLAG = 0) order by n");
}

// Six counts on one line, compared before and after the upgrade so that no row is lost.
const std::string RowCounts =
    "select (select count(*) from CAMPAIGNS) || ' ' || (select count(*) from DEVICES) || ' ' "
    "|| (select count(*) from HISTORY) || ' ' || (select count(*) from PROCESSED) || ' ' || "
    "(select count(*) from WHITE_LIST) || ' ' || (select count(*) from SETTINGS) from RDB$DATABASE";

// One push's result, the same each time it is written.
TKeptResults::TResult Push() {
    // Initialised on the first call only, so every Push returns the same end time and both writes
    // below describe the same push.
    static const QDateTime ended = QDateTime::currentDateTime();
    return {"(00:1E:3A:00:00:09)", 1, 0, "(00:11:22:33:44:51)", ended};
}

class SchemaUpgradeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The main window and the message boxes need a QApplication.
        EnsureQApplication();
        win::MessageBridge::Install();
    }
    // A database made from the first schema whose texts are UTF-8, with a row in the tables the
    // station reads and writes.
    static void MakeEarlierDatabase(const std::string& name, const std::string& password) {
        // The source folder is two levels above the current schema file.
        const fs::path source = fs::path(tavlin::test::TestDatabase::SchemaPath()).parent_path().parent_path();
        ibx::CreateDatabaseFromScript(name, (source / "tests/data/first-utf8-schema.sql").string(), "SYSDBA", password,
                                      false);
        ibx::TIBDatabase db;
        db.SetDatabaseName(name);
        // lc_ctype=UTF8 matches the UTF-8 texts of the first schema.
        db.SetParams({"user_name=SYSDBA", "password=" + password, "lc_ctype=UTF8"});
        db.Open();
        // The HISTORY and PROCESSED rows refer to ids 1, the ids the fresh database gives the
        // campaign and device inserted just before.
        ibx::ExecuteScript(db, "insert into CAMPAIGNS (CAMPAIGNS_NAME, CAMPAIGNS_TYPE, CAMPAIGNS_SCHEDULE) values "
                               "('Menu', 0, 0);\n"
                               "insert into DEVICES (DEVICES_MAC) values ('(00:1E:3A:00:00:01)');\n"
                               "insert into HISTORY (HISTORY_CAMPAIGNS_ID, HISTORY_DEVICES_ID, HISTORY_DATE_TIME, "
                               "HISTORY_RESULT) values (1, 1, '2026-01-02 10:00', 0);\n"
                               "insert into PROCESSED (PROCESSED_CAMPAIGNS_ID, PROCESSED_DEVICES_ID) values (1, 1);\n"
                               "insert into WHITE_LIST (WHITE_LIST_MAC) values ('(00:1E:3A:00:00:01)');\n");
    }

    tavtest::StationHome home;
    // Records the message boxes the station shows.
    TMessageBoxScript boxes;
};

} // namespace

TEST_F(SchemaUpgradeTest, TheStationBringsADatabaseOfTheFirstUtf8SchemaUpToDateKeepingItsRows) {
    tavlin::test::TestDatabase current;
    const std::string path = current.Folder() + "/earlier.fdb";
    MakeEarlierDatabase(path, "");
    ibx::TIBDatabase db;
    db.SetDatabaseName(path);
    db.SetParams({"user_name=SYSDBA", "lc_ctype=UTF8"});
    db.Open();
    const std::string rows = Rows(db, RowCounts);
    // The earlier schema must differ, or the check after opening would prove nothing.
    ASSERT_NE(Schema(db), Schema(*current.Connect()));
    ASSERT_TRUE(tavtest::WriteDbSettings(QString::fromStdString(path)));
    {
        // Opening the main window connects to the database and upgrades it.
        TfmMain w;
        ASSERT_TRUE(w.Connected);
        EXPECT_TRUE(boxes.Asked().empty()) << boxes.Asked()[0].text.toStdString();
        EXPECT_EQ(Schema(db), Schema(*current.Connect()));
        EXPECT_EQ(Rows(db, RowCounts), rows);
        // Written again after a lost answer: recorded once.
        w.Engine->RecordPushResult(Push());
        w.Engine->RecordPushResult(Push());
        EXPECT_TRUE(w.Engine->KeptResults.Empty());
    }
    // The earlier row has no push key; the two writes of the same push add one row with a key.
    EXPECT_EQ(Rows(db, "select count(*) || ' ' || count(HISTORY_PUSH_KEY) from HISTORY"), "2 1\n");
    // The earlier PROCESSED row plus the one from the push.
    EXPECT_EQ(Rows(db, "select count(*) from PROCESSED"), "2\n");
}

TEST_F(SchemaUpgradeTest, ARefusedUpgradeIsToldAndRecordingGoesOnAndTheServerScriptUpgrades) {
    tavlin::test::PrivateServer server;
    const std::string password = tavlin::test::PrivateServer::Password();
    const std::string earlier = (fs::path(server.Path()).parent_path() / "earlier.fdb").string();
    MakeEarlierDatabase(server.Server() + ":" + earlier, password);
    {
        // A station's plain user: it may use every table and procedure, not change them.
        ibx::TIBDatabase db;
        db.SetDatabaseName(server.Server() + ":" + earlier);
        db.SetParams({"user_name=SYSDBA", "password=" + password, "lc_ctype=UTF8"});
        db.Open();
        // CLERK is granted rights on every table, procedure, generator and exception, but is not
        // the owner.
        ibx::ExecuteScript(db, "create user CLERK password 'clerk';\nset term ^;\nexecute block as declare n "
                               "varchar(80); begin for select 'all on ' || RDB$RELATION_NAME from RDB$RELATIONS where "
                               "RDB$SYSTEM_FLAG = 0 union all select 'execute on procedure ' || RDB$PROCEDURE_NAME "
                               "from RDB$PROCEDURES union all select 'usage on generator ' || RDB$GENERATOR_NAME from "
                               "RDB$GENERATORS where RDB$SYSTEM_FLAG = 0 union all select 'usage on exception ' || "
                               "RDB$EXCEPTION_NAME from RDB$EXCEPTIONS into n do execute statement 'grant ' || n || "
                               "' to CLERK'; end^\n");
    }
    ASSERT_TRUE(tavtest::WriteDbSettings(QString::fromStdString(earlier), QString::fromStdString(server.Server())));
    {
        // The station logs on as CLERK from these registry values.
        vcl::TRegistry reg(vcl::HKEY_CURRENT_USER);
        ASSERT_TRUE(reg.OpenKey(SettingsKeyPath().toStdU16String(), false));
        reg.WriteString(u"UserName", u"CLERK");
        reg.WriteString(u"Password", u"clerk");
    }
    {
        TfmMain w;
        ASSERT_TRUE(w.Connected);
        // Even without the upgrade the result is written at once and nothing is kept back.
        w.Engine->RecordPushResult(Push());
        EXPECT_TRUE(w.Engine->KeptResults.Empty());
        ASSERT_EQ(boxes.Asked().size(), 1u);
        const QString said = boxes.Asked()[0].text;
        // The message names each missing column, index and parameter, and the user who may not
        // change the structure.
        EXPECT_TRUE(said.contains("lacks HISTORY.HISTORY_PUSH_KEY, UX_HISTORY_PUSH_KEY, SET_DEVICE.DATE_TIME, "
                                  "SET_DEVICE.PUSH_KEY") &&
                    said.contains("the user CLERK may not change its structure"))
            << said.toStdString();
    }
    // The server's script brings the earlier database it finds in its folder up to date.
    server.Stop();
    // The earlier database is put in place of the server's own file, so the next start meets it.
    fs::rename(earlier, server.Path());
    server.Start();
    auto upgraded = server.Connect();
    // The earlier row and CLERK's row, neither with a push key, which the earlier schema had no
    // column for.
    EXPECT_EQ(Rows(*upgraded, "select count(*) || ' ' || count(HISTORY_PUSH_KEY) from HISTORY"), "2 0\n");
    EXPECT_EQ(Schema(*upgraded), Schema(*tavlin::test::TestDatabase().Connect()));
}
