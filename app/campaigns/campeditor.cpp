/*
 * Implements the shared campaign dialog: schedule rules that only ever move an end value, file
 * name checks, conversions between Qt and ibx date and time types, and the TCampEditor base. A
 * concrete editor constructs the base, adds its content widgets and calls FormCreate, which sets
 * the defaults and starts the dialog's transaction. LoadCampaign may then fill the widgets from
 * one CAMPAIGNS row. Picker edits reach the rules through TSchedulePickers, and the program's own
 * sets are made under signal blockers. OK runs SaveCampaign through ADD_CAMPAIGN or
 * UPDATE_CAMPAIGN and commits; every other close asks first and rolls back.
 */
#include "campaigns/campeditor.h"
#include "engine/transactionguard.h"

#include "window/busycursor.h"
#include "dialogs/msgbox.h"
#include "text/strings.h"
#include "text/translation.h"
#include "ui_campeditor.h"

#include <QCalendarWidget>
#include <QSignalBlocker>
#include <QStyle>

// While this is unset, Now() reads the system clock; assigning a function changes "now" for every
// editor at once.
std::function<QDateTime()> TCampaignClock::NowHook;

QDateTime TCampaignClock::Now() {
    return NowHook ? NowHook() : QDateTime::currentDateTime();
}

// Example: start 10 March 14:00, end 9 March 12:00. The end date is raised to 10 March. The dates
// are now equal and 14:00 is after 12:00, so the end time becomes 14:00. The time check comes
// second so that a date just raised also gets its time checked.
void ApplyDateRule(TScheduleRange& r) {
    if (r.EndDate < r.StartDate)
        r.EndDate = r.StartDate;
    if (r.EndDate == r.StartDate && r.StartTime > r.EndTime)
        r.EndTime = r.StartTime;
}

// The dates are left alone here. With a start date of 10 March and an end date of 11 March, an end
// time of 08:00 before a start time of 09:00 stays, because it falls on a later day.
void ApplyTimeRule(TScheduleRange& r) {
    if (r.StartDate == r.EndDate && r.EndTime < r.StartTime)
        r.EndTime = r.StartTime;
}

// Both values are times of day compared within one day, so a window from 22:00 to 01:00 gets 22:00
// as its end.
QTime ApplyWeekdayRule(const QTime& start, const QTime& end) {
    return end < start ? start : end;
}

TScheduleRange TSchedulePickers::Range() const {
    return {StartDate->date(), EndDate->date(), StartTime->time(), EndTime->time()};
}

namespace {

// Each end picker is set only when its value differs, and under a blocker, so the end handlers do
// not run again and re-enter the rules.
void ShowEnd(const TSchedulePickers& p, const TScheduleRange& r) {
    const QSignalBlocker b1(p.EndDate), b2(p.EndTime);
    if (p.EndDate->date() != r.EndDate)
        p.EndDate->setDate(r.EndDate);
    if (p.EndTime->time() != r.EndTime)
        p.EndTime->setTime(r.EndTime);
}

} // namespace

// Reads all four pickers, lets the rule move the end, and writes back only the end pickers, so the
// start the user just set is never overwritten.
void TSchedulePickers::FollowDateRule() const {
    TScheduleRange r = Range();
    ApplyDateRule(r);
    ShowEnd(*this, r);
}

void TSchedulePickers::FollowTimeRule() const {
    TScheduleRange r = Range();
    ApplyTimeRule(r);
    ShowEnd(*this, r);
}

// The weekday pickers are independent of the date range, so only Start and End are read here.
void TSchedulePickers::FollowWeekdayRule() const {
    const QTime end = ApplyWeekdayRule(Start->time(), End->time());
    if (end != End->time()) {
        const QSignalBlocker block(End);
        End->setTime(end);
    }
}

// Example: "promo.jpg" passes, while "a/b", "C:x" and a name holding a tab (a code below 0x20)
// fail. Only the name's characters are checked, not whether such a file exists.
bool IsPlainFileName(const QString& name) {
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    for (QChar c : name)
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QLatin1Char(':') || c.unicode() < 0x20)
            return false;
    return true;
}

// Example: in "photo.jpg" the last dot is at 5, the extension is ".jpg", and the result is
// "photo". In "dir.x\file" the text after the last dot holds "\", so it is no extension and the
// name comes back unchanged, as does "noext", which has no dot.
QString StripFileExt(const QString& name) {
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return name;
    const QString ext = name.mid(dot);
    if (ext.contains(QLatin1Char('\\')) || ext.contains(QLatin1Char(':')))
        return name;
    return name.left(name.indexOf(ext));
}

