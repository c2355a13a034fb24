/*
 * Walks the user through creating one campaign. The Next and Back buttons move over stacked pages
 * along a route that depends on the chosen schedule and type. Three triples of check boxes behave
 * as radio groups, and the schedule rules keep the date and time pickers consistent. The promotion
 * page shares its picture, font, coupon and position helpers with the promotion editor. At Finish
 * the inputs are checked, the content is built, and one ADD_CAMPAIGN call stores it in its own
 * transaction. On success the new id is kept in CampaignId and the dialog is accepted.
 */
#include "campaigns/wizard.h"
#include "engine/transactionguard.h"

#include "campaigns/filecamp.h"
#include "content/jpegcodec.h"
#include "dialogs/msgbox.h"
#include "campaigns/promocamp.h"
#include "campaigns/promopreview.h"
#include "campaigns/textcamp.h"
#include "text/translation.h"
#include "ui_wizard.h"

#include <QButtonGroup>
#include <QCalendarWidget>
#include <QFileInfo>
#include <QSignalBlocker>
#include <QStyle>

// The widget pointers are taken from the generated design before anything uses them. FormCreate
// runs last, after every signal is connected.
TfmWizard::TfmWizard(ibx::TIBDatabase* db, QWidget* parent) : QDialog(parent), ui_(std::make_unique<Ui::TfmWizard>()) {
    ui_->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);

    imWizard = ui_->imWizard;
    PageControl = ui_->PageControl;
    tsWelcome = ui_->tsWelcome;
    tsParams = ui_->tsParams;
    tsSchedulingType = ui_->tsSchedulingType;
    tsDateTime = ui_->tsDateTime;
    tsDaysOfWeek = ui_->tsDaysOfWeek;
    tsType = ui_->tsType;
    tsFile = ui_->tsFile;
    tsText = ui_->tsText;
    tsPromo = ui_->tsPromo;
    tsFinish = ui_->tsFinish;
    btBack = ui_->btBack;
    btNext = ui_->btNext;
    btCancel = ui_->btCancel;
    edName = ui_->edName;
    cbEnabled = ui_->cbEnabled;
    cbContinuous = ui_->cbContinuous;
    cbDateTime = ui_->cbDateTime;
    cbDaysOfWeek = ui_->cbDaysOfWeek;
    dtpStartDate = ui_->dtpStartDate;
    dtpEndDate = ui_->dtpEndDate;
    dtpStartTime = ui_->dtpStartTime;
    dtpEndTime = ui_->dtpEndTime;
    cbMonday = ui_->cbMonday;
    cbTuesday = ui_->cbTuesday;
    cbWednesday = ui_->cbWednesday;
    cbThursday = ui_->cbThursday;
    cbFriday = ui_->cbFriday;
    cbSaturday = ui_->cbSaturday;
    cbSunday = ui_->cbSunday;
    dtpStart = ui_->dtpStart;
    dtpEnd = ui_->dtpEnd;
    cbFileBased = ui_->cbFileBased;
    cbvCardBased = ui_->cbvCardBased;
    cbPromotion = ui_->cbPromotion;
    edFileName = ui_->edFileName;
    sbLoad = ui_->sbLoad;
    edCompanyName = ui_->edCompanyName;
    edURL = ui_->edURL;
    edPhone = ui_->edPhone;
    edMessage = ui_->edMessage;
    edSendAs = ui_->edSendAs;
    imLogo = ui_->imLogo;
    // The text layer is the preview's own child, not a widget from the design.
    laTextOverImage = imLogo->laTextOverImage();
    sbTop = ui_->sbTop;
    sbMiddle = ui_->sbMiddle;
    sbBottom = ui_->sbBottom;
    sbLeft = ui_->sbLeft;
    sbCenter = ui_->sbCenter;
    sbRight = ui_->sbRight;
    sbSelectFile = ui_->sbSelectFile;
    sbFont = ui_->sbFont;
    edPromoMsg = ui_->edPromoMsg;
    edValidIn = ui_->edValidIn;
    edPromoSendAs = ui_->edPromoSendAs;
    cbEnableCoupon = ui_->cbEnableCoupon;
    laValidIn = ui_->laValidIn;

    imWizard->setPixmap(style()->standardIcon(QStyle::SP_FileDialogNewFolder).pixmap(96, 96));

    // The transaction is started only by the creation at Finish.
    IBTransaction = std::make_unique<ibx::TIBTransaction>();
    IBTransaction->SetDefaultDatabase(db);
    // With nowait, a lock conflict raises an error at once instead of waiting. CreateCampaign's
    // catch then reports that the campaign could not be added.
    IBTransaction->SetParams({"read_committed", "rec_version", "nowait"});
    spAddCampaign = std::make_unique<ibx::TIBStoredProc>();
    spAddCampaign->SetDatabase(db);
    spAddCampaign->SetTransaction(IBTransaction.get());
    spAddCampaign->SetStoredProcName("ADD_CAMPAIGN");
    OpenDialog = CampaignFileDialog();
    OpenPictureDialog = PromoPictureDialog();

    // A QButtonGroup is exclusive by default for checkable buttons, so one position of each
    // direction stays checked. The stored codes are read from these buttons at Finish.
    auto* vertical = new QButtonGroup(this);
    for (QToolButton* b : {sbTop, sbMiddle, sbBottom})
        vertical->addButton(b);
    auto* horizontal = new QButtonGroup(this);
    for (QToolButton* b : {sbLeft, sbCenter, sbRight})
        horizontal->addButton(b);

    connect(btNext, &QPushButton::clicked, this, [this] { btNextClick(); });
    connect(btBack, &QPushButton::clicked, this, [this] { btBackClick(); });
    // Cancelling commits nothing. The destructor rolls back whatever the transaction holds.
    connect(btCancel, &QPushButton::clicked, this, &QDialog::reject);
    // The boxes' handlers run on every change, the program's own included.
    connect(cbContinuous, &QCheckBox::toggled, this, [this] { cbContinuousClick(); });
    connect(cbDateTime, &QCheckBox::toggled, this, [this] { cbDateTimeClick(); });
    connect(cbDaysOfWeek, &QCheckBox::toggled, this, [this] { cbDaysOfWeekClick(); });
    connect(cbFileBased, &QCheckBox::toggled, this, [this] { cbFileBasedClick(); });
    connect(cbvCardBased, &QCheckBox::toggled, this, [this] { cbvCardBasedClick(); });
    connect(cbPromotion, &QCheckBox::toggled, this, [this] { cbPromotionClick(); });
    connect(cbEnableCoupon, &QCheckBox::toggled, this, [this] { cbEnableCouponClick(); });
    // Program sets are made under signal blockers, so these see only the user's edits.
    connect(dtpStartDate, &QDateEdit::dateChanged, this, [this] { dtpStartDateChange(); });
    connect(dtpEndDate, &QDateEdit::dateChanged, this, [this] { dtpEndDateChange(); });
    // A click in the calendar re-runs the date rule even when it picks the date already shown. In
    // that case dateChanged does not fire.
    connect(dtpEndDate->calendarWidget(), &QCalendarWidget::clicked, this, [this] { dtpEndDateCloseUp(); });
    connect(dtpStartTime, &QTimeEdit::timeChanged, this, [this] { dtpStartTimeChange(); });
    connect(dtpEndTime, &QTimeEdit::timeChanged, this, [this] { dtpEndTimeChange(); });
    connect(dtpStart, &QTimeEdit::timeChanged, this, [this] { dtpStartChange(); });
    connect(dtpEnd, &QTimeEdit::timeChanged, this, [this] { dtpEndChange(); });
    connect(sbLoad, &QToolButton::clicked, this, [this] { sbLoadClick(); });
    connect(sbSelectFile, &QToolButton::clicked, this, [this] { sbSelectFileClick(); });
    connect(sbFont, &QToolButton::clicked, this, [this] { sbFontClick(); });
    connect(edPromoMsg, &QLineEdit::textChanged, this, [this] { edPromoMsgChange(); });
    connect(sbLeft, &QToolButton::clicked, this, [this] { sbLeftClick(); });
    connect(sbCenter, &QToolButton::clicked, this, [this] { sbCenterClick(); });
    connect(sbRight, &QToolButton::clicked, this, [this] { sbRightClick(); });
    connect(sbTop, &QToolButton::clicked, this, [this] { sbTopClick(); });
    connect(sbMiddle, &QToolButton::clicked, this, [this] { sbMiddleClick(); });
    connect(sbBottom, &QToolButton::clicked, this, [this] { sbBottomClick(); });

    resize(538, 427);
    FormCreate();
}

