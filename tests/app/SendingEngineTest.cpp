// The station end to end: the sending engine's senders on simulated radios push the stored
// campaigns to simulated phones, and the database records what happened to each phone. Most
// cases drive the engine alone, its view a recorder; the others go through the main window.
#include "AirPhones.h"
#include "StationSettings.h"
#include "StationHome.h"
#include "PhoneRoads.h"
#include "QtTestApp.h"
#include "ScopedEnv.h"
#include "TestDatabase.h"
#include "window/campaignlist.h"
#include "dialogs/checkcoupon.h"
#include "reports/campchart.h"
#include "dialogs/dbsettings.h"
#include "content/jpegcodec.h"
#include "window/main.h"
#include "dialogs/msgbox.h"
#include "content/promopicture.h"
#include "qt/MessageBridge.h"
#include "dialogs/stddialogs.h"
#include "campaigns/textcamp.h"
#include "reports/reportdialog.h"
#include "engine/sendingengine.h"
#include "sim/air/Air.h"
#include "sim/air/AirFileWatch.h"
#include "text/translation.h"
#include "vcl/IniFiles.h"
#include "vcl/Registry.h"
#include "sim/win32/Testing.h"
#include "campaigns/wizard.h"

#include <gtest/gtest.h>

#include <QChart>
#include <QChartView>
#include <QDir>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QFile>
#include <QLineEdit>
#include <QToolButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include <chrono>
#include <fstream>
#include <map>
#include <set>

namespace {

// Each phone's number is both its place in the air and the last byte of its address, and it names
// the case that the database seeds for it in FillStation. Good5 is last, so PhoneCount equals it
// and the loops from 1 to PhoneCount reach every phone: twelve in all, five of them good.
enum Phone {
    Good1 = 1,
    Good2,
    Good3,
    Good4,
    BlackListed,
    NotWhiteListed,
    Busy,
    Served,
    Refusing,
    Silent,
    TempBlackListed,
    Good5,
    // Good5 must stay the highest value; a phone added after it would fall outside every
    // 1..PhoneCount loop.
    PhoneCount = Good5
};
// The phones that end with all three campaigns; every other phone is expected to receive nothing.
const std::set<int> GoodPhones{Good1, Good2, Good3, Good4, Good5};
// A device lock held under this address belongs to a station other than this one, so OurLocks
// leaves it out of its count.
const char* const OtherStation = "(00:99:99:99:99:99)";

// Only the last byte varies, so phone i and phone j share an address only if i equals j modulo
// 256.
air::Address PhoneAddress(int i) {
    return {0x00, 0x1E, 0x3A, 0x00, 0x00, static_cast<uint8_t>(i)};
}
std::string PhoneText(int i) {
    return air::AddressToText(PhoneAddress(i));
}

// Keeps what the engine shows, as the window's interface and process lists would.
class RecordingView : public TSendingView {
public:
    // Indexed by radio kind 0 to 3; at() throws for any kind outside that range instead of writing
    // past the array.
    std::array<QString, 4> detected, action;
    std::vector<QStringList> rows; // address, name, class of device, interface, status
    int added = 0;
    QString state;

    void ShowInterfaceDetected(int kind, bool present) override {
        detected.at(size_t(kind)) = present ? "Detected" : "Not detected";
    }
    void ShowSenderAction(int kind, const QString& text) override { action.at(size_t(kind)) = text; }
    // added only grows, while rows shrinks on ClearProcessList, so added still counts rows that
    // have since been cleared.
    void AddProcessRow(const QStringList& columns) override {
        rows.push_back(columns);
        ++added;
    }
    // Only the first row whose address and interface both match is changed. A status for a row
    // that was never added, or was already cleared, is dropped.
    void SetProcessStatus(const QString& mac, const QString& text, int kind) override {
        for (QStringList& row : rows)
            if (row[0] == mac && row[3] == TSendingEngine::InterfaceName(kind)) {
                row[4] = text;
                return;
            }
    }
    // Removes every row of that interface, so clearing one sender leaves the other senders' rows
    // alone.
    void ClearProcessList(int kind) override {
        std::erase_if(rows, [kind](const QStringList& row) { return row[3] == TSendingEngine::InterfaceName(kind); });
    }
    void ShowSendingState(const QString& text) override { state = text; }
};

// The engine without a window: its own connection, the station's kind of transaction, the
// process's loaded API telling it about the radios, and work folders of its own.
struct WindowlessStation {
    // The steps run in order: connect, set up and start the transaction, build the engine on both
    // and the view, give it the four work folders, then load the API. The callbacks are set before
    // Load, so the load itself already calls UpdateInterfaces and the view's detection fields are
    // filled before the constructor returns.
    WindowlessStation(const tavlin::test::TestDatabase& db, const QString& work) : connection(db.Connect()) {
        transaction.SetDefaultDatabase(connection.get());
        // The same isolation and nowait parameters as the station's own transaction, so lock
        // conflicts show up at once instead of blocking the test.
        transaction.SetParams({"read_committed", "rec_version", "nowait"});
        transaction.StartTransaction();
        engine = std::make_unique<TSendingEngine>(connection.get(), &transaction, &view);
        for (int tag = 0; tag < 4; ++tag) {
            // Folder for tag 2 under work "w" is "w/2/"; the trailing slash is part of what the
            // engine is handed.
            folders[size_t(tag)] = work + "/" + QString::number(tag) + "/";
            QDir().mkpath(folders[size_t(tag)]);
            engine->CampaignContent.SetSenderFolder(tag, folders[size_t(tag)]);
        }
        // The engine re-reads its radios both when the API finishes loading and whenever the API
        // reports that a radio came or went.
        api.AfterLoad = api.OnChanged = [this](vcl::TObject*) { engine->UpdateInterfaces(); };
        api.Load();
    }
    // Senders stop while the engine, its connection and the API still exist. The engine goes
    // before the API is unloaded, and any open work is committed before the members are destroyed.
    ~WindowlessStation() {
        engine->StopAllSenders();
        engine.reset();
        api.Unload();
        if (transaction.InTransaction())
            transaction.Commit();
    }

    // Declared before transaction and engine, so it is destroyed after both of them.
    std::unique_ptr<ibx::TIBDatabase> connection;
    ibx::TIBTransaction transaction;
    // Declared before engine, so the view the engine holds a pointer to outlives it.
    RecordingView view;
    std::unique_ptr<TSendingEngine> engine;
    vyr::TvyrAPI api;
    std::array<QString, 4> folders;
};

class SendingEngineTest : public ::testing::Test {
protected:
    // Each test starts from a fresh database whose path is written to the station's settings
    // before any window or engine reads them.
    void SetUp() override {
        EnsureQApplication();
        win::MessageBridge::Install();
        ASSERT_TRUE(home.isValid());
        testDb = std::make_unique<tavlin::test::TestDatabase>();
        ASSERT_TRUE(tavtest::WriteDbSettings(QString::fromStdString(testDb->Path())));

        // The air is a process-wide singleton, so it is cleared here and again in TearDown so that
        // no phone or radio carries over between tests.
        air::Air::Instance().Clear();
        air::Air::Instance().SetTimeScale(0.001); // inquiries end at once
        win::test::SetTimeScale(200);             // a second of delay or sleep takes 5 ms
        // Radio kinds 1 and 3 are present and kind 2 is not, so two of the three senders have a
        // radio to run on.
        for (int kind : {1, 3})
            Plug(kind, true);
        for (int i = 1; i <= PhoneCount; ++i) {
            // Every phone is put on the air, even the ones the database rules out. Which ones
            // receive files is then decided by the station alone, not by leaving phones off the
            // air.
            air::Phone p = tavtest::PushPhone(PhoneAddress(i), "phone " + std::to_string(i), Inbox(i).toStdString());
            if (i == Refusing)
                p.obex.mode = air::ObexMode::Refuse;
            if (i == Silent)
                p.obex.mode = air::ObexMode::Silent;
            air::Air::Instance().AddPhone(p);
        }
    }
    void TearDown() override {
        // The clock hook is cleared first, before any window code could run under a test's fake
        // time.
        TCouponClock::NowHook = nullptr;
        // Window and engine are torn down while the air still has its radios and phones and the
        // time scale is still fast, so their stops end quickly.
        window.reset();
        station.reset();
        roads.reset();
        air::Air::Instance().Clear();
        win::test::SetTimeScale(1);
    }

