// The one place where Text meets the Win32 wide strings (wchar_t is 16 bits there).
#pragma once

#include <string>

#include "core/text.h"

namespace kelvane::platform {

inline std::wstring wide(TextView text) {
    return std::wstring(text.begin(), text.end());
}
inline Text fromWide(const wchar_t* text) {
    if (text == nullptr) return Text();
    return Text(reinterpret_cast<const char16_t*>(text));
}
inline Text fromWide(const wchar_t* text, size_t length) {
    return Text(reinterpret_cast<const char16_t*>(text), length);
}
inline Text fromWide(const std::wstring& text) {
    return Text(text.begin(), text.end());
}

}  // namespace kelvane::platform