TfmWizard::~TfmWizard() {
    // Closing the wizard without a successful Finish commits nothing.
    if (IBTransaction)
        RollbackQuietly(*IBTransaction);
}

// Resets the wizard to its opening state. If the clock reads 10:15:30.250, the start date is today
// and the end date is tomorrow. Both times and the weekly start become 10:15:30 with the
// milliseconds dropped, and the weekly end becomes 11:15:30. The defaults do not toggle the coupon
// box, so its handler is called directly. This makes the preview text and the validity edit match
// the box's state.
void TfmWizard::FormCreate() {
    ShowPage(pgWelcome);
    btBack->setEnabled(false);
    btNext->setText(TranslateText(STR_NEXT));
    const QDateTime now = TCampaignClock::Now();
    const QTime time(now.time().hour(), now.time().minute(), now.time().second());
    {
        // The blockers keep the schedule rules from running on these half-set values.
        const QSignalBlocker b1(dtpStartDate), b2(dtpEndDate), b3(dtpStartTime), b4(dtpEndTime), b5(dtpStart),
            b6(dtpEnd);
        dtpStartDate->setDate(now.date());
        dtpEndDate->setDate(now.date().addDays(1));
        dtpStartTime->setTime(time);
        dtpEndTime->setTime(time);
        dtpStart->setTime(time);
        // A time of day: after 23:00 the end lies before the start until the user edits it.
        dtpEnd->setTime(time.addSecs(3600));
    }
    edSendAs->setText(QStringLiteral("vcard"));
    edPromoSendAs->setText(QStringLiteral("promo"));
    imLogo->SetFont(TPromoFont());
    imLogo->SetHAlign(1);
    imLogo->SetVAlign(1);
    cbEnableCouponClick();
    CampaignId = 0;
    FilePath.clear();
}

