// The one process runner: every child program of the project is started,
// waited for and judged here. Private to the project; never installed.
//
//   kest::run(kest::Argv{{"/bin/cp", "-f", from, to}})      no shell at all
//   kest::run(kest::Shell{line})                              /bin/sh -c line
//   kest::spawn(cmd, options) ... child.try_wait() / wait()   for callers that
//                                                             poll or time out
//
// An argument vector is executed by the path in its first element; PATH is
// never searched. Outside input belongs in an argument vector, where it is
// exactly one argument whatever it holds; a shell line is for operations
// whose definition is a shell line.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace kest {

// A program and its arguments: args[0] is its argv[0] and, unless program
// names another, the path executed.
struct Argv {
    Argv() = default;
    explicit Argv(std::vector<std::string> a) : args(std::move(a)) {}
    Argv(std::string path, std::vector<std::string> a) : args(std::move(a)), program(std::move(path)) {}

    std::vector<std::string> args;
    std::optional<std::string> program;
};

// A command line for /bin/sh -c, run as system(3) runs it: a shell that
// cannot be executed reads as "exited with 127".
struct Shell {
    std::string line;
};

// A function of this program run in a child process of its own; the child
// exits with its result (255 when it throws).
struct Call {
    std::function<int()> fn;
};

using Command = std::variant<Argv, Shell, Call>;

enum class Input {
    Inherit,
    DevNull,
};

enum class Output {
    Inherit,
    DevNull,
    Capture,  // into Result::output(), read until the child closes it
};

enum class Errors {
    Inherit,
    DevNull,
    ToOutput,  // 2>&1: wherever standard output goes
};

// What a child starts with. The defaults are those of system(3): it shares
// this process's standard descriptors, environment and working directory,
// and while run() waits, SIGINT and SIGQUIT are ignored and SIGCHLD blocked
// here (the child gets them as they were).
struct Options {
    Input input = Input::Inherit;
    // When 0 or more, the child's standard input is this descriptor
    // instead (input is then not looked at).
    int input_fd = -1;
    Output output = Output::Inherit;
    // When 0 or more, the child's standard output is this descriptor
    // instead (output is then not looked at).
    int output_fd = -1;
    Errors errors = Errors::Inherit;
    // The whole environment of the child ("NAME=value"); unset: this
    // process's.
    std::optional<std::vector<std::string>> environment;
    // Descriptors above 2 are closed in the child (those marked
    // close-on-exec go in any case).
    bool close_other_fds = false;
    // Descriptors (above 2) the child keeps under their own numbers, marked
    // close-on-exec or not, close_other_fds notwithstanding: what a program
    // is handed as "/proc/self/fd/N".
    std::vector<int> inherit_fds;
    // The child calls setsid().
    bool new_session = false;
    // The child changes here first; one that cannot stays where it is.
    const char *directory = nullptr;
    // Run in the child after its descriptors are in place, before the
    // program starts.
    void (*child_setup)() = nullptr;
    // The system(3) treatment of SIGINT, SIGQUIT and SIGCHLD while run()
    // waits (spawn() never touches this process's signals).
    bool system_signals = true;
    // While run() waits, a SIGCHLD action that would let the kernel discard
    // the status (SA_NOCLDWAIT, SIG_IGN) is suspended, then put back exactly.
    bool keep_status = false;
    // A child that cannot execute its program ends by abort() rather than
    // _exit(127); the result says "could not start" either way.
    bool abort_if_exec_fails = false;
};

// How a result counts as success.
enum class Policy {
    AnyNonZeroFails,      // only "exited with 0" succeeds
    OnlyShellStartFails,  // any exit status or signal is the command's own
                          // business; only a command that could not be run
                          // at all (no child, status lost) fails, as a
                          // system(3) result of -1 does
};

class Result {
public:
    enum class Kind {
        Exited,      // exit status in exit_code()
        Signaled,    // killed by signal()
        NotStarted,  // error(): no child could be made, or (exec_failed())
                     // the child could not execute the program
        Lost,        // error(): the wait failed (another party took the
                     // status, or the kernel discarded it)
    };

    // A status as waitpid() gives it.
    static Result of_status(int status);
    static Result of_start_failure(int error, bool exec_failed);
    static Result of_lost(int error);

    Kind kind() const { return kind_; }
    bool exited() const { return kind_ == Kind::Exited; }
    bool signaled() const { return kind_ == Kind::Signaled; }
    bool not_started() const { return kind_ == Kind::NotStarted; }
    bool lost() const { return kind_ == Kind::Lost; }
    // Not started because the program could not be executed (a child was
    // made and is gone).
    bool exec_failed() const { return kind_ == Kind::NotStarted && exec_failed_; }
    // The errno of NotStarted and Lost, else 0.
    int error() const { return error_; }
    int signal() const { return signaled() ? signal_ : 0; }

    bool ok(Policy policy) const;

    // The exit status; for a program that could not be executed 127 (not
    // found) or 126, as a shell reports it; -1 for the other kinds.
    int exit_code() const;
    // exit_code(), and 128 + the signal for a killed child: $? of a shell.
    int shell_code() const;
    // What system(3) would have returned: the wait status, with a program
    // that could not be executed as having exited with shell_code(), and -1
    // when no child ran or its status was lost.
    int wait_status() const;

    // Standard output of a run with Output::Capture.
    const std::string &output() const { return output_; }
    std::string &output() { return output_; }

private:
    Kind kind_ = Kind::NotStarted;
    int code_ = 0;
    int signal_ = 0;
    int status_ = 0;
    int error_ = 0;
    bool exec_failed_ = false;
    std::string output_;
};

// A started child, waited for at most once. Destroying one that was not
// waited for or released waits for it (no zombie is left behind).
class Child;
namespace detail {
struct SavedSignals;
Child spawn_child(const Command &command, const Options &options, const SavedSignals *saved);
}  // namespace detail

class Child {
public:
    Child() = default;
    Child(Child &&other) noexcept;
    Child &operator=(Child &&other) noexcept;
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;
    ~Child();

    // The child's pid; -1 when none was made or it has been reaped.
    pid_t pid() const { return pid_; }

    // The result once the child has ended, else nothing; never blocks.
    // Captured output is only collected by wait().
    std::optional<Result> try_wait();
    // Collects captured output, then waits for the child. Throws
    // std::bad_alloc only when the output cannot be stored, and then only
    // once the child is reaped.
    Result wait();
    // kill(2) to the child while it is not reaped; -1 (ESRCH) after.
    int kill(int sig) const;
    // Gives the child up to the caller, who must reap it.
    pid_t release();

private:
    friend Child detail::spawn_child(const Command &, const Options &, const detail::SavedSignals *);
    Result finish(int status);
    void close_capture();

    pid_t pid_ = -1;
    int exec_error_ = 0;
    bool shell_ = false;
    int capture_fd_ = -1;
    std::optional<Result> done_;
    std::string output_;
};

// Starts the command and returns once the program runs or is known not to
// (a child that could not start reports so from its wait()). Never throws:
// a failure to allocate is a child that could not start (ENOMEM).
Child spawn(const Command &command, const Options &options = {});

// spawn() and wait(), with the system_signals and keep_status treatment
// around them.
Result run(const Command &command, const Options &options = {});

// _exit(code) for a forked child that ran code of ours (never a vfork child:
// it would write its parent's counters). A coverage build writes the
// child's counters first, which _exit alone would lose.
[[noreturn]] void exit_child(int code) noexcept;

}  // namespace kest
