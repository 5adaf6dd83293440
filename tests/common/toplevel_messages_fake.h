// The top-level handler's boxes for tests: they record what they were asked to show,
// and raise what `raise` raises when it is set.
#pragma once

#include <functional>
#include <vector>

#include "app/startup/toplevel.h"

namespace kelvane::testing {

class FakeToplevelMessages : public app::ToplevelMessages {
public:
    // The keys of the localized texts shown.
    mutable std::vector<Text> localized;
    // caption + "|" + text of each plain box shown.
    mutable std::vector<Text> plain;
    std::function<void()> raise;

    void showLocalized(const InstallerContext&, const LocalizedText& message) const override {
        if (raise) raise();
        localized.push_back(message.key());
    }
    void showPlain(const Text& text, const Text& caption) const override {
        if (raise) raise();
        plain.push_back(caption + u"|" + text);
    }
};

}  // namespace kelvane::testing
