// Host threads, a timer-like thread and the null driver's mixer on the same buffers at once:
// every call keeps its rules, cursors stay inside their buffers, and nothing is left behind.
// Run under ThreadSanitizer, this is the check that the locks cover what they must.
#include <atomic>
#include <thread>

#include "platform/dsound/dsound_helpers.h"

namespace tavi::test {
namespace {

class Threads : public DirectSoundTest {};

TEST_F(Threads, HostsAndTheMixerShareBuffers) {
    const DWORD size = 8820;  // 50 ms of 44.1 kHz 16-bit stereo
    IDirectSoundBuffer* shared[3] = {Make(size, Pcm(44100, 2, 16)), Make(size, Pcm(22050, 1, 8)),
                                     Make(size, Pcm(48000, 2, 16))};
    for (IDirectSoundBuffer* b : shared) ASSERT_NE(b, nullptr);
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    auto check = [&](bool ok) {
        if (!ok) wrong.fetch_add(1, std::memory_order_relaxed);
    };

    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&, t] {
            uint32_t n = 0;
            while (!stop.load(std::memory_order_relaxed)) {
                IDirectSoundBuffer* b = shared[(n + t) % 3];
                DWORD play = 0, write = 0, status = 0;
                switch (n++ % 7) {
                    case 0:
                        check(b->Play(0, 0, (n & 8) ? DSBPLAY_LOOPING : 0) == DS_OK);
                        break;
                    case 1:
                        check(b->SetCurrentPosition((n * 37) % size) == DS_OK);
                        break;
                    case 2:
                        check(b->SetVolume(-static_cast<LONG>(n % 3000)) == DS_OK);
                        break;
                    case 3:
                        check(b->SetPan(static_cast<LONG>(n % 20001) - 10000) == DS_OK);
                        break;
                    case 4:
                        check(b->SetFrequency(100 + n % 99900) == DS_OK);
                        break;
                    case 5:
                        check(b->Stop() == DS_OK);
                        break;
                    default: {
                        LPVOID a1, a2;
                        DWORD b1, b2;
                        if (b->Lock(0, 64, &a1, &b1, &a2, &b2, DSBLOCK_FROMWRITECURSOR) == DS_OK)
                            check(b->Unlock(a1, b1, a2, b2) == DS_OK);
                        else
                            check(false);
                    }
                }
                check(b->GetCurrentPosition(&play, &write) == DS_OK && play < size && write < size);
                check(b->GetStatus(&status) == DS_OK &&
                      (status & ~(DSBSTATUS_PLAYING | DSBSTATUS_LOOPING)) == 0);
            }
        });
    }
    // A fourth thread makes and drops buffers on the same device while it mixes.
    threads.emplace_back([&] {
        WAVEFORMATEX format = Pcm(11025, 1, 16);
        DSBUFFERDESC desc = Desc(2205, &format);
        while (!stop.load(std::memory_order_relaxed)) {
            IDirectSoundBuffer* b = nullptr;
            check(ds_->CreateSoundBuffer(&desc, &b, nullptr) == DS_OK);
            if (b == nullptr) continue;
            check(b->Play(0, 0, DSBPLAY_LOOPING) == DS_OK);
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
            b->Release();
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    stop.store(true);
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace tavi::test
