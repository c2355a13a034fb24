#include "content/campaigncontent.h"

#include <algorithm>

#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include "ibx/IBDatabase.h"
#include "ibx/IBQuery.h"
#include "ibx/IBStoredProc.h"
#include "campaigns/campeditor.h"
#include "content/jpegcodec.h"
#include "content/promopicture.h"
#include "vcl/SysUtils.h"

namespace {

enum : int { TypeFile = 0, TypeText = 1, TypePromotion = 2 };

QString FieldText(const ibx::TIBQuery& q, const char* name) {
    return QString::fromStdString(q.FieldByName(name).AsString());
}

// Integer columns may be NULL in rows written by hand; NULL reads as the fallback.
int FieldInt(const ibx::TIBQuery& q, const char* name, int fallback = 0) {
    const auto& f = q.FieldByName(name);
    if (f.IsNull())
        return fallback;
    const std::int64_t v = f.AsInt64();
    return v < INT32_MIN || v > INT32_MAX ? fallback : static_cast<int>(v);
}

// The application-data folder ($XDG_DATA_HOME, else ~/.local/share) + "/Tavlin/".
QString DataFolder() {
    QString root = qEnvironmentVariable("XDG_DATA_HOME");
    if (root.isEmpty() || !QDir::isAbsolutePath(root))
        root = QDir::homePath() + QStringLiteral("/.local/share");
    return QDir::cleanPath(root) + QStringLiteral("/Tavlin/");
}

[[noreturn]] void RaiseWriteError(const QString& path, const QString& reason) {
    throw vcl::Exception(
        QStringLiteral("Unable to write the file %1: %2").arg(QDir::toNativeSeparators(path), reason).toStdString());
}

QByteArray ReadFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw vcl::Exception(QStringLiteral("Unable to read the file %1: %2")
                                 .arg(QDir::toNativeSeparators(path), file.errorString())
                                 .toStdString());
    return file.readAll();
}

void WriteFile(const QString& path, const QByteArray& data) {
    // Written aside and renamed into place, so a failed write leaves no partial file.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        RaiseWriteError(path, file.errorString());
    if (file.write(data) != data.size() || !file.commit())
        RaiseWriteError(path, file.errorString());
}

} // namespace

TCampaignContent::TCampaignContent(ibx::TIBTransaction* transaction) : transaction_(transaction) {
    for (int tag = 0; tag < SenderCount; ++tag)
        folders_[size_t(tag)] = DefaultSenderFolder(tag);
    kept_.SetFolder(DataFolder() + QStringLiteral("content/"));
}

std::function<int(const char*, const char*)> TCampaignContent::LinkHook = [](const char* shared, const char* path) {
    return ::link(shared, path);
};

TCampaignContent::~TCampaignContent() {
    for (int tag = 0; tag < SenderCount; ++tag)
        DropShared(tag);
}

void TCampaignContent::SetTransaction(ibx::TIBTransaction* transaction) {
    transaction_ = transaction;
    if (quGetCampaignParam_)
        quGetCampaignParam_->SetTransaction(transaction);
    if (spGenCoupon_)
        spGenCoupon_->SetTransaction(transaction);
}

ibx::TIBQuery& TCampaignContent::quGetCampaignParam() {
    if (!quGetCampaignParam_) {
        quGetCampaignParam_ = std::make_unique<ibx::TIBQuery>();
        quGetCampaignParam_->SetTransaction(transaction_);
        // Only whether the content changed crosses the line here: the row's version, the
        // content's length, the database's mark and how far its transactions went (TKeptContent).
        quGetCampaignParam_->SetSQL(
            "select campaigns_type, campaigns_file_name, rdb$record_version as campaigns_version, "
            "octet_length(campaigns_data) as campaigns_data_length, campaigns_valign, campaigns_halign, "
            "campaigns_use_coupon, campaigns_message, campaigns_font_name, campaigns_font_size, "
            "campaigns_font_style, campaigns_font_color, "
            "(select mon$creation_date from mon$database) as database_created, "
            "current_transaction as station_transaction "
            "from campaigns where campaigns_id = :id;");
    }
    return *quGetCampaignParam_;
}

