/*
 * Checks the ownership rules of a handle that pairs a value with a function to close it. Each case
 * runs a small scope, and the closer appends a name to one shared list, so comparing that list
 * afterwards shows which values were closed, how often and in what order.
 */
#include "platform/system_handle.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace kelvane::platform {
namespace {

// Every close, in order, by the name of the value closed.
std::vector<std::string> closed;

// A handle whose value is a name that outlives it.
SystemHandle named(const std::string& name) {
    return SystemHandle(const_cast<std::string*>(&name),
                        [](void* value) { closed.push_back(*static_cast<const std::string*>(value)); });
}

const std::string kA = "a";
const std::string kB = "b";

TEST(SystemHandle, ClosesItsValueExactlyOnceWhateverHappensToTheOwner) {
    struct Case {
        const char* name;
        std::function<void()> run;
        std::vector<std::string> closes;
    };
    const Case cases[] = {
        {"destroyed", [] { SystemHandle h = named(kA); }, {"a"}},
        {"empty owner destroyed", [] { SystemHandle h; }, {}},
        {"reset, then destroyed",
         [] {
             SystemHandle h = named(kA);
             h.reset();
             EXPECT_FALSE(h);
             EXPECT_EQ(h.get(), nullptr);
             h.reset();
         },
         {"a"}},
        {"moved into another owner",
         [] {
             SystemHandle from = named(kA);
             SystemHandle to(std::move(from));
             EXPECT_FALSE(from);
             EXPECT_TRUE(to);
             EXPECT_EQ(to.get(), &kA);
         },
         {"a"}},
        {"assigned over: the old value closes first",
         [] {
             SystemHandle target = named(kA);
             SystemHandle source = named(kB);
             // The assignment closes "a" at once and takes over "b". At the end of the scope
             // source is empty and closes nothing, then target closes "b".
             target = std::move(source);
             EXPECT_EQ(closed, std::vector<std::string>{"a"});
             EXPECT_EQ(target.get(), &kB);
         },
         {"a", "b"}},
        {"assigned to itself",
         [] {
             SystemHandle h = named(kA);
             SystemHandle& same = h;
             h = std::move(same);
             EXPECT_TRUE(h);
         },
         {"a"}},
        {"a null value is still owned",
         [] {
             // Ownership does not depend on the value, so a null one must still be closed. It
             // needs its own closer because the one in named() reads through the pointer.
             SystemHandle h(nullptr, [](void*) { closed.push_back("null"); });
             EXPECT_TRUE(h);
         },
         {"null"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The list outlives each case, so names left from the previous one would spoil the
        // comparison.
        closed.clear();
        c.run();
        EXPECT_EQ(closed, c.closes);
    }
}

}  // namespace
}  // namespace kelvane::platform
