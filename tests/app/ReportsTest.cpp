// The record reports and the results chart on the embedded database, filled through the
// procedures the station itself calls; a long report read through a private server.
#include "EditorTestSupport.h"
#include "PrivateServer.h"
#include "SlowReport.h"
#include "TcpRelay.h"
#include "reports/accepted.h"
#include "reports/bl.h"
#include "reports/campchart.h"
#include "reports/details.h"
#include "reports/history.h"
#include "reports/ignored.h"
#include "reports/rejected.h"
#include "text/strings.h"

#include <QAction>
#include <QBarCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineSeries>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

using namespace tavlin::test;

namespace {

const char* const Dongle = "(00:11:22:33:44:51)";

// Formats i as the last byte in two upper-case hex digits, so Mac(10) is "(00:1E:3A:00:01:0A)".
// For i up to 255 the strings sort in the same order as the numbers, so expected rows can be
// written in device order.
std::string Mac(int i) {
    char text[24];
    std::snprintf(text, sizeof text, "(00:1E:3A:00:01:%02X)", i);
    return text;
}

// Fixture that gives each test empty record tables and fixed list and retry settings, and fills
// them only through the same stored procedures the station calls.
class ReportsTest : public EditorSuite {
protected:
    void SetUp() override {
        EditorSuite::SetUp();
        // Empties the tables that hold campaign and device ids before DEVICES and CAMPAIGNS
        // themselves.
        for (const char* table : {"HISTORY", "PROCESSED", "REJECTED", "IGNORED", "WORK_BLACK_LIST", "DEVICE_LOCKS",
                                  "CAMPAIGN_LOCKS", "DEVICES", "CAMPAIGNS"})
            Exec(std::string("delete from ") + table);
        // No list stands in the way; a device reaches the temporary black list at its third failure.
        Exec("update SETTINGS set SETTINGS_USE_BL = 0, SETTINGS_USE_WL = 0, SETTINGS_BL_TIMEOUT = 24, "
             "SETTINGS_REJECT_RETRY = 2, SETTINGS_IGNORE_RETRY = 2");
    }

    // ADD_CAMPAIGN hands the new id back in its CAMPAIGNS_ID output parameter. With a validIn of
    // zero or more, UPDATE_CAMPAIGN then turns coupons on and stores validIn in
    // CAMPAIGNS_VALID_IN. The default of -1 leaves the campaign as added, with no coupon.
    static int AddCampaign(const std::string& name, int validIn = -1) {
        ibx::TIBStoredProc& sp = Call("ADD_CAMPAIGN", {{"CAMPAIGNS_NAME", name},
                                                       {"CAMPAIGNS_SCHEDULE", 0},
                                                       {"CAMPAIGNS_TYPE", 0},
                                                       {"CAMPAIGNS_FILE_NAME", "a.txt"}});
        const int id = sp.ParamByName("CAMPAIGNS_ID").AsInteger();
        if (validIn >= 0) {
            Call("UPDATE_CAMPAIGN", {{"CAMPAIGNS_ID", id},
                                     {"CAMPAIGNS_NAME", name},
                                     {"CAMPAIGNS_SCHEDULE", 0},
                                     {"CAMPAIGNS_FILE_NAME", "a.txt"},
                                     {"CAMPAIGNS_USE_COUPON", 1},
                                     {"CAMPAIGNS_VALID_IN", validIn}});
        }
        return id;
    }
    // One push as the station makes it: the device is checked and accepted, gets a coupon
    // when asked for (a chosen number stands in for the random one), and its result is recorded.
    static void Send(int device, int campaign, int result, std::optional<int> coupon = std::nullopt) {
        // CHECK_DEVICE gets the device's MAC, the name "phone N" that the reports show, and the
        // COD value that the details report prints as "005A020C".
        ibx::TIBStoredProc& check = Call("CHECK_DEVICE", {{"MAC", Mac(device)},
                                                          {"NAME", "phone " + std::to_string(device)},
                                                          {"COD", 0x5A020C},
                                                          {"CAMPAIGN_ID", campaign},
                                                          {"DONGLE_MAC", Dongle}});
        // An ASSERT inside this void helper only returns from Send. The calling test goes on, but
        // it is already marked as failed.
        ASSERT_EQ(check.ParamByName("STATUS").AsInteger(), 5) << device;
        // GEN_COUPON_CODE makes the device's coupon in DEVICE_LOCKS. The update then overwrites it
        // with the chosen number so the expected hex text is known: 255 shows as "000000FF" and -1
        // as "FFFFFFFF".
        if (coupon) {
            Call("GEN_COUPON_CODE", {{"MAC", Mac(device)}});
            Exec("update DEVICE_LOCKS set DEVICE_LOCKS_COUPON = " + std::to_string(*coupon) +
                 " where DEVICE_LOCKS_DEVICE_MAC = '" + Mac(device) + "'");
        }
        // SET_DEVICE records the result: 0 lands in PROCESSED, 1 in IGNORED and 2 in REJECTED.
        // Each call also adds one HISTORY row, which the delete test counts at its end.
        Call("SET_DEVICE", {{"MAC", Mac(device)}, {"CAMPAIGN_ID", campaign}, {"RESULT", result}, {"DONGLE", Dongle}});
    }
    // Reads the first column of a one-row query as an integer, e.g. a count(*).
    static int Count(const std::string& sql) { return Scalar(sql).AsInteger(); }

