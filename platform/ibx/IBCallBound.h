// Keeps a call on a database server's connection from waiting without end for a server that
// no longer answers (a stopped server process, a server host gone from the network, a dropped
// link). What counts is the server's silence, not how long the work takes: every answer (a row,
// a blob segment, a statement's or a commit's reply) starts the count again, and a server busy
// with one long call says so on a small side attachment of its own: while it shows this very
// connection's attachment at work (a statement, a long commit; not a cursor waiting for the
// client to fetch), the count starts again too, though never past six bounds without a word on
// the connection itself; when it twice shows it idle, the path has lost the connection. When the
// connection's call time-out passes in silence, or the path is found dead, the connection is cut
// from the watchdog's own thread and the call fails as a lost connection. The embedded engine's
// calls are never cut: nothing between it and the caller can stop answering.
#pragma once

#include "ibx/IBDatabase.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace ibx {

// Bounds the calls made while it lives. Nested bounds of one connection are one call to the
// watchdog, armed by the outermost; an inner one ending is an answer of the server.
class TIBCallBound {
public:
    explicit TIBCallBound(TIBDatabase* db);
    ~TIBCallBound();
    TIBCallBound(const TIBCallBound&) = delete;
    TIBCallBound& operator=(const TIBCallBound&) = delete;

    // The server answered part of the call under way on `db` (a blob segment, say).
    static void Answered(TIBDatabase* db);
    // The program is ending: from now on a call (those under way too) is cut after half a
    // second of silence, and no side check keeps it. Any thread.
    static void ProcessEnding();

private:
    TIBDatabase* db_ = nullptr;
    std::uint64_t token_ = 0;
    bool inner_ = false;
};

// A small attachment of its own to a connection's server, asked whether the server is still
// working for the connection's own attachment while a long call keeps the connection silent.
// A server that merely answers proves nothing: a path that lost the connection leaves a live
// server with nothing to do for it. It asks on its server's few threads: a server that does not
// answer holds only them.
class TIBAttachSockets;

class TIBSideProbe : public std::enable_shared_from_this<TIBSideProbe> {
public:
    // `attachmentId`: the server's id of the connection it stands beside; 0 when unknown, and
    // then a server that answers at all counts as working.
    TIBSideProbe(TIBDatabase::TAttachRequest request, std::int64_t attachmentId);
    ~TIBSideProbe();
    TIBSideProbe(const TIBSideProbe&) = delete;
    TIBSideProbe& operator=(const TIBSideProbe&) = delete;

    // Starts one question unless one is under way; `answered` runs on the question's thread
    // when the server answered: whether it works for the connection. Not at all when it did not.
    void Ask(std::function<void(bool works)> answered);
    // The connection it stood beside is gone: a question under way is cut, and the attachment goes
    // with the last thread that uses it.
    void Drop();

private:
    bool Dropped();
    const TIBDatabase::TAttachRequest request_;
    const std::int64_t attachmentId_;
    // Under the watchdog's, over an attach's sockets' (the lock order: IBClientUse.h).
    std::mutex mutex_;
    bool asking_ = false;
    bool dropped_ = false;
    unsigned int handle_ = 0;
    // The sockets of its attach under way, and those of its attachment.
    std::shared_ptr<TIBAttachSockets> attachSockets_;
    std::shared_ptr<TIBAttachSockets> sockets_;
};

} // namespace ibx
