#include "content/keptcontent.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <QCryptographicHash>
#include <QEventLoop>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTimer>

#include "ibx/IBClientUse.h"
#include "ibx/IBDatabase.h"
#include "ibx/IBQuery.h"
#include "vcl/SysUtils.h"

namespace {

// The key of a content that is NULL or empty: nothing to read.
const QString EmptyKey = QStringLiteral("empty");
// In each database folder: the highest transaction number the station has seen there.
const QString SeenNote = QStringLiteral(".seen");

bool WriteWhole(const QString& path, const QByteArray& data, QString* error) {
    // Written aside and renamed into place: a kept file is always whole.
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly) && file.write(data) == data.size() && file.commit())
        return true;
    if (error)
        *error =
            QStringLiteral("Unable to write the file %1: %2").arg(QDir::toNativeSeparators(path), file.errorString());
    return false;
}

// The note is written aside and renamed into place too, but not forced to the disk: it is written
// on the window's thread, where a sync can take seconds on a busy disk, and a note lost in a
// crash at worst has the contents read once more.
bool WriteNote(const QString& path, const QByteArray& data) {
    const QString aside = path + QStringLiteral(".new");
    QFile file(aside);
    const bool written = file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
    file.close();
    if (written && std::rename(QFile::encodeName(aside).constData(), QFile::encodeName(path).constData()) == 0)
        return true;
    QFile::remove(aside);
    return false;
}

} // namespace

std::function<void(const std::atomic<bool>&)> TKeptContent::ReadHook;

// One read of a campaign's content. The worker owns its attachment, transaction and queries
// (the client's objects are not shared between threads) and leaves its result here; the
// window's thread takes it only after joining the worker.
struct TKeptContent::TRead {
    int campaignId = 0;
    ibx::TIBDatabase::TSettings settings;
    // The database's folder; its files go in `folder`, the one of the mark the read finds.
    QString base;
    QString folder;

    // The campaign was there; its key and kept file, or why the read failed.
    bool found = false;
    // The read's own transaction: above every version it saw.
    qint64 transaction = 0;
    QString key;
    QString path;
    QString error;

    std::atomic<bool> cancelled{false};
    std::mutex mutex;
    std::condition_variable ended;
    // The worker's attachment while a cut may reach it.
    ibx::TIBDatabase* attachment = nullptr;
    bool finished = false;
    std::thread worker;

    void Run(TKeptContent* owner);
    void ReadUnderUse();
    void Read(ibx::TIBDatabase& db);
    // Cuts the read and waits for the worker to end.
    void Stop();
};

void TKeptContent::TRead::Run(TKeptContent* owner) {
    {
        // A read still under way as the program ends is cut, and the exit waits for it to be
        // out of the client library; one that would start then does not.
        const ibx::TIBClientUse use([this] {
            cancelled = true;
            std::lock_guard lock(mutex);
            if (attachment)
                attachment->Cut();
        });
        if (use)
            ReadUnderUse();
        else
            cancelled = true;
    }
    if (cancelled && error.isEmpty() && path.isEmpty())
        error = QStringLiteral("The read of the campaign's content was cut");
    {
        std::lock_guard lock(mutex);
        finished = true;
    }
    ended.notify_all();
    QMetaObject::invokeMethod(
        owner, [owner, id = campaignId] { owner->Ended(id); }, Qt::QueuedConnection);
}

void TKeptContent::TRead::ReadUnderUse() {
    try {
        ibx::TIBDatabase db;
        db.SetSettings(settings);
        if (!cancelled) {
            // A stop gives up the attach too, however little the server answers.
            db.Open(&cancelled);
            Read(db);
        }
        try {
            // A cut read says nothing more to the server.
            if (cancelled)
                db.Abandon();
            else
                db.Close();
        } catch (...) {
        }
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
    }
}

