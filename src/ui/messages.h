// The localized message box, apart from the window it shows: the text and caption come
// from the installer context's texts, every step is logged, and a silent run returns
// the caller's answer before any window code runs. messages_win.h binds it to
// MessageBoxW.
#pragma once

#include <cstdint>
#include <functional>

#include "core/text.h"
#include "data/installer_context.h"
#include "data/texttable.h"
#include "ui/message_box_codes.h"

namespace kelvane::ui {

// Shows a message box: (text, caption, type) → the button id.
using MessageBoxCall = std::function<int32_t(const Text& text, const Text& caption, uint32_t type)>;

// The name of a result in the log: "Ok", "Cancel", "Retry", "Yes", "No"; any other value
// in decimal.
Text messageBoxResultName(int32_t result);

// Formats `message` with context.texts and logs it; in a silent context logs the silent
// answer and returns it without calling `box`; otherwise shows it through `box` with the
// caption InstallDialogCaption(groupName), logs the result's name and returns the result.
// Whatever `box` raises propagates.
int32_t showMessageThrough(const InstallerContext& context, const LocalizedText& message, uint32_t type,
                           int32_t silentAnswer, const MessageBoxCall& box);

}  // namespace kelvane::ui
