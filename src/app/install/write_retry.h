// What the installer does when a file or a shortcut cannot be written: the user is
// asked Abort, Retry or Ignore (a silent run aborts).
#pragma once

#include <cstdint>
#include <functional>

#include "core/text.h"
#include "data/package.h"
#include "data/texttable.h"

namespace kelvane::app {

// The localized message box: (message, message-box type, silent answer) → the answer.
using ShowMessage = std::function<int32_t(const LocalizedText& message, uint32_t type, int32_t silentAnswer)>;

// Logs "When writing file " + path + ": " + the failure's text (INFO, `logGroup`), then
// shows ErrorWritingFile (path, the failure's message without its subject) with Abort,
// Retry and Ignore, silent answer Abort. Retry gives Retry, Ignore gives Skip, any other
// answer Stop. Whatever `show` raises passes on.
FailedWrite askAfterFailedWrite(const ShowMessage& show, TextView path, const IoFailure& failure, TextView logGroup);

}  // namespace kelvane::app
