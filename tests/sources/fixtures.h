// Fixtures made by real tools (tests/sources/make_fixtures.sh): found in $TAVI_FIXTURE_DIR,
// made there on first use when the fixture setup has not run yet.
#pragma once

#include <cstdlib>
#include <string>

namespace tavi::test {

// The folders from the test's environment, else those the build compiled in.
inline std::string TestSourceDir() {
    const char* source = std::getenv("TAVI_SOURCE_DIR");
#ifdef TAVI_TEST_SOURCE_DIR
    if (source == nullptr) source = TAVI_TEST_SOURCE_DIR;
#endif
    return source != nullptr ? source : ".";
}

inline const std::string& FixtureDir() {
    static const std::string dir = [] {
        const char* base = std::getenv("TAVI_FIXTURE_DIR");
#ifdef TAVI_TEST_FIXTURE_DIR
        if (base == nullptr) base = TAVI_TEST_FIXTURE_DIR;
#endif
        std::string out = std::string(base != nullptr ? base : "/tmp/tavi_fixtures") + "/sources";
        std::string script = TestSourceDir() + "/tests/sources/make_fixtures.sh";
        std::string command = "'" + script + "' '" + out + "' >/dev/null";
        if (std::system(command.c_str()) != 0) return std::string();
        return out;
    }();
    return dir;
}

// The fixture's path; empty when the fixtures could not be made (sox or ffmpeg missing).
inline std::string Fixture(const std::string& name) {
    return FixtureDir().empty() ? std::string() : FixtureDir() + "/" + name;
}

}  // namespace tavi::test
