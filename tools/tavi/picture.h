// Drawing an overview: as text for the terminal, and as a PNG picture with a time axis.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tavi_tool {

std::string DrawText(const std::vector<uint8_t>& levels, int height, int32_t fromMs, int32_t toMs);
bool WritePng(const char* path, const std::vector<uint8_t>& levels, int height, int32_t fromMs,
              int32_t toMs, std::string* error);

}  // namespace tavi_tool
