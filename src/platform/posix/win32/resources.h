// The resource table that a host program embeds in its executable (cmake/TaviResources.cmake
// writes it) and that FindResourceA searches. The generated C file repeats this layout.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

#define TAVI_RESOURCE_TABLE_SYMBOL "tavi_resource_table"
#define TAVI_RESOURCE_TABLE_MAGIC 0x53455254u  // "TRES"
#define TAVI_RESOURCE_TABLE_VERSION 1u

// A name or a type is either a text (matched without regard to case) or, when the text is null,
// a numeric id, as in a Windows resource section.
struct tavi_resource {
    const char* type;
    uint32_t typeId;
    const char* name;
    uint32_t nameId;
    const unsigned char* bytes;
    size_t size;
};

struct tavi_resource_table {
    uint32_t magic;
    uint32_t version;
    size_t count;
    const struct tavi_resource* entries;
};
}

namespace tavi::resources {

// The main program's table, or null when it embeds none. Looked up once.
const tavi_resource_table* MainProgramTable();

// Whether `query` (a text, "#123", or a MAKEINTRESOURCE id) names a resource whose text or id
// is given.
bool NameMatches(const char* query, const char* text, uint32_t id);

}  // namespace tavi::resources