ibx::TIBStoredProc& TCampaignContent::spGenCoupon() {
    if (!spGenCoupon_) {
        spGenCoupon_ = std::make_unique<ibx::TIBStoredProc>();
        spGenCoupon_->SetTransaction(transaction_);
        spGenCoupon_->SetStoredProcName("GEN_COUPON_CODE");
    }
    return *spGenCoupon_;
}

QString TCampaignContent::DefaultSenderFolder(int tag) {
    return DataFolder() + QString::number(tag) + QLatin1Char('/');
}

QString TCampaignContent::SenderFolder(int tag) const {
    return ValidTag(tag) ? folders_[size_t(tag)] : QString();
}

void TCampaignContent::SetSenderFolder(int tag, const QString& folder) {
    if (!ValidTag(tag))
        return;
    QString f = folder;
    if (!f.isEmpty() && !f.endsWith(QLatin1Char('/')))
        f += QLatin1Char('/');
    folders_[size_t(tag)] = f;
}

QString TCampaignContent::CleanMac(const QString& address) {
    QString s = address;
    s.remove(QLatin1Char(':')).remove(QLatin1Char('(')).remove(QLatin1Char(')'));
    return s;
}

QString TCampaignContent::PrepareCampaignFile(int tag, int campaignId, const QString& deviceAddress, bool* waiting) {
    if (waiting)
        *waiting = false;
    if (campaignId == 0 || !ValidTag(tag))
        return {};
    const TSharedContent& shared = shared_[size_t(tag)];
    if (shared.Valid && shared.CampaignId == campaignId && QFileInfo::exists(shared.Path)) {
        // The cycle's content is on disk already: no database call, no bytes copied.
        const QString path = PlaceShared(tag, deviceAddress);
        if (!path.isEmpty())
            Remember(tag, deviceAddress, path);
        return path;
    }
    if (!transaction_)
        throw vcl::Exception("The campaign content has no database transaction");
    QString path;
    bool pending = false;
    try {
        path = Prepare(tag, campaignId, deviceAddress, pending);
        quGetCampaignParam().Close();
        transaction_->CommitRetaining();
    } catch (...) {
        // Back to the last good point (a coupon issued for nothing goes with it), and no
        // file that shows such a coupon; the caller reports the error.
        if (!path.isEmpty())
            RemoveFileAndFolder(path);
        try {
            quGetCampaignParam().Close();
            if (transaction_->InTransaction())
                transaction_->RollbackRetaining();
        } catch (...) {
        }
        throw;
    }
    if (pending) {
        if (waiting) {
            *waiting = true;
            return {};
        }
        if (kept_.Wait(campaignId) != TKeptContent::TWaitEnd::Done)
            throw vcl::Exception("The wait for the campaign's content was given up");
        return PrepareCampaignFile(tag, campaignId, deviceAddress, nullptr);
    }
    if (!path.isEmpty())
        Remember(tag, deviceAddress, path);
    return path;
}

QString TCampaignContent::KeptFile(int tag, int campaignId, const QString& stamp, qint64 transaction,
                                   const QString& key, bool& pending) {
    ibx::TIBDatabase* db = transaction_->DefaultDatabase();
    if (!db)
        throw vcl::Exception("The campaign content has no database");
    const QString path = kept_.Find(*db, stamp, transaction, campaignId, key);
    const bool awaited = awaited_[size_t(tag)] == campaignId;
    awaited_[size_t(tag)] = 0;
    pending = false;
    if (!path.isEmpty()) {
        said_.erase(campaignId);
        return path;
    }
    pending = true;
    if (kept_.Reading(campaignId)) {
        awaited_[size_t(tag)] = campaignId;
        return {};
    }
    // The read this sender waited for failed: this phone gets nothing, the next one reads again.
    // The operator is told once, not at every try, until a read succeeds or fails otherwise.
    if (const QString error = kept_.Error(campaignId); awaited && !error.isEmpty()) {
        pending = false;
        if (said_[campaignId] == error)
            return {};
        said_[campaignId] = error;
        throw vcl::Exception(error.toStdString());
    }
    kept_.Read(campaignId, *db);
    awaited_[size_t(tag)] = campaignId;
    return {};
}

