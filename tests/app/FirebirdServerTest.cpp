// Several stations on one database server: station processes, each with its own simulated air
// holding the same twenty phones, serve one campaign through a private server.
#include "AirPhones.h"
#include "PrivateServer.h"
#include "QtTestApp.h"
#include "StationHome.h"
#include "StationSettings.h"
#include "TcpRelay.h"
#include "TestDatabase.h"
#include "window/main.h"
#include "dialogs/msgbox.h"
#include "qt/MessageBridge.h"
#include "sim/air/Air.h"
#include "sim/win32/Testing.h"

#include "ibx/IBQuery.h"
#include "ibx/IBStoredProc.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <thread>

#include <unistd.h>

namespace {

constexpr int kShared = 20;
constexpr int kCampaign = 7;

std::string SharedPhone(int i) {
    char s[32];
    std::snprintf(s, sizeof s, "(00:1E:3A:00:00:%02X)", i);
    return s;
}
std::string OwnPhone(int radio, int i) {
    char s[32];
    std::snprintf(s, sizeof s, "(00:1E:3A:%02X:00:%02X)", radio, i);
    return s;
}

// One station process and what it said.
class Station {
public:
    // `via`: the server setting when the station reaches its server through a relay; `clockScale`:
    // how much faster than real time the library's clock runs (0: the station's own choice).
    Station(const tavlin::test::PrivateServer& server, const QString& home, int radio, int own, int delayMs,
            int slowFinalMs, const std::string& via = {}, int clockScale = 0)
        : radio_(radio), home_(home), inbox_(home + "/inbox") {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Its own registry, work folders and virtual ports, as on a machine of its own.
        for (const char* name : {"TAVLIN_REGISTRY_DIR", "XDG_DATA_HOME", "TAVLIN_COM_DIR"}) {
            QDir().mkpath(home + "/" + name);
            env.insert(name, home + "/" + name);
        }
        proc_.setProcessEnvironment(env);
        proc_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QStringList args{QString::fromStdString(via.empty() ? server.Server() : via),
                         QString::fromStdString(server.Path()),
                         tavlin::test::PrivateServer::Password(),
                         QString::number(radio, 16),
                         QString::number(own),
                         inbox_,
                         QString::number(delayMs),
                         QString::number(slowFinalMs)};
        if (clockScale > 0)
            args << QString::number(clockScale);
        proc_.start(QStringLiteral(TAVLIN_TEST_STATION), args);
    }
    ~Station() {
        if (proc_.state() != QProcess::NotRunning) {
            proc_.kill();
            proc_.waitForFinished(5000);
        }
    }

