// The scheduler's seeding of rand(): once per process, from the clock and
// the process id, so two processes started in the same second differ.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "kestrun.hpp"
#include "sched_fixture.hpp"

using namespace kest::sched;
using namespace kest::sched::testing;

class RandSeed : public SchedTest {};

TEST_F(RandSeed, OncePerProcessFromTheClockAndTheProcessId) {
    constexpr std::time_t kNow = 1900000000;
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    pid_t kids[2];
    for (pid_t &kid : kids) {
        kid = ::fork();
        ASSERT_GE(kid, 0);
        if (kid == 0) {
            ::close(p[0]);
            test::set_clock(kNow);
            KESTSchedRandSeed();
            const int first = std::rand();
            KESTSchedRandSeed();  // does not start the sequence again
            const int second = std::rand();
            std::srand(static_cast<unsigned>(kNow) + static_cast<unsigned>(::getpid()));
            const int want_first = std::rand();
            const int out[2] = {first, first == want_first && second == std::rand()};
            kest::exit_child(::write(p[1], out, sizeof out) == static_cast<ssize_t>(sizeof out) ? 0 : 1);
        }
    }
    ::close(p[1]);
    int got[2][2] = {};
    for (int i = 0; i < 2; ++i) {
        int status = -1;
        ASSERT_EQ(::waitpid(kids[i], &status, 0), kids[i]);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        ASSERT_EQ(::read(p[0], got[i], sizeof got[i]), static_cast<ssize_t>(sizeof got[i]));
    }
    ::close(p[0]);
    EXPECT_EQ(got[0][1], 1);
    EXPECT_EQ(got[1][1], 1);
    EXPECT_NE(got[0][0], got[1][0]);
}
