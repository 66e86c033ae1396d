// The allocation-failure sweep: a cycle of calls is run once to count its
// allocations, then once for every n with the n-th allocation failing, each
// run in a child process of its own. A cycle checks every result it gets;
// the sweep sorts the runs into those that went as documented, those whose
// results were wrong, those that leaked (under AddressSanitizer's leak
// checker), and those that ended the process: an uncaught exception, an
// abort (a library's own assertion) or a crash.
//
//   sweep_engine            every n of every cycle; exits 1 unless all went right
//   sweep_engine CYCLE N    cycle number CYCLE (from 0) with allocation N
//                           failing, in this process, saying all it finds
#ifndef QEL_ALLOCATION_SWEEP_H
#define QEL_ALLOCATION_SWEEP_H

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <utility>
#include <vector>

#include "failing_allocator.h"

#if defined(__SANITIZE_ADDRESS__)
#define QEL_SWEEP_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QEL_SWEEP_LEAK_CHECK 1
#endif
#endif
#if defined(QEL_SWEEP_LEAK_CHECK)
#include <sanitizer/common_interface_defs.h>
#include <sanitizer/lsan_interface.h>
#endif

namespace sweep {

// What a cycle found wrong in one run, null when every result was as
// documented. A cycle allocates nothing of its own while it runs.
using Cycle = std::function<const char*()>;

struct NamedCycle {
    const char* name;
    Cycle cycle;
};

// How a run ended: the child's exit code, or a kind of its own.
enum Outcome { kRight = 0, kWrong = 1, kLeaked = 2, kUncaught = 3, kSanitizer = 4, kAborted, kCrashed, kOther };
const char* const kOutcomeNames[] = {"right",   "wrong results", "leaking", "uncaught exceptions", "sanitizer reports",
                                     "aborted", "crashed",       "other"};
const int kOutcomes = kOther + 1;

// Runs `cycle` with allocation n failing (0: none) and returns how it went.
inline Outcome runOnce(const Cycle& cycle, long n, bool verbose)
{
    failing_allocator::arm(n);
    const char* wrong = cycle();
    failing_allocator::disarm();
    if (wrong && verbose) std::fprintf(stderr, "wrong: %s\n", wrong);
#if defined(QEL_SWEEP_LEAK_CHECK)
    if (__lsan_do_recoverable_leak_check()) return kLeaked;
#endif
    return wrong ? kWrong : kRight;
}

// Runs at most this many children at once.
const int kWorkers = 4;

// Starts a child that runs `cycle` with allocation n failing, its error
// output silenced; -1 when none could be started.
inline pid_t startChild(const Cycle& cycle, long n)
{
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        const int quiet = open("/dev/null", O_WRONLY);
        dup2(quiet, STDERR_FILENO);
        std::set_terminate([] { _exit(kUncaught); });
#if defined(QEL_SWEEP_LEAK_CHECK)
        __sanitizer_set_death_callback([] { _exit(kSanitizer); });
#endif
        _exit(runOnce(cycle, n, false));
    }
    return child;
}

inline Outcome outcomeOf(int status)
{
    if (WIFEXITED(status)) return WEXITSTATUS(status) < kAborted ? (Outcome)WEXITSTATUS(status) : kOther;
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT) return kAborted;
    if (WIFSIGNALED(status) && (WTERMSIG(status) == SIGSEGV || WTERMSIG(status) == SIGBUS)) return kCrashed;
    return kOther;
}

// The outcome of every n from 1 to `total`, kWorkers children at a time.
inline std::vector<Outcome> runAll(const Cycle& cycle, long total)
{
    std::vector<Outcome> outcomes((size_t)total + 1, kOther);
    std::vector<std::pair<pid_t, long>> running;
    for (long next = 1; next <= total || !running.empty();) {
        if (next <= total && running.size() < (size_t)kWorkers) {
            const pid_t child = startChild(cycle, next);
            if (child > 0) running.push_back({child, next});
            ++next;
            continue;
        }
        int status = 0;
        const pid_t done = wait(&status);
        if (done < 0) break;
        for (size_t i = 0; i < running.size(); ++i)
            if (running[i].first == done) {
                outcomes[(size_t)running[i].second] = outcomeOf(status);
                running.erase(running.begin() + (long)i);
                break;
            }
    }
    return outcomes;
}

// Sweeps `named`: prints a line of counts, and for each kind of outcome
// other than right the first n that gave it; returns the runs not right.
inline int sweepOne(const char* program, int index, const NamedCycle& named)
{
    // A first run counts, and lets every object made once per process exist.
    if (runOnce(named.cycle, 0, true) != kRight) {
        std::printf("%s: wrong without a failing allocation\n", named.name);
        return 1;
    }
    failing_allocator::arm(0);
    named.cycle();
    const long total = failing_allocator::disarm();
    const long skipped = failing_allocator::skipped();
    int counts[kOutcomes] = {};
    long first[kOutcomes] = {};
    const std::vector<Outcome> outcomes = runAll(named.cycle, total);
    for (long n = 1; n <= total; ++n)
        if (counts[outcomes[(size_t)n]]++ == 0) first[outcomes[(size_t)n]] = n;
    std::printf("%s: %ld allocations, %ld more in libsoxr never failed:", named.name, total, skipped);
    for (int k = 0; k < kOutcomes; ++k)
        if (counts[k] || k == kRight) std::printf(" %d %s", counts[k], kOutcomeNames[k]);
    std::printf("\n");
    for (int k = kWrong; k < kOutcomes; ++k)
        if (counts[k]) std::printf("  %s, the first: %s %d %ld\n", kOutcomeNames[k], program, index, first[k]);
    return (int)(total - counts[kRight]);
}

inline int main(int argc, char** argv, const std::vector<NamedCycle>& cycles)
{
    if (argc == 3) {
        const NamedCycle& named = cycles.at((size_t)std::atoi(argv[1]));
        runOnce(named.cycle, 0, true);
        const Outcome outcome = runOnce(named.cycle, std::atol(argv[2]), true);
        std::printf("%s, allocation %s failing: %s\n", named.name, argv[2], kOutcomeNames[outcome]);
        return outcome == kRight ? 0 : 1;
    }
    int notRight = 0;
    for (size_t i = 0; i < cycles.size(); ++i) notRight += sweepOne(argv[0], (int)i, cycles[i]);
    return notRight == 0 ? 0 : 1;
}

}  // namespace sweep

#endif  // QEL_ALLOCATION_SWEEP_H
