// The install sequence as an ordered list of named steps over one shared state and one
// undo journal, and the one table that says how each early end of a run is answered
// (exit code, and whether the journal is rolled back).
//
// How to add a step:
//   1. Write `StepResult yourStep(InstallState& state)` in install_sequence.cpp (or in
//      the file of its area, declared here), with a comment saying what it does and how
//      it ends the run. It returns StepResult::next() to go on, or
//      StepResult::end(Ending::...) to end the run; a change to the system that must be
//      taken back on failure is recorded in state.journal where it is made.
//   2. Put it into installSteps() at its place in the order, with its name.
//   3. A new way to end the run gets a value in Ending (ending.h) and its case in
//      ruleFor (install_sequence.cpp: exit code, rollback, putting back; the build fails
//      without it); no step rolls back or picks an exit code itself.
//   4. What the step needs of Win32 goes into InstallServices (install_services.h) and
//      its implementation in install_services_win.cpp; the portable tests
//      (tests/unit/app/install/install_sequence_test.cpp) get it from their fake.
// A failure that no step handles ends the run as UncaughtFailure (rolled back, the
// previous installation put back) and then passes on to the top-level handler (exit code
// 400).
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "app/install/ending.h"
#include "app/install/install_services.h"
#include "app/install/licence_step.h"
#include "app/install/undo_journal.h"
#include "app/install/write_retry.h"
#include "app/removal/removal.h"
#include "app/startup/exit_code.h"
#include "app/startup/installer_run.h"
#include "app/startup/options.h"
#include "core/text.h"
#include "data/buffer.h"
#include "platform/path.h"

namespace kelvane::app {

// How one ending is answered.
struct EndingRule {
    Ending ending;
    // The run's exit code; none where the step's result carries the outcome: a failure
    // raised to the top-level handler (StepResult::endRaising) or a relaunched child's
    // code (StepResult::endWithCode).
    std::optional<ExitCode> exitCode;
    bool rollback;         // take back what this run made (the journal's created paths)
    bool restorePrevious;  // put the previous installation back from where its removal set it aside
};
// The rule of `ending` (every Ending has exactly one; the table is checked at compile
// time).
const EndingRule& endingRule(Ending ending);

// What a step tells the sequence: go on, or end the run.
class StepResult {
public:
    static StepResult next() { return StepResult(std::nullopt, nullptr); }
    static StepResult end(Ending ending) { return StepResult(ending, nullptr); }
    // Ends the run as `ending` says, then raises `failure` to the top-level handler
    // (for an ending whose rule has no exit code).
    static StepResult endRaising(Ending ending, std::exception_ptr failure) {
        return StepResult(ending, std::move(failure));
    }
    // Ends the run as `ending` says, with `code` as the exit code (for an ending whose
    // rule has none: a relaunched child's code, passed on unchanged).
    static StepResult endWithCode(Ending ending, int32_t code) {
        StepResult result(ending, nullptr);
        result.code_ = code;
        return result;
    }

    bool goesOn() const { return !ending_; }
    Ending ending() const { return *ending_; }
    const std::exception_ptr& failure() const { return failure_; }
    const std::optional<int32_t>& exitCode() const { return code_; }

private:
    StepResult(std::optional<Ending> ending, std::exception_ptr failure)
        : ending_(ending), failure_(std::move(failure)) {}
    std::optional<Ending> ending_;
    std::exception_ptr failure_;
    std::optional<int32_t> code_;
};

// Everything the steps of one run share. Fields are filled by the step named beside
// them and read only by later steps.
struct InstallState {
    InstallState(const OptionsMap& options, InstallerRun& run, InstallServices& services)
        : options(options), run(run), services(services), journal(services.journalFiles()) {}

    const OptionsMap& options;
    InstallerRun& run;
    InstallServices& services;
    UndoJournal journal;

    std::shared_ptr<const InstallerContext> context;  // text table
    platform::FilePath directory;                     // text table: the installation directory
    std::optional<LicenceDecision> decision;          // licence candidates; always set after the licence step
    std::unique_ptr<PackageReader> package;           // package resource
    std::optional<RemovalOutcome> removal;            // licence: the previous installation's removal
    uint64_t packageBytes = 0;                        // both packages: the bytes of their entries
    // uninstall entry, in protected mode: the folder of the client's copy that the entry
    // names, outside the folder that low-integrity processes can write
    std::optional<platform::FilePath> uninstallerFolder;

    bool option(TextView name) const { return hasOption(options, name); }
    // The localized message box in the run's context.
    int32_t showMessage(const LocalizedText& message, uint32_t type, int32_t silentAnswer) const {
        return services.showMessage(*context, message, type, silentAnswer);
    }
    // The same box as a function, for the helpers that take one; it refers to this state.
    ShowMessage messageBox() const {
        return [this](const LocalizedText& message, uint32_t type, int32_t silentAnswer) {
            return showMessage(message, type, silentAnswer);
        };
    }
};

struct InstallStep {
    const char16_t* name;
    std::function<StepResult(InstallState& state)> run;
};

// The steps of an installation, in their order.
const std::vector<InstallStep>& installSteps();

// Runs `steps` in order until one ends the run: that ending's rule decides the rollback
// and the exit code (and a failure it carries is raised after the rollback). Returns
// Installed when every step went on. A failure that a step raises ends the run as
// UncaughtFailure and is raised again after the rollback.
ExitCode runSteps(const std::vector<InstallStep>& steps, InstallState& state);

// One installation: installSteps() over a fresh state. run.silent is set from the
// options first; run.context as soon as the text table has been read.
ExitCode runInstallation(const OptionsMap& options, InstallerRun& run, InstallServices& services);

}  // namespace kelvane::app
