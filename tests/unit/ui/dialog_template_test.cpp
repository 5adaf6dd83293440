/*
 * Builds dialog templates in memory and checks the bytes against the Windows DLGTEMPLATEEX layout.
 * A DialogTemplate collects controls made by the maker functions, and bytes() turns them into a
 * header, menu, class and title, an optional font block, and controls that each start on a
 * four-byte boundary. Fixed offsets in the tests follow from that order, while controlOffsets
 * walks the bytes when text lengths vary.
 */
#include "ui/dialog_template.h"

#include <gtest/gtest.h>

#include "core/failure.h"

namespace kelvane::ui {
namespace {

// Reads little-endian, so the bytes C8 00 give 0x00C8. `at` throws beyond the end, which makes a
// template that is too short fail the test instead of reading stray memory.
uint16_t u16At(const std::vector<uint8_t>& b, size_t at) {
    return static_cast<uint16_t>(b.at(at) | (b.at(at + 1) << 8));
}

uint32_t u32At(const std::vector<uint8_t>& b, size_t at) {
    // C8 00 CD 90 gives 0x00C8 and 0x90CD, joined to 0x90CD00C8. The upper half is widened first
    // because shifting it as a signed int could overflow.
    return u16At(b, at) | (uint32_t{u16At(b, at + 2)} << 16);
}

TEST(DialogTemplateBytes, ResizableDialogWithTwoControlsMatchesGoldenBytes) {
    DialogTemplate t(u"Abc", 0x90CD00C8u);
    t.setExtendedStyle(0x8);
    t.add(pushButton(14, u"OK"));
    // The maker adds 0x50000000 to the style it is given, so 0x00A10804 appears below as
    // 0x50A10804.
    t.add(richEdit(13, 0x00A10804u));

    // clang-format off
    const std::vector<uint8_t> expected = {
        // DLGTEMPLATEEX: version 1, signature, help id, extended style, style, 2 items, x y cx cy
        0x01, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0xC8, 0x00, 0xCD, 0x90,
        0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        // no menu, default class, title "Abc"
        0x00, 0x00, 0x00, 0x00, 'A', 0x00, 'b', 0x00, 'c', 0x00, 0x00, 0x00,
        // font: 8 pt, weight 0, not italic, charset 1, "MS Shell Dlg"
        0x08, 0x00, 0x00, 0x00, 0x00, 0x01, 'M', 0x00, 'S', 0x00, ' ', 0x00, 'S', 0x00, 'h', 0x00, 'e', 0x00,
        'l', 0x00, 'l', 0x00, ' ', 0x00, 'D', 0x00, 'l', 0x00, 'g', 0x00, 0x00, 0x00,
        // padding to offset 72
        0x00, 0x00,
        // push button: help id, extended style, style 0x50010000, x y cx cy, id 14
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x50, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x0E, 0x00, 0x00, 0x00,
        // class ordinal 0x0080, title "OK", no extra data
        0xFF, 0xFF, 0x80, 0x00, 'O', 0x00, 'K', 0x00, 0x00, 0x00, 0x00, 0x00,
        // rich edit: style 0x50A10804, id 13
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x08, 0xA1, 0x50, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x0D, 0x00, 0x00, 0x00,
        // class "RichEdit20A", empty title, no extra data
        'R', 0x00, 'i', 0x00, 'c', 0x00, 'h', 0x00, 'E', 0x00, 'd', 0x00, 'i', 0x00, 't', 0x00, '2', 0x00,
        '0', 0x00, 'A', 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    };
    // clang-format on
    EXPECT_EQ(t.bytes(), expected);
}

// Pairs a dialog style with whether it must bring a font block. Bit 0x40 (DS_SETFONT) decides.
struct FontCase {
    uint32_t style;
    bool fontBlock;
};

class DialogTemplateFont : public ::testing::TestWithParam<FontCase> {};

TEST_P(DialogTemplateFont, FontBlockFollowsTheTitleOnlyWithAFontStyle) {
    DialogTemplate t(u"T", GetParam().style);
    std::vector<uint8_t> b = t.bytes();
    // Header 26 bytes, menu and class 4, title "T" 4: a font block starts at 34.
    const size_t afterTitle = 34;
    if (GetParam().fontBlock) {
        // The block takes 6 bytes for size, weight, italic and charset, then 26 for the 12 letters
        // of "MS Shell Dlg" and their terminator.
        ASSERT_GE(b.size(), afterTitle + 6 + 26);
        EXPECT_EQ(u16At(b, afterTitle), 8);  // point size
        EXPECT_EQ(b[afterTitle + 5], 1);     // charset
        EXPECT_EQ(u16At(b, afterTitle + 6), u'M');
        // 34 + 6 + 26 = 66, padded to 68.
        EXPECT_EQ(b.size(), 68u);
    } else {
        EXPECT_EQ(b.size(), 36u);  // header and title, padded to 4
    }
}

// 0xC8 contains the bit 0x40, while 0x80 and 0x08 do not; the other style bits make no difference.
INSTANTIATE_TEST_SUITE_P(Styles, DialogTemplateFont,
                         ::testing::Values(FontCase{0x90CD00C8u, true}, FontCase{0x90C800C8u, true},
                                           FontCase{0x00000040u, true}, FontCase{0x80C80080u, false},
                                           FontCase{0x80C80008u, false},  // DS_FIXEDSYS alone
                                           FontCase{0x00000000u, false}));

// Walks the controls of template bytes without a font block and returns each control's offset.
std::vector<size_t> controlOffsets(const std::vector<uint8_t>& b) {
    // Skips the 26-byte header and one word each for the absent menu and the default class, so the
    // walk starts at the title. A font block would be misread as controls.
    size_t at = 30;
    while (u16At(b, at) != 0) at += 2;
    at += 2;
    std::vector<size_t> offsets;
    // The item count follows version, signature, help id, extended style and style: 2 + 2 + 4 + 4
    // + 4 = 16.
    const uint16_t count = u16At(b, 16);
    // Moves past a class or title in either form: the marker 0xFFFF with a number takes 4 bytes,
    // text runs up to and including its zero unit.
    auto skipName = [&](size_t& p) {
        if (u16At(b, p) == 0xFFFF) {
            p += 4;
        } else {
            while (u16At(b, p) != 0) p += 2;
            p += 2;
        }
    };
    for (uint16_t i = 0; i < count; ++i) {
        // Rounds up to a multiple of four: 38 becomes 40, and 40 stays.
        at = (at + 3) & ~size_t{3};
        offsets.push_back(at);
        at += 24;
        skipName(at);
        skipName(at);
        // The count word covers only the extra bytes, not itself.
        at += 2 + u16At(b, at);
    }
    return offsets;
}

TEST(DialogTemplateBytes, EveryControlStartsOnAFourByteBoundaryWhateverTheTextLengths) {
    // The title ends at 32, 34, 36 or 38, so the first control is tried both with and without
    // padding before it.
    for (size_t titleLength = 0; titleLength < 4; ++titleLength) {
        SCOPED_TRACE(titleLength);
        DialogTemplate t(Text(titleLength, u'x'), 0x80C80080u);
        t.add(staticText(1, u"a"));
        t.add(staticText(2, u"ab"));
        DialogControl withExtra = pushButton(3, u"abc");
        // An odd number of bytes ends this control off even a two-byte boundary, so the next one
        // needs three bytes of padding.
        withExtra.extra = {0xAA, 0xBB, 0xCC};
        t.add(withExtra);
        t.add(richEdit(4, 0));
        std::vector<uint8_t> b = t.bytes();

        EXPECT_EQ(b.size() % 4, 0u);
        std::vector<size_t> offsets = controlOffsets(b);
        ASSERT_EQ(offsets.size(), 4u);
        for (size_t i = 0; i < offsets.size(); ++i) {
            EXPECT_EQ(offsets[i] % 4, 0u);
            // Ids were given as 1 to 4 in order, so a match also proves that the walk landed on
            // real control starts.
            EXPECT_EQ(u32At(b, offsets[i] + 20), i + 1) << "control id at its offset";
        }
    }
}

TEST(DialogTemplateBytes, ExtraDataIsCountedAndCopiedAfterTheTitle) {
    DialogTemplate t(u"", 0);
    DialogControl c = staticText(7, u"");
    c.extra = {0x01, 0x02, 0x03};
    t.add(c);
    std::vector<uint8_t> b = t.bytes();
    // Header 26, menu/class/title 6 = 32; control: 24 fixed, class 4, title 2, count 2.
    ASSERT_EQ(b.size(), 32u + 24 + 4 + 2 + 2 + 3 + 1);
    // The count comes after the 24 fixed bytes, the 4-byte class and the 2-byte empty title.
    EXPECT_EQ(u16At(b, 32 + 30), 3);
    EXPECT_EQ(b[32 + 32], 0x01);
    EXPECT_EQ(b[32 + 34], 0x03);
    EXPECT_EQ(b[32 + 35], 0x00);  // padding
}

TEST(DialogTemplateBytes, OrdinalTitleIsWrittenAsMarkerAndNumber) {
    DialogTemplate t(u"", 0);
    DialogControl c = staticText(7, u"");
    // The number replaces the text, so the title takes 4 bytes whatever its value.
    c.title = TemplateName(uint16_t{10000});
    t.add(c);
    std::vector<uint8_t> b = t.bytes();
    EXPECT_EQ(u16At(b, 32 + 24), 0xFFFF);  // class: Static ordinal
    EXPECT_EQ(u16At(b, 32 + 26), 0x0082);
    EXPECT_EQ(u16At(b, 32 + 28), 0xFFFF);  // title: resource ordinal
    EXPECT_EQ(u16At(b, 32 + 30), 10000);
}

TEST(DialogTemplateBytes, NonAsciiTitleIsWrittenAsUtf16Units) {
    DialogTemplate t(u"\uC124\uCE58", 0);
    std::vector<uint8_t> b = t.bytes();
    // The title begins at 30, and each of these characters is a single UTF-16 unit.
    EXPECT_EQ(u16At(b, 30), 0xC124);
    EXPECT_EQ(u16At(b, 32), 0xCE58);
    EXPECT_EQ(u16At(b, 34), 0);
}

TEST(DialogTemplateBytes, ExtraDataLongerThanItsCountCanHoldIsRefused) {
    DialogTemplate t(u"", 0);
    DialogControl c = staticText(1, u"");
    // One more than the 65535 that the 16-bit count can hold; cut to 16 bits it would read as 0.
    // add accepts the control, and the failure comes when the bytes are built.
    c.extra.resize(0x10000);
    t.add(c);
    EXPECT_THROW(t.bytes(), RangeFailure);
}

struct MakerCase {
    const char* name;
    DialogControl control;
    uint16_t classOrdinal;  // 0: the rich-edit class name
    uint32_t style;
};

TEST(DialogControlMakers, MakersGiveTheirClassAndStyle) {
    const MakerCase cases[] = {
        {"push button", pushButton(15, u"Decline"), ControlClass::Button, 0x50010000u},
        {"default button", defaultButton(14, u"Accept"), ControlClass::Button, 0x50010001u},
        {"static text", staticText(10, u"Text"), ControlClass::Static, 0x50000020u},
        {"rich edit", richEdit(13, 0x00A10804u), 0, 0x50A10804u},
    };
    for (const MakerCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The makers share 0x50000000, which is child and visible; the remaining bits come from
        // the control kind or the caller.
        EXPECT_EQ(c.control.style, c.style);
        if (c.classOrdinal != 0) {
            // std::get throws if the class is held as text, so the wrong form fails the test too.
            EXPECT_EQ(std::get<uint16_t>(c.control.windowClass), c.classOrdinal);
            ASSERT_TRUE(c.control.title.has_value());
        } else {
            EXPECT_EQ(std::get<Text>(c.control.windowClass), u"RichEdit20A");
            // No title is stored here, yet the template still writes an empty one, as the golden
            // bytes show.
            EXPECT_FALSE(c.control.title.has_value());
        }
    }
}

}  // namespace
}  // namespace kelvane::ui
