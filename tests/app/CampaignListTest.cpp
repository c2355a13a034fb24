// The main window's campaign list on the embedded database.
#include "EditorTestSupport.h"
#include "window/campaignlist.h"
#include "campaigns/filecamp.h"
#include "text/strings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QTreeWidget>

using namespace tavlin::test;

namespace {

// Fixture giving every test a fresh four-column tree with a TCampaignList on it, and emptying
// CAMPAIGN_LOCKS and CAMPAIGNS so each test sees only the rows it inserts itself.
class CampaignListTest : public EditorSuite {
protected:
    void SetUp() override {
        EditorSuite::SetUp();
        tree_ = std::make_unique<QTreeWidget>();
        tree_->setColumnCount(4);
        list_ = std::make_unique<TCampaignList>(tree_.get(), conn_, tr_, nullptr);
        // Lock rows go first because each one names a campaign through
        // CAMPAIGN_LOCKS_CAMPAIGNS_ID; this way no lock is left pointing at a campaign that was
        // just removed.
        Exec("delete from CAMPAIGN_LOCKS");
        Exec("delete from CAMPAIGNS");
    }
    void TearDown() override {
        // The list was handed the tree's raw pointer, so the list is destroyed first, while that
        // widget still exists.
        list_.reset();
        tree_.reset();
        EditorSuite::TearDown();
    }
    // Returns the four column texts of top-level row i: name, type, schedule and enabled, in the
    // order the expectations below compare them. Row i must exist, because topLevelItem gives null
    // past the end.
    QStringList Row(int i) const {
        QTreeWidgetItem* item = tree_->topLevelItem(i);
        return {item->text(0), item->text(1), item->text(2), item->text(3)};
    }
    // Making a row current is how Edit and Delete are given their target in these tests.
    void Select(int i) { tree_->setCurrentItem(tree_->topLevelItem(i)); }

    std::unique_ptr<QTreeWidget> tree_;
    std::unique_ptr<TCampaignList> list_;
};

// Gives the text of a string key, so expectations compare against the same text the messages use
// instead of repeating literals.
QString Str(const StrKey& k) {
    return QString::fromUtf8(k.text);
}

} // namespace

// Type code 2 and schedule 1 have names, while -1 and 3 fall through to "Unknown"; the rows below
// rely on the same mapping.
TEST_F(CampaignListTest, RefreshShowsCodesAsTextsAndUnknownOnesAsUnknown) {
    EXPECT_EQ(CampaignTypeText(2), "Promotion");
    EXPECT_EQ(CampaignTypeText(-1), "Unknown");
    EXPECT_EQ(ScheduleText(1), "Date/time");
    EXPECT_EQ(ScheduleText(3), "Unknown");

    // Codes from a newer or foreign writer: the database of this station refuses them,
    // so the checks are lifted for the test.
    Exec("alter table CAMPAIGNS drop constraint CHK_CAMPAIGNS_TYPE");
    Exec("alter table CAMPAIGNS drop constraint CHK_CAMPAIGNS_SCHEDULE");
    Exec("insert into CAMPAIGNS (CAMPAIGNS_ID, CAMPAIGNS_NAME, CAMPAIGNS_TYPE, CAMPAIGNS_SCHEDULE, CAMPAIGNS_ENABLED) "
         "values (501, 'Zeta', 7, 9, 0)");
    Exec("insert into CAMPAIGNS (CAMPAIGNS_ID, CAMPAIGNS_NAME, CAMPAIGNS_TYPE, CAMPAIGNS_SCHEDULE, CAMPAIGNS_ENABLED) "
         "values (502, 'Alpha', 1, 2, 1)");
    // The refresh is expected to sort by name: Alpha (id 502) comes first although Zeta (id 501)
    // was inserted first with the lower id.
    list_->Refresh();
    ASSERT_EQ(tree_->topLevelItemCount(), 2);
    EXPECT_EQ(Row(0), QStringList({"Alpha", "Text", "Days of week", "Yes"}));
    // Zeta's type 7 and schedule 9 have no text, so both columns read Unknown, and
    // CAMPAIGNS_ENABLED 0 reads No.
    EXPECT_EQ(Row(1), QStringList({"Zeta", "Unknown", "Unknown", "No"}));
    // RowId maps a row back to its database id, here row 1 to Zeta's 501.
    EXPECT_EQ(TCampaignList::RowId(tree_->topLevelItem(1)), 501);

    // An unknown type cannot be opened for editing.
    Select(1);
    list_->Edit();
    EXPECT_EQ(Shown(), QStringList{Str(STR_UNSUPPORTED_CAMP_TYPE)});
    // The rows are deleted before the checks are added back, because Zeta's codes 7 and 9 would
    // violate them. This restores the table for later tests on the same database.
    Exec("delete from CAMPAIGNS");
    Exec("alter table CAMPAIGNS add constraint CHK_CAMPAIGNS_TYPE check (CAMPAIGNS_TYPE between 0 and 2)");
    Exec("alter table CAMPAIGNS add constraint CHK_CAMPAIGNS_SCHEDULE check (CAMPAIGNS_SCHEDULE between 0 and 2)");
}

