// The executable's own RCDATA resources.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "core/text.h"
#include "platform/handle_win.h"

namespace kelvane::platform {

// The RCDATA resource `id` of the module (none = the executable), language neutral, as
// a read-only view of the locked resource memory: no copy is made, and the bytes stay
// valid while the module is loaded (for the executable: until the process ends).
// SystemError when FindResourceExW, SizeofResource or LoadResource fail (a missing id:
// ERROR_RESOURCE_NAME_NOT_FOUND, 1814); IoFailure "LockResource returned NULL".
std::span<const uint8_t> loadResource(int id, HMODULE module = nullptr);

// Reads a module's resources (its resource section: never relocated, so the file holds
// exactly what the mapping shows) from the module's file instead of from the mapping.
// Copying a large resource out through the mapping makes every page of it resident, and
// a mapped file's pages count towards the process's memory until they are trimmed (under
// Wine: until the process ends); read from the file in slices, the copy costs only the
// caller's buffer.
//
// The file is opened by the module's name when the reader is made, shared for reading
// (and renaming) only, so nobody writes it while it is open; it is used only when it
// holds what the mapping shows: the same headers (with the section table; the image
// base may differ, the loader sets it) and the resource section's bytes within the
// file. Otherwise, or when the file cannot be opened, covers() is false and the caller
// reads from memory. Each read also compares its first bytes with the mapping (one page
// at each end of a copy), so that a file put in the module's place after the start is
// noticed unless it keeps those bytes too.
class ResourceFileReader {
public:
    // Bytes per slice of copy(), unless the reader is made with another figure.
    static constexpr size_t kCopySlice = 256 * 1024;

    explicit ResourceFileReader(HMODULE module = nullptr, size_t sliceBytes = kCopySlice);

    // True when [data, data + size) lies in the module's resources and the file is usable.
    bool covers(const void* data, size_t size) const;

    // Reads `size` covered bytes at `data` from the file into `out`. IoFailure "<file>
    // changed while the installer ran" when the first bytes differ from the mapping,
    // SystemError when ReadFile fails, IoFailure when the file ends early or the range
    // is not covered.
    void read(const void* data, uint8_t* out, size_t size);

    // Hands the `size` covered bytes at `data` to `write` in order, in slices of at most
    // the reader's slice size read from the file (one buffer, reused). The first and the
    // last bytes of the range are compared with the mapping before the first slice is
    // handed on; failures as read(), and whatever `write` raises.
    void copy(const void* data, size_t size, const std::function<void(const uint8_t* bytes, size_t count)>& write);

    // For a range read in parts of the caller's choosing: compares the first and the
    // last bytes of the covered range [data, data + size) with the mapping, as copy()
    // does before its first slice; readChecked then reads parts of that range without
    // comparing them again. Failures as read().
    void checkRange(const void* data, size_t size);
    void readChecked(const void* data, uint8_t* out, size_t size) { readRaw(data, out, size); }

private:
    void readRaw(const void* data, uint8_t* out, size_t size);
    void check(const uint8_t* read, const void* mapped, size_t size) const;

    OsHandle file_;
    Text name_;
    uintptr_t start_ = 0;  // the resources in the mapping
    size_t size_ = 0;
    uint64_t fileOffset_ = 0;  // and in the file
    size_t sliceBytes_;
    std::vector<uint8_t> slice_;
};

}  // namespace kelvane::platform
