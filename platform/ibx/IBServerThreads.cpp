#include "ibx/IBServerThreads.h"

#include "ibx/IBClientUse.h"

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace ibx {

namespace {

std::atomic<bool> ending{false};

struct Server {
    int threads = 0;
    std::deque<std::function<void()>> queue;
};

// Allocated once and never destroyed: a thread still waiting on a server when the process
// ends must find it there. Its lock is a leaf (IBClientUse.h): jobs it drops unrun are destroyed
// after it, since what they hold may go with them (a side probe's last reference gives back its
// attachment under a use of its own).
struct Pool {
    std::mutex mutex;
    std::map<std::string, Server> servers;

    static Pool& Instance() {
        static Pool* pool = new Pool;
        return *pool;
    }

    void Work(const std::string& key, std::function<void()> job) {
        while (job) {
            {
                // What the job holds goes under the use too; once the exit has begun it is
                // dropped unrun.
                const TIBClientUse use;
                if (use) {
                    try {
                        job();
                    } catch (...) {
                        // A job reports its own failures; nothing may end the thread otherwise.
                    }
                }
                job = nullptr;
            }
            // Declared before the lock: what the jobs hold goes after it.
            std::deque<std::function<void()>> dropped;
            std::lock_guard lock(mutex);
            Server& s = servers[key];
            if (s.queue.empty() || ending) {
                dropped.swap(s.queue);
                --s.threads;
                return;
            }
            job = std::move(s.queue.front());
            s.queue.pop_front();
        }
    }
};

std::string ServerKey(const std::string& name) {
    return name.substr(0, name.find(':'));
}

} // namespace

bool RunForServer(const std::string& databaseName, std::function<void()> job) {
    if (ending || ClientExiting())
        return false;
    Pool& pool = Pool::Instance();
    const std::string key = ServerKey(databaseName);
    // Made before the lock: a job not taken goes after it.
    auto held = std::make_shared<std::function<void()>>(std::move(job));
    std::lock_guard lock(pool.mutex);
    Server& s = pool.servers[key];
    if (s.threads >= MaxThreadsPerServer) {
        s.queue.push_back(std::move(*held));
        return true;
    }
    try {
        std::thread([&pool, key, held] { pool.Work(key, std::move(*held)); }).detach();
    } catch (const std::system_error&) {
        // Out of threads: a server with one running still gets to it; one without fails this try.
        if (s.threads == 0)
            return false;
        s.queue.push_back(std::move(*held));
        return true;
    }
    ++s.threads;
    return true;
}

void EndServerThreads() {
    if (ending.exchange(true))
        return;
    Pool& pool = Pool::Instance();
    // Declared before the lock: what the jobs hold goes after it.
    std::vector<std::deque<std::function<void()>>> dropped;
    // Not waited for from a signal's thread racing the exit handlers: a try is enough.
    std::unique_lock lock(pool.mutex, std::try_to_lock);
    if (lock.owns_lock())
        for (auto& [key, s] : pool.servers)
            dropped.push_back(std::exchange(s.queue, {}));
}

bool ServerThreadsEnding() {
    return ending;
}

} // namespace ibx