namespace {

// Drops the milliseconds, so pickers set from the clock show and store whole seconds.
QTime WholeSeconds(const QTime& t) {
    return QTime(t.hour(), t.minute(), t.second());
}

ibx::TDate ToIb(const QDate& d) {
    return ibx::TDate{d.year(), d.month(), d.day()};
}

// The fraction field is always 0, so only whole seconds reach the database.
ibx::TTime ToIb(const QTime& t) {
    return ibx::TTime{t.hour(), t.minute(), t.second(), 0};
}

// A NULL column gives an invalid QDate, and FieldTime likewise gives an invalid QTime;
// LoadCampaign uses this to keep a picker's default.
QDate FieldDate(const ibx::TIBXSQLVAR& f) {
    if (f.IsNull())
        return QDate();
    const ibx::TDate d = f.AsDate();
    return QDate(d.Year, d.Month, d.Day);
}

QTime FieldTime(const ibx::TIBXSQLVAR& f) {
    if (f.IsNull())
        return QTime();
    const ibx::TTime t = f.AsTime();
    return QTime(t.Hour, t.Minute, t.Second);
}

// NULL reads as 0, which means unchecked for the flag columns and continuous for the schedule.
int FieldInt(const ibx::TIBXSQLVAR& f) {
    return f.IsNull() ? 0 : f.AsInteger();
}

// Monday comes first. This is the same order as the day boxes in LoadCampaign and FillCommon and
// the day parameters in SetScheduleParams, so the index is shared across all of them.
const char* const DayColumns[7] = {"CAMPAIGNS_DAYS_MON", "CAMPAIGNS_DAYS_TUE", "CAMPAIGNS_DAYS_WED",
                                   "CAMPAIGNS_DAYS_THU", "CAMPAIGNS_DAYS_FRI", "CAMPAIGNS_DAYS_SAT",
                                   "CAMPAIGNS_DAYS_SUN"};

} // namespace

