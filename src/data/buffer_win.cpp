#include <algorithm>

#include "data/buffer.h"
#include "platform/files_win.h"

namespace kelvane {

LumoBuffer readFileToBuffer(const platform::FilePath& file, int32_t max) {
    platform::FileInput input(file);
    try {
        LumoBuffer buffer(std::max<int32_t>(256, input.available()));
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

}  // namespace kelvane
