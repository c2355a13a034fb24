// The stored content of the campaigns (a file or vCard, a promotion's picture), kept on disk by
// the station for every sender and cycle, so that it crosses the line to the server once per
// change. Each kept file is named after its campaign and its key: the version of the campaign's
// row and the content's length. The version is the number of the transaction that wrote the
// row, which a database never gives out twice (a blob id it does, once its blob is collected),
// so a content the database no longer holds is never found. The files of a database are kept in
// a folder of its own, named after its name and its creation time, which a restore from a
// backup renews: the files of the database it replaced are never taken for its own. A database
// file put back from a copy keeps its creation time, and gives its transaction numbers out again:
// each folder notes the highest number the station has seen there, and a database found below it
// has its folder's files dropped before any is used. Files no campaign uses any more go once a
// cycle.
//
// A content is read on a thread and an attachment of its own, so the window's thread never waits
// for the megabytes; it is written aside and renamed into place when whole, so a read that fails
// or is cut leaves nothing behind.
//
// Everything but the reads themselves runs on the window's thread.
#pragma once

#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "ibx/IBValue.h"

namespace ibx {
class TIBDatabase;
class TIBTransaction;
class TIBXSQLVAR;
} // namespace ibx

class TKeptContent : public QObject {
    Q_OBJECT

public:
    explicit TKeptContent(QObject* parent = nullptr);
    // Cuts the reads under way (nothing more is said to the server) and waits for their threads;
    // notes what was seen of each database.
    ~TKeptContent() override;
    TKeptContent(const TKeptContent&) = delete;
    TKeptContent& operator=(const TKeptContent&) = delete;

    // Where the kept files go, ending in "/": beside the senders' work folders,
    // "<hash of the database's name>/<its creation time>/" per database. Nothing is kept while
    // it is "".
    QString Folder() const { return folder_; }
    void SetFolder(const QString& folder);

    // The key of a content from its campaign row's RDB$RECORD_VERSION and the content's length.
    static QString Key(const ibx::TIBXSQLVAR& version, const ibx::TIBXSQLVAR& length);
    // The database's own mark from its MON$CREATION_DATE.
    static QString Stamp(const ibx::TIBXSQLVAR& created);

    // The kept file of the campaign's content under `key` in database `db` of mark `stamp`, ""
    // when it is not kept (yet). An empty content needs no read. `transaction` is the
    // CURRENT_TRANSACTION of the query that gave the key: one below what was seen in the
    // database before says it went back in time, and none of its kept files is used.
    QString Find(const ibx::TIBDatabase& db, const QString& stamp, qint64 transaction, int campaignId,
                 const QString& key);
    // Starts reading the campaign's content as it stands now, on a new attachment with the
    // settings of `db`, unless a read of it is under way. Throws when it cannot start.
    void Read(int campaignId, ibx::TIBDatabase& db);
    bool Reading(int campaignId) const { return reads_.count(campaignId) > 0; }
    enum class TWaitEnd {
        Done,     // the read has ended, well or not
        Unwanted, // `wanted` said it no longer is
        GaveWay,  // a wait this one runs inside is no longer wanted: it returns only after this one
        Cut,      // the program ends
    };
    // Waits with the event loop running (the window, the senders) until the campaign's read has
    // ended; `wanted` is looked at now and then.
    TWaitEnd Wait(int campaignId, const std::function<bool()>& wanted = {});
    // Why the campaign's last read failed; "" when it did not.
    QString Error(int campaignId) const;

    // Removes the kept files of the database of `tr` that no campaign of it uses any more,
    // and those of a database it replaced at the same path; other databases' stay. A read-only
    // query on `tr`.
    void DropUnused(ibx::TIBTransaction& tr);

    // How many contents were read from the database so far.
    int ReadCount() const { return readCount_; }
    // How many times kept files were dropped for a database that went back in time: a kept file
    // read again may have the path of the one it replaces.
    int DropCount() const { return dropCount_; }

    // Runs on a read's thread before it asks the database anything, told when the read is cut;
    // tests hold reads there.
    static std::function<void(const std::atomic<bool>& cut)> ReadHook;

signals:
    // A read has ended, well or not.
    void ReadEnded(int campaignId);

private:
    struct TRead;
    // What is known of the transaction numbers of a database folder.
    struct TSeen {
        // The highest CURRENT_TRANSACTION of the station's own queries; -1 when nothing vouches
        // for the folder's files (no note, or a damaged one). Not MON$NEXT_TRANSACTION: the
        // monitoring snapshot lasts as long as the transaction, commit-retaining or not.
        qint64 highest = -1;
        // The highest number of the reads since: written in the note, for a later run, but not
        // compared with in this one, as a query of the station may begin before a read does.
        qint64 read = 0;
        // What the note holds.
        qint64 written = -1;
    };
    QString FolderOf(const ibx::TIBDatabase& db) const;
    void Ended(int campaignId);
    // Removes the campaign's kept files in `folder` but `keep`.
    void DropOthers(const QString& folder, int campaignId, const QString& keep);
    // The folder's numbers, from its note the first time.
    TSeen& Seen(const QString& folder);
    // Drops the folder's files when its database, seen at `transaction`, went back in time or
    // nothing vouches for them, and remembers the number.
    void Witness(const QString& folder, qint64 transaction);
    // Writes the folder's note when it is behind.
    void WriteSeen(const QString& folder);
    // Removes every kept file of the folder; those being read go on.
    void DropAll(const QString& folder);

    QString folder_;
    // Per campaign, its kept file as last found or read.
    std::map<int, QString> kept_;
    std::map<int, QString> errors_;
    // By database folder.
    std::map<QString, TSeen> seen_;
    std::map<int, std::shared_ptr<TRead>> reads_;
    // The waits under way, outermost first, by what says whether each is still wanted.
    std::vector<std::function<bool()>> waits_;
    int readCount_ = 0;
    int dropCount_ = 0;
};