void TfmWizard::FormShow() {
    const QString next = btNext->text();
    // Translating the form would reset the Next caption to its designed text, even on the Finish
    // page. The caption is therefore saved and restored around it.
    TranslateForm(this);
    // The caption follows the page, not the form's design.
    btNext->setText(next);
}

void TfmWizard::showEvent(QShowEvent* e) {
    FormShow();
    QDialog::showEvent(e);
}

int TfmWizard::ScheduleCode() const {
    // 0 continuous, 1 date range, 2 days of week. It gives 2 whenever neither of the first two
    // boxes is checked.
    return cbContinuous->isChecked() ? 0 : cbDateTime->isChecked() ? 1 : 2;
}

int TfmWizard::TypeCode() const {
    return cbFileBased->isChecked() ? CampTypeFile : cbvCardBased->isChecked() ? CampTypeText : CampTypePromotion;
}

void TfmWizard::ShowPage(int page) {
    PageControl->setCurrentIndex(page);
}

// Moves forward along the route the boxes choose. For example, the days-of-week schedule with a
// promotion goes Scheduling type, Days of week, Type, Promotion, Finish. On Finish, any exception
// from CreateCampaign is shown here. Its own checks move back to the page at fault.
void TfmWizard::btNextClick() {
    switch (PageControl->currentIndex()) {
    case pgWelcome:
        ShowPage(pgParams);
        btBack->setEnabled(true);
        break;
    case pgParams:
        ShowPage(pgSchedulingType);
        break;
    case pgSchedulingType:
        ShowPage(cbContinuous->isChecked() ? pgType : cbDateTime->isChecked() ? pgDateTime : pgDaysOfWeek);
        break;
    case pgDateTime:
    case pgDaysOfWeek:
        ShowPage(pgType);
        break;
    case pgType:
        ShowPage(cbFileBased->isChecked() ? pgFile : cbvCardBased->isChecked() ? pgText : pgPromo);
        break;
    case pgFile:
    case pgText:
    case pgPromo:
        ShowPage(pgFinish);
        btNext->setText(TranslateText(STR_FINISH));
        break;
    case pgFinish:
        try {
            CreateCampaign();
        } catch (const std::exception& e) {
            ShowException(this, e);
        }
        break;
    default:
        break;
    }
}