    // Reads what arrived so far.
    const std::vector<std::string>& Lines() {
        proc_.waitForReadyRead(0);
        while (proc_.canReadLine())
            lines_.push_back(proc_.readLine().trimmed().toStdString());
        return lines_;
    }
    int Count(const std::string& prefix, size_t from = 0) {
        int n = 0;
        const auto& lines = Lines();
        for (size_t i = from; i < lines.size(); ++i)
            n += lines[i].rfind(prefix, 0) == 0;
        return n;
    }
    // The index of the first line at or after `from` that starts with prefix; the line count when none.
    size_t Find(const std::string& prefix, size_t from = 0) {
        const auto& lines = Lines();
        for (size_t i = from; i < lines.size(); ++i)
            if (lines[i].rfind(prefix, 0) == 0)
                return i;
        return lines.size();
    }
    bool Said(const std::string& line) {
        for (const auto& l : Lines())
            if (l == line)
                return true;
        return false;
    }
    // Stops sending and waits for the process to end; false when it did not end well.
    bool Stop() {
        proc_.write("stop\n");
        proc_.closeWriteChannel();
        const bool ended = proc_.waitForFinished(30000);
        Lines();
        while (proc_.canReadLine())
            lines_.push_back(proc_.readLine().trimmed().toStdString());
        const QByteArray rest = proc_.readAll().trimmed();
        if (!rest.isEmpty())
            lines_.push_back(rest.toStdString());
        return ended && proc_.exitStatus() == QProcess::NormalExit && proc_.exitCode() == 0 && Said("stopped");
    }
    // Ends the process from its event loop, then sends it termination signals again and again
    // until it has ended (they reach it while it is already ending); whether it ended well.
    bool EndBySignals() {
        const auto pid = static_cast<pid_t>(proc_.processId());
        if (pid <= 0)
            return false; // already gone: a kill(0) would reach the test's own process group
        proc_.write("exit\n");
        QElapsedTimer took;
        took.start();
        while (!proc_.waitForFinished(2) && took.elapsed() < 20000)
            ::kill(pid, SIGTERM);
        Lines();
        return proc_.state() == QProcess::NotRunning && proc_.exitStatus() == QProcess::NormalExit &&
               proc_.exitCode() == 0;
    }
    // One termination signal: how long the process took to end well, or -1.
    qint64 EndBySignal() {
        QElapsedTimer took;
        took.start();
        ::kill(static_cast<pid_t>(proc_.processId()), SIGTERM);
        const bool ended = proc_.waitForFinished(10000);
        Lines();
        return ended && proc_.exitStatus() == QProcess::NormalExit && proc_.exitCode() == 0 ? took.elapsed() : -1;
    }
    // Ends the process from its event loop ("exit": std::exit(0) with the window alive): how long
    // it took to end well, or -1 when it did not within `ms`.
    qint64 EndByExit(int ms) {
        QElapsedTimer took;
        took.start();
        proc_.write("exit\n");
        const bool ended = proc_.waitForFinished(ms);
        Lines();
        return ended && proc_.exitStatus() == QProcess::NormalExit && proc_.exitCode() == 0 ? took.elapsed() : -1;
    }
    void Write(const char* text) { proc_.write(text); }
    // How many threads and sockets the process has (a socket held by two descriptors counts once).
    int Threads() const { return Entries("task"); }
    int Sockets() const {
        std::set<std::string> sockets;
        const QString fds = "/proc/" + QString::number(proc_.processId()) + "/fd/";
        for (const QString& fd : QDir(fds).entryList(QDir::System | QDir::NoDotAndDotDot)) {
            char target[64]{};
            if (::readlink((fds + fd).toLocal8Bit().constData(), target, sizeof target - 1) > 0 &&
                std::string(target).rfind("socket:", 0) == 0)
                sockets.insert(target);
        }
        return int(sockets.size());
    }
    // Ends the process at once, as a crash or a power cut would.
    void Kill() {
        ::kill(static_cast<pid_t>(proc_.processId()), SIGKILL);
        proc_.waitForFinished(10000);
    }
    int Received(const std::string& phone) const {
        return int(
            QDir(inbox_ + "/" + QString::fromStdString(tavtest::AddressFolder(phone))).entryList(QDir::Files).size());
    }
    std::string Output() {
        std::ostringstream s;
        for (const auto& l : Lines())
            s << "  " << l << "\n";
        return s.str();
    }
    int Radio() const { return radio_; }
    // The file a station keeps the results in that the database could not take.
    QString KeptFile() const { return home_ + "/XDG_DATA_HOME/Tavlin/kept-results.txt"; }
    std::string Dongle() const {
        char s[32];
        std::snprintf(s, sizeof s, "(00:11:22:33:44:%02X)", radio_);
        return s;
    }

private:
    int Entries(const char* folder) const {
        return int(QDir("/proc/" + QString::number(proc_.processId()) + "/" + folder)
                       .entryList(QDir::AllEntries | QDir::NoDotAndDotDot)
                       .size());
    }
    int radio_;
    QString home_;
    QString inbox_;
    QProcess proc_;
    std::vector<std::string> lines_;
};

class FirebirdServer : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureQApplication();
        ASSERT_TRUE(home.isValid());
        ASSERT_NO_THROW(server = std::make_unique<tavlin::test::PrivateServer>());
        conn = server->Connect();
        tr.SetDefaultDatabase(conn.get());
        tr.StartTransaction();
        // One promotion with coupons instead of the demo campaign; every phone accepts, pushes
        // start at once and a cycle's sleep is short.
        Exec("delete from CAMPAIGNS");
        Exec("update SETTINGS set SETTINGS_MAX_CONN = 4, SETTINGS_SLEEP = 1, SETTINGS_DISC_TIMEOUT = 1, "
             "SETTINGS_CONNECT_TIMEOUT = 255, SETTINGS_DELAY = 1, SETTINGS_MAX_PER_DONGLE = 100, "
             "SETTINGS_USE_BL = 0, SETTINGS_USE_WL = 0, SETTINGS_REJECT_RETRY = 5, SETTINGS_IGNORE_RETRY = 5");
        Exec("insert into CAMPAIGNS (CAMPAIGNS_ID, CAMPAIGNS_NAME, CAMPAIGNS_TYPE, CAMPAIGNS_SCHEDULE, "
             "CAMPAIGNS_ENABLED, CAMPAIGNS_FILE_NAME, CAMPAIGNS_VALIGN, CAMPAIGNS_HALIGN, CAMPAIGNS_USE_COUPON, "
             "CAMPAIGNS_MESSAGE, CAMPAIGNS_FONT_NAME, CAMPAIGNS_FONT_SIZE, CAMPAIGNS_FONT_STYLE, "
             "CAMPAIGNS_FONT_COLOR, CAMPAIGNS_VALID_IN) values (" +
             std::to_string(kCampaign) + ", 'Coupon', 2, 0, 1, 'promo.jpg', 1, 1, 1, '10% off', 'Sans', 10, 1, 0, 48)");
    }
    void TearDown() override {
        stations.clear();
        if (tr.InTransaction())
            tr.Commit();
        conn.reset();
        server.reset();
    }

    Station& StartStation(int radio, int own, int delayMs, int slowFinalMs = 0, const std::string& via = {},
                          int clockScale = 0) {
        const QString dir = home.filePath("station" + QString::number(radio, 16));
        stations.push_back(std::make_unique<Station>(*server, dir, radio, own, delayMs, slowFinalMs, via, clockScale));
        return *stations.back();
    }
    void Exec(const std::string& sql) { tavlin::test::ExecCommitted(tr, sql); }
    // The folder of what `phone` received through the air of `station` (its folder's name).
    QDir Inbox(const QString& station, const std::string& phone) const {
        return QDir(home.filePath(station + "/inbox/" + QString::fromStdString(tavtest::AddressFolder(phone))));
    }
    // The campaign sends the file `name` instead, to two phones a cycle, so it goes out cycle after
    // cycle.
    void FileCampaign(const std::string& name) {
        Exec("update SETTINGS set SETTINGS_MAX_PER_DONGLE = 2");
        Exec("update CAMPAIGNS set CAMPAIGNS_TYPE = 0, CAMPAIGNS_FILE_NAME = '" + name + "', CAMPAIGNS_USE_COUPON = 0");
    }
    void StoreContent(const std::string& content) {
        ibx::TIBQuery q;
        q.SetTransaction(&tr);
        q.SetSQL("update CAMPAIGNS set CAMPAIGNS_DATA = :data");
        q.ParamByName("data").SetAsString(content);
        q.ExecSQL();
        tr.CommitRetaining();
    }
    // The server goes away and comes back; the test's own connection goes and comes with it.
    void StopServer() {
        tr.Commit();
        conn.reset();
        server->Stop();
    }
    void StartServer() {
        server->Start();
        conn = server->Connect();
        tr.SetDefaultDatabase(conn.get());
        tr.StartTransaction();
    }
    // A station whose server goes while a push is under way, held there by the phone's slow answer
    // to its final PUT; away counts from then.
    Station& StationLosingItsServer(QElapsedTimer& away) {
        // Long enough for a loaded machine's server to take its time ending.
        Station& a = StartStation(0xA1, 0, 200, 10000);
        EXPECT_TRUE(WaitFor([&] { return a.Said("putting " + SharedPhone(1)); })) << a.Output();
        StopServer();
        away.start();
        EXPECT_TRUE(WaitFor([&] { return a.Said("outage"); }, 15000)) << a.Output();
        return a;
    }
    // The phones whose push results the station keeps for the database, as its file lists them.
    static std::set<std::string> KeptPushes(const Station& s) {
        std::set<std::string> kept;
        QFile file(s.KeptFile());
        if (!file.open(QIODevice::ReadOnly))
            return kept;
        for (const QByteArray& line : file.readAll().split('\n'))
            if (!line.isEmpty() && !line.startsWith('#'))
                kept.insert(line.left(line.indexOf('\t')).toStdString());
        return kept;
    }
    // Every shared phone received the campaign exactly once, and exactly that is recorded.
    void ExpectEveryPhoneServedOnceAndRecorded(const std::vector<Station*>& all) {
        for (int i = 1; i <= kShared; ++i) {
            const std::string phone = SharedPhone(i);
            int received = 0;
            for (Station* s : all)
                received += s->Received(phone);
            EXPECT_EQ(received, 1) << phone;
            EXPECT_EQ(Processed(phone), received) << phone;
        }
        EXPECT_EQ(Count("select count(*) from HISTORY"), kShared);
        EXPECT_EQ(Count("select count(distinct PROCESSED_COUPON) from PROCESSED"), kShared);
        EXPECT_EQ(Count("select count(*) from DEVICE_LOCKS"), 0);
        EXPECT_EQ(Count("select count(*) from CAMPAIGN_LOCKS"), 0);
    }
    int Count(const std::string& sql) {
        tr.CommitRetaining(); // read what the stations committed since
        ibx::TIBQuery q;
        q.SetTransaction(&tr);
        q.SetSQL(sql);
        q.Open();
        const int n = q.Eof() ? 0 : q.Fields(0).AsInteger();
        q.Close();
        return n;
    }
    std::set<std::string> Strings(const std::string& sql) {
        tr.CommitRetaining();
        ibx::TIBQuery q;
        q.SetTransaction(&tr);
        q.SetSQL(sql);
        std::set<std::string> out;
        for (q.Open(); !q.Eof(); q.Next())
            out.insert(q.Fields(0).AsString());
        q.Close();
        return out;
    }
    int Processed(const std::string& phone) {
        return Count("select count(*) from PROCESSED p join DEVICES d on d.DEVICES_ID = p.PROCESSED_DEVICES_ID "
                     "where d.DEVICES_MAC = '" +
                     phone + "' and p.PROCESSED_CAMPAIGNS_ID = " + std::to_string(kCampaign));
    }
    bool WaitFor(const std::function<bool()>& done, int ms = 40000) { return QTest::qWaitFor(done, ms); }
    // The longest time the station's event loop was away, from its line `from` on.
    static qint64 LongestAway(Station& s, size_t from = 0) {
        qint64 away = 0;
        for (size_t i = from; i < s.Lines().size(); ++i)
            if (s.Lines()[i].rfind("away ", 0) == 0)
                away = std::max<qint64>(away, std::stoll(s.Lines()[i].substr(5)));
        return away;
    }
    // A station in this process whose settings name `serverSetting` for the fixture's database.
    void WriteStationSettings(const std::string& serverSetting) {
        ASSERT_TRUE(
            tavtest::WriteDbSettings(QString::fromStdString(server->Path()), QString::fromStdString(serverSetting)));
        vcl::TRegistry reg(vcl::HKEY_CURRENT_USER);
        ASSERT_TRUE(reg.OpenKey(SettingsKeyPath().toStdU16String(), false));
        reg.WriteString(u"Password", u"quandorel");
        reg.CloseKey();
    }

    QTemporaryDir home;
    std::unique_ptr<tavlin::test::PrivateServer> server;
    std::unique_ptr<ibx::TIBDatabase> conn;
    ibx::TIBTransaction tr;
    std::vector<std::unique_ptr<Station>> stations;
};

} // namespace

