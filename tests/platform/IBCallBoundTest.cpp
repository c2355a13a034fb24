// The bound on a server's calls counts the server's silence: a slow link and a server busy for
// the connection are waited for (up to a ceiling), a silent one (or one a lost path leaves idle, a
// cursor waiting to be fetched apart) is cut, a connection known lost closes without waiting, and
// an attach is bounded as a whole.
#include "PrivateServer.h"
#include "TcpRelay.h"

#include "ibx/IBAttachSockets.h"
#include "ibx/IBCallBound.h"
#include "ibx/IBQuery.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace ibx;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

struct Through {
    Through(const tavlin::test::PrivateServer& server, const tavlin::test::TcpRelay& relay) {
        db.SetDatabaseName(relay.Server() + ":" + server.Path());
        db.SetParams({"user_name=SYSDBA", std::string("password=") + server.Password(), "lc_ctype=UTF8"});
        db.SetConnectTimeout(2);
        db.SetCallTimeout(2s);
        tr.SetDefaultDatabase(&db);
    }
    std::string Scalar(const std::string& sql) {
        if (!tr.InTransaction())
            tr.StartTransaction();
        TIBQuery q;
        q.SetTransaction(&tr);
        q.SetSQL(sql);
        q.Open();
        return q.Fields(0).AsString();
    }
    TIBDatabase db;
    TIBTransaction tr;
};

// Runs `sql` committed on a connection of its own straight to the server; `data` fills its :data.
void Direct(const tavlin::test::PrivateServer& server, const std::string& sql, const std::string& data = {}) {
    auto db = server.Connect();
    TIBTransaction tr;
    tr.SetDefaultDatabase(db.get());
    tr.StartTransaction();
    TIBQuery q;
    q.SetTransaction(&tr);
    q.SetSQL(sql);
    if (!data.empty())
        q.ParamByName("data").SetAsString(data);
    q.ExecSQL();
    tr.Commit();
}

double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

} // namespace

