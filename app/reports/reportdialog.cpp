#include "reports/reportdialog.h"

#include "window/listlook.h"
#include "window/main.h"
#include "dialogs/msgbox.h"
#include "content/promopicture.h"
#include "text/strings.h"
#include "engine/transactionguard.h"
#include "text/translation.h"
#include "ui_report.h"
#include "vcl/SysUtils.h"
#include "ibx/IBClientUse.h"

#include <QAction>
#include <QCoreApplication>
#include <QEventLoop>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <mutex>
#include <string>
#include <thread>

QString DateTimeToStr(const QDateTime& value) {
    const QLocale locale;
    // The long time format may carry the time zone; the stored times have none.
    QString timeFormat = locale.timeFormat(QLocale::LongFormat);
    timeFormat.remove(QLatin1Char('t'));
    return locale.toString(value.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
           value.time().toString(timeFormat.trimmed());
}

QString FieldText(const ibx::TIBQuery& q, const char* field) {
    const ibx::TIBXSQLVAR& f = q.FieldByName(field);
    return f.IsNull() ? QString() : QString::fromStdString(f.AsString());
}

QString FieldDateTime(const ibx::TIBQuery& q, const char* field) {
    const ibx::TIBXSQLVAR& f = q.FieldByName(field);
    if (f.IsNull())
        return QString();
    const ibx::TDateTime t = f.AsDateTime();
    return DateTimeToStr(QDateTime(QDate(t.Date.Year, t.Date.Month, t.Date.Day),
                                   QTime(t.Time.Hour, t.Time.Minute, t.Time.Second, t.Time.Fraction / 10)));
}

QString FieldDecimal(const ibx::TIBQuery& q, const char* field) {
    const ibx::TIBXSQLVAR& f = q.FieldByName(field);
    return f.IsNull() ? QString() : QString::number(f.AsInt64());
}

QString FieldHex8(const ibx::TIBQuery& q, const char* field) {
    const ibx::TIBXSQLVAR& f = q.FieldByName(field);
    if (f.IsNull())
        return QString();
    return QString::fromStdU16String(vcl::IntToHex(static_cast<std::uint32_t>(f.AsInt64()), 8));
}

QString ResultText(int result) {
    switch (result) {
    case 0:
        return TranslateText(STR_STATUS_OK);
    case 1:
        return TranslateText(STR_STATUS_IGNORED);
    case 2:
        return TranslateText(STR_STATUS_REJECTED);
    default:
        return TranslateText(STR_STATUS_UNKNOWN);
    }
}

// One read of a report. The window's thread fills in what the worker needs, starts it and
// waits in its event loop; the worker owns its attachment, transaction and query (the client
// objects are not shared between threads) and leaves the finished rows or its error here. A
// cancel, or the dialog going, stops the waiting at once: the worker then ends by itself, its
// attach let go and its calls cut, and nobody waits for it. Whoever ends last frees the read.
struct TReportDialog::TRead {
    struct TRow {
        QStringList texts;
        int id = 0;
    };

    ibx::TIBDatabase::TSettings settings;
    std::string sql;
    bool perCampaign = false;
    int campaignId = 0;
    std::function<QStringList(const ibx::TIBQuery&)> rowTexts;
    const char* idField = nullptr;

    std::vector<TRow> rows;
    std::exception_ptr error;
    std::atomic<bool> cancelled{false};

    std::mutex mutex;
    // The worker's attachment while a cancel may reach it; the worker clears it before closing.
    ibx::TIBDatabase* attachment = nullptr;
    bool finished = false;
    // The window's loop waiting for the read, while it waits.
    QEventLoop* loop = nullptr;

    // Window's thread only.
    bool dialogGone = false;

    void Run();
    void ReadUnderUse();
    void Read(ibx::TIBDatabase& db, ibx::TIBTransaction& tr, ibx::TIBQuery& q);
    // Stops the waiting and ends the read at once; a cancel that comes between two calls finds
    // none to end, so it is sent again until the worker has finished.
    static void Cancel(const std::shared_ptr<TRead>& read);
    bool Finished() {
        std::lock_guard lock(mutex);
        return finished;
    }
};

void TReportDialog::TRead::Run() {
    {
        // A read let go while the program ends is cut, and the exit waits for it to be out of
        // the client library; one that would start then does not.
        const ibx::TIBClientUse use([this] {
            std::lock_guard lock(mutex);
            cancelled = true;
            if (attachment)
                attachment->CancelOperation();
        });
        if (use)
            ReadUnderUse();
        else
            cancelled = true;
    }
    std::lock_guard lock(mutex);
    finished = true;
    if (loop)
        QMetaObject::invokeMethod(
            loop, [l = loop] { l->quit(); }, Qt::QueuedConnection);
}

void TReportDialog::TRead::ReadUnderUse() {
    try {
        ibx::TIBDatabase db;
        db.SetSettings(settings);
        // Off the window's thread, and the operator has Cancel: a report the server works on for
        // minutes is waited for.
        db.SetWorkCeiling(false);
        ibx::TIBTransaction tr;
        tr.SetDefaultDatabase(&db);
        tr.SetParams({"read_committed", "rec_version", "nowait", "read"});
        ibx::TIBQuery q;
        q.SetDatabase(&db);
        q.SetTransaction(&tr);
        q.SetSQL(sql);
        if (!cancelled) {
            db.Open(&cancelled);
            Read(db, tr, q);
        }
    } catch (...) {
        error = std::current_exception();
    }
}

void TReportDialog::TRead::Read(ibx::TIBDatabase& db, ibx::TIBTransaction& tr, ibx::TIBQuery& q) {
    {
        std::lock_guard lock(mutex);
        attachment = &db;
    }
    try {
        if (!cancelled)
            tr.StartTransaction();
        if (perCampaign)
            q.ParamByName("id").SetAsInteger(campaignId);
        for (q.Open(); !q.Eof() && !cancelled; q.Next())
            rows.push_back({rowTexts(q), idField ? q.FieldByName(idField).AsInteger() : 0});
        q.Close();
        tr.Commit();
    } catch (...) {
        error = std::current_exception();
    }
    {
        std::lock_guard lock(mutex);
        attachment = nullptr;
    }
    // A cancelled read says nothing more to the server.
    if (cancelled) {
        db.Abandon();
        return;
    }
    // Whatever is left open goes with the attachment; the read's own error is what counts.
    try {
        q.Close();
    } catch (...) {
    }
    RollbackQuietly(tr);
    try {
        db.Close();
    } catch (...) {
    }
}

void TReportDialog::TRead::Cancel(const std::shared_ptr<TRead>& read) {
    std::lock_guard lock(read->mutex);
    if (read->finished)
        return;
    read->cancelled = true;
    if (read->attachment)
        read->attachment->CancelOperation();
    if (read->loop)
        read->loop->quit();
    if (QCoreApplication* app = QCoreApplication::instance())
        QTimer::singleShot(50, app, [read] { Cancel(read); });
}

TReportDialog::TReportDialog(const TReportSpec& spec, ibx::TIBDatabase* db, QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::TReportDialog>()), rowTexts_(spec.rowTexts), sql_(spec.sql),
      perCampaign_(spec.perCampaign), idField_(spec.idField) {
    ui_->setupUi(this);
    setObjectName(QString::fromUtf8(spec.formName));
    setWindowTitle(QString::fromUtf8(spec.caption));
    laTitle = ui_->laTitle;
    ListView = ui_->ListView;
    acRefresh = ui_->acRefresh;
    btRefresh = ui_->btRefresh;
    btClose = ui_->btClose;
    btCancel = ui_->btCancel;
    laStatus = ui_->laStatus;
    laTitle->setText(QString::fromUtf8(spec.title));

    IBTransaction.SetDefaultDatabase(db);
    IBTransaction.SetParams({"read_committed", "rec_version", "nowait"});
    quDelete.SetDatabase(db);
    quDelete.SetTransaction(&IBTransaction);

    // The list: one column per report column, grid lines, the selection kept visible.
    ListView->setColumnCount(int(spec.columns.size()));
    QStringList titles;
    int width = 0;
    for (const TReportColumn& c : spec.columns)
        titles << QString::fromUtf8(c.title);
    ListView->setHeaderLabels(titles);
    ListView->header()->setStretchLastSection(false);
    ListView->header()->setSectionsMovable(false);
    for (int i = 0; i < int(spec.columns.size()); ++i) {
        ListView->header()->resizeSection(i, spec.columns[size_t(i)].width);
        width += spec.columns[size_t(i)].width;
    }
    SetReportListLook(ListView);
    resize(width + 40, 420);

    PopupMenu = new QMenu(this);
    PopupMenu->setObjectName(QStringLiteral("PopupMenu"));
    if (spec.deleteSql) {
        quDelete.SetSQL(spec.deleteSql);
        acDelete = ui_->acDelete;
        btDelete = ui_->btDelete;
        addAction(acDelete);
        PopupMenu->addAction(acDelete);
        PopupMenu->addSeparator();
        connect(acDelete, &QAction::triggered, this, [this] { Guarded(&TReportDialog::acDeleteExecute); });
        connect(btDelete, &QPushButton::clicked, acDelete, &QAction::trigger);
        connect(acDelete, &QAction::changed, btDelete, [this] { btDelete->setEnabled(acDelete->isEnabled()); });
        connect(ListView, &QTreeWidget::itemSelectionChanged, this, &TReportDialog::acDeleteUpdate);
    } else {
        delete ui_->acDelete;
        delete ui_->btDelete;
    }
    addAction(acRefresh);
    PopupMenu->addAction(acRefresh);
    connect(acRefresh, &QAction::triggered, this, [this] { Guarded(&TReportDialog::acRefreshExecute); });
    connect(btRefresh, &QPushButton::clicked, acRefresh, &QAction::trigger);
    connect(btClose, &QPushButton::clicked, this, &QDialog::accept);
    connect(btCancel, &QPushButton::clicked, this, &TReportDialog::CancelRead);
    connect(ListView, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        acDeleteUpdate();
        PopupMenu->popup(ListView->viewport()->mapToGlobal(pos));
    });
    acDeleteUpdate();
}