TEST_F(FirebirdServer, TwoStationsServeEachSharedPhoneOnce) {
    Station& a = StartStation(0xA1, 3, 20);
    Station& b = StartStation(0xB2, 3, 20);
    const int phones = kShared + 3 + 3;
    // Several cycles each, and every phone served.
    const bool done = WaitFor([&] {
        return a.Count("cycle") >= 3 && b.Count("cycle") >= 3 && Count("select count(*) from PROCESSED") >= phones;
    });
    ASSERT_TRUE(a.Stop()) << a.Output();
    ASSERT_TRUE(b.Stop()) << b.Output();
    ASSERT_TRUE(done) << Count("select count(*) from PROCESSED") << "\nA:\n" << a.Output() << "B:\n" << b.Output();
    EXPECT_TRUE(a.Said("connected") && b.Said("connected"));

    // No station met an error, a lock conflict least of all.
    EXPECT_EQ(a.Count("error"), 0) << a.Output();
    EXPECT_EQ(b.Count("error"), 0) << b.Output();

    // Each shared phone: accepted, pushed and received exactly once across both stations; the
    // other station found it busy or already served.
    const std::set<std::string> allowed{"Accepted", "Busy by other interface", "Already processed"};
    int busy = 0;
    for (int i = 1; i <= kShared; ++i) {
        const std::string phone = SharedPhone(i);
        int accepted = 0, sent = 0;
        for (Station* s : {&a, &b})
            for (const auto& l : s->Lines()) {
                if (l.rfind("check " + phone + " ", 0) == 0) {
                    const std::string status = l.substr(7 + phone.size());
                    EXPECT_TRUE(allowed.count(status)) << l;
                    accepted += status == "Accepted";
                    busy += status == "Busy by other interface";
                }
                sent += l == "sent " + phone + " 0";
            }
        EXPECT_EQ(accepted, 1) << phone;
        EXPECT_EQ(sent, 1) << phone;
        EXPECT_EQ(a.Received(phone) + b.Received(phone), 1) << phone;
        EXPECT_EQ(Processed(phone), 1) << phone;
    }
    // Each station's own phones were served by it alone.
    for (Station* s : {&a, &b})
        for (int i = 1; i <= 3; ++i) {
            EXPECT_EQ(s->Received(OwnPhone(s->Radio(), i)), 1);
            EXPECT_EQ(Processed(OwnPhone(s->Radio(), i)), 1);
        }

    // HISTORY: one success per phone and campaign, nothing else.
    EXPECT_EQ(Count("select count(*) from HISTORY"), phones);
    EXPECT_EQ(Count("select count(*) from (select HISTORY_DEVICES_ID from HISTORY where HISTORY_RESULT = 0 and "
                    "HISTORY_CAMPAIGNS_ID = " +
                    std::to_string(kCampaign) +
                    " group by HISTORY_DEVICES_ID "
                    "having count(*) = 1)"),
              phones);
    // Every push carried a coupon of its own.
    EXPECT_EQ(Count("select count(*) from PROCESSED where PROCESSED_COUPON is not null"), phones);
    EXPECT_EQ(Count("select count(distinct PROCESSED_COUPON) from PROCESSED"), phones);
    // Both stopped cleanly: no lock left behind.
    EXPECT_EQ(Count("select count(*) from DEVICE_LOCKS"), 0);
    EXPECT_EQ(Count("select count(*) from CAMPAIGN_LOCKS"), 0);
    RecordProperty("busy", busy);
}

TEST_F(FirebirdServer, SimultaneousChecksGiveBusyNotALockConflict) {
    // Two stations' connections check the same phones at the same moment: the first holds its
    // uncommitted lock (and, for a new phone, its uncommitted device row) while the second asks.
    auto conn2 = server->Connect();
    ibx::TIBTransaction tr2;
    tr2.SetDefaultDatabase(conn2.get());
    tr2.StartTransaction();
    ibx::TIBStoredProc check1, check2, set1;
    check1.SetTransaction(&tr);
    check1.SetStoredProcName("CHECK_DEVICE");
    check2.SetTransaction(&tr2);
    check2.SetStoredProcName("CHECK_DEVICE");
    set1.SetTransaction(&tr);
    set1.SetStoredProcName("SET_DEVICE");
    auto check = [](ibx::TIBStoredProc& sp, const std::string& phone, const char* dongle) {
        sp.ParamByName("MAC").SetAsString(phone);
        sp.ParamByName("NAME").SetAsString("phone");
        sp.ParamByName("COD").SetAsInteger(0x5A020C);
        sp.ParamByName("MODEL").SetAsString("");
        sp.ParamByName("MANUFACTURER").SetAsString("");
        sp.ParamByName("CAMPAIGN_ID").SetAsInteger(kCampaign);
        sp.ParamByName("DONGLE_MAC").SetAsString(dongle);
        sp.ExecProc();
        return sp.ParamByName("STATUS").AsInteger();
    };
    const char* const d1 = "(00:11:22:33:44:A1)";
    const char* const d2 = "(00:11:22:33:44:B2)";
    Exec("insert into DEVICES (DEVICES_MAC, DEVICES_COUNT) values ('" + SharedPhone(2) + "', 1)");
    for (int i : {1, 2}) { // 1: a phone never seen before; 2: a known one
        const std::string phone = SharedPhone(i);
        ASSERT_EQ(check(check1, phone, d1), 5) << phone;
        int status = -1;
        EXPECT_NO_THROW(status = check(check2, phone, d2)) << phone;
        EXPECT_EQ(status, 0) << phone;
        tr2.CommitRetaining();
        tr.CommitRetaining();
        // Committed, the lock still keeps the other station off.
        EXPECT_EQ(check(check2, phone, d2), 0) << phone;
        tr2.CommitRetaining();
        set1.ParamByName("MAC").SetAsString(phone);
        set1.ParamByName("CAMPAIGN_ID").SetAsInteger(kCampaign);
        set1.ParamByName("RESULT").SetAsInteger(0);
        set1.ParamByName("DONGLE").SetAsString(d1);
        set1.ExecProc();
        tr.CommitRetaining();
        EXPECT_EQ(check(check2, phone, d2), 4) << phone;
        tr2.CommitRetaining();
        EXPECT_EQ(Processed(phone), 1) << phone;
    }
    tr2.Commit();
}

TEST_F(FirebirdServer, KilledStationsLocksExpireAndTheOtherServesItsPhones) {
    // Slow phones, so the kill finds pushes under way.
    Station& a = StartStation(0xA1, 0, 400);
    ASSERT_TRUE(WaitFor([&] { return a.Count("sending") >= 2; })) << a.Output();
    a.Kill();
    const std::set<std::string> locked = Strings(
        "select DEVICE_LOCKS_DEVICE_MAC from DEVICE_LOCKS where DEVICE_LOCKS_DONGLE_MAC = '" + a.Dongle() + "'");
    ASSERT_FALSE(locked.empty());
    EXPECT_EQ(Count("select count(*) from CAMPAIGN_LOCKS where CAMPAIGN_LOCKS_DONGLE_MAC = '" + a.Dongle() + "'"), 1);

    // While the dead station's locks are fresh, the other station serves every other phone and
    // finds those busy.
    Station& b = StartStation(0xB2, 2, 20);
    const int others = kShared + 2 - int(locked.size());
    ASSERT_TRUE(WaitFor([&] {
        return Count("select count(*) from PROCESSED") >= others &&
               b.Count("check " + *locked.begin() + " Busy by other interface") >= 1;
    })) << b.Output();
    for (const auto& phone : locked)
        EXPECT_EQ(Processed(phone), 0) << phone;

    // Ten minutes on, as far as the procedures can tell, the locks are dead and the phones are served.
    Exec("update DEVICE_LOCKS set DEVICE_LOCKS_LOCK_TIME = dateadd(-11 minute to current_timestamp) "
         "where DEVICE_LOCKS_DONGLE_MAC = '" +
         a.Dongle() + "'");
    ASSERT_TRUE(WaitFor([&] { return Count("select count(*) from PROCESSED") >= kShared + 2; })) << b.Output();
    ASSERT_TRUE(b.Stop()) << b.Output();
    for (const auto& phone : locked) {
        EXPECT_EQ(Processed(phone), 1) << phone;
        EXPECT_TRUE(b.Said("sent " + phone + " 0")) << phone;
    }
    for (int i = 1; i <= kShared; ++i)
        EXPECT_EQ(Processed(SharedPhone(i)), 1) << i;
    EXPECT_EQ(b.Count("error"), 0) << b.Output();
    EXPECT_EQ(Count("select count(*) from HISTORY where HISTORY_RESULT <> 0"), 0);
    EXPECT_EQ(Count("select count(distinct PROCESSED_COUPON) from PROCESSED"), kShared + 2);
}

TEST_F(FirebirdServer, StationRidesOutAServerOutageAndRecordsEveryPush) {
    // The station sees the connection go, lets the pushes under way end and sends no more.
    QElapsedTimer away;
    Station& a = StationLosingItsServer(away);
    ASSERT_TRUE(a.Said("outage")) << a.Output();
    const size_t idle = a.Find("outage");
    QTest::qWait(int(std::max<qint64>(0, 20000 - away.elapsed())));
    EXPECT_EQ(a.Count("sending", idle), 0) << a.Output();
    EXPECT_EQ(a.Count("cycle", idle), 0) << a.Output();
    const std::set<std::string> kept = KeptPushes(a);
    EXPECT_FALSE(kept.empty());

    StartServer();
    QElapsedTimer back;
    back.start();
    ASSERT_TRUE(WaitFor([&] { return a.Count("sending", idle) > 0; }, 30000)) << a.Output();
    const qint64 resumedMs = back.elapsed();
    EXPECT_LT(resumedMs, 10000) << a.Output();
    ASSERT_TRUE(WaitFor([&] { return Count("select count(*) from PROCESSED") >= kShared; })) << a.Output();
    ASSERT_TRUE(a.Stop()) << a.Output();

    ExpectEveryPhoneServedOnceAndRecorded({&a});
    const int boxes = a.Count("error");
    EXPECT_GE(boxes, 1) << a.Output();
    EXPECT_LE(boxes, 2) << a.Output();
    EXPECT_FALSE(QFile::exists(a.KeptFile()));
    RecordProperty("resumed_ms", int(resumedMs));
    RecordProperty("boxes", boxes);
    RecordProperty("kept", int(kept.size()));
}