TEST_F(CampaignListTest, AddAppendsAndEditUpdatesTheRowInPlace) {
    Exec("insert into CAMPAIGNS (CAMPAIGNS_ID, CAMPAIGNS_NAME, CAMPAIGNS_TYPE, CAMPAIGNS_SCHEDULE, "
         "CAMPAIGNS_FILE_NAME) values (601, 'Zulu', 1, 0, 'z.vcf')");
    list_->Refresh();
    QString editorClass;
    // The hook replaces the modal run: it records the editor's class, fills the fields and
    // accepts, so the list continues as if OK had been pressed.
    list_->ShowModalHook = [&](TCampEditor& ed) {
        editorClass = ed.metaObject()->className();
        // CampaignId 0 marks a new campaign, so Add sets a fresh name while Edit appends " 2" to
        // the loaded one, turning "Zulu" into "Zulu 2".
        if (ed.CampaignId == 0)
            ed.edCampaignName->setText("Alpha");
        else
            ed.edCampaignName->setText(ed.edCampaignName->text() + " 2");
        // Schedule index 1 shows in the row as "Date/time", and the cleared Enabled box shows as
        // "No".
        ed.cbSchedule->setCurrentIndex(1);
        ed.cbEnabled->setChecked(false);
        ed.accept();
        return ed.result();
    };
    list_->AddTextBased();
    ASSERT_EQ(tree_->topLevelItemCount(), 2);
    EXPECT_EQ(editorClass, "TfmTextCamp");
    EXPECT_EQ(Row(1), QStringList({"Alpha", "Text", "Date/time", "No"})); // at the end until the next refresh
    const int id = TCampaignList::RowId(tree_->topLevelItem(1));
    EXPECT_EQ(Text("select CAMPAIGNS_NAME from CAMPAIGNS where CAMPAIGNS_ID = " + std::to_string(id)), "Alpha");

    // Editing changes row 0 in place: the count stays 2.
    Select(0);
    list_->Edit();
    EXPECT_EQ(editorClass, "TfmTextCamp");
    EXPECT_EQ(Row(0), QStringList({"Zulu 2", "Text", "Date/time", "No"}));

    // A cancelled editor changes nothing.
    boxes_->Answer(TMsgResult::Yes);
    // A rejected editor leaves the count at 2. The Yes answer is queued for any question, and
    // Unexpected() at the end shows that none was left unanswered.
    list_->ShowModalHook = [](TCampEditor& ed) {
        ed.reject();
        return ed.result();
    };
    list_->AddPromotion();
    EXPECT_EQ(tree_->topLevelItemCount(), 2);
    // After a refresh, Alpha sorts ahead of "Zulu 2", so the added row moves from the end to the
    // front.
    list_->Refresh();
    EXPECT_EQ(Row(0)[0], "Alpha");
    EXPECT_EQ(boxes_->Unexpected(), 0);
}

