#include <algorithm>

#include "data/package.h"
#include "platform/files_win.h"

namespace kelvane {

namespace {

// Bytes per WriteFile: large enough to be quick, small enough that no call writes
// hundreds of MiB at once.
constexpr size_t kWriteSlice = 64 * 1024;

class PlatformPackageFileSystem : public PackageFileSystem {
public:
    void writeFile(const platform::FilePath& path, const uint8_t* data, size_t size) override {
        platform::FileOutput output(path, false);
        for (size_t done = 0; done < size;) {
            const size_t slice = std::min(kWriteSlice, size - done);
            output.write(data + done, 0, static_cast<int32_t>(slice));
            done += slice;
        }
        output.close();
    }

    bool setModifiedTime(const platform::FilePath& path, int64_t millisUtc) override {
        return platform::setModifiedTime(path, millisUtc);
    }
};

}  // namespace

PackageFileSystem& platformPackageFileSystem() {
    static PlatformPackageFileSystem files;
    return files;
}

}  // namespace kelvane
