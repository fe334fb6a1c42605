// Opens the sounds that this program embeds, by name and by numeric id.
#include <cstdio>

#include "tavi_sound.h"

// Opens three embedded sounds and compares the sample rate that each wave reports with the
// expected one, "DING" and "ding" both having to work. "#301" must then give no wave. The exit
// code is 0 only when every check holds.
int main() {
    const struct {
        const char* name;
        uint32_t rate;
    } sounds[] = {{"DING", 8000}, {"ding", 8000}, {"#300", 11025}};
    for (const auto& sound : sounds) {
        WaveObject* wave = AudioOpenWave(0, 0, sound.name);
        if (wave == nullptr) {
            std::fprintf(stderr, "%s: no wave\n", sound.name);
            return 1;
        }
        WaveInfo info;
        bool right = wave->GetInfo(wave, &info) == nullptr && info.sampleRate == sound.rate;
        wave->Close(wave);
        if (!right) {
            std::fprintf(stderr, "%s: wrong sound\n", sound.name);
            return 1;
        }
    }
    if (AudioOpenWave(0, 0, "#301") != nullptr) return 1;
    std::puts("the host's own resources open by name");
    return 0;
}
