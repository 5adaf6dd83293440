// The default handler for failures that nothing caught, and the guard that hands such a
// failure to it from the top of a task: the thread layer's third piece.
#pragma once

#include <functional>

#include "core/failure.h"

namespace kelvane::threadlayer {

// Runs `task`. A failure that escapes is logged as a failure with the description
// `description` + the current thread's name (ERROR, group `group`; nothing is logged
// for a null description) and handed to uncaughtFailure; false then, true when the
// task returned. A failure of the log is swallowed: the handler runs all the same.
bool runAtToplevel(const std::function<void()>& task, const char16_t* description, const char16_t* group);

// For tests: the handler acts again at the next uncaught failure.
void resetUncaughtForTesting();

}  // namespace kelvane::threadlayer
