#include "app/startup/toplevel.h"

#include <exception>

#include "core/failure.h"
#include "core/log.h"
#include "core/log_groups.h"

namespace kelvane::app {

namespace {

constexpr char16_t kPlainCaption[] = u"Quenbrook Streaming Services";

// Logs that the handler itself failed. Logging may fail in turn (the failure may be
// memory running out): then nothing more can be said.
void logHandlerFailure(const std::exception_ptr& raised) noexcept {
    const Text description = u"When reporting a failure on toplevel";
    try {
        try {
            std::rethrow_exception(raised);
        } catch (const Failure& failure) {
            logFailure(failure, description, Level::Error);
        } catch (const std::exception& other) {
            log(description + u": " + ascii(other.what()), Level::Error, LogGroup::Throwable);
        } catch (...) {
            log(description + u": an exception of unknown type", Level::Error, LogGroup::Throwable);
        }
    } catch (...) {
    }
}

}  // namespace

void reportToplevelFailure(const Failure& failure, const InstallerRun& run, const ToplevelMessages& messages) {
    logFailure(failure, Text(u"Caught on toplevel"), Level::Error);
    const Text text = failureText(failure);
    if (run.context) {
        messages.showLocalized(*run.context, LocalizedText::errorDuringInstallation(text));
    } else if (!run.silent) {
        messages.showPlain(u"An error occured during installation: " + text, kPlainCaption);
    }
}

int runInsideToplevelHandler(const InstallerRun& run, const std::function<int()>& sequence,
                             const ToplevelMessages& messages) {
    // The outer catch is for failures of the report itself.
    try {
        try {
            return sequence();
        } catch (...) {
            withCurrentFailure([&](const Failure& failure) { reportToplevelFailure(failure, run, messages); });
        }
    } catch (...) {
        logHandlerFailure(std::current_exception());
    }
    return exitCodeValue(ExitCode::UncaughtFailure);
}

}  // namespace kelvane::app
