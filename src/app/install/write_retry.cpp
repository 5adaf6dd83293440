#include "app/install/write_retry.h"

#include "core/failure.h"
#include "core/log.h"
#include "support/strings.h"
#include "ui/message_box_codes.h"

namespace kelvane::app {

FailedWrite askAfterFailedWrite(const ShowMessage& show, TextView path, const IoFailure& failure, TextView logGroup) {
    namespace Answer = ui::MessageBoxResult;
    log(u"When writing file " + Text(path) + u": " + failure.text(), Level::Info, Text(logGroup));
    const int32_t answer = show(LocalizedText::errorWritingFile(path, messageWithoutSubject(failure)),
                                ui::MessageBoxType::AbortRetryIgnore, Answer::Abort);
    if (answer == Answer::Retry) return FailedWrite::Retry;
    if (answer == Answer::Ignore) return FailedWrite::Skip;
    return FailedWrite::Stop;
}

}  // namespace kelvane::app