TEST_F(CampaignListTest, DeleteAsksAndKeepsARunningCampaign) {
    Exec("insert into CAMPAIGNS (CAMPAIGNS_ID, CAMPAIGNS_NAME, CAMPAIGNS_TYPE, CAMPAIGNS_SCHEDULE) "
         "values (701, 'Busy', 0, 0)");
    Exec("insert into CAMPAIGNS (CAMPAIGNS_ID, CAMPAIGNS_NAME, CAMPAIGNS_TYPE, CAMPAIGNS_SCHEDULE) "
         "values (702, 'Free', 0, 0)");
    // A lock row on campaign 701 marks Busy as running, which Delete must respect.
    Exec("insert into CAMPAIGN_LOCKS (CAMPAIGN_LOCKS_ID, CAMPAIGN_LOCKS_CAMPAIGNS_ID, CAMPAIGN_LOCKS_DONGLE_MAC, "
         "CAMPAIGN_LOCKS_LOCK_TIME) values (1, 701, '(00:11:22:33:44:55)', current_timestamp)");
    list_->Refresh();
    ASSERT_EQ(tree_->topLevelItemCount(), 2);

    Select(0);
    // Answering No cancels the delete: both rows stay, and exactly one question was asked.
    boxes_->Answer(TMsgResult::No);
    list_->Delete();
    EXPECT_EQ(tree_->topLevelItemCount(), 2);
    ASSERT_EQ(boxes_->Asked().size(), 1u);
    EXPECT_EQ(boxes_->Asked()[0].text, Str(STR_DELETE_CAMPAIGN));

    boxes_->Clear();
    boxes_->Answer(TMsgResult::Yes);
    // With Yes, the running campaign still produces the running message after the question. Both
    // the tree row and the table row stay.
    list_->Delete();
    EXPECT_EQ(Shown(), QStringList({Str(STR_DELETE_CAMPAIGN), Str(STR_CAMPAIGN_RUNNING)}));
    EXPECT_EQ(tree_->topLevelItemCount(), 2);
    EXPECT_EQ(Row(0)[0], "Busy");
    EXPECT_EQ(Scalar("select count(*) from CAMPAIGNS").AsInteger(), 2);

    // Free has no lock, so it goes from both the tree and the table, and the selection is cleared.
    Select(1);
    boxes_->Answer(TMsgResult::Yes);
    list_->Delete();
    ASSERT_EQ(tree_->topLevelItemCount(), 1);
    EXPECT_EQ(Row(0)[0], "Busy");
    EXPECT_TRUE(Scalar("select CAMPAIGNS_NAME from CAMPAIGNS where CAMPAIGNS_ID = 702").IsNull());
    EXPECT_EQ(list_->Selected(), nullptr); // nothing left to edit or delete until a row is chosen
    EXPECT_EQ(boxes_->Unexpected(), 0);
}

TEST_F(CampaignListTest, CampaignDeletedElsewhereIsReportedAndLeavesTheListWithNothingStored) {
    Exec("insert into CAMPAIGNS (CAMPAIGNS_ID, CAMPAIGNS_NAME, CAMPAIGNS_TYPE, CAMPAIGNS_SCHEDULE, "
         "CAMPAIGNS_FILE_NAME) values (801, 'Alpha', 0, 0, 'a.3gp')");
    Exec("insert into CAMPAIGNS (CAMPAIGNS_ID, CAMPAIGNS_NAME, CAMPAIGNS_TYPE, CAMPAIGNS_SCHEDULE, "
         "CAMPAIGNS_FILE_NAME) values (802, 'Beta', 1, 0, 'b.vcf')");
    list_->Refresh();
    int opened = 0;
    list_->ShowModalHook = [&](TCampEditor& ed) {
        ++opened;
        ed.accept();
        return ed.result();
    };

    // Gone before Edit: no editor, the row goes.
    Exec("delete from CAMPAIGNS where CAMPAIGNS_ID = 801");
    Select(0);
    list_->Edit();
    EXPECT_EQ(opened, 0);
    EXPECT_EQ(Shown(), QStringList{Str(STR_CAMPAIGN_GONE)});
    ASSERT_EQ(tree_->topLevelItemCount(), 1);
    EXPECT_EQ(Row(0)[0], "Beta");
    EXPECT_EQ(list_->Selected(), nullptr);

    // Gone while its editor is open: OK says so, the editor closes, the row goes.
    list_->ShowModalHook = [&](TCampEditor& ed) {
        Exec("delete from CAMPAIGNS where CAMPAIGNS_ID = 802");
        ed.edCampaignName->setText("Beta 2");
        ed.accept();
        EXPECT_FALSE(ed.IBTransaction->InTransaction());
        return ed.result();
    };
    Select(0);
    list_->Edit();
    EXPECT_EQ(Shown(), QStringList({Str(STR_CAMPAIGN_GONE), Str(STR_CAMPAIGN_GONE)}));
    EXPECT_EQ(tree_->topLevelItemCount(), 0);
    EXPECT_EQ(Scalar("select count(*) from CAMPAIGNS").AsInteger(), 0);
    EXPECT_EQ(boxes_->Unexpected(), 0);
}
