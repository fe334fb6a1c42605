// The output devices that the library chooses between, as the platform enumerates them.
#pragma once

#include <string>

namespace tavi_tool {

// Prints each device with its score and marks the one the library picks; 0 on success.
int ListDevices();
// One line naming the device that the library picks.
std::string OutputDescription();

// Whether the driver lists a device of that name (its sink name, or its description); *listed
// says whether it lists any at all.
bool HasDevice(const std::string& name, bool* listed);

}  // namespace tavi_tool
