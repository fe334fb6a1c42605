// The resource table that a host program embeds in its executable and that FindResourceA
// searches; its layout is cmake/tavi_resource_table.h, which TaviResources.cmake copies into the
// generated table.
#pragma once

#include <cstddef>
#include <cstdint>

struct tavi_resource_table;

namespace tavi::resources {

// The main program's table, or null when it embeds none. Looked up once.
const tavi_resource_table* MainProgramTable();

// Whether `query` (a text, "#123", or a MAKEINTRESOURCE id) names a resource whose text or id
// is given.
bool NameMatches(const char* query, const char* text, uint32_t id);

}  // namespace tavi::resources
