// The common controls that the dialogs and message boxes need, loaded and initialised
// before the program's first window.
//
// The installer's manifest asks for common controls 6. With it the dialog manager
// creates the dialogs' Button, Static and Edit controls (those of message boxes too) from
// the classes that comctl32 6 registers; on Windows XP those classes exist only once
// comctl32 6 is loaded and InitCommonControlsEx has run, and a dialog created before
// that fails to open. Later Windows (and Wine) load the library on demand, XP does not.
//
// Where the library comes from: the program runs from a folder others may write to (a
// downloads folder), and comctl32 is no KnownDLL on XP and later, so it is never loaded
// by a search that could reach the program's folder:
//   - when the process's activation context (the manifest's) redirects comctl32.dll,
//     which FindActCtxSectionStringW tells, it is loaded by its bare name: the loader
//     then takes the side-by-side assembly the manifest names before any search path;
//     its full system-folder path would bypass the redirection and give comctl32 5;
//   - otherwise (Windows 2000, which has no activation contexts; a program without the
//     manifest) it is loaded from the system folder by its full path.
#pragma once

#include <windows.h>

#include <cstdint>

#include "core/text.h"

namespace kelvane::ui {

enum class CommonControlsSource {
    SideBySide,    // the assembly of the manifest, through the activation context
    SystemFolder,  // the system folder's comctl32.dll by its full path
};

struct CommonControls {
    CommonControlsSource source = CommonControlsSource::SystemFolder;
    HMODULE module = nullptr;  // null when the library could not be loaded
    Text path;                 // the loaded module's file
    uint32_t classes = 0;      // the ICC_ flags given to InitCommonControlsEx
    bool initialised = false;  // InitCommonControlsEx succeeded
    int32_t error = 0;         // the Win32 error of the load or of InitCommonControlsEx
};

// Loads comctl32.dll as above and registers its classes with InitCommonControlsEx: the
// standard classes (Button, Static, Edit, ...) and the Windows 95 ones from the
// side-by-side assembly, the Windows 95 ones from the system folder's version (comctl32
// 5 has no standard classes of its own to register). Once per process, before the first
// window; later calls return the first call's result. Raises nothing: a program whose
// common controls cannot be loaded still starts, and a dialog that then cannot open
// fails as it would anyway.
const CommonControls& loadCommonControls();

// The same steps for the activation context active on the calling thread, without the
// once-per-process memory (for tests that activate a context of their own).
CommonControls loadCommonControlsNow();

// Logs what loadCommonControls found: INFO "Common controls from <path> (side-by-side)"
// or "(system folder)", group "platwin"; a WARNING when it failed. Called once logging
// is set up.
void logCommonControls();

}  // namespace kelvane::ui