    // Collects the texts of every column of top-level row i. Callers check the row count first,
    // because topLevelItem returns null past the end.
    static QStringList Row(const TReportDialog& r, int i) {
        QStringList texts;
        const QTreeWidgetItem* item = r.ListView->topLevelItem(i);
        for (int c = 0; c < r.ListView->columnCount(); ++c)
            texts << item->text(c);
        return texts;
    }
    // Collects column c of every top-level row, from top to bottom, so a test can compare the
    // report's order in one expression.
    static QStringList Column(const TReportDialog& r, int c) {
        QStringList texts;
        for (int i = 0; i < r.ListView->topLevelItemCount(); ++i)
            texts << r.ListView->topLevelItem(i)->text(c);
        return texts;
    }
    // Turns a database timestamp into the text the reports show, through the same DateTimeToStr,
    // so a cell can be compared exactly. Fraction / 10 gives the millisecond argument that QTime
    // takes.
    static QString Stamp(const std::string& sql) {
        const ibx::TDateTime t = Scalar(sql).AsDateTime();
        return DateTimeToStr(QDateTime(QDate(t.Date.Year, t.Date.Month, t.Date.Day),
                                       QTime(t.Time.Hour, t.Time.Minute, t.Time.Second, t.Time.Fraction / 10)));
    }
    // Makes row i current and then runs acDeleteUpdate, so that acDelete and btDelete reflect the
    // selection when the test checks them right after.
    static void Select(TReportDialog& r, int i) {
        r.ListView->setCurrentItem(r.ListView->topLevelItem(i));
        r.acDeleteUpdate();
    }

    // A commit fails while the flag is set, as a database that refuses the work at its end
    // would. The flag is a sequence, which every attachment sees at once: reports read on
    // attachments of their own.
    static void InstallCommitFault() {
        // The sequence starts at zero, so commits go through until CommitFault(true).
        Exec("create sequence TEST_FAIL_COMMIT");
        // The trigger raises E_INVALID_VALUE with the text 'commit refused', which the
        // refresh-button check looks for in the shown message.
        Exec("create or alter trigger TEST_COMMIT_FAULT active on transaction commit as begin "
             "if (gen_id(TEST_FAIL_COMMIT, 0) <> 0) then exception E_INVALID_VALUE 'commit refused'; end");
    }
    static void CommitFault(bool on) {
        // gen_id adds the difference between the wanted value and the current one, so the sequence
        // ends at exactly 1 or 0. For example, switching off from 1 adds 0 - 1.
        Scalar(std::string("select gen_id(TEST_FAIL_COMMIT, ") + (on ? "1" : "0") +
               " - gen_id(TEST_FAIL_COMMIT, 0)) from rdb$database");
    }
    static void RemoveCommitFault() {
        // The trigger is dropped before the sequence it reads.
        Exec("drop trigger TEST_COMMIT_FAULT");
        Exec("drop sequence TEST_FAIL_COMMIT");
    }
};

// String-table texts are UTF-8, so they are converted before being compared with dialog texts.
QString Str(const StrKey& k) {
    return QString::fromUtf8(k.text);
}

} // namespace