TEST_F(FirebirdServer, ResultsKeptByAClosedStationAreRecordedAtItsNextStart) {
    QElapsedTimer away;
    Station& a = StationLosingItsServer(away);
    ASSERT_TRUE(a.Said("outage")) << a.Output();
    // The operator closes the program while the server is away.
    ASSERT_TRUE(a.Stop()) << a.Output();
    const std::set<std::string> kept = KeptPushes(a);
    ASSERT_FALSE(kept.empty()) << a.Output();
    for (const auto& phone : kept)
        EXPECT_EQ(a.Received(phone), 1) << phone;
    ASSERT_TRUE(QFile::exists(a.KeptFile()));
    QTest::qWait(int(std::max<qint64>(0, 20000 - away.elapsed())));

    StartServer();
    for (const auto& phone : kept)
        EXPECT_EQ(Processed(phone), 0) << phone;
    // Started again on the same machine: what it kept is recorded before its first cycle, so
    // none of those phones is accepted again.
    Station& b = StartStation(0xA1, 0, 200);
    ASSERT_TRUE(WaitFor([&] { return Count("select count(*) from PROCESSED") >= kShared; })) << b.Output();
    ASSERT_TRUE(b.Stop()) << b.Output();
    for (const auto& phone : kept) {
        EXPECT_EQ(b.Count("check " + phone + " Accepted"), 0) << phone;
        EXPECT_EQ(Processed(phone), 1) << phone;
    }
    ExpectEveryPhoneServedOnceAndRecorded({&b});
    EXPECT_FALSE(QFile::exists(b.KeptFile()));
    EXPECT_LE(a.Count("error"), 2) << a.Output();
    EXPECT_EQ(b.Count("error"), 0) << b.Output();
    RecordProperty("kept", int(kept.size()));
    RecordProperty("boxes_before_close", a.Count("error"));
}

TEST_F(FirebirdServer, StartWhileTheServerIsAwayIsKeptUntilItIsBack) {
    // A station in this process, stopped while the server goes away.
    tavtest::StationHome station;
    WriteStationSettings(server->Server());
    win::MessageBridge::Install();
    air::Air::Instance().Clear();
    tavtest::PlugRadio(1, 0x51);
    TMessageBoxScript boxes;
    {
        TfmMain w;
        ASSERT_TRUE(w.Connected);
        w.Engine->SetReattachInterval(std::chrono::milliseconds(200));
        StopServer();

        // Start meets the lost connection: the wish is kept and said, the loss said once.
        w.acSenderStart->trigger();
        EXPECT_TRUE(w.Engine->Running);
        EXPECT_FALSE(w.AnySenderActive());
        EXPECT_EQ(w.StatusPanelText(1), "Waiting for the database to start sending");
        EXPECT_TRUE(QTest::qWaitFor([&] { return !boxes.Asked().empty(); }, 15000));
        // Back, sending starts by itself.
        StartServer();
        EXPECT_TRUE(QTest::qWaitFor([&] { return w.AnySenderActive(); }, 15000));
        EXPECT_FALSE(w.Engine->ConnectionLost());
        EXPECT_EQ(w.StatusPanelText(1), "Sender is running");

        // While it sends, the server goes again, so soon that no second box says so.
        air::Air::Instance().SetTimeScale(0.02);
        win::test::SetTimeScale(50);
        w.Engine->SetReattachInterval(std::chrono::hours(1));
        StopServer();
        EXPECT_TRUE(QTest::qWaitFor([&] { return w.Engine->ConnectionLost() && !w.AnySenderActive(); }, 20000));
        EXPECT_TRUE(QTest::qWaitFor([&] { return !w.Engine->Reattaching(); }, 15000));
        w.acSenderStop->trigger();
        EXPECT_FALSE(w.Engine->Running);
        EXPECT_EQ(w.StatusPanelText(1), "Database connection lost, reconnecting");
        // A Start meanwhile is kept, and a Stop drops it again.
        w.UpdateActions();
        w.acSenderStart->trigger();
        EXPECT_TRUE(w.Engine->Running);
        EXPECT_EQ(w.StatusPanelText(1), "Waiting for the database to start sending");
        EXPECT_TRUE(QTest::qWaitFor([&] { return !w.Engine->Reattaching(); }, 15000));
        w.UpdateActions();
        w.acSenderStop->trigger();
        // Back, the locks the radio held through the outage go, and sending stays off.
        StartServer();
        Exec("insert into DEVICE_LOCKS (DEVICE_LOCKS_DEVICE_MAC, DEVICE_LOCKS_DONGLE_MAC, DEVICE_LOCKS_CAMPAIGNS_ID, "
             "DEVICE_LOCKS_LOCK_TIME) values ('" +
             SharedPhone(1) + "', '(00:11:22:33:44:51)', " + std::to_string(kCampaign) + ", current_timestamp)");
        w.Engine->Reattach();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !w.Engine->ConnectionLost(); }, 15000));
        EXPECT_FALSE(w.Engine->Running);
        EXPECT_FALSE(w.AnySenderActive());
        EXPECT_EQ(w.StatusPanelText(1), "Sender is stopped");
        EXPECT_EQ(Count("select count(*) from DEVICE_LOCKS"), 0);
        EXPECT_EQ(Count("select count(*) from CAMPAIGN_LOCKS"), 0);
    }
    win::test::SetTimeScale(1);
    air::Air::Instance().SetTimeScale(1);
    air::Air::Instance().Clear();
    ASSERT_EQ(boxes.Asked().size(), 1u);
    EXPECT_TRUE(boxes.Asked()[0].text.startsWith("The connection to the database was lost: "))
        << boxes.Asked()[0].text.toStdString();

    // A program closed while its server does not answer ends within seconds.
    auto closing = std::make_unique<TfmMain>();
    ASSERT_TRUE(closing->Connected);
    server->Freeze();
    QElapsedTimer took;
    took.start();
    closing.reset();
    server->Thaw();
    EXPECT_LT(took.elapsed(), 8000);
}

TEST_F(FirebirdServer, StationStaysLiveWhileItsServerDoesNotAnswer) {
    // The server stops answering (its port still takes connections) while a push is under way.
    Station& a = StartStation(0xA1, 0, 200, 6000);
    ASSERT_TRUE(WaitFor([&] { return a.Said("putting " + SharedPhone(1)); })) << a.Output();
    const size_t from = a.Lines().size();
    server->Freeze();
    QTest::qWait(30000);
    QElapsedTimer stop;
    stop.start();
    const bool stopped = a.Stop();
    const qint64 stopMs = stop.elapsed();
    const qint64 away = LongestAway(a, from);
    server->Thaw();
    ASSERT_TRUE(stopped) << a.Output();
    EXPECT_LT(stopMs, 20000) << a.Output();
    // Only a step waiting for its bound holds the window.
    EXPECT_LT(away, 12000) << a.Output();

    // Sending again with the server back: what was kept is recorded, and nothing goes twice.
    Station& b = StartStation(0xA1, 0, 20);
    ASSERT_TRUE(WaitFor([&] { return Count("select count(*) from PROCESSED") >= kShared; })) << b.Output();
    ASSERT_TRUE(b.Stop()) << b.Output();
    ExpectEveryPhoneServedOnceAndRecorded({&b});
    RecordProperty("away_ms", int(away));
    RecordProperty("stop_ms", int(stopMs));
}

