// Stable device GUIDs: name-based (version 5, SHA-1) UUIDs of a device's name.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/posix/win32/win32_api.h"

namespace tavi::output {

// The same name gives the same GUID on every machine and in every run, so a host that stores
// a device's GUID finds the same device again.
GUID NameGuid(const char* name);

// The 20-byte SHA-1 digest of `size` bytes.
void Sha1(const void* data, size_t size, uint8_t digest[20]);

bool SameGuid(const GUID& a, const GUID& b);

}  // namespace tavi::output