    // The last address byte passed to PlugRadio is 0x50 plus the kind; kind 3 passes 0x53.
    static void Plug(int kind, bool present) { tavtest::PlugRadio(kind, static_cast<uint8_t>(0x50 + kind), present); }
    QString Inbox(int i) const { return home.filePath("inbox" + QString::number(i)); }
    // Sorted by name, so expected lists are written in alphabetical order, such as prices.txt,
    // promo.jpg, shop.vcf.
    QStringList Received(int i) const { return QDir(Inbox(i)).entryList(QDir::Files, QDir::Name); }

    // Three campaigns, the lists and the records that make each phone's case, and settings that
    // send at once and put a phone on the temporary black list at its first failure.
    // The phones answer in real time while the station's clock runs 200 times fast: the connect and
    // OBEX time-out (seconds on that clock) must leave a busy machine room to answer; 255 s is 1.3 s real.
    void CreateStation(int connectTimeout = 255) {
        // The window connects and loads the API in its own constructor; the checks stop the test
        // early if either failed.
        window = std::make_unique<TfmMain>();
        ASSERT_TRUE(window->Connected);
        ASSERT_TRUE(window->vyrAPI.IsLoaded());
        // Later SQL in the test goes through the window's own transaction, so the test reads and
        // writes what the window commits.
        tr = &window->IBTransaction;
        folders = window->SenderFolders;
        FillStation(connectTimeout);
        // Campaigns are loaded after FillStation inserts them, so the window's campaign list
        // starts with all three.
        window->LoadCampaigns();
    }
    // The same station as an engine alone.
    TSendingEngine& CreateEngine(int connectTimeout = 255) {
        // Unlike CreateStation, the engine is built before the rows exist; FillStation commits
        // them before the test starts sending.
        station = std::make_unique<WindowlessStation>(*testDb, home.filePath("work"));
        EXPECT_TRUE(station->api.IsLoaded());
        tr = &station->transaction;
        folders = station->folders;
        FillStation(connectTimeout);
        return *station->engine;
    }
    void FillStation(int connectTimeout) {
        // Every road reaches the air's phones; the station keeps the process's one loaded API.
        roads = std::make_unique<tavtest::PhoneRoads>();
        // SETTINGS_USE_BL and SETTINGS_USE_WL turn both lists on, and with the retry settings at 0
        // a single refusal or silence puts the phone on that campaign's temporary black list, as
        // the class comment says.
        Exec("update SETTINGS set SETTINGS_MAX_CONN = 4, SETTINGS_SLEEP = 1, SETTINGS_DISC_TIMEOUT = 1, "
             "SETTINGS_CONNECT_TIMEOUT = " +
             std::to_string(connectTimeout) +
             ", SETTINGS_DELAY = 1, "
             "SETTINGS_NAME = 'TAVLIN', "
             "SETTINGS_MAX_PER_DONGLE = 50, SETTINGS_USE_BL = 1, SETTINGS_USE_WL = 1, SETTINGS_BL_TIMEOUT = 24, "
             "SETTINGS_REJECT_RETRY = 0, SETTINGS_IGNORE_RETRY = 0");
        // Campaign types 0, 1 and 2 are a text file, a card and a promotion; the tests expect the
        // files prices.txt, shop.vcf and promo.jpg.
        Exec("insert into CAMPAIGNS (CAMPAIGNS_ID, CAMPAIGNS_NAME, CAMPAIGNS_TYPE, CAMPAIGNS_SCHEDULE, "
             "CAMPAIGNS_FILE_NAME, CAMPAIGNS_DATA) values (1, 'Price list', 0, 0, 'prices.txt', 'Bread 1.20')");
        // The card's lines are joined by carriage return and line feed, built with ascii_char
        // inside the SQL string.
        Exec("insert into CAMPAIGNS (CAMPAIGNS_ID, CAMPAIGNS_NAME, CAMPAIGNS_TYPE, CAMPAIGNS_SCHEDULE, "
             "CAMPAIGNS_FILE_NAME, CAMPAIGNS_DATA) values (2, 'Card', 1, 0, 'shop.vcf', "
             "'BEGIN:VCARD' || ascii_char(13) || ascii_char(10) || 'VERSION:2.1' || ascii_char(13) || ascii_char(10) "
             "|| 'ORG:Shop' || ascii_char(13) || ascii_char(10) || 'END:VCARD' || ascii_char(13) || ascii_char(10))");
        // The promotion has no CAMPAIGNS_DATA. Its coupon is valid for 48, the same 48 that the
        // coupon test reads back as PROCESSED_VALID_TO and that the accepted report shows.
        Exec("insert into CAMPAIGNS (CAMPAIGNS_ID, CAMPAIGNS_NAME, CAMPAIGNS_TYPE, CAMPAIGNS_SCHEDULE, "
             "CAMPAIGNS_FILE_NAME, CAMPAIGNS_VALIGN, CAMPAIGNS_HALIGN, CAMPAIGNS_USE_COUPON, CAMPAIGNS_MESSAGE, "
             "CAMPAIGNS_FONT_NAME, CAMPAIGNS_FONT_SIZE, CAMPAIGNS_FONT_STYLE, CAMPAIGNS_FONT_COLOR, "
             "CAMPAIGNS_VALID_IN) values (3, 'Coupon', 2, 0, 'promo.jpg', 1, 1, 1, '10% off', 'Sans', 10, 1, 0, 48)");
        // Only NotWhiteListed is left off the white list; BlackListed is on it as well, so its
        // refusal comes from the black list alone.
        for (int i = 1; i <= PhoneCount; ++i)
            if (i != NotWhiteListed)
                Exec("insert into WHITE_LIST (WHITE_LIST_ID, WHITE_LIST_MAC, WHITE_LIST_ENABLED) values (" +
                     std::to_string(i) + ", '" + PhoneText(i) + "', 1)");
        Exec("insert into BLACK_LIST (BLACK_LIST_ID, BLACK_LIST_MAC, BLACK_LIST_ENABLED) values (1, '" +
             PhoneText(BlackListed) + "', 1)");
        // The Busy phone is locked by the other station on campaign 1 with the current time, so
        // this station finds it taken.
        Exec("insert into DEVICE_LOCKS (DEVICE_LOCKS_DEVICE_MAC, DEVICE_LOCKS_DONGLE_MAC, DEVICE_LOCKS_CAMPAIGNS_ID, "
             "DEVICE_LOCKS_LOCK_TIME) values ('" +
             PhoneText(Busy) + "', '" + OtherStation + "', 1, current_timestamp)");
        // Served is recorded as accepted for every campaign as PROCESSED 901 to 903. Those three
        // rows are the "+ 3" in the PROCESSED count of the first test.
        Exec("insert into DEVICES (DEVICES_ID, DEVICES_MAC, DEVICES_COUNT) values (101, '" + PhoneText(Served) +
             "', 1)");
        Exec("insert into PROCESSED (PROCESSED_ID, PROCESSED_CAMPAIGNS_ID, PROCESSED_DEVICES_ID) "
             "select 900 + CAMPAIGNS_ID, CAMPAIGNS_ID, 101 from CAMPAIGNS");
        // TempBlackListed has a temporary black-list row for each campaign, three in all. The
        // first test counts them in its total of nine.
        Exec("insert into DEVICES (DEVICES_ID, DEVICES_MAC, DEVICES_COUNT) values (102, '" +
             PhoneText(TempBlackListed) + "', 1)");
        Exec("insert into WORK_BLACK_LIST (WORK_BLACK_LIST_ID, WORK_BLACK_LIST_CAMPAIGNS_ID, "
             "WORK_BLACK_LIST_DEVICES_ID, "
             "WORK_BLACK_LIST_DATE_TIME) select 900 + CAMPAIGNS_ID, CAMPAIGNS_ID, 102, current_timestamp from "
             "CAMPAIGNS");
    }