TEST_F(FirebirdServer, AThinLineToTheServerCarriesALargeFileCampaignOncePerChange) {
    // 3 MB through a line passing 150 KB/s: the content alone takes twenty seconds to read.
    FileCampaign("catalogue.bin");
    StoreContent(std::string(3 << 20, 'c'));
    tavlin::test::TcpRelay relay(server->Port());
    relay.SetThrottle(150000);
    // Stopped while it reads, a station ends at once and keeps nothing of the content.
    Station& cut = StartStation(0xA1, 0, 0, 0, relay.Server());
    ASSERT_TRUE(WaitFor([&] { return relay.BytesFromServer() > (1 << 20); }, 30000)) << cut.Output();
    QElapsedTimer stop;
    stop.start();
    ASSERT_TRUE(cut.Stop()) << cut.Output();
    const qint64 stopMs = stop.elapsed();
    EXPECT_LT(stopMs, 3000);
    EXPECT_EQ(cut.Count("sending"), 0) << cut.Output();
    const QString kept = home.filePath("stationa1/XDG_DATA_HOME/Tavlin/content");
    EXPECT_FALSE(QDirIterator(kept, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories).hasNext());

    Station& a = StartStation(0xA1, 0, 0, 0, relay.Server());
    ASSERT_TRUE(WaitFor([&] { return a.Said("connected"); })) << a.Output();
    const long long before = relay.BytesFromServer();
    ASSERT_TRUE(WaitFor([&] { return a.Count("sent ") >= 2; }, 60000)) << a.Output();
    const long long first = relay.BytesFromServer() - before;
    ASSERT_TRUE(WaitFor([&] { return a.Count("sent ") >= 4; }, 30000)) << a.Output();
    const long long second = relay.BytesFromServer() - before - first;

    // Edited between two cycles: the next cycle pushes the new content.
    StoreContent(std::string(1 << 20, 'd'));
    const size_t edited = a.Lines().size();
    size_t next = 0;
    ASSERT_TRUE(WaitFor([&] { return a.Count("sent ", next = a.Find("cycle", edited)) >= 2; }, 60000)) << a.Output();
    const long long changed = relay.BytesFromServer() - before - first - second;
    relay.SetThrottle(0);
    ASSERT_TRUE(a.Stop()) << a.Output();

    EXPECT_GE(first, 3 << 20);
    EXPECT_LT(first, (3 << 20) + (256 << 10));
    EXPECT_LT(second, 256 << 10) << "the unchanged content crossed the line once";
    EXPECT_LT(changed, (1 << 20) + (256 << 10));
    const qint64 away = LongestAway(a);
    EXPECT_LT(away, 1000) << a.Output();
    EXPECT_EQ(a.Count("outage"), 0) << a.Output();
    EXPECT_EQ(a.Count("error"), 0) << a.Output();
    EXPECT_EQ(Count("select count(*) from HISTORY where HISTORY_RESULT <> 0"), 0);
    // Every push whole, of the content its cycle began with.
    const QByteArray stored(3 << 20, 'c'), edit(1 << 20, 'd');
    int fresh = 0;
    for (size_t i = 0; i < a.Lines().size(); ++i) {
        const std::string& line = a.Lines()[i];
        if (line.rfind("sent ", 0) != 0)
            continue;
        EXPECT_EQ(line.substr(line.size() - 2), " 0") << line;
        const std::string phone = line.substr(5, line.find(' ', 5) - 5);
        const QDir inbox = Inbox("stationa1", phone);
        const QStringList got = inbox.entryList(QDir::Files);
        ASSERT_EQ(got.size(), 1) << line;
        QFile f(inbox.filePath(got[0]));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray content = f.readAll();
        fresh += i > next;
        EXPECT_TRUE(i > next ? content == edit : content == stored || (i > edited && content == edit)) << line;
    }
    EXPECT_GE(fresh, 2);
    RecordProperty("away_ms", int(away));
    RecordProperty("bytes_first_cycle", int(first));
    RecordProperty("bytes_second_cycle", int(second));
    RecordProperty("bytes_after_edit", int(changed));
    RecordProperty("stop_while_reading_ms", int(stopMs));
}

// A line thinner than one blob segment (64 KB) a half bound: each answer arrives for seconds
// after the server has sent it all and works for nothing. The figures may be set for a run by hand
// (TAVLIN_THIN_BYTES, TAVLIN_THIN_RATE in bytes a second from the server, TAVLIN_THIN_DELAY_MS each
// way, TAVLIN_THIN_REALTIME=1 for the library's clock in real time).
TEST_F(FirebirdServer, AnAnswerArrivingOverAVeryThinLineIsWaitedForAndCrossesItOnce) {
    auto knob = [](const char* name, int otherwise) {
        const QByteArray v = qgetenv(name);
        return v.isEmpty() ? otherwise : v.toInt();
    };
    const int bytes = knob("TAVLIN_THIN_BYTES", 200000), rate = knob("TAVLIN_THIN_RATE", 8000);
    FileCampaign("brochure.pdf");
    StoreContent(std::string(size_t(bytes), 'b'));
    tavlin::test::TcpRelay relay(server->Port());
    relay.SetThrottle(size_t(rate));
    relay.SetDelay(std::chrono::milliseconds(knob("TAVLIN_THIN_DELAY_MS", 0)));
    QElapsedTimer took;
    took.start();
    Station& a = StartStation(0xA1, 0, 0, 0, relay.Server(), knob("TAVLIN_THIN_REALTIME", 0));
    ASSERT_TRUE(WaitFor([&] { return a.Count("sent ") >= 1; }, 60000 + bytes / rate * 3000)) << a.Output();
    const qint64 firstPushMs = took.elapsed();
    const long long crossed = relay.BytesFromServer();
    // An ending station waits half a second of silence at most: it is not asked about that.
    EXPECT_EQ(a.Count("outage"), 0) << a.Output();
    EXPECT_EQ(a.Count("error"), 0) << a.Output();
    relay.SetThrottle(0);
    ASSERT_TRUE(a.Stop()) << a.Output();
    EXPECT_LT(crossed, bytes * 3 / 2 + (64 << 10)) << "the content crossed the line about once";
    const std::string& line = a.Lines()[a.Find("sent ")];
    EXPECT_EQ(line.substr(line.size() - 2), " 0") << line;
    const QDir inbox = Inbox("stationa1", line.substr(5, line.find(' ', 5) - 5));
    const QStringList got = inbox.entryList(QDir::Files);
    ASSERT_EQ(got.size(), 1) << line;
    EXPECT_EQ(QFileInfo(inbox.filePath(got[0])).size(), bytes);
    RecordProperty("first_push_ms", int(firstPushMs));
    RecordProperty("bytes_from_server", int(crossed));
    RecordProperty("away_ms", int(LongestAway(a)));
}

TEST_F(FirebirdServer, AFarLineThatAnswersIsUsedHoweverManyRoundTripsItsAttachesTake) {
    // A satellite line's 600 ms each way makes an attach take some fifteen seconds, three times
    // the connect time-out, while the server answers all along. The library's clock runs in real
    // time.
    FileCampaign("note.txt");
    StoreContent("first");
    tavlin::test::TcpRelay far(server->Port()), turning(server->Port());
    far.SetDelay(std::chrono::milliseconds(600));
    QElapsedTimer took;
    took.start();
    Station& slow = StartStation(0xA1, 2, 0, 0, far.Server(), 1);
    Station& a = StartStation(0xA2, 2, 0, 0, turning.Server(), 1);
    ASSERT_TRUE(WaitFor([&] { return a.Count("sent ") >= 2; }, 60000)) << a.Output();
    // Its line turns as slow, then the campaign is edited: the new content is read over it.
    turning.SetDelay(std::chrono::milliseconds(600));
    StoreContent("second");
    const size_t edited = a.Lines().size();
    size_t next = 0;
    ASSERT_TRUE(WaitFor([&] { return a.Count("sent ", next = a.Find("cycle", edited)) >= 1; }, 180000)) << a.Output();
    ASSERT_TRUE(WaitFor([&] { return slow.Count("sent ") >= 1; }, 180000)) << slow.Output();
    const qint64 firstPushMs = took.elapsed();
    // An ending station waits half a second of silence at most: it is not asked about that.
    const int outages = a.Count("outage") + slow.Count("outage");
    ASSERT_TRUE(a.Stop()) << a.Output();
    ASSERT_TRUE(slow.Stop()) << slow.Output();
    auto content = [&](const QString& station, const std::string& phone) {
        const QDir inbox = Inbox(station, phone);
        const QStringList got = inbox.entryList(QDir::Files);
        QFile f(got.size() == 1 ? inbox.filePath(got[0]) : QString());
        return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : "(" + std::to_string(got.size()) + " files)";
    };
    for (auto [station, s] : {std::pair{QStringLiteral("stationa1"), &slow}, {QStringLiteral("stationa2"), &a}}) {
        EXPECT_EQ(s->Count("error"), 0) << s->Output();
        for (size_t i = 0; i < s->Lines().size(); ++i) {
            const std::string& line = s->Lines()[i];
            if (line.rfind("sent ", 0) != 0)
                continue;
            EXPECT_EQ(line.substr(line.size() - 2), " 0") << line;
            const std::string got = content(station, line.substr(5, line.find(' ', 5) - 5));
            if (s == &a && i > next)
                EXPECT_EQ(got, "second") << line;
            else
                EXPECT_TRUE(got == "first" || ((s == &slow || i > edited) && got == "second")) << line << ": " << got;
        }
    }
    EXPECT_EQ(outages, 0) << a.Output() << slow.Output();
    RecordProperty("slow_start_first_push_ms", int(firstPushMs));
    RecordProperty("away_ms_slow_start", int(LongestAway(slow)));
    RecordProperty("away_ms_after_turning", int(LongestAway(a, edited)));
}

