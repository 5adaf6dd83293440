/*
 * Searches captured messages and ties the shared logger's capture setup to a scope.
 */
#include "capture_sender.h"

namespace kelvane::testing {

bool CaptureSender::contains(TextView part) const {
    for (const auto& e : entries)
        if (e.message.textForm().find(part) != Text::npos) return true;
    return false;
}

ScopedLogCapture::ScopedLogCapture() : sender_(std::make_shared<CaptureSender>()) {
    auto& logger = NoServerLogInstance::instance();
    // Comes first, since a reset after the calls below would undo them.
    logger.resetForTesting();
    logger.setConsoleSender(sender_);
    logger.setConsoleEnabled(true);
    logger.activate();
}

ScopedLogCapture::~ScopedLogCapture() {
    // Members outlive this body, so sender_ still exists during the reset.
    NoServerLogInstance::instance().resetForTesting();
}

}  // namespace kelvane::testing
