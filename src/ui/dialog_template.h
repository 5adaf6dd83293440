// A dialog described in code and turned into the bytes of an in-memory extended dialog
// template, the form DialogBoxIndirectParamW takes. Portable: no Win32 here.
//
// Byte map (little-endian; every control starts on a 4-byte boundary; total length is a
// multiple of 4):
//
//   DLGTEMPLATEEX   u16 dlgVer = 1, u16 signature = 0xFFFF, u32 helpId, u32 exStyle,
//                   u32 style, u16 cDlgItems, i16 x, y, cx, cy,
//                   menu "" (u16 0), class "" (u16 0), title (UTF-16 + u16 0)
//   font block      only when the style has DS_SETFONT (0x40):
//                   u16 pointSize, u16 weight, u8 italic, u8 charset, typeface + u16 0
//   per control     pad to 4, DLGITEMTEMPLATEEX: u32 helpId, u32 exStyle, u32 style,
//                   i16 x, y, cx, cy, u32 id, class, title, u16 extraCount, extra bytes
//
// A class or title given as an ordinal is written as 0xFFFF followed by the ordinal; a
// text as its UTF-16 units and a terminating 0; a control without title as "" (u16 0).
#pragma once

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "core/text.h"

namespace kelvane::ui {

// A window class or title: a predefined ordinal or a text.
using TemplateName = std::variant<uint16_t, Text>;

namespace ControlClass {
inline constexpr uint16_t Button = 0x0080;
inline constexpr uint16_t Static = 0x0082;
}  // namespace ControlClass

// The ANSI rich-edit class of Riched20.dll. The ANSI class is deliberate: its
// WM_SETTEXT recognises a text starting "{\rtf" and renders it as rich text.
inline constexpr char16_t kRichEditClass[] = u"RichEdit20A";

namespace DialogStyle {
inline constexpr uint32_t FixedSys = 0x08;  // DS_FIXEDSYS
inline constexpr uint32_t SetFont = 0x40;   // DS_SETFONT
}  // namespace DialogStyle

struct DialogControl {
    TemplateName windowClass;
    std::optional<TemplateName> title;  // absent: written as the empty text
    int32_t id = 0;
    uint32_t style = 0;
    uint32_t extendedStyle = 0;
    uint32_t helpId = 0;
    int16_t x = 0, y = 0, cx = 0, cy = 0;  // the layout places controls later
    std::vector<uint8_t> extra;            // creation data; its length is the extra count
};

// The makers the installer's dialogs use.
DialogControl pushButton(int32_t id, Text text);         // Button, 0x50010000
DialogControl defaultButton(int32_t id, Text text);      // Button, 0x50010001
DialogControl staticText(int32_t id, Text text);         // Static, 0x50000020
DialogControl richEdit(int32_t id, uint32_t styleBits);  // "RichEdit20A", bits | 0x50000000, no text

class DialogTemplate {
public:
    // Typeface "MS Shell Dlg", 8 points, weight 0, not italic, charset 1; help id,
    // extended style, position and size 0.
    DialogTemplate(Text title, uint32_t style);

    void setExtendedStyle(uint32_t exStyle) { extendedStyle_ = exStyle; }
    void add(DialogControl control) { controls_.push_back(std::move(control)); }

    const Text& title() const { return title_; }
    uint32_t style() const { return style_; }
    uint32_t extendedStyle() const { return extendedStyle_; }
    const std::vector<DialogControl>& controls() const { return controls_; }

    // True when the template carries the font block.
    bool hasFontBlock() const;

    // The template bytes as laid out above. Throws RangeFailure when there are more
    // controls than the 16-bit count can hold or an extra block longer than 65535 bytes.
    std::vector<uint8_t> bytes() const;

private:
    Text title_;
    uint32_t style_;
    uint32_t extendedStyle_ = 0;
    uint32_t helpId_ = 0;
    Text typeface_ = u"MS Shell Dlg";
    uint16_t pointSize_ = 8;
    uint16_t weight_ = 0;
    uint8_t italic_ = 0;
    uint8_t charset_ = 1;
    std::vector<DialogControl> controls_;
};

}  // namespace kelvane::ui
