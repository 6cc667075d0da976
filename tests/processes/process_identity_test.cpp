/*
 * Checks ProcessStartTime and SameProcessRunning against this test process and against forked
 * children that pause until they are killed. A start time of 0 means the process could not be
 * found. Passing 0 as the expected start makes SameProcessRunning check the id alone. The second
 * test ends children both as zombies and as fully reaped ones, then passes ids that can name no
 * single process.
 */
#include "process_identity.h"

#include <gtest/gtest.h>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A child that waits until it is killed; reaped by the destructor.
struct Child {
    // fork runs in the member initializer, before the constructor body, so the child side (pid 0)
    // enters the pause loop inside the constructor and never reaches the test code.
    pid_t pid = ::fork();
    Child()
    {
        if (pid == 0) {
            for (;;)
                ::pause();
        }
    }
    void End(bool reap)
    {
        ::kill(pid, SIGKILL);
        if (reap) {
            ::waitpid(pid, nullptr, 0);
            // Negating leaves pid at or below zero, so the destructor neither signals nor waits on
            // an id that may already belong to another process.
            pid = -pid;  // reaped: nothing left to do
        } else {
            // Wait until it has become a zombie (reaped in the destructor).
            siginfo_t info{};
            ::waitid(P_PID, id_t(pid), &info, WEXITED | WNOWAIT);
        }
    }
    ~Child()
    {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

TEST(ProcessIdentity, RunningProcessMatchesOnlyItsOwnStartTime)
{
    const std::uint64_t self = ProcessStartTime(::getpid());
    ASSERT_NE(self, 0u);
    EXPECT_TRUE(SameProcessRunning(::getpid(), self));
    EXPECT_FALSE(SameProcessRunning(::getpid(), self + 1)) << "a later process that got the id is another one";
    EXPECT_TRUE(SameProcessRunning(::getpid(), 0)) << "start not known: the id alone";

    Child child;
    ASSERT_GT(child.pid, 0);
    const std::uint64_t start = ProcessStartTime(child.pid);
    ASSERT_NE(start, 0u);
    EXPECT_GE(start, self);
    EXPECT_TRUE(SameProcessRunning(child.pid, start));
    EXPECT_FALSE(SameProcessRunning(child.pid, start - 1));
}

TEST(ProcessIdentity, EndedProcessesAreNotRunning)
{
    for (const bool reap : {false, true}) {
        SCOPED_TRACE(reap ? "reaped" : "zombie");
        Child child;
        ASSERT_GT(child.pid, 0);
        const pid_t pid = child.pid;
        const std::uint64_t start = ProcessStartTime(pid);
        ASSERT_NE(start, 0u);
        child.End(reap);
        EXPECT_EQ(ProcessStartTime(pid), 0u);
        EXPECT_FALSE(SameProcessRunning(pid, start));
    }
    for (const pid_t bad : {0, -1, -::getpid()}) {
        EXPECT_EQ(ProcessStartTime(bad), 0u) << bad;
        EXPECT_FALSE(SameProcessRunning(bad, 0)) << bad;
    }
}

}  // namespace
