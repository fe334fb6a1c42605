// The fault table, the call log and the ledger of live platform objects, and the library's
// hooks that reach them.
#include "platform/posix/testing/testing.h"

#include <atomic>
#include <map>
#include <mutex>

#include "platform/posix/base/hooks.h"
#include "platform/posix/base/no_destructor.h"

namespace tavi::testing {
namespace {

// Lets tests make chosen calls fail and count the platform objects still alive. FaultHit counts
// and logs each named call while faults are on, then compares the count with the window that
// FaultArm stored for that name. The ledger is separate: it keeps a running sum per kind whether
// faults are on or off. The functions in tavi::hooks at the end are the library's way in,
// forwarding to the same tables, each of which has its own mutex.
struct Armed {
    uint64_t firstCall;  // the count at which failing starts
    uint32_t times;
    int32_t result;
};

struct FaultTable {
    std::mutex mutex;
    std::map<std::string, uint64_t> calls;
    // One entry per call name, so arming a name again replaces its earlier window.
    std::map<std::string, Armed> armed;
    std::vector<std::string> log;
};

// Never destroyed: stand-in calls may come from threads that outlive static destruction.
FaultTable& Faults() {
    static platform::NoDestructor<FaultTable> table;
    return table.get();
}

struct Ledger {
    std::mutex mutex;
    std::map<std::string, int64_t> live;
};

Ledger& TheLedger() {
    static platform::NoDestructor<Ledger> ledger;
    return ledger.get();
}

std::atomic<bool> faultsOn{false};
constexpr size_t kMaxLog = 100000;

}  // namespace

void FaultsEnable() {
    FaultTable& table = Faults();
    std::lock_guard<std::mutex> guard(table.mutex);
    table.calls.clear();
    table.armed.clear();
    table.log.clear();
    faultsOn.store(true, std::memory_order_release);
}

void FaultsDisable() {
    FaultTable& table = Faults();
    std::lock_guard<std::mutex> guard(table.mutex);
    faultsOn.store(false, std::memory_order_release);
    table.calls.clear();
    table.armed.clear();
    table.log.clear();
}

void FaultArm(const char* call, uint32_t nth, int32_t result, uint32_t times) {
    FaultTable& table = Faults();
    std::lock_guard<std::mutex> guard(table.mutex);
    // The count so far turns "nth from now" into an absolute call number. After 3 calls, nth 2
    // with times 2 gives firstCall 5, so calls 5 and 6 fail and call 7 works again. A zero nth or
    // times is taken as 1.
    uint64_t seen = table.calls[call];
    table.armed[call] = Armed{seen + (nth == 0 ? 1 : nth), times == 0 ? 1 : times, result};
}

void FaultsDisarm() {
    FaultTable& table = Faults();
    std::lock_guard<std::mutex> guard(table.mutex);
    // Counts and log are kept, so FaultCalls still covers everything since FaultsEnable.
    table.armed.clear();
}

uint64_t FaultCalls(const char* call) {
    FaultTable& table = Faults();
    std::lock_guard<std::mutex> guard(table.mutex);
    auto it = table.calls.find(call);
    return it == table.calls.end() ? 0 : it->second;
}

std::vector<std::string> CallLog() {
    FaultTable& table = Faults();
    std::lock_guard<std::mutex> guard(table.mutex);
    return table.log;
}

bool FaultHit(const char* call, int32_t* result) {
    // With faults off this returns before the mutex and the maps are touched.
    if (!faultsOn.load(std::memory_order_acquire)) return false;
    FaultTable& table = Faults();
    std::lock_guard<std::mutex> guard(table.mutex);
    uint64_t count = ++table.calls[call];
    // A full log drops later names, but counting goes on, so arming still works past the limit.
    if (table.log.size() < kMaxLog) table.log.emplace_back(call);
    auto it = table.armed.find(call);
    if (it == table.armed.end()) return false;
    const Armed& armed = it->second;
    // The window is half-open. Its entry stays in the map afterwards but no longer matches, as the
    // count only grows until the tables are cleared.
    if (count < armed.firstCall || count >= armed.firstCall + armed.times) return false;
    if (result != nullptr) *result = armed.result;
    return true;
}

void LedgerAdd(const char* kind, int64_t delta) {
    Ledger& ledger = TheLedger();
    std::lock_guard<std::mutex> guard(ledger.mutex);
    // A kind first seen here starts at 0. Nothing stops a sum from going negative, which is how a
    // release without a matching add shows up.
    ledger.live[kind] += delta;
}

int64_t LedgerLive(const char* kind) {
    Ledger& ledger = TheLedger();
    std::lock_guard<std::mutex> guard(ledger.mutex);
    auto it = ledger.live.find(kind);
    return it == ledger.live.end() ? 0 : it->second;
}

std::string LedgerReport() {
    Ledger& ledger = TheLedger();
    std::lock_guard<std::mutex> guard(ledger.mutex);
    std::string report;
    // The map is sorted, so kinds appear in alphabetical order; negative sums are listed too, as
    // in "timer=1, view=-1".
    for (const auto& [kind, count] : ledger.live) {
        if (count == 0) continue;
        if (!report.empty()) report += ", ";
        report += kind + "=" + std::to_string(count);
    }
    return report;
}

namespace {
std::atomic<int> kernelLimit{2};
}  // namespace

void MixerLimitKernels(int widest) {
    kernelLimit.store(widest, std::memory_order_release);
}

}  // namespace tavi::testing

// The hooks that the library calls, in place of its own that do nothing.
namespace tavi::hooks {

bool FaultHit(const char* call, int32_t* result) {
    return testing::FaultHit(call, result);
}

void LedgerAdd(const char* kind, int64_t delta) {
    testing::LedgerAdd(kind, delta);
}

void ReleaseTables() {
    {
        testing::FaultTable& table = testing::Faults();
        std::lock_guard<std::mutex> guard(table.mutex);
        testing::faultsOn.store(false, std::memory_order_release);
        // Swapping with a temporary gives the memory back, which clear() need not do for the
        // vector's capacity. It is done by hand because these tables are never destroyed; they
        // remain usable, empty, afterwards.
        std::map<std::string, uint64_t>().swap(table.calls);
        std::map<std::string, testing::Armed>().swap(table.armed);
        std::vector<std::string>().swap(table.log);
    }
    testing::Ledger& ledger = testing::TheLedger();
    std::lock_guard<std::mutex> guard(ledger.mutex);
    std::map<std::string, int64_t>().swap(ledger.live);
}

int MixerKernelLimit() {
    return testing::kernelLimit.load(std::memory_order_acquire);
}

}  // namespace tavi::hooks
