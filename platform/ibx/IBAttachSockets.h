// The sockets of one attach to a database server, so that an attach nobody waits for any more
// ends, and so that an attach is given up on the server's silence, not on its slowness. The
// client's attach cannot be cancelled before it has a handle, and its connect time-out covers
// only the first exchange: a server that answered that and then nothing (an engine hung behind a
// live listener, a server restarted while it held the connection) holds the attach, and the
// thread making it, without end. Keepalive does not end it either: the peer's TCP stack is alive
// and acknowledges everything. An attach takes a dozen round trips, so a far line (a satellite
// link's second or more each) needs many times the time-out for one that answers all along:
// what counts is how long the server has sent nothing, which the kernel keeps per socket.
// The client library opens its sockets through the C library's socket(), which this unit stands
// in front of: a stream socket opened on a thread while it makes an attach is noted here, and
// shutting the noted sockets down makes the attach fail at once as a lost connection.
//
// A noted socket is held through a duplicate descriptor of its own, so whatever the client does
// with its number meanwhile (closes it, and the number goes to another thread's new socket), what
// is shut down or asked is always the attach's own socket. The duplicate is closed when the
// attach is forgotten.
//
// An attach that made a connection keeps its socket noted for the connection's life (Keep): its
// calls are then judged by the bytes it receives too (an answer on its way is no silence), and a
// cut is a shutdown of that socket, which never enters the client library: the library's own
// abort, from another thread while the attachment is given back or its connection fails, can
// crash inside it. The owner forgets the sockets once the attachment is given back.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

namespace ibx {

class TIBAttachSockets : public std::enable_shared_from_this<TIBAttachSockets> {
public:
    using Clock = std::chrono::steady_clock;

    TIBAttachSockets();
    ~TIBAttachSockets();
    TIBAttachSockets(const TIBAttachSockets&) = delete;
    TIBAttachSockets& operator=(const TIBAttachSockets&) = delete;

    // While it lives, the stream sockets this thread opens are the attach's.
    class TScope {
    public:
        explicit TScope(TIBAttachSockets& sockets);
        ~TScope();
        TScope(const TScope&) = delete;
        TScope& operator=(const TScope&) = delete;

    private:
        TIBAttachSockets* outer_;
    };

    // Shuts down every socket noted so far, and each one noted later, at once (any thread).
    void ShutDown();
    // Shuts them down once the server has sent nothing on them for `silence`, unless the attach
    // ended first (Keep or Forget).
    void ShutDownAfterSilence(Clock::duration silence);
    // How long the server has sent nothing on the attach's sockets: since the last data came on
    // any of them, or since it was noted when none came on it yet; since this was made while no
    // socket is noted (an attach still waiting for a thread, or still looking up its server).
    Clock::duration Silence() const;
    // The attach has ended: its socket is the attachment's (or gone) and is never touched again.
    void Forget();
    // The attach has made a connection: its connected socket stays noted, to be asked and shut
    // down while the connection lives, until Forget; any other is let go, and no deadline of the
    // attach applies any more.
    void Keep();
    // Whether no socket is noted (none opened yet, or none connected once kept).
    bool Empty() const;
    // For the Deadlines thread: shuts them down when the attach, still under way, has been silent
    // for `silence`; otherwise how much longer it could still be silent (zero when it has ended).
    Clock::duration ShutDownIfSilent(Clock::duration silence);

    // From the socket() stand-in: a stream socket `fd` was opened on this thread.
    static void Opened(int fd);

private:
    struct Noted {
        int fd; // our own duplicate
        Clock::time_point at;
    };
    void Note(int fd);
    // Under the lock.
    void CloseNoted();
    Clock::duration SilenceLocked() const;
    const Clock::time_point made_ = Clock::now();
    // A leaf: nothing else is locked while it is held, and under it only system calls on the
    // duplicates are made.
    mutable std::mutex mutex_;
    std::vector<Noted> noted_;
    bool shut_ = false;
    bool forgotten_ = false;
    bool kept_ = false;
};

} // namespace ibx
