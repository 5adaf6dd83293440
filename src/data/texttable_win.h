// What the text table reader asks of the real system: the user's language and the
// application-data folders of the shell.
#pragma once

#include <windows.h>

#include "data/texttable.h"

namespace kelvane {

// TextTableSystem over Win32 for the user whose token is given (none: the current user).
class WinTextTableSystem : public TextTableSystem {
public:
    explicit WinTextTableSystem(HANDLE token = nullptr) : token_(token) {}

    uint16_t userDefaultLanguage() override;
    std::optional<Text> appDataFolder() override;
    std::optional<Text> lowAppDataFolder() override;

private:
    HANDLE token_;
};

}  // namespace kelvane