    // Each statement is committed right away, so the engine's transaction sees it.
    void Exec(const std::string& sql) { tavlin::test::ExecCommitted(*tr, sql); }
    // Returns the first column of the first row as an integer, or 0 when there is no row. It is
    // also used to read a single value, such as a coupon or PROCESSED_VALID_TO.
    int Count(const std::string& sql) {
        ibx::TIBQuery q;
        q.SetTransaction(tr);
        q.SetSQL(sql);
        q.Open();
        const int n = q.Eof() ? 0 : q.Fields(0).AsInteger();
        q.Close();
        return n;
    }
    // Results per phone in HISTORY, as "campaign:result" sorted.
    std::map<std::string, std::multiset<std::string>> History() {
        ibx::TIBQuery q;
        q.SetTransaction(tr);
        q.SetSQL("select d.DEVICES_MAC, h.HISTORY_CAMPAIGNS_ID, h.HISTORY_RESULT from HISTORY h join DEVICES d on "
                 "d.DEVICES_ID = h.HISTORY_DEVICES_ID");
        std::map<std::string, std::multiset<std::string>> out;
        for (q.Open(); !q.Eof(); q.Next())
            out[q.Fields(0).AsString()].insert(std::to_string(q.Fields(1).AsInteger()) + ":" +
                                               std::to_string(q.Fields(2).AsInteger()));
        q.Close();
        return out;
    }
    // Any leftover file or folder under any of the four tag folders counts; only . and .. are
    // ignored.
    bool WorkFoldersEmpty() const {
        for (int tag = 0; tag < 4; ++tag)
            if (!QDir(folders[size_t(tag)]).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot))
                return false;
        return true;
    }
    // All campaign locks count, but of the device locks only those not held by OtherStation, so
    // the seeded Busy lock never makes this non-zero.
    int OurLocks() {
        return Count("select count(*) from CAMPAIGN_LOCKS") +
               Count(std::string("select count(*) from DEVICE_LOCKS where DEVICE_LOCKS_DONGLE_MAC <> '") +
                     OtherStation + "'");
    }
    // qWaitFor runs the event loop while it polls, so senders, timers and the air-file watch all
    // advance during the wait. It gives up after 30 s unless told otherwise.
    bool WaitFor(const std::function<bool()>& done, int ms = 30000) { return QTest::qWaitFor(done, ms); }
    // A missing or unreadable file reads as an empty array, so comparing it with expected content
    // fails instead of throwing.
    QByteArray ReadInbox(int i, const QString& name) const {
        QFile f(Inbox(i) + "/" + name);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Only these phones stay in range.
    static void OnlyInRange(const std::set<int>& phones) {
        // Every phone is set, so a phone left out of the set is taken out of range even if an
        // earlier call had put it in.
        for (int i = 1; i <= PhoneCount; ++i)
            air::Air::Instance().SetPhoneInRange(PhoneAddress(i), phones.count(i) > 0);
    }
    void SetCampaignData(int id, const QByteArray& data) {
        ibx::TIBQuery q;
        q.SetTransaction(tr);
        q.SetSQL("update CAMPAIGNS set CAMPAIGNS_DATA = :d where CAMPAIGNS_ID = :id");
        // Bound as bytes, so binary content such as a JPEG or the 1 MiB pattern goes in unchanged.
        q.ParamByName("d").SetAsBytes(ibx::TBytes(data.begin(), data.end()));
        q.ParamByName("id").SetAsInteger(id);
        q.ExecSQL();
        // Commits but keeps the transaction open, since tr may be the window's or the engine's own
        // live transaction.
        tr->CommitRetaining();
    }
    // Counts the sender's cycles that reached their sleep.
    static void CountSleeps(vyr::TvyrProximitySender* s, int& sleeps) {
        // The sender's current handler is kept and called first, so the engine still gets its
        // sleep event; sleeps must outlive the sender's use of this handler.
        auto inner = s->OnStartSleep;
        s->OnStartSleep = [inner, &sleeps](vcl::TObject* o) {
            inner(o);
            ++sleeps;
        };
    }

    tavtest::StationHome home;
    std::unique_ptr<tavlin::test::TestDatabase> testDb;
    std::unique_ptr<tavtest::PhoneRoads> roads;
    // Records the message boxes the station asks and gives the answers set with Answer; the tests
    // check Asked() for unexpected boxes.
    TMessageBoxScript boxes;
    std::unique_ptr<TfmMain> window;
    std::unique_ptr<WindowlessStation> station;
    // Not owned: it points into the window or into the windowless station, whichever the test
    // created.
    ibx::TIBTransaction* tr = nullptr;
    std::array<QString, 4> folders;
};

} // namespace

TEST_F(SendingEngineTest, TwoRadiosServeEveryPhoneAsTheDatabaseDecides) {
    // The silent phone must time out once per campaign, each in a cycle of its own: 100 s (0.5 s real)
    // keeps that short and still gives the good phones twenty times what they ever needed.
    CreateStation(100);
    TfmMain& w = *window;
    w.acSenderStart->trigger();
    ASSERT_TRUE(w.Engine->Running);
    EXPECT_EQ(w.StatusPanelText(1), "Sender is running");
    EXPECT_TRUE(w.Engine->vyrProximitySender1->Active());
    EXPECT_TRUE(w.Engine->vyrProximitySender2->Active());
    // Only two radios are plugged in, so the third sender has none.
    EXPECT_FALSE(w.Engine->vyrProximitySender3->Active());

    // Every good phone gets all three campaigns; the refusing and the silent one fail once per
    // campaign and are then on its temporary black list.
    bool sawProcessRows = false;
    // Five good phones times three campaigns plus the refusing and the silent phone once per
    // campaign: 15 + 6 = 21 results.
    const int expectedHistory = int(GoodPhones.size()) * 3 + 2 * 3;
    ASSERT_TRUE(WaitFor([&] {
        sawProcessRows = sawProcessRows || w.lvProcess->topLevelItemCount() > 0;
        return Count("select count(*) from HISTORY") >= expectedHistory;
    })) << Count("select count(*) from HISTORY");
    w.acSenderStop->trigger();
    EXPECT_FALSE(w.Engine->Running);
    EXPECT_FALSE(w.AnySenderActive());
    EXPECT_EQ(w.StatusPanelText(1), "Sender is stopped");
    EXPECT_TRUE(sawProcessRows);

    for (int i = 1; i <= PhoneCount; ++i) {
        if (GoodPhones.count(i)) {
            EXPECT_EQ(Received(i), (QStringList{"prices.txt", "promo.jpg", "shop.vcf"})) << i;
        } else {
            EXPECT_TRUE(Received(i).isEmpty()) << i;
        }
    }
    QFile prices(Inbox(Good1) + "/prices.txt");
    ASSERT_TRUE(prices.open(QIODevice::ReadOnly));
    EXPECT_EQ(prices.readAll(), "Bread 1.20");
    QFile promo(Inbox(Good2) + "/promo.jpg");
    ASSERT_TRUE(promo.open(QIODevice::ReadOnly));
    // A JPEG file begins with the bytes FF D8, so this shows the promotion went out as a JPEG
    // picture.
    EXPECT_TRUE(promo.readAll().startsWith("\xFF\xD8"));

    const auto history = History();
    const std::multiset<std::string> allGood{"1:0", "2:0", "3:0"};
    for (int i : GoodPhones)
        EXPECT_EQ(history.at(PhoneText(i)), allGood) << i;
    EXPECT_EQ(history.at(PhoneText(Refusing)), (std::multiset<std::string>{"1:2", "2:2", "3:2"}));
    EXPECT_EQ(history.at(PhoneText(Silent)), (std::multiset<std::string>{"1:1", "2:1", "3:1"}));
    // Seven phones in all have results, so the black-listed, not white-listed, busy, served and
    // temporarily black-listed phones were never pushed to.
    EXPECT_EQ(int(history.size()), int(GoodPhones.size()) + 2);

    // Served phones got a coupon for the promotion only; the pre-served phone keeps its old records.
    EXPECT_EQ(Count("select count(*) from PROCESSED"), int(GoodPhones.size()) * 3 + 3);
    EXPECT_EQ(Count("select count(*) from PROCESSED where PROCESSED_COUPON is not null"), int(GoodPhones.size()));
    EXPECT_EQ(Count("select count(*) from PROCESSED where PROCESSED_COUPON is not null and "
                    "PROCESSED_CAMPAIGNS_ID <> 3"),
              0);
    // Each refusal is recorded once per campaign, three for the refusing phone and none for any
    // other.
    EXPECT_EQ(Count("select count(*) from REJECTED r join DEVICES d on d.DEVICES_ID = r.REJECTED_DEVICES_ID "
                    "where d.DEVICES_MAC = '" +
                    PhoneText(Refusing) + "'"),
              3);
    EXPECT_EQ(Count("select count(*) from REJECTED"), 3);
    // The same holds for the silent phone's time-outs in IGNORED.
    EXPECT_EQ(Count("select count(*) from IGNORED i join DEVICES d on d.DEVICES_ID = i.IGNORED_DEVICES_ID "
                    "where d.DEVICES_MAC = '" +
                    PhoneText(Silent) + "'"),
              3);
    EXPECT_EQ(Count("select count(*) from IGNORED"), 3);
    // Three new rows each for the refusing and the silent phone, plus the three seeded for
    // TempBlackListed: nine.
    EXPECT_EQ(Count("select count(*) from WORK_BLACK_LIST w join DEVICES d on d.DEVICES_ID = "
                    "w.WORK_BLACK_LIST_DEVICES_ID where d.DEVICES_MAC in ('" +
                    PhoneText(Refusing) + "', '" + PhoneText(Silent) + "')"),
              6);
    EXPECT_EQ(Count("select count(*) from WORK_BLACK_LIST"), 9);

    // Stopped: no lock of this station left, no work file, the lists show it.
    EXPECT_EQ(OurLocks(), 0);
    EXPECT_EQ(Count("select count(*) from DEVICE_LOCKS"), 1); // the other station's
    EXPECT_TRUE(WorkFoldersEmpty());
    EXPECT_TRUE(w.SentFiles().empty());
    EXPECT_EQ(w.lvProcess->topLevelItemCount(), 0);
    // Rows 1 and 3 of the interface list are the two plugged-in radio kinds; column 2 is the
    // sender's action and column 1 its detection.
    EXPECT_EQ(w.lvAPIs->topLevelItem(1)->text(2), "Stopped");
    EXPECT_EQ(w.lvAPIs->topLevelItem(3)->text(2), "Stopped");
    EXPECT_EQ(w.lvAPIs->topLevelItem(1)->text(1), "Detected");
    EXPECT_TRUE(boxes.Asked().empty());
}

