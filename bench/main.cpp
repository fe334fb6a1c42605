// The benchmarks' main: Google Benchmark's, except that the binary started with
// --child=NAME:ARG runs one of the measurements that need a fresh process (child.h).
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "child.h"

extern char** environ;

namespace tavi::bench {

// Runs this same binary with --child=what and collects its standard output through a pipe. True
// only when the child exits normally with status 0; `printed` is left untouched if the pipe or the
// spawn fails.
bool RunSelf(const std::string& what, std::string* printed) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::string arg = "--child=" + what;
    // In the child this link still leads to the same executable, whatever the working directory or
    // argv[0].
    char self[] = "/proc/self/exe";
    char* argv[] = {self, &arg[0], nullptr};
    pid_t pid;
    int spawned = posix_spawn(&pid, self, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its own write end, or the read loop would never see end of file.
    close(fds[1]);
    if (spawned != 0) {
        close(fds[0]);
        return false;
    }
    printed->clear();
    char chunk[256];
    ssize_t got;
    while ((got = read(fds[0], chunk, sizeof(chunk))) > 0) printed->append(chunk, got);
    close(fds[0]);
    // Waited for only after the output is drained: a child blocked on a full pipe would never
    // exit.
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace tavi::bench

int main(int argc, char** argv) {
    const char kChild[] = "--child=";
    // "--child=first-call:1" splits into name "first-call" and arg "1"; without a colon, arg is
    // empty.
    if (argc == 2 && std::strncmp(argv[1], kChild, sizeof(kChild) - 1) == 0) {
        const char* what = argv[1] + sizeof(kChild) - 1;
        const char* colon = std::strchr(what, ':');
        const std::string name(what, colon != nullptr ? colon - what : std::strlen(what));
        const char* arg = colon != nullptr ? colon + 1 : "";
        if (name == "first-call") return tavi::bench::FirstCallChild(arg);
        if (name == "idle-waves") return tavi::bench::IdleWavesChild(arg);
        if (name == "quality-capture") return tavi::bench::QualityCaptureChild(arg);
        // An unknown name exits nonzero, so RunSelf reports failure.
        return 2;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
