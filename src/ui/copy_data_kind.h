// The kinds of WM_COPYDATA message (the COPYDATASTRUCT's dwData) that pass between the
// installer's windows and the installed client. Header-only and portable; the client
// shares it through app/client/client_interface.h.
#pragma once

#include <cstdint>

namespace kelvane::ui::CopyDataKind {

inline constexpr uint32_t Url = 0;   // a URL, up to the first NUL
inline constexpr uint32_t Stop = 2;  // asks a running client to end (no data)
inline constexpr uint32_t Text = 4;  // a text, up to the first NUL

}  // namespace kelvane::ui::CopyDataKind
