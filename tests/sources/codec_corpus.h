// The codec corpus (tests/sources/make_codec_corpus.sh), made on first use.
#pragma once

#include <cstdlib>
#include <string>

#include "sources/corpus_compare.h"
#include "sources/fixtures.h"

namespace tavi::test {

// The corpus, made on first use (by the script that writes it) in $TAVI_FIXTURE_DIR/codec.
inline const std::string& CorpusDir() {
    static const std::string dir = [] {
        const char* base = std::getenv("TAVI_FIXTURE_DIR");
#ifdef TAVI_TEST_FIXTURE_DIR
        if (base == nullptr) base = TAVI_TEST_FIXTURE_DIR;
#endif
        std::string out = std::string(base != nullptr ? base : "/tmp/tavi_fixtures") + "/codec";
        std::string script = TestSourceDir() + "/tests/sources/make_codec_corpus.sh";
        std::string command = "'" + script + "' '" + out + "' >/dev/null";
        if (std::system(command.c_str()) != 0) return std::string();
        return out;
    }();
    return dir;
}

}  // namespace tavi::test