TEST_F(SendingEngineTest, UnpluggedRadioStopsOnlyItsSenderAndComesBack) {
    TSendingEngine& e = CreateEngine();
    RecordingView& view = station->view;
    e.Start();
    ASSERT_TRUE(e.Running);
    // Sender 1 and sender 2 are the two that had a radio at start; the check below shows that
    // sender 2 is on kind 3.
    vyr::TvyrProximitySender* microsoft = e.vyrProximitySender1.get();
    vyr::TvyrProximitySender* widcomm = e.vyrProximitySender2.get();
    ASSERT_TRUE(microsoft->Active() && widcomm->Active());
    ASSERT_EQ(int(widcomm->SendRadio()->Api()), 3);

    // Unplugging kind 3 must stop sender 2 alone. Sender 1 and the engine go on running.
    Plug(3, false);
    ASSERT_TRUE(WaitFor([&] { return !widcomm->Active(); }, 5000));
    EXPECT_TRUE(microsoft->Active());
    EXPECT_TRUE(e.Running);
    EXPECT_EQ(view.detected[3], "Not detected");
    EXPECT_EQ(view.action[3], "Stopped");
    // The stopped sender lets go of its radio, and none of its campaign locks remain.
    EXPECT_EQ(widcomm->SendRadio(), nullptr);
    EXPECT_EQ(Count("select count(*) from CAMPAIGN_LOCKS where CAMPAIGN_LOCKS_DONGLE_MAC = '(00:11:22:33:44:53)'"), 0);

    // Back again: an idle sender takes the radio and sends on it.
    Plug(3, true);
    // The idle sender 2 takes the radio back on its own, without a new Start.
    ASSERT_TRUE(WaitFor([&] { return e.AnySenderActive() && widcomm->Active(); }, 5000));
    EXPECT_EQ(int(widcomm->SendRadio()->Api()), 3);
    EXPECT_EQ(view.detected[3], "Detected");
    ASSERT_TRUE(WaitFor([&] { return view.action[3].startsWith("Sending campaign"); }, 5000));
    e.Stop();
    EXPECT_EQ(OurLocks(), 0);
    EXPECT_TRUE(WorkFoldersEmpty());
    EXPECT_TRUE(boxes.Asked().empty());
}

TEST_F(SendingEngineTest, StopInTheMiddleLeavesNoLockAndNoFile) {
    // Slow phones, so the stop finds pushes under way.
    for (int i : GoodPhones) {
        // FindPhone returns an optional; re-adding the copy with a delay slows each push by 40 ms,
        // so some are still under way at the stop.
        auto p = *air::Air::Instance().FindPhone(PhoneAddress(i));
        p.obex.delayMs = 40;
        air::Air::Instance().AddPhone(p);
    }
    TSendingEngine& e = CreateEngine();
    RecordingView& view = station->view;
    e.Start();
    // True once any process row shows a push in progress.
    auto sending = [&] {
        return std::any_of(view.rows.begin(), view.rows.end(),
                           [](const QStringList& row) { return row[4] == "Sending"; });
    };
    ASSERT_TRUE(WaitFor(sending, 10000));
    // While pushes run, their files and campaign locks exist; the checks after Stop then mean
    // something.
    EXPECT_FALSE(e.CampaignContent.SentFiles().empty());
    EXPECT_GT(Count("select count(*) from CAMPAIGN_LOCKS"), 0);
    e.Stop();
    EXPECT_FALSE(e.AnySenderActive());
    EXPECT_EQ(OurLocks(), 0);
    EXPECT_TRUE(WorkFoldersEmpty());
    EXPECT_TRUE(e.CampaignContent.SentFiles().empty());
    // Stop clears every row from the view, not only the finished ones.
    EXPECT_TRUE(view.rows.empty());
    // Nothing is recorded for the interrupted pushes afterwards.
    const int history = Count("select count(*) from HISTORY");
    QTest::qWait(100);
    EXPECT_EQ(Count("select count(*) from HISTORY"), history);
    EXPECT_TRUE(boxes.Asked().empty());
}

TEST_F(SendingEngineTest, StopRightAfterAPushKeepsItsResultAndTheNextStartDoesNotPushAgain) {
    // One campaign. Good1 never answers DISCONNECT; Good2 answers it, later than the operator's stop.
    air::Air::Instance().UpdatePhone(PhoneAddress(Good1), [](air::Phone& p) {
        p.obex.mode = air::ObexMode::SilentAfter;
        p.obex.after = 4; // CONNECT and the file's three PUT packets
    });
    // Good2's replies are each 30 ms late, so its DISCONNECT answer comes after the stop that
    // follows the final PUT reply.
    air::Air::Instance().UpdatePhone(PhoneAddress(Good2), [](air::Phone& p) { p.obex.delayMs = 30; });
    TSendingEngine& e = CreateEngine();
    // Only campaign 1 stays enabled, so each phone has exactly one push to get.
    Exec("update CAMPAIGNS set CAMPAIGNS_ENABLED = 0 where CAMPAIGNS_ID <> 1");
    // The operator stops right after a phone's final PUT reply.
    bool stopAfterReply = true;
    int pushes = 0;
    std::map<std::string, std::chrono::steady_clock::time_point> finalReply, result;
    for (auto* s : {e.vyrProximitySender1.get(), e.vyrProximitySender2.get()}) {
        // Assigned, not wrapped: the engine's own file-complete handler is replaced. A successful
        // final reply schedules Stop with a zero timer, so the stop runs from the event loop after
        // the callback has returned.
        s->OnFileSendComplete = [&](vcl::TObject*, vyr::TvyrBluetoothDevice* d, const std::u16string&, int error) {
            finalReply[vcl::Utf16ToUtf8(d->Address())] = std::chrono::steady_clock::now();
            if (error == 0 && stopAfterReply)
                QTimer::singleShot(0, [&e] { e.Stop(); });
        };
        auto started = s->OnSendStarted;
        // Counts every push that started, across both senders.
        s->OnSendStarted = [started, &pushes](vcl::TObject* o, vyr::TvyrBluetoothDevice* d) {
            started(o, d);
            ++pushes;
        };
        auto complete = s->OnSendComplete;
        // The time is taken before the engine's handler runs, so it marks when the result arrived,
        // not when it was processed.
        s->OnSendComplete = [complete, &result](vcl::TObject* o, vyr::TvyrBluetoothDevice* d, int error) {
            result[vcl::Utf16ToUtf8(d->Address())] = std::chrono::steady_clock::now();
            complete(o, d, error);
        };
    }
    for (int phone : {Good1, Good2}) {
        SCOPED_TRACE(phone);
        OnlyInRange({phone});
        e.Start();
        // The engine stops itself through the scheduled Stop; the wait ends when it is no longer
        // running.
        ASSERT_TRUE(WaitFor([&] { return !e.Running; }, 10000));
        EXPECT_EQ(Received(phone), QStringList{"prices.txt"});
        EXPECT_EQ(History()[PhoneText(phone)], std::multiset<std::string>{"1:0"});
        EXPECT_EQ(Count("select count(*) from PROCESSED p join DEVICES d on d.DEVICES_ID = p.PROCESSED_DEVICES_ID "
                        "where d.DEVICES_MAC = '" +
                        PhoneText(phone) + "'"),
                  1);
        const std::string mac = PhoneText(phone);
        // The result must come within 1 s of the final PUT reply. The time-out is 255 s, or about
        // 1.3 s real, so a result that waited for Good1's missing DISCONNECT answer would fail. A
        // phone with no result compares as the maximum duration and fails too.
        EXPECT_LT(result.count(mac) ? result[mac] - finalReply[mac] : std::chrono::steady_clock::duration::max(),
                  std::chrono::seconds(1));
    }
    // One push per phone, none repeated.
    EXPECT_EQ(pushes, 2);

    // Started again with both in range: the database has them as served, nothing goes out again.
    stopAfterReply = false;
    OnlyInRange({Good1, Good2});
    int sleeps = 0;
    CountSleeps(e.vyrProximitySender1.get(), sleeps);
    e.Start();
    // Two full cycles of sender 1 with both phones in range; any new push would raise pushes or
    // HISTORY.
    ASSERT_TRUE(WaitFor([&] { return sleeps >= 2; }));
    e.Stop();
    EXPECT_EQ(pushes, 2);
    EXPECT_EQ(Count("select count(*) from HISTORY"), 2);
    EXPECT_EQ(OurLocks(), 0);
    EXPECT_TRUE(WorkFoldersEmpty());
    EXPECT_TRUE(boxes.Asked().empty());
}

