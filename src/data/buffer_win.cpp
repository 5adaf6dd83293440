#include <algorithm>
#include <limits>

#include "core/failure.h"
#include "data/buffer.h"
#include "platform/files_win.h"

namespace kelvane {

LumoBuffer readFileToBuffer(const platform::FilePath& file, int32_t max) {
    platform::FileInput input(file);
    try {
        // Room for what the file holds, but never more than the caller will read: a
        // huge file must not cost more than `max` bytes.
        LumoBuffer buffer(std::max<int32_t>(256, std::min(max, input.available())));
        buffer.fillFrom(input, max, true);
        input.close();
        return buffer;
    } catch (...) {
        try {
            input.close();
        } catch (const IoFailure&) {
            // The first failure is the one to report.
        }
        throw;
    }
}

std::vector<uint8_t> readFileBytes(const platform::FilePath& file, int32_t max) {
    return readFileToBuffer(file, max).takeAll();
}

std::vector<uint8_t> readBoundedFile(const platform::FilePath& file, int32_t bound) {
    // One byte beyond the bound tells a file that is too large from one that fits.
    const int32_t limit = bound < std::numeric_limits<int32_t>::max() ? bound + 1 : bound;
    std::vector<uint8_t> bytes = readFileBytes(file, limit);
    if (bytes.size() > static_cast<size_t>(bound)) {
        throw IoFailure(file.text() + u": holds more than " + decimalText(bound) + u" bytes");
    }
    return bytes;
}

}  // namespace kelvane
