// The Windows hosts' one way to open a named sound and read back its PCM, as a host does.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tavi_sound.h"

#include "check.h"

// Opens `path` with AudioOpenWave and reads its PCM into `pcm`; false when there is no wave.
inline bool ReadWave(const std::string& path, std::vector<uint8_t>* pcm,
                     WaveInfo* infoOut = nullptr) {
    WaveObject* wave = AudioOpenWave(0, 0, path.c_str());
    if (wave == nullptr) return false;
    WaveInfo info;
    CHECK(wave->GetInfo(wave, &info) == nullptr, "%s: GetInfo", path.c_str());
    pcm->assign(info.bufferBytes, 0);
    PCMWAVEFORMAT format;
    uint32_t count = info.bufferBytes;
    CHECK(wave->ReadPcm(wave, &format, &count, pcm->data()) == nullptr, "%s: ReadPcm",
          path.c_str());
    pcm->resize(count);
    CHECK(wave->Close(wave) == nullptr, "%s: Close", path.c_str());
    if (infoOut != nullptr) *infoOut = info;
    return true;
}
