/*
 * Serialises a dialog description into the byte layout that the dialog manager reads. The maker
 * functions fill in DialogControl values, the caller adds them to a DialogTemplate, and bytes()
 * writes the header, the optional font block and then the controls in the order they were added.
 * Each call to bytes() uses a fresh TemplateWriter and leaves the template unchanged, so it can be
 * repeated.
 */
#include "ui/dialog_template.h"

#include "core/failure.h"

namespace kelvane::ui {

namespace {

class TemplateWriter {
public:
    TemplateWriter() { bytes_.reserve(128); }

    void u8(uint8_t v) { bytes_.push_back(v); }
    // Low byte first whatever the host's byte order: 0x1234 becomes 34 12.
    void u16(uint16_t v) {
        u8(static_cast<uint8_t>(v & 0xFF));
        u8(static_cast<uint8_t>(v >> 8));
    }
    void i16(int16_t v) { u16(static_cast<uint16_t>(v)); }
    void u32(uint32_t v) {
        u16(static_cast<uint16_t>(v & 0xFFFF));
        u16(static_cast<uint16_t>(v >> 16));
    }
    // An empty text writes just the two zero bytes of its terminator.
    void text(TextView t) {
        for (char16_t c : t) u16(static_cast<uint16_t>(c));
        u16(0);
    }
    void name(const TemplateName& n) {
        if (const auto* ordinal = std::get_if<uint16_t>(&n)) {
            // 0xFFFF tells the reader that an ordinal follows instead of text: Button is written
            // as FF FF 80 00.
            u16(0xFFFF);
            u16(*ordinal);
        } else {
            text(std::get<Text>(n));
        }
    }
    // Pads relative to the start of the buffer, so the boundaries hold in memory only if the
    // finished bytes are themselves placed at a 4-byte aligned address.
    void align4() {
        while (bytes_.size() % 4 != 0) u8(0);
    }
    void raw(const std::vector<uint8_t>& b) { bytes_.insert(bytes_.end(), b.begin(), b.end()); }

    std::vector<uint8_t> take() { return std::move(bytes_); }

private:
    std::vector<uint8_t> bytes_;
};

DialogControl makeControl(TemplateName windowClass, std::optional<TemplateName> title, int32_t id, uint32_t style) {
    DialogControl c;
    c.windowClass = std::move(windowClass);
    c.title = std::move(title);
    c.id = id;
    c.style = style;
    return c;
}

}  // namespace

DialogControl pushButton(int32_t id, Text text) {
    return makeControl(ControlClass::Button, TemplateName(std::move(text)), id, 0x50010000u);
}

DialogControl defaultButton(int32_t id, Text text) {
    return makeControl(ControlClass::Button, TemplateName(std::move(text)), id, 0x50010001u);
}

DialogControl staticText(int32_t id, Text text) {
    return makeControl(ControlClass::Static, TemplateName(std::move(text)), id, 0x50000020u);
}

DialogControl richEdit(int32_t id, uint32_t styleBits) {
    return makeControl(TemplateName(Text(kRichEditClass)), std::nullopt, id, styleBits | 0x50000000u);
}

DialogTemplate::DialogTemplate(Text title, uint32_t style) : title_(std::move(title)), style_(style) {}

// The dialog manager reads a font block exactly when DS_SETFONT is set; with DS_FIXEDSYS
// alone it would take the font bytes for the first control and fail to create it.
bool DialogTemplate::hasFontBlock() const {
    return (style_ & DialogStyle::SetFont) != 0;
}

std::vector<uint8_t> DialogTemplate::bytes() const {
    // Checked before the cast to 16 bits, which would turn 65536 controls into a count of 0.
    if (controls_.size() > 0xFFFF) {
        throw RangeFailure(u"Too many dialog controls: " + decimalText(static_cast<int64_t>(controls_.size())));
    }
    TemplateWriter w;
    w.u16(1);
    w.u16(0xFFFF);
    w.u32(helpId_);
    w.u32(extendedStyle_);
    w.u32(style_);
    w.u16(static_cast<uint16_t>(controls_.size()));
    // Position and size are left at 0 because placeDialog sizes and centres the window once it
    // exists.
    w.i16(0);
    w.i16(0);
    w.i16(0);
    w.i16(0);
    w.u16(0);  // no menu
    w.u16(0);  // the default dialog class
    w.text(title_);
    if (hasFontBlock()) {
        w.u16(pointSize_);
        w.u16(weight_);
        w.u8(italic_);
        w.u8(charset_);
        w.text(typeface_);
    }
    for (const DialogControl& c : controls_) {
        if (c.extra.size() > 0xFFFF) {
            throw RangeFailure(u"Dialog control creation data too long: " +
                               decimalText(static_cast<int64_t>(c.extra.size())));
        }
        // The header takes 30 bytes up to the title. Without a font block, the title "Hey" adds 8,
        // giving 38, so two zero bytes move the first control to offset 40.
        w.align4();
        w.u32(c.helpId);
        w.u32(c.extendedStyle);
        w.u32(c.style);
        w.i16(c.x);
        w.i16(c.y);
        w.i16(c.cx);
        w.i16(c.cy);
        w.u32(static_cast<uint32_t>(c.id));
        w.name(c.windowClass);
        if (c.title) {
            w.name(*c.title);
        } else {
            w.u16(0);
        }
        // The count is written even when it is 0, since the reader expects the field after each
        // title.
        w.u16(static_cast<uint16_t>(c.extra.size()));
        w.raw(c.extra);
    }
    w.align4();
    return w.take();
}

}  // namespace kelvane::ui
