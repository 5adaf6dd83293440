/*
 * Runs the registry functions against the live registry, inside a key that SetUp creates for each
 * test and TearDown removes. Values are written with setValue, or with setRaw where a test stores
 * bytes directly through the system call. They come back as plain bytes from queryValue, or as
 * text through readValue and valueText, so storing and converting can be checked apart. Missing
 * keys and values are expected as SystemError, while a failed close is only logged.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include "capture_sender.h"
#include "core/failure.h"
#include "platform/errors_win.h"
#include "platform/registry_win.h"
#include "platform/system_win.h"
#include "platform/wide_win.h"

namespace kelvane::platform {
namespace {

// A private subtree of HKCU\Software, deleted with everything below it afterwards.
class RegistryTest : public ::testing::Test {
protected:
    // The tests of one process share the same path, since only the process id varies; each starts
    // empty because TearDown has deleted the previous test's tree.
    void SetUp() override {
        path_ = u"Software\\KelvaneTests\\platform-" + decimalText(GetCurrentProcessId());
        key_ = createKey(HKEY_CURRENT_USER, path_, 0, KEY_ALL_ACCESS);
    }
    // The handle is closed before its key is deleted. RegDeleteKeyW refuses a key with subkeys, so
    // the shared parent stays while another test process still has its own key below it.
    void TearDown() override {
        key_.reset();
        RegDeleteTreeW(HKEY_CURRENT_USER, wide(path_).c_str());
        RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\KelvaneTests");
    }
    // The size is in bytes, not characters. A failed ASSERT_EQ returns from this helper only, and
    // the calling test runs on.
    void setRaw(const wchar_t* name, DWORD type, const void* bytes, DWORD size) {
        ASSERT_EQ(RegSetValueExW(key_.get(), name, 0, type, static_cast<const BYTE*>(bytes), size), ERROR_SUCCESS);
    }

    Text path_;
    KeyHandle key_;
};

TEST_F(RegistryTest, ValuesRoundTripWithTheirType) {
    setValue(key_.get(), u"Name", stringValue(u"Quenbrook \u00DC"));
    setValue(key_.get(), u"", stringValue(u"default"));
    setValue(key_.get(), u"Empty", stringValue(u""));
    setValue(key_.get(), u"Count", dwordValue(7));
    uint32_t type = 0;
    // An empty string is stored as its terminating NUL alone, one UTF-16 unit or two bytes.
    EXPECT_EQ(queryValue(key_.get(), u"Empty", &type), (std::vector<uint8_t>{0, 0}));
    EXPECT_EQ(type, kRegSz);
    EXPECT_EQ(valueText(readValue(key_.get(), u"Name")), u"Quenbrook \u00DC");
    EXPECT_EQ(valueText(readValue(key_.get(), u"")), u"default");
    EXPECT_EQ(readValue(key_.get(), u"Count"), dwordValue(7));

    // A value larger than the first buffer needs the retry with the reported size.
    Text big(700, u'x');
    // 700 characters and a NUL make 1402 bytes.
    setValue(key_.get(), u"Big", stringValue(big));
    EXPECT_EQ(valueText(readValue(key_.get(), u"Big")), big);
}

TEST_F(RegistryTest, MissingKeyOrValueRaisesSystemErrorTwo) {
    auto expectMissing = [](auto call) {
        try {
            call();
            ADD_FAILURE() << "no failure";
        } catch (const SystemError& f) {
            EXPECT_EQ(f.code(), 2);
            // The wording depends on the system's language, so the expected text is asked from the
            // system too.
            EXPECT_EQ(f.message(), u"[2] " + systemText(2).value_or(u"?"));
        }
    };
    expectMissing([&] { queryValue(key_.get(), u"absent"); });
    expectMissing([&] { openKey(key_.get(), u"no\\such\\key", KEY_READ); });
    expectMissing([&] { deleteValue(key_.get(), u"absent"); });
}

TEST_F(RegistryTest, TextWithoutNulIsStoredWithExactlyItsBytes) {
    // Zeros after the given bytes, as a vector with room to spare has them: the system
    // must not take the first of them for a forgotten terminating NUL.
    for (uint32_t type : {uint32_t(REG_SZ), uint32_t(REG_EXPAND_SZ), uint32_t(REG_MULTI_SZ)}) {
        RegistryValue value{type, std::vector<uint8_t>(16, 0)};
        const uint8_t text[] = {'a', 0, 'b', 0, 'c', 0};
        std::copy(std::begin(text), std::end(text), value.bytes.begin());
        // Shrinking a vector does not reallocate, so the bytes at 6 and 7 are still zero just past
        // the end.
        value.bytes.resize(6);  // keeps the zeros behind the end
        setValue(key_.get(), u"Exact", value);
        uint32_t stored = 0;
        EXPECT_EQ(queryValue(key_.get(), u"Exact", &stored), value.bytes) << type;
        EXPECT_EQ(stored, type);
    }
    // Text that ends in its NUL keeps it, and nothing more.
    setValue(key_.get(), u"Ended", stringValue(u"abc"));
    EXPECT_EQ(queryValue(key_.get(), u"Ended"), (std::vector<uint8_t>{'a', 0, 'b', 0, 'c', 0, 0, 0}));
}

TEST_F(RegistryTest, StringWrittenWithoutNulKeepsItsLastCharacter) {
    const wchar_t units[] = {L'a', L'b', L'c'};
    // In characters these are 3, 17 and 18: well inside the buffer, between its 32 and 36 bytes,
    // and filling it exactly.
    for (DWORD size : {DWORD(6), DWORD(34), DWORD(36)}) {
        // Lengths around the first buffer (32 + 4 bytes) as well as a short one.
        std::vector<wchar_t> text(size / 2, L'q');
        std::copy(units, units + 3, text.end() - 3);
        setRaw(L"NoNul", REG_SZ, text.data(), size);
        Text read = valueText(readValue(key_.get(), u"NoNul"));
        // Has to stop the test on a mismatch: for a text under three characters, size() - 3 below
        // would wrap round and substr would throw.
        ASSERT_EQ(read.size(), size / 2) << size;
        EXPECT_EQ(read.substr(read.size() - 3), u"abc");
    }
}

TEST_F(RegistryTest, ExpandableTextIsExpandedOtherTypesAreAnAssertion) {
    // sizeof counts bytes and includes the NUL: 8 characters and the NUL give 18.
    setRaw(L"Expand", REG_EXPAND_SZ, L"%TEMP%\\x", sizeof(L"%TEMP%\\x"));
    auto temp = environmentVariable(u"TEMP");
    ASSERT_TRUE(temp.has_value());
    EXPECT_EQ(valueText(readValue(key_.get(), u"Expand")), *temp + u"\\x");

    kelvane::testing::ScopedLogCapture capture;
    setValue(key_.get(), u"Number", dwordValue(1));
    EXPECT_THROW(valueText(readValue(key_.get(), u"Number")), AssertionFailure);
    EXPECT_EQ(capture.entries().size(), 1u);
}

TEST_F(RegistryTest, EnumerationFindsLongNamesAndEnds) {
    const Text names[] = {Text(20, u'n'), Text(300, u'm'), u"s"};
    for (const Text& name : names) setValue(key_.get(), name, stringValue(u"v"));
    std::vector<Text> found;
    // The loop has no upper limit and ends when valueName returns nothing past the last index.
    for (DWORD i = 0;; ++i) {
        auto name = valueName(key_.get(), i);
        if (!name) break;
        found.push_back(*name);
    }
    std::sort(found.begin(), found.end());
    std::vector<Text> expected(std::begin(names), std::end(names));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(found, expected);

    for (const char16_t* sub : {u"b", u"a"}) createKey(key_.get(), sub, 0, KEY_ALL_ACCESS);
    std::vector<Text> subkeys;
    for (DWORD i = 0; auto name = subkeyName(key_.get(), i); ++i) subkeys.push_back(*name);
    std::sort(subkeys.begin(), subkeys.end());
    EXPECT_EQ(subkeys, (std::vector<Text>{u"a", u"b"}));
}

TEST_F(RegistryTest, KeysAreDeletedOnlyWhenEmpty) {
    {
        // The inner scope closes both handles before the deletes, as a deleted key lingers until
        // its last handle is closed.
        KeyHandle parent = createKey(key_.get(), u"p", 0, KEY_ALL_ACCESS);
        createKey(parent.get(), u"child", 0, KEY_ALL_ACCESS);
    }
    EXPECT_THROW(deleteKey(key_.get(), u"p"), SystemError);
    deleteKey(key_.get(), u"p\\child");
    deleteKey(key_.get(), u"p");
    EXPECT_THROW(openKey(key_.get(), u"p", KEY_READ), SystemError);
}

TEST_F(RegistryTest, FailedCloseIsLoggedNotRaised) {
    kelvane::testing::ScopedLogCapture capture;
    KeyHandle opened = openKey(HKEY_CURRENT_USER, path_, KEY_READ);
    closeKey(opened);
    EXPECT_FALSE(opened.valid());
    EXPECT_TRUE(capture.entries().empty());

    // A handle value that is no key: RegCloseKey fails.
    KeyHandle bogus(reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x7ff0)));
    EXPECT_NO_THROW(closeKey(bogus));
    // Stops the test when nothing was logged, since the next line takes entry 0.
    ASSERT_EQ(capture.entries().size(), 1u);
    const LogEntry& e = capture.entries()[0];
    EXPECT_EQ(e.description, u"When closing registry key");
    EXPECT_EQ(e.level, Level::Warning);
    EXPECT_EQ(e.group, u"throwable");
    EXPECT_TRUE(e.message.isFailure());
}

}  // namespace
}  // namespace kelvane::platform