TEST_F(FirebirdServer, AServerGoneBehindAnOpenLineHoldsNeitherTheWindowNorTheEnd) {
    // The server ends while results are written; the line to it stays open and carries nothing
    // more, as when a server host goes down.
    tavlin::test::TcpRelay relay(server->Port());
    relay.KeepStationSideOpen(true);
    Station& a = StartStation(0xA1, 0, 200, 6000, relay.Server());
    ASSERT_TRUE(WaitFor([&] { return a.Said("putting " + SharedPhone(1)); })) << a.Output();
    // The server tells the station its connection is gone, then its process ends.
    Exec("delete from MON$ATTACHMENTS where MON$ATTACHMENT_ID <> current_connection and MON$SYSTEM_FLAG = 0");
    ASSERT_TRUE(WaitFor([&] { return a.Said("state Database connection lost, reconnecting"); }, 20000)) << a.Output();
    StopServer();
    ASSERT_TRUE(WaitFor([&] { return a.Said("outage"); }, 20000)) << a.Output();
    const size_t idle = a.Find("outage");
    QTest::qWait(3000);
    StartServer();
    ASSERT_TRUE(WaitFor([&] { return a.Count("sending", idle) > 0; }, 30000)) << a.Output();
    const qint64 away = LongestAway(a);
    EXPECT_LT(away, 10000) << a.Output();

    // Closed while it sends and the server has just gone silent, it ends at once.
    server->Freeze();
    QTest::qWait(1000);
    QElapsedTimer stop;
    stop.start();
    const bool stopped = a.Stop();
    const qint64 stopMs = stop.elapsed();
    server->Thaw();
    EXPECT_TRUE(stopped) << a.Output();
    EXPECT_LT(stopMs, 2000) << a.Output();
    for (int i = 1; i <= kShared; ++i)
        EXPECT_LE(a.Received(SharedPhone(i)), 1) << i;
    RecordProperty("away_ms", int(away));
    RecordProperty("stop_ms", int(stopMs));
}

TEST_F(FirebirdServer, AnAttachAnsweredOnlyAtFirstIsGivenUpWithinItsBound) {
    tavtest::StationHome station;
    tavlin::test::TcpRelay relay(server->Port());
    WriteStationSettings(relay.Server());
    TMessageBoxScript boxes;
    boxes.Answer(TMsgResult::No);
    // At start-up: the failed open's question names the reason.
    relay.PassFirstAnswers(1);
    QElapsedTimer took;
    took.start();
    EXPECT_FALSE(TfmMain().Connected);
    EXPECT_LT(took.elapsed(), 7000);
    ASSERT_EQ(boxes.Asked().size(), 1u);
    EXPECT_TRUE(boxes.Asked()[0].text.contains("did not answer within 5 seconds"))
        << boxes.Asked()[0].text.toStdString();
    relay.PassFirstAnswers(-1);
    TfmMain w;
    ASSERT_TRUE(w.Connected);
    w.Engine->SetReattachInterval(std::chrono::hours(1));

    // Over a far line, whose round trips make an attach take longer than the connect time-out
    // while the server answers all along, the try is waited for, not given up.
    relay.SetDelay(std::chrono::milliseconds(200));
    w.IBDatabase.SetConnectTimeout(1);
    const int far = relay.Connections();
    w.Engine->LoseConnection("gone");
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.Engine->Reattaching(); }, 2000));
    took.restart();
    bool givenUp = false;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            givenUp = givenUp || (w.Engine->ConnectionLost() && !w.Engine->Reattaching());
            return !w.Engine->ConnectionLost();
        },
        15000));
    EXPECT_FALSE(givenUp) << "given up while the server answered";
    const qint64 farMs = took.elapsed();
    // At full speed again, the earlier attachment's end (a connection of its own) soon lets the
    // server's threads go.
    relay.SetDelay(std::chrono::milliseconds(0));
    w.IBDatabase.SetConnectTimeout(5);
    EXPECT_TRUE(QTest::qWaitFor([&] { return relay.Connections() >= far + 2; }, 2000));

    // Back while the server answers new connections only at first: ending the earlier attachment
    // waits on it, and the window's thread goes on meanwhile. The try's own connection is taken
    // while nothing passes, before the line turns.
    relay.Hold();
    const int taken = relay.Connections();
    w.Engine->LoseConnection("gone");
    ASSERT_TRUE(QTest::qWaitFor([&] { return relay.Connections() > taken; }, 5000));
    relay.PassFirstAnswers(1);
    relay.Release();
    qint64 longestGap = 0;
    QElapsedTimer sinceTick;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { longestGap = std::max(longestGap, sinceTick.restart()); });
    sinceTick.start();
    ticker.start(20);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !w.Engine->ConnectionLost(); }, 5000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return relay.Connections() > taken + 1; }, 2000));
    QTest::qWait(1000);
    ticker.stop();
    EXPECT_LT(longestGap, 1000) << "the window's thread waited on the earlier attachment's end";

    // At re-attach: given up as well, and the next try attaches once the line passes everything.
    // No later try until the first has been given up.
    relay.PassFirstAnswers(1);
    w.Engine->LoseConnection("gone");
    took.restart();
    EXPECT_TRUE(QTest::qWaitFor([&] { return w.Engine->Reattaching(); }, 2000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !w.Engine->Reattaching(); }, 7000));
    EXPECT_LT(took.elapsed(), 7000);
    EXPECT_TRUE(w.Engine->ConnectionLost());
    relay.PassFirstAnswers(-1);
    w.Engine->SetReattachInterval(std::chrono::milliseconds(200));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !w.Engine->ConnectionLost(); }, 15000));
    RecordProperty("far_reattach_ms", int(farMs));
    RecordProperty("longest_gap_ms", int(longestGap));
}

TEST_F(FirebirdServer, APushWhoseCommitAnswerIsLostIsRecordedOnceWithItsCoupon) {
    tavtest::StationHome station;
    tavlin::test::TcpRelay relay(server->Port());
    WriteStationSettings(relay.Server());
    TMessageBoxScript boxes;
    const std::string dongle = "(00:11:22:33:44:51)";
    for (int i : {1, 2})
        Exec("insert into DEVICE_LOCKS (DEVICE_LOCKS_DEVICE_MAC, DEVICE_LOCKS_DONGLE_MAC, DEVICE_LOCKS_CAMPAIGNS_ID, "
             "DEVICE_LOCKS_LOCK_TIME, DEVICE_LOCKS_COUPON) values ('" +
             SharedPhone(i) + "', '" + dongle + "', " + std::to_string(kCampaign) + ", current_timestamp, " +
             std::to_string(1000 + i) + ")");
    TfmMain w;
    ASSERT_TRUE(w.Connected);
    w.Engine->SetReattachInterval(std::chrono::milliseconds(200));
    auto push = [&](int i) {
        w.Engine->RecordPushResult({QString::fromStdString(SharedPhone(i)), kCampaign, 0,
                                    QString::fromStdString(dongle), QDateTime::currentDateTime()});
    };
    push(1);
    // The second result's commit reaches the server; its answer, slowed on the way, is held from
    // the moment the row is committed until well past the step's bound.
    std::thread watch([&] {
        auto db = server->Connect();
        ibx::TIBTransaction t;
        t.SetDefaultDatabase(db.get());
        t.SetParams({"read_committed", "rec_version", "nowait"});
        t.StartTransaction();
        ibx::TIBQuery q;
        q.SetTransaction(&t);
        q.SetSQL("select count(*) from HISTORY");
        for (int n = 0, polls = 0; n < 2 && polls < 3000; ++polls) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            q.Open();
            n = q.Fields(0).AsInteger();
            q.Close();
        }
        relay.Hold();
        std::this_thread::sleep_for(std::chrono::seconds(13));
        relay.Release();
        t.Commit();
    });
    relay.SetThrottle(100);
    push(2);
    relay.SetThrottle(0);
    EXPECT_TRUE(w.Engine->ConnectionLost());
    EXPECT_EQ(w.Engine->KeptResults.Results().size(), 1u);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !w.Engine->ConnectionLost() && w.Engine->KeptResults.Empty(); }, 30000));
    watch.join();
    for (int i : {1, 2}) {
        EXPECT_EQ(Count("select count(*) from HISTORY h join DEVICES d on d.DEVICES_ID = h.HISTORY_DEVICES_ID "
                        "where d.DEVICES_MAC = '" +
                        SharedPhone(i) + "'"),
                  1)
            << i;
        EXPECT_EQ(Processed(SharedPhone(i)), 1) << i;
        EXPECT_EQ(Count("select count(*) from PROCESSED where PROCESSED_COUPON = " + std::to_string(1000 + i)), 1) << i;
    }
}

