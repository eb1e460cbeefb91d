/*
 * Forks a child that applies the limit, runs the body with both output streams sent into a pipe,
 * and reports the result as its exit code. The parent reads the pipe to its end before it reaps
 * the child, so a child with much to print cannot block on a full pipe.
 */
#include "FileSizeLimit.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>

LimitedRun runWithFileSizeLimit(std::size_t bytes, const std::function<bool()>& body) {
    LimitedRun run;
    int pipeFds[2];
    if (pipe(pipeFds) != 0) {
        run.output = "no pipe";
        return run;
    }
    // Text still buffered here would be copied by fork and come out a second time, in the child's
    // pipe.
    std::cout.flush();
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) {
        close(pipeFds[0]);
        close(pipeFds[1]);
        run.output = "no fork";
        return run;
    }
    if (child == 0) {
        close(pipeFds[0]);
        dup2(pipeFds[1], STDOUT_FILENO);
        dup2(pipeFds[1], STDERR_FILENO);
        close(pipeFds[1]);
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{static_cast<rlim_t>(bytes), static_cast<rlim_t>(bytes)};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) {
            std::fputs("setrlimit failed\n", stderr);
            _exit(2);
        }
        const bool result = body();
        std::cout.flush();
        std::fflush(nullptr);
        _exit(result ? 0 : 1);
    }
    // While the parent holds a write end, read would never report end of file.
    close(pipeFds[1]);
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
        if (n > 0) {
            run.output.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break;
    }
    close(pipeFds[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0)
        if (errno != EINTR) return run;
    // Exit code 2 means the limit could not be set, not a result of the body.
    if (WIFEXITED(status) && WEXITSTATUS(status) <= 1)
        run.status = WEXITSTATUS(status);
    else
        run.output += "\n(child ended with status " + std::to_string(status) + ")";
    return run;
}