// Mirrors btNextClick. From Type, Back returns to the schedule page that led there. Leaving Finish
// restores the Next caption.
void TfmWizard::btBackClick() {
    switch (PageControl->currentIndex()) {
    case pgParams:
        ShowPage(pgWelcome);
        btBack->setEnabled(false);
        break;
    case pgSchedulingType:
        ShowPage(pgParams);
        break;
    case pgDateTime:
    case pgDaysOfWeek:
        ShowPage(pgSchedulingType);
        break;
    case pgType:
        ShowPage(cbContinuous->isChecked() ? pgSchedulingType : cbDateTime->isChecked() ? pgDateTime : pgDaysOfWeek);
        break;
    case pgFile:
    case pgText:
    case pgPromo:
        ShowPage(pgType);
        break;
    case pgFinish:
        ShowPage(cbFileBased->isChecked() ? pgFile : cbvCardBased->isChecked() ? pgText : pgPromo);
        btNext->setText(TranslateText(STR_NEXT));
        break;
    default:
        break;
    }
}

// Keeps at most one box checked, and when the last one is unchecked the first box is checked
// again. Each setChecked emits toggled and re-enters a handler. Those nested calls find no further
// change to make. For example, unchecking a lone cbDateTime checks cbContinuous, whose own call
// then finds the others already clear.
void TfmWizard::RadioGroupClick(QCheckBox* clicked, QCheckBox* first, QCheckBox* second, QCheckBox* third) {
    if (clicked->isChecked())
        for (QCheckBox* box : {first, second, third})
            if (box != clicked)
                box->setChecked(false);
    if (!first->isChecked() && !second->isChecked() && !third->isChecked())
        first->setChecked(true);
}

void TfmWizard::cbContinuousClick() {
    RadioGroupClick(cbContinuous, cbContinuous, cbDateTime, cbDaysOfWeek);
}
void TfmWizard::cbDateTimeClick() {
    RadioGroupClick(cbDateTime, cbContinuous, cbDateTime, cbDaysOfWeek);
}
void TfmWizard::cbDaysOfWeekClick() {
    RadioGroupClick(cbDaysOfWeek, cbContinuous, cbDateTime, cbDaysOfWeek);
}
void TfmWizard::cbFileBasedClick() {
    RadioGroupClick(cbFileBased, cbFileBased, cbvCardBased, cbPromotion);
}
void TfmWizard::cbvCardBasedClick() {
    RadioGroupClick(cbvCardBased, cbFileBased, cbvCardBased, cbPromotion);
}
void TfmWizard::cbPromotionClick() {
    RadioGroupClick(cbPromotion, cbFileBased, cbvCardBased, cbPromotion);
}

// A fresh bundle of the six pickers each time. The rules act on the widgets themselves.
TSchedulePickers TfmWizard::Pickers() const {
    return {dtpStartDate, dtpEndDate, dtpStartTime, dtpEndTime, dtpStart, dtpEnd};
}

void TfmWizard::dtpStartDateChange() {
    Pickers().FollowDateRule();
}

void TfmWizard::dtpEndDateChange() {
    // Both date edits run the same rule, so a change at either end is handled alike.
    dtpStartDateChange();
}

void TfmWizard::dtpEndDateCloseUp() {
    dtpStartDateChange();
}

