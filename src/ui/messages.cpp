/*
 * Logs a localized message and obtains an answer to it, either from the box callback or, in a
 * silent run, from the caller's preset value. Formatting and logging come before the silent check,
 * so the log holds the text in both cases.
 */
#include "ui/messages.h"

#include "core/log.h"

namespace kelvane::ui {

Text messageBoxResultName(int32_t result) {
    switch (result) {
        case MessageBoxResult::Ok:
            return u"Ok";
        case MessageBoxResult::Cancel:
            return u"Cancel";
        case MessageBoxResult::Retry:
            return u"Retry";
        case MessageBoxResult::Yes:
            return u"Yes";
        case MessageBoxResult::No:
            return u"No";
        // Abort and Ignore also land here and are logged as "3" and "5".
        default:
            return decimalText(result);
    }
}

int32_t showMessageThrough(const InstallerContext& context, const LocalizedText& message, uint32_t type,
                           int32_t silentAnswer, const MessageBoxCall& box) {
    const Text text = message.format(context.texts);
    log(LogMessage(u"Shows messages box " + message.textForm() + u" localized " + text), Level::Info);
    if (context.silent) {
        log(LogMessage(u"Does not show messagebox anyway as we are silent - consider user to have selected " +
                       decimalText(silentAnswer)),
            Level::Info);
        return silentAnswer;
    }
    const Text caption = LocalizedText::installDialogCaption(context.groupName).format(context.texts);
    // If the callback throws, no result line is logged.
    const int32_t result = box(text, caption, type);
    log(LogMessage(u"Return values from message box was " + messageBoxResultName(result)), Level::Info);
    return result;
}

}  // namespace kelvane::ui
