/* The layout of the resource table that tavi_add_resources embeds in a host program and that the
 * library's FindResourceA reads: an ABI between the library and the host's build, written here
 * once. The library includes this file; TaviResources.cmake copies it into each generated table
 * and reads the symbol's name from it, so a host needs no include path. C and C++ alike. */
#ifndef TAVI_RESOURCE_TABLE_H
#define TAVI_RESOURCE_TABLE_H

#include <stddef.h>
#include <stdint.h>

#define TAVI_RESOURCE_TABLE_SYMBOL "tavi_resource_table"
#define TAVI_RESOURCE_TABLE_MAGIC 0x53455254u /* "TRES" */
#define TAVI_RESOURCE_TABLE_VERSION 1u

#ifdef __cplusplus
extern "C" {
#endif

/* A name or a type is either a text (matched without regard to case) or, when the text is null,
 * a numeric id, as in a Windows resource section. */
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

#ifdef __cplusplus
}
#endif

#endif /* TAVI_RESOURCE_TABLE_H */
