// The new-campaign wizard on the embedded database: the page graph, the check boxes as
// radio groups, the checks at Finish, the stored rows of each type, a failing creation
// and Cancel, the campaign list's new row, and how its pages look.
#include "TestImages.h"
#include "EditorTestSupport.h"
#include "window/campaignlist.h"
#include "content/jpegcodec.h"
#include "content/promopicture.h"
#include "campaigns/promopreview.h"
#include "text/strings.h"
#include "campaigns/textcamp.h"
#include "campaigns/wizard.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QTimeEdit>
#include <QToolButton>
#include <QTreeWidget>

using namespace tavlin::test;

namespace {

using Page = TfmWizard::TPage;

// Converts a string key's UTF-8 text to a QString, so expected messages can be compared with what
// the message-box recorder collected.
QString Str(const StrKey& k) {
    return QString::fromUtf8(k.text);
}

using tavtest::Gradient;

// Each test builds its own TfmWizard on the suite's connection conn_. The suite also supplies the
// box recorder boxes_, Shown, the query helpers Scalar, Text and Blob, and the file helpers
// ChooseFile and WriteFile.
class WizardTest : public EditorSuite {
protected:
    // Tests read this count before acting and compare it afterwards, which shows whether a
    // CAMPAIGNS row was written.
    static int Count() { return Scalar("select count(*) from CAMPAIGNS").AsInteger(); }
    // Starts with a space, so that "select COLUMN" + Where(id) forms a complete query for the one
    // campaign row.
    static std::string Where(int id) { return " from CAMPAIGNS where CAMPAIGNS_ID = " + std::to_string(id); }

    // Chooses the schedule (0..2) and type (0..2) on their pages.
    static void Choose(TfmWizard& w, int schedule, int type) {
        (schedule == 0 ? w.cbContinuous : schedule == 1 ? w.cbDateTime : w.cbDaysOfWeek)->setChecked(true);
        (type == 0 ? w.cbFileBased : type == 1 ? w.cbvCardBased : w.cbPromotion)->setChecked(true);
    }
    // Presses Next until the last page, as the user would; the pages passed on the way.
    static QList<int> WalkToFinish(TfmWizard& w) {
        // Holds the page index after each click, so the starting page is not in the list; if the
        // wizard is already on pgFinish, the list is empty.
        QList<int> pages;
        // The cap of 12 clicks ends the loop even if the page graph never reaches pgFinish, so a
        // broken graph fails the test instead of hanging it.
        for (int guard = 0; guard < 12 && w.PageControl->currentIndex() != Page::pgFinish; ++guard) {
            w.btNext->click();
            pages << w.PageControl->currentIndex();
        }
        return pages;
    }
    // Finish pressed on the last page; true when the wizard closed with OK.
    static bool Finish(TfmWizard& w) {
        // On pgFinish the Next button reads "&Finish", so the extra click below is the Finish
        // press.
        WalkToFinish(w);
        w.btNext->click();
        // A failed check or a refused insert leaves the dialog open, so its result is not
        // Accepted.
        return w.result() == QDialog::Accepted;
    }
};

} // namespace