TEST_F(ReportsTest, AcceptedShowsCouponsAsHexAndNullsAsEmpty) {
    // Only Promo has coupons, valid for 48. Device 5 goes to Other and must not appear in Promo's
    // report, which is why four rows are expected.
    const int promo = AddCampaign("Promo", 48);
    const int other = AddCampaign("Other");
    Send(1, promo, 0, 255);
    // A coupon of -1 is printed as its 32-bit pattern, "FFFFFFFF".
    Send(2, promo, 0, -1);
    Send(3, promo, 0);
    Send(4, promo, 0, 0x1234ABCD);
    Send(5, other, 0);
    // The coupon check marks a used coupon with zero hours left.
    Exec("update PROCESSED set PROCESSED_VALID_TO = 0 where PROCESSED_COUPON = 305441741");

    TfmAccepted report(conn_);
    report.SetCampaign(promo);
    // Filling the report commits its read and leaves no transaction open.
    EXPECT_FALSE(report.IBTransaction.InTransaction());
    ASSERT_EQ(report.ListView->topLevelItemCount(), 4);
    // Rows are keyed by their MAC so the checks do not depend on the order of records written
    // within the same moment.
    std::map<QString, QStringList> rows;
    for (int i = 0; i < 4; ++i)
        rows[Row(report, i)[0]] = Row(report, i);
    const auto when = [](int device) {
        return Stamp("select PROCESSED_DATE_TIME from PROCESSED join DEVICES on DEVICES_ID = PROCESSED_DEVICES_ID "
                     "where DEVICES_MAC = '" +
                     Mac(device) + "'");
    };
    // The columns are MAC, name, time, the coupon as eight hex digits, and the hours it is valid;
    // device 3 has no coupon, so both of its last cells are empty.
    EXPECT_EQ(rows[QString::fromStdString(Mac(1))],
              QStringList({QString::fromStdString(Mac(1)), "phone 1", when(1), "000000FF", "48"}));
    EXPECT_EQ(rows[QString::fromStdString(Mac(2))][3], "FFFFFFFF");
    EXPECT_EQ(rows[QString::fromStdString(Mac(3))].mid(3), QStringList({"", ""}));
    EXPECT_EQ(rows[QString::fromStdString(Mac(4))].mid(3), QStringList({"1234ABCD", "0"}));

    // Oldest first.
    Exec("update PROCESSED set PROCESSED_DATE_TIME = dateadd(-1 day to PROCESSED_DATE_TIME) where "
         "PROCESSED_COUPON = 305441741");
    report.acRefresh->trigger();
    EXPECT_EQ(Row(report, 0)[3], "1234ABCD");
    EXPECT_EQ(report.ListView->topLevelItemCount(), 4);
    // No report asked or told anything.
    EXPECT_TRUE(boxes_->Asked().empty());
}