TEST_F(FirebirdServer, AConnectionThePathDropsIsFoundWithinTheBoundAndItsEarlierAttachmentEnded) {
    // Nothing more passes on the connections open while a push goes out; new ones pass.
    tavlin::test::TcpRelay relay(server->Port());
    Station& a = StartStation(0xA1, 0, 200, 6000, relay.Server());
    ASSERT_TRUE(WaitFor([&] { return a.Said("putting " + SharedPhone(1)); })) << a.Output();
    const std::set<std::string> earlier = Strings(
        "select distinct MON$ATTACHMENT_ID from MON$TRANSACTIONS where MON$ATTACHMENT_ID <> current_connection");
    const size_t from = a.Lines().size();
    relay.DropOpen();
    QElapsedTimer took;
    took.start();
    ASSERT_TRUE(WaitFor([&] { return a.Said("state Database connection lost, reconnecting"); }, 30000)) << a.Output();
    const qint64 lossMs = took.elapsed();
    ASSERT_TRUE(WaitFor([&] { return a.Count("reattached", from) > 0; }, 30000)) << a.Output();
    took.restart();
    // The administrator's station ends its attachment held from before.
    auto held = [&] {
        // A transaction of its own: the monitoring tables are a snapshot per transaction.
        ibx::TIBTransaction look;
        look.SetDefaultDatabase(conn.get());
        look.StartTransaction();
        ibx::TIBQuery q;
        q.SetTransaction(&look);
        int n = 0;
        for (const std::string& id : earlier) {
            q.SetSQL("select count(*) from MON$ATTACHMENTS where MON$ATTACHMENT_ID = " + id);
            q.Open();
            n += q.Fields(0).AsInteger();
            q.Close();
        }
        look.Commit();
        return n;
    };
    EXPECT_TRUE(WaitFor([&] { return held() == 0; }, 5000)) << a.Output();
    const qint64 endedMs = took.elapsed();
    ASSERT_TRUE(WaitFor([&] { return a.Count("sending", a.Find("reattached", from)) > 0; })) << a.Output();
    ASSERT_TRUE(WaitFor([&] { return Count("select count(*) from PROCESSED") >= kShared; })) << a.Output();
    const qint64 away = LongestAway(a, from);
    ASSERT_TRUE(a.Stop()) << a.Output();
    // Found within the step's bound (10 s): the server twice said it works for nothing of the
    // station's attachment.
    EXPECT_LT(lossMs, 10000) << a.Output();
    EXPECT_LT(away, 10000) << a.Output();
    ExpectEveryPhoneServedOnceAndRecorded({&a});
    EXPECT_FALSE(QFile::exists(a.KeptFile()));
    RecordProperty("loss_ms", int(lossMs));
    RecordProperty("away_ms", int(away));
    RecordProperty("earlier_ended_ms", int(endedMs));
}

TEST_F(FirebirdServer, AServerAnsweringOnlyFirstPacketsHoldsAFewThreadsAndSocketsAndIsAttachedOnceItAnswers) {
    tavlin::test::TcpRelay relay(server->Port());
    Station& a = StartStation(0xA1, 0, 20, 0, relay.Server());
    ASSERT_TRUE(WaitFor([&] { return a.Count("sent") > 0; })) << a.Output();
    // Its engine hangs behind a live listener: every connection gets its first answer, no more.
    relay.HoldAfterFirstAnswers(1);
    relay.DropOpen();
    ASSERT_TRUE(WaitFor([&] { return a.Said("outage"); }, 30000)) << a.Output();
    // Counted once nothing is sent any more: the pushes' own threads have ended.
    QTest::qWait(1000);
    const int threads = a.Threads(), sockets = a.Sockets();
    int mostThreads = 0, mostSockets = 0;
    for (int i = 0; i < 40; ++i, QTest::qWait(1000)) {
        mostThreads = std::max(mostThreads, a.Threads());
        mostSockets = std::max(mostSockets, a.Sockets());
    }
    EXPECT_LE(mostThreads - threads, 3) << threads << " " << mostThreads;
    EXPECT_LE(mostSockets - sockets, 3) << sockets << " " << mostSockets;
    const size_t from = a.Lines().size();
    relay.DeliverHeld();
    QElapsedTimer back;
    back.start();
    ASSERT_TRUE(WaitFor([&] { return a.Count("reattached", from) > 0; }, 30000)) << a.Output();
    const qint64 backMs = back.elapsed();
    EXPECT_TRUE(WaitFor([&] { return a.Count("sending", from) > 0; })) << a.Output();
    ASSERT_TRUE(a.Stop()) << a.Output();
    RecordProperty("threads", std::to_string(threads) + " to " + std::to_string(mostThreads));
    RecordProperty("sockets", std::to_string(sockets) + " to " + std::to_string(mostSockets));
    RecordProperty("back_ms", int(backMs));
}

TEST_F(FirebirdServer, ASignalWhileTheStationIsEndingDoesNoHarm) {
    // Stations reading a report the server works on long past its bound, a side question asked
    // about it, end from their event loop (as when the display goes) while termination signals
    // keep coming.
    std::vector<Station*> all;
    for (int radio = 0xB1; radio <= 0xB6; ++radio)
        all.push_back(&StartStation(radio, 1, 20));
    for (Station* s : all) {
        ASSERT_TRUE(WaitFor([&] { return s->Said("connected"); })) << s->Output();
        s->Write("report\n");
    }
    for (Station* s : all)
        ASSERT_TRUE(WaitFor([&] { return s->Said("reading"); })) << s->Output();
    QTest::qWait(2500);
    for (Station* s : all)
        EXPECT_TRUE(s->EndBySignals()) << s->Output();
}

TEST_F(FirebirdServer, ASignalEndsTheStationWellAsAReportStartsWhileItIsReadAndAfter) {
    Station& before = StartStation(0xC1, 0, 20);
    Station& during = StartStation(0xC2, 0, 20);
    Station& after = StartStation(0xC3, 0, 20);
    for (Station* s : {&before, &during, &after}) {
        ASSERT_TRUE(WaitFor([&] { return s->Said("connected"); })) << s->Output();
        s->Write("report\n");
    }
    ASSERT_TRUE(WaitFor([&] { return before.Said("reading"); })) << before.Output();
    const qint64 asItStarts = before.EndBySignal();
    ASSERT_TRUE(WaitFor([&] { return during.Said("reading"); })) << during.Output();
    QTest::qWait(1000);
    const qint64 whileRead = during.EndBySignal();
    ASSERT_TRUE(WaitFor([&] { return after.Said("report read"); }, 60000)) << after.Output();
    const qint64 afterRead = after.EndBySignal();
    std::printf("ended %lld ms as a report starts, %lld ms while read, %lld ms after\n",
                static_cast<long long>(asItStarts), static_cast<long long>(whileRead),
                static_cast<long long>(afterRead));
    for (const qint64 ms : {asItStarts, whileRead, afterRead}) {
        EXPECT_GE(ms, 0);
        EXPECT_LT(ms, 5000);
    }
}

TEST_F(FirebirdServer, AHungServerThatIsRestartedIsAttachedAgainWithinHalfAMinute) {
    tavlin::test::TcpRelay relay(server->Port());
    Station& a = StartStation(0xA1, 0, 20, 0, relay.Server());
    ASSERT_TRUE(WaitFor([&] { return a.Count("sent") > 0; })) << a.Output();
    // What a station holds while it sends.
    const int threads = a.Threads(), sockets = a.Sockets();
    // Its engine hangs behind a live listener: each connection gets its first answer and nothing
    // more, longer than a given-up attach is let run; the station's re-attaches meet it.
    relay.HoldAfterFirstAnswers(1);
    relay.DropOpen();
    ASSERT_TRUE(WaitFor([&] { return a.Said("outage"); }, 30000)) << a.Output();
    int mostThreads = 0, mostSockets = 0;
    auto count = [&] {
        mostThreads = std::max(mostThreads, a.Threads());
        mostSockets = std::max(mostSockets, a.Sockets());
    };
    for (int i = 0; i < 25; ++i, QTest::qWait(1000))
        count();
    // Restarted: the connections it held are never answered again, new ones pass.
    const size_t from = a.Lines().size();
    relay.DropOpen();
    relay.DeliverHeld();
    QElapsedTimer back;
    back.start();
    ASSERT_TRUE(WaitFor([&] { return a.Count("reattached", from) > 0; }, 40000)) << a.Output();
    const qint64 backMs = back.elapsed();
    EXPECT_LT(backMs, 30000) << a.Output();
    ASSERT_TRUE(WaitFor([&] { return a.Count("sent", from) > 0; })) << a.Output();
    for (int i = 0; i < 3; ++i, QTest::qWait(1000))
        count();
    ASSERT_TRUE(a.Stop()) << a.Output();
    EXPECT_LE(mostThreads - threads, 3) << threads << " " << mostThreads;
    EXPECT_LE(mostSockets - sockets, 3) << sockets << " " << mostSockets;
    RecordProperty("threads", std::to_string(threads) + " to " + std::to_string(mostThreads));
    RecordProperty("sockets", std::to_string(sockets) + " to " + std::to_string(mostSockets));
    RecordProperty("back_ms", int(backMs));
}

