// The white and black lists: the dialog's one transaction, rows as the database gives them,
// the entry dialog's MAC edit, a failing delete, and how the station matches list entries.
#include "ModalSteps.h"
#include "QtTestApp.h"
#include "ScopedEnv.h"
#include "TestDatabase.h"
#include "window/devicelist.h"
#include "dialogs/msgbox.h"
#include "text/translation.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QPushButton>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

namespace {

// Each test gets a temporary translation file, a test database connection and a transaction for
// setup and checks that is separate from the dialog's own. Because of nowait, a lock conflict with
// the dialog's open transaction fails at once instead of hanging the test.
class DeviceListTest : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureQApplication();
        ASSERT_TRUE(home.isValid());
        Translator().SetFileName(home.filePath("langs.dat"));
        conn = testDb.Connect();
        tr.SetDefaultDatabase(conn.get());
        tr.SetParams({"read_committed", "rec_version", "nowait"});
    }
    void TearDown() override { Translator().SetFileName(QString()); }

    // Statements and reads on a connection of their own, committed at once.
    void Exec(const std::string& sql) {
        // The transaction is started and committed around each statement, so the rows are visible
        // to a dialog opened afterwards.
        tr.StartTransaction();
        ibx::TIBQuery q;
        q.SetTransaction(&tr);
        q.SetSQL(sql);
        q.ExecSQL();
        tr.Commit();
    }
    QStringList Rows(const std::string& table) {
        tr.StartTransaction();
        ibx::TIBQuery q;
        q.SetTransaction(&tr);
        // Column names are built from the table name, so both lists share one query shape. Rows
        // come back in ID order as MAC=ENABLED text, for example (00:00:00:00:00:01)=1.
        q.SetSQL("select " + table + "_MAC, " + table + "_ENABLED from " + table + " order by " + table + "_ID");
        QStringList out;
        for (q.Open(); !q.Eof(); q.Next())
            out << QString::fromStdString(q.Fields(0).AsString()) + "=" + QString::number(q.Fields(1).AsInteger());
        q.Close();
        tr.Commit();
        return out;
    }
    // Turns each top-level row into MAC|name|enabled text, for example (00:BB:00:00:00:00)|Off|No,
    // so a whole list can be compared at once.
    static QStringList Shown(const TfmDeviceList& d) {
        QStringList out;
        for (int i = 0; i < d.ListView->topLevelItemCount(); ++i) {
            const QTreeWidgetItem* it = d.ListView->topLevelItem(i);
            out << it->text(0) + "|" + it->text(1) + "|" + it->text(2);
        }
        return out;
    }
    // Adds one entry through the dialog's Add and the entry dialog.
    static void Add(TfmDeviceList& d, const QString& mac, const QString& name, bool enabled = true) {
        // The entry dialog is modal, so its step is registered before acAdd fires and runs once
        // the dialog opens; Done confirms it ran. A new entry must start with EntryId 0 and
        // Enabled checked.
        tavtest::ModalSteps steps;
        steps.Then<TfmEditDevice>([&](TfmEditDevice& e) {
            EXPECT_EQ(e.EntryId, 0);
            EXPECT_TRUE(e.cbEnabled->isChecked());
            e.edMAC->setText(mac);
            e.edName->setText(name);
            e.cbEnabled->setChecked(enabled);
            e.btOK->click();
        });
        d.acAdd->trigger();
        EXPECT_TRUE(steps.Done());
    }

    QTemporaryDir home;
    tavlin::test::TestDatabase testDb;
    std::unique_ptr<ibx::TIBDatabase> conn;
    ibx::TIBTransaction tr;
    TMessageBoxScript boxes;
};