// Covers all nine combinations of the three schedule boxes and the three type boxes.
TEST_F(WizardTest, PageGraphRunsBothWaysForEveryScheduleAndType) {
    const int before = Count();
    for (int schedule = 0; schedule < 3; ++schedule)
        for (int type = 0; type < 3; ++type) {
            SCOPED_TRACE(testing::Message() << "schedule " << schedule << ", type " << type);
            // A fresh wizard for each combination, so every walk starts on pgWelcome with the
            // default boxes.
            TfmWizard w(conn_);
            EXPECT_EQ(w.PageControl->currentIndex(), Page::pgWelcome);
            EXPECT_FALSE(w.btBack->isEnabled());
            EXPECT_EQ(w.btNext->text(), "&Next >>");
            // Back on the first page must be a no-op, even though the button is disabled.
            w.btBack->click(); // nothing before the first page
            EXPECT_EQ(w.PageControl->currentIndex(), Page::pgWelcome);
            Choose(w, schedule, type);

            // The continuous schedule has no detail page. For example, schedule 2 with type 1
            // expects pgParams, pgSchedulingType, pgDaysOfWeek, pgType, pgFile+1, pgFinish.
            QList<int> forward{Page::pgParams, Page::pgSchedulingType};
            if (schedule != 0)
                forward << (schedule == 1 ? Page::pgDateTime : Page::pgDaysOfWeek);
            // pgFile + type assumes the three content pages are numbered consecutively from
            // pgFile, in the same order as the type boxes.
            forward << Page::pgType << Page::pgFile + type << Page::pgFinish;
            EXPECT_EQ(WalkToFinish(w), forward);
            EXPECT_TRUE(w.btBack->isEnabled());
            EXPECT_EQ(w.btNext->text(), "&Finish");

            QList<int> backward;
            // The same cap of 12 as in WalkToFinish stops the loop if Back never reaches
            // pgWelcome.
            while (w.PageControl->currentIndex() != Page::pgWelcome && backward.size() < 12) {
                w.btBack->click();
                backward << w.PageControl->currentIndex();
                // Only the first Back leaves pgFinish, so that is where the button must switch
                // back from "&Finish".
                if (backward.size() == 1) {
                    EXPECT_EQ(w.btNext->text(), "&Next >>");
                }
            }
            // The reversed path without its first element (pgFinish, where the walk starts). For
            // [Params, SchedType, Type, File, Finish] it expects File, Type, SchedType, Params,
            // then Welcome.
            QList<int> expected(forward.rbegin() + 1, forward.rend());
            expected << Page::pgWelcome;
            EXPECT_EQ(backward, expected);
            EXPECT_FALSE(w.btBack->isEnabled());
            EXPECT_FALSE(w.IBTransaction->InTransaction()); // no transaction while moving between pages
        }
    // Eighteen walks without Finish must add no rows.
    EXPECT_EQ(Count(), before);
}

TEST_F(WizardTest, CheckBoxGroupsKeepExactlyOneCheckedAndDatesFollowTheRules) {
    TfmWizard w(conn_);
    w.show();
    // Encodes a group as '1'/'0' per box in order. For example, "010" means only the second box is
    // checked.
    auto checked = [](std::initializer_list<QCheckBox*> boxes) {
        QString s;
        for (QCheckBox* b : boxes)
            s += b->isChecked() ? '1' : '0';
        return s;
    };
    const auto schedule = [&] { return checked({w.cbContinuous, w.cbDateTime, w.cbDaysOfWeek}); };
    const auto type = [&] { return checked({w.cbFileBased, w.cbvCardBased, w.cbPromotion}); };
    EXPECT_EQ(schedule(), "100");
    EXPECT_EQ(type(), "100");

    // A real mouse click, to show that user input obeys the same group rule as setChecked.
    QTest::mouseClick(w.cbDateTime, Qt::LeftButton); // by hand (the page need not be shown for a click)
    EXPECT_EQ(schedule(), "010");
    w.cbDaysOfWeek->setChecked(true); // by the program: the same rule
    EXPECT_EQ(schedule(), "001");
    // The group is 001 here, so this click unchecks its only checked box; the group then falls
    // back to the first box.
    w.cbDaysOfWeek->click(); // unchecking the only checked box checks the first
    EXPECT_EQ(schedule(), "100");
    w.cbContinuous->click(); // and the first cannot be unchecked
    EXPECT_EQ(schedule(), "100");
    w.cbContinuous->setChecked(false);
    EXPECT_EQ(schedule(), "100");

    // The type group follows the same rules as the schedule group.
    w.cbPromotion->click();
    EXPECT_EQ(type(), "001");
    w.cbvCardBased->setChecked(true);
    EXPECT_EQ(type(), "010");
    w.cbvCardBased->setChecked(false);
    EXPECT_EQ(type(), "100");
    // A new wizard starts disabled and with an empty name.
    EXPECT_FALSE(w.cbEnabled->isChecked());
    EXPECT_TRUE(w.edName->text().isEmpty());

    // Defaults from the fixed clock, 15.03.2024 23:30:20: the weekday end wraps past midnight.
    EXPECT_EQ(w.dtpStartDate->date(), QDate(2024, 3, 15));
    // The end date is the start date plus one day. The weekday end is the start plus one hour:
    // 23:30:20 + 1 h wraps to 00:30:20.
    EXPECT_EQ(w.dtpEndDate->date(), QDate(2024, 3, 16));
    EXPECT_EQ(w.dtpStartTime->time(), QTime(23, 30, 20));
    EXPECT_EQ(w.dtpEndTime->time(), QTime(23, 30, 20));
    EXPECT_EQ(w.dtpStart->time(), QTime(23, 30, 20));
    EXPECT_EQ(w.dtpEnd->time(), QTime(0, 30, 20));
    // Edits: the end never lies before the start; only the end moves.
    w.dtpEndTime->setTime(QTime(8, 0));
    // The 14th lies before the start date, the 15th, so the end date is pulled up to the 15th.
    w.dtpEndDate->setDate(QDate(2024, 3, 14));
    EXPECT_EQ(w.dtpEndDate->date(), QDate(2024, 3, 15));
    // With the end date now equal to the start date, the earlier 08:00 end time is raised to the
    // start time, 23:30:20.
    EXPECT_EQ(w.dtpEndTime->time(), QTime(23, 30, 20));
    // The new start, 09:00, lies after the end, 00:30:20, so the end follows to 09:00.
    w.dtpStart->setTime(QTime(9, 0));
    EXPECT_EQ(w.dtpEnd->time(), QTime(9, 0));
    // 08:00 lies before the 09:00 start, so the end is raised back to 09:00.
    w.dtpEnd->setTime(QTime(8, 0));
    EXPECT_EQ(w.dtpEnd->time(), QTime(9, 0));
}

