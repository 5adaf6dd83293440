/*
 * Checks the failure types and the logger through the text they produce. A failure's text is its
 * type name with its number, plus a message if there is one, and failureText adds the stack frames
 * and a closing line. The logger is a shared instance, so the test that activates it resets it
 * first and last.
 */
#include <gtest/gtest.h>

#include <set>
#include <type_traits>

#include "capture_sender.h"
#include "core/failure.h"
#include "core/log.h"

namespace kelvane {
namespace {

TEST(FailureText, TypeNameThenMessageWhenPresentAndNotEmpty) {
    struct Case {
        std::optional<Text> message;
        Text expected;
    };
    const Case cases[] = {
        {std::nullopt, u"quenbrook.LRT1021"},
        {Text(), u"quenbrook.LRT1021"},
        {Text(u"bad"), u"quenbrook.LRT1021: bad"},
    };
    for (const auto& c : cases) {
        FormatError f(c.message);
        EXPECT_EQ(f.text(), c.expected);
    }
}

TEST(FailureText, FamiliesAreCaughtByTheirBase) {
    auto io = [] { throw FileOpenError(u"C:\\x", 2, Text(u"not found"), Text(u"m")); };
    EXPECT_THROW(io(), IoFailure);
    EXPECT_THROW(io(), SystemError);
    EXPECT_THROW(io(), OrdinaryFailure);
    auto data = [] { throw BufferUnderflow(); };
    EXPECT_THROW(data(), DataFailure);
    auto lookup = [] { throw EmptyError(); };
    EXPECT_THROW(lookup(), LookupFailure);
    try {
        throw OutOfMemoryError(Text(u"Out of memory!"));
    } catch (const OrdinaryFailure&) {
        FAIL() << "out of memory is not an ordinary failure";
    } catch (const Failure& f) {
        EXPECT_EQ(f.text(), u"quenbrook.LRT1050: Out of memory!");
    }
}

// The numbers themselves are checked complete and distinct at compile time
// (failure.h); this checks that each class's virtual typeNumber() gives its own.
template <typename F>
Text typeNameOf() {
    // An abstract class cannot be instantiated, so its name is put together from its number and
    // its virtual typeNumber() is not exercised.
    if constexpr (std::is_abstract_v<F>) {
        return u"quenbrook.LRT" + decimalText(F::kTypeNumber);
    } else if constexpr (std::is_base_of_v<SystemError, F>) {
        // System errors are built from a subject, a code and two optional texts, the others from
        // one optional message.
        return F(u"subject", 5, std::nullopt, std::nullopt).typeName();
    } else {
        return F(std::nullopt).typeName();
    }
}

TEST(FailureText, EveryTypeNamesItsOwnNumber) {
    std::set<Text> seen;
// insert().second is false for a name already in the set, so two types with one number fail here.
#define KELVANE_CHECK_TYPE_NAME(name, number)                                       \
    EXPECT_EQ(typeNameOf<name>(), u"quenbrook.LRT" + decimalText(number)) << #name; \
    EXPECT_TRUE(seen.insert(typeNameOf<name>()).second) << #name;
    KELVANE_FAILURE_TYPES(KELVANE_CHECK_TYPE_NAME)
#undef KELVANE_CHECK_TYPE_NAME
    EXPECT_EQ(seen.size(), std::size(FailureType::detail::kNumbers));
}

// noinline and the empty asm after the recursive call keep one stack frame for each level:
// makeDeep(3) runs at depths 3, 2, 1 and 0, hence at least four frames.
__attribute__((noinline)) FormatError makeDeep(int depth) {
    if (depth == 0) return FormatError(Text(u"deep"));
    FormatError f = makeDeep(depth - 1);
    asm volatile("");
    return f;
}

TEST(FailureStack, CapturedWhenMadeAndRenderedAsFrames) {
    FormatError f = makeDeep(3);
    ASSERT_TRUE(f.stack().captured);
    EXPECT_GE(f.stack().frames.size(), 4u);
    Text text = failureText(f);
    // rfind from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(text.rfind(u"quenbrook.LRT1021: deep\r\n\tat 0x", 0), 0u);
    EXPECT_NE(text.find(u"\r\n(Deobfuscation file: win32_i386_ansi:kelvane-1001150.lrtmap)\r\n"), Text::npos);
}

TEST(FailureStack, MissingOrEmptyTraceHasItsOwnLine) {
    FormatError none(Text(u"x"));
    none.setStack(StackTrace{});
    EXPECT_EQ(failureText(none),
              u"quenbrook.LRT1021: x\r\n\t(No stacktrace available)\r\n"
              u"(Deobfuscation file: win32_i386_ansi:kelvane-1001150.lrtmap)\r\n");
    FormatError empty(Text(u"x"));
    empty.setStack(StackTrace{true, {}});
    EXPECT_EQ(failureText(empty),
              u"quenbrook.LRT1021: x\r\n\t(Empty stacktrace)\r\n"
              u"(Deobfuscation file: win32_i386_ansi:kelvane-1001150.lrtmap)\r\n");
}

TEST(Logger, CountsEveryCallButWritesOnlyWhileActive) {
    auto& logger = NoServerLogInstance::instance();
    logger.resetForTesting();
    auto sender = std::make_shared<testing::CaptureSender>();
    logger.setConsoleSender(sender);
    // Takes sequence number 0 but is not written, since the logger is inactive; the first entry
    // kept therefore has number 1.
    log(u"dropped");
    logger.activate();
    log(u"kept", Level::Warning, Text(u"grp\nrest"));
    log(nullptr);
    ASSERT_EQ(sender->entries.size(), 2u);
    EXPECT_EQ(sender->entries[0].sequenceNumber, 1);
    EXPECT_EQ(sender->entries[0].group, u"grp");
    EXPECT_EQ(sender->entries[0].threadName, u"Main");
    EXPECT_EQ(sender->entries[0].threadGroupName, u"defbr");
    EXPECT_EQ(sender->entries[1].message.textForm(), u"(null)");
    EXPECT_EQ(sender->entries[1].sequenceNumber, 2);
    logger.resetForTesting();
}

TEST(Logger, LevelNamesUseTheLowSevenBits) {
    // 138 is 128 + 10, so its low seven bits give 10; an unknown level is printed whole, as -1
    // shows, whose low seven bits would be 127.
    EXPECT_EQ(levelName(138), u"WARNING");
    EXPECT_EQ(levelName(7), u"UNDEFINED(7)");
    EXPECT_EQ(levelName(0x1000 + 15), u"INFO");
    EXPECT_EQ(levelName(-1), u"UNDEFINED(-1)");
}

}  // namespace
}  // namespace kelvane
