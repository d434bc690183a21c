/*
 * Forks and execs a program with its three standard streams on pipes, while one poll loop in the
 * parent writes the input and appends what arrives to the result. The loop normally runs until
 * both output pipes reach end of file; then the child is reaped and its status becomes the exit
 * code. Lines splits the collected standard output afterwards.
 */
#include "run_tool.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace nelvora::testing {

std::vector<std::string> ToolResult::Lines() const {
    std::vector<std::string> lines;
    std::string cur;
    for (char c : out) {
        if (c == '\n') {
            lines.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    // An unterminated last line still counts: "a\nb" and "a\nb\n" both give two lines.
    if (!cur.empty()) lines.push_back(cur);
    return lines;
}

ToolResult RunTool(const std::string& program, const std::vector<std::string>& args,
                   const std::string& input) {
    ToolResult r;
    int in[2], out[2], err[2];
    if (pipe(in) || pipe(out) || pipe(err)) return r;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
            close(fd);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        // Skips the exit handlers and stdio buffers inherited from the parent; 127 is also the
        // shell's status for a command not found.
        _exit(127);
    }
    // While the parent held its own copies of the write ends, the reads below would never see end
    // of file.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    // Feed the input and drain both outputs together, so no pipe fills up and blocks the tool.
    std::size_t written = 0;
    if (input.empty()) close(in[1]);
    bool inOpen = !input.empty(), outOpen = true, errOpen = true;
    fcntl(in[1], F_SETFL, O_NONBLOCK);
    while (outOpen || errOpen) {
        pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {in[1], POLLOUT, 0}};
        // The ten seconds start afresh at each poll, so they limit silence, not total run time.
        const int n = poll(fds, inOpen ? 3 : 2, 10000);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        char buf[4096];
        for (int i = 0; i < 2; ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
            const ssize_t got = read(fds[i].fd, buf, sizeof buf);
            if (got <= 0) {
                (i == 0 ? outOpen : errOpen) = false;
                fds[i].fd = -1;
            } else {
                (i == 0 ? r.out : r.err).append(buf, static_cast<std::size_t>(got));
            }
        }
        if (inOpen && (fds[2].revents & (POLLOUT | POLLERR))) {
            const ssize_t w = write(in[1], input.data() + written, input.size() - written);
            if (w > 0) written += static_cast<std::size_t>(w);
            if (w < 0 || written == input.size()) {
                close(in[1]);
                inOpen = false;
            }
        }
        if (!outOpen) fds[0].fd = -1;
    }
    if (inOpen) close(in[1]);
    close(out[0]);
    close(err[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // Death by a signal follows the shell's convention: SIGSEGV, 11, gives 139.
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

} // namespace nelvora::testing
