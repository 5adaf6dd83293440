// The failure that stops a reinstall's removal: a part of the previous installation
// could not be set aside (renamed into its backup folder, with its record written to
// the manifest first). It is no IoFailure, so the deletion ladder, which would destroy
// the part instead, and the removers, which log an IoFailure and go on, let it pass; the
// licence step ends the run with it (Ending::SetAsideFailed), after which everything
// set aside so far is put back.
#pragma once

#include <utility>

#include "core/failure.h"
#include "core/text.h"

namespace kelvane::app {

class SetAsideFailure : public RuntimeFailure {
public:
    // `path`: the file, folder or registry key that stays where it is; `reason`: why.
    SetAsideFailure(Text path, Text reason)
        : RuntimeFailure(u"Cannot set aside " + path + u": " + reason),
          path_(std::move(path)),
          reason_(std::move(reason)) {}

    const Text& path() const { return path_; }
    const Text& reason() const { return reason_; }

private:
    Text path_;
    Text reason_;
};

}  // namespace kelvane::app