TEST_F(SendingEngineTest, PhoneGivenNothingIsFreedForOtherRadiosAtOnce) {
    TSendingEngine& e = CreateEngine();
    // One campaign, a promotion whose stored picture is no JPEG; one phone near one radio.
    Exec("delete from CAMPAIGNS where CAMPAIGNS_ID = 2");
    Exec("update CAMPAIGNS set CAMPAIGNS_ENABLED = 0 where CAMPAIGNS_ID = 1");
    SetCampaignData(3, "GIF89a this is not a JPEG");
    OnlyInRange({Good1});
    // Kind 3 is unplugged, so only sender 1 runs and the phone is reached by one radio.
    Plug(3, false);
    int sleeps = 0;
    CountSleeps(e.vyrProximitySender1.get(), sleeps);
    e.Start();
    ASSERT_TRUE(e.vyrProximitySender1->Active());
    // Two sleeps mean at least one whole cycle in which the phone was met and given nothing.
    ASSERT_TRUE(WaitFor([&] { return sleeps >= 2; }));

    // Accepted, given nothing: no lock left, no result for a phone never tried, the error said.
    EXPECT_EQ(Count("select count(*) from DEVICE_LOCKS where DEVICE_LOCKS_DEVICE_MAC = '" + PhoneText(Good1) + "'"), 0);
    EXPECT_EQ(Count("select count(*) from HISTORY"), 0);
    // The phone is in DEVICES, so it was accepted, yet it has no lock and no result.
    EXPECT_EQ(Count("select count(*) from DEVICES where DEVICES_MAC = '" + PhoneText(Good1) + "'"), 1);
    ASSERT_FALSE(boxes.Asked().empty());
    // The picture's failure is reported in a box whose text begins "JPEG error".
    EXPECT_TRUE(boxes.Asked().front().text.startsWith("JPEG error")) << boxes.Asked().front().text.toStdString();
    EXPECT_TRUE(WorkFoldersEmpty());

    // While the first radio goes on failing, a second radio that alone reaches the phone,
    // with the picture mended, serves it.
    // The first radio's cycle under way when the phone goes out of its reach must end first.
    air::Air::Instance().UpdatePhone(PhoneAddress(Good1), [](air::Phone& p) { p.radios = {3}; });
    // Waiting two more sleeps than seen so far lets the cycle that was under way end, as the
    // comment above requires.
    const int later = sleeps + 2;
    ASSERT_TRUE(WaitFor([&] { return sleeps >= later; }));
    SetCampaignData(3, EncodeJpeg([] {
                        QImage img(40, 40, QImage::Format_RGB888);
                        img.fill(Qt::red);
                        return img;
                    }()));
    // Plugging kind 3 back lets an idle sender take it and reach the phone with the mended
    // picture.
    Plug(3, true);
    ASSERT_TRUE(WaitFor([&] { return Received(Good1) == QStringList{"promo.jpg"}; }))
        << Received(Good1).join(",").toStdString();
    ASSERT_TRUE(WaitFor([&] { return Count("select count(*) from HISTORY") == 1; }));
    // The one success is for the promotion and carries a coupon.
    EXPECT_EQ(Count("select count(*) from HISTORY h join PROCESSED p on p.PROCESSED_DEVICES_ID = h.HISTORY_DEVICES_ID "
                    "where h.HISTORY_RESULT = 0 and p.PROCESSED_CAMPAIGNS_ID = 3 and p.PROCESSED_COUPON is not null"),
              1);

    // Once the senders stopped, the campaign goes.
    e.Stop();
    // With the senders stopped, deleting the campaign raises no error; one campaign, the disabled
    // price list, is left.
    EXPECT_NO_THROW(Exec("delete from CAMPAIGNS where CAMPAIGNS_ID = 3"));
    EXPECT_EQ(Count("select count(*) from CAMPAIGNS"), 1);
}

TEST_F(SendingEngineTest, LargeFileReachesEveryPhoneUnchanged) {
    TSendingEngine& e = CreateEngine();
    Exec("delete from CAMPAIGNS where CAMPAIGNS_ID in (2, 3)");
    // 1 << 20 is 1,048,576 bytes.
    QByteArray clip(1 << 20, Qt::Uninitialized);
    // Each byte is computed from its index, so a dropped, repeated or reordered block would make
    // the comparison below fail.
    for (int i = 0; i < clip.size(); ++i)
        clip[i] = char((i * 2654435761u) >> 13);
    SetCampaignData(1, clip);
    OnlyInRange(GoodPhones);
    e.Start();
    // One result per good phone; no other phone is in range.
    ASSERT_TRUE(WaitFor([&] { return Count("select count(*) from HISTORY") >= int(GoodPhones.size()); }))
        << Count("select count(*) from HISTORY");
    e.Stop();
    for (int i : GoodPhones) {
        EXPECT_EQ(Received(i), QStringList{"prices.txt"}) << i;
        EXPECT_TRUE(ReadInbox(i, "prices.txt") == clip) << i;
    }
    EXPECT_EQ(Count("select count(*) from HISTORY where HISTORY_RESULT <> 0"), 0);
    EXPECT_TRUE(WorkFoldersEmpty());
    EXPECT_EQ(OurLocks(), 0);
}

TEST_F(SendingEngineTest, WithoutAWindowTheEngineSaysWhatItDoesThroughItsView) {
    // Both radios are gone before the engine is built, so its first view of them already shows
    // every kind as not detected.
    Plug(1, false);
    Plug(3, false);
    TSendingEngine& e = CreateEngine();
    RecordingView& view = station->view;
    EXPECT_EQ(view.detected, (std::array<QString, 4>{"Not detected", "Not detected", "Not detected", "Not detected"}));

    // No radio to list: said in a box without an owner, nothing runs.
    e.Start();
    // With no radio, Start asks one box and leaves the engine stopped without ever showing a
    // sending state.
    ASSERT_EQ(boxes.Asked().size(), 1u);
    EXPECT_EQ(boxes.Asked()[0].text, "Unable to enumerated Bluetooth dongles. Check your hardware.");
    EXPECT_FALSE(e.Running);
    EXPECT_FALSE(e.AnySenderActive());
    EXPECT_TRUE(view.state.isEmpty());

    // A radio plugged in while stopped is shown, but nothing starts on it by itself.
    Plug(3, true);
    // The view is updated from the API's change callback while the engine is stopped.
    ASSERT_TRUE(WaitFor([&] { return view.detected[3] == "Detected"; }, 5000));
    EXPECT_EQ(view.detected[1], "Not detected");
    EXPECT_FALSE(e.AnySenderActive());

    OnlyInRange({Good1});
    e.Start();
    EXPECT_TRUE(e.Running);
    EXPECT_EQ(view.state, "Sender is running");
    ASSERT_TRUE(e.vyrProximitySender1->Active());
    // The one radio present, kind 3, goes to sender 1, not to the sender that ran on kind 3
    // before.
    EXPECT_EQ(int(e.vyrProximitySender1->SendRadio()->Api()), 3);
    ASSERT_TRUE(WaitFor([&] { return Received(Good1).size() == 3; }));
    // One row at least per campaign for the one phone; rows that are cleared are still counted in
    // added.
    EXPECT_GE(view.added, 3); // the phone met once per campaign at least
    e.Stop();
    EXPECT_FALSE(e.Running);
    EXPECT_EQ(view.state, "Sender is stopped");
    EXPECT_EQ(view.action[3], "Stopped");
    EXPECT_TRUE(view.rows.empty());
    EXPECT_EQ(OurLocks(), 0);
    EXPECT_TRUE(WorkFoldersEmpty());
    // Still only the box from the failed Start.
    EXPECT_EQ(boxes.Asked().size(), 1u);
}

