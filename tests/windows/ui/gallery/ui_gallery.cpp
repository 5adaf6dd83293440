// Shows the licence dialog and the main message boxes in the user's default language,
// as the installer would choose it from a text table, and saves a picture of every
// window (frame included) as a BMP file. A helper thread waits for each window, lets it
// paint, captures it from the screen and then presses a button by control id.
//
//   ui_gallery.exe <text table file> <output folder> <file name prefix>
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "core/failure.h"
#include "data/buffer.h"
#include "data/installer_context.h"
#include "data/texttable.h"
#include "platform/wide_win.h"
#include "test_thread.h"
#include "ui/korean_notice_win.h"
#include "ui/licence_dialog_win.h"
#include "ui/messages_win.h"

using namespace kelvane;
using namespace kelvane::ui;

namespace {

// Set during static initialisation, before wmain runs, so the times printed by the helper threads
// count from about program start. The unsigned subtraction there stays right if the tick count
// wraps.
const DWORD g_start = GetTickCount();

// Copies the window's rectangle from the screen, not from the window itself, so whatever covers
// the window ends up in the picture. Returns false when the rectangle can't be read, the file
// can't be opened or a write falls short.
bool saveWindowPicture(HWND window, const std::wstring& path) {
    RECT r;
    if (!GetWindowRect(window, &r)) return false;
    const int width = r.right - r.left;
    const int height = r.bottom - r.top;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    // A positive height makes the bitmap bottom-up, the usual row order of a BMP file, so the
    // pixels can be written out unchanged.
    info.bmiHeader.biHeight = height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    // The bitmap owns the memory behind bits, so it must not be deleted until the pixels are in
    // the file.
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, width, height, screen, r.left, r.top, SRCCOPY);
    SelectObject(memory, old);
    // BMP rows are padded to a multiple of four bytes: a width of 101 needs 303 bytes, and (303 +
    // 3) / 4 * 4 gives 304.
    const DWORD stride = ((width * 3 + 3) / 4) * 4;
    const DWORD imageSize = stride * height;
    BITMAPFILEHEADER file{};
    file.bfType = 0x4D42;
    file.bfOffBits = sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER);
    file.bfSize = file.bfOffBits + imageSize;
    bool ok = false;
    if (FILE* f = _wfopen(path.c_str(), L"wb")) {
        ok = fwrite(&file, sizeof(file), 1, f) == 1 && fwrite(&info.bmiHeader, sizeof(BITMAPINFOHEADER), 1, f) == 1 &&
             fwrite(bits, 1, imageSize, f) == imageSize;
        fclose(f);
    }
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return ok;
}

// Waits on its own thread for a dialog with `caption`, saves its picture, presses `button`.
void captureThenPress(const std::wstring& caption, const std::wstring& path, int button) {
    // The thread is detached and outlives this call, so it takes copies of both strings; callers
    // pass temporaries.
    kelvane::testing::TestThread([caption, path, button] {
        // A thousand tries 10 ms apart give the window about ten seconds to appear; after that the
        // thread reports it missing and presses nothing.
        for (int i = 0; i < 1000; ++i) {
            HWND window = FindWindowW(L"#32770", caption.c_str());
            if (window != nullptr && IsWindowVisible(window)) {
                Sleep(800);  // let it paint
                // A failed save is only reported: the button must still be pressed, or the dialog
                // would stay open.
                if (!saveWindowPicture(window, path)) fwprintf(stderr, L"could not save %ls\n", path.c_str());
                wprintf(L"%6lu ms  %ls\n", GetTickCount() - g_start, path.c_str());
                fflush(stdout);
                PostMessageW(window, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED),
                             reinterpret_cast<LPARAM>(GetDlgItem(window, button)));
                return;
            }
            Sleep(10);
        }
        fwprintf(stderr, L"no window %ls\n", caption.c_str());
    }).detach();
}

// The user's own language, a fixed application-data folder and no low one.
class GallerySystem : public TextTableSystem {
public:
    uint16_t userDefaultLanguage() override { return static_cast<uint16_t>(GetUserDefaultLangID()); }
    std::optional<Text> appDataFolder() override { return Text(u"C:\\users\\gallery\\AppData\\Roaming"); }
    std::optional<Text> lowAppDataFolder() override { return std::nullopt; }
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 4) {
        fwprintf(stderr, L"usage: ui_gallery <text table> <output folder> <prefix>\n");
        return 2;
    }
    // With the folder "shots" and the prefix "de", the licence picture becomes
    // shots\de-licence.bmp. The folder must already exist, as opening a file doesn't create it.
    const std::wstring out = std::wstring(argv[2]) + L"\\" + argv[3];
    try {
        loadRichEditLibrary();
        std::ifstream in(argv[1], std::ios::binary);
        // The extra parentheses around the first argument keep this from being parsed as a
        // function declaration.
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // A file that can't be opened also yields no bytes, so it ends here just like an empty
        // one.
        if (bytes.empty()) {
            fwprintf(stderr, L"cannot read %ls\n", argv[1]);
            return 2;
        }
        LumoBuffer buffer = LumoBuffer::wrap(std::move(bytes));
        InstallerContext context;
        GallerySystem system;
        loadTextTable(context, buffer, false, false, system);
        wprintf(L"language %ls (LANGID %04x)\n", platform::wide(context.languageName).c_str(), GetUserDefaultLangID());
        fflush(stdout);

        const std::wstring caption =
            platform::wide(LocalizedText::installDialogCaption(context.groupName).format(context.texts));

        // Started before the dialog is shown, so that the helper is already looking for it. The
        // licence dialog is found by its own title, the later windows by the shared caption.
        captureThenPress(platform::wide(context.licence.title), out + L"-licence.bmp", LicenceDialog::kDecline);
        LicenceDialog(context.licence).show();

        struct Box {
            const wchar_t* name;
            LocalizedText message;
            uint32_t type;
            int press;
        };
        // Each press value must be a button that the box's type offers, such as IDNO for
        // YesNoCancel.
        const Box boxes[] = {
            {L"reinstall", LocalizedText::reinstall(context.groupName), MessageBoxType::YesNoCancel, IDNO},
            {L"writing-file",
             LocalizedText::errorWritingFile(u"C:\\users\\gallery\\QuenbrookClient.exe", u"[32] sharing violation"),
             MessageBoxType::AbortRetryIgnore, IDIGNORE},
            {L"already-installing", LocalizedText::alreadyInstalling(context.groupName), MessageBoxType::Ok, IDOK},
            {L"no-folder", LocalizedText::errorLocatingAppDataDirectory(),
             MessageBoxType::Ok | MessageBoxType::IconError, IDOK},
        };
        // The boxes share one caption and the helper tells windows apart by nothing else, so they
        // must appear one at a time.
        for (const Box& box : boxes) {
            captureThenPress(caption, out + L"-" + box.name + L".bmp", box.press);
            showMessage(context, box.message, box.type, 0);
        }
        if (context.languageName == u"ko") {
            captureThenPress(caption, out + L"-korean-notice.bmp", KoreanNoticeDialog::kCancel);
            KoreanNoticeDialog(Text(caption.begin(), caption.end())).show();
        }
    } catch (const kelvane::Failure& failure) {
        fwprintf(stderr, L"failed: %ls\n", platform::wide(failure.text()).c_str());
        return 1;
    }
    // Pictures that couldn't be saved and windows that never appeared show up only on stderr, not
    // in the exit code.
    return 0;
}
