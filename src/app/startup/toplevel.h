// The top-level failure handler around the install sequence: it catches whatever the
// sequence does not handle, logs it, tells the user, and turns it into exit code 400.
// Portable; startup_win.cpp gives it the message boxes (WinToplevelMessages).
#pragma once

#include <functional>

#include "app/startup/exit_code.h"
#include "app/startup/installer_run.h"
#include "core/failure.h"
#include "core/text.h"
#include "data/texttable.h"

namespace kelvane::app {

// How the handler tells the user. Each box raises as the box it shows does.
class ToplevelMessages {
public:
    virtual ~ToplevelMessages() = default;
    // The localized box of `context` (type 0, OK only; silent answer 0).
    virtual void showLocalized(const InstallerContext& context, const LocalizedText& message) const = 0;
    // A plain box with `text` and `caption` (type 0), for failures before the text table.
    virtual void showPlain(const Text& text, const Text& caption) const = 0;
};

// Logs the failure ("Caught on toplevel", ERROR, group "throwable") and shows its text
// with the stack trace: through ErrorDuringInstallation once run.context is set,
// otherwise, unless the run is silent, in the plain English box with the product name
// as caption. Whatever the messages raise passes on.
void reportToplevelFailure(const Failure& failure, const InstallerRun& run, const ToplevelMessages& messages);

// Runs `sequence` and returns its exit code. A failure that escapes it is reported
// (reportToplevelFailure; any other exception as a RuntimeFailure "Unexpected failure: "
// + its text) and gives UncaughtFailure (400). Never raises: when the report itself
// fails, whatever it raised is logged as far as logging still works, and the result is
// still 400, so that the caller shuts the log down and ends the process normally.
int runInsideToplevelHandler(const InstallerRun& run, const std::function<int()>& sequence,
                             const ToplevelMessages& messages);

}  // namespace kelvane::app