TEST_F(ReportsTest, FailureReportsShowAttemptsLastSeenAndBlackList) {
    const int id = AddCampaign("Card");
    // Device 3 is rejected twice and device 1 once. Device 2 is ignored once and device 4 three
    // times; device 3's two rejections stay below the black-list threshold.
    Send(3, id, 2);
    Send(3, id, 2);
    Send(1, id, 2);
    Send(2, id, 1);
    for (int i = 0; i < 3; ++i)
        Send(4, id, 1); // the third time onto the black list
    const auto lastSeen = [](int device) {
        return Stamp("select DEVICES_LAST_TIME from DEVICES where DEVICES_MAC = '" + Mac(device) + "'");
    };

    TfmRejected rejected(conn_);
    rejected.SetCampaign(id);
    // One row per device, with the number of attempts in the last column, so three rejections give
    // two rows.
    ASSERT_EQ(rejected.ListView->topLevelItemCount(), 2);
    EXPECT_EQ(Row(rejected, 0), QStringList({QString::fromStdString(Mac(1)), "phone 1", lastSeen(1), "1"}));
    EXPECT_EQ(Row(rejected, 1), QStringList({QString::fromStdString(Mac(3)), "phone 3", lastSeen(3), "2"}));

    TfmIgnored ignored(conn_);
    ignored.SetCampaign(id);
    // Devices 2 and 4 with attempt counts 1 and 3, in MAC order.
    EXPECT_EQ(Column(ignored, 0), QStringList({QString::fromStdString(Mac(2)), QString::fromStdString(Mac(4))}));
    EXPECT_EQ(Column(ignored, 3), QStringList({"1", "3"}));
    EXPECT_EQ(Column(ignored, 2), QStringList({lastSeen(2), lastSeen(4)}));

    TfmBl bl(conn_);
    bl.SetCampaign(id);
    // Only device 4 reached a third failure, so it alone is on the black list, with the time it
    // was put there.
    ASSERT_EQ(bl.ListView->topLevelItemCount(), 1);
    EXPECT_EQ(Row(bl, 0), QStringList({QString::fromStdString(Mac(4)), "phone 4",
                                       Stamp("select WORK_BLACK_LIST_DATE_TIME from WORK_BLACK_LIST")}));

    TfmHistory history(conn_);
    // The history report has no delete button at all.
    EXPECT_EQ(history.findChild<QPushButton*>("btDelete"), nullptr);
    history.SetCampaign(id);
    // Seven sends give seven HISTORY rows: three rejected, four ignored.
    ASSERT_EQ(history.ListView->topLevelItemCount(), 7);
    EXPECT_EQ(Column(history, 3).count("Rejected"), 3);
    EXPECT_EQ(Column(history, 3).count("Ignored"), 4);
    EXPECT_TRUE(boxes_->Asked().empty());
}

TEST_F(ReportsTest, DetailsGroupPerCampaignDeviceAndResultWithRejectedFirst) {
    const int a = AddCampaign("Alpha");
    const int b = AddCampaign("Beta");
    // Device 7 in Alpha has two rejections and one success, which become two grouped rows. In
    // Beta, device 7 is ignored and device 6 succeeds.
    Send(7, a, 2);
    Send(7, a, 2);
    Send(7, a, 0);
    Send(7, b, 1);
    Send(6, b, 0);

    TfmDetails details(conn_); // filled on creation
    ASSERT_EQ(details.ListView->topLevelItemCount(), 4);
    const QString seven = QString::fromStdString(Mac(7));
    const QString first = Stamp("select DEVICES_FIRST_TIME from DEVICES where DEVICES_MAC = '" + Mac(7) + "'");
    const QString last = Stamp("select DEVICES_LAST_TIME from DEVICES where DEVICES_MAC = '" + Mac(7) + "'");
    const QString appears =
        QString::number(Count("select DEVICES_COUNT from DEVICES where DEVICES_MAC = '" + Mac(7) + "'"));
    // The columns are campaign, MAC, name, COD in hex, first and last time seen, DEVICES_COUNT,
    // the group's count and the result name; Rejected comes before Success.
    EXPECT_EQ(Row(details, 0),
              QStringList({"Alpha", seven, "phone 7", "005A020C", first, last, appears, "2", "Rejected"}));
    EXPECT_EQ(Row(details, 1),
              QStringList({"Alpha", seven, "phone 7", "005A020C", first, last, appears, "1", "Success"}));
    EXPECT_EQ(Row(details, 2).mid(0, 2), QStringList({"Beta", QString::fromStdString(Mac(6))}));
    EXPECT_EQ(Row(details, 2)[8], "Success");
    EXPECT_EQ(Row(details, 3)[8], "Ignored");
}