TEST_F(DeviceListTest, CancelRollsBackEveryChangeOfTheDialogAndOkCommitsThem) {
    // The same scenario runs for both lists, each starting from one seeded row that is committed
    // before the dialog opens.
    for (const bool white : {true, false}) {
        const std::string table = white ? "WHITE_LIST" : "BLACK_LIST";
        Exec("insert into " + table + " (" + table + "_MAC, " + table + "_ENABLED) values ('(00:00:00:00:00:01)', 1)");
        const QStringList before = Rows(table);
        // A fresh list dialog is built for each run, so the cancel run and the OK run each begin a
        // new transaction of their own.
        const auto open = [&]() -> std::unique_ptr<TfmDeviceList> {
            if (white)
                return std::make_unique<TfmWhiteList>(conn.get());
            return std::make_unique<TfmBlackList>(conn.get());
        };
        {
            auto d = open();
            EXPECT_EQ(d->objectName(), white ? "fmWhiteList" : "fmBlackList");
            d->show();
            Add(*d, "(00:1E:3A:47:9C:42)", "Marta");
            Add(*d, "(00:1E:3A:47:9C:43)", "Tomas");
            // The first row's delete runs in the same transaction.
            d->ListView->setCurrentItem(d->ListView->topLevelItem(0));
            // Answers are queued before the action because the confirmation is asked inside
            // trigger. The seed row plus two adds makes three rows, and the delete leaves two.
            boxes.Answer(TMsgResult::Yes);
            d->acDelete->trigger();
            ASSERT_EQ(d->ListView->topLevelItemCount(), 2);
            // No keeps the dialog open with its rows.
            boxes.Answer(TMsgResult::No);
            // The first Cancel consumes the No.
            d->btCancel->click();
            EXPECT_TRUE(d->isVisible());
            EXPECT_EQ(d->ListView->topLevelItemCount(), 2);
            boxes.Answer(TMsgResult::Yes);
            d->btCancel->click();
            EXPECT_FALSE(d->isVisible());
            EXPECT_EQ(d->result(), QDialog::Rejected);
            // The boxes are the delete confirmation and then two discard warnings; index 1 is the
            // first warning.
            ASSERT_EQ(boxes.Asked().size(), 3u);
            EXPECT_EQ(boxes.Asked()[1].text, "All the changes you made will be discarded. Are you sure you want to "
                                             "discard all the changes?");
            EXPECT_EQ(boxes.Asked()[1].type, TMsgDlgType::Warning);
        }
        // Equal to before: both adds and the delete were rolled back together.
        EXPECT_EQ(Rows(table), before) << table;
        {
            auto d = open();
            d->show();
            // OK commits without a prompt, and the unchecked entry is stored with ENABLED set to
            // 0.
            Add(*d, "(00:1E:3A:47:9C:44)", "Orbit", false);
            d->btOK->click();
            EXPECT_FALSE(d->isVisible());
        }
        EXPECT_EQ(Rows(table), before + QStringList{"(00:1E:3A:47:9C:44)=0"}) << table;
        EXPECT_EQ(boxes.Unexpected(), 0);
        // Clears both the record and the queue, so the second list's counts start from zero.
        boxes.Clear();
    }
}

