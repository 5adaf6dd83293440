// One change that a removal plans before it changes anything, and the list of them in
// the order they are carried out. Every planner of the removal (the installation
// directory, the shortcuts, the next-logon list, a backup's set-aside and put-back)
// reads what it is given, asks the gate (removal_gate.h) and writes such a list; the
// executor steps carry it out, each change again through the executor
// (removal_executor.h), which checks at the moment of the change that nothing on the
// way is a link. A path the gate refuses is planned as Leave, with the line that is
// logged: it is never a change. Portable.
//
//   kind              path / target                what the executor does
//   Delete            the file                     deletes it; a delete that fails is
//                                                  handled as the plan's step says (the
//                                                  deletion ladder: moved aside, or
//                                                  deferred; or left)
//   RemoveFolder      the folder                   removes it when it is empty
//   SetAside          the part / its backup name   renames it into the backup folder
//                                                  beside it (never a copy)
//   PutBack           the part / its backup name   renames the backup name back
//   DeleteAtRestart   the file or folder           hands it to the system for its next
//                                                  start (MOVEFILE_DELAY_UNTIL_REBOOT)
//   HandToNextLogon   the file or folder           lists it for the user's next logon
//   Leave             the path as read             nothing; logs `reason` (when there is
//                                                  one) at `level`
//
// A registry part (a key, or a value of a key) has no path: `key` names it; the gate
// has allowed it when the action is anything but Leave.
#pragma once

#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "app/removal/removal_gate.h"
#include "core/log.h"
#include "core/text.h"

namespace kelvane::app {

enum class RemovalActionKind {
    Delete,  // a file (not DeleteFile: that is a macro of the Windows headers)
    RemoveFolder,
    SetAside,
    PutBack,
    DeleteAtRestart,
    HandToNextLogon,
    Leave,
};

// A registry key (`value` none) or one value of it.
struct RegistryPart {
    RegistryRootKind root = RegistryRootKind::CurrentUser;
    Text key;  // below the root
    std::optional<Text> value;
};

struct RemovalAction {
    RemovalActionKind kind = RemovalActionKind::Leave;
    // The path as it was read (for a Leave, exactly as its source named it).
    Text path;
    // The gate's answer for `path`: there for every kind but Leave, unless `key` is.
    std::optional<GatedPath> gated;
    // SetAside and PutBack: the backup name (gated as well).
    std::optional<GatedPath> backup;
    // A registry part instead of a path.
    std::optional<RegistryPart> key;
    // Leave: the line logged (group "uninst"); empty for a leave with nothing to say.
    Text reason;
    LogLevel level = Level::Info;
    // Which item of its source it was planned from (a list's entry, a manifest's
    // record), where the planner says so.
    size_t source = 0;

    static RemovalAction change(RemovalActionKind kind, GatedPath path, size_t source = 0) {
        RemovalAction action;
        action.kind = kind;
        action.path = path.text();
        action.gated = std::move(path);
        action.source = source;
        return action;
    }
    static RemovalAction move(RemovalActionKind kind, GatedPath path, GatedPath backup, size_t source = 0) {
        RemovalAction action = change(kind, std::move(path), source);
        action.backup = std::move(backup);
        return action;
    }
    static RemovalAction registry(RemovalActionKind kind, RegistryPart part, size_t source = 0) {
        RemovalAction action;
        action.kind = kind;
        action.key = std::move(part);
        action.source = source;
        return action;
    }
    static RemovalAction leave(Text path, Text reason, LogLevel level = Level::Info, size_t source = 0) {
        RemovalAction action;
        action.path = std::move(path);
        action.reason = std::move(reason);
        action.level = level;
        action.source = source;
        return action;
    }
};

using RemovalPlan = std::vector<RemovalAction>;

}  // namespace kelvane::app