QString TCampaignContent::Prepare(int tag, int campaignId, const QString& deviceAddress, bool& pending) {
    auto& q = quGetCampaignParam();
    q.ParamByName("id").SetAsInteger(campaignId);
    q.Open();
    if (q.Eof())
        return {};

    const int type = FieldInt(q, "campaigns_type", -1);
    if (type != TypeFile && type != TypeText && type != TypePromotion)
        return {}; // nothing to send for a type this station does not know
    const QString name = FieldText(q, "campaigns_file_name");
    const QString path = DevicePath(tag, deviceAddress, name);
    if (path.isEmpty())
        return {};
    const QString key = TKeptContent::Key(q.FieldByName("campaigns_version"), q.FieldByName("campaigns_data_length"));
    const QString kept = KeptFile(tag, campaignId, TKeptContent::Stamp(q.FieldByName("database_created")),
                                  q.FieldByName("station_transaction").AsInt64(), key, pending);
    if (kept.isEmpty())
        return {};

    if (type != TypePromotion) {
        // The same bytes for every phone of the cycle: linked once for the cycle, so it keeps
        // them whatever becomes of the kept file, and linked again per phone.
        DropShared(tag);
        const QString folder = folders_[size_t(tag)] + QStringLiteral(".shared");
        if (!QDir().mkpath(folder))
            RaiseWriteError(folder, QStringLiteral("the folder cannot be created"));
        const QString sharedPath = folder + QLatin1Char('/') + name;
        QFile::remove(sharedPath);
        if (LinkHook(QFile::encodeName(kept).constData(), QFile::encodeName(sharedPath).constData()) != 0)
            WriteFile(sharedPath, ReadFile(kept));
        shared_[size_t(tag)] = {campaignId, name, sharedPath, true};
        return PlaceShared(tag, deviceAddress);
    }

    // A promotion is composed for this very phone, in memory first: a bad picture or a
    // database error leaves no folder or file behind.
    const QImage& picture = DecodedPicture(campaignId, kept);
    TPromoText text;
    text.Message = FieldText(q, "campaigns_message");
    text.Font.Name = FieldText(q, "campaigns_font_name");
    text.Font.Size = FieldInt(q, "campaigns_font_size");
    text.Font.Style = FieldInt(q, "campaigns_font_style");
    text.Font.Color = FieldInt(q, "campaigns_font_color", PromoDefaultFontColor);
    text.HAlign = FieldInt(q, "campaigns_halign");
    text.VAlign = FieldInt(q, "campaigns_valign");
    if (FieldInt(q, "campaigns_use_coupon") == 1)
        text.Coupon = NewCoupon(deviceAddress);
    const QByteArray content = EncodeJpeg(ComposePromoPicture(picture, text));

    MakeDeviceFolder(tag, deviceAddress, path);
    WriteFile(path, content);
    return path;
}

QString TCampaignContent::DevicePath(int tag, const QString& deviceAddress, const QString& name) const {
    const QString device = CleanMac(deviceAddress);
    const QString senderFolder = folders_[size_t(tag)];
    // A device folder never starts with a dot, so none can be the shared one.
    if (!IsPlainFileName(name) || !IsPlainFileName(device) || device.startsWith(QLatin1Char('.')) ||
        senderFolder.isEmpty())
        return {};
    return senderFolder + device + QLatin1Char('/') + name;
}

void TCampaignContent::MakeDeviceFolder(int tag, const QString& deviceAddress, const QString& path) {
    const QString folder = QFileInfo(path).path();
    if (!QDir().mkpath(folder))
        RaiseWriteError(folder, QStringLiteral("the folder cannot be created"));
    // A file prepared earlier for this device under another name would be left behind.
    const QString earlier = SentFile(tag, deviceAddress);
    if (!earlier.isEmpty() && earlier != path)
        QFile::remove(earlier);
}