TEST_F(SendingEngineTest, StationFollowsItsAirFile) {
    // The station's air as an operator keeps it: a file, edited while sending is on.
    const QString file = home.filePath("air.json");
    // Each write truncates the file and the stream closes at the end of the statement, so the
    // watch sees the complete text.
    auto write = [&](const std::string& text) { std::ofstream(file.toStdString(), std::ios::trunc) << text; };
    auto phone = [&](int i) {
        return "{\"address\": \"" + PhoneText(i) + "\", \"name\": \"phone " + std::to_string(i) +
               "\", \"class\": \"0x5A020C\", \"pairing\": {\"paired\": true}, \"inbox\": \"" + Inbox(i).toStdString() +
               "\"}";
    };
    const std::string head = "{\n\"time_scale\": 0.001,\n\"radios\": [{\"stack\": \"microsoft\", \"address\": "
                             "\"(00:11:22:33:44:51)\"}],\n\"phones\": [\n";
    write(head + phone(Good1) + "\n]}\n");
    std::string error;
    // The air is loaded from the file before the engine exists, so the engine first sees the
    // file's one radio.
    ASSERT_TRUE(air::Air::Instance().LoadFile(file.toStdString(), &error)) << error;
    // The watch looks on the test's own thread, between the station's events, as often as the tests like.
    air::AirFileWatch watch(air::Air::Instance());
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&watch] { watch.Poll(); });
    look.start(50);
    TSendingEngine& e = CreateEngine();
    Exec("delete from CAMPAIGNS where CAMPAIGNS_ID in (2, 3)");
    e.Start();
    ASSERT_TRUE(e.vyrProximitySender1->Active());
    ASSERT_TRUE(WaitFor([&] { return Received(Good1) == QStringList{"prices.txt"}; }));

    // A phone comes near.
    write(head + phone(Good1) + ",\n" + phone(Good2) + "\n]}\n");
    // The added phone is reached without restarting anything.
    ASSERT_TRUE(WaitFor([&] { return Received(Good2) == QStringList{"prices.txt"}; }, 10000));
    EXPECT_EQ(ReadInbox(Good2, "prices.txt"), "Bread 1.20");

    // A broken edit: said once, with the file and the line; the air stays as it was.
    testing::internal::CaptureStderr();
    // The closing square bracket is missing. The lines are head 1 to 4, Good1 on 5, Good2 on 6,
    // Good3 on 7, and the lone brace on 8, the line the message must name.
    write(head + phone(Good1) + ",\n" + phone(Good2) + ",\n" + phone(Good3) + "\n}\n");
    // 600 ms is about twelve polls of the unchanged broken file; the error must be printed only
    // once across them.
    QTest::qWait(600);
    const std::string said = testing::internal::GetCapturedStderr();
    size_t times = 0;
    for (size_t at = said.find("the air file"); at != std::string::npos; at = said.find("the air file", at + 1))
        ++times;
    EXPECT_EQ(times, 1u) << said;
    EXPECT_NE(said.find(file.toStdString()), std::string::npos) << said;
    EXPECT_NE(said.find("line 8"), std::string::npos) << said;
    // The broken text changes nothing: Good2 stays, Good3 never arrives, and the radio stays
    // present.
    EXPECT_TRUE(air::Air::Instance().FindPhone(PhoneAddress(Good2)).has_value());
    EXPECT_FALSE(air::Air::Instance().FindPhone(PhoneAddress(Good3)).has_value());
    EXPECT_TRUE(air::Air::Instance().RadioPresent(1));
    EXPECT_TRUE(e.vyrProximitySender1->Active());

    // Mended, with the radio unplugged: the sender on it stops.
    write("{\"radios\": [{\"stack\": \"microsoft\", \"present\": false}], \"phones\": []}");
    ASSERT_TRUE(WaitFor([&] { return !e.vyrProximitySender1->Active(); }, 10000));
    // Only the sender stops; the engine stays running and waits for a radio.
    EXPECT_TRUE(e.Running);
    EXPECT_EQ(station->view.detected[1], "Not detected");
    e.Stop();
    EXPECT_EQ(OurLocks(), 0);
}

TEST_F(SendingEngineTest, CampaignsMadeWithTheWizardReachThePhones) {
    CreateStation(100);
    TfmMain& w = *window;
    // The rows that refer to campaigns are deleted before the campaigns themselves.
    Exec("delete from PROCESSED");
    Exec("delete from WORK_BLACK_LIST");
    Exec("delete from DEVICE_LOCKS");
    Exec("delete from CAMPAIGNS");
    w.acCampaignsRefresh->trigger();
    ASSERT_EQ(w.lvCampaigns->topLevelItemCount(), 0);

    // The operator's three campaigns, one of each kind, made page by page with the wizard.
    const QString clip = home.filePath("prices.txt");
    {
        QFile f(clip);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("Bread 1.20\r\nMilk 0.90\r\n");
    }
    const QString photo = home.filePath("summer.jpg");
    {
        QImage img(200, 120, QImage::Format_RGB888);
        img.fill(QColor(40, 120, 200));
        QFile f(photo);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(EncodeJpeg(img));
    }
    int kind = 0;
    // The hook is run for each wizard the window opens. It walks the pages with kind choosing the
    // name, the campaign kind and the content, and returns the wizard's result as if the operator
    // had finished it.
    w.CampaignList->ShowWizardHook = [&](TfmWizard& wz) {
        wz.btNext->click();
        wz.edName->setText(QStringList{"Prices", "Card", "Summer"}[kind]);
        wz.cbEnabled->click();
        wz.btNext->click();
        wz.btNext->click(); // continuous
        (kind == 0 ? wz.cbFileBased : kind == 1 ? wz.cbvCardBased : wz.cbPromotion)->click();
        wz.btNext->click();
        // The open dialog answers with the price file for the file campaign and with the photo
        // otherwise; the hook is cleared before the wizard closes.
        TOpenDialog::ExecuteHook = [&](QWidget*, const TOpenDialog&) { return kind == 0 ? clip : photo; };
        if (kind == 0) {
            wz.sbLoad->click();
        } else if (kind == 1) {
            wz.edCompanyName->setText("Shop");
            wz.edSendAs->setText("shop");
        } else {
            wz.sbSelectFile->click();
            wz.edPromoMsg->setText("10% off");
        }
        TOpenDialog::ExecuteHook = nullptr;
        wz.btNext->click();
        wz.btNext->click(); // Finish
        return wz.result();
    };
    // kind is read by the hook on each trigger, so the three wizards make the three kinds in turn.
    for (kind = 0; kind < 3; ++kind)
        w.acAddWizard->trigger();
    ASSERT_EQ(w.lvCampaigns->topLevelItemCount(), 3);
    QStringList rows;
    for (int i = 0; i < 3; ++i) {
        QTreeWidgetItem* row = w.lvCampaigns->topLevelItem(i);
        rows << row->text(0) + "/" + row->text(1) + "/" + row->text(2) + "/" + row->text(3);
    }
    // Name, kind, schedule and enabled, for each row in order.
    EXPECT_EQ(rows, (QStringList{"Prices/File/Continuous/Yes", "Card/Text/Continuous/Yes",
                                 "Summer/Promotion/Continuous/Yes"}));
    EXPECT_TRUE(boxes.Asked().empty());

    w.acSenderStart->trigger();
    ASSERT_TRUE(w.Engine->Running);
    ASSERT_TRUE(WaitFor([&] {
        for (int i : GoodPhones)
            if (Received(i).size() < 3)
                return false;
        return true;
    })) << Received(Good1).join(',').toStdString();
    w.acSenderStop->trigger();
    // The promotion is sent under the picture file's name, summer.jpg.
    EXPECT_EQ(Received(Good1), (QStringList{"prices.txt", "shop.vcf", "summer.jpg"}));
    QFile file(Inbox(Good1) + "/prices.txt");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "Bread 1.20\r\nMilk 0.90\r\n");
    QFile card(Inbox(Good1) + "/shop.vcf");
    ASSERT_TRUE(card.open(QIODevice::ReadOnly));
    // The card is built from the company name alone, with the other three fields empty.
    EXPECT_EQ(card.readAll(), CampaignCard("Shop", "", "", ""));
    QFile promo(Inbox(Good1) + "/summer.jpg");
    ASSERT_TRUE(promo.open(QIODevice::ReadOnly));
    // The 200 by 120 photo arrives as a 176 by 220 picture.
    EXPECT_EQ(DecodeJpeg(promo.readAll()).size(), QSize(176, 220));
}