TEST(IBCallBound, ASlowLinkOrABusyServerIsWaitedForASilentOneIsCut) {
    std::unique_ptr<tavlin::test::PrivateServer> server;
    ASSERT_NO_THROW(server = std::make_unique<tavlin::test::PrivateServer>());
    Direct(*server, "update CAMPAIGNS set CAMPAIGNS_DATA = :data", std::string(600000, 'x'));
    tavlin::test::TcpRelay relay(server->Port());
    Through c(*server, relay);
    ASSERT_NO_THROW(c.db.Open());

    // 600 KB in one blob at 120 KB/s: five seconds, never two of silence.
    relay.SetThrottle(120000);
    auto start = Clock::now();
    EXPECT_EQ(c.Scalar("select CAMPAIGNS_DATA from CAMPAIGNS rows 1").size(), 600000u);
    EXPECT_GT(Seconds(start), 4);
    relay.SetThrottle(0);

    // Working several seconds before its first row, the server still answers on the side.
    start = Clock::now();
    EXPECT_NE(
        c.Scalar(
            "select count(*) from rdb$types a, rdb$types b, rdb$types c, (select first 2 1 as n from rdb$types) d"),
        "0");
    const double busy = Seconds(start);
    EXPECT_GT(busy, 3);
    EXPECT_EQ(c.db.CallsCut(), 0u);

    // A commit worked on for 6 s (its trigger shows no statement) is waited for, though another
    // transaction of the attachment has a cursor waiting to be fetched.
    Direct(*server, "create trigger SLOW_COMMIT on transaction commit as declare t timestamp; begin "
                    "if (rdb$get_context('USER_TRANSACTION', 'SLOW') is not null) then begin "
                    "t = cast('now' as timestamp); "
                    "while (datediff(millisecond from t to cast('now' as timestamp)) < 6000) do begin end end end");
    // An attachment takes the database's triggers as it attaches.
    c.tr.Commit();
    c.db.Close();
    ASSERT_NO_THROW(c.db.Open());
    TIBTransaction other;
    other.SetDefaultDatabase(&c.db);
    other.StartTransaction();
    {
        TIBQuery waiting;
        waiting.SetTransaction(&other);
        waiting.SetSQL("select a.rdb$type_name from rdb$types a, rdb$types b");
        waiting.Open();
        c.Scalar("select rdb$set_context('USER_TRANSACTION', 'SLOW', 1) from rdb$database");
        start = Clock::now();
        EXPECT_NO_THROW(c.tr.Commit());
        EXPECT_GT(Seconds(start), 5.5);
        EXPECT_EQ(c.db.CallsCut(), 0u);
    }
    other.Commit();

    // Silent, the call is cut after the bound; the lost connection then closes at once.
    relay.Hold();
    start = Clock::now();
    try {
        c.Scalar("select count(*) from rdb$relations");
        ADD_FAILURE() << "a silent server's call returned";
    } catch (const EIBError& e) {
        EXPECT_TRUE(e.ConnectionLost()) << e.what();
    }
    EXPECT_NEAR(Seconds(start), 2, 1);
    EXPECT_EQ(c.db.CallsCut(), 1u);
    start = Clock::now();
    c.db.Abandon();
    EXPECT_LT(Seconds(start), 0.5);
    EXPECT_FALSE(c.db.Connected());
    EXPECT_FALSE(c.tr.InTransaction());
    relay.Release();

    // A connection the path lost, its server alive and idle for it, is cut after the bound too:
    // the side attachment finds no statement of this attachment at work.
    ASSERT_NO_THROW(c.db.Open());
    EXPECT_GT(c.db.AttachmentId(), 0);
    relay.DropOpen();
    start = Clock::now();
    EXPECT_THROW(c.Scalar("select count(*) from rdb$relations"), EIBError);
    EXPECT_NEAR(Seconds(start), 2, 1);
    c.db.Abandon();

    // So is one whose attachment shows active only because a cursor of it waits for the client
    // to fetch more: that is no work for it.
    ASSERT_NO_THROW(c.db.Open());
    c.tr.StartTransaction();
    {
        TIBQuery waiting;
        waiting.SetTransaction(&c.tr);
        waiting.SetSQL("select a.rdb$type_name from rdb$types a, rdb$types b");
        waiting.Open();
        relay.DropOpen();
        start = Clock::now();
        EXPECT_THROW(c.Scalar("select count(*) from rdb$relations"), EIBError);
        EXPECT_NEAR(Seconds(start), 2, 1);
        c.db.Abandon();
    }

    // An attach answered only at its first exchange is given up after its bound, and the next,
    // through a relay that passes everything, attaches.
    relay.PassFirstAnswers(1);
    start = Clock::now();
    try {
        c.db.Open();
        ADD_FAILURE() << "attached through a path that drops after the first exchange";
    } catch (const EIBError& e) {
        EXPECT_TRUE(e.ConnectionLost()) << e.what();
        EXPECT_NE(std::string(e.what()).find("did not answer within 2 seconds"), std::string::npos) << e.what();
    }
    EXPECT_NEAR(Seconds(start), 2, 0.5);
    relay.PassFirstAnswers(-1);
    ASSERT_NO_THROW(c.db.Open());
    EXPECT_NE(c.Scalar("select count(*) from rdb$relations"), "0");
    c.tr.Commit();

    // However long the side says the server works for it, a call that hears nothing on its own
    // connection for six bounds is cut.
    start = Clock::now();
    EXPECT_THROW(c.Scalar("execute block returns (n integer) as declare t timestamp; begin "
                          "t = cast('now' as timestamp); "
                          "while (datediff(millisecond from t to cast('now' as timestamp)) < 20000) do begin end "
                          "n = 1; suspend; end"),
                 EIBError);
    EXPECT_NEAR(Seconds(start), 12, 1.5);
    c.db.Abandon();

    // Over a far line an attach takes its dozen round trips, far past its bound, while the
    // server answers all along: it is waited for.
    relay.SetDelay(300ms);
    start = Clock::now();
    ASSERT_NO_THROW(c.db.Open());
    const double farAttach = Seconds(start);
    EXPECT_GT(farAttach, 3);
    EXPECT_NE(c.Scalar("select count(*) from rdb$relations"), "0");
    c.tr.Commit();
    c.db.Close();
    relay.SetDelay(0ms);

    // One answer that the line carries for longer than the bound (a 64 KB blob segment at 20 KB/s),
    // arriving in pieces for three bounds, is on its way, though the server has sent it all and
    // works for nothing: it is waited for. Once the line then goes silent, the call is cut within
    // the bound, and says how long the server was silent.
    Direct(*server, "update CAMPAIGNS set CAMPAIGNS_DATA = :data", std::string(130000, 'y'));
    ASSERT_NO_THROW(c.db.Open());
    relay.SetThrottle(20000);
    const unsigned long cutsBefore = c.db.CallsCut();
    start = Clock::now();
    EXPECT_EQ(c.Scalar("select CAMPAIGNS_DATA from CAMPAIGNS rows 1").size(), 130000u);
    EXPECT_GT(Seconds(start), 6);
    EXPECT_EQ(c.db.CallsCut(), cutsBefore);
    c.tr.Commit();
    // A line that stalls for more than half the bound, again and again, leaves the server idle
    // for the connection when it is asked; what comes between the stalls says the path lives.
    relay.SetThrottle(100000);
    std::atomic<bool> reading{true};
    std::thread stalls([&relay, &reading] {
        while (reading) {
            relay.Hold();
            std::this_thread::sleep_for(1300ms);
            relay.Release();
            std::this_thread::sleep_for(300ms);
        }
    });
    EXPECT_NO_THROW(EXPECT_EQ(c.Scalar("select CAMPAIGNS_DATA from CAMPAIGNS rows 1").size(), 130000u));
    reading = false;
    stalls.join();
    relay.Release();
    EXPECT_EQ(c.db.CallsCut(), cutsBefore);
    c.tr.Commit();
    relay.SetThrottle(20000);
    std::thread silence([&relay] {
        std::this_thread::sleep_for(3s);
        relay.Hold();
    });
    start = Clock::now();
    try {
        c.Scalar("select CAMPAIGNS_DATA from CAMPAIGNS rows 1");
        ADD_FAILURE() << "a read whose line went silent returned";
    } catch (const EIBError& e) {
        EXPECT_TRUE(e.ConnectionLost()) << e.what();
        EXPECT_NE(std::string(e.what()).find("did not answer within 2 seconds"), std::string::npos) << e.what();
    }
    silence.join();
    EXPECT_NEAR(Seconds(start), 5, 1);
    EXPECT_EQ(c.db.CallsCut(), cutsBefore + 1);
    c.db.Abandon();
    relay.Release();
    relay.SetThrottle(0);
    RecordProperty("busy_ms", int(busy * 1000));
    RecordProperty("far_attach_ms", int(farAttach * 1000));
}