TEST_F(ReportsTest, DeleteRemovesExactlyTheSelectedRecordAfterYes) {
    // Devices 1 to 3 are accepted with coupons 101 to 103. Devices 4 to 6 are rejected three times
    // each, so they are in REJECTED and on the black list. Devices 7 to 9 are ignored, which gives
    // every report three rows.
    const int id = AddCampaign("Shop", 12);
    for (int d = 1; d <= 3; ++d)
        Send(d, id, 0, 100 + d);
    for (int d = 4; d <= 6; ++d)
        for (int i = 0; i < 3; ++i)
            Send(d, id, 2); // rejected three times: on the black list
    for (int d = 7; d <= 9; ++d)
        Send(d, id, 1);

    // An empty report offers no delete.
    TfmAccepted empty(conn_);
    // No campaign has this id, so the report is empty.
    empty.SetCampaign(id + 1000);
    EXPECT_FALSE(empty.acDelete->isEnabled());
    EXPECT_FALSE(empty.btDelete->isEnabled());
    // A disabled QAction does nothing when triggered, so no question may appear.
    empty.acDelete->trigger();
    EXPECT_TRUE(boxes_->Asked().empty());

    TfmAccepted accepted(conn_);
    TfmRejected rejected(conn_);
    TfmIgnored ignored(conn_);
    TfmBl bl(conn_);
    // Each report is paired with the table whose rows its delete must remove.
    const std::pair<TReportDialog*, const char*> reports[] = {
        {&accepted, "PROCESSED"}, {&rejected, "REJECTED"}, {&ignored, "IGNORED"}, {&bl, "WORK_BLACK_LIST"}};
    accepted.SetCampaign(id);
    rejected.SetCampaign(id);
    ignored.SetCampaign(id);
    bl.SetCampaign(id);
    for (const auto& [report, table] : reports) {
        SCOPED_TRACE(table);
        const std::string count = std::string("select count(*) from ") + table;
        ASSERT_EQ(report->ListView->topLevelItemCount(), 3);
        // Nothing is selected yet, so delete stays off until Select.
        EXPECT_FALSE(report->acDelete->isEnabled());
        const QStringList before = Column(*report, 0);
        Select(*report, 1);
        EXPECT_TRUE(report->acDelete->isEnabled());
        EXPECT_TRUE(report->btDelete->isEnabled());
        // The record id behind the second row, used below to check that this very record is gone.
        const int chosen = TReportDialog::RowId(report->ListView->topLevelItem(1));

        boxes_->Clear();
        // Answering No must leave both the table and the list unchanged, after exactly the one
        // delete question.
        boxes_->Answer(TMsgResult::No);
        report->acDelete->trigger();
        EXPECT_EQ(Shown(), QStringList{Str(STR_DELETE_DEVICE)});
        EXPECT_EQ(Count(count), 3);
        EXPECT_EQ(report->ListView->topLevelItemCount(), 3);

        boxes_->Answer(TMsgResult::Yes);
        // The button takes the same path as the action.
        report->btDelete->click();
        EXPECT_EQ(Count(count), 2);
        EXPECT_EQ(Count(count + " where " + table + "_ID = " + std::to_string(chosen)), 0);
        // The other two rows remain, in their old order.
        EXPECT_EQ(Column(*report, 0), QStringList({before[0], before[2]}));
        EXPECT_FALSE(report->acDelete->isEnabled());
        EXPECT_FALSE(report->IBTransaction.InTransaction());
    }
    // The delete touched nothing but its record.
    EXPECT_EQ(Count("select count(*) from HISTORY"), 3 + 9 + 3);
    EXPECT_EQ(boxes_->Unexpected(), 0);
}