TEST_F(DeviceListTest, RowsShowTheDatabaseAndEditsKeepADisabledEntryDisabled) {
    Exec("insert into WHITE_LIST (WHITE_LIST_ID, WHITE_LIST_MAC, WHITE_LIST_NAME, WHITE_LIST_ENABLED) "
         "values (100, '(00:BB:00:00:00:00)', 'Off', 0)");
    TfmWhiteList d(conn.get());
    d.show();
    // The disabled row shows No. With no current row, Edit and Delete stay disabled.
    EXPECT_EQ(Shown(d), QStringList{"(00:BB:00:00:00:00)|Off|No"});
    EXPECT_FALSE(d.acEdit->isEnabled());
    EXPECT_FALSE(d.acDelete->isEnabled());

    // New rows go to the end with the id the database gave them, until a refresh sorts by MAC.
    Add(d, "(00:CC:00:00:00:00)", "C");
    Add(d, "(00:AA:00:00:00:00)", "A");
    EXPECT_EQ(Shown(d),
              (QStringList{"(00:BB:00:00:00:00)|Off|No", "(00:CC:00:00:00:00)|C|Yes", "(00:AA:00:00:00:00)|A|Yes"}));
    // RowId reads the id kept on the item; the two adds received distinct positive ids.
    const int idA = TfmDeviceList::RowId(d.ListView->topLevelItem(2));
    EXPECT_GT(idA, 0);
    EXPECT_NE(idA, TfmDeviceList::RowId(d.ListView->topLevelItem(1)));
    // Refresh reloads the rows sorted by MAC, and each id stays with its row: A moves from third
    // place to first.
    d.acRefresh->trigger();
    EXPECT_EQ(Shown(d),
              (QStringList{"(00:AA:00:00:00:00)|A|Yes", "(00:BB:00:00:00:00)|Off|No", "(00:CC:00:00:00:00)|C|Yes"}));
    EXPECT_EQ(TfmDeviceList::RowId(d.ListView->topLevelItem(0)), idA);

    // Editing the disabled row opens it unchecked; OK unchanged stores 0 and keeps "No".
    d.ListView->setCurrentItem(d.ListView->topLevelItem(1));
    // Selecting a row enables Edit.
    EXPECT_TRUE(d.acEdit->isEnabled());
    tavtest::ModalSteps steps;
    steps.Then<TfmEditDevice>([](TfmEditDevice& e) {
        EXPECT_EQ(e.objectName(), "fmEditDeviceWL");
        EXPECT_EQ(e.EntryId, 100);
        EXPECT_EQ(e.edMAC->text(), "(00:BB:00:00:00:00)");
        EXPECT_EQ(e.edName->text(), "Off");
        EXPECT_FALSE(e.cbEnabled->isChecked());
        e.edName->setText("Still off");
        e.btOK->click();
    });
    d.acEdit->trigger();
    EXPECT_TRUE(steps.Done());
    EXPECT_EQ(Shown(d)[1], "(00:BB:00:00:00:00)|Still off|No");
    // Cancel in the entry dialog leaves the row alone.
    tavtest::ModalSteps cancel;
    // The name is changed and then cancelled, so the row must still read Still off.
    cancel.Then<TfmEditDevice>([](TfmEditDevice& e) {
        e.edName->setText("changed");
        e.btCancel->click();
    });
    d.acEdit->trigger();
    EXPECT_EQ(Shown(d)[1], "(00:BB:00:00:00:00)|Still off|No");
    // OK commits. The ID-ordered read puts the seeded id 100 last, after the two ids the database
    // assigned.
    d.btOK->click();
    EXPECT_EQ(Rows("WHITE_LIST"),
              (QStringList{"(00:CC:00:00:00:00)=1", "(00:AA:00:00:00:00)=1", "(00:BB:00:00:00:00)=0"}));
    // Adding, editing and committing asked no questions.
    EXPECT_TRUE(boxes.Asked().empty());
}

// 19 characters is the length of a parenthesised address such as (AA:BB:CC:DD:EE:FF).
TEST_F(DeviceListTest, MacEditUpperCasesTypingAndPasteAndStopsAtNineteen) {
    TfmBlackList list(conn.get());
    tavtest::ModalSteps steps;
    QString typed, pasted, mixed;
    // Typed lowercase letters come out upper-cased, and the trailing x is refused at 19
    // characters. A 25-character paste is cut to its first 19.
    steps.Then<TfmEditDevice>([&](TfmEditDevice& e) {
        EXPECT_EQ(e.objectName(), "fmEditDeviceBL");
        QTest::keyClicks(e.edMAC, "(00:1e:3a:47:9c:4b)x");
        typed = e.edMAC->text();
        e.edMAC->clear();
        QGuiApplication::clipboard()->setText("(aa:bb:cc:dd:ee:ff)(11:22");
        e.edMAC->paste();
        pasted = e.edMAC->text();
        // A paste into a full edit adds nothing.
        e.edMAC->setCursorPosition(3);
        e.edMAC->paste();
        mixed = e.edMAC->text();
        e.btOK->click();
    });
    // The lambda runs while acAdd's modal dialog is open, so the captured strings are checked only
    // after trigger returns.
    list.acAdd->trigger();
    EXPECT_EQ(typed, "(00:1E:3A:47:9C:4B)");
    EXPECT_EQ(pasted, "(AA:BB:CC:DD:EE:FF)");
    EXPECT_EQ(mixed, "(AA:BB:CC:DD:EE:FF)");
    list.btOK->click();
    EXPECT_EQ(Rows("BLACK_LIST"), QStringList{"(AA:BB:CC:DD:EE:FF)=1"});
}