TEST_F(WizardTest, FinishChecksInOrderAndLeavesTheDatabaseAlone) {
    const int before = Count();
    TfmWizard w(conn_);
    w.show();
    // Each failed Finish must show exactly one error, return to the page that owns the field,
    // restore "&Next >>", stay open, leave no transaction or CampaignId, and write no row.
    auto finishFails = [&](int page, const StrKey& message) {
        boxes_->Clear();
        EXPECT_FALSE(Finish(w));
        EXPECT_EQ(Shown(), QStringList{Str(message)});
        EXPECT_EQ(boxes_->Asked().back().type, TMsgDlgType::Error);
        EXPECT_EQ(w.PageControl->currentIndex(), page);
        EXPECT_EQ(w.btNext->text(), "&Next >>");
        EXPECT_TRUE(w.isVisible());
        EXPECT_FALSE(w.IBTransaction->InTransaction());
        EXPECT_EQ(w.CampaignId, 0);
        EXPECT_EQ(Count(), before);
    };
    // The name comes first, even with the content missing too.
    w.edFileName->clear();
    // Both the name and the file name are empty here, yet only the name error is shown, which
    // proves the name is checked first.
    finishFails(Page::pgParams, STR_CAMPAIGN_NAME);
    w.edName->setText("Spring");
    // Then the chosen type's file name: empty, or anything but a plain file name.
    finishFails(Page::pgFile, STR_FILE_NAME);
    // A parent-directory prefix and a drive-letter prefix are both refused as not plain file
    // names.
    for (const char* bad : {"../offer.3gp", "c:offer.3gp"}) {
        w.edFileName->setText(bad);
        finishFails(Page::pgFile, STR_FILE_NAME);
    }
    // Switching the type moves the file-name check to that type's own edit and page.
    w.cbvCardBased->setChecked(true);
    w.edSendAs->clear();
    finishFails(Page::pgText, STR_FILE_NAME);
    w.edSendAs->setText("up/card");
    finishFails(Page::pgText, STR_FILE_NAME);
    w.cbPromotion->setChecked(true);
    w.edPromoSendAs->clear();
    finishFails(Page::pgPromo, STR_FILE_NAME);
    // Then the picture.
    w.edPromoSendAs->setText("promo");
    // Once the send-as name is valid, the missing picture is the next failure.
    finishFails(Page::pgPromo, STR_IMAGE);

    // A chosen file gone before Finish: its own error, the wizard stays on the last page
    // with Finish, and no transaction is left open.
    w.cbFileBased->setChecked(true);
    // ChooseFile prepares the file that the load button then picks up; the edit shows only the
    // bare file name.
    ChooseFile(WriteFile("gone.3gp", "x"));
    w.sbLoadClick();
    EXPECT_EQ(w.edFileName->text(), "gone.3gp");
    // Deleting the file behind FilePath makes Finish fail while reading the content.
    QFile::remove(w.FilePath);
    boxes_->Clear();
    EXPECT_FALSE(Finish(w));
    // Exactly one message, and it names the missing file.
    ASSERT_EQ(boxes_->Asked().size(), 1u);
    EXPECT_TRUE(boxes_->Asked()[0].text.contains("gone.3gp")) << boxes_->Asked()[0].text.toStdString();
    // Unlike the field checks, this failure stays on pgFinish with the Finish text.
    EXPECT_EQ(w.PageControl->currentIndex(), Page::pgFinish);
    EXPECT_EQ(w.btNext->text(), "&Finish");
    EXPECT_FALSE(w.IBTransaction->InTransaction());
    EXPECT_EQ(Count(), before);
    // Unexpected counts boxes that the test did not script; it must stay zero.
    EXPECT_EQ(boxes_->Unexpected(), 0);
}