TEST_F(ReportsTest, AfterADatabaseErrorTheNextRefreshAndDeleteWork) {
    const int id = AddCampaign("Shop");
    Send(1, id, 0);
    Send(2, id, 0);
    InstallCommitFault();
    TfmAccepted report(conn_);
    report.SetCampaign(id);
    ASSERT_EQ(report.ListView->topLevelItemCount(), 2);

    // A failed refresh shows no half list and leaves no transaction behind.
    CommitFault(true);
    // Called directly, a refresh lets the database error through.
    EXPECT_THROW(report.acRefreshExecute(), std::exception);
    CommitFault(false);
    EXPECT_FALSE(report.IBTransaction.InTransaction());
    // The list is emptied rather than left half filled.
    EXPECT_EQ(report.ListView->topLevelItemCount(), 0);
    report.acRefreshExecute();
    ASSERT_EQ(report.ListView->topLevelItemCount(), 2);

    // A failed delete keeps the record and its row.
    Select(report, 0);
    boxes_->Answer(TMsgResult::Yes);
    CommitFault(true);
    // The delete's commit is refused, so the record and the row stay.
    EXPECT_THROW(report.acDeleteExecute(), std::exception);
    CommitFault(false);
    EXPECT_FALSE(report.IBTransaction.InTransaction());
    EXPECT_EQ(report.ListView->topLevelItemCount(), 2);
    EXPECT_EQ(Count("select count(*) from PROCESSED"), 2);

    // From the button the error is shown, not thrown.
    boxes_->Clear();
    CommitFault(true);
    // The button path catches the error and shows it in one error box.
    report.btRefresh->click();
    CommitFault(false);
    ASSERT_EQ(boxes_->Asked().size(), 1u);
    EXPECT_EQ(boxes_->Asked()[0].type, TMsgDlgType::Error);
    // The box carries the trigger's exception text.
    EXPECT_TRUE(boxes_->Asked()[0].text.contains("commit refused")) << boxes_->Asked()[0].text.toStdString();

    report.btRefresh->click();
    ASSERT_EQ(report.ListView->topLevelItemCount(), 2);
    Select(report, 0);
    boxes_->Answer(TMsgResult::Yes);
    report.acDelete->trigger();
    EXPECT_EQ(report.ListView->topLevelItemCount(), 1);
    EXPECT_EQ(Count("select count(*) from PROCESSED"), 1);

    // The chart the same way.
    CommitFault(true);
    // The chart fills itself on creation, so a refused commit makes its constructor throw.
    EXPECT_THROW(TfmChart{conn_}, std::exception);
    CommitFault(false);
    TfmChart chart(conn_);
    ASSERT_EQ(chart.CampChart->chart()->series().size(), 1);
    boxes_->Clear();
    CommitFault(true);
    chart.btRefresh->click();
    CommitFault(false);
    EXPECT_EQ(boxes_->Asked().size(), 1u);
    // A failed chart refresh leaves no lines and no open transaction.
    EXPECT_TRUE(chart.CampChart->chart()->series().isEmpty());
    EXPECT_FALSE(chart.IBTransaction.InTransaction());
    chart.acRefresh->trigger();
    EXPECT_EQ(chart.CampChart->chart()->series().size(), 1);
    // The trigger and the sequence are dropped at the end.
    RemoveCommitFault();
}

TEST_F(ReportsTest, ChartDrawsOneLinePerCampaignAndRefreshReplacesThem) {
    // Gives the y values of a line series in point order, one per result category.
    const auto points = [](QAbstractSeries* s) {
        QList<qreal> ys;
        for (const QPointF& p : static_cast<QLineSeries*>(s)->points())
            ys << p.y();
        return ys;
    };
    {
        // With no campaigns the chart draws no line.
        TfmChart none(conn_);
        EXPECT_TRUE(none.CampChart->chart()->series().isEmpty());
    }
    const int shop = AddCampaign("Shop");
    const int card = AddCampaign("Card");
    // Two campaigns with the same name each get a line of their own.
    AddCampaign("Twin");
    AddCampaign("Twin");
    Send(1, shop, 0);
    Send(2, shop, 0);
    Send(3, shop, 1);
    Send(1, card, 2);
    // A result this station never writes, from an older or foreign writer: not counted.
    Exec("alter table HISTORY drop constraint CHK_HISTORY_RESULT");
    Exec("insert into HISTORY (HISTORY_ID, HISTORY_CAMPAIGNS_ID, HISTORY_DEVICES_ID, HISTORY_DATE_TIME, "
         "HISTORY_RESULT) select 99999, " +
         std::to_string(shop) +
         ", DEVICES_ID, current_timestamp, 5 from DEVICES "
         "where DEVICES_MAC = '" +
         Mac(1) + "'");

    TfmChart chart(conn_);
    QChart* c = chart.CampChart->chart();
    EXPECT_TRUE(c->legend()->isVisible());
    // The lines are ordered by name. Card's single rejection gives {0, 0, 1} and Shop's two
    // successes and one ignore give {2, 1, 0}; the inserted result 5 adds nothing.
    ASSERT_EQ(c->series().size(), 4);
    EXPECT_EQ(c->series()[0]->name(), "Card");
    EXPECT_EQ(points(c->series()[0]), QList<qreal>({0, 0, 1}));
    EXPECT_EQ(c->series()[1]->name(), "Shop");
    EXPECT_EQ(points(c->series()[1]), QList<qreal>({2, 1, 0}));
    EXPECT_EQ(c->series()[2]->name(), "Twin");
    EXPECT_EQ(c->series()[3]->name(), "Twin");
    EXPECT_EQ(points(c->series()[3]), QList<qreal>({0, 0, 0}));
    const auto axes = c->axes(Qt::Horizontal);
    ASSERT_EQ(axes.size(), 1);
    // The category order fixes the meaning of each y value: Success, Ignored, Rejected.
    EXPECT_EQ(static_cast<QBarCategoryAxis*>(axes[0])->categories(), QStringList({"Success", "Ignored", "Rejected"}));

    // The history report names the foreign result.
    TfmHistory history(conn_);
    history.SetCampaign(shop);
    EXPECT_EQ(Column(history, 3).count("Unknown"), 1);
    // The foreign row goes and the constraint comes back.
    Exec("delete from HISTORY where HISTORY_RESULT not between 0 and 2");
    Exec("alter table HISTORY add constraint CHK_HISTORY_RESULT check (HISTORY_RESULT between 0 and 2)");

    // New sends and a new campaign: the series are replaced, not added to.
    QPointer<QAbstractSeries> old = c->series()[0];
    Send(4, card, 0);
    AddCampaign("Extra");
    chart.acRefresh->trigger();
    EXPECT_TRUE(old.isNull());
    ASSERT_EQ(c->series().size(), 5);
    // Card gains a success, giving {1, 0, 1}. Extra sorts between Card and Shop, which is why five
    // lines are expected.
    EXPECT_EQ(points(c->series()[0]), QList<qreal>({1, 0, 1}));
    EXPECT_EQ(c->series()[1]->name(), "Extra");
    EXPECT_TRUE(boxes_->Asked().empty());
}