// Builds only the common part. The content widgets and the FormCreate call come from the concrete
// editor's constructor, because FormCreate calls the virtual ContentDefaults, and that call would
// not reach the derived class while this constructor runs.
TCampEditor::TCampEditor(ibx::TIBDatabase* db, QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::TCampEditor>()) {
    ui_->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);

    // Copies the generated widgets into the public fields under their published names, so the
    // handlers and the concrete editors use them directly.
    imHeader = ui_->imHeader;
    laTitle = ui_->laTitle;
    edCampaignName = ui_->edCampaignName;
    cbEnabled = ui_->cbEnabled;
    cbSchedule = ui_->cbSchedule;
    PageControl = ui_->PageControl;
    tsContinuous = ui_->tsContinuous;
    tsDateTime = ui_->tsDateTime;
    tsDaysOfWeek = ui_->tsDaysOfWeek;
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
    btOK = ui_->btOK;
    btCancel = ui_->btCancel;

    imHeader->setPixmap(style()->standardIcon(QStyle::SP_FileDialogDetailedView).pixmap(96, 96));

    // The two procedures and the query all run on this one transaction, so an add or update stays
    // uncommitted until done() commits it, and Cancel can still roll it back. With read_committed
    // and rec_version the transaction sees rows that others have committed; nowait makes a lock
    // conflict fail at once instead of waiting.
    IBTransaction = std::make_unique<ibx::TIBTransaction>();
    IBTransaction->SetDefaultDatabase(db);
    IBTransaction->SetParams({"read_committed", "rec_version", "nowait"});
    spAddCampaign = std::make_unique<ibx::TIBStoredProc>();
    spAddCampaign->SetDatabase(db);
    spAddCampaign->SetTransaction(IBTransaction.get());
    spAddCampaign->SetStoredProcName("ADD_CAMPAIGN");
    spUpdateCampaign = std::make_unique<ibx::TIBStoredProc>();
    spUpdateCampaign->SetDatabase(db);
    spUpdateCampaign->SetTransaction(IBTransaction.get());
    spUpdateCampaign->SetStoredProcName("UPDATE_CAMPAIGN");
    quGetCamp = std::make_unique<ibx::TIBQuery>();
    quGetCamp->SetDatabase(db);
    quGetCamp->SetTransaction(IBTransaction.get());

    // OK and Cancel both go through done(), which decides whether the dialog actually closes.
    connect(btOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(btCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(cbSchedule, &QComboBox::currentIndexChanged, this, [this] { cbScheduleChange(); });
    // Program sets are made under signal blockers, so these see only the user's edits.
    connect(dtpStartDate, &QDateEdit::dateChanged, this, [this] { dtpStartDateChange(); });
    connect(dtpEndDate, &QDateEdit::dateChanged, this, [this] { dtpEndDateChange(); });
    // Clicking a day in the end calendar runs the date rule even when the date stays the same,
    // since dateChanged does not fire then.
    connect(dtpEndDate->calendarWidget(), &QCalendarWidget::clicked, this, [this] { dtpEndDateCloseUp(); });
    connect(dtpStartTime, &QTimeEdit::timeChanged, this, [this] { dtpStartTimeChange(); });
    connect(dtpEndTime, &QTimeEdit::timeChanged, this, [this] { dtpEndTimeChange(); });
    connect(dtpStart, &QTimeEdit::timeChanged, this, [this] { dtpStartChange(); });
    connect(dtpEnd, &QTimeEdit::timeChanged, this, [this] { dtpEndChange(); });
}

TCampEditor::~TCampEditor() {
    // A dialog freed without OK or a confirmed Cancel leaves nothing behind.
    if (IBTransaction)
        RollbackQuietly(*IBTransaction);
}

QVBoxLayout* TCampEditor::ContentLayout() const {
    return ui_->layContent;
}

QVBoxLayout* TCampEditor::LeftContentLayout() const {
    return ui_->layLeftContent;
}

// Example: at 23:30:15.400 the time pickers get 23:30:15, the end date is tomorrow and the weekday
// end is 00:30:15. Signals are blocked, so no rule handler runs while the defaults are placed.
void TCampEditor::FormCreate() {
    const QDateTime now = TCampaignClock::Now();
    const QTime time = WholeSeconds(now.time());
    {
        const QSignalBlocker b1(cbSchedule), b2(dtpStartDate), b3(dtpEndDate), b4(dtpStartTime), b5(dtpEndTime),
            b6(dtpStart), b7(dtpEnd);
        cbSchedule->setCurrentIndex(0);
        PageControl->setCurrentIndex(0);
        cbEnabled->setChecked(true);
        edCampaignName->setText(QStringLiteral("New campaign"));
        dtpStartDate->setDate(now.date());
        dtpEndDate->setDate(now.date().addDays(1));
        dtpStartTime->setTime(time);
        dtpEndTime->setTime(time);
        dtpStart->setTime(time);
        // A time of day: after 23:00 the end lies before the start until the user edits it.
        dtpEnd->setTime(time.addSecs(3600));
        for (QCheckBox* day : {cbMonday, cbTuesday, cbWednesday, cbThursday, cbFriday, cbSaturday, cbSunday})
            day->setChecked(true);
    }
    // 0 marks the campaign as new, so the first OK adds it.
    CampaignId = 0;
    ContentDefaults();
    // The transaction is started last, after every widget holds its default. done() commits it on
    // OK or rolls it back on any other confirmed close.
    IBTransaction->StartTransaction();
}

// The schedule index is saved before translation and restored with its signal blocked, so
// translating the form leaves the chosen schedule and its page as they were.
void TCampEditor::FormShow() {
    const int schedule = cbSchedule->currentIndex();
    const QSignalBlocker block(cbSchedule);
    TranslateForm(this);
    cbSchedule->setCurrentIndex(schedule);
}

// FormShow runs on every show, before the base handling, so the text is translated each time the
// dialog appears.
void TCampEditor::showEvent(QShowEvent* e) {
    FormShow();
    QDialog::showEvent(e);
}

void TCampEditor::cbScheduleChange() {
    // A combo with no current item reports -1, and that case shows the first page.
    PageControl->setCurrentIndex(cbSchedule->currentIndex() < 0 ? 0 : cbSchedule->currentIndex());
}

TSchedulePickers TCampEditor::Pickers() const {
    return {dtpStartDate, dtpEndDate, dtpStartTime, dtpEndTime, dtpStart, dtpEnd};
}

// Every date picker, start or end, runs the same rule, because only the end ever moves;
// dtpEndDateChange and dtpEndDateCloseUp forward here.
void TCampEditor::dtpStartDateChange() {
    Pickers().FollowDateRule();
}

void TCampEditor::dtpEndDateChange() {
    dtpStartDateChange();
}

void TCampEditor::dtpEndDateCloseUp() {
    dtpStartDateChange();
}

// Both time pickers of the date range apply the time rule. An end time lowered below the start on
// the same day is pushed back up to the start at once.
void TCampEditor::dtpStartTimeChange() {
    Pickers().FollowTimeRule();
}

void TCampEditor::dtpEndTimeChange() {
    dtpStartTimeChange();
}

// Either weekday picker runs the weekday rule, so lowering End below Start puts it back at Start.
void TCampEditor::dtpStartChange() {
    Pickers().FollowWeekdayRule();
}

void TCampEditor::dtpEndChange() {
    dtpStartChange();
}

// NULL gives an empty string; any other value is read as UTF-16 text.
QString TCampEditor::FieldText(const ibx::TIBQuery& q, const char* name) {
    const ibx::TIBXSQLVAR& f = q.FieldByName(name);
    return f.IsNull() ? QString() : QString::fromStdU16String(f.AsWideString());
}

// quGetCamp is shared with CampaignExists, which sets different SQL, so the query is closed and
// its SQL rebuilt on every call. ContentColumns must begin with ", " to join the fixed column
// list.
bool TCampEditor::LoadCampaign(int Id) {
    quGetCamp->Close();
    quGetCamp->SetSQL(("select CAMPAIGNS_NAME, CAMPAIGNS_ENABLED, CAMPAIGNS_END_DATE, CAMPAIGNS_END_TIME, "
                       "CAMPAIGNS_FILE_NAME, CAMPAIGNS_SCHEDULE, CAMPAIGNS_START_DATE, CAMPAIGNS_START_TIME, "
                       "CAMPAIGNS_DAYS_MON, CAMPAIGNS_DAYS_TUE, CAMPAIGNS_DAYS_WED, CAMPAIGNS_DAYS_THU, "
                       "CAMPAIGNS_DAYS_FRI, CAMPAIGNS_DAYS_SAT, CAMPAIGNS_DAYS_SUN" +
                       ContentColumns() + " from CAMPAIGNS where CAMPAIGNS_ID = :ID")
                          .toStdString());
    quGetCamp->ParamByName("id").SetAsInteger(Id);
    quGetCamp->Open();
    // All rows are fetched before RecordCount is read, and First puts the cursor on the row that
    // the fields are read from.
    quGetCamp->FetchAll();
    quGetCamp->First();
    const bool found = quGetCamp->RecordCount() > 0;
    if (found) {
        const ibx::TIBQuery& q = *quGetCamp;
        // Signals are blocked so that loading stored values does not run the schedule rules. A
        // stored end is shown as stored, even if it lies before the start.
        const QSignalBlocker b1(cbSchedule), b2(dtpStartDate), b3(dtpEndDate), b4(dtpStartTime), b5(dtpEndTime),
            b6(dtpStart), b7(dtpEnd);
        edCampaignName->setText(FieldText(q, "CAMPAIGNS_NAME"));
        const QDate startDate = FieldDate(q.FieldByName("CAMPAIGNS_START_DATE"));
        const QDate endDate = FieldDate(q.FieldByName("CAMPAIGNS_END_DATE"));
        const QTime startTime = FieldTime(q.FieldByName("CAMPAIGNS_START_TIME"));
        const QTime endTime = FieldTime(q.FieldByName("CAMPAIGNS_END_TIME"));
        // A missing value keeps the default rather than showing a blank picker.
        if (startDate.isValid())
            dtpStartDate->setDate(startDate);
        if (endDate.isValid())
            dtpEndDate->setDate(endDate);
        // The table holds one start time and one end time, shown on both the date range and the
        // weekday pickers. Which page's times are saved depends on the schedule, as
        // SetScheduleParams shows.
        if (startTime.isValid()) {
            dtpStartTime->setTime(startTime);
            dtpStart->setTime(startTime);
        }
        if (endTime.isValid()) {
            dtpEndTime->setTime(endTime);
            dtpEnd->setTime(endTime);
        }
        // Runs before the query is closed, so the concrete editor reads its columns from the same
        // row.
        LoadContent(q);
        const int schedule = FieldInt(q.FieldByName("CAMPAIGNS_SCHEDULE"));
        // A stored schedule outside the combo's items shows as continuous (0).
        cbSchedule->setCurrentIndex(schedule >= 0 && schedule < cbSchedule->count() ? schedule : 0);
        // Only the value 1 checks a box; NULL, 0 or any other value leaves it unchecked.
        cbEnabled->setChecked(FieldInt(q.FieldByName("CAMPAIGNS_ENABLED")) == 1);
        QCheckBox* days[7] = {cbMonday, cbTuesday, cbWednesday, cbThursday, cbFriday, cbSaturday, cbSunday};
        for (int i = 0; i < 7; ++i)
            days[i]->setChecked(FieldInt(q.FieldByName(DayColumns[i])) == 1);
        // Set directly, because the combo's signal is blocked and cbScheduleChange will not run.
        PageControl->setCurrentIndex(cbSchedule->currentIndex());
        // Set only when the row was found, so a missing id keeps 0 and the next OK adds a new
        // campaign.
        CampaignId = Id;
    }
    quGetCamp->Close();
    // Called whether or not the row was found, and after the query is closed.
    AfterLoad();
    return found;
}

// Reads through the dialog's read-committed transaction, so a row that was deleted and committed
// elsewhere reads as gone. The query is closed again so the next LoadCampaign starts from a closed
// query.
bool TCampEditor::CampaignExists() {
    quGetCamp->Close();
    quGetCamp->SetSQL("select CAMPAIGNS_ID from CAMPAIGNS where CAMPAIGNS_ID = :ID");
    quGetCamp->ParamByName("id").SetAsInteger(CampaignId);
    quGetCamp->Open();
    const bool exists = !quGetCamp->Eof();
    quGetCamp->Close();
    return exists;
}

ibx::TIBXSQLVAR& TCampEditor::Param(ibx::TIBStoredProc& sp, const char* name) {
    return sp.ParamByName(name);
}

// Editors without promotion content call this, so these nine columns are sent as NULL.
void ClearPromotionParams(ibx::TIBStoredProc& sp) {
    for (const char* name :
         {"campaigns_valign", "campaigns_halign", "campaigns_use_coupon", "campaigns_message", "campaigns_font_name",
          "campaigns_font_size", "campaigns_font_style", "campaigns_font_color", "campaigns_valid_in"})
        sp.ParamByName(name).Clear();
}

void SetScheduleParams(ibx::TIBStoredProc& sp, const TCampaignSchedule& s) {
    // Schedule 2 (days of week) takes its times from the weekday window, while 0 and 1 send the
    // date range's times. The dates and the seven days are sent for every schedule, and
    // LoadCampaign reads all of them back.
    const bool weekdays = s.Schedule == 2;
    sp.ParamByName("campaigns_schedule").SetAsInteger(s.Schedule);
    sp.ParamByName("campaigns_start_date").SetAsDate(ToIb(s.Dates.StartDate));
    sp.ParamByName("campaigns_start_time").SetAsTime(ToIb(weekdays ? s.WeekStart : s.Dates.StartTime));
    sp.ParamByName("campaigns_end_date").SetAsDate(ToIb(s.Dates.EndDate));
    sp.ParamByName("campaigns_end_time").SetAsTime(ToIb(weekdays ? s.WeekEnd : s.Dates.EndTime));
    const char* const dayParams[7] = {"campaigns_days_mon", "campaigns_days_tue", "campaigns_days_wed",
                                      "campaigns_days_thu", "campaigns_days_fri", "campaigns_days_sat",
                                      "campaigns_days_sun"};
    // Days has seven entries, matching dayParams, with Monday at index 0.
    for (size_t i = 0; i < s.Days.size(); ++i)
        sp.ParamByName(dayParams[i]).SetAsInteger(s.Days[i] ? 1 : 0);
}

void TCampEditor::FillCommon(ibx::TIBStoredProc& sp) {
    TCampaignSchedule schedule;
    // The combo's index is stored as the schedule code, so the order of its items must match 0
    // continuous, 1 date and time, 2 days of week.
    schedule.Schedule = cbSchedule->currentIndex();
    schedule.Dates = Pickers().Range();
    schedule.WeekStart = dtpStart->time();
    schedule.WeekEnd = dtpEnd->time();
    QCheckBox* days[7] = {cbMonday, cbTuesday, cbWednesday, cbThursday, cbFriday, cbSaturday, cbSunday};
    for (size_t i = 0; i < 7; ++i)
        schedule.Days[i] = days[i]->isChecked();
    Param(sp, "campaigns_name").SetAsWideString(edCampaignName->text().toStdU16String());
    SetScheduleParams(sp, schedule);
    Param(sp, "campaigns_enabled").SetAsInteger(cbEnabled->isChecked() ? 1 : 0);
    // StoredFileName, not FileNameText, is what gets stored; the promotion editor's version ends
    // in ".jpg".
    Param(sp, "campaigns_file_name").SetAsWideString(StoredFileName().toStdU16String());
}

bool TCampEditor::SaveCampaign() {
    // The checks run in the order name, file name, content, and each stops at the first failure
    // with its own message. Nothing is sent to the database until all of them pass.
    if (edCampaignName->text().isEmpty()) {
        ErrorOK(this, TranslateText(STR_CAMPAIGN_NAME));
        return false;
    }
    // The name is pushed as a file name on the phone and written into the work folder
    // first, so only a plain file name is taken.
    if (FileNameText().isEmpty() || !IsPlainFileName(StoredFileName())) {
        ErrorOK(this, TranslateText(STR_FILE_NAME));
        return false;
    }
    if (!CheckContent())
        return false;

    // CampaignId 0 selects ADD_CAMPAIGN, which takes the type; any other value selects
    // UPDATE_CAMPAIGN, which takes the id.
    const bool adding = CampaignId == 0;
    ibx::TIBStoredProc& sp = adding ? *spAddCampaign : *spUpdateCampaign;
    FillCommon(sp);
    if (adding)
        Param(sp, "campaigns_type").SetAsInteger(CampaignType());
    else
        Param(sp, "campaigns_id").SetAsInteger(CampaignId);
    bool stored = true;
    bool unstorableText = false;
    {
        // Reading and storing a large content takes seconds.
        TBusyCursor busy;
        // FillContent runs outside the try, so an exception from it, such as an unreadable file,
        // is not caught here and reaches done().
        FillContent(sp, adding);
        try {
            sp.ExecProc();
        } catch (const std::exception& e) {
            // The procedure is closed so it can run again on the next OK. The error itself is used
            // only to choose the message.
            sp.Close();
            stored = false;
            unstorableText = IsUnstorableText(e);
        }
    }
    if (!stored) {
        // Deleted elsewhere while the dialog was open: storing it anew would make a campaign
        // the user never asked for.
        if (!adding && !CampaignExists()) {
            CampaignGone = true;
            ErrorOK(this, TranslateText(STR_CAMPAIGN_GONE));
            return false;
        }
        ErrorOK(this, TranslateText(unstorableText ? STR_UNSTORABLE_TEXT
                                    : adding       ? STR_UNABLE_ADD_CMPAIGN
                                                   : STR_UNABLE_UPD_CMPAIGN));
        return false;
    }
    if (adding) {
        // The new id comes back in the output parameter. Once it is set, a later OK in this
        // dialog, for example after a failed commit, updates this row instead of adding a second
        // one.
        CampaignId = sp.ParamByName("campaigns_id").AsInteger();
        sp.Close();
    }
    // The content may be large; it is not kept past the call.
    sp.ParamByName("campaigns_data").Clear();
    return true;
}

// Example paths: OK with a failing check stays open. OK on a campaign deleted elsewhere rolls back
// and closes as rejected without asking. OK that saves but fails to commit shows the error and
// stays open.
void TCampEditor::done(int r) {
    if (r == QDialog::Accepted) {
        try {
            if (!SaveCampaign()) {
                // The campaign is gone, so there is nothing left to edit: the transaction is
                // dropped and the dialog closes without the discard question.
                if (CampaignGone) {
                    RollbackQuietly(*IBTransaction);
                    QDialog::done(QDialog::Rejected);
                }
                return;
            }
            IBTransaction->Commit();
        } catch (const std::exception& e) {
            ShowException(this, e);
            return;
        }
        QDialog::done(r);
        return;
    }
    // Every result other than Accepted arrives here, including Cancel, the close button and
    // Escape. Answering no keeps the dialog open with its edits.
    if (!WarningYesNo(this, TranslateText(STR_DISCARD_CHANGES)))
        return;
    try {
        // Rolls back only when a transaction is running. A rollback error is shown, but the dialog
        // still closes.
        if (IBTransaction->InTransaction())
            IBTransaction->Rollback();
    } catch (const std::exception& e) {
        ShowException(this, e);
    }
    QDialog::done(r);
}