TEST_F(WizardTest, StoresEachTypeWithItsContentScheduleAndFont) {
    // A file campaign, days of week with no day chosen, under a name typed over the file's.
    QByteArray clip("3gp\0\x01\xFF clip", 12);
    clip += QByteArray(70000, '\x5A'); // more than one blob segment
    {
        TfmWizard w(conn_);
        ChooseFile(WriteFile("clip.3gp", clip));
        w.sbLoadClick();
        EXPECT_EQ(w.edFileName->text(), "clip.3gp");
        // The stored file name is the typed one, while the stored content is still the loaded
        // clip.
        w.edFileName->setText("offer.3gp");
        w.edName->setText("File");
        // Days-of-week schedule with a file type, and no weekday box checked.
        Choose(w, 2, 0);
        w.dtpStart->setTime(QTime(8, 0));
        w.dtpEnd->setTime(QTime(18, 0));
        ASSERT_TRUE(Finish(w)) << Shown().join('|').toStdString();
        const std::string where = Where(w.CampaignId);
        EXPECT_EQ(Blob(w.CampaignId), clip);
        EXPECT_EQ(Text("select CAMPAIGNS_FILE_NAME" + where), "offer.3gp");
        EXPECT_EQ(Scalar("select CAMPAIGNS_TYPE" + where).AsInteger(), 0);
        EXPECT_EQ(Scalar("select CAMPAIGNS_SCHEDULE" + where).AsInteger(), 2);
        EXPECT_EQ(Scalar("select CAMPAIGNS_ENABLED" + where).AsInteger(), 0);
        // The seven day columns concatenated give one character per day, so no chosen day reads
        // "0000000".
        EXPECT_EQ(Text("select CAMPAIGNS_DAYS_MON || CAMPAIGNS_DAYS_TUE || CAMPAIGNS_DAYS_WED || CAMPAIGNS_DAYS_THU || "
                       "CAMPAIGNS_DAYS_FRI || CAMPAIGNS_DAYS_SAT || CAMPAIGNS_DAYS_SUN" +
                       where),
                  "0000000");
        // The weekday start and end times are stored as HH:MM:SS.
        EXPECT_EQ(Text("select CAMPAIGNS_START_TIME" + where), "08:00:00");
        EXPECT_EQ(Text("select CAMPAIGNS_END_TIME" + where), "18:00:00");
        EXPECT_EQ(Text("select CAMPAIGNS_FONT_NAME" + where), "Tahoma");
        EXPECT_EQ(Scalar("select CAMPAIGNS_FONT_SIZE" + where).AsInteger(), 9);
        EXPECT_EQ(Scalar("select CAMPAIGNS_FONT_COLOR" + where).AsInteger(), -16777208);
        // Columns used only by promotions stay NULL for a file campaign.
        for (const char* column : {"CAMPAIGNS_VALIGN", "CAMPAIGNS_HALIGN", "CAMPAIGNS_USE_COUPON", "CAMPAIGNS_MESSAGE",
                                   "CAMPAIGNS_VALID_IN"})
            EXPECT_TRUE(Scalar(std::string("select ") + column + where).IsNull()) << column;
    }
    // A vCard campaign on dates, enabled.
    {
        TfmWizard w(conn_);
        w.edName->setText("Card");
        w.cbEnabled->setChecked(true);
        Choose(w, 1, 1);
        w.dtpStartDate->setDate(QDate(2024, 4, 1));
        w.dtpEndDate->setDate(QDate(2024, 4, 30));
        w.dtpStartTime->setTime(QTime(9, 0));
        w.dtpEndTime->setTime(QTime(17, 30));
        w.edCompanyName->setText("Morvek");
        w.edPhone->setText("+44 20 7946 0000");
        w.edMessage->setText("Buy 2; get 1");
        w.edSendAs->setText("offer.txt");
        ASSERT_TRUE(Finish(w)) << Shown().join('|').toStdString();
        const std::string where = Where(w.CampaignId);
        // The send-as name "offer.txt" is stored with its extension replaced by .vcf.
        EXPECT_EQ(Text("select CAMPAIGNS_FILE_NAME" + where), "offer.vcf");
        const QByteArray card = Blob(w.CampaignId);
        // CampaignCard builds the expected card, with an empty second field.
        EXPECT_EQ(card, CampaignCard("Morvek", "", "+44 20 7946 0000", "Buy 2; get 1"));
        // Checks the telephone line's exact form and CRLF ending directly, in case CampaignCard
        // and the wizard share a mistake.
        EXPECT_TRUE(card.contains("TEL;PREF;WORK:+44 20 7946 0000\r\n")) << card.toStdString();
        EXPECT_EQ(Scalar("select CAMPAIGNS_TYPE" + where).AsInteger(), 1);
        EXPECT_EQ(Scalar("select CAMPAIGNS_SCHEDULE" + where).AsInteger(), 1);
        EXPECT_EQ(Scalar("select CAMPAIGNS_ENABLED" + where).AsInteger(), 1);
        // Dates are stored as yyyy-MM-dd.
        EXPECT_EQ(Text("select CAMPAIGNS_END_DATE" + where), "2024-04-30");
        EXPECT_EQ(Text("select CAMPAIGNS_END_TIME" + where), "17:30:00");
        EXPECT_EQ(Text("select CAMPAIGNS_FONT_NAME" + where), "Tahoma");
        EXPECT_TRUE(Scalar("select CAMPAIGNS_USE_COUPON" + where).IsNull());
    }
    // A promotion: the picture's name goes to its own send-as edit, not the card's.
    {
        TfmWizard w(conn_);
        w.edName->setText("Promo");
        Choose(w, 0, 2);
        ChooseFile(WriteFile("photo.jpeg", EncodeJpeg(Gradient(300, 200))));
        // Selecting the picture sets the promotion's send-as to the base name without its
        // extension; the card's edit keeps its default.
        w.sbSelectFileClick();
        EXPECT_EQ(w.edPromoSendAs->text(), "photo");
        EXPECT_EQ(w.edSendAs->text(), "vcard");
        EXPECT_EQ(w.imLogo->Text(), "COUPON CODE");
        w.edPromoMsg->setText("Half price");
        // The message is placed on its own CRLF-ended line above the coupon text.
        EXPECT_EQ(w.imLogo->Text(), "Half price\r\nCOUPON CODE");
        w.edValidIn->setText("24");
        w.sbLeft->click();
        w.sbBottom->click();
        EXPECT_EQ(w.imLogo->TextAlignment(), Qt::AlignLeft | Qt::AlignBottom);
        // The hook stands in for the font dialog: it edits the font and returns true as if the
        // user pressed OK.
        TFontDialog::ExecuteHook = [](QWidget*, TPromoFont& f) {
            f.Size = 14;
            f.Style = PromoStyleBold;
            return true;
        };
        w.sbFont->click();
        ASSERT_TRUE(Finish(w)) << Shown().join('|').toStdString();
        const std::string where = Where(w.CampaignId);
        // The stored name gets the .jpg extension, whatever the source file's extension was.
        EXPECT_EQ(Text("select CAMPAIGNS_FILE_NAME" + where), "photo.jpg");
        EXPECT_EQ(Scalar("select CAMPAIGNS_TYPE" + where).AsInteger(), 2);
        EXPECT_EQ(Scalar("select CAMPAIGNS_USE_COUPON" + where).AsInteger(), 1);
        EXPECT_EQ(Scalar("select CAMPAIGNS_VALID_IN" + where).AsInteger(), 24);
        // In this test, bottom alignment is stored as VALIGN 2 and left alignment as HALIGN 0;
        // bold is stored as style 1.
        EXPECT_EQ(Scalar("select CAMPAIGNS_VALIGN" + where).AsInteger(), 2);
        EXPECT_EQ(Scalar("select CAMPAIGNS_HALIGN" + where).AsInteger(), 0);
        EXPECT_EQ(Scalar("select CAMPAIGNS_FONT_SIZE" + where).AsInteger(), 14);
        EXPECT_EQ(Scalar("select CAMPAIGNS_FONT_STYLE" + where).AsInteger(), 1);
        EXPECT_EQ(Text("select CAMPAIGNS_MESSAGE" + where), "Half price");
        const QByteArray jpeg = Blob(w.CampaignId);
        // The stored JPEG keeps the source's 300x200 size, not the size of the preview.
        EXPECT_EQ(DecodeJpeg(jpeg).size(), QSize(300, 200));   // the whole picture, not the preview
        EXPECT_TRUE(jpeg.contains(QByteArray("\xFF\xC0", 2))); // baseline
        TPromoText text;
        text.Message = "Half price";
        text.Coupon = CouponText(0x1A2B);
        // Rendering the stored picture with a message and a coupon yields the fixed promotion
        // size.
        EXPECT_EQ(DecodeJpeg(RenderPromoPicture(jpeg, text)).size(), QSize(PromoWidth, PromoHeight));
    }
    EXPECT_EQ(boxes_->Unexpected(), 0);
}