// A cut from another thread (the watchdog's, a side probe's owner's, an ending program's) may
// come at any moment of the attachment's life, its giving back and a side question's failure
// included: it only ever shuts the attachment's own socket down, and nothing crashes.
TEST(IBCallBound, CutsFromAnotherThreadWhileTheAttachmentIsGivenBackDoNoHarm) {
    std::unique_ptr<tavlin::test::PrivateServer> server;
    ASSERT_NO_THROW(server = std::make_unique<tavlin::test::PrivateServer>());
    for (int round = 0; round < 30; ++round) {
        SCOPED_TRACE(round);
        const std::unique_ptr<TIBDatabase> db = server->Connect();
        const std::shared_ptr<TIBAttachSockets> sockets = db->Sockets();
        ASSERT_TRUE(sockets);
        // A probe attached, then asked again: its question is under way as the cuts come.
        auto probe = std::make_shared<TIBSideProbe>(db->PrepareAttach(), db->AttachmentId());
        std::atomic<bool> answered{false};
        probe->Ask([&answered](bool) { answered = true; });
        for (int i = 0; i < 500 && !answered; ++i)
            std::this_thread::sleep_for(10ms);
        ASSERT_TRUE(answered);
        probe->Ask([](bool) {});
        std::atomic<bool> stop{false};
        std::thread cutter([&] {
            while (!stop) {
                sockets->ShutDown();
                probe->Drop();
                std::this_thread::yield();
            }
        });
        if (round % 2)
            db->Abandon();
        else
            EXPECT_NO_THROW(
                try { db->Close(); } catch (const EIBError& e) { EXPECT_TRUE(e.ConnectionLost()) << e.what(); });
        stop = true;
        cutter.join();
        probe.reset();
        EXPECT_FALSE(db->Connected());
    }
}

// On a connection whose socket is not known, each call that returns is the server's answer: a
// statement's calls over a far line (a blob made, written and closed, then the statement run)
// add up to no silence.
TEST(IBCallBound, WithoutItsSocketEachReturnedCallIsAnAnswer) {
    std::unique_ptr<tavlin::test::PrivateServer> server;
    ASSERT_NO_THROW(server = std::make_unique<tavlin::test::PrivateServer>());
    tavlin::test::TcpRelay relay(server->Port());
    Through c(*server, relay);
    relay.SetDelay(250ms);
    const TIBDatabase::TAttachRequest request = c.db.PrepareAttach();
    std::int64_t id = 0;
    const unsigned int handle = TIBDatabase::Attach(request, &id);
    c.db.Adopt(handle, request.Utf8, id);
    ASSERT_FALSE(c.db.Sockets());
    c.db.SetCallTimeout(1s);
    c.tr.StartTransaction();
    EXPECT_NO_THROW({
        TIBQuery q;
        q.SetTransaction(&c.tr);
        q.SetSQL("update CAMPAIGNS set CAMPAIGNS_DATA = :data");
        q.ParamByName("data").SetAsString(std::string(300000, 'z'));
        q.ExecSQL();
    });
    c.tr.Commit();
    EXPECT_EQ(c.db.CallsCut(), 0u);
    c.db.Close();
}
