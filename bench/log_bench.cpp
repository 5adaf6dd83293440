// Formatting one log file entry (header, message, prefix on every line, line ends).
#include <benchmark/benchmark.h>

#include "log/formatters.h"

namespace kelvane {
namespace {

// Times the formatting of one fixed entry; the entry, formatter and filter are built before the
// loop, so only clearing the buffer and formatting into it are counted.
void BM_FormatFileEntry(benchmark::State& state) {
    LogEntry entry;
    entry.threadGroupName = u"Main";
    entry.threadName = u"Main-1";
    entry.group = u"installer";
    entry.message = LogMessage(Text(u"Writing file C:\\Users\\me\\AppData\\Local\\Quenbrook\\QuenbrookClient.exe"));
    entry.description = u"When extracting: ";
    entry.sequenceNumber = 1234;
    entry.time = 1797500821250;
    FileEntryFormatter formatter;
    IdentityTextFilter filter;
    Text buffer;
    buffer.reserve(65536);
    for (auto _ : state) {
        // The same buffer serves every pass, and clearing it first keeps the output of earlier
        // passes out of this one.
        buffer.clear();
        formatter.formatEntry(filter, buffer, entry);
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FormatFileEntry);

}  // namespace
}  // namespace kelvane