void TKeptContent::TRead::Read(ibx::TIBDatabase& db) {
    {
        std::lock_guard lock(mutex);
        attachment = &db;
    }
    if (ReadHook)
        ReadHook(cancelled);
    try {
        // One snapshot for the key and the content, so the key names exactly what was read.
        ibx::TIBTransaction tr;
        tr.SetDefaultDatabase(&db);
        tr.SetParams({"concurrency", "nowait", "read"});
        ibx::TIBQuery id, data;
        id.SetTransaction(&tr);
        // The database's mark even when the campaign is gone, so its kept files can go too.
        id.SetSQL("select d.mon$creation_date, c.rdb$record_version, octet_length(c.campaigns_data), "
                  "current_transaction from mon$database d left join campaigns c on c.campaigns_id = :id");
        data.SetTransaction(&tr);
        data.SetSQL("select campaigns_data from campaigns where campaigns_id = :id");
        tr.StartTransaction();
        id.ParamByName("id").SetAsInteger(campaignId);
        id.Open();
        const QString stamp = id.Eof() ? QString() : Stamp(id.Fields(0));
        found = !stamp.isEmpty() && !id.Fields(1).IsNull();
        if (!stamp.isEmpty())
            folder = base + stamp + QLatin1Char('/');
        if (found) {
            key = Key(id.Fields(1), id.Fields(2));
            transaction = id.Fields(3).AsInt64();
            id.Close();
            QByteArray content;
            if (key != EmptyKey) {
                data.ParamByName("id").SetAsInteger(campaignId);
                data.Open();
                if (!data.Eof() && !data.Fields(0).IsNull()) {
                    const ibx::TBytes bytes = data.Fields(0).AsBytes();
                    content = QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
                }
                data.Close();
            }
            const QString target = folder + QString::number(campaignId) + QLatin1Char('-') + key;
            if (!cancelled && QDir().mkpath(folder) && WriteWhole(target, content, &error))
                path = target;
            else if (error.isEmpty())
                error = QStringLiteral("Unable to create the folder %1").arg(QDir::toNativeSeparators(folder));
        }
        id.Close();
        tr.Commit();
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
    }
    std::lock_guard lock(mutex);
    attachment = nullptr;
}

void TKeptContent::TRead::Stop() {
    cancelled = true;
    {
        std::unique_lock lock(mutex);
        while (!finished) {
            if (attachment)
                attachment->Cut();
            ended.wait_for(lock, std::chrono::milliseconds(50));
        }
    }
    if (worker.joinable())
        worker.join();
}

TKeptContent::TKeptContent(QObject* parent) : QObject(parent) {}

TKeptContent::~TKeptContent() {
    for (auto& [id, read] : reads_)
        read->Stop();
    // What this run saw, for the next one to compare with.
    for (auto& [folder, seen] : seen_)
        WriteSeen(folder);
}

void TKeptContent::SetFolder(const QString& folder) {
    folder_ = folder;
    if (!folder_.isEmpty() && !folder_.endsWith(QLatin1Char('/')))
        folder_ += QLatin1Char('/');
    kept_.clear();
}

QString TKeptContent::Key(const ibx::TIBXSQLVAR& version, const ibx::TIBXSQLVAR& length) {
    // Any write of the row, its content's included, makes a new version, and a version is the
    // number of the transaction that wrote it: no other row state of the database has it.
    if (version.IsNull() || length.IsNull() || length.AsInt64() <= 0)
        return EmptyKey;
    return QString::number(version.AsInt64()) + QLatin1Char('-') + QString::number(length.AsInt64());
}

QString TKeptContent::Stamp(const ibx::TIBXSQLVAR& created) {
    if (created.IsNull())
        return {};
    const ibx::TDateTime t = created.AsDateTime();
    return QString::asprintf("%04d%02d%02d-%02d%02d%02d-%04d", t.Date.Year, t.Date.Month, t.Date.Day, t.Time.Hour,
                             t.Time.Minute, t.Time.Second, t.Time.Fraction);
}

QString TKeptContent::FolderOf(const ibx::TIBDatabase& db) const {
    // Campaign ids and blob ids are the database's own: each database has a folder of its own.
    const QByteArray name = QByteArray::fromStdString(db.DatabaseName());
    return folder_ + QString::fromLatin1(QCryptographicHash::hash(name, QCryptographicHash::Sha1).toHex().left(16)) +
           QLatin1Char('/');
}

