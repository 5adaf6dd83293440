// Shell folders and shortcut files.
#pragma once

#include <windows.h>

#include <shlobj.h>

#include <optional>

#include "core/text.h"
#include "platform/handle_win.h"

namespace kelvane::platform {

// SHGetFolderPathW (no window, flags as given); none when the shell cannot give it.
std::optional<Text> shellFolderPath(int csidl, HANDLE token = nullptr, DWORD flags = 0);

// SHGetKnownFolderPath, looked up at run time in shell32.dll: none when the system
// lacks it; SystemError (GetLastError's code) when the call fails.
// KF_FLAG_CREATE, which only Vista's headers declare: create the folder when missing.
constexpr DWORD kKnownFolderCreate = 0x00008000;
std::optional<Text> knownFolderPath(const GUID& folder, DWORD flags, HANDLE token = nullptr);
// FOLDERID_LocalAppDataLow, which only Vista's headers declare: the folder of a
// protected-mode installation, which any low-integrity program can write.
inline constexpr GUID kLocalAppDataLow = {0xA520A1A4, 0x1780, 0x4FF6, {0xBD, 0x18, 0x16, 0x73, 0x43, 0xC5, 0xAF, 0x16}};

// A shortcut file being made: COM is initialised on this thread for the object's life.
// Every call raises SystemError with the HRESULT when it fails; the link object and COM
// are released exactly once, by release() or when the object is dropped, whatever
// failed before.
class ShellLink {
public:
    // CoInitialize, then CoCreateInstance(CLSID_ShellLink, IID_IShellLinkW). When the
    // object cannot be made, COM is uninitialised again before the failure is raised.
    ShellLink();
    ShellLink(const ShellLink&) = delete;
    ShellLink& operator=(const ShellLink&) = delete;
    ShellLink(ShellLink&& other) noexcept;
    ShellLink& operator=(ShellLink&&) = delete;
    ~ShellLink();

    // Each setter does nothing for an absent value. After release() every call raises
    // IoFailure.
    void setWorkingDirectory(const std::optional<Text>& directory);
    void setPath(const std::optional<Text>& target);
    void setIconLocation(const std::optional<Text>& iconPath, int index);
    void setArguments(const std::optional<Text>& arguments);
    // IPersistFile::Save(linkPath, FALSE); the IPersistFile is released before a failure
    // is raised.
    void save(TextView linkPath);
    // Releases the link object, then uninitialises COM. Again: nothing.
    void release();
    bool released() const { return !initialised_; }

private:
    void requireLink() const;

    ComRef<IShellLinkW> link_;
    bool initialised_ = false;
};

}  // namespace kelvane::platform