TReportDialog::~TReportDialog() {
    // Nothing waits for the read: acRefreshExecute, still waiting below, returns without
    // touching the dialog, and the worker ends by itself.
    if (read_) {
        read_->dialogGone = true;
        TRead::Cancel(read_);
    }
}

int TReportDialog::RowId(const QTreeWidgetItem* item) {
    return item ? item->data(0, Qt::UserRole).toInt() : 0;
}

void TReportDialog::Guarded(void (TReportDialog::*handler)()) {
    // No exception may cross the event loop.
    try {
        (this->*handler)();
    } catch (const std::exception& e) {
        ShowException(this, e);
    }
}

void TReportDialog::SetCampaign(int id) {
    CampaignId = id;
    acRefreshExecute();
}

void TReportDialog::acRefreshExecute() {
    if (read_)
        return; // its rows are on the way
    ibx::TIBDatabase* db = IBTransaction.DefaultDatabase();
    if (!db)
        throw ibx::EIBClientError("The report has no database");
    auto read = std::make_shared<TRead>();
    read->settings = db->Settings();
    read->sql = sql_;
    read->perCampaign = perCampaign_;
    read->campaignId = CampaignId;
    read->rowTexts = rowTexts_;
    read->idField = idField_;

    // Half a report, or the previous one, would pass for the new one.
    ListView->clear();
    acDeleteUpdate();
    read_ = read;
    ShowReading(true);
    // Opened from a window, the dialog shows before its first read: the operator sees that it
    // reads and can cancel it, and the window behind takes no input meanwhile.
    if (!isVisible() && parentWidget()) {
        setWindowModality(Qt::ApplicationModal);
        show();
    }
    QEventLoop loop;
    {
        std::lock_guard lock(read->mutex);
        read->loop = &loop;
    }
    try {
        std::thread([read] { read->Run(); }).detach();
    } catch (...) {
        {
            std::lock_guard lock(read->mutex);
            read->loop = nullptr;
        }
        read_.reset();
        ShowReading(false);
        throw;
    }
    loop.exec();
    {
        std::lock_guard lock(read->mutex);
        read->loop = nullptr;
    }
    // Anything else that ends the loop is the program ending: nothing may wait for the read.
    if (!read->Finished())
        TRead::Cancel(read);
    if (read->dialogGone)
        return;
    read_.reset();
    ShowReading(false);
    if (read->cancelled)
        return;
    if (read->error)
        std::rethrow_exception(read->error);
    ListView->setUpdatesEnabled(false);
    for (TRead::TRow& row : read->rows) {
        auto item = std::make_unique<QTreeWidgetItem>(std::move(row.texts));
        if (idField_)
            item->setData(0, Qt::UserRole, row.id);
        ListView->addTopLevelItem(item.release());
    }
    ListView->setUpdatesEnabled(true);
    acDeleteUpdate();
}

