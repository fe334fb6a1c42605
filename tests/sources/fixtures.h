// Fixtures made by real tools (tests/sources/make_fixtures.sh): found in $TAVI_FIXTURE_DIR,
// made there on first use when the fixture setup has not run yet.
#pragma once

#include <cstdlib>
#include <string>

namespace tavi::test {

inline const std::string& FixtureDir() {
    static const std::string dir = [] {
        const char* base = std::getenv("TAVI_FIXTURE_DIR");
        const char* source = std::getenv("TAVI_SOURCE_DIR");
        std::string out = std::string(base != nullptr ? base : "/tmp/tavi_fixtures") + "/sources";
        std::string script = std::string(source != nullptr ? source : ".") + "/tests/sources/make_fixtures.sh";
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
