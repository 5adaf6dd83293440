/*
 * Looks up shell folders and writes shortcut files through COM. The two folder lookups stand
 * alone: one turns every failure into an empty result, the other does so only when the system
 * lacks the function. A shortcut is built in one ShellLink: the constructor starts COM and makes
 * the link, the setters fill it, save() writes it through a second interface of the same object,
 * and release() ends both. initialised_ records that this object still owes COM a CoUninitialize.
 */
#include "platform/shell_win.h"

#include <objbase.h>
#include <shlguid.h>
#include <shobjidl.h>

#include "platform/errors_win.h"
#include "platform/optional_win.h"
#include "platform/wide_win.h"

namespace kelvane::platform {
namespace {

// Success codes other than S_OK pass. CoInitialize answers S_FALSE on a thread where COM is
// already up, and that call must be balanced by CoUninitialize just the same.
void checkHresult(HRESULT hr) {
    if (FAILED(hr)) throwSystemError(static_cast<int32_t>(hr));
}

}  // namespace

std::optional<Text> shellFolderPath(int csidl, HANDLE token, DWORD flags) {
    wchar_t buffer[MAX_PATH + 2] = {};
    HRESULT hr = SHGetFolderPathW(nullptr, csidl, token, flags, buffer);
    // S_FALSE, which reports a valid folder id whose folder does not exist, gives none as well.
    if (hr != S_OK) return std::nullopt;
    size_t length = 0;
    while (length < MAX_PATH && buffer[length] != 0) ++length;
    return fromWide(buffer, length);
}

std::optional<Text> knownFolderPath(const GUID& folder, DWORD flags, HANDLE token) {
    using KnownFolder = HRESULT(WINAPI*)(REFKNOWNFOLDERID, DWORD, HANDLE, PWSTR*);
    auto function = findOptionalFunction<KnownFolder>(u"shell32.dll", "SHGetKnownFolderPath");
    if (function == nullptr) return std::nullopt;
    PWSTR path = nullptr;
    HRESULT hr = function(folder, flags, token, &path);
    if (hr != S_OK) {
        // Read before CoTaskMemFree, which may overwrite the thread's last error.
        int32_t code = lastError();
        if (path != nullptr) CoTaskMemFree(path);
        // The shell does not always set a last error; a code of 0 would read as success.
        throwSystemError(code != 0 ? code : static_cast<int32_t>(hr));
    }
    Text text = fromWide(path);
    CoTaskMemFree(path);
    return text;
}

ShellLink::ShellLink() {
    checkHresult(CoInitialize(nullptr));
    HRESULT hr = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                  reinterpret_cast<void**>(link_.put()));
    if (FAILED(hr)) {
        // The destructor does not run when a constructor throws, so CoInitialize has to be
        // balanced here.
        CoUninitialize();
        throwSystemError(static_cast<int32_t>(hr));
    }
    initialised_ = true;
}

// Clearing the other object's flag makes its release() return early, so the one CoInitialize is
// not undone twice.
ShellLink::ShellLink(ShellLink&& other) noexcept
    : link_(std::move(other.link_)), initialised_(std::exchange(other.initialised_, false)) {}

ShellLink::~ShellLink() {
    release();
}

void ShellLink::requireLink() const {
    if (!link_) throw IoFailure(Text(u"Shell link already released"));
}

void ShellLink::release() {
    if (!initialised_) return;
    initialised_ = false;
    // The link must go while COM is still up, because CoUninitialize may unload the library that
    // holds the link's code.
    link_.reset();
    CoUninitialize();
}

void ShellLink::setWorkingDirectory(const std::optional<Text>& directory) {
    requireLink();
    if (directory) checkHresult(link_->SetWorkingDirectory(wide(*directory).c_str()));
}

void ShellLink::setPath(const std::optional<Text>& target) {
    requireLink();
    if (target) checkHresult(link_->SetPath(wide(*target).c_str()));
}

void ShellLink::setIconLocation(const std::optional<Text>& iconPath, int index) {
    requireLink();
    if (iconPath) checkHresult(link_->SetIconLocation(wide(*iconPath).c_str(), index));
}

void ShellLink::setArguments(const std::optional<Text>& arguments) {
    requireLink();
    if (arguments) checkHresult(link_->SetArguments(wide(*arguments).c_str()));
}

void ShellLink::save(TextView linkPath) {
    requireLink();
    ComRef<IPersistFile> file;
    checkHresult(link_->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(file.put())));
    HRESULT hr = file->Save(wide(linkPath).c_str(), FALSE);
    file.reset();
    checkHresult(hr);
}

}  // namespace kelvane::platform
