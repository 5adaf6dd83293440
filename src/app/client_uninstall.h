// What the reference client's "-uninstall" says and returns: its exit codes and its own
// result texts in every language of the text table. The removal itself is the
// installer's (app/uninstall_win.h); client/uninstall_win.cpp runs it.
#pragma once

#include <vector>

#include "core/text.h"
#include "data/texttable.h"

namespace kelvane::app {

// Exit codes of `QuenbrookClient.exe -uninstall`. A retired value stays as a comment.
enum class UninstallExitCode : int {
    Removed = 0,  // everything was removed, or its deletion waits for the next system start
    Refused = 1,  // another installer or uninstaller of the group is at work (its mutex is held)
    Failed = 2,   // could not run: the text table is unreadable, or a failure stopped the removal
};

// Adds the client's result texts of `language` (an internal language name of the text
// table, "en", "zht", ...) to `texts`; a language without them gets the English ones.
void addClientUninstallTexts(TextMap& texts, TextView language);

// The languages that have the client's own texts.
std::vector<Text> clientUninstallLanguages();

// The result messages (their texts come from addClientUninstallTexts): removed; removed
// with some files left for the next system start; could not be removed, with the
// failure's text.
LocalizedText uninstalledMessage(TextView group, bool deferred);
LocalizedText uninstallFailedMessage(TextView group, TextView failureText);

}  // namespace kelvane::app
