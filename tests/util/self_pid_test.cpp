// The kept process id: the kernel's answer in the process that asked first
// and in every child forked after it, from any thread, nested.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "kestproc.hpp"
#include "kestrun.hpp"

namespace {

// In a child of a child: 0 when each generation saw its own id.
int check_generations(int depth) {
    if (kest::self_pid() != ::getpid()) return 1;
    if (depth == 0) return 0;
    const pid_t child = ::fork();
    if (child == 0) kest::exit_child(check_generations(depth - 1));
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return 2;
    return WEXITSTATUS(status) != 0 ? 3 : kest::self_pid() == ::getpid() ? 0 : 4;
}

}  // namespace

TEST(SelfPid, IsTheKernelsInEveryForkedGeneration) {
    ASSERT_EQ(kest::self_pid(), ::getpid());
    EXPECT_EQ(check_generations(2), 0);
}

TEST(SelfPid, AForkFromAnotherThreadRenewsIt) {
    ASSERT_EQ(kest::self_pid(), ::getpid());
    int result = -1;
    std::thread([&] { result = check_generations(1); }).join();
    EXPECT_EQ(result, 0);
}
