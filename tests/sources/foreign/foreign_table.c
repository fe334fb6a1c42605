/* A shared library that carries a resource table of its own, as a plugin might. */
#include "tavi_resource_table.h"

static const unsigned char bytes[4] = {1, 2, 3, 4};
static const struct tavi_resource entries[1] = {{"WAV", 0, "CHIME", 0, bytes, sizeof bytes}};

__attribute__((visibility("default"))) const struct tavi_resource_table tavi_resource_table = {
    TAVI_RESOURCE_TABLE_MAGIC, TAVI_RESOURCE_TABLE_VERSION, 1, entries};

__attribute__((visibility("default"))) int foreign_table_count(void) {
    return (int)tavi_resource_table.count;
}