TEST_F(WizardTest, RefusedCreationKeepsTheWizardAndCancelWritesNothing) {
    const int before = Count();
    {
        // After this call, creating a campaign named "Refused" fails at the database, which the
        // wizard reports with the unable-to-add message.
        RefuseCampaignName("Refused");
        TfmWizard w(conn_);
        w.show();
        w.edName->setText("Refused");
        Choose(w, 0, 1);
        EXPECT_FALSE(Finish(w));
        EXPECT_EQ(Shown(), QStringList{Str(STR_UNABLE_ADD_CMPAIGN)});
        EXPECT_TRUE(w.isVisible());
        // A database refusal stays on pgFinish, unlike a field check, which jumps back to the
        // field's page.
        EXPECT_EQ(w.PageControl->currentIndex(), Page::pgFinish);
        EXPECT_EQ(w.btNext->text(), "&Finish");
        EXPECT_EQ(w.CampaignId, 0);
        EXPECT_FALSE(w.IBTransaction->InTransaction());
        EXPECT_EQ(Count(), before);
        // A validity of 0 (every coupon used at once), beyond the column or no number is refused
        // before the database, by the field's name, on the promotion page.
        w.edName->setText("Retry");
        w.cbPromotion->setChecked(true);
        // Gives the preview a picture, so the image check passes and validation reaches the
        // valid-in field.
        w.imLogo->SetPicture(Gradient(8, 8));
        // "0" is below the minimum of 1, "32768" is one above the maximum of 32767, and "soon" is
        // not a number; all three give the same range message naming the field and both bounds.
        for (const char* bad : {"0", "32768", "soon"}) {
            w.edValidIn->setText(bad);
            boxes_->Clear();
            EXPECT_FALSE(Finish(w));
            EXPECT_EQ(Shown(),
                      QStringList{FormatText(Str(STR_VALUE_RANGE), QStringLiteral("valid in (hours)"), 1, 32767)})
                << bad;
            EXPECT_EQ(w.PageControl->currentIndex(), Page::pgPromo);
            EXPECT_EQ(w.btNext->text(), "&Next >>");
            EXPECT_FALSE(w.IBTransaction->InTransaction());
            EXPECT_EQ(Count(), before);
        }
        // Corrected, Finish again stores exactly one campaign.
        w.edValidIn->setText("2");
        boxes_->Clear();
        // The same steps as Finish, done by hand so that the dialog's state can be checked after
        // the click.
        WalkToFinish(w);
        w.btNext->click();
        EXPECT_EQ(w.result(), QDialog::Accepted);
        EXPECT_FALSE(w.isVisible());
        EXPECT_TRUE(Shown().isEmpty());
        // Exactly one row is added, so none of the earlier failed attempts left a row behind.
        EXPECT_EQ(Count(), before + 1);
        EXPECT_EQ(Text("select CAMPAIGNS_NAME" + Where(w.CampaignId)), "Retry");
        EXPECT_FALSE(w.IBTransaction->InTransaction());
    }
    // Cancel and Esc close at once without a question, on any page.
    for (bool escape : {false, true}) {
        TfmWizard w(conn_);
        w.show();
        w.edName->setText("Never");
        // Two Next clicks leave the wizard off the first page before it is cancelled.
        w.btNext->click();
        w.btNext->click();
        if (escape)
            QTest::keyClick(&w, Qt::Key_Escape);
        else
            w.btCancel->click();
        EXPECT_EQ(w.result(), QDialog::Rejected);
        EXPECT_FALSE(w.isVisible());
    }
    // Still only the row from "Retry": neither cancel wrote anything.
    EXPECT_EQ(Count(), before + 1);
    EXPECT_EQ(boxes_->Unexpected(), 0);
    EXPECT_EQ(boxes_->Asked().size(), 0u);
}