using TSlowReport = tavtest::TSlowReport<2>;

TEST_F(ReportsTest, ALongReadKeepsTheWindowAndTheSharedAttachmentFreeAndCanBeCancelled) {
    std::unique_ptr<PrivateServer> server;
    ASSERT_NO_THROW(server = std::make_unique<PrivateServer>());
    const std::unique_ptr<ibx::TIBDatabase> station = server->Connect();
    // The reads below run longer than this two-second call time-out.
    station->SetCallTimeout(std::chrono::seconds(2));
    ibx::TIBTransaction tr;
    tr.SetDefaultDatabase(station.get());
    ibx::TIBQuery quick;
    quick.SetTransaction(&tr);
    quick.SetSQL("select count(*) from rdb$types");
    // While a read runs: the window's timer ticks and each tick's query on the shared attachment
    // takes this long at most.
    int ticks = 0;
    qint64 slowest = 0;
    QTimer tick;
    // Each tick runs a short query on the same attachment as the report, in its own transaction,
    // and keeps the slowest time.
    QObject::connect(&tick, &QTimer::timeout, [&] {
        ++ticks;
        QElapsedTimer t;
        t.start();
        EXPECT_NO_THROW({
            tr.StartTransaction();
            quick.Open();
            EXPECT_GT(quick.Fields(0).AsInteger(), 0);
            tr.Commit();
        });
        slowest = std::max(slowest, t.elapsed());
    });
    tick.start(100);

    TSlowReport report(station.get());
    QElapsedTimer clock;
    clock.start();
    report.acRefreshExecute();
    const qint64 took = clock.elapsed();
    // The read takes longer than the time-out, yet no call is cut (see CallsCut below).
    EXPECT_GT(took, 3000); // longer than the call time-out
    ASSERT_EQ(report.ListView->topLevelItemCount(), 1);
    EXPECT_GT(report.ListView->topLevelItem(0)->text(0).toLongLong(), 1000000);
    // At 100 ms per tick, more than half the ticks must have fired (e.g. more than 20 in 4000 ms),
    // so the event loop kept running during the read.
    EXPECT_GT(ticks, took / 200);
    EXPECT_LT(slowest, 500);
    EXPECT_FALSE(report.btCancel->isVisibleTo(&report));

    // Cancelled from its button a second into the read; a Refresh meanwhile is ignored.
    QTimer::singleShot(1000, &report, [&] {
        EXPECT_TRUE(report.btCancel->isVisibleTo(&report));
        EXPECT_EQ(report.laStatus->text(), Str(STR_READING_REPORT));
        EXPECT_FALSE(report.btRefresh->isEnabled());
        report.acRefreshExecute();
        clock.restart();
        report.btCancel->click();
    });
    report.btRefresh->click();
    EXPECT_LT(clock.elapsed(), 1000);
    // A cancelled read leaves an empty list, no status text and Refresh enabled again.
    EXPECT_EQ(report.ListView->topLevelItemCount(), 0);
    EXPECT_TRUE(report.laStatus->text().isEmpty());
    EXPECT_TRUE(report.btRefresh->isEnabled());

    // Closing cancels too; a dialog that goes away during its read ends it first.
    clock.restart();
    // Close is clicked half a second into the read, and the read returns with nothing.
    QTimer::singleShot(500, &report, [&] { report.btClose->click(); });
    report.acRefreshExecute();
    EXPECT_EQ(report.ListView->topLevelItemCount(), 0);
    auto* gone = new TSlowReport(station.get());
    // gone is the timer's context and is deleted during its own read; acRefreshExecute still
    // returns.
    QTimer::singleShot(500, gone, [gone] { delete gone; });
    gone->acRefreshExecute();
    // Both reads are ended within two seconds of the restart.
    EXPECT_LT(clock.elapsed(), 2000);

    EXPECT_TRUE(boxes_->Asked().empty());
    EXPECT_TRUE(station->Connected());
    EXPECT_EQ(station->CallsCut(), 0u);
    tick.stop();

    // A report the server works on past the window's ceiling of six bounds before its first row is
    // waited for: it is off the window's thread, and the operator has Cancel.
    station->SetCallTimeout(std::chrono::seconds(1));
    static const TReportSpec working{
        "fmWorking",
        "Working",
        "Working",
        "execute block returns (n integer) as declare t timestamp; begin t = cast('now' as timestamp); "
        "while (datediff(millisecond from t to cast('now' as timestamp)) < 8000) do begin end n = 7; suspend; end",
        false,
        nullptr,
        nullptr,
        {{"Rows", 80}},
        [](const ibx::TIBQuery& q) { return QStringList{FieldDecimal(q, "n")}; }};
    // A local dialog class that gives TReportDialog the working spec.
    struct TWorkingReport : TReportDialog {
        explicit TWorkingReport(ibx::TIBDatabase* db) : TReportDialog(working, db, nullptr) {}
    } long_(station.get());
    clock.restart();
    long_.acRefreshExecute();
    // The block waits eight seconds before its single row, n = 7.
    EXPECT_GT(clock.elapsed(), 7500);
    ASSERT_EQ(long_.ListView->topLevelItemCount(), 1);
    EXPECT_EQ(long_.ListView->topLevelItem(0)->text(0), "7");
    EXPECT_TRUE(boxes_->Asked().empty());
}

