// The client library, and the embedded engine inside it, are torn down by the program's exit
// handlers: a thread that still calls it then crashes the ending program. So every thread but
// the one that ends the program holds a use while it calls the library. Once the exit has begun
// no use is let in any more, and the exit waits briefly for those under way, asking them to
// end at once; a thread that would hold it longer is not waited for: the program then ends
// without running the library's teardown at all.
//
// ---- The locks of platform/ibx, and the gate: written down here, and only here ----
//
// Outer to inner: a lock is taken only while holding none but those to its left on a line.
//
//   the watchdog's (IBCallBound.cpp)  ->  a side probe's (TIBSideProbe)  ->  an attach's sockets'
//   the watchdog's                    ->  an attach's sockets'
//   the watchdog's                    ->  the server threads' (IBServerThreads.cpp)
//   the watchdog's                    ->  the gate's (IBClientUse.cpp)
//   an attach attempt's (its State)   ->  an attach's sockets'
//   a cancel's owner's (the reads of TKeptContent, TReportDialog)  ->  TIBDatabase's probeMutex_
//   a cancel's owner's                ->  a side probe's  ->  an attach's sockets'
//   a cancel's owner's (and TStationConnection's earlier end's)  ->  an attach's sockets'
//
// - The watchdog's is held while it arms, disarms and looks at calls (asking a connection's
//   sockets how long they have been silent), and on its thread while it takes a use, cuts a call
//   (the probe's Drop, then the connection's sockets shut down) and asks a probe (Ask: the probe's
//   lock briefly, then RunForServer). A probe's last reference never goes under it.
// - A side probe's is held while it takes or lets go of its attachment (never while the client
//   library gives it back) and shuts down or forgets its sockets.
// - A cut from another thread never enters the client library: it shuts the attachment's own
//   socket down (TIBAttachSockets::ShutDown). The library's abort, beside a thread that gives the
//   same attachment back or whose call on it has just failed, can crash inside the library.
// - An attach attempt's is held while it forgets its sockets and calls its owner's `done`.
// - Leaves, nothing taken under them: TIBDatabase's probeMutex_ (a probe is made, or its pointer
//   moves; the probe is dropped after it); the server threads' (jobs dropped unrun go after it);
//   an attach's sockets' (only system calls on its own duplicates of the attach's sockets:
//   shutdown, getsockopt, close, and the duplicating fcntl); the Deadlines thread's
//   (IBAttachSockets.cpp: never held while that thread looks at or shuts down an attach's
//   sockets); the gate's (no cancel runs under it, and no cancel's function is destroyed under
//   it).
// - ClientExiting() takes no lock: any code may ask, under any lock.
//
// The gate's rule: cancels run outside the gate's lock, and no cancel takes a use.
// - The ending thread calls the cancels of the other threads' uses, one at a time, holding no
//   lock of platform/ibx. A cancel takes the locks of what it cuts (as above) and calls the
//   client library directly (fb_cancel_operation), as the ending thread may.
// - A use asked for inside a cancel is refused at once, without the gate's lock (as is any on a
//   thread that holds none once the exit has begun). Whatever a cancel reaches
//   (TIBDatabase::Cut, TIBSideProbe::Drop and a probe's last reference, which then gives back
//   nothing, TIBAttachSockets::ShutDown) calls the library directly or not at all.
// - A use that ends waits while its own cancel runs: a cancel never runs on a use that has
//   ended, nor on what its owner frees after it. So a thread never ends a use that has a cancel
//   while it holds a lock that cancel takes.
// - Taking a use never waits (the gate's lock only, briefly): any thread may take one under any
//   lock above.
#pragma once

#include <cstdint>
#include <functional>

namespace ibx {

class TIBClientUse {
public:
    // `cancel`, when given, is called from the ending thread (again and again, outside the
    // gate's lock) to make the calls under way return soon; it takes no use (see above). The use
    // ends only once a call of it under way has returned.
    explicit TIBClientUse(std::function<void()> cancel = {});
    ~TIBClientUse();
    TIBClientUse(const TIBClientUse&) = delete;
    TIBClientUse& operator=(const TIBClientUse&) = delete;

    // False once the program's exit has begun: the library must not be called. A thread that
    // already holds a use is let in again, but never inside a cancel.
    explicit operator bool() const { return entered_; }

private:
    bool entered_ = false;
    std::uint64_t token_ = 0;
};

// The program's exit has begun (any thread, under any lock).
bool ClientExiting();

// Lets no use in from now on, asks those under way to end (calls the cancels of the other
// threads' uses), and waits briefly for them. When one is still inside after that, the program
// ends here at once with `status`, without the library's teardown. Runs by itself as the program
// exits; a program about to end on its own path (main returning, or exit called) calls it first,
// before any exit handler has run. Not from a thread that holds a use.
void EndClientUseBeforeExit(int status);

// Sets the exit hook; the first attach calls it.
void WatchProgramExit();

// Firebird 3's embedded engine, opening its shared files (the monitoring and lock files in the
// lock folder), repeats an fstat while errno is EINTR without looking at fstat's result: a
// thread that enters it with a stale EINTR (left by a signal that interrupted an earlier call)
// spins there for ever. Called before the calls that may open those files.
void ForgetStaleErrno();

} // namespace ibx