void TReportDialog::ShowReading(bool reading) {
    laStatus->setText(reading ? TranslateText(STR_READING_REPORT) : QString());
    laStatus->setVisible(reading);
    btCancel->setVisible(reading);
    acRefresh->setEnabled(!reading);
    btRefresh->setEnabled(!reading);
}

void TReportDialog::CancelRead() {
    if (!read_ || read_->cancelled)
        return;
    TRead::Cancel(read_);
}

void TReportDialog::acDeleteExecute() {
    const auto selected = ListView->selectedItems();
    if (!acDelete || selected.isEmpty())
        return;
    QTreeWidgetItem* item = selected.first();
    if (!ConfirmYesNo(this, TranslateText(STR_DELETE_DEVICE)))
        return;
    {
        TTransactionGuard transaction(IBTransaction);
        quDelete.ParamByName("id").SetAsInteger(RowId(item));
        quDelete.ExecSQL();
        transaction.Commit();
    }
    // The other rows stay where they are; nothing is selected in place of the gone one.
    delete item;
    ListView->clearSelection();
    ListView->setCurrentItem(nullptr);
    acDeleteUpdate();
}

void TReportDialog::acDeleteUpdate() {
    if (acDelete)
        acDelete->setEnabled(!ListView->selectedItems().isEmpty());
}

void TReportDialog::FormShow() {
    TfmMain::TranslateForm(this);
}

void TReportDialog::showEvent(QShowEvent* e) {
    FormShow();
    QDialog::showEvent(e);
}

void TReportDialog::reject() {
    accept();
}

void TReportDialog::done(int result) {
    CancelRead();
    // Closed during a read before it ran modally: it is not shown again.
    if (!inExec_)
        closedEarly_ = true;
    QDialog::done(result);
}

int TReportDialog::exec() {
    if (closedEarly_)
        return result();
    inExec_ = true;
    const int r = QDialog::exec();
    inExec_ = false;
    return r;
}
