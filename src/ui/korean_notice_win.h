// The Korean notice shown after installation: it says that live broadcasts also need
// Microsoft Silverlight 2.0 and offers to install it. A fixed-size dialog with the two
// buttons centred below the text. The texts are fixed in the program.
#pragma once

#include "ui/dialog_win.h"

namespace kelvane::ui {

class KoreanNoticeDialog : public DialogWindow {
public:
    static constexpr int32_t kText = 10;
    static constexpr int32_t kInstall = 11;
    static constexpr int32_t kCancel = 12;
    // As the licence dialog's style but without thick frame and maximize box.
    static constexpr uint32_t kStyle = 0x90C800C8u;

    explicit KoreanNoticeDialog(Text caption) : caption_(std::move(caption)) {}

    // Shows the notice (no owner); true when the user chose Install. Cancel, Escape and
    // the close box give false. Raises OsFailure when it cannot be shown.
    bool show();

    DialogTemplate buildTemplate() const;

protected:
    void command(int32_t controlId) override;
    intptr_t init() override;

private:
    Text caption_;
};

}  // namespace kelvane::ui
