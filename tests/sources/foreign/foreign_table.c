/* A shared library that carries a resource table of its own, as a plugin might. */
#include <stddef.h>
#include <stdint.h>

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

static const unsigned char bytes[4] = {1, 2, 3, 4};
static const struct tavi_resource entries[1] = {{"WAV", 0, "CHIME", 0, bytes, sizeof bytes}};

__attribute__((visibility("default")))
const struct tavi_resource_table tavi_resource_table = {0x53455254u, 1u, 1, entries};

__attribute__((visibility("default"))) int foreign_table_count(void) {
    return (int)tavi_resource_table.count;
}
