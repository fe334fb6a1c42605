// The status texts and MessageForResult.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "front/status.h"

namespace tavi {
namespace {

// Holds the table of status texts against everything that has to agree with it: its own rows, the
// words found for a text, the texts chosen for HRESULT codes, the named constants and the list in
// the public header. The tests share no state and run in any order, but all rest on the rows of
// front/status.h, which kAllStatuses and TAVI_STATUS_TABLE both give. Some expectations are
// literals, such as the count of 27, so a new row needs changes here as well as in the header's
// list.
TEST(StatusTexts, EveryTextIsDistinctFiveCharactersAndStable) {
    std::set<std::string> texts;
    std::set<const void*> pointers;
    for (unsigned i = 0; i < kStatusCount; ++i) {
        const char* text = kAllStatuses[i].text;
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(std::strlen(text), 5u) << text;
        EXPECT_EQ(text[0], '$') << text;
        texts.insert(text);
        pointers.insert(text);
    }
    EXPECT_EQ(texts.size(), kStatusCount);
    EXPECT_EQ(pointers.size(), kStatusCount);
    EXPECT_EQ(kStatusCount, 27u);
}

// The words are found from any copy of the text, each status has words of its own, and
// nothing that is not the library's text has any.
TEST(StatusWords, EveryTextHasItsOwnWordsFoundByContent) {
    std::set<std::string> words;
    for (unsigned i = 0; i < kStatusCount; ++i) {
        const StatusEntry& entry = kAllStatuses[i];
        ASSERT_NE(entry.words, nullptr) << entry.text;
        EXPECT_GT(std::strlen(entry.words), 10u) << entry.text;
        // The copy lies at another address than the table's text, so a lookup by pointer would
        // fail here. The result is compared as a pointer: it has to be the row's own words, not an
        // equal string.
        const std::string copy = entry.text;
        EXPECT_EQ(StatusWords(copy.c_str()), entry.words) << entry.text;
        words.insert(entry.words);
    }
    EXPECT_EQ(words.size(), kStatusCount);
    // Near misses: a text cut short, one with a digit or a space too many, one without its dollar
    // sign, and the well-formed "$9400" and "$9446", which no row has. A match by prefix would
    // accept some of them.
    for (const char* stranger : {"", "$", "$940", "$94010", "$9400", "$9446", "9401", "$9401 "})
        EXPECT_EQ(StatusWords(stranger), nullptr) << "'" << stranger << "'";
    EXPECT_EQ(StatusWords(nullptr), nullptr);
    EXPECT_STREQ(StatusWords(status::kBadFormat), "the output refuses this sound format");
}

// The public header keeps its own list for hosts to read: the same texts in the table's order,
// each result under the DirectSound name that the table maps onto it.
TEST(StatusTexts, PublicHeaderListsTheTable) {
    std::ifstream file(TAVI_TEST_SOURCE_DIR "/include/tavi_sound.h");
    ASSERT_TRUE(file.is_open());
    std::stringstream whole;
    whole << file.rdbuf();
    const std::string header = whole.str();
    const size_t from = header.find("Status messages:");
    const size_t to = header.find("*/", from);
    // Both positions are checked before substr, which throws when it starts at npos. A missing
    // heading makes both npos, since the search for the end starts from it.
    ASSERT_NE(from, std::string::npos);
    ASSERT_NE(to, std::string::npos);
    const std::string list = header.substr(from, to - from);

    // Each quoted text, with the DirectSound name that follows it, if one does.
    std::vector<std::pair<std::string, std::string>> listed;
    for (size_t at = list.find("\"$"); at != std::string::npos; at = list.find("\"$", at + 1)) {
        const size_t close = list.find('"', at + 1);
        ASSERT_NE(close, std::string::npos);
        // Only spaces are skipped, so a name on the next line is not taken for this text's. A text
        // without a name keeps an empty result, as the rows of TAVI_ROW_OWN do.
        size_t name = list.find_first_not_of(' ', close + 1);
        std::string result;
        if (name != std::string::npos && list.compare(name, 6, "DSERR_") == 0) {
            // When the name runs to the end of the list, after is npos and the length is huge;
            // substr then stops at the end.
            const size_t after = list.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ_", name);
            result = list.substr(name, after - name);
        }
        listed.emplace_back(list.substr(at + 1, close - at - 1), result);
        at = close;
    }
#define TAVI_ROW_OWN(name, text, words) {text, ""},
// The # operator takes the result's name as the table spells it, without expanding it, so it can
// equal the header's spelling.
#define TAVI_ROW_RESULT(name, text, result, words) {text, #result},
    const std::vector<std::pair<std::string, std::string>> table = {
        TAVI_STATUS_TABLE(TAVI_ROW_OWN, TAVI_ROW_RESULT)};
#undef TAVI_ROW_RESULT
#undef TAVI_ROW_OWN
    // Vectors compare element by element, so a row out of order fails just as a missing one does.
    EXPECT_EQ(listed, table);
    EXPECT_EQ(table.size(), kStatusCount);
}

TEST(MessageForResult, MapsEachKnownCodeToItsOwnText) {
    struct Case {
        uint32_t code;
        const char* text;
    };
    const Case cases[] = {
        {0x80004001u, "$9437"}, {0x80004002u, "$9444"}, {0x80004005u, "$9433"},
        {0x80040110u, "$9440"}, {0x8007000Eu, "$9435"}, {0x80070057u, "$9431"},
        {0x8878000Au, "$9429"}, {0x8878001Eu, "$9430"}, {0x88780032u, "$9432"},
        {0x88780046u, "$9434"}, {0x88780064u, "$9436"}, {0x88780078u, "$9438"},
        {0x88780082u, "$9439"}, {0x88780096u, "$9441"}, {0x887800A0u, "$9442"},
        {0x887800AAu, "$9443"},
    };
    // Sixteen codes must give sixteen different pointers, so no two of them share a text.
    std::set<const void*> seen;
    for (const Case& c : cases) {
        Status message = MessageForResult(static_cast<HRESULT>(c.code));
        ASSERT_NE(message, nullptr) << std::hex << c.code;
        EXPECT_STREQ(message, c.text) << std::hex << c.code;
        EXPECT_EQ(message, MessageForResult(static_cast<HRESULT>(c.code))) << "same pointer twice";
        seen.insert(message);
    }
    EXPECT_EQ(seen.size(), 16u);
}

TEST(MessageForResult, OnlyZeroIsSuccessAndOtherCodesAreUnknown) {
    EXPECT_EQ(MessageForResult(0), nullptr);
    // Some of these lie right beside known codes: 0x88780063 and 0x88780065 around 0x88780064, and
    // 0x88780047 after 0x88780046. 1 and 0x7FFFFFFF are not negative and would pass a SUCCEEDED
    // test, yet they count as unknown.
    const uint32_t unknown[] = {1u /* S_FALSE */, 0x88780047u, 0x88780063u, 0x88780000u,
                                0x80000000u,      0x7FFFFFFFu, 0xFFFFFFFFu, 0x88780065u};
    for (uint32_t code : unknown) {
        EXPECT_EQ(MessageForResult(static_cast<HRESULT>(code)), status::kUnknownResult)
            << std::hex << code;
    }
    EXPECT_STREQ(status::kUnknownResult, "$9445");
}

// Ties the constants' names to their texts. The walks over the table go by index and would not see
// two names exchanged.
TEST(StatusTexts, LibraryOwnTextsAreExact) {
    EXPECT_STREQ(status::kNoMemory, "$9401");
    EXPECT_STREQ(status::kNullPointer, "$9405");
    EXPECT_STREQ(status::kCannotOpenTarget, "$9411");
    EXPECT_STREQ(status::kStreamFailed, "$9418");
    EXPECT_STREQ(status::kTimerFailed, "$9423");
    EXPECT_STREQ(status::kZeroByteRate, "$9424");
    EXPECT_STREQ(status::kShortFormat, "$9425");
    EXPECT_STREQ(status::kNoSound, "$9426");
    EXPECT_STREQ(status::kVolumePanFailed, "$9427");
    EXPECT_STREQ(status::kNoBuffer, "$9428");
}

}  // namespace
}  // namespace tavi