TEST_F(ReportsTest, ACancelDuringTheAttachToAServerThatDoesNotAnswerReturnsAtOnce) {
    std::unique_ptr<PrivateServer> server;
    ASSERT_NO_THROW(server = std::make_unique<PrivateServer>());
    TcpRelay relay(server->Port());
    // The station attaches through the relay rather than to the server's port.
    relay.PassFirstAnswers(1);
    ibx::TIBDatabase station;
    station.SetDatabaseName(relay.Server() + ":" + server->Path());
    station.SetParams(server->Connect()->Params());
    // The cancel must come long before this five-second connect time-out.
    station.SetConnectTimeout(5);
    TSlowReport report(&station);
    QElapsedTimer clock;
    QTimer::singleShot(500, &report, [&] {
        clock.start();
        report.btCancel->click();
    });
    report.acRefreshExecute();
    // Cancel half a second into the attach must return in under 200 ms.
    EXPECT_LT(clock.elapsed(), 200);
    EXPECT_EQ(report.ListView->topLevelItemCount(), 0);
    // A dialog that goes during its attach waits for nothing either.
    auto* gone = new TSlowReport(&station);
    // The lambda captures clock by reference and the dialog pointer by value, and deletes the
    // dialog during its attach.
    QTimer::singleShot(500, gone, [&, gone] {
        clock.restart();
        delete gone;
    });
    gone->acRefreshExecute();
    EXPECT_LT(clock.elapsed(), 200);
    EXPECT_TRUE(boxes_->Asked().empty());
}