TEST_F(DeviceListTest, FailingProceduresKeepTheirDialogsAndRowsAndShowTheDatabaseMessage) {
    // The trigger raises this exception on deleting a row named keep, so the dialog's delete fails
    // with that text.
    Exec("create exception E_KEEP 'This entry is protected'");
    Exec("create trigger WHITE_LIST_KEEP for WHITE_LIST before delete as begin "
         "if (old.WHITE_LIST_NAME = 'keep') then exception E_KEEP; end");
    Exec("insert into WHITE_LIST (WHITE_LIST_MAC, WHITE_LIST_NAME) values ('(00:00:00:00:00:01)', 'keep')");
    Exec("insert into WHITE_LIST (WHITE_LIST_MAC, WHITE_LIST_NAME) values ('(00:00:00:00:00:02)', 'drop')");
    TfmWhiteList d(conn.get());
    d.show();
    d.ListView->setCurrentItem(d.ListView->topLevelItem(0));
    // Yes confirms the delete. The delete then fails, and a second box, an error, carries the
    // database's exception text while both rows stay.
    boxes.Answer(TMsgResult::Yes);
    d.acDelete->trigger();
    ASSERT_EQ(boxes.Asked().size(), 2u);
    EXPECT_EQ(boxes.Asked()[0].text, "Are you sure you want to delete selected device?");
    EXPECT_EQ(boxes.Asked()[0].type, TMsgDlgType::Confirmation);
    EXPECT_EQ(boxes.Asked()[1].type, TMsgDlgType::Error);
    EXPECT_TRUE(boxes.Asked()[1].text.contains("This entry is protected")) << boxes.Asked()[1].text.toStdString();
    EXPECT_EQ(d.ListView->topLevelItemCount(), 2);
    // No deletes nothing; the dialog stays usable for the next row.
    boxes.Clear();
    boxes.Answer(TMsgResult::No);
    d.acDelete->trigger();
    EXPECT_EQ(d.ListView->topLevelItemCount(), 2);
    // Row 1 is the drop entry, which the trigger lets through.
    d.ListView->setCurrentItem(d.ListView->topLevelItem(1));
    boxes.Answer(TMsgResult::Yes);
    d.acDelete->trigger();
    EXPECT_EQ(Shown(d), QStringList{"(00:00:00:00:00:01)|keep|Yes"});

    // An entry the procedure refuses: the entry dialog stays open with the error, and a corrected
    // name goes through.
    Exec("create trigger WHITE_LIST_REFUSE for WHITE_LIST before insert as begin "
         "if (new.WHITE_LIST_NAME = 'refused') then exception E_KEEP; end");
    // Both failures are set up, so only the entry dialog's boxes are recorded from here on.
    boxes.Clear();
    tavtest::ModalSteps steps;
    bool stayed = false;
    // All of this happens within one opening: the first OK fails and leaves the dialog visible,
    // then the corrected name saves and closes it. Only one error box results.
    steps.Then<TfmEditDevice>([&](TfmEditDevice& e) {
        e.edMAC->setText("(00:00:00:00:00:03)");
        e.edName->setText("refused");
        e.btOK->click();
        stayed = e.isVisible();
        e.edName->setText("short");
        e.btOK->click();
    });
    d.acAdd->trigger();
    EXPECT_TRUE(stayed);
    ASSERT_EQ(boxes.Asked().size(), 1u);
    EXPECT_EQ(boxes.Asked()[0].type, TMsgDlgType::Error);
    // Two rows remain: keep and the newly added short entry.
    EXPECT_EQ(Shown(d).size(), 2);
    d.btOK->click();
    // After commit the table holds keep and the new entry; the deleted drop row is gone.
    EXPECT_EQ(Rows("WHITE_LIST"), (QStringList{"(00:00:00:00:00:01)=1", "(00:00:00:00:00:03)=1"}));
}