QString TKeptContent::Find(const ibx::TIBDatabase& db, const QString& stamp, qint64 transaction, int campaignId,
                           const QString& key) {
    if (folder_.isEmpty() || stamp.isEmpty() || key.isEmpty())
        return {};
    const QString folder = FolderOf(db) + stamp + QLatin1Char('/');
    Witness(folder, transaction);
    const QString path = folder + QString::number(campaignId) + QLatin1Char('-') + key;
    auto it = kept_.find(campaignId);
    if (it != kept_.end() && it->second == path && QFileInfo::exists(path))
        return path;
    // Kept by an earlier run, or nothing to read.
    if (!QFileInfo::exists(path) && !(key == EmptyKey && QDir().mkpath(folder) && WriteWhole(path, {}, nullptr)))
        return {};
    kept_[campaignId] = path;
    // A read under way writes beside them; it drops the others when it ends.
    if (!Reading(campaignId))
        DropOthers(folder, campaignId, path);
    return path;
}

void TKeptContent::Read(int campaignId, ibx::TIBDatabase& db) {
    if (Reading(campaignId))
        return;
    if (folder_.isEmpty())
        throw vcl::Exception("No folder is set for the campaigns' content");
    auto read = std::make_shared<TRead>();
    read->campaignId = campaignId;
    read->settings = db.Settings();
    read->base = FolderOf(db);
    errors_.erase(campaignId);
    try {
        read->worker = std::thread(&TRead::Run, read.get(), this);
    } catch (const std::system_error& e) {
        // Out of threads: this phone is not served, the next one tries again.
        throw vcl::Exception(std::string("Unable to start reading the campaign's content: ") + e.what());
    }
    reads_[campaignId] = std::move(read);
}

TKeptContent::TWaitEnd TKeptContent::Wait(int campaignId, const std::function<bool()>& wanted) {
    const auto stillWanted = [&] { return !wanted || wanted(); };
    // Waits nest (one that begins while another runs is inside it), and one returns only after
    // those inside it: so a wait gives way as soon as one it runs inside is no longer wanted.
    const size_t depth = waits_.size();
    const auto outerGone = [this, depth] {
        for (size_t i = 0; i < depth && i < waits_.size(); ++i)
            if (waits_[i] && !waits_[i]())
                return true;
        return false;
    };
    QEventLoop loop;
    connect(this, &TKeptContent::ReadEnded, &loop, [&](int id) {
        if (id == campaignId)
            loop.quit();
    });
    QTimer look;
    connect(&look, &QTimer::timeout, &loop, [&] {
        if (!stillWanted() || outerGone())
            loop.quit();
    });
    look.start(20);
    waits_.push_back(wanted);
    if (Reading(campaignId) && stillWanted() && !outerGone())
        loop.exec();
    waits_.pop_back();
    if (!stillWanted())
        return TWaitEnd::Unwanted;
    if (!Reading(campaignId))
        return TWaitEnd::Done;
    return outerGone() ? TWaitEnd::GaveWay : TWaitEnd::Cut;
}

QString TKeptContent::Error(int campaignId) const {
    auto it = errors_.find(campaignId);
    return it == errors_.end() ? QString() : it->second;
}

void TKeptContent::Ended(int campaignId) {
    auto it = reads_.find(campaignId);
    if (it == reads_.end())
        return;
    std::shared_ptr<TRead> read = std::move(it->second);
    reads_.erase(it);
    if (read->worker.joinable())
        read->worker.join();
    if (!read->error.isEmpty()) {
        errors_[campaignId] = read->error;
    } else if (!read->found) {
        // The campaign is gone: so is what was kept of it.
        kept_.erase(campaignId);
        DropOthers(read->folder, campaignId, {});
    } else {
        ++readCount_;
        kept_[campaignId] = read->path;
        DropOthers(read->folder, campaignId, read->path);
        // Noted before the file is used: a later run knows the database went back past it.
        TSeen& seen = Seen(read->folder);
        seen.read = std::max(seen.read, read->transaction);
        WriteSeen(read->folder);
    }
    emit ReadEnded(campaignId);
}

void TKeptContent::DropOthers(const QString& folder, int campaignId, const QString& keep) {
    // The senders' cycles hold links of their own, so an older version may go at once.
    if (folder.isEmpty())
        return;
    const QString prefix = QString::number(campaignId) + QLatin1Char('-');
    const QDir dir(folder);
    const QString kept = keep.isEmpty() ? QString() : QFileInfo(keep).fileName();
    for (const QString& name : dir.entryList({prefix + QLatin1Char('*')}, QDir::Files | QDir::Hidden))
        if (name != kept)
            QFile::remove(dir.filePath(name));
}

