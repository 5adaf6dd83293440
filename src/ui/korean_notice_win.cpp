/*
 * Asks a two-button question in a modal dialog and reduces the answer to a bool. show() hands the
 * template to showModal, which calls init() to build the layout and then command() for button
 * presses until endDialog supplies the result. Only the value 1 counts as consent.
 */
#include "ui/korean_notice_win.h"

#include "ui/dialog_icon_win.h"

namespace kelvane::ui {

namespace {
constexpr char16_t kNoticeText[] =
    u"Quenbrook \uC2A4\uD2B8\uB9AC\uBC0D \uC11C\uBE44\uC2A4 \uD504\uB85C\uADF8\uB7A8 \uC124\uCE58\uB97C "
    u"\uC644\uB8CC\uD588\uC2B5\uB2C8\uB2E4.\n"
    u"\uB77C\uC774\uBE0C \uC911\uACC4\uB97C \uBCF4\uC2DC\uB824\uBA74 Microsoft Silverlight 2.0\uB3C4 "
    u"\uD568\uAED8 \uC124\uCE58\uD558\uC154\uC57C \uD569\uB2C8\uB2E4.\n"
    u"\uC774\uC5B4\uC11C \uC124\uCE58\uD558\uC2DC\uACA0\uC2B5\uB2C8\uAE4C?";
constexpr char16_t kInstallLabel[] = u"\uC124\uCE58\uD558\uAE30";
constexpr char16_t kCancelLabel[] = u"\uCDE8\uC18C";
}  // namespace

DialogTemplate KoreanNoticeDialog::buildTemplate() const {
    DialogTemplate t(caption_, kStyle);
    t.add(staticText(kText, kNoticeText));
    t.add(defaultButton(kInstall, kInstallLabel));
    t.add(pushButton(kCancel, kCancelLabel));
    return t;
}

bool KoreanNoticeDialog::show() {
    return showModal(*this, buildTemplate(), nullptr) == 1;
}

intptr_t KoreanNoticeDialog::init() {
    setDialogIconOrWarn(*this);

    auto buttons = std::make_shared<Row>();
    // The two zero-length stretching gaps share the spare width equally and so centre the buttons:
    // in dialog units, 285 less 50 + 5 + 50 leaves 180, which is 90 on each side.
    buttons->addGap(0, true);
    buttons->add(controlItemInDialogUnits(*this, kInstall, 50, 14));
    buttons->addGap(dialogUnitsToPixelWidth(*this, 5), false);
    buttons->add(controlItemInDialogUnits(*this, kCancel, 50, 14));
    buttons->addGap(0, true);

    auto column = std::make_shared<Column>();
    column->add(controlItemInDialogUnits(*this, kText, 285, 32));
    column->add(buttons);

    auto root = std::make_shared<Margin>(column, dialogUnitsToPixelWidth(*this, 8), dialogUnitsToPixelHeight(*this, 8));
    // The style must be the one the template was built with, or the window would be sized for a
    // different frame.
    placeDialog(*this, kInstall, kStyle, root);
    return 0;
}

void KoreanNoticeDialog::command(int32_t controlId) {
    if (controlId == kInstall) {
        endDialog(*this, 1);
    } else if (controlId == kCancel || controlId == IDCANCEL) {
        endDialog(*this, 2);
    }
}

}  // namespace kelvane::ui