TEST_F(DeviceListTest, EntryNameStopsAtEightyAndAnEmptyMacIsRefusedByName) {
    TfmWhiteList d(conn.get());
    tavtest::ModalSteps steps;
    QString typed;
    bool stayed = false;
    steps.Then<TfmEditDevice>([&](TfmEditDevice& e) {
        // setText with 100 characters is cut to 80, and a further typed key adds nothing.
        e.edName->setText(QString(100, QLatin1Char('n')));
        QTest::keyClicks(e.edName, "x");
        typed = e.edName->text();
        // The MAC is still empty here, which gives the first refusal.
        e.btOK->click();
        e.edMAC->setText(" \t  "); // blanks are no address either
        e.btOK->click();
        stayed = e.isVisible();
        e.edMAC->setText("(00:00:00:00:00:04)");
        e.btOK->click();
        if (e.isVisible()) // refused: fail the checks below rather than wait here
            e.reject();
    });
    d.acAdd->trigger();
    EXPECT_TRUE(steps.Done());
    EXPECT_EQ(typed, QString(80, QLatin1Char('n')));
    EXPECT_TRUE(stayed);
    // The empty MAC and the all-blank MAC are refused with the same message naming the field.
    ASSERT_EQ(boxes.Asked().size(), 2u);
    EXPECT_EQ(boxes.Asked()[0].text, "\"MAC\" must not be empty.");
    EXPECT_EQ(boxes.Asked()[1].text, "\"MAC\" must not be empty.");
    d.btOK->click();
    EXPECT_EQ(Rows("WHITE_LIST"), QStringList{"(00:00:00:00:00:04)=1"});
}

// The station's check of a phone against the lists, on the procedure the senders call.
class ListMatchingTest : public tavlin::test::DatabaseSuite {
protected:
    // Calls CHECK_DEVICE for campaign 1 and a fixed dongle, then reads STATUS. DEVICE_LOCKS is
    // emptied after every call, so each check of a phone starts without locks from the call
    // before.
    static int Check(const std::string& mac) {
        auto& sp = Call("CHECK_DEVICE", {{"MAC", ibx::TValue(mac)},
                                         {"CAMPAIGN_ID", ibx::TValue(std::int64_t(1))},
                                         {"DONGLE_MAC", ibx::TValue(std::string("(00:11:22:33:44:55)"))}});
        const int status = sp.ParamByName("STATUS").AsInteger();
        Exec("delete from DEVICE_LOCKS");
        return status;
    }
};

