#include "ibx/IBAttachSockets.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <system_error>
#include <thread>

#include <cerrno>
#include <cstddef>
#include <dlfcn.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ibx {

namespace {

thread_local TIBAttachSockets* attaching = nullptr;

// One thread for the whole process that shuts sockets down once their server has been silent
// long enough. Made once and never destroyed: an attach may still be noted while the process
// ends. It never calls the client library, and never holds its own lock while it looks at an
// attach's sockets.
class Deadlines {
public:
    static Deadlines& Instance() {
        static Deadlines* d = new Deadlines;
        return *d;
    }

    void Add(TIBAttachSockets::Clock::time_point when, std::weak_ptr<TIBAttachSockets> sockets,
             TIBAttachSockets::Clock::duration silence) {
        std::lock_guard lock(mutex_);
        if (!running_) {
            try {
                std::thread([this] { Run(); }).detach();
                running_ = true;
            } catch (const std::system_error&) {
                // Without a thread the attach goes unbounded, as the client makes it.
                return;
            }
        }
        const bool first = due_.empty() || when < due_.begin()->first;
        due_.emplace(when, Due{std::move(sockets), silence});
        if (first)
            wake_.notify_one();
    }

private:
    struct Due {
        std::weak_ptr<TIBAttachSockets> sockets;
        TIBAttachSockets::Clock::duration silence;
    };

    void Run() {
        std::unique_lock lock(mutex_);
        while (true) {
            if (due_.empty()) {
                wake_.wait(lock);
                continue;
            }
            const auto when = due_.begin()->first;
            if (TIBAttachSockets::Clock::now() < when) {
                wake_.wait_until(lock, when);
                continue;
            }
            Due due = std::move(due_.begin()->second);
            due_.erase(due_.begin());
            lock.unlock();
            TIBAttachSockets::Clock::time_point again{};
            if (auto sockets = due.sockets.lock()) {
                // A server that still answers is looked at again when it could have been silent
                // that long.
                const auto left = sockets->ShutDownIfSilent(due.silence);
                if (left > TIBAttachSockets::Clock::duration::zero())
                    again = TIBAttachSockets::Clock::now() + left;
            }
            lock.lock();
            if (again != TIBAttachSockets::Clock::time_point{})
                due_.emplace(again, std::move(due));
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::multimap<TIBAttachSockets::Clock::time_point, Due> due_;
    bool running_ = false;
};

} // namespace

TIBAttachSockets::TIBAttachSockets() = default;

TIBAttachSockets::~TIBAttachSockets() {
    std::lock_guard lock(mutex_);
    CloseNoted();
}

TIBAttachSockets::TScope::TScope(TIBAttachSockets& sockets) : outer_(attaching) {
    attaching = &sockets;
}

TIBAttachSockets::TScope::~TScope() {
    attaching = outer_;
}

void TIBAttachSockets::Opened(int fd) {
    if (attaching)
        attaching->Note(fd);
}

void TIBAttachSockets::Note(int fd) {
    std::lock_guard lock(mutex_);
    if (forgotten_)
        return;
    if (shut_) {
        // Given up before this socket came: it gets nowhere either. Still the caller's own
        // number here, on the thread that has just opened it.
        ::shutdown(fd, SHUT_RDWR);
        return;
    }
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own >= 0)
        noted_.push_back({own, Clock::now()});
}

void TIBAttachSockets::ShutDown() {
    std::lock_guard lock(mutex_);
    if (forgotten_)
        return;
    shut_ = true;
    for (const Noted& n : noted_)
        ::shutdown(n.fd, SHUT_RDWR);
}

void TIBAttachSockets::ShutDownAfterSilence(Clock::duration silence) {
    Deadlines::Instance().Add(Clock::now() + silence, weak_from_this(), silence);
}

TIBAttachSockets::Clock::duration TIBAttachSockets::Silence() const {
    std::lock_guard lock(mutex_);
    return SilenceLocked();
}

TIBAttachSockets::Clock::duration TIBAttachSockets::ShutDownIfSilent(Clock::duration silence) {
    std::lock_guard lock(mutex_);
    // Ended: the socket is the attachment's, and a quiet connection is no attach held.
    if (forgotten_ || kept_ || shut_)
        return Clock::duration::zero();
    const Clock::duration silent = SilenceLocked();
    if (silent < silence)
        return silence - silent;
    shut_ = true;
    for (const Noted& n : noted_)
        ::shutdown(n.fd, SHUT_RDWR);
    return Clock::duration::zero();
}

TIBAttachSockets::Clock::duration TIBAttachSockets::SilenceLocked() const {
    const Clock::time_point now = Clock::now();
    // A connection whose socket is not known is never taken for one that answers.
    if (noted_.empty())
        return kept_ ? Clock::duration::max() : now - made_;
    Clock::duration least = Clock::duration::max();
    for (const Noted& n : noted_) {
        Clock::duration silent = now - n.at;
        tcp_info info{};
        socklen_t length = sizeof info;
        // Before its connection is made a socket has received nothing; the kernel's count then
        // runs from long ago, so it is taken from the moment the socket was noted.
        if (::getsockopt(n.fd, IPPROTO_TCP, TCP_INFO, &info, &length) == 0 &&
            length >= offsetof(tcp_info, tcpi_last_data_recv) + sizeof info.tcpi_last_data_recv)
            silent = std::min<Clock::duration>(silent, std::chrono::milliseconds(info.tcpi_last_data_recv));
        least = std::min(least, silent);
    }
    return least;
}

void TIBAttachSockets::Forget() {
    std::lock_guard lock(mutex_);
    forgotten_ = true;
    CloseNoted();
}

bool TIBAttachSockets::Empty() const {
    std::lock_guard lock(mutex_);
    return noted_.empty();
}

void TIBAttachSockets::Keep() {
    std::lock_guard lock(mutex_);
    if (forgotten_)
        return;
    kept_ = true;
    // Sockets of tries that did not connect (another address of the server) are let go.
    std::erase_if(noted_, [](const Noted& n) {
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        if (::getpeername(n.fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0)
            return false;
        ::close(n.fd);
        return true;
    });
}

void TIBAttachSockets::CloseNoted() {
    for (const Noted& n : noted_)
        ::close(n.fd);
    noted_.clear();
}

} // namespace ibx

// The C library's socket(), seen by the client library through the dynamic linker (the program
// exports this one): the same call, with a stream socket opened while an attach is made noted
// for it.
extern "C" int socket(int domain, int type, int protocol) noexcept {
    using Real = int (*)(int, int, int);
    static const Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "socket"));
    if (!real) {
        errno = ENOSYS;
        return -1;
    }
    const int fd = real(domain, type, protocol);
    // SOCK_NONBLOCK and SOCK_CLOEXEC may ride on the type.
    if (fd >= 0 && (domain == AF_INET || domain == AF_INET6) && (type & 0xf) == SOCK_STREAM) {
        // Noting it must leave the caller's errno as the C library's call left it.
        const int saved = errno;
        ibx::TIBAttachSockets::Opened(fd);
        errno = saved;
    }
    return fd;
}