// Runs the operator's steps in the coupon check the action opens, then closes it.
static void WithCouponCheck(QAction* action, const std::function<void(TfmCheckCoupon&)>& steps) {
    // The action opens the dialog modally, so trigger does not return until it closes. The timer
    // fires inside the dialog's event loop, and ran keeps the steps from running twice.
    bool ran = false;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* d = qobject_cast<TfmCheckCoupon*>(QApplication::activeModalWidget());
        if (!d || ran)
            return;
        ran = true;
        steps(*d);
        // Closing the dialog ends its modal loop, so trigger returns and the timer is destroyed
        // with this function.
        d->btClose->click();
    });
    poll.start();
    action->trigger();
    EXPECT_TRUE(ran);
}

TEST_F(SendingEngineTest, CouponOnAPhonesPictureIsCheckedAndRedeemedAtTheCounter) {
    CreateStation();
    TfmMain& w = *window;
    const std::string couponOfGood1 = "select p.PROCESSED_COUPON from PROCESSED p join DEVICES d on d.DEVICES_ID = "
                                      "p.PROCESSED_DEVICES_ID where p.PROCESSED_COUPON is not null and d.DEVICES_MAC "
                                      "= '" +
                                      PhoneText(Good1) + "'";
    w.acSenderStart->trigger();
    // Count returns 0 while Good1 has no coupon row, so the wait ends once it has one.
    ASSERT_TRUE(WaitFor([&] { return Count(couponOfGood1) != 0; }));
    w.acSenderStop->trigger();
    const qint32 coupon = Count(couponOfGood1);
    const QString code = CouponText(coupon);
    ibx::TIBQuery q;
    q.SetTransaction(&w.IBTransaction);
    q.SetSQL("select PROCESSED_DATE_TIME, PROCESSED_VALID_TO from PROCESSED where PROCESSED_COUPON = " +
             std::to_string(coupon));
    q.Open();
    const ibx::TDateTime t = q.Fields(0).AsDateTime();
    // The coupon's validity of 48, as set on campaign 3.
    EXPECT_EQ(q.Fields(1).AsInteger(), 48);
    q.Close();
    const QDateTime sent(QDate(t.Date.Year, t.Date.Month, t.Date.Day),
                         QTime(t.Time.Hour, t.Time.Minute, t.Time.Second, t.Time.Fraction / 10));

    // The phone's picture is the promotion with exactly this code drawn on it.
    QFile received(Inbox(Good1) + "/promo.jpg");
    ASSERT_TRUE(received.open(QIODevice::ReadOnly));
    const QByteArray picture = received.readAll();
    TPromoText text;
    text.Message = QStringLiteral("10% off");
    text.Font = TPromoFont{QStringLiteral("Sans"), 10, PromoStyleBold, 0};
    text.HAlign = text.VAlign = 1;
    text.Coupon = code;
    EXPECT_EQ(picture, RenderPromoPicture(QByteArray(), text));
    // Flipping the coupon's lowest bit gives a neighbouring code, whose picture must differ: the
    // code is really drawn on it.
    text.Coupon = CouponText(coupon ^ 1);
    EXPECT_NE(picture, RenderPromoPicture(QByteArray(), text));

    // An hour later the customer shows the code; the operator types it in lower case and redeems it.
    TCouponClock::NowHook = [sent] { return sent.addSecs(3600); };
    // Column 1 of each row; the rows hold the campaign, the phone's address, its name, the time
    // sent and the last valid time.
    auto values = [](const TfmCheckCoupon& d) {
        QStringList v;
        for (int i = 0; i < d.ListView->topLevelItemCount(); ++i)
            v << d.ListView->topLevelItem(i)->text(1);
        return v;
    };
    WithCouponCheck(w.acToolsCheckCoupon, [&](TfmCheckCoupon& d) {
        // Typed in lower case, the code is still found.
        d.edCode->setText(code.toLower());
        d.btCheck->click();
        EXPECT_EQ(values(d), (QStringList{"Coupon", QString::fromStdString(PhoneText(Good1)), "phone 1",
                                          DateTimeText(sent), DateTimeText(sent.addSecs(48 * 3600))}));
        EXPECT_TRUE(d.btUse->isEnabled());
        d.btUse->click();
        // Using the coupon replaces the last valid time with "Already used".
        EXPECT_EQ(values(d).value(4), "Already used");
    });
    // Shown again, another time: already used, nothing to redeem.
    WithCouponCheck(w.acToolsCheckCoupon, [&](TfmCheckCoupon& d) {
        d.edCode->setText(code);
        d.btCheck->click();
        EXPECT_EQ(values(d).value(4), "Already used");
        EXPECT_FALSE(d.btUse->isEnabled());
    });
    // After use, the stored validity reads 0.
    EXPECT_EQ(Count("select PROCESSED_VALID_TO from PROCESSED where PROCESSED_COUPON = " + std::to_string(coupon)), 0);
    EXPECT_TRUE(boxes.Asked().empty());
}

TEST_F(SendingEngineTest, ReportsShowTheRunAndADeletedAcceptanceIsServedAgain) {
    CreateStation(100);
    TfmMain& w = *window;
    w.acSenderStart->trigger();
    const int expectedHistory = int(GoodPhones.size()) * 3 + 2 * 3;
    ASSERT_TRUE(WaitFor([&] { return Count("select count(*) from HISTORY") >= expectedHistory; }));
    w.acSenderStop->trigger();

    // Screenshots go into a folder beside the application's own directory.
    const QString shots = QCoreApplication::applicationDirPath() + "/../screenshots";
    QDir().mkpath(shots);
    // Only the named campaign stays selected, and UpdateActions refreshes which commands it
    // enables.
    const auto choose = [&](const QString& campaign) {
        w.lvCampaigns->clearSelection();
        for (int i = 0; i < w.lvCampaigns->topLevelItemCount(); ++i)
            if (w.lvCampaigns->topLevelItem(i)->text(0) == campaign)
                w.lvCampaigns->topLevelItem(i)->setSelected(true);
        w.UpdateActions();
    };
    std::map<QString, int> opened;
    // Opens a dialog from its menu command, works on it once it is up and closes it.
    const auto open = [&](QAction* command, const std::function<void(QDialog&)>& act) {
        bool shown = false;
        // A report reads before it is worked on, in the event loop, shown or not yet.
        QTimer poll;
        // The timer is stopped before act, so a step that runs its own event loop, like the
        // chart's qWait, cannot start the steps again for the same dialog.
        poll.start(5);
        QObject::connect(&poll, &QTimer::timeout, &w, [&] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            const auto* report = qobject_cast<TReportDialog*>(dialog);
            if (!dialog || shown || (report && report->Reading()))
                return;
            shown = true;
            poll.stop();
            act(*dialog);
            // Each dialog is counted by object name; a second shot of the same dialog is saved
            // with a "-2" suffix instead of overwriting the first.
            const int n = ++opened[dialog->objectName()];
            dialog->grab().save(shots + "/" + dialog->objectName() + (n > 1 ? "-" + QString::number(n) : "") + ".png");
            static_cast<QPushButton*>(dialog->findChild<QPushButton*>("btClose"))->click();
        });
        ASSERT_TRUE(command->isEnabled());
        command->trigger();
        EXPECT_TRUE(shown) << command->objectName().toStdString();
    };
    const auto rows = [](QDialog& d) { return static_cast<TReportDialog&>(d).ListView->topLevelItemCount(); };
    const auto title = [](QDialog& d) { return d.findChild<QLabel*>("laTitle")->text(); };

    choose("Coupon");
    open(w.acReportsProcessed, [&](QDialog& d) {
        EXPECT_EQ(title(d), "Accepted devices for campaign Coupon");
        // Five good phones and Served: six.
        EXPECT_EQ(rows(d), int(GoodPhones.size()) + 1); // and the phone served before the run
        const QTreeWidget* list = static_cast<TReportDialog&>(d).ListView;
        int coupons = 0;
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            if (list->topLevelItem(i)->text(3).size() == 8 && list->topLevelItem(i)->text(4) == "48")
                ++coupons;
        EXPECT_EQ(coupons, int(GoodPhones.size()));
    });
    open(w.acReportsRejected, [&](QDialog& d) {
        EXPECT_EQ(title(d), "Rejected devices for campaign Coupon");
        // For the Coupon campaign, the refusing phone alone is rejected and the silent phone alone
        // is ignored.
        EXPECT_EQ(rows(d), 1);
    });
    open(w.acReportsIgnored, [&](QDialog& d) { EXPECT_EQ(rows(d), 1); });
    // For the Coupon campaign, Refusing, Silent and TempBlackListed are each on the temporary
    // black list.
    open(w.acBlackListTermorary, [&](QDialog& d) { EXPECT_EQ(rows(d), 3); });
    open(w.acReportsHistory, [&](QDialog& d) {
        EXPECT_EQ(title(d), "Hstory for campaign Coupon");
        // The five good phones plus the refusing and silent ones.
        EXPECT_EQ(rows(d), int(GoodPhones.size()) + 2);
    });
    // All 21 results of the run appear, across every campaign.
    open(w.acReportsDetailsPerCampaigns, [&](QDialog& d) { EXPECT_EQ(rows(d), expectedHistory); });
    open(w.acReportsChart, [&](QDialog& d) {
        d.resize(700, 480);
        QTest::qWait(1500); // the axes' animation settles
        // One series per campaign.
        EXPECT_EQ(static_cast<TfmChart&>(d).CampChart->chart()->series().size(), 3);
    });

    // The language file holds the titles without the campaign's name.
    vcl::TIniFile lang(home.filePath("langs.dat").toStdU16String());
    EXPECT_EQ(lang.ReadString(u"English", u"fmAccepted_laTitle", u"?"), u"Accepted devices for campaign ");
    EXPECT_EQ(lang.ReadString(u"English", u"fmHistory_laTitle", u"?"), u"Hstory for campaign ");
    EXPECT_EQ(lang.ReadString(u"English", u"fmChart_Caption", u"?"), u"Chart");

    // Forgetting that the first phone received the price list serves it again in the next cycle.
    const std::string good1Prices = "select count(*) from HISTORY h join DEVICES d on d.DEVICES_ID = "
                                    "h.HISTORY_DEVICES_ID where h.HISTORY_CAMPAIGNS_ID = 1 and h.HISTORY_RESULT = 0 "
                                    "and d.DEVICES_MAC = '" +
                                    PhoneText(Good1) + "'";
    ASSERT_EQ(Count(good1Prices), 1);
    choose("Price list");
    // The delete's confirmation box is answered Yes.
    boxes.Answer(TMsgResult::Yes);
    open(w.acReportsProcessed, [&](QDialog& d) {
        auto& report = static_cast<TReportDialog&>(d);
        // The current item is Good1's row, so the delete acts on it.
        for (int i = 0; i < report.ListView->topLevelItemCount(); ++i)
            if (report.ListView->topLevelItem(i)->text(0).toStdString() == PhoneText(Good1))
                report.ListView->setCurrentItem(report.ListView->topLevelItem(i));
        const int before = rows(d);
        report.acDelete->trigger();
        EXPECT_EQ(rows(d), before - 1);
    });
    EXPECT_EQ(Count("select count(*) from PROCESSED p join DEVICES d on d.DEVICES_ID = p.PROCESSED_DEVICES_ID where "
                    "p.PROCESSED_CAMPAIGNS_ID = 1 and d.DEVICES_MAC = '" +
                    PhoneText(Good1) + "'"),
              0);
    // The inbox's old copy is removed, so the file found later can only be the new push.
    QFile::remove(Inbox(Good1) + "/prices.txt");
    w.acSenderStart->trigger();
    // A second success for Good1's price list shows it was served again.
    ASSERT_TRUE(WaitFor([&] { return Count(good1Prices) == 2; }));
    w.acSenderStop->trigger();
    EXPECT_EQ(Received(Good1), (QStringList{"prices.txt", "promo.jpg", "shop.vcf"}));
    // Nobody else got anything twice.
    EXPECT_EQ(Count("select count(*) from HISTORY where HISTORY_RESULT = 0"), int(GoodPhones.size()) * 3 + 1);
    ASSERT_EQ(boxes.Asked().size(), 1u);
    EXPECT_EQ(boxes.Asked()[0].text, "Are you sure you want to delete selected device?");
}