TEST_F(ListMatchingTest, EntriesMatchWhateverTheirCaseParenthesesSeparatorsAndBlanks) {
    Exec("insert into CAMPAIGNS (CAMPAIGNS_ID, CAMPAIGNS_NAME, CAMPAIGNS_TYPE, CAMPAIGNS_SCHEDULE) "
         "values (1, 'c', 0, 0)");
    // Five spellings of consecutive addresses ending 42 to 46: lower case, dashes, spaces with
    // outer blanks, no separators, and the parenthesised form.
    const char* const entries[] = {"00:1e:3a:47:9c:42", "00-1E-3A-47-9C-43", " 00 1e 3a 47 9c 44 ", "001E3A479C45",
                                   "(00:1E:3A:47:9C:46)"};
    for (const char* list : {"BLACK_LIST", "WHITE_LIST"}) {
        const bool black = std::string(list) == "BLACK_LIST";
        // Only the list under test is switched on in SETTINGS.
        Exec(std::string("update SETTINGS set SETTINGS_USE_BL = ") + (black ? "1" : "0") +
             ", SETTINGS_USE_WL = " + (black ? "0" : "1"));
        Exec(std::string("delete from ") + list);
        for (const char* e : entries)
            Exec(std::string("insert into ") + list + " (" + list + "_MAC) values ('" + e + "')");
        Exec(std::string("insert into ") + list + " (" + list + "_MAC, " + list +
             "_ENABLED) values ('00:1e:3a:47:9c:47', 0)");
        // STATUS for a listed phone is 1 on the black list and 5 on the white list. For an
        // unlisted phone it is 5 on the black list and 2 on the white list.
        const int listed = black ? 1 : 5, unlisted = black ? 5 : 2;
        for (int last = 0x42; last <= 0x46; ++last) {
            char mac[32];
            // %02X gives upper-case hex, so 0x42 becomes (00:1E:3A:47:9C:42), matching every
            // spelling above.
            std::snprintf(mac, sizeof mac, "(00:1E:3A:47:9C:%02X)", last);
            EXPECT_EQ(Check(mac), listed) << list << " " << mac;
        }
        // A disabled entry, a near miss and a different phone are not on the list.
        EXPECT_EQ(Check("(00:1E:3A:47:9C:47)"), unlisted) << list;
        // The 47 entry exists but is disabled, 4F is one digit off, and 01:... differs in the
        // first byte.
        EXPECT_EQ(Check("(00:1E:3A:47:9C:4F)"), unlisted) << list;
        EXPECT_EQ(Check("(01:1E:3A:47:9C:42)"), unlisted) << list;
        // The stored text stays as typed.
        EXPECT_EQ(Scalar(std::string("select count(*) from ") + list + " where " + list + "_MAC = '00:1e:3a:47:9c:42'")
                      .AsInteger(),
                  1);
        // PROCESSED is emptied before the other list is tried, as DEVICE_LOCKS is after each
        // check.
        Exec("delete from PROCESSED");
    }
}

} // namespace

namespace {

TEST_F(DeviceListTest, DialogsRenderOffscreen) {
    // Images are written next to the Firebird lock path, one file per dialog, named through the %1
    // placeholder.
    const QString out = QStringLiteral(TAVLIN_TEST_FIREBIRD_LOCK "/../lists-%1.png");
    // One row's name holds a quote doubled for SQL. The other row is stored as a bare lower-case
    // MAC and is disabled.
    Exec("insert into BLACK_LIST (BLACK_LIST_MAC, BLACK_LIST_NAME, BLACK_LIST_ENABLED) "
         "values ('(00:1E:3A:47:9C:01)', 'Marta''s phone', 1)");
    Exec("insert into BLACK_LIST (BLACK_LIST_MAC, BLACK_LIST_NAME, BLACK_LIST_ENABLED) "
         "values ('00:21:09:5b:e2:7a', 'Kestrel K810', 0)");
    TfmBlackList list(conn.get());
    // Selecting the first row before showing enables Edit, which opens that entry below.
    list.ListView->setCurrentItem(list.ListView->topLevelItem(0));
    list.show();
    const QImage shot = list.grab().toImage();
    EXPECT_EQ(list.windowTitle(), "Black List");
    EXPECT_EQ(list.laTitle->text(), "Manage the Black List");
    EXPECT_TRUE(shot.save(out.arg("blacklist")));
    tavtest::ModalSteps steps;
    steps.Then<TfmEditDevice>([&](TfmEditDevice& e) {
        EXPECT_TRUE(e.grab().toImage().save(out.arg("entry")));
        e.btCancel->click();
    });
    list.acEdit->trigger();
    EXPECT_TRUE(steps.Done());
    // A Yes is queued for any discard question that Cancel asks, so no box is left waiting for an
    // answer.
    boxes.Answer(TMsgResult::Yes);
    list.btCancel->click();
}

} // namespace
