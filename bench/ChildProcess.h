#pragma once

// Programs run as a station runs them, measured from outside: the wall time
// from start to end, and the peak resident memory of the program itself.
//
// The peak is read from /proc/<pid>/status (VmHWM) while the program stops
// on its way out (ptrace's exit stop): the high-water mark of its own
// address space, which exec started afresh. wait4's ru_maxrss cannot give
// it: the child of posix_spawn shares the parent's memory until its exec
// and inherits the parent's peak as its own.

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace ChildProcess {

struct TRun {
    double Ms = 0.0;
    double PeakMb = 0.0;
    bool Ok = false;
    std::string Output; // what the program wrote to its standard output
};

inline std::vector<char *> Argv(const std::vector<std::string> &aArgs)
{
    std::vector<char *> argv;
    for (const std::string &arg : aArgs)
        argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);
    return argv;
}

inline std::string ReadAll(int aFd)
{
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(aFd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return text;
        text.append(buffer, std::size_t(got));
    }
}

// The wall time of one run, from spawn to exit; standard output is kept
// with bKeepOutput (it should be short), thrown away otherwise, as standard
// error always is.
inline TRun Timed(const std::vector<std::string> &aArgs, bool bKeepOutput = false)
{
    std::vector<char *> argv = Argv(aArgs);
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (bKeepOutput)
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    TRun run;
    pid_t pid = 0;
    const auto start = std::chrono::steady_clock::now();
    const bool spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
    ::close(out[1]);
    if (spawned) {
        run.Output = ReadAll(out[0]);
        int status = 0;
        if (::waitpid(pid, &status, 0) == pid) {
            run.Ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            run.Ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        }
    }
    ::close(out[0]);
    posix_spawn_file_actions_destroy(&actions);
    return run;
}

// VmHWM of a stopped process, in MB; 0 when it cannot be read.
inline double PeakOf(pid_t aPid)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/status", int(aPid));
    std::FILE *status = std::fopen(path, "r");
    if (!status)
        return 0.0;
    char line[256];
    double kb = 0.0;
    while (std::fgets(line, sizeof line, status))
        if (std::strncmp(line, "VmHWM:", 6) == 0)
            kb = std::atof(line + 6);
    std::fclose(status);
    return kb / 1024.0;
}

// The peak resident memory of one run, the program traced only to stop it
// at its exec and at its exit; output thrown away.
inline TRun Peak(const std::vector<std::string> &aArgs)
{
    std::vector<char *> argv = Argv(aArgs);
    TRun run;
    const pid_t pid = ::fork();
    if (pid < 0)
        return run;
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        ::execve(argv[0], argv.data(), environ);
        ::_exit(127);
    }
    int status = 0;
    // The first stop comes with the exec.
    if (::waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status))
        return run;
    ::ptrace(PTRACE_SETOPTIONS, pid, nullptr, reinterpret_cast<void *>(long(PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL)));
    ::ptrace(PTRACE_CONT, pid, nullptr, nullptr);
    for (;;) {
        if (::waitpid(pid, &status, 0) != pid)
            return run;
        if (WIFEXITED(status) || WIFSIGNALED(status))
            break;
        int signal = WSTOPSIG(status);
        if ((status >> 8) == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
            run.PeakMb = PeakOf(pid);
            signal = 0;
        }
        ::ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void *>(long(signal)));
    }
    run.Ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && run.PeakMb > 0.0;
    return run;
}

// The best wall time of iTimes runs and the lowest peak of iPeakTimes
// traced runs: the machine's other load only ever adds.
inline TRun Best(const std::vector<std::string> &aArgs, int iTimes, int iPeakTimes = 1)
{
    TRun best;
    for (int i = 0; i < iTimes; ++i) {
        const TRun run = Timed(aArgs);
        if (!run.Ok)
            return run;
        if (i == 0 || run.Ms < best.Ms)
            best.Ms = run.Ms;
    }
    for (int i = 0; i < iPeakTimes; ++i) {
        const TRun run = Peak(aArgs);
        if (!run.Ok)
            return run;
        best.PeakMb = i == 0 ? run.PeakMb : std::min(best.PeakMb, run.PeakMb);
    }
    best.Ok = true;
    return best;
}

} // namespace ChildProcess