void TfmWizard::dtpStartTimeChange() {
    Pickers().FollowTimeRule();
}

void TfmWizard::dtpEndTimeChange() {
    // Both time edits of the date range share one rule.
    dtpStartTimeChange();
}

void TfmWizard::dtpStartChange() {
    Pickers().FollowWeekdayRule();
}

void TfmWizard::dtpEndChange() {
    // Both weekly times share one rule.
    dtpStartChange();
}

void TfmWizard::sbLoadClick() {
    // A cancelled dialog keeps the earlier choice.
    if (!OpenDialog.Execute(this))
        return;
    // Only the path is kept: the file is read at Finish.
    FilePath = OpenDialog.FileName;
    // The shown name is also the file name stored at Finish; the full path is used only to read
    // the file.
    edFileName->setText(QFileInfo(FilePath).fileName());
}

void TfmWizard::sbSelectFileClick() {
    ChoosePromoPicture(this, OpenPictureDialog, edPromoSendAs, imLogo);
}

void TfmWizard::sbFontClick() {
    ChoosePromoFont(this, FontDialog, imLogo);
}

void TfmWizard::edPromoMsgChange() {
    // The preview's text follows both the message and the coupon box, so either change comes here.
    imLogo->SetText(PromoPreviewText(edPromoMsg->text(), cbEnableCoupon->isChecked()));
}

// The text is refreshed first, then the validity edit is enabled with "1" or emptied, as the box
// requires.
void TfmWizard::cbEnableCouponClick() {
    edPromoMsgChange();
    ShowCouponValidity(cbEnableCoupon->isChecked(), laValidIn, edValidIn);
}

// These set only the preview. The stored codes are taken from the checked buttons at Finish.
void TfmWizard::sbLeftClick() {
    imLogo->SetHAlign(0);
}
void TfmWizard::sbCenterClick() {
    imLogo->SetHAlign(1);
}
void TfmWizard::sbRightClick() {
    imLogo->SetHAlign(2);
}
void TfmWizard::sbTopClick() {
    imLogo->SetVAlign(0);
}
void TfmWizard::sbMiddleClick() {
    imLogo->SetVAlign(1);
}
void TfmWizard::sbBottomClick() {
    imLogo->SetVAlign(2);
}

// Leaves the Finish page for the page at fault, so the caption goes back to Next.
void TfmWizard::CheckFailed(const StrKey& message, int page) {
    ErrorOK(this, TranslateText(message));
    ShowPage(page);
    btNext->setText(TranslateText(STR_NEXT));
}

