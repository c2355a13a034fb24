// The sockets an attach opens: the one shut down is the attach's own even when the client has
// closed its number and another socket took it, and their silence is the time since the server
// last sent anything, not since the attach began: one given up is shut down on that silence.
#include "ibx/IBAttachSockets.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace ibx;
using namespace std::chrono_literals;

namespace {

// A loopback listener standing in for the server.
struct Listener {
    Listener() {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(fd, 8), 0);
        EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
    }
    ~Listener() { ::close(fd); }
    // A new client socket connected to it, and the server's side of that connection.
    std::pair<int, int> Connect() const {
        const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        EXPECT_EQ(::connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        const int served = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        // A fault shows as a failure, not a test that waits for ever.
        const timeval wait{2, 0};
        ::setsockopt(served, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        return {client, served};
    }
    int fd = -1;
    sockaddr_in address{};
};

} // namespace

TEST(IBAttachSockets, ShutsDownOnlyItsOwnSocketAndCountsTheServersSilence) {
    Listener server;
    auto sockets = std::make_shared<TIBAttachSockets>();
    auto [attach, served] = [&] {
        const TIBAttachSockets::TScope scope(*sockets);
        return server.Connect();
    }();
    std::this_thread::sleep_for(300ms);
    EXPECT_GE(sockets->Silence(), 250ms);
    // The server answers: the silence starts again.
    ASSERT_EQ(::send(served, "x", 1, 0), 1);
    std::this_thread::sleep_for(50ms);
    EXPECT_LT(sockets->Silence(), 200ms);

    // The client closes its socket and the number goes to another one, not the attach's.
    ::close(attach);
    auto [other, otherServed] = server.Connect();
    EXPECT_EQ(other, attach) << "the number was not given again; the test proves less";
    sockets->ShutDown();
    char byte = 0;
    EXPECT_EQ(::send(other, "y", 1, MSG_NOSIGNAL), 1);
    EXPECT_EQ(::recv(otherServed, &byte, 1, 0), 1);
    // The attach's own socket was shut down: its server sees the end.
    EXPECT_EQ(::recv(served, &byte, 1, 0), 0);

    // Once forgotten, nothing of it is touched any more.
    sockets->Forget();
    sockets->ShutDown();
    EXPECT_EQ(::send(other, "z", 1, MSG_NOSIGNAL), 1);
    for (int fd : {served, other, otherServed})
        ::close(fd);

    // Given up, it is shut down once the server has been silent that long, not once that long
    // has passed: a server that answers over a slow line keeps it.
    auto given = std::make_shared<TIBAttachSockets>();
    auto [slow, slowServed] = [&] {
        const TIBAttachSockets::TScope scope(*given);
        return server.Connect();
    }();
    given->ShutDownAfterSilence(800ms);
    for (int i = 0; i < 8; ++i) {
        std::this_thread::sleep_for(200ms);
        ASSERT_EQ(::send(slowServed, "a", 1, MSG_NOSIGNAL), 1) << i;
        EXPECT_EQ(::recv(slowServed, &byte, 1, MSG_DONTWAIT), -1)
            << "shut down after " << (i + 1) * 200 << " ms while the server answered";
    }
    const auto silent = std::chrono::steady_clock::now();
    EXPECT_EQ(::recv(slowServed, &byte, 1, 0), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - silent, 700ms);
    for (int fd : {slow, slowServed})
        ::close(fd);
}
