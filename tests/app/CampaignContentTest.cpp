// Files prepared for phones from the campaigns stored in a fresh database: content
// written unchanged, the promotion picture with its coupon, unsafe names, bad pictures,
// and the work folders emptied after the pushes.
#include "TestDatabase.h"
#include "QtTestApp.h"
#include "ScopedEnv.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <thread>

#include <cerrno>
#include <sys/stat.h>

#include "content/campaigncontent.h"
#include "content/jpegcodec.h"
#include "content/promopicture.h"

using namespace ibx;
using tavlin::test::DatabaseSuite;

namespace {

const char* const kDongle = "(00:00:00:00:00:0A)";

QByteArray ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TBytes Bytes(const QByteArray& a) {
    return TBytes(a.begin(), a.end());
}

// Every file and folder under a folder, for "nothing was left behind".
QStringList Tree(const QString& root) {
    QStringList all;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        all << QDir(root).relativeFilePath(it.next());
    all.sort();
    return all;
}

// Every file under a folder, by its path from there; the kept content's notes aside.
QStringList Files(const QString& root) {
    QStringList all;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        if (const QString path = it.next(); !path.endsWith("/.seen"))
            all << QDir(root).relativeFilePath(path);
    all.sort();
    return all;
}

// Runs gbak on the embedded engine; its output when it fails.
QString Gbak(const QStringList& args) {
    QProcess gbak;
    gbak.setProcessChannelMode(QProcess::MergedChannels);
    gbak.start("gbak", QStringList{"-user", "SYSDBA"} + args);
    if (!gbak.waitForFinished(60000) || gbak.exitStatus() != QProcess::NormalExit || gbak.exitCode() != 0)
        return "gbak " + args.join(' ') + ": " + gbak.errorString() + " " + gbak.readAll();
    return {};
}

// The names of the campaign's kept files, of any database, under a folder.
QStringList KeptFiles(const QString& root, int campaign) {
    QStringList names;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        if (const QString name = QFileInfo(it.next()).fileName(); name.startsWith(QString::number(campaign) + "-"))
            names << name;
    return names;
}

// The file's identity on disk: equal for hard links of one file.
ino_t Inode(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

QImage Solid(int w, int h, QColor c) {
    QImage img(w, h, QImage::Format_RGB888);
    img.fill(c);
    return img;
}

class CampaignContent : public DatabaseSuite {
protected:
    void SetUp() override {
        EnsureQApplication();
        for (const char* t : {"CAMPAIGN_LOCKS", "DEVICE_LOCKS", "PROCESSED", "HISTORY", "DEVICES", "CAMPAIGNS"})
            Exec(std::string("delete from ") + t);
        ASSERT_TRUE(root_.isValid());
        ASSERT_TRUE(kept_.isValid());
        content_ = OpenStation(tr_);
    }

    // The content side of a station on `tr`, with the test's folders.
    std::unique_ptr<TCampaignContent> OpenStation(TIBTransaction* tr) {
        auto content = std::make_unique<TCampaignContent>(tr);
        content->Kept().SetFolder(kept_.path());
        for (int tag = 0; tag < 4; ++tag) {
            folders_[tag] = root_.filePath(QString::number(tag)) + "/";
            QDir().mkpath(folders_[tag]);
            content->SetSenderFolder(tag, folders_[tag]);
        }
        return content;
    }

    void TearDown() override {
        content_.reset();
        DatabaseSuite::TearDown();
    }

    // A campaign stored as the editors store it.
    int AddCampaign(int type, const std::string& fileName, const QByteArray& data, int useCoupon = 0,
                    const std::string& message = "", int halign = 1, int valign = 1) {
        return Call("ADD_CAMPAIGN", {{"CAMPAIGNS_NAME", "c" + std::to_string(++count_)},
                                     {"CAMPAIGNS_SCHEDULE", 0},
                                     {"CAMPAIGNS_TYPE", type},
                                     {"CAMPAIGNS_ENABLED", 1},
                                     {"CAMPAIGNS_FILE_NAME", fileName},
                                     {"CAMPAIGNS_DATA", Bytes(data)},
                                     {"CAMPAIGNS_VALIGN", valign},
                                     {"CAMPAIGNS_HALIGN", halign},
                                     {"CAMPAIGNS_USE_COUPON", useCoupon},
                                     {"CAMPAIGNS_MESSAGE", message},
                                     {"CAMPAIGNS_FONT_NAME", "DejaVu Sans"},
                                     {"CAMPAIGNS_FONT_SIZE", 12},
                                     {"CAMPAIGNS_FONT_STYLE", PromoStyleBold},
                                     {"CAMPAIGNS_FONT_COLOR", 0x000000FF},
                                     {"CAMPAIGNS_VALID_IN", useCoupon ? TValue(24) : TValue()}})
            .ParamByName("CAMPAIGNS_ID")
            .AsInteger();
    }

    // The sender accepts the device for the campaign, as the engine does before asking for its file.
    void Accept(const std::string& mac, int campaign) {
        ASSERT_EQ(Call("CHECK_DEVICE", {{"MAC", mac},
                                        {"NAME", "Phone"},
                                        {"COD", 0x5A020C},
                                        {"MODEL", ""},
                                        {"MANUFACTURER", ""},
                                        {"CAMPAIGN_ID", campaign},
                                        {"DONGLE_MAC", kDongle}})
                      .ParamByName("STATUS")
                      .AsInteger(),
                  5);
    }

    TValue IssuedCoupon(const std::string& mac) {
        return Scalar("select DEVICE_LOCKS_COUPON from DEVICE_LOCKS where DEVICE_LOCKS_DEVICE_MAC = '" + mac + "'");
    }

    // A shop's own database and a station on it. The embedded engine holds its file for itself:
    // the station closes for a backup or a copy of the file.
    struct TShop {
        tavlin::test::TestDatabase db;
        std::unique_ptr<TIBDatabase> conn;
        std::unique_ptr<TIBTransaction> tr;
        std::unique_ptr<TCampaignContent> station;
    };
    void OpenShop(TShop& shop) {
        shop.conn = shop.db.Connect();
        shop.tr = std::make_unique<TIBTransaction>();
        shop.tr->SetDefaultDatabase(shop.conn.get());
        shop.tr->StartTransaction();
        shop.station = OpenStation(shop.tr.get());
    }
    void CloseShop(TShop& shop) {
        shop.station.reset();
        shop.tr->Commit();
        shop.tr.reset();
        shop.conn->Close();
    }

    QTemporaryDir root_;
    QTemporaryDir kept_;
    QString folders_[4];
    std::unique_ptr<TCampaignContent> content_;
    int count_ = 0;
};

} // namespace

TEST_F(CampaignContent, FileAndCardCampaignsAreWrittenUnchanged) {
    QByteArray clip;
    for (int i = 0; i < 70000; ++i) // more than one blob segment, every byte value
        clip.append(char(i * 7));
    const QByteArray card = "BEGIN:VCARD\r\nVERSION:2.1\r\nORG:Cafe\r\nTEL;PREF;WORK:+100\r\nEND:VCARD\r\n";
    const int file = AddCampaign(0, "offer.3gp", clip);
    const int text = AddCampaign(1, "vcard.vcf", card);
    const int empty = AddCampaign(0, "empty.txt", QByteArray());

    const QString path = content_->PrepareCampaignFile(2, file, "(AA:BB:CC:DD:EE:01)");
    EXPECT_EQ(path, folders_[2] + "AABBCCDDEE01/offer.3gp");
    EXPECT_EQ(ReadAll(path), clip);
    const QString cardPath = content_->PrepareCampaignFile(0, text, "(AA:BB:CC:DD:EE:02)");
    EXPECT_EQ(cardPath, folders_[0] + "AABBCCDDEE02/vcard.vcf");
    EXPECT_EQ(ReadAll(cardPath), card);
    const QString emptyPath = content_->PrepareCampaignFile(0, empty, "(AA:BB:CC:DD:EE:03)");
    EXPECT_TRUE(QFileInfo(emptyPath).isFile());
    EXPECT_EQ(QFileInfo(emptyPath).size(), 0);
    ASSERT_EQ(content_->SentFiles().size(), 3u);
    EXPECT_EQ(content_->SentFile(2, "(aa:bb:cc:dd:ee:01)"), path);
    EXPECT_EQ(content_->SentFile(0, "(AA:BB:CC:DD:EE:01)"), "");

    // No campaign this cycle, or one deleted since: nothing.
    const QStringList before = Tree(root_.path());
    EXPECT_EQ(content_->PrepareCampaignFile(1, 0, "(AA:BB:CC:DD:EE:04)"), "");
    EXPECT_EQ(content_->PrepareCampaignFile(1, 999999, "(AA:BB:CC:DD:EE:04)"), "");
    EXPECT_EQ(Tree(root_.path()), before);
    EXPECT_EQ(content_->SentFiles().size(), 3u);
    EXPECT_EQ(TCampaignContent::CleanMac("(00:1A:7D:DA:71:13)"), "001A7DDA7113");
}

TEST_F(CampaignContent, NamesThatLeaveTheWorkFolderPrepareNothing) {
    const int camp = AddCampaign(0, "x", "payload");
    // Something outside the sender folders that a crafted name could reach.
    const QString victim = root_.filePath("x");
    QFile f(victim);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("keep");
    f.close();

    const QStringList before = Tree(root_.path());
    for (const char* name : {"..\\..\\x", "../../x", "../x", "/tmp/x", "C:x", "c:\\x", "sub/x", "", ".", ".."}) {
        Exec("update CAMPAIGNS set CAMPAIGNS_FILE_NAME = '" + std::string(name) + "'");
        EXPECT_EQ(content_->PrepareCampaignFile(0, camp, "(AA:BB:CC:DD:EE:05)"), "") << name;
        content_->DeleteDeviceFile(0, "(AA:BB:CC:DD:EE:05)");
        content_->DeleteSenderFiles(0);
    }
    EXPECT_EQ(Tree(root_.path()), before);
    EXPECT_EQ(ReadAll(victim), "keep");
    EXPECT_TRUE(content_->SentFiles().empty());

    // An address that is no address gives no folder outside either.
    Exec("update CAMPAIGNS set CAMPAIGNS_FILE_NAME = 'ok.txt'");
    EXPECT_EQ(content_->PrepareCampaignFile(0, camp, "(..)"), "");
    EXPECT_EQ(content_->PrepareCampaignFile(0, camp, "(../..)"), "");
    EXPECT_EQ(Tree(root_.path()), before);
}

TEST_F(CampaignContent, PromotionPictureIsComposedForEachDevice) {
    const QByteArray stored = EncodeJpeg(Solid(352, 200, QColor(0, 0, 200)));
    const int camp = AddCampaign(2, "promo.jpg", stored, 1, "Sale -20%", 1, 1);
    const std::string macs[] = {"(AA:BB:CC:DD:EE:10)", "(AA:BB:CC:DD:EE:11)", "(AA:BB:CC:DD:EE:12)"};
    for (const auto& mac : macs)
        Accept(mac, camp);

    for (const auto& mac : macs) {
        const QString address = QString::fromStdString(mac);
        const QString path = content_->PrepareCampaignFile(1, camp, address);
        ASSERT_EQ(path, folders_[1] + TCampaignContent::CleanMac(address) + "/promo.jpg");
        const QByteArray jpeg = ReadAll(path);
        EXPECT_GE(jpeg.indexOf(QByteArray("\xFF\xC0", 2)), 0) << "baseline";
        EXPECT_LT(jpeg.indexOf(QByteArray("\xFF\xC2", 2)), 0) << "not progressive";
        const QImage sent = DecodeJpeg(jpeg);
        ASSERT_EQ(sent.size(), QSize(176, 220));
        EXPECT_GT(sent.pixelColor(10, 2).lightness(), 245);   // white above the picture
        EXPECT_GT(sent.pixelColor(10, 217).lightness(), 245); // and below it
        EXPECT_GT(sent.pixelColor(3, 65).blue(), 150);        // the picture at (0, 60)

        // Exactly the picture for this device's coupon as the database issued it.
        const TValue coupon = IssuedCoupon(mac);
        ASSERT_FALSE(coupon.IsNull()) << mac;
        TPromoText text;
        text.Message = "Sale -20%";
        text.Font = {"DejaVu Sans", 12, PromoStyleBold, 0x000000FF};
        text.HAlign = 1;
        text.VAlign = 1;
        text.Coupon = CouponText(coupon.AsInteger());
        ASSERT_EQ(text.Coupon.size(), 8);
        EXPECT_EQ(jpeg, EncodeJpeg(ComposePromoPicture(DecodeJpeg(stored), text))) << mac;
    }
    // One read and decode for every sender and cycle until the picture changes.
    EXPECT_EQ(content_->DecodeCount(), 1);
    content_->EndCycle(1);
    Accept("(AA:BB:CC:DD:EE:13)", camp);
    content_->PrepareCampaignFile(2, camp, "(AA:BB:CC:DD:EE:13)");
    EXPECT_EQ(content_->DecodeCount(), 1);
    EXPECT_EQ(content_->Kept().ReadCount(), 1);
    // A picture edited during the cycle is decoded afresh.
    TIBQuery edit;
    edit.SetTransaction(tr_);
    edit.SetSQL("update CAMPAIGNS set CAMPAIGNS_DATA = :d where CAMPAIGNS_ID = :id");
    edit.ParamByName("d").SetAsBytes(Bytes(EncodeJpeg(Solid(100, 300, Qt::green))));
    edit.ParamByName("id").SetAsInteger(camp);
    edit.ExecSQL();
    tr_->CommitRetaining();
    Accept("(AA:BB:CC:DD:EE:14)", camp);
    const QImage sent = DecodeJpeg(ReadAll(content_->PrepareCampaignFile(1, camp, "(AA:BB:CC:DD:EE:14)")));
    EXPECT_EQ(content_->DecodeCount(), 2);
    EXPECT_GT(sent.pixelColor(60, 3).green(), 150); // the column at 51..123
    EXPECT_GT(sent.pixelColor(30, 3).lightness(), 245);
}

TEST_F(CampaignContent, NoCouponWithoutCouponUseAndNoPictureGivesWhite) {
    const int camp = AddCampaign(2, "plain.jpg", QByteArray(), 0, "Hello", 0, 0);
    Accept("(AA:BB:CC:DD:EE:20)", camp);
    const QString path = content_->PrepareCampaignFile(3, camp, "(AA:BB:CC:DD:EE:20)");
    ASSERT_FALSE(path.isEmpty());
    EXPECT_TRUE(IssuedCoupon("(AA:BB:CC:DD:EE:20)").IsNull());
    const QImage sent = DecodeJpeg(ReadAll(path));
    ASSERT_EQ(sent.size(), QSize(176, 220));
    EXPECT_GT(sent.pixelColor(150, 200).lightness(), 245);
    EXPECT_EQ(content_->DecodeCount(), 0);
}

TEST_F(CampaignContent, PictureThatIsNoJpegFailsAndPreparesNothing) {
    const int camp = AddCampaign(2, "promo.jpg", "GIF89a not a jpeg at all", 1, "Hi");
    Accept("(AA:BB:CC:DD:EE:30)", camp);
    const QStringList before = Tree(root_.path());
    try {
        content_->PrepareCampaignFile(0, camp, "(AA:BB:CC:DD:EE:30)");
        FAIL() << "no error";
    } catch (const EJpegError& e) {
        EXPECT_TRUE(QString(e.what()).startsWith("JPEG error #")) << e.what();
    }
    EXPECT_EQ(Tree(root_.path()), before);
    EXPECT_TRUE(content_->SentFiles().empty());
    EXPECT_TRUE(IssuedCoupon("(AA:BB:CC:DD:EE:30)").IsNull());
    // The transaction goes on: the next campaign is prepared as usual.
    const int ok = AddCampaign(0, "ok.txt", "fine");
    EXPECT_FALSE(content_->PrepareCampaignFile(0, ok, "(AA:BB:CC:DD:EE:30)").isEmpty());
}

TEST_F(CampaignContent, FilesGoAfterThePushAndWhenTheSenderStops) {
    const int camp = AddCampaign(0, "offer.txt", "offer");
    const QString phone = "(AA:BB:CC:DD:EE:40)";
    // Two senders serve the same phone; each has its own file.
    const QString p0 = content_->PrepareCampaignFile(0, camp, phone);
    const QString p1 = content_->PrepareCampaignFile(1, camp, phone);
    const QString other = content_->PrepareCampaignFile(1, camp, "(AA:BB:CC:DD:EE:41)");
    ASSERT_NE(p0, p1);
    // Preparing again (in the next cycle) replaces the entry; a renamed campaign's old file goes.
    Exec("update CAMPAIGNS set CAMPAIGNS_FILE_NAME = 'renamed.txt'");
    content_->EndCycle(0);
    const QString p0b = content_->PrepareCampaignFile(0, camp, phone);
    EXPECT_FALSE(QFile::exists(p0));
    EXPECT_TRUE(QFile::exists(p0b));
    EXPECT_EQ(content_->SentFiles().size(), 3u);

    content_->DeleteDeviceFile(0, "(aa:bb:cc:dd:ee:40)");
    EXPECT_FALSE(QFile::exists(p0b));
    EXPECT_FALSE(QDir(folders_[0] + "AABBCCDDEE40").exists());
    EXPECT_TRUE(QFile::exists(p1)) << "the other sender's file stays";
    EXPECT_EQ(content_->SentFiles().size(), 2u);
    content_->DeleteDeviceFile(0, phone); // again: nothing left to do
    content_->DeleteDeviceFile(2, phone);

    // A folder holding something else stays.
    QFile stray(QFileInfo(other).path() + "/stray");
    ASSERT_TRUE(stray.open(QIODevice::WriteOnly));
    stray.close();
    content_->DeleteSenderFiles(1);
    EXPECT_TRUE(content_->SentFiles().empty());
    EXPECT_FALSE(QFile::exists(p1));
    EXPECT_FALSE(QFile::exists(other));
    EXPECT_TRUE(QFile::exists(stray.fileName()));
    QFile::remove(stray.fileName());
    QDir().rmdir(QFileInfo(other).path());
    for (const auto& f : folders_)
        EXPECT_TRUE(QDir(f).isEmpty()) << f.toStdString();

    // The default work folders: application data, "Tavlin", the Tag.
    tavtest::ScopedEnv data("XDG_DATA_HOME", root_.filePath("data").toStdString());
    EXPECT_EQ(TCampaignContent::DefaultSenderFolder(3), root_.filePath("data") + "/Tavlin/3/");
    EXPECT_EQ(TCampaignContent().SenderFolder(0), root_.filePath("data") + "/Tavlin/0/");
}

TEST_F(CampaignContent, SameContentIsReadOncePerChangeAndLinkedForEachPhone) {
    QByteArray clip;
    for (int i = 0; i < 300000; ++i)
        clip.append(char((i * 131) ^ (i >> 8)));
    const int camp = AddCampaign(0, "clip.3gp", clip);
    const QString phones[] = {"(AA:BB:CC:DD:EE:50)", "(AA:BB:CC:DD:EE:51)", "(AA:BB:CC:DD:EE:52)"};
    QStringList paths;
    for (const auto& phone : phones)
        paths << content_->PrepareCampaignFile(2, camp, phone);
    EXPECT_EQ(content_->Kept().ReadCount(), 1);
    for (const auto& path : paths) {
        ASSERT_FALSE(path.isEmpty());
        EXPECT_EQ(ReadAll(path), clip) << path.toStdString();
        EXPECT_NE(Inode(path), 0u);
        EXPECT_EQ(Inode(path), Inode(paths[0])) << "one file on disk, linked per phone";
    }
    EXPECT_EQ(content_->SentFiles().size(), 3u);

    // One phone's push ended: the others' files are whole.
    content_->DeleteDeviceFile(2, phones[1]);
    EXPECT_FALSE(QFile::exists(paths[1]));
    EXPECT_EQ(ReadAll(paths[0]), clip);
    EXPECT_EQ(ReadAll(paths[2]), clip);

    // The cycle ends while pushes still run: the shared copy goes, the phones' files stay.
    // The next cycle's edited content is a new file; files being pushed keep their bytes.
    content_->EndCycle(2);
    EXPECT_EQ(ReadAll(paths[0]), clip);
    EXPECT_EQ(QDir(folders_[2]).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              (QStringList{"AABBCCDDEE50", "AABBCCDDEE52"}));
    // Another sender's cycle of the unchanged content reads nothing.
    EXPECT_EQ(ReadAll(content_->PrepareCampaignFile(1, camp, phones[0])), clip);
    EXPECT_EQ(content_->Kept().ReadCount(), 1);
    TIBQuery edit;
    edit.SetTransaction(tr_);
    edit.SetSQL("update CAMPAIGNS set CAMPAIGNS_DATA = :d where CAMPAIGNS_ID = :id");
    edit.ParamByName("d").SetAsBytes(Bytes("a new clip"));
    edit.ParamByName("id").SetAsInteger(camp);
    edit.ExecSQL();
    tr_->CommitRetaining();
    const QString next = content_->PrepareCampaignFile(2, camp, "(AA:BB:CC:DD:EE:53)");
    EXPECT_EQ(ReadAll(next), "a new clip");
    EXPECT_EQ(ReadAll(paths[0]), clip);
    EXPECT_EQ(ReadAll(paths[2]), clip);
    EXPECT_EQ(content_->Kept().ReadCount(), 2);
    EXPECT_EQ(KeptFiles(kept_.path(), camp).size(), 1) << "the old version goes";

    // The sender stops: nothing of it is left, the shared copy included.
    content_->DeleteSenderFiles(2);
    EXPECT_TRUE(Tree(folders_[2]).isEmpty()) << Tree(folders_[2]).join(", ").toStdString();

    // Where the file system refuses links, each phone gets a copy of its own.
    const auto link = TCampaignContent::LinkHook;
    TCampaignContent::LinkHook = [](const char*, const char*) {
        errno = EXDEV;
        return -1;
    };
    const int card = AddCampaign(1, "shop.vcf", "BEGIN:VCARD\r\nEND:VCARD\r\n");
    const QString a = content_->PrepareCampaignFile(3, card, phones[0]);
    const QString b = content_->PrepareCampaignFile(3, card, phones[1]);
    TCampaignContent::LinkHook = link;
    EXPECT_EQ(ReadAll(a), "BEGIN:VCARD\r\nEND:VCARD\r\n");
    EXPECT_EQ(ReadAll(b), ReadAll(a));
    EXPECT_NE(Inode(a), Inode(b));
    content_->DeleteDeviceFile(3, phones[0]);
    EXPECT_EQ(ReadAll(b), "BEGIN:VCARD\r\nEND:VCARD\r\n");
    EXPECT_EQ(content_->Kept().ReadCount(), 3);

    // A read that fails is said to the phone that waited for it and leaves nothing behind;
    // the next phone reads again.
    const int other = AddCampaign(0, "other.bin", "other content");
    QFile blocker(root_.filePath("blocked"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    content_->Kept().SetFolder(blocker.fileName());
    EXPECT_THROW(content_->PrepareCampaignFile(0, other, phones[0]), vcl::Exception);
    EXPECT_TRUE(content_->SentFile(0, phones[0]).isEmpty());
    content_->Kept().SetFolder(kept_.path());
    EXPECT_EQ(ReadAll(content_->PrepareCampaignFile(0, other, phones[0])), "other content");
    EXPECT_EQ(content_->Kept().ReadCount(), 4);
}

TEST_F(CampaignContent, EditsThatKeepTheLengthReachNewPhonesThoughTheDatabaseGivesTheirBlobIdsAgain) {
    const int camp = AddCampaign(1, "shop.vcf", "NOTE:15% off");
    // The operator edits elsewhere, and the station renews its transaction at each sleep, so the
    // database collects the replaced blobs and gives their ids out again.
    auto editor = db_->Connect();
    TIBTransaction etr;
    etr.SetDefaultDatabase(editor.get());
    QStringList blobs; // blob id and length after each edit
    auto edit = [&](const std::string& note) {
        etr.StartTransaction();
        TIBQuery q;
        q.SetTransaction(&etr);
        q.SetSQL("update CAMPAIGNS set CAMPAIGNS_DATA = :d where CAMPAIGNS_ID = :id");
        q.ParamByName("d").SetAsString(note);
        q.ParamByName("id").SetAsInteger(camp);
        q.ExecSQL();
        etr.Commit();
        etr.StartTransaction();
        q.SetBlobIdsOnly(true);
        q.SetSQL("select CAMPAIGNS_DATA, octet_length(CAMPAIGNS_DATA) from CAMPAIGNS where CAMPAIGNS_ID = :id");
        q.ParamByName("id").SetAsInteger(camp);
        q.Open();
        const TBytes id = q.Fields(0).AsBytes();
        blobs << QByteArray(reinterpret_cast<const char*>(id.data()), qsizetype(id.size())).toHex() + ":" +
                     QString::number(q.Fields(1).AsInt64());
        q.Close();
        etr.Commit();
        return blobs.back();
    };
    int phones = 0;
    auto send = [&] {
        const QString phone = QString("(AA:BB:CC:DD:EE:%1)").arg(0x60 + ++phones, 2, 16);
        return ReadAll(content_->PrepareCampaignFile(0, camp, phone));
    };
    // Edits until one has the blob id and length of the content the station keeps: two so far.
    auto editUntilTheKeptIdComesBack = [&](int& note) {
        const QString kept = blobs.back();
        for (int i = 0; i < 6 && (i < 2 || blobs.back() != kept); ++i)
            edit("NOTE:" + std::to_string(++note) + "% off");
        ASSERT_EQ(blobs.back(), kept) << blobs.join(" ").toStdString();
    };
    int note = 20;
    edit("NOTE:20% off");
    EXPECT_EQ(send(), "NOTE:20% off");

    // Edited while the station is closed.
    content_.reset();
    tr_->Commit();
    editUntilTheKeptIdComesBack(note);
    tr_->StartTransaction();
    content_ = OpenStation(tr_);
    const QByteArray latest = "NOTE:" + QByteArray::number(note) + "% off";
    EXPECT_EQ(send(), latest) << blobs.join(" ").toStdString();
    EXPECT_EQ(send(), latest);

    // Edited between two cycles of the running station.
    content_->EndCycle(0);
    tr_->Commit();
    editUntilTheKeptIdComesBack(note);
    tr_->StartTransaction();
    EXPECT_EQ(send(), "NOTE:" + QByteArray::number(note) + "% off") << blobs.join(" ").toStdString();
    EXPECT_EQ(KeptFiles(kept_.path(), camp).size(), 1);
    EXPECT_EQ(content_->Kept().ReadCount(), 2);
}

TEST_F(CampaignContent, ARestoredBackupIsServedWhatItHoldsAndUnusedKeptFilesGoWithinACycle) {
    // This database's kept file, which the other database's clean-ups leave alone.
    const int here = AddCampaign(0, "here.txt", "kept for this database");
    ASSERT_FALSE(content_->PrepareCampaignFile(0, here, "(AA:BB:CC:DD:EE:80)").isEmpty());
    const QStringList mine = Files(kept_.path());
    ASSERT_EQ(mine.size(), 1);

    // A shop's own database with three campaigns, each sent once.
    TShop shop;
    OpenShop(shop);
    auto& tr = shop.tr;
    auto& station = shop.station;
    for (const char* row : {"1, 'one', 'old offer'", "2, 'two', 'two'", "3, 'three', 'three'"})
        tavlin::test::ExecCommitted(*tr, std::string("insert into CAMPAIGNS (CAMPAIGNS_ID, CAMPAIGNS_NAME, "
                                                     "CAMPAIGNS_DATA, CAMPAIGNS_TYPE, CAMPAIGNS_SCHEDULE, "
                                                     "CAMPAIGNS_FILE_NAME) values (") +
                                             row + ", 0, 0, 'offer.txt')");
    int phones = 0;
    auto send = [&](int camp) {
        const QString phone = QString("(AA:BB:CC:DD:EE:%1)").arg(0x81 + phones++, 2, 16);
        return ReadAll(station->PrepareCampaignFile(1, camp, phone));
    };
    for (int camp : {1, 2, 3})
        send(camp);
    auto reopen = [&](const QStringList& gbak) {
        CloseShop(shop);
        ASSERT_EQ(Gbak(gbak), "");
        OpenShop(shop);
    };
    const QString backup = QString::fromStdString(shop.db.Folder()) + "/shop.fbk";
    reopen({"-b", QString::fromStdString(shop.db.Path()), backup});

    // Campaign 1 edited and sent, 2 edited and not sent since, 3 deleted: a cycle later only
    // campaign 1's latest content is kept of this database, and the other database's file stays.
    tavlin::test::ExecCommitted(*tr, "update CAMPAIGNS set CAMPAIGNS_DATA = 'new offer' where CAMPAIGNS_ID = 1");
    tavlin::test::ExecCommitted(*tr, "update CAMPAIGNS set CAMPAIGNS_DATA = 'TWO' where CAMPAIGNS_ID = 2");
    tavlin::test::ExecCommitted(*tr, "delete from CAMPAIGNS where CAMPAIGNS_ID = 3");
    EXPECT_EQ(send(1), "new offer");
    EXPECT_EQ(Files(kept_.path()).size(), 4);
    station->Kept().DropUnused(*tr);
    QStringList files = Files(kept_.path());
    for (const QString& f : mine)
        EXPECT_TRUE(files.removeOne(f)) << f.toStdString();
    ASSERT_EQ(files.size(), 1) << files.join(", ").toStdString();
    EXPECT_TRUE(QFileInfo(files[0]).fileName().startsWith("1-")) << files[0].toStdString();
    const QString before = QFileInfo(files[0]).path();

    // The older backup restored at the same path: phones get what it holds.
    reopen({"-rep", backup, QString::fromStdString(shop.db.Path())});
    EXPECT_EQ(send(1), "old offer");
    EXPECT_EQ(send(3), "three");
    // The replaced database's files go with the next cycle; the other database's stay.
    station->Kept().DropUnused(*tr);
    files = Files(kept_.path());
    for (const QString& f : mine)
        EXPECT_TRUE(files.removeOne(f)) << f.toStdString();
    ASSERT_EQ(files.size(), 2) << files.join(", ").toStdString();
    EXPECT_NE(QFileInfo(files[0]).path(), before) << "a folder of its own for the restored database";
    EXPECT_EQ(QFileInfo(files[0]).path(), QFileInfo(files[1]).path());
    CloseShop(shop);
}

TEST_F(CampaignContent, ADatabaseFilePutBackFromAnOlderCopyIsServedWhatItHolds) {
    TShop shop;
    OpenShop(shop);
    tavlin::test::ExecCommitted(*shop.tr, "insert into CAMPAIGNS (CAMPAIGNS_ID, CAMPAIGNS_NAME, CAMPAIGNS_DATA, "
                                          "CAMPAIGNS_TYPE, CAMPAIGNS_SCHEDULE, CAMPAIGNS_FILE_NAME) "
                                          "values (1, 'one', 'offer A', 0, 0, 'offer.txt')");
    int phones = 0;
    auto send = [&] {
        const QString phone = QString("(AA:BB:CC:DD:EE:%1)").arg(0xA0 + phones++, 2, 16);
        return ReadAll(shop.station->PrepareCampaignFile(1, 1, phone));
    };
    // An edit elsewhere, by the transaction of that number (the first one when 0); its version.
    auto edit = [&](const std::string& content, qint64 number) {
        auto editor = shop.db.Connect();
        TIBTransaction etr;
        etr.SetDefaultDatabase(editor.get());
        for (;;) {
            etr.StartTransaction();
            TIBQuery q;
            q.SetTransaction(&etr);
            q.SetSQL("select current_transaction from rdb$database");
            q.Open();
            const qint64 current = q.Fields(0).AsInt64();
            q.Close();
            if (number == 0 || current >= number) {
                EXPECT_TRUE(number == 0 || current == number) << current;
                tavlin::test::ExecCommitted(etr, "update CAMPAIGNS set CAMPAIGNS_DATA = '" + content +
                                                     "' where CAMPAIGNS_ID = 1");
                etr.Commit();
                return current;
            }
            etr.Commit();
        }
    };
    EXPECT_EQ(send(), "offer A");

    // The file copied; an edit sent, kept under its row's version, and the station runs on.
    const QString path = QString::fromStdString(shop.db.Path());
    const QString copy = QString::fromStdString(shop.db.Folder()) + "/copy.fdb";
    CloseShop(shop);
    ASSERT_TRUE(QFile::copy(path, copy));
    OpenShop(shop);
    const qint64 edited = edit("offer B", 0);
    EXPECT_EQ(send(), "offer B");
    for (int cycle = 0; cycle < 3; ++cycle) {
        shop.station->EndCycle(1);
        shop.station->Kept().DropUnused(*shop.tr);
        shop.tr->Commit();
        shop.tr->StartTransaction();
    }
    const QStringList kept = Files(kept_.path());
    ASSERT_EQ(kept.size(), 1);

    // The copy put back, and a same-length edit by the transaction of the number the kept edit
    // had: the kept file's key comes back.
    CloseShop(shop);
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(QFile::copy(copy, path));
    OpenShop(shop);
    ASSERT_EQ(edit("offer C", edited), edited);
    EXPECT_EQ(send(), "offer C");
    EXPECT_EQ(Files(kept_.path()), kept) << "the same key";
    EXPECT_EQ(send(), "offer C");

    // A damaged note vouches for nothing: the content is read again, and noted.
    const QString note = kept_.filePath(QFileInfo(kept[0]).path() + "/.seen");
    CloseShop(shop);
    QFile damaged(note);
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
    damaged.write("9x");
    damaged.close();
    OpenShop(shop);
    EXPECT_EQ(send(), "offer C");
    EXPECT_EQ(shop.station->Kept().ReadCount(), 1);
    EXPECT_GT(ReadAll(note).trimmed().toLongLong(), edited) << ReadAll(note).toStdString();
    CloseShop(shop);
}

TEST_F(CampaignContent, AReadThatCannotBeMadeIsSaidOnceUntilOneSucceedsOrItFailsOtherwise) {
    const int camp = AddCampaign(0, "offer.txt", "offer");
    std::atomic<int> tries{0};
    TKeptContent::ReadHook = [&](const std::atomic<bool>&) { ++tries; };
    struct Unhook {
        ~Unhook() { TKeptContent::ReadHook = nullptr; }
    } unhook;
    // The kept files' folder cannot be made: under a file.
    auto blockedBy = [&](const QString& name) {
        QFile blocker(root_.filePath(name));
        EXPECT_TRUE(blocker.open(QIODevice::WriteOnly));
        content_->Kept().SetFolder(blocker.fileName() + "/content");
    };
    int phones = 0;
    // Whether the phone's try told of the failure, after the read was tried.
    auto said = [&](int tag) {
        const int before = tries;
        const QString phone = QString("(AA:BB:CC:DD:EE:%1)").arg(0xB0 + phones++, 2, 16);
        bool thrown = false;
        try {
            EXPECT_EQ(content_->PrepareCampaignFile(tag, camp, phone), "");
        } catch (const vcl::Exception&) {
            thrown = true;
        }
        EXPECT_EQ(tries, before + 1) << "tried again";
        content_->EndCycle(tag);
        return thrown;
    };
    blockedBy("one");
    EXPECT_TRUE(said(0));
    EXPECT_FALSE(said(0));
    EXPECT_FALSE(said(1));
    blockedBy("two");
    EXPECT_TRUE(said(1));
    EXPECT_FALSE(said(0));
    content_->Kept().SetFolder(kept_.path());
    EXPECT_EQ(ReadAll(content_->PrepareCampaignFile(0, camp, "(AA:BB:CC:DD:EE:BF)")), "offer");
    content_->EndCycle(0);
    blockedBy("two");
    EXPECT_TRUE(said(0));
    EXPECT_EQ(content_->SentFiles().size(), 1u);
}

TEST_F(CampaignContent, AStopWhileAnotherSenderWaitsInsideItsWaitForTheSameReadReturnsAtOnce) {
    const int camp = AddCampaign(0, "clip.bin", "clip");
    std::atomic<bool> hold{true};
    TKeptContent::ReadHook = [&](const std::atomic<bool>& cut) {
        while (hold && !cut)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    };
    struct Unhook {
        ~Unhook() { TKeptContent::ReadHook = nullptr; }
    } unhook;
    // Should the stop wait for the read, the read ends after three seconds.
    QTimer::singleShot(3000, [&] { hold = false; });

    // Sender 0's phone starts the read and waits; sender 1's phone waits for the same read inside
    // that wait; then sender 0 stops.
    bool waiting = false;
    EXPECT_TRUE(content_->PrepareCampaignFile(0, camp, "(AA:BB:CC:DD:EE:90)", &waiting).isEmpty());
    ASSERT_TRUE(waiting);
    bool running = true;
    QElapsedTimer stopped;
    TKeptContent::TWaitEnd inner{};
    QTimer::singleShot(20, [&] {
        bool w = false;
        EXPECT_TRUE(content_->PrepareCampaignFile(1, camp, "(AA:BB:CC:DD:EE:91)", &w).isEmpty());
        EXPECT_TRUE(w);
        QTimer::singleShot(50, [&] {
            running = false;
            stopped.start();
        });
        inner = content_->Kept().Wait(camp, [] { return true; });
    });
    const TKeptContent::TWaitEnd outer = content_->Kept().Wait(camp, [&] { return running; });
    const qint64 ms = stopped.elapsed();
    EXPECT_EQ(outer, TKeptContent::TWaitEnd::Unwanted);
    EXPECT_EQ(inner, TKeptContent::TWaitEnd::GaveWay);
    EXPECT_LT(ms, 500);
    EXPECT_TRUE(content_->Kept().Reading(camp)) << "the read goes on";

    // It serves sender 1's next phone once it ends.
    hold = false;
    EXPECT_EQ(content_->Kept().Wait(camp), TKeptContent::TWaitEnd::Done);
    EXPECT_EQ(ReadAll(content_->PrepareCampaignFile(1, camp, "(AA:BB:CC:DD:EE:92)")), "clip");
}