// The checks run in a fixed order: name, file name, picture, then coupon validity. The first one
// that fails reports and returns to its page before anything is built or stored.
void TfmWizard::CreateCampaign() {
    const int type = TypeCode();
    if (edName->text().isEmpty()) {
        CheckFailed(STR_CAMPAIGN_NAME, pgParams);
        return;
    }
    // The name is pushed as a file name on the phone and written into the work folder
    // first, so only a plain file name is taken.
    QLineEdit* const typed = type == CampTypeFile ? edFileName : type == CampTypeText ? edSendAs : edPromoSendAs;
    // For example, "card" for a text campaign is stored as "card.vcf", and "promo" for a promotion
    // as "promo.jpg". A file campaign keeps the loaded file's own name.
    const QString fileName = type == CampTypeFile   ? edFileName->text()
                             : type == CampTypeText ? StripFileExt(edSendAs->text()) + QStringLiteral(".vcf")
                                                    : StripFileExt(edPromoSendAs->text()) + QStringLiteral(".jpg");
    // The typed edit is tested for emptiness because the built name is never empty for text or
    // promotions; the extension is always there.
    if (typed->text().isEmpty() || !IsPlainFileName(fileName)) {
        CheckFailed(STR_FILE_NAME, type == CampTypeFile ? pgFile : type == CampTypeText ? pgText : pgPromo);
        return;
    }
    if (type == CampTypePromotion && imLogo->Picture().isNull()) {
        CheckFailed(STR_IMAGE, pgPromo);
        return;
    }
    // CheckCouponValidity shows its own message, so only the page and the caption are set here.
    if (type == CampTypePromotion && !CheckCouponValidity(this, cbEnableCoupon, laValidIn, edValidIn)) {
        ShowPage(pgPromo);
        btNext->setText(TranslateText(STR_NEXT));
        return;
    }

    // The content is made before the transaction starts: a file that cannot be read or
    // a picture that cannot be encoded leaves nothing open.
    TCampaignSchedule schedule;
    schedule.Schedule = ScheduleCode();
    schedule.Dates = Pickers().Range();
    schedule.WeekStart = dtpStart->time();
    schedule.WeekEnd = dtpEnd->time();
    // Index 0 is Monday and index 6 is Sunday, in the order the schedule stores them.
    QCheckBox* const days[7] = {cbMonday, cbTuesday, cbWednesday, cbThursday, cbFriday, cbSaturday, cbSunday};
    for (size_t i = 0; i < 7; ++i)
        schedule.Days[i] = days[i]->isChecked();
    QByteArray data;
    TPromotionParams promotion;
    if (type == CampTypeFile) {
        // A failure to read is thrown before the transaction starts and is shown by btNextClick.
        data = ReadCampaignFile(FilePath);
    } else if (type == CampTypeText) {
        data = CampaignCard(edCompanyName->text(), edURL->text(), edPhone->text(), edMessage->text());
    } else {
        promotion.Jpeg = EncodeJpeg(imLogo->Picture());
        // Bottom gives 2, otherwise middle gives 1, otherwise 0. Left gives 0, otherwise centre
        // gives 1, otherwise 2.
        promotion.VAlign = PromoVAlignCode(sbMiddle, sbBottom);
        promotion.HAlign = PromoHAlignCode(sbLeft, sbCenter);
        promotion.UseCoupon = cbEnableCoupon->isChecked();
        promotion.Message = edPromoMsg->text();
        promotion.ValidIn = edValidIn->text();
    }

    ibx::TIBStoredProc& sp = *spAddCampaign;
    IBTransaction->StartTransaction();
    try {
        sp.ParamByName("campaigns_name").SetAsWideString(edName->text().toStdU16String());
        SetScheduleParams(sp, schedule);
        sp.ParamByName("campaigns_type").SetAsInteger(type);
        sp.ParamByName("campaigns_enabled").SetAsInteger(cbEnabled->isChecked() ? 1 : 0);
        sp.ParamByName("campaigns_file_name").SetAsWideString(fileName.toStdU16String());
        // Only promotions carry picture, position, coupon and message values. Other types clear
        // them and store their content bytes in campaigns_data.
        if (type == CampTypePromotion) {
            SetPromotionParams(sp, promotion);
        } else {
            ClearPromotionParams(sp);
            sp.ParamByName("campaigns_data").SetAsBytes(ibx::TBytes(data.begin(), data.end()));
        }
        // Every type carries the preview's font, the default one unless the user chose another.
        SetFontParams(sp, imLogo->Font());
        sp.ExecProc();
        // The new row's id is an output of the procedure, so it is read before the procedure is
        // closed.
        CampaignId = sp.ParamByName("campaigns_id").AsInteger();
        sp.Close();
        // The content may be large; it is not kept past the call.
        sp.ParamByName("campaigns_data").Clear();
        IBTransaction->Commit();
    } catch (const std::exception& e) {
        // Nothing was stored: the id of a rolled-back row must not reach the campaign list.
        CampaignId = 0;
        sp.Close();
        RollbackQuietly(*IBTransaction);
        // The message is chosen by the kind of error: text the database cannot store gets its own
        // message, and anything else gets the general failure.
        ErrorOK(this, TranslateText(IsUnstorableText(e) ? STR_UNSTORABLE_TEXT : STR_UNABLE_ADD_CMPAIGN));
        return;
    }
    // The dialog is accepted only after the commit. The caller can then read the stored
    // CampaignId.
    done(QDialog::Accepted);
}
