// The output devices that the library chooses between, as the platform enumerates them.
#pragma once

#include <string>

namespace tavi_tool {

// Prints each device with its score and marks the one the library picks; 0 on success.
int ListDevices();
// One line naming the device that the library picks.
std::string OutputDescription();

}  // namespace tavi_tool
