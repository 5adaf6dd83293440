// The ways a run of the install sequence ends before its last step. A step ends the run
// with one of these (install_sequence.h: StepResult); the sequence's table of endings
// (kEndingRules in install_sequence.cpp) says what each means for the exit code and the
// rollback, so no step picks an exit code itself. A new value goes before Count, and
// the table does not build until it has the value's rule.
#pragma once

#include <cstddef>

namespace kelvane::app {

enum class Ending {
    NoInstallDirectory,     // the text table found no installation directory
    SilentWithoutLicence,   // silent, and no pre-accepted licence could be used
    AlreadyInstalling,      // another installer of the group holds the installer mutex
    ReinstallDeclined,      // a previous installation exists and the answer was not Yes
    LicenceDeclined,        // the licence dialog was declined
    DirectoryNotCreated,    // the installation directory cannot be created
    FileWriteAborted,       // a file of a package cannot be written and the user chose Abort
    PackageTruncated,       // a package ends inside an entry header or is damaged (raised on)
    ProgramsFolderAborted,  // the start-menu Programs folder was not found and the user chose Abort
    ShortcutAborted,        // a shortcut cannot be written and the user chose Abort
    RecordNotWritten,       // the installation record cannot be written (not in protected mode)
    Relaunched,             // the installer ran again as the desktop user; its exit code is passed on
    RelaunchFailed,         // elevated for another account, and the relaunch as the desktop user failed
    SetAsideFailed,         // a part of the previous installation could not be set aside: its removal stopped
    UncaughtFailure,        // a failure that no step handles (raised on to the top-level handler)
    Count                   // no ending: the number of endings; stays last
};

inline constexpr size_t kEndingCount = static_cast<size_t>(Ending::Count);

}  // namespace kelvane::app
