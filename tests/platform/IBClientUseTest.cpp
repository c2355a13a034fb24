// The client gate at the program's exit: a use's cancel runs outside the gate's lock and takes no
// use, even where it drops the last reference to something whose end asks for one, and a use
// that ends while its cancel runs waits for it. Each in a process of its own: an exit is for good.
#include "ibx/IBClientUse.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#include <unistd.h>

using namespace ibx;
using namespace std::chrono_literals;

namespace {

std::atomic<bool> refusedInCancel{false};

// Gives something back under a use of its own when its last reference goes, as a side probe does.
struct TakesAUseAtItsEnd {
    ~TakesAUseAtItsEnd() {
        const TIBClientUse use;
        refusedInCancel = !use;
    }
};

} // namespace

TEST(IBClientUseDeathTest, ACancelThatDropsWhatTakesAUseEndsItsUseAndTheExitGoesOn) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            // A gate that waited on itself is ended by the alarm, not by the exit.
            ::alarm(10);
            auto held = std::make_shared<TakesAUseAtItsEnd>();
            // 1: the worker is inside; 2: its cancel began; 3: its cancel returned.
            std::atomic<int> state{0};
            std::atomic<bool> waited{false};
            std::thread worker([&] {
                {
                    const TIBClientUse use([&] {
                        held.reset();
                        state = 2;
                        std::this_thread::sleep_for(200ms);
                        state = 3;
                    });
                    state = 1;
                    while (state < 2)
                        std::this_thread::sleep_for(1ms);
                }
                waited = state == 3;
            });
            while (state < 1)
                std::this_thread::sleep_for(1ms);
            // Ended from inside a use of its own (exit called there): the cancels it calls still
            // take none. Returns once the worker's use has ended; ends the process with 3 when it
            // did not.
            const TIBClientUse own;
            EndClientUseBeforeExit(3);
            worker.join();
            // 4: the cancel took a use; 5: the worker's use ended while its cancel ran.
            std::_Exit(!refusedInCancel ? 4 : !waited ? 5 : held ? 6 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}
