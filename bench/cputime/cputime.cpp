// nelvora-cputime: runs a command and prints the CPU time it took, to the microsecond.
//
//   nelvora-cputime [-o OUT] COMMAND [ARG...]
//
// Prints "USER SYSTEM WALL" in seconds with six decimals on standard output; the command's own
// standard output goes to OUT (or is discarded) and its standard error is discarded. The exit
// status is the command's, 127 when it could not be started. The benchmark scripts use it in
// place of the shell's `time`, which reports whole milliseconds: a short lesson takes 15 to 30
// ms, where one millisecond is several percent of the result.
//
// The times are the child's own (wait4), so the wrapper's start costs nothing in them.

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

double seconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6;
}

int usage() {
    std::fputs("usage: nelvora-cputime [-o OUT] COMMAND [ARG...]\n", stderr);
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    int first = 1;
    const char* out = "/dev/null";
    if (argc > 2 && std::string_view(argv[1]) == "-o") {
        out = argv[2];
        first = 3;
    }
    if (first >= argc) return usage();

    const auto openOrSay = [](const char* path, int flags) {
        const int fd = open(path, O_WRONLY | O_CLOEXEC | flags, 0644);
        if (fd < 0) std::fprintf(stderr, "nelvora-cputime: %s: %s\n", path, std::strerror(errno));
        return fd;
    };
    const int outFd = openOrSay(out, O_CREAT | O_TRUNC);
    const int nullFd = openOrSay("/dev/null", 0);
    if (outFd < 0 || nullFd < 0) return 2;

    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid < 0) {
        std::perror("nelvora-cputime: fork");
        return 2;
    }
    if (pid == 0) {
        if (dup2(outFd, STDOUT_FILENO) < 0 || dup2(nullFd, STDERR_FILENO) < 0) _exit(127);
        execvp(argv[first], argv + first);
        _exit(127);
    }
    int status = 0;
    rusage use{};
    while (wait4(pid, &status, 0, &use) < 0) {
        if (errno != EINTR) {
            std::perror("nelvora-cputime: wait4");
            return 2;
        }
    }
    const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
    std::printf("%.6f %.6f %.6f\n", seconds(use.ru_utime), seconds(use.ru_stime), wall.count());
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}
