// Benchmarks that need a process of their own (a first call, a clean timer service) start this
// binary again with one argument, --child=NAME:ARG, and read what it prints.
#pragma once

#include <string>

namespace tavi::bench {

// Runs this binary with --child=`what` and returns what it printed; false when it failed.
bool RunSelf(const std::string& what, std::string* printed);

// The children (main.cpp dispatches on NAME).
int FirstCallChild(const char* arg);
int IdleWavesChild(const char* arg);
int QualityCaptureChild(const char* arg);

}  // namespace tavi::bench
