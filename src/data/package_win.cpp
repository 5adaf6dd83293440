#include <algorithm>

#include "data/package.h"
#include "platform/files_win.h"
#include "platform/resources_win.h"

namespace kelvane {

namespace {

// Bytes per WriteFile: large enough to be quick, small enough that no call writes
// hundreds of MiB at once.
constexpr size_t kWriteSlice = 64 * 1024;

class WinPackageFileSystem : public PackageFileSystem {
public:
    // The embedded package's bytes lie in the executable's mapped resources: they are
    // copied from its file in slices, so that the installer's memory does not grow with
    // the package. Bytes elsewhere (the package built in memory) are written directly.
    void writeFile(const platform::FilePath& path, const uint8_t* data, size_t size) override {
        platform::FileOutput output(path, false);
        if (size > 0 && resources_.covers(data, size)) {
            resources_.copy(data, size, [&](const uint8_t* bytes, size_t count) {
                output.write(bytes, 0, static_cast<int32_t>(count));
            });
        } else {
            for (size_t done = 0; done < size;) {
                const size_t slice = std::min(kWriteSlice, size - done);
                output.write(data + done, 0, static_cast<int32_t>(slice));
                done += slice;
            }
        }
        output.close();
    }

    bool setModifiedTime(const platform::FilePath& path, int64_t millisUtc) override {
        return platform::setModifiedTime(path, millisUtc);
    }

private:
    platform::ResourceFileReader resources_;
};

}  // namespace

PackageFileSystem& winPackageFileSystem() {
    static WinPackageFileSystem files;
    return files;
}

}  // namespace kelvane