TEST_F(WizardTest, CampaignListAppendsTheWizardsCampaign) {
    QTreeWidget tree;
    tree.setColumnCount(4);
    // The list fills the four tree columns shown below: name, type, schedule and enabled.
    TCampaignList list(&tree, conn_, tr_, nullptr);
    // The hook replaces showing the wizard and returns the wizard's dialog result to the list.
    list.ShowWizardHook = [this](TfmWizard& w) {
        w.edName->setText("Weekly card");
        w.cbEnabled->setChecked(true);
        w.cbDaysOfWeek->setChecked(true);
        w.cbvCardBased->setChecked(true);
        Finish(w);
        return w.result();
    };
    list.AddWizard();
    ASSERT_EQ(tree.topLevelItemCount(), 1);
    QTreeWidgetItem* row = tree.topLevelItem(0);
    EXPECT_EQ(QStringList({row->text(0), row->text(1), row->text(2), row->text(3)}),
              QStringList({"Weekly card", "Text", "Days of week", "Yes"}));
    // RowId reads the campaign id that the row keeps, so the row can be matched to its stored
    // record.
    EXPECT_EQ(Text("select CAMPAIGNS_NAME" + Where(TCampaignList::RowId(row))), "Weekly card");

    // A rejected wizard must not add a row.
    list.ShowWizardHook = [](TfmWizard& w) {
        w.reject();
        return w.result();
    };
    list.AddWizard();
    EXPECT_EQ(tree.topLevelItemCount(), 1);
    EXPECT_EQ(boxes_->Unexpected(), 0);
}

