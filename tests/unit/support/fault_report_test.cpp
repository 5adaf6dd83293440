/*
 * Checks the code that describes a processor fault or a failure of the program itself and writes
 * it as a text dump. A fault's code and parameters are sorted into a failure class with a short
 * message. For a dump, writeReport() formats a filled ReportInput through a ReportWriter, which
 * hands the bytes to a callback; here the callback gathers them in a string, so whole reports can
 * be compared. Stack, modules and registers are supplied by the test, so no real fault is needed.
 * The last tests cover the path of the report file.
 */
#include "support/fault_report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <map>
#include <string>

namespace kelvane::faults {
namespace {

TEST(FaultTranslation, ChoosesTheFailureAndItsMessageByCode) {
    struct Case {
        uint32_t code;
        uint32_t count;
        uintptr_t p0, p1;
        uint32_t ecx;
        FaultClass kind;
        const char16_t* message;
    };
    // For c0000005 the first parameter decides: 0 counts at any address, while 1 counts only below
    // 0x10000, so 0xffff is a null reference and 0x10000 is not. The message is the code in
    // lower-case hex; c0000006 adds its second parameter, and 80000003 adds ecx unless it is zero.
    // A fault of class None has an empty message.
    const Case cases[] = {
        {0xC0000005, 2, 0, 0x0, 0, FaultClass::NullReference, u"c0000005,0,0x0"},
        {0xC0000005, 2, 0, 0x12345678, 0, FaultClass::NullReference, u"c0000005,0,0x12345678"},  // any read
        {0xC0000005, 2, 1, 0xFFFF, 0, FaultClass::NullReference, u"c0000005,1,0xffff"},
        {0xC0000005, 2, 1, 0x10000, 0, FaultClass::None, u""},  // a wild write goes to the report
        {0xC0000005, 2, 8, 0x401000, 0, FaultClass::NullReference, u"c0000005,8,0x401000"},  // execute
        {0x80000003, 1, 0, 0, 0, FaultClass::Native, u"80000003"},
        {0x80000003, 1, 0, 0, 0xBEEF, FaultClass::Native, u"80000003 with 0xbeef"},
        {0xC0000006, 3, 0, 0x5000, 0, FaultClass::Native, u"c0000006 with 0x5000"},
        {0xC000001D, 0, 0, 0, 0, FaultClass::Native, u"c000001d"},
        {0xC0000026, 0, 0, 0, 0, FaultClass::Native, u"c0000026"},
        {0xC000008C, 0, 0, 0, 0, FaultClass::Native, u"c000008c"},
        {0xC0000095, 0, 0, 0, 0, FaultClass::Native, u"c0000095"},
        {0xC0000096, 0, 0, 0, 0, FaultClass::Native, u"c0000096"},
        {0xC000008D, 0, 0, 0, 0, FaultClass::Arithmetic, u"c000008d"},
        {0xC0000090, 0, 0, 0, 0, FaultClass::Arithmetic, u"c0000090"},
        {0xC0000094, 0, 0, 0, 0, FaultClass::Arithmetic, u"c0000094"},
        {0xC00000FD, 0, 0, 0, 0, FaultClass::None, u""},  // stack overflow
        {0xC0000097, 0, 0, 0, 0, FaultClass::None, u""},
        {0xEC5EBD11, 1, 0x1000, 0, 0, FaultClass::None, u""},  // the program's own failures
        {0xE06D7363, 3, 0, 0, 0, FaultClass::None, u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.code << " " << c.p1);
        FaultFacts facts;
        facts.code = c.code;
        facts.parameterCount = c.count;
        facts.parameters[0] = c.p0;
        facts.parameters[1] = c.p1;
        facts.ecx = c.ecx;
        const FaultDescription d = describeFault(facts);
        EXPECT_EQ(d.kind, c.kind);
        EXPECT_EQ(classifyFault(facts), c.kind);
        EXPECT_EQ(d.message, Text(c.message));
    }
}

TEST(FaultTranslation, AnAccessViolationWithoutParametersCountsAsARead) {
    FaultFacts facts;
    facts.code = 0xC0000005;
    EXPECT_EQ(describeFault(facts).message, u"c0000005,0,0x0");
}

// Output callback of the writer; context is the std::string given to the ReportWriter. It appends
// by length, so text may arrive in several chunks and need not end in a zero.
void collect(void* context, const char* bytes, size_t length) {
    static_cast<std::string*>(context)->append(bytes, length);
}

TEST(ReportWriter, NumbersTakeTheirDigitsAndLineEndFromTheFormat) {
    struct Case {
        const char* label;
        uint32_t value;
        Digits digits;
        LineEnd end;
        const char* expected;
    };
    // Eight pads with zeros to a fixed width, so 0x1A becomes 0000001A. Significant drops only
    // leading zeros and keeps one digit for zero itself.
    const Case cases[] = {
        {"Code: ", 0xC0000005, Digits::Eight, LineEnd::CrLf, "Code: C0000005\r\n"},
        {"Code: ", 0x1A, Digits::Eight, LineEnd::CrLf, "Code: 0000001A\r\n"},
        {"Code: ", 0, Digits::Eight, LineEnd::None, "Code: 00000000"},
        {"at @+0x", 0x1A2B, Digits::Significant, LineEnd::CrLf, "at @+0x1A2B\r\n"},
        {"at @+0x", 0, Digits::Significant, LineEnd::None, "at @+0x0"},
        {"x", 0xFFFFFFFF, Digits::Significant, LineEnd::None, "xFFFFFFFF"},
        {"x", 0x10000000, Digits::Significant, LineEnd::None, "x10000000"},  // inner zeros stay
        // The label is written as it is: a "0" or a line feed in it is text.
        {"10", 0x10, Digits::Eight, LineEnd::CrLf, "1000000010\r\n"},
        {"\r\n  ", 0x400000, Digits::Eight, LineEnd::None, "\r\n  00400000"},
        {"", 5, Digits::Significant, LineEnd::None, "5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        std::string out;
        ReportWriter w(collect, &out);
        w.number(c.label, c.value, c.digits, c.end);
        EXPECT_EQ(out, c.expected);
    }
}

TEST(ReportWriter, WritesDecimalsWithTheirSign) {
    // INT32_MIN is the critical row: its magnitude 2147483648 does not fit int32_t, so negating it
    // in that type would overflow.
    const std::pair<int32_t, const char*> cases[] = {
        {0, "0"}, {7, "7"}, {1001150, "1001150"}, {-42, "-42"}, {INT32_MIN, "-2147483648"}, {INT32_MAX, "2147483647"},
    };
    for (const auto& [value, expected] : cases) {
        std::string out;
        ReportWriter w(collect, &out);
        w.decimal(value);
        EXPECT_EQ(out, expected);
    }
}

TEST(ReportWriter, WritesUtf16AsUtf8) {
    struct Case {
        std::u16string text;
        std::string expected;
    };
    // One literal is split because a \x escape takes every hex digit that follows; joined, "\xBC"
    // would swallow the b and e of "ber". A lone surrogate becomes U+FFFD in three bytes and the
    // text after it goes on, as the "x" shows, while a valid pair joins into one four-byte
    // character.
    const Case cases[] = {
        {u"plain", "plain"},
        {u"\u00fcber",
         "\xC3\xBC"
         "ber"},
        {u"\u20ac", "\xE2\x82\xAC"},
        {u"\U0001F600", "\xF0\x9F\x98\x80"},
        {std::u16string(1, char16_t(0xD800)) + u"x", "\xEF\xBF\xBDx"},  // lone high surrogate
        {std::u16string(1, char16_t(0xDC00)), "\xEF\xBF\xBD"},
        {std::u16string(100, u'\u00e9'),
         [] {
             std::string s;
             for (int i = 0; i < 100; ++i) s += "\xC3\xA9";
             return s;
         }()},  // longer than one chunk
    };
    for (const Case& c : cases) {
        std::string out;
        ReportWriter w(collect, &out);
        w.utf8(c.text.data(), c.text.size());
        EXPECT_EQ(out, c.expected);
    }
}

// A stack of words at fixed addresses, for the frame-pointer chain.
struct FakeStack {
    std::map<uintptr_t, uint32_t> words;
    // An address without a word reads as 0. A zero return address prints no frame and a zero link
    // ends the chain, so tests need to list only the words that matter.
    static uint32_t read(void* context, uintptr_t address) {
        auto& words = static_cast<FakeStack*>(context)->words;
        auto it = words.find(address);
        return it == words.end() ? 0 : it->second;
    }
};

// Listed by ascending address, while reports print from the last entry to the first. The first
// range is also the program's own, given again as ownBase and ownSize.
const ReportModule kModules[] = {
    {0x400000, 0x20000, "kelvane.exe"},
    {0x7B000000, 0x100000, "kernel32.dll"},
    {0x7BC00000, 0x80000, "ntdll.dll"},
};

// Holds only what the reports have in common; each test adds the code and either processor facts
// or a failure. moduleCount stays 3 even where a test clears modules: the null pointer alone must
// leave the list out.
ReportInput baseInput() {
    ReportInput in;
    in.program = "kelvane";
    in.build = 1001150;
    in.platform = "win32_i386_ansi";
    in.threadId = 0x2C;
    in.ownBase = 0x400000;
    in.ownSize = 0x20000;
    in.modules = kModules;
    in.moduleCount = 3;
    return in;
}

TEST(EmergencyReport, ProcessorFaultWithRegistersChainAndModules) {
    FakeStack stack;
    // ebp 0x1000 → (0x1010, ret 0x401235) → (0x1020, ret 0x7B000011) → (0x1018: not above) stop.
    stack.words = {{0x1000, 0x1010}, {0x1004, 0x401235}, {0x1010, 0x1020}, {0x1014, 0x7B000011},
                   {0x1020, 0x1018}, {0x1024, 0x401999}, {0x1018, 0x1030}, {0x101C, 0x401777}};
    ReportInput in = baseInput();
    in.code = 0xC0000005;
    in.parameterCount = 2;
    in.parameters[0] = 1;
    in.parameters[1] = 0x12345678;
    in.registers = {0x1, 0x2, 0x3, 0x4, 0x5, 0x6, 0xFF0, 0x1000};
    in.exceptionAddress = 0x401100;
    in.stackLimit = 0x800;
    in.stackBase = 0x2000;
    in.readStack = FakeStack::read;
    in.stackContext = &stack;
    std::string out;
    ReportWriter w(collect, &out);
    writeReport(w, in);
    // Return addresses are printed less 1, which places them inside the call: 0x401235 becomes
    // @+0x1234. The exception address is printed as it is. The frame at 0x1020 still appears
    // before its link back to 0x1018 stops the walk, so 0x401777 is never reached. Only the
    // program's own module gives offsets, and module ranges end at base + size - 1.
    EXPECT_EQ(out,
              "LumoLRT emergency dump from kelvane (noHttpLog) 1001150\r\n"
              "======================\r\n"
              "In thread: 0000002C\r\n"
              "Exception code: C0000005\r\n"
              "Exception parameter: 00000001\r\n"
              "Exception parameter: 12345678\r\n"
              "EAX = 00000001  EBX = 00000002  ECX = 00000003  EDX = 00000004\r\n"
              "ESI = 00000005  EDI = 00000006  ESP = 00000FF0  EBP = 00001000\r\n"
              "  at @+0x1100\r\n"
              "  at @+0x1234\r\n"
              "  at 0x7B000010\r\n"
              "  at @+0x1998\r\n"
              "(Deobfuscation file: win32_i386_ansi:kelvane-1001150.lrtmap)\r\n"
              "List of loaded modules:\r\n"
              "  7BC00000..7BC7FFFF: ntdll.dll\r\n"
              "  7B000000..7B0FFFFF: kernel32.dll\r\n"
              "  00400000..0041FFFF: kelvane.exe = @\r\n");
}

TEST(EmergencyReport, FrameChainStopsAtABadFramePointer) {
    struct Case {
        const char* name;
        uintptr_t ebp;
        std::map<uintptr_t, uint32_t> words;
        int frames;  // frame lines after the exception address
    };
    // A frame pointer must be aligned, strictly above the stack limit and not beyond the base. It
    // points to the link, with the return address 4 bytes higher. A zero return does not end the
    // walk: from 0x1000 it goes on to 0x1010 and prints that frame. A bad link ends the walk only
    // after the current frame is printed, hence the 1 in the last row.
    const Case cases[] = {
        {"misaligned first", 0x1002, {{0x1002, 0}, {0x1006, 0x401000}}, 0},
        {"at the stack limit", 0x800, {{0x800, 0}, {0x804, 0x401000}}, 0},
        {"above the stack base", 0x2004, {}, 0},
        {"zero return skipped", 0x1000, {{0x1000, 0x1010}, {0x1004, 0}, {0x1010, 0}, {0x1014, 0x401010}}, 1},
        {"misaligned next", 0x1000, {{0x1000, 0x1011}, {0x1004, 0x401010}}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeStack stack;
        stack.words = c.words;
        ReportInput in = baseInput();
        in.code = 0xC0000094;
        in.registers.ebp = static_cast<uint32_t>(c.ebp);
        in.exceptionAddress = 0x7BC00010;
        in.stackLimit = 0x800;
        in.stackBase = 0x2000;
        in.readStack = FakeStack::read;
        in.stackContext = &stack;
        in.modules = nullptr;
        std::string out;
        ReportWriter w(collect, &out);
        writeReport(w, in);
        size_t lines = 0;
        for (size_t pos = out.find("  at "); pos != std::string::npos; pos = out.find("  at ", pos + 1)) ++lines;
        EXPECT_EQ(static_cast<int>(lines), 1 + c.frames) << out;
        // Without a module list the report ends with the deobfuscation line.
        const std::string last = "lrtmap)\r\n";
        EXPECT_EQ(out.substr(out.size() - last.size()), last);
    }
}

TEST(EmergencyReport, ProgramFailureWithMessageTraceAndFaultModule) {
    const char16_t message[] = u"Escaped \u00fcber";
    // Unlike return addresses from the frame-pointer walk, trace frames are printed unchanged:
    // 0x401500 gives @+0x1500. The first one also marks its module with "<- here is", as this test
    // sets no exception address.
    const uintptr_t frames[] = {0x7B000020, 0x401500};
    ReportFailure failure;
    failure.classNumber = 1042;
    failure.message = message;
    failure.messageLength = std::char_traits<char16_t>::length(message);
    failure.hasTrace = true;
    failure.frames = frames;
    failure.frameCount = 2;
    ReportInput in = baseInput();
    in.code = 0xEC5EBD11;
    // Only pointers are stored here, so the failure, its message and its frames must live until
    // writeReport() returns. With a failure set, the class line, message and trace take the place
    // of the registers.
    in.failure = &failure;
    std::string out;
    ReportWriter w(collect, &out);
    writeReport(w, in);
    EXPECT_EQ(out,
              "LumoLRT emergency dump from kelvane (noHttpLog) 1001150\r\n"
              "======================\r\n"
              "In thread: 0000002C\r\n"
              "Exception code: EC5EBD11\r\n"
              "quenbrook.LRT1042\r\n"
              "Escaped \xC3\xBC"
              "ber\r\n"
              "  at 0x7B000020\r\n"
              "  at @+0x1500\r\n"
              "(Deobfuscation file: win32_i386_ansi:kelvane-1001150.lrtmap)\r\n"
              "List of loaded modules:\r\n"
              "  7BC00000..7BC7FFFF: ntdll.dll\r\n"
              "  7B000000..7B0FFFFF: kernel32.dll <- here is 7B000020\r\n"
              "  00400000..0041FFFF: kelvane.exe = @\r\n");
}

TEST(EmergencyReport, ProgramFailureLeavesOutWhatItDoesNotHave) {
    struct Case {
        const char* name;
        bool outOfMemory;
        bool withMessage;
        bool hasTrace;
        const char* body;  // what follows the class line
    };
    // The flags decide, not the data: the first row has a message that must not appear, and the
    // last has a frame that must not be printed. Without a trace the line naming the map file goes
    // too.
    const Case cases[] = {
        {"out of memory hides its message", true, true, true,
         "  at @+0x10\r\n(Deobfuscation file: p:prog-7.lrtmap)\r\n"},
        {"no message", false, false, true, "  at @+0x10\r\n(Deobfuscation file: p:prog-7.lrtmap)\r\n"},
        {"no trace", false, true, false, "Out of memory!\r\n"},
    };
    const char16_t message[] = u"Out of memory!";
    const uintptr_t frames[] = {0x400010};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReportFailure failure;
        failure.classNumber = 1050;
        failure.outOfMemory = c.outOfMemory;
        if (c.withMessage) {
            failure.message = message;
            failure.messageLength = 14;
        }
        failure.hasTrace = c.hasTrace;
        failure.frames = frames;
        failure.frameCount = 1;
        ReportInput in = baseInput();
        in.program = "prog";
        in.build = 7;
        in.platform = "p";
        in.code = 0xEC5EBD11;
        in.failure = &failure;
        // Even without a module list 0x400010 becomes @+0x10, because the program's own range
        // comes from ownBase and ownSize.
        in.modules = nullptr;
        std::string out;
        ReportWriter w(collect, &out);
        writeReport(w, in);
        const std::string head =
            "LumoLRT emergency dump from prog (noHttpLog) 7\r\n======================\r\n"
            "In thread: 0000002C\r\nException code: EC5EBD11\r\nquenbrook.LRT1050\r\n";
        EXPECT_EQ(out, head + c.body);
    }
}

TEST(EmergencyReport, ModuleNamesAreCutAtFiftyCharacters) {
    const std::string longName(60, 'm');
    const ReportModule modules[] = {{0x10000000, 0x1000, longName.c_str()}};
    ReportInput in = baseInput();
    in.code = 0xC0000094;
    // The address lies in the listed module, so the marker must follow the shortened name and not
    // be cut off with it.
    in.exceptionAddress = 0x10000010;
    in.modules = modules;
    in.moduleCount = 1;
    std::string out;
    ReportWriter w(collect, &out);
    writeReport(w, in);
    EXPECT_NE(out.find("  10000000..10000FFF: " + std::string(50, 'm') + " <- here is 10000010\r\n"), std::string::npos)
        << out;
}

TEST(ReportFile, TheNtPathOfTheReportInEveryFormOfDirectory) {
    struct Case {
        std::u16string directory;
        std::u16string expected;
    };
    const Case cases[] = {
        {u"C:\\work\\dir", u"\\??\\C:\\work\\dir\\tmp-lrt.err"},
        {u"C:\\", u"\\??\\C:\\tmp-lrt.err"},
        {u"Z:\\tmp\\run\\", u"\\??\\Z:\\tmp\\run\\tmp-lrt.err"},
        {u"\\\\server\\share\\dir", u"\\??\\UNC\\server\\share\\dir\\tmp-lrt.err"},
        {u"\\\\server\\share\\", u"\\??\\UNC\\server\\share\\tmp-lrt.err"},
        {u"\\\\?\\C:\\a very\\long path", u"\\??\\C:\\a very\\long path\\tmp-lrt.err"},
        {u"\\\\?\\UNC\\server\\share", u"\\??\\UNC\\server\\share\\tmp-lrt.err"},
        {u"\\\\.\\D:\\x", u"\\??\\D:\\x\\tmp-lrt.err"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.directory.begin(), c.directory.end()));
        char16_t out[128];
        // The filler proves that the zero found at out[n] was written by the call and was not
        // there before.
        std::fill(std::begin(out), std::end(out), u'#');
        const size_t n = reportFileNtPath(c.directory.data(), c.directory.size(), out, 128);
        EXPECT_EQ(std::u16string(out, n), c.expected);
        EXPECT_EQ(out[n], u'\0');
    }
}

TEST(ReportFile, ThePathIsRefusedWhenItDoesNotFitAndMayBeBuiltInPlace) {
    const std::u16string directory = u"C:\\dir";  // gives 22 code units
    char16_t out[64];
    EXPECT_EQ(reportFileNtPath(directory.data(), 0, out, 64), 0u);
    EXPECT_EQ(reportFileNtPath(directory.data(), directory.size(), out, 22), 0u) << "no room for the zero";
    EXPECT_EQ(reportFileNtPath(directory.data(), directory.size(), out, 23), 22u);
    // Read into the same room, behind where the path begins.
    for (size_t at : {size_t{0}, size_t{2}, size_t{8}, size_t{16}}) {
        SCOPED_TRACE(at);
        char16_t room[64] = {};
        const std::u16string share = u"\\\\srv\\s";
        std::copy(share.begin(), share.end(), room + at);
        const size_t n = reportFileNtPath(room + at, share.size(), room, 64);
        EXPECT_EQ(std::u16string(room, n), u"\\??\\UNC\\srv\\s\\tmp-lrt.err");
    }
}

}  // namespace
}  // namespace kelvane::faults
