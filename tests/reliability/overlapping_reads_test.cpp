// Reads of one wave may overlap (only Close must not): each read locks the buffer from its start
// and unlocks what it locked, so two locks of the same start with different lengths must each be
// given back by their own Unlock, in either order.
#include <gtest/gtest.h>

#include "front/wave.h"
#include "platform/posix/testing/testing.h"
#include "support/library_fixture.h"

namespace tavi::reliability {
namespace {

class OverlappingReads : public tavi::test::LibraryTest {};

TEST_F(OverlappingReads, EachUnlockGivesBackItsOwnLock) {
    const uint32_t kBytes = 48000;
    WaveObject* wave = MakeWave(tavi::test::PcmFormat(8000, 1, 16), kBytes);
    ASSERT_NE(wave, nullptr);
    IDirectSoundBuffer* buffer = tavi::StateOf(wave)->buffer;

    // GetOverview or ReadFrames locks the whole buffer; ReadPcm into a smaller destination locks
    // only its count; the shorter read finishes first.
    struct Order {
        bool shortFirst;
    };
    for (Order order : {Order{true}, Order{false}}) {
        SCOPED_TRACE(order.shortFirst ? "short read unlocks first" : "whole read unlocks first");
        LPVOID whole = nullptr, part = nullptr, none = nullptr;
        DWORD wholeBytes = 0, partBytes = 0, noBytes = 0;
        ASSERT_EQ(buffer->Lock(0, kBytes, &whole, &wholeBytes, &none, &noBytes, 0), DS_OK);
        ASSERT_EQ(buffer->Lock(0, 16000, &part, &partBytes, &none, &noBytes, 0), DS_OK);
        ASSERT_EQ(whole, part);
        if (order.shortFirst) {
            EXPECT_EQ(buffer->Unlock(part, partBytes, nullptr, 0), DS_OK);
            EXPECT_EQ(buffer->Unlock(whole, wholeBytes, nullptr, 0), DS_OK);
        } else {
            EXPECT_EQ(buffer->Unlock(whole, wholeBytes, nullptr, 0), DS_OK);
            EXPECT_EQ(buffer->Unlock(part, partBytes, nullptr, 0), DS_OK);
        }
        EXPECT_EQ(tavi::testing::LedgerLive("buffer lock"), 0);
        // Whatever is still held goes back, so the next order starts clean.
        while (tavi::testing::LedgerLive("buffer lock") > 0 &&
               buffer->Unlock(part, partBytes, nullptr, 0) == DS_OK) {
        }
    }
    EXPECT_EQ(wave->Close(wave), nullptr);
}

}  // namespace
}  // namespace tavi::reliability
