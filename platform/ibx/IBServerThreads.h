// The threads that may wait on a database server without end: an attach (which a server that
// answers only its first packet holds for good) and a side attachment's question. They are few
// per server, made as needed and ended when idle: work for a server whose threads are all
// waiting queues until one of them is free, so a server that half-answers holds a handful of
// threads and sockets however long it lasts, never one more per try.
#pragma once

#include <functional>
#include <string>

namespace ibx {

// At most this many threads wait on one server at a time.
constexpr int MaxThreadsPerServer = 3;

// Runs `job` on a thread of `server`'s (the database name's server part), now or once one is
// free. False when no thread could be had: none runs for that server and none can be made.
// Jobs still queued when the program starts ending are dropped unrun.
bool RunForServer(const std::string& databaseName, std::function<void()> job);

// The program is ending: queued jobs are dropped, and jobs under way say nothing more to a
// server (their attachments are cut, not detached). Any thread, also from exit handlers.
void EndServerThreads();
// Whether the program has started ending, for jobs to check before they use the client.
bool ServerThreadsEnding();

} // namespace ibx
