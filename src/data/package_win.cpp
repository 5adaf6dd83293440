#include <algorithm>
#include <cstring>

#include "core/failure.h"
#include "data/compressed_package.h"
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

    void writeFileFrom(const platform::FilePath& path,
                       const std::function<void(const ByteSink& write)>& content) override {
        platform::FileOutput output(path, false);
        content([&](const uint8_t* bytes, size_t count) {
            for (size_t done = 0; done < count;) {
                const size_t slice = std::min(kWriteSlice, count - done);
                output.write(bytes + done, 0, static_cast<int32_t>(slice));
                done += slice;
            }
        });
        output.close();
    }

    bool setModifiedTime(const platform::FilePath& path, int64_t millisUtc) override {
        return platform::trySetModifiedTime(path, millisUtc);
    }

private:
    platform::ResourceFileReader resources_;
};

// The compressed package in the executable's resources, read from the executable's file
// in slices (platform::ResourceFileReader) so that its pages in the mapping do not stay
// in memory; from the mapping when the file cannot be used.
class ResourceCompressedInput final : public CompressedInput {
public:
    explicit ResourceCompressedInput(std::span<const uint8_t> bytes) : bytes_(bytes) {
        fromFile_ = !bytes_.empty() && reader_.covers(bytes_.data(), bytes_.size());
        if (fromFile_) reader_.checkRange(bytes_.data(), bytes_.size());
    }

    size_t read(uint8_t* out, size_t max) override {
        const size_t n = std::min(max, bytes_.size() - at_);
        if (n == 0) return 0;
        if (fromFile_) {
            reader_.readChecked(bytes_.data() + at_, out, n);
        } else {
            std::memcpy(out, bytes_.data() + at_, n);
        }
        at_ += n;
        return n;
    }

    void rewind() override { at_ = 0; }

private:
    std::span<const uint8_t> bytes_;
    platform::ResourceFileReader reader_;
    bool fromFile_ = false;
    size_t at_ = 0;
};

// The resource `id`, or none when the executable has no such resource.
std::optional<std::span<const uint8_t>> findResource(int id) {
    try {
        return platform::loadResource(id);
    } catch (const SystemError& failure) {
        if (failure.code() == ERROR_RESOURCE_NAME_NOT_FOUND || failure.code() == ERROR_RESOURCE_LANG_NOT_FOUND) {
            return std::nullopt;
        }
        throw;
    }
}

}  // namespace

PackageFileSystem& winPackageFileSystem() {
    static WinPackageFileSystem files;
    return files;
}

std::unique_ptr<PackageReader> embeddedPackage() {
    const std::optional<std::span<const uint8_t>> compressed = findResource(kCompressedPackageResource);
    if (!compressed) {
        std::span<const uint8_t> stored = platform::loadResource(kStoredPackageResource);
        return std::make_unique<StoredPackageReader>(
            std::make_unique<LumoBuffer>(LumoBuffer::view(stored.data(), static_cast<int32_t>(stored.size()))));
    }
    if (findResource(kStoredPackageResource)) {
        throw IoFailure(
            Text(u"The installer holds its package twice, stored (resource 10700) and compressed "
                 u"(resource 10701)"));
    }
    return std::make_unique<CompressedPackageReader>(std::make_unique<ResourceCompressedInput>(*compressed));
}

}  // namespace kelvane