TEST_F(SendingEngineTest, AKeptResultInTheWayHoldsBackNoOtherAndItsPhoneWaitsForIt) {
    TSendingEngine& e = CreateEngine();
    // Only campaign 1 stays enabled.
    Exec("update CAMPAIGNS set CAMPAIGNS_ENABLED = 0 where CAMPAIGNS_ID <> 1");
    // Kept: Good1's ignored push, then Good2's successful one. Good1's earlier write is still
    // open on another attachment (one the server has not let go, say).
    const QDateTime t = QDateTime::currentDateTime();
    // Kept in order: Good1's result 1, then Good2's result 0, both on campaign 1 from the same
    // radio and time.
    for (int phone : {Good1, Good2})
        e.KeptResults.Add(
            {QString::fromStdString(PhoneText(phone)), 1, phone == Good1 ? 1 : 0, "(00:11:22:33:44:51)", t});
    // Good1 is made a device first, so the held write below has a device row to work on.
    Exec("insert into DEVICES (DEVICES_MAC, DEVICES_COUNT) values ('" + PhoneText(Good1) + "', 1)");
    // A second connection with a transaction left open keeps Good1's write in progress, so the
    // engine's own write of that result cannot finish.
    auto other = testDb->Connect();
    ibx::TIBTransaction held;
    held.SetDefaultDatabase(other.get());
    held.StartTransaction();
    ibx::TIBStoredProc write;
    write.SetTransaction(&held);
    write.SetStoredProcName("SET_DEVICE");
    write.ParamByName("MAC").SetAsString(PhoneText(Good1));
    write.ParamByName("CAMPAIGN_ID").SetAsInteger(1);
    write.ParamByName("RESULT").SetAsInteger(1);
    // The push key is taken from Good1's kept result, the first one, so both writes are the same
    // push.
    write.ParamByName("PUSH_KEY").SetAsWideString(TKeptResults::PushKey(e.KeptResults.Results()[0]).toStdU16String());
    write.ExecProc();
    // Returns false because not every kept result went in: Good2's was written and Good1's is
    // still kept.
    EXPECT_FALSE(e.WriteKeptResults());
    EXPECT_EQ(History()[PhoneText(Good2)], std::multiset<std::string>{"1:0"});
    ASSERT_EQ(e.KeptResults.Results().size(), 1u);

    // Sending meanwhile: Good1 is busy and gets nothing; Good3's result does not wait behind it.
    OnlyInRange({Good1, Good3});
    const auto& rows = station->view.rows;
    bool busy = false, keptBehind = false;
    for (auto* s : {e.vyrProximitySender1.get(), e.vyrProximitySender2.get()})
        s->OnSendComplete = [&e, &keptBehind, complete = s->OnSendComplete](auto* o, auto* d, int error) {
            complete(o, d, error);
            keptBehind = keptBehind || e.KeptResults.Results().size() > 1;
        };
    e.Start();
    ASSERT_TRUE(WaitFor([&] {
        // Good1 is shown as busy on another interface and receives nothing while its earlier write
        // is held.
        busy = busy || std::any_of(rows.begin(), rows.end(), [](const QStringList& row) {
                   return row[0].toStdString() == PhoneText(Good1) && row[4] == "Busy by other interface";
               });
        // Good3 being pushed and recorded while Good1's result is still kept shows that Good1 does
        // not block other results.
        return busy && !History()[PhoneText(Good3)].empty();
    }));
    EXPECT_TRUE(Received(Good1).isEmpty());
    EXPECT_FALSE(keptBehind);
    // Once the earlier write is rolled back, the result goes in at the next sleep.
    held.Rollback();
    ASSERT_TRUE(WaitFor([&] { return e.KeptResults.Empty(); }));
    e.Stop();
    // Good1's history holds the kept ignored result and nothing more.
    EXPECT_EQ(History()[PhoneText(Good1)], std::multiset<std::string>{"1:1"});
    EXPECT_TRUE(Received(Good1).isEmpty());
    EXPECT_TRUE(boxes.Asked().empty());
}

TEST_F(SendingEngineTest, AWishToSendKeptThroughAnOutageEndsStoppedWithoutARadio) {
    TSendingEngine& e = CreateEngine();
    // With the connection marked lost, Start only records the wish to send and shows that it is
    // waiting.
    e.LoseConnection("gone");
    e.Start();
    EXPECT_EQ(station->view.state, "Waiting for the database to start sending");
    // Both radios leave before the connection comes back.
    Plug(1, false);
    Plug(3, false);
    // Once the connection is back, the kept wish to start finds no radio: the engine stays stopped
    // and asks the same box as a Start with no radio does.
    ASSERT_TRUE(WaitFor([&] { return !e.ConnectionLost(); }));
    EXPECT_FALSE(e.Running);
    EXPECT_EQ(station->view.state, "Sender is stopped");
    ASSERT_EQ(boxes.Asked().size(), 1u);
    EXPECT_EQ(boxes.Asked()[0].text, "Unable to enumerated Bluetooth dongles. Check your hardware.");
}
