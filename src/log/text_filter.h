// The rewriting step that every log sender runs over the text it is about to write.
#pragma once

#include "core/text.h"

namespace kelvane {

// Rewrites a text buffer in place (for example, turns codes back into texts).
class LogTextFilter {
public:
    virtual ~LogTextFilter() = default;
    virtual void filter(Text& buffer) = 0;
};

// Leaves the buffer unchanged: the filter of every sender in a build with plain texts.
class IdentityTextFilter : public LogTextFilter {
public:
    void filter(Text&) override {}
};

}  // namespace kelvane
