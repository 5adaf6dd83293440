#include "ui/common_controls_win.h"

#include <windows.h>

#include <commctrl.h>

#include "core/failure.h"
#include "core/log.h"
#include "core/log_groups.h"
#include "platform/errors_win.h"
#include "platform/optional_win.h"
#include "platform/process_win.h"

namespace kelvane::ui {

namespace {

constexpr char16_t kLibrary[] = u"comctl32.dll";
// comctl32 6's own copies of the user32 classes (Button, Static, Edit, ListBox, ComboBox,
// ScrollBar); commctrl.h declares the flag only for _WIN32_IE 0x0600 and later.
constexpr DWORD kStandardClasses = 0x00004000;

// True when the activation context in force (the thread's, else the process's default,
// which the manifest made) redirects comctl32.dll to a side-by-side assembly. Windows
// 2000 has no activation contexts: FindActCtxSectionStringW is XP's.
bool redirectedBySideBySide() {
    using Find = BOOL(WINAPI*)(DWORD, const GUID*, ULONG, LPCWSTR, PACTCTX_SECTION_KEYED_DATA);
    auto find = platform::findOptionalFunction<Find>(u"kernel32.dll", "FindActCtxSectionStringW");
    if (find == nullptr) return false;
    // XP's form of the answer, which every later version accepts too.
    ACTCTX_SECTION_KEYED_DATA_2600 data{};
    data.cbSize = sizeof(data);
    return find(0, nullptr, ACTIVATION_CONTEXT_SECTION_DLL_REDIRECTION, L"comctl32.dll",
                reinterpret_cast<PACTCTX_SECTION_KEYED_DATA>(&data)) != FALSE;
}

}  // namespace

CommonControls loadCommonControlsNow() {
    CommonControls controls;
    if (redirectedBySideBySide()) {
        controls.source = CommonControlsSource::SideBySide;
        // The bare name, so that the loader applies the redirection; it comes before
        // every search path, the program's folder included.
        controls.module = LoadLibraryW(L"comctl32.dll");
        if (controls.module == nullptr) controls.error = platform::lastError();
    } else {
        try {
            controls.module = platform::loadLibrary(kLibrary);
        } catch (const SystemError& failure) {
            controls.error = failure.code();
        }
    }
    if (controls.module == nullptr) return controls;
    try {
        controls.path = platform::moduleFileName(controls.module);
    } catch (const SystemError&) {
        controls.path = kLibrary;
    }
    using Init = BOOL(WINAPI*)(const INITCOMMONCONTROLSEX*);
    auto init = platform::procAddress<Init>(controls.module, "InitCommonControlsEx");
    if (init == nullptr) {
        controls.error = platform::lastError();
        return controls;
    }
    controls.classes = ICC_WIN95_CLASSES;
    if (controls.source == CommonControlsSource::SideBySide) controls.classes |= kStandardClasses;
    INITCOMMONCONTROLSEX classes{};
    classes.dwSize = sizeof(classes);
    classes.dwICC = controls.classes;
    controls.initialised = init(&classes) != FALSE;
    if (!controls.initialised) controls.error = platform::lastError();
    return controls;
}

const CommonControls& loadCommonControls() {
    static const CommonControls controls = loadCommonControlsNow();
    return controls;
}

void logCommonControls() {
    const CommonControls& controls = loadCommonControls();
    const Text where = controls.source == CommonControlsSource::SideBySide ? u"side-by-side" : u"system folder";
    if (controls.module == nullptr) {
        log(platform::describeOsError(u"When loading the common controls (" + where + u")", controls.error),
            Level::Warning, LogGroup::Platform);
        return;
    }
    log(u"Common controls from " + controls.path + u" (" + where + u")", Level::Info, LogGroup::Platform);
    if (!controls.initialised) {
        log(platform::describeOsError(u"When initialising the common controls", controls.error), Level::Warning,
            LogGroup::Platform);
    }
}

}  // namespace kelvane::ui
