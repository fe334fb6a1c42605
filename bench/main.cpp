// The benchmarks' main: Google Benchmark's, except that the binary started with
// --first-call-child=KIND measures a process's first AudioLoadWave (first_call_bench.cpp).
#include <benchmark/benchmark.h>

#include <cstring>

namespace tavi::bench {
int FirstCallChild(const char* kind);
}

int main(int argc, char** argv) {
    const char kChild[] = "--first-call-child=";
    if (argc == 2 && std::strncmp(argv[1], kChild, sizeof(kChild) - 1) == 0)
        return tavi::bench::FirstCallChild(argv[1] + sizeof(kChild) - 1);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
