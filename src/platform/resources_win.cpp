#include "platform/resources_win.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/failure.h"
#include "platform/errors_win.h"
#include "platform/process_win.h"
#include "platform/wide_win.h"

namespace kelvane::platform {

std::span<const uint8_t> loadResource(int id, HMODULE module) {
    if (module == nullptr) module = GetModuleHandleW(nullptr);
    HRSRC found = FindResourceExW(module, RT_RCDATA, MAKEINTRESOURCEW(id), MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL));
    if (found == nullptr) throwLastSystemError();
    DWORD size = SizeofResource(module, found);
    if (size == 0) throwLastSystemError();
    HGLOBAL loaded = LoadResource(module, found);
    if (loaded == nullptr) throwLastSystemError();
    const void* bytes = LockResource(loaded);
    if (bytes == nullptr) throw IoFailure(Text(u"LockResource returned NULL"));
    return std::span<const uint8_t>(static_cast<const uint8_t*>(bytes), size);
}

namespace {

// Bytes compared between the file and the mapping at each end of a read or copy. More
// would cost memory: every page of the mapping that is touched (and, under Linux, the
// pages around it) stays resident.
constexpr size_t kCheckedBytes = 64;
// Reads at `offset` by moving the file pointer and reading from there. A read that names
// its offset in an OVERLAPPED costs Wine one more round trip to its server per call (to
// post a completion that nobody waits for), and the server is busiest just when a large
// package is copied: while a fresh prefix starts its services.
bool readAt(HANDLE file, uint64_t offset, uint8_t* out, DWORD size, DWORD& got) {
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(offset);
    return SetFilePointerEx(file, at, nullptr, FILE_BEGIN) && ReadFile(file, out, size, &got, nullptr);
}

}  // namespace

ResourceFileReader::ResourceFileReader(HMODULE module, size_t sliceBytes)
    : sliceBytes_(std::max<size_t>(sliceBytes, 1)) {
    if (module == nullptr) module = GetModuleHandleW(nullptr);
    const auto* base = reinterpret_cast<const uint8_t*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    if (dos->e_magic != IMAGE_DOS_SIGNATURE) return;
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    if (nt->Signature != IMAGE_NT_SIGNATURE ||
        nt->OptionalHeader.NumberOfRvaAndSizes <= IMAGE_DIRECTORY_ENTRY_RESOURCE) {
        return;
    }
    const IMAGE_DATA_DIRECTORY resources = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_RESOURCE];
    const size_t headerBytes = nt->OptionalHeader.SizeOfHeaders;
    if (resources.Size == 0) return;

    try {
        name_ = moduleFileName(module);
    } catch (const Failure&) {
        return;
    }
    OsHandle file(CreateFileW(wide(name_).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file) return;
    LARGE_INTEGER fileSize = {};
    if (!GetFileSizeEx(file.get(), &fileSize)) return;

    // The file must show the mapped headers, and with them the section table, byte for
    // byte but for the image base: a different file under the module's name is not read.
    std::vector<uint8_t> headers(headerBytes);
    DWORD got = 0;
    if (!readAt(file.get(), 0, headers.data(), static_cast<DWORD>(headerBytes), got) || got != headerBytes) return;
    const size_t imageBaseAt =
        static_cast<size_t>(reinterpret_cast<const uint8_t*>(&nt->OptionalHeader.ImageBase) - base);
    std::memcpy(headers.data() + imageBaseAt, &nt->OptionalHeader.ImageBase, sizeof nt->OptionalHeader.ImageBase);
    if (std::memcmp(headers.data(), base, headerBytes) != 0) return;

    const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(nt);
    for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++section) {
        const uint64_t inFile = std::min(section->SizeOfRawData, section->Misc.VirtualSize);
        if (resources.VirtualAddress < section->VirtualAddress ||
            uint64_t{resources.VirtualAddress} + resources.Size > section->VirtualAddress + inFile) {
            continue;
        }
        const uint64_t offset = section->PointerToRawData + (resources.VirtualAddress - section->VirtualAddress);
        if (offset + resources.Size > static_cast<uint64_t>(fileSize.QuadPart)) return;
        start_ = reinterpret_cast<uintptr_t>(base) + resources.VirtualAddress;
        size_ = resources.Size;
        fileOffset_ = offset;
        file_ = std::move(file);
        return;
    }
}

bool ResourceFileReader::covers(const void* data, size_t size) const {
    const auto at = reinterpret_cast<uintptr_t>(data);
    return file_.valid() && at >= start_ && at - start_ <= size_ && size <= size_ - (at - start_);
}

void ResourceFileReader::readRaw(const void* data, uint8_t* out, size_t size) {
    if (!covers(data, size)) throw IoFailure(u"Not among the resources in the file " + name_);
    const uint64_t offset = fileOffset_ + (reinterpret_cast<uintptr_t>(data) - start_);
    for (size_t done = 0; done < size;) {
        const DWORD want = static_cast<DWORD>(std::min<size_t>(size - done, 1u << 30));
        DWORD got = 0;
        if (!readAt(file_.get(), offset + done, out + done, want, got)) throwLastSystemError(name_);
        if (got == 0) throw IoFailure(name_ + u": the file ends inside its resources");
        done += got;
    }
}

void ResourceFileReader::check(const uint8_t* read, const void* mapped, size_t size) const {
    if (std::memcmp(read, mapped, size) != 0) throw IoFailure(name_ + u" changed while the installer ran");
}

void ResourceFileReader::read(const void* data, uint8_t* out, size_t size) {
    readRaw(data, out, size);
    check(out, data, std::min(size, kCheckedBytes));
}

void ResourceFileReader::checkRange(const void* data, size_t size) {
    const auto* from = static_cast<const uint8_t*>(data);
    uint8_t ends[kCheckedBytes];
    const size_t checked = std::min(size, kCheckedBytes);
    readRaw(from, ends, checked);
    check(ends, from, checked);
    readRaw(from + size - checked, ends, checked);
    check(ends, from + size - checked, checked);
}

void ResourceFileReader::copy(const void* data, size_t size, const std::function<void(const uint8_t*, size_t)>& write) {
    const auto* from = static_cast<const uint8_t*>(data);
    // Both ends are compared before anything is written.
    uint8_t tail[kCheckedBytes];
    const size_t tailSize = std::min(size, kCheckedBytes);
    readRaw(from + size - tailSize, tail, tailSize);
    check(tail, from + size - tailSize, tailSize);
    slice_.resize(std::min(size, sliceBytes_));
    for (size_t done = 0; done < size;) {
        const size_t slice = std::min(sliceBytes_, size - done);
        readRaw(from + done, slice_.data(), slice);
        if (done == 0) check(slice_.data(), from, std::min(slice, kCheckedBytes));
        write(slice_.data(), slice);
        done += slice;
    }
}

}  // namespace kelvane::platform