void TKeptContent::DropUnused(ibx::TIBTransaction& tr) {
    if (folder_.isEmpty() || !tr.DefaultDatabase())
        return;
    const QString base = FolderOf(*tr.DefaultDatabase());
    if (!QFileInfo(base).isDir())
        return; // nothing kept: nothing to ask
    ibx::TIBQuery q;
    q.SetTransaction(&tr);
    q.SetSQL("select d.mon$creation_date, current_transaction, c.campaigns_id, c.rdb$record_version, "
             "octet_length(c.campaigns_data) from mon$database d left join campaigns c on 1 = 1");
    q.Open();
    QString stamp;
    qint64 transaction = 0;
    std::set<QString> used;
    for (; !q.Eof(); q.Next()) {
        stamp = Stamp(q.Fields(0));
        transaction = q.Fields(1).AsInt64();
        if (!q.Fields(2).IsNull())
            used.insert(QString::number(q.Fields(2).AsInt64()) + QLatin1Char('-') + Key(q.Fields(3), q.Fields(4)));
    }
    q.Close();
    if (stamp.isEmpty())
        return;
    Witness(base + stamp + QLatin1Char('/'), transaction);
    // Beside this database's folder: those of a database restored over it at this path, and the
    // files of an earlier version of the station, named by what a database gives out again.
    const QDir all(base);
    for (const QFileInfo& entry : all.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
        if (entry.fileName() != stamp) {
            if (entry.isDir() && !entry.isSymLink())
                QDir(entry.filePath()).removeRecursively();
            else
                QFile::remove(entry.filePath());
        }
    // The senders' cycles hold links of their own; a read under way writes beside the others.
    const QDir dir(base + stamp);
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden)) {
        if (name == SeenNote)
            continue;
        bool number = false;
        const int campaignId = name.section(QLatin1Char('-'), 0, 0).toInt(&number);
        if (!used.count(name) && !(number && Reading(campaignId))) {
            QFile::remove(dir.filePath(name));
            if (number && kept_.count(campaignId) && kept_[campaignId] == dir.filePath(name))
                kept_.erase(campaignId);
        }
    }
}

TKeptContent::TSeen& TKeptContent::Seen(const QString& folder) {
    auto it = seen_.find(folder);
    if (it != seen_.end())
        return it->second;
    TSeen& seen = seen_[folder];
    QFile note(folder + SeenNote);
    if (note.open(QIODevice::ReadOnly)) {
        bool number = false;
        const qint64 highest = note.read(32).trimmed().toLongLong(&number);
        if (number && highest >= 0 && note.atEnd())
            seen.highest = seen.written = highest;
    }
    return seen;
}

void TKeptContent::Witness(const QString& folder, qint64 transaction) {
    // Compared with the station's own queries alone: each runs in a transaction that began no
    // earlier than theirs, so its number is never below theirs while the database goes forward.
    TSeen& seen = Seen(folder);
    if (seen.highest >= 0 && transaction >= seen.highest) {
        seen.highest = transaction;
        return;
    }
    // A number seen before may be given out again, to another version of a row: no kept file
    // of the folder is taken for what the database holds now.
    DropAll(folder);
    seen = TSeen();
    seen.highest = std::max<qint64>(transaction, 0);
    WriteSeen(folder);
}

void TKeptContent::WriteSeen(const QString& folder) {
    TSeen& seen = Seen(folder);
    const qint64 highest = std::max(seen.highest, seen.read);
    // A note only beside kept files, and where none is kept unvouched for; one that cannot be
    // written is tried again with the next read, and until then this run goes by what it knows.
    if (seen.highest < 0 || highest == seen.written || !QFileInfo(folder).isDir())
        return;
    if (WriteNote(folder + SeenNote, QByteArray::number(highest) + '\n'))
        seen.written = highest;
}

void TKeptContent::DropAll(const QString& folder) {
    ++dropCount_;
    const QDir dir(folder);
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden)) {
        bool number = false;
        const int campaignId = name.section(QLatin1Char('-'), 0, 0).toInt(&number);
        // A read under way writes aside, of the database as it is now; what it renames into
        // place replaces the file of its key.
        if (name == SeenNote || (number && Reading(campaignId) && name.contains(QLatin1Char('.'))))
            continue;
        QFile::remove(dir.filePath(name));
    }
    std::erase_if(kept_, [&](const auto& kept) { return kept.second.startsWith(folder); });
}
