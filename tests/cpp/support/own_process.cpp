/*
 * Runs a function in a forked child and reports its failure text and how far it raised the peak
 * memory use. The child sends both through a pipe, the number first, and the parent reads them
 * before collecting the exit status.
 */
#include "own_process.h"

#include <cstring>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testing_support {

namespace {

// The peak never falls within a process, so work is measured in a child of its own; Linux reports
// it in KiB.
long peak_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// The whole buffer, across short writes and reads.
bool write_all(int fd, const void* data, std::size_t size) {
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

std::string read_all(int fd) {
    std::string out;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
    return out;
}

}  // namespace

ChildOutcome run_in_own_process(const std::function<std::string()>& work) {
    int fds[2];
    if (::pipe(fds) != 0) return {"pipe failed", 0};
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return {"fork failed", 0};
    }
    if (pid == 0) {
        ::close(fds[0]);
        const long before = peak_kib();
        const std::string failure = work();
        const long growth = peak_kib() - before;
        // The parent splits the message at sizeof(long). The child then leaves by _exit, which
        // skips exit handlers and buffered output inherited from the parent.
        const bool sent = write_all(fds[1], &growth, sizeof growth) && write_all(fds[1], failure.data(), failure.size());
        ::_exit(sent ? 0 : 1);
    }
    ::close(fds[1]);
    // Read before waiting, or a child blocked on a full pipe would never end. End of file comes
    // because the parent has closed its own write end.
    const std::string message = read_all(fds[0]);
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || message.size() < sizeof(long))
        return {"the child ended abnormally (status " + std::to_string(status) + ")", 0};
    ChildOutcome outcome;
    std::memcpy(&outcome.peak_growth_kib, message.data(), sizeof(long));
    outcome.failure = message.substr(sizeof(long));
    return outcome;
}

}  // namespace testing_support
