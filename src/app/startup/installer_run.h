// The record that start-up shares with the install sequence and the top-level failure
// handler.
#pragma once

#include <memory>
#include <vector>

#include "core/text.h"
#include "data/installer_context.h"

namespace kelvane::app {

struct InstallerRun {
    // Set by the install sequence as soon as the text table has been read.
    std::shared_ptr<const InstallerContext> context;
    // Option "silent" present; set before anything can fail.
    bool silent = false;
};

}  // namespace kelvane::app