TEST_F(WizardTest, RendersEveryPage) {
    TfmWizard w(conn_);
    EXPECT_EQ(w.windowTitle(), "Create New Campaign Wizard");
    EXPECT_EQ(w.objectName(), "fmWizard");
    // Ten pages, which the screenshot loop walks one by one.
    EXPECT_EQ(w.PageControl->count(), 10);
    EXPECT_EQ(w.laTextOverImage->objectName(), "laTextOverImage");
    w.show();
    EXPECT_EQ(w.size(), QSize(538, 427));
    w.imLogo->SetPicture(Gradient(300, 200));
    w.edPromoMsg->setText("Half price today");
    // Screenshots go to a screenshots folder beside the test binary's folder; mkpath creates it if
    // it is missing.
    const QString dir = QCoreApplication::applicationDirPath() + "/../screenshots";
    QDir().mkpath(dir);
    for (int page = 0; page < w.PageControl->count(); ++page) {
        w.PageControl->setCurrentIndex(page);
        // Every page's contents fit its area: nothing squeezed below its smallest size.
        QWidget* shown = w.PageControl->currentWidget();
        // A page shorter than its minimum size hint would have its contents squeezed.
        EXPECT_GE(shown->height(), shown->minimumSizeHint().height()) << page;
        // Grabs the whole dialog on each page, saved as wizard-<index>.png.
        EXPECT_TRUE(w.grab().save(QStringLiteral("%1/wizard-%2.png").arg(dir).arg(page)));
    }
}