QString TCampaignContent::PlaceShared(int tag, const QString& deviceAddress) {
    const TSharedContent& shared = shared_[size_t(tag)];
    const QString path = DevicePath(tag, deviceAddress, shared.Name);
    if (path.isEmpty())
        return {};
    MakeDeviceFolder(tag, deviceAddress, path);
    // Neither a link nor a copy replaces a file: an earlier one of this name goes first.
    QFile::remove(path);
    if (LinkHook(QFile::encodeName(shared.Path).constData(), QFile::encodeName(path).constData()) != 0) {
        QFile source(shared.Path);
        if (!source.copy(path))
            RaiseWriteError(path, source.errorString());
    }
    return path;
}

void TCampaignContent::DropShared(int tag) {
    if (!ValidTag(tag))
        return;
    TSharedContent& shared = shared_[size_t(tag)];
    if (shared.Valid)
        RemoveFileAndFolder(shared.Path);
    shared = TSharedContent();
}

const QImage& TCampaignContent::DecodedPicture(int campaignId, const QString& keptPath) {
    // Decoded once per change of the stored picture, for every sender and cycle: the kept
    // file's path names the database, the campaign and the version of its row, unless the
    // database went back in time since.
    auto it = pictures_.find(campaignId);
    if (it != pictures_.end() && it->second.KeptPath == keptPath && it->second.Drops == kept_.DropCount())
        return it->second.Picture;
    pictures_.erase(campaignId);
    const QByteArray stored = ReadFile(keptPath);
    QImage picture;
    if (!stored.isEmpty()) {
        ++decodeCount_;
        picture = DecodeJpeg(stored);
    }
    TPicture& kept = pictures_[campaignId];
    kept = {keptPath, kept_.DropCount(), std::move(picture)};
    return kept.Picture;
}

QString TCampaignContent::NewCoupon(const QString& deviceAddress) {
    auto& sp = spGenCoupon();
    sp.ParamByName("MAC").SetAsString(deviceAddress.toStdString());
    sp.ExecProc();
    const auto& coupon = sp.ParamByName("COUPON");
    if (coupon.IsNull())
        throw vcl::Exception("The database issued no coupon for " + deviceAddress.toStdString());
    // The coupon is a 32-bit pattern; a negative number prints as its two's complement.
    return CouponText(static_cast<qint32>(static_cast<quint32>(coupon.AsInt64())));
}

std::vector<TCampaignContent::TPreparedFile>::iterator TCampaignContent::Find(int tag, const QString& deviceAddress) {
    return std::find_if(sentFiles_.begin(), sentFiles_.end(), [&](const TPreparedFile& f) {
        return f.Tag == tag && f.Address.compare(deviceAddress, Qt::CaseInsensitive) == 0;
    });
}

QString TCampaignContent::SentFile(int tag, const QString& deviceAddress) const {
    for (const auto& f : sentFiles_)
        if (f.Tag == tag && f.Address.compare(deviceAddress, Qt::CaseInsensitive) == 0)
            return f.Path;
    return {};
}

void TCampaignContent::Remember(int tag, const QString& deviceAddress, const QString& path) {
    auto it = Find(tag, deviceAddress);
    if (it != sentFiles_.end()) {
        it->Address = deviceAddress;
        it->Path = path;
    } else {
        sentFiles_.push_back({tag, deviceAddress, path});
    }
}

void TCampaignContent::RemoveFileAndFolder(const QString& path) {
    if (path.isEmpty())
        return;
    // Failures are of no consequence here: a file left over is overwritten next time.
    QFile::remove(path);
    QDir().rmdir(QFileInfo(path).path()); // only when empty
}

void TCampaignContent::DeleteDeviceFile(int tag, const QString& deviceAddress) {
    auto it = Find(tag, deviceAddress);
    if (it == sentFiles_.end())
        return;
    const QString path = it->Path;
    sentFiles_.erase(it);
    RemoveFileAndFolder(path);
}

void TCampaignContent::DeleteSenderFiles(int tag) {
    std::vector<QString> paths;
    std::erase_if(sentFiles_, [&](const TPreparedFile& f) {
        if (f.Tag != tag)
            return false;
        paths.push_back(f.Path);
        return true;
    });
    for (const auto& p : paths)
        RemoveFileAndFolder(p);
    EndCycle(tag);
}

void TCampaignContent::EndCycle(int tag) {
    if (!ValidTag(tag))
        return;
    awaited_[size_t(tag)] = 0;
    DropShared(tag);
}
