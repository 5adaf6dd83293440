/*
 * Checks how raw facts from Windows become text: version numbers into a product name or a dotted
 * string, registry bytes into strings, and code addresses into a module name with an offset.
 * Inputs are built in memory, so results do not depend on the machine's own version, registry or
 * loaded modules. Where a decision or a broken precondition is also logged, a capture object
 * declared before the call collects the entries.
 */
#include <gtest/gtest.h>

#include "capture_sender.h"
#include "core/failure.h"
#include "platform/module_table.h"
#include "platform/registry_value.h"
#include "platform/system_info.h"

namespace kelvane::platform {
namespace {

TEST(WindowsNaming, FollowsVersionProductTypeAndArchitecture) {
    struct Case {
        uint32_t major, minor;
        uint8_t product;
        uint16_t arch;
        const char16_t* name;
    };
    // For 5.2 two fields decide together: product 1 with architecture 9 gives XP x64, and changing
    // either one gives Server 2003. For 6.1, products 2 and 3 share one server name. A minor
    // number that has no name, such as 5.3 or 6.2, falls to the unknown name and not to the
    // nearest match.
    const Case cases[] = {
        {6, 0, 1, 0, u"Windows Vista"},
        {6, 0, 3, 0, u"Windows Server Longhorn"},
        {6, 1, 1, 9, u"Windows 7"},
        {6, 1, 3, 9, u"Windows Server 2008 R2"},
        {6, 1, 2, 0, u"Windows Server 2008 R2"},
        {6, 2, 1, 0, u"Unknown Windows"},
        {6, 3, 1, 9, u"Unknown Windows"},
        {5, 0, 1, 0, u"Windows 2000"},
        {5, 1, 1, 0, u"Windows XP"},
        {5, 2, 1, 9, u"Microsoft Windows XP x64"},
        {5, 2, 1, 0, u"Windows Server 2003"},
        {5, 2, 3, 9, u"Windows Server 2003"},
        {5, 3, 1, 0, u"Unknown Windows"},
        {4, 0, 1, 0, u"Windows NT"},
        {10, 0, 1, 9, u"Unknown Windows"},
    };
    for (const auto& c : cases) {
        OsVersion v;
        v.majorVersion = c.major;
        v.minorVersion = c.minor;
        v.productType = c.product;
        v.processorArchitecture = c.arch;
        EXPECT_EQ(windowsName(v), c.name) << c.major << "." << c.minor << " type " << int(c.product);
    }
}

TEST(WindowsNaming, ServerOrXp64DecisionIsLogged) {
    testing::ScopedLogCapture capture;
    OsVersion v;
    v.majorVersion = 5;
    v.minorVersion = 2;
    v.productType = 1;
    v.processorArchitecture = 9;
    windowsName(v);
    ASSERT_EQ(capture.entries().size(), 1u);
    EXPECT_EQ(capture.entries()[0].message.textForm(), u"ver.wProductType=1, ver.wProcessorArchitecture=9");
    EXPECT_EQ(capture.entries()[0].group, u"platwin");
    EXPECT_EQ(capture.entries()[0].level, Level::Info);
    // The version is now 6.2 with product and architecture unchanged. The count staying at 1 shows
    // that the entry belongs to the 5.2 decision and not to every call.
    v.majorVersion = 6;
    windowsName(v);
    EXPECT_EQ(capture.entries().size(), 1u);
}

TEST(OsVersionText, JoinsNumbersAndServicePack) {
    OsVersion v;
    v.majorVersion = 6;
    v.minorVersion = 1;
    v.buildNumber = 7601;
    v.platformId = 2;
    v.servicePack = u"Service Pack 1";
    EXPECT_EQ(osVersionText(v), u"6.1.7601.2.Service Pack 1");
}

TEST(RegistryValueText, StringValueIsUtf16WithOneNul) {
    EXPECT_EQ(stringValue(u"").bytes, (std::vector<uint8_t>{0, 0}));
    RegistryValue v = stringValue(u"A\u00E9\u4E2D");
    EXPECT_EQ(v.type, kRegSz);
    // Each UTF-16 unit is stored low byte first, so U+4E2D becomes 2D 4E; the last two zeros are
    // the terminator.
    EXPECT_EQ(v.bytes, (std::vector<uint8_t>{'A', 0, 0xE9, 0, 0x2D, 0x4E, 0, 0}));
    EXPECT_EQ(storedValueText(v), u"A\u00E9\u4E2D");
}

// The text ends at the first NUL, as the system reads it; whatever follows that NUL is
// reported, so that a value holding more than its text shows can be refused.
TEST(RegistryValueText, StoredTextEndsAtTheFirstNulAndTextAfterItIsReported) {
    struct Case {
        std::vector<uint8_t> bytes;
        Text text;
        bool textAfterNul;
    };
    const Case cases[] = {
        {{'a', 0, 'b', 0}, u"ab", false},            // written without a NUL: nothing lost
        {{'a', 0, 'b', 0, 0, 0}, u"ab", false},      // the NUL removed
        {{'a', 0, 0, 0, 0, 0}, u"a", false},         // NULs only after the text
        {{'a', 0, 0, 0, 'b', 0, 0, 0}, u"a", true},  // text after the first NUL
        {{'a', 0, 0, 0, 'b', 0}, u"a", true},        // the same, without a final NUL
        {{0, 0, 'x', 0}, u"", true},                 // nothing before it
        {{'a', 0, 'b'}, u"a", false},                // odd last byte ignored
        {{}, u"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(narrow(c.text) + (c.textAfterNul ? " with text after a NUL" : ""));
        for (uint32_t type : {kRegSz, kRegExpandSz}) {
            EXPECT_EQ(storedValueText(RegistryValue{type, c.bytes}), c.text);
            EXPECT_EQ(hasTextAfterNul(RegistryValue{type, c.bytes}), c.textAfterNul);
        }
    }
}

TEST(RegistryValueText, OtherTypesAreABrokenAssertion) {
    testing::ScopedLogCapture capture;
    EXPECT_THROW(storedValueText(dwordValue(5)), AssertionFailure);
    ASSERT_EQ(capture.entries().size(), 1u);
    EXPECT_EQ(capture.entries()[0].description, u"Assertion failed");
    EXPECT_EQ(capture.entries()[0].group, u"assert");
    EXPECT_EQ(dwordValue(0x01020304).bytes, (std::vector<uint8_t>{4, 3, 2, 1}));
}

TEST(FrameLocation, NamesModuleAndOffsetOrFallsBackToTheAddress) {
    const std::vector<LoadedModule> modules = {
        {0x400000, 0x10000, u"kelvane.exe"},
        {0x7b000000, 0x2000, u"kernel32.dll"},
        {0x10000000, 0x100, u"a_module_name_that_is_much_longer_than_forty.dll"},
    };
    const std::vector<uintptr_t> frames = {0x401a2b, 0x400000, 0x7b000010, 0x7b002000, 0x10000001, 0x5};
    const std::vector<Text> expected = {
        u"@+0x1a2b", u"@+0x0", u"kernel32.dll+0x10", u"0x7b002000", u"a_module_name_that_is_much_longer_than_f+0x1",
        u"0x5"};
    // The third argument is the base of the program's own module, which is written as "@":
    // 0x401a2b - 0x400000 gives @+0x1a2b. A module ends before base + size, so 0x7b002000 lies
    // just past kernel32.dll and stays a raw address, as does 0x5, below every module. The long
    // name is cut to 40 characters.
    EXPECT_EQ(locateInModules(frames, modules, 0x400000), expected);
}

TEST(FrameLocation, TooManyModulesGiveRawAddresses) {
    // One module over the limit turns the lookup off altogether: 0x401000 lies inside modules[0],
    // yet it is printed raw. After the resize to exactly the limit the same entry is found.
    std::vector<LoadedModule> modules(kMaxModulesForTraces + 1);
    modules[0] = {0x400000, 0x10000, u"kelvane.exe"};
    EXPECT_EQ(locateInModules({0x401000}, modules, 0x400000), std::vector<Text>{u"0x401000"});
    modules.resize(kMaxModulesForTraces);
    EXPECT_EQ(locateInModules({0x401000}, modules, 0x400000), std::vector<Text>{u"@+0x1000"});
}

}  // namespace
}  // namespace kelvane::platform
