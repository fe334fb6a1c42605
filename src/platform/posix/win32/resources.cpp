// FindResourceA, LoadResource, LockResource and SizeofResource over the table that the host
// program embeds in its executable. Only the main program's table counts: a shared library that
// carries one (or this library itself) is never searched, as on Windows without a module handle.
#include "platform/posix/win32/resources.h"

#include <dlfcn.h>
#include <link.h>
#include <strings.h>

#include <mutex>

#include "platform/posix/base/hooks.h"
#include "platform/posix/win32/win32_api.h"

namespace tavi::resources {
namespace {

const tavi_resource_table* LookUpTable() {
    void* self = dlopen(nullptr, RTLD_LAZY);
    if (self == nullptr) return nullptr;
    void* symbol = dlsym(self, TAVI_RESOURCE_TABLE_SYMBOL);
    struct link_map* mainMap = nullptr;
    bool haveMain = dlinfo(self, RTLD_DI_LINKMAP, &mainMap) == 0 && mainMap != nullptr;
    dlclose(self);
    if (symbol == nullptr || !haveMain) return nullptr;

    // dlsym searches the global scope; the table must lie in the main program itself.
    Dl_info info;
    struct link_map* owner = nullptr;
    if (dladdr1(symbol, &info, reinterpret_cast<void**>(&owner), RTLD_DL_LINKMAP) == 0 ||
        owner != mainMap) {
        return nullptr;
    }
    const tavi_resource_table* table = static_cast<const tavi_resource_table*>(symbol);
    if (table->magic != TAVI_RESOURCE_TABLE_MAGIC ||
        table->version != TAVI_RESOURCE_TABLE_VERSION) {
        return nullptr;
    }
    return table;
}

// "#123" as Windows reads it: decimal digits only, within a 16-bit id.
bool ParseNumericName(const char* text, uint32_t* id) {
    if (text[0] != '#' || text[1] == '\0') return false;
    uint32_t value = 0;
    for (const char* p = text + 1; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return false;
        value = value * 10 + static_cast<uint32_t>(*p - '0');
        if (value > 0xFFFFu) return false;
    }
    *id = value;
    return true;
}

const tavi_resource* EntryOf(const tavi_resource_table* table, const void* handle) {
    if (table == nullptr || handle == nullptr) return nullptr;
    for (size_t i = 0; i < table->count; ++i) {
        if (&table->entries[i] == handle) return &table->entries[i];
    }
    return nullptr;
}

}  // namespace

const tavi_resource_table* MainProgramTable() {
    static std::once_flag once;
    static const tavi_resource_table* table = nullptr;
    std::call_once(once, [] { table = LookUpTable(); });
    return table;
}

bool NameMatches(const char* query, const char* text, uint32_t id) {
    if (query == nullptr) return false;
    if (IS_INTRESOURCE(query)) {
        return text == nullptr && id == static_cast<uint32_t>(reinterpret_cast<uintptr_t>(query));
    }
    uint32_t queryId = 0;
    if (ParseNumericName(query, &queryId)) return text == nullptr && id == queryId;
    return text != nullptr && strcasecmp(query, text) == 0;
}

}  // namespace tavi::resources

using namespace tavi::resources;

extern "C" HRSRC FindResourceA(HMODULE module, LPCSTR name, LPCSTR type) {
    int32_t ignored = 0;
    if (tavi::hooks::FaultHit("FindResourceA", &ignored)) return nullptr;
    // Only the main program's resources are reachable: no other module has a table here.
    if (module != nullptr || name == nullptr || type == nullptr) return nullptr;
    const tavi_resource_table* table = MainProgramTable();
    if (table == nullptr) return nullptr;
    for (size_t i = 0; i < table->count; ++i) {
        const tavi_resource& entry = table->entries[i];
        if (NameMatches(type, entry.type, entry.typeId) &&
            NameMatches(name, entry.name, entry.nameId)) {
            return reinterpret_cast<HRSRC>(const_cast<tavi_resource*>(&entry));
        }
    }
    return nullptr;
}

extern "C" HGLOBAL LoadResource(HMODULE module, HRSRC resource) {
    int32_t ignored = 0;
    if (tavi::hooks::FaultHit("LoadResource", &ignored)) return nullptr;
    if (module != nullptr) return nullptr;
    // The loaded resource is its entry; the bytes stay where the program holds them.
    return const_cast<tavi_resource*>(EntryOf(MainProgramTable(), resource));
}

extern "C" LPVOID LockResource(HGLOBAL data) {
    int32_t ignored = 0;
    if (tavi::hooks::FaultHit("LockResource", &ignored)) return nullptr;
    const tavi_resource* entry = EntryOf(MainProgramTable(), data);
    return entry == nullptr ? nullptr : const_cast<unsigned char*>(entry->bytes);
}

extern "C" DWORD SizeofResource(HMODULE module, HRSRC resource) {
    if (module != nullptr) return 0;
    const tavi_resource* entry = EntryOf(MainProgramTable(), resource);
    if (entry == nullptr) return 0;
    return entry->size > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<DWORD>(entry->size);
}