TEST_F(FirebirdServer, AConnectionCutAnywhereInTheStartIsALossAndTheStationWorksOnceItIsBack) {
    // One station per cut point, each through a line that ends every connection after that many
    // of the server's answers: the attach passes (four answers), and the start's reads (some
    // thirty: the schema check, the main transaction, the campaigns, the kept results, the
    // senders' first steps) meet the cut at one point each.
    const std::vector<int> cuts{4, 5, 7, 9, 13, 18, 24, 30};
    std::vector<std::unique_ptr<tavlin::test::TcpRelay>> relays;
    std::vector<Station*> all;
    for (size_t i = 0; i < cuts.size(); ++i) {
        relays.push_back(std::make_unique<tavlin::test::TcpRelay>(server->Port()));
        relays.back()->CutAfterAnswers(cuts[i]);
        all.push_back(&StartStation(0xC1 + int(i), 1, 20, 0, relays.back()->Server()));
    }
    for (Station* s : all)
        ASSERT_TRUE(WaitFor([&] { return s->Said("connected"); }, 20000)) << s->Output();
    QTest::qWait(4000);
    std::vector<size_t> from;
    for (size_t i = 0; i < all.size(); ++i) {
        from.push_back(all[i]->Lines().size());
        relays[i]->CutAfterAnswers(-1);
    }
    for (size_t i = 0; i < all.size(); ++i)
        EXPECT_TRUE(WaitFor([&] { return all[i]->Count("sent", from[i]) > 0; }, 30000))
            << "cut after " << cuts[i] << "\n"
            << all[i]->Output();
    for (size_t i = 0; i < all.size(); ++i) {
        EXPECT_TRUE(all[i]->Stop()) << "cut after " << cuts[i] << "\n" << all[i]->Output();
        // Taken as a loss, and said: in the status bar, and in a box once a try to attach again
        // failed.
        Station& s = *all[i];
        EXPECT_TRUE(s.Said("outage") && (s.Said("state Database connection lost, reconnecting") ||
                                         s.Said("state Waiting for the database to start sending") ||
                                         s.Count("error The connection to the database was lost: ") > 0))
            << "cut after " << cuts[i] << "\n"
            << all[i]->Output();
        // Where the cut fell: in the window's start, or in the senders' first steps after it.
        const size_t started = s.Find("state ");
        RecordProperty("cut_" + std::to_string(cuts[i]), started < s.Lines().size() ? s.Lines()[started] : "");
    }
}

TEST_F(FirebirdServer, APathDroppedInTheStartThatComesBackWhileAReattachWaitsLetsTheStationPush) {
    // One station per drop point, each through a line whose connections pass that many of the
    // server's answers and then nothing, left open; 80 s on, new connections pass again while
    // those taken meanwhile (the station's attachments, a try to attach again among them) never
    // answer: the server may hold their attachments all the while. Started a second apart, the
    // stations meet the path's return at different moments of their tries to attach again.
    // TAVLIN_DROP_ALL=n drops every station's line after n answers, for runs by hand.
    std::vector<int> drops{5, 6, 7, 8, 10, 13, 18, 24, 30};
    if (const int all = qEnvironmentVariableIntValue("TAVLIN_DROP_ALL"); all > 0)
        std::fill(drops.begin(), drops.end(), all);
    std::vector<std::unique_ptr<tavlin::test::TcpRelay>> relays;
    std::vector<Station*> all;
    for (size_t i = 0; i < drops.size(); ++i) {
        relays.push_back(std::make_unique<tavlin::test::TcpRelay>(server->Port()));
        relays.back()->PassFirstAnswers(drops[i]);
        all.push_back(&StartStation(0xD1 + int(i), 1, 20, 0, relays.back()->Server()));
        QTest::qWait(1100);
    }
    QTest::qWait(80000);
    std::vector<size_t> from;
    for (size_t i = 0; i < all.size(); ++i) {
        from.push_back(all[i]->Lines().size());
        relays[i]->PassFirstAnswers(-1);
    }
    QElapsedTimer back;
    back.start();
    std::vector<qint64> pushed(all.size(), -1);
    EXPECT_TRUE(WaitFor(
        [&] {
            for (size_t i = 0; i < all.size(); ++i)
                if (pushed[i] < 0 && all[i]->Count("sent", from[i]) > 0)
                    pushed[i] = back.elapsed();
            return std::count(pushed.begin(), pushed.end(), -1) == 0;
        },
        60000));
    for (size_t i = 0; i < all.size(); ++i) {
        EXPECT_GE(pushed[i], 0) << "dropped after " << drops[i] << "\n" << all[i]->Output();
        RecordProperty("pushed_ms_" + std::to_string(drops[i]), int(pushed[i]));
    }
}

TEST_F(FirebirdServer, ACommitTheServerWorksOnPastTheBoundCompletesAndIsRecordedOnce) {
    tavtest::StationHome station;
    WriteStationSettings(server->Server());
    TMessageBoxScript boxes;
    // A commit that records a push is worked on for 15 s, past the step's bound of 10 s.
    Exec("create trigger PUSH_SLOWS_COMMIT for HISTORY after insert as declare x integer; begin "
         "x = rdb$set_context('USER_TRANSACTION', 'SLOW_COMMIT', '1'); end");
    Exec("create trigger SLOW_COMMIT on transaction commit as declare t timestamp; declare x integer; begin "
         "if (rdb$get_context('USER_TRANSACTION', 'SLOW_COMMIT') is not null) then begin "
         "x = rdb$set_context('USER_TRANSACTION', 'SLOW_COMMIT', null); t = cast('now' as timestamp); "
         "while (datediff(millisecond from t to cast('now' as timestamp)) < 15000) do begin end end end");
    const std::string dongle = "(00:11:22:33:44:51)";
    Exec("insert into DEVICE_LOCKS (DEVICE_LOCKS_DEVICE_MAC, DEVICE_LOCKS_DONGLE_MAC, DEVICE_LOCKS_CAMPAIGNS_ID, "
         "DEVICE_LOCKS_LOCK_TIME, DEVICE_LOCKS_COUPON) values ('" +
         SharedPhone(1) + "', '" + dongle + "', " + std::to_string(kCampaign) + ", current_timestamp, 1001)");
    TfmMain w;
    ASSERT_TRUE(w.Connected);
    QElapsedTimer took;
    took.start();
    w.Engine->RecordPushResult({QString::fromStdString(SharedPhone(1)), kCampaign, 0, QString::fromStdString(dongle),
                                QDateTime::currentDateTime()});
    const qint64 ms = took.elapsed();
    EXPECT_GE(ms, 15000);
    EXPECT_FALSE(w.Engine->ConnectionLost());
    EXPECT_EQ(w.IBDatabase.CallsCut(), 0u);
    EXPECT_TRUE(w.Engine->KeptResults.Empty());
    EXPECT_EQ(Count("select count(*) from HISTORY"), 1);
    EXPECT_EQ(Count("select count(*) from PROCESSED where PROCESSED_COUPON = 1001"), 1);
    EXPECT_TRUE(boxes.Asked().empty());
    RecordProperty("commit_ms", int(ms));
}

TEST_F(FirebirdServer, AnExitWhileAContentReadWaitsOnASilentServerEndsAtOnce) {
    // Two stations read the content through a thin line; the server goes silent while they read,
    // and each ends from its event loop (std::exit with the window alive, as when its display goes)
    // while its read waits inside a bounded call (10 s): one before the side question (half the
    // bound), one while the question waits on the silent server too.
    FileCampaign("catalogue.bin");
    StoreContent(std::string(3 << 20, 'c'));
    tavlin::test::TcpRelay relay(server->Port());
    relay.SetThrottle(300000);
    Station& early = StartStation(0xA1, 0, 0, 0, relay.Server());
    Station& late = StartStation(0xA2, 0, 0, 0, relay.Server());
    ASSERT_TRUE(WaitFor([&] { return relay.BytesFromServer() > (2 << 20); }, 30000)) << early.Output();
    relay.Hold();
    const int connections = relay.Connections();
    QElapsedTimer silent;
    silent.start();
    QTest::qWait(2000);
    const qint64 earlyMs = early.EndByExit(2500);
    QTest::qWait(int(6000 - silent.elapsed()));
    // The side question's attach is a connection of its own.
    EXPECT_GT(relay.Connections(), connections);
    const qint64 lateMs = late.EndByExit(2500);
    relay.Release();
    EXPECT_GE(earlyMs, 0) << early.Output();
    EXPECT_GE(lateMs, 0) << late.Output();
    RecordProperty("exit_ms", std::to_string(earlyMs) + " before the side question, " + std::to_string(lateMs) +
                                  " while it is asked");
}
