// Every test runs with the variables the test harness promises it (tests/CMakeLists.txt).
#include <gtest/gtest.h>

#include <cstdlib>

namespace {

TEST(TestEnvironment, CarriesEveryVariableTheHarnessSets) {
    for (const char* name : {"TAVI_AUDIO", "TAVI_FIXTURE_DIR", "TAVI_SOURCE_DIR"}) {
        EXPECT_NE(std::getenv(name), nullptr) << name << " is not set";
    }
}

}  // namespace
