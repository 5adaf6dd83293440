// The answer to a failed write of a file or a shortcut.
#include "app/install/write_retry.h"

#include <gtest/gtest.h>

#include "capture_sender.h"
#include "core/failure.h"
#include "ui/message_box_codes.h"

namespace kelvane::app {
namespace {

using kelvane::testing::ScopedLogCapture;
namespace Answer = ui::MessageBoxResult;

// The log group of the entry whose text begins with `start`; "-" when there is none.
Text groupOf(const ScopedLogCapture& capture, TextView start) {
    for (const LogEntry& entry : capture.entries()) {
        if (entry.message.textForm().starts_with(start)) return entry.group;
    }
    return u"-";
}

TEST(FailedWriteAnswer, AbortRetryIgnoreDecideWhatFollows) {
    const std::pair<int32_t, FailedWrite> cases[] = {
        {Answer::Retry, FailedWrite::Retry},
        {Answer::Ignore, FailedWrite::Skip},
        {Answer::Abort, FailedWrite::Stop},
        {Answer::Cancel, FailedWrite::Stop},
        {0, FailedWrite::Stop},  // the box was closed without an answer
    };
    const FileOpenError failure(Text(u"C:\\d\\a.dll"), 32, Text(u"The process cannot access the file"),
                                u"[32] The process cannot access the file");
    for (const auto& [answer, expected] : cases) {
        SCOPED_TRACE(answer);
        ScopedLogCapture capture;
        std::vector<std::string> shown;
        const ShowMessage show = [&, answer = answer](const LocalizedText& message, uint32_t type, int32_t silent) {
            shown.push_back(narrow(message.textForm()) + " " + std::to_string(type) + "/" + std::to_string(silent));
            return answer;
        };
        EXPECT_EQ(askAfterFailedWrite(show, u"C:\\d\\a.dll", failure, u"fr"), expected);
        // The user sees the message without the path repeated; type Abort/Retry/Ignore,
        // silent answer Abort.
        EXPECT_EQ(shown, std::vector<std::string>{
                             "ErrorWritingFile {C:\\d\\a.dll,[32] The process cannot access the file} 2/3"});
        EXPECT_EQ(
            groupOf(capture,
                    u"When writing file C:\\d\\a.dll: quenbrook.LRT1012: [32] The process cannot access the file"),
            u"fr");
    }
}

TEST(FailedWriteAnswer, TheSilentAnswerStops) {
    ScopedLogCapture capture;
    const ShowMessage silent = [](const LocalizedText&, uint32_t, int32_t silentAnswer) { return silentAnswer; };
    EXPECT_EQ(askAfterFailedWrite(silent, u"C:\\m\\x.lnk", IoFailure(Text(u"no")), u"installer"), FailedWrite::Stop);
    EXPECT_EQ(groupOf(capture, u"When writing file C:\\m\\x.lnk: quenbrook.LRT"), u"installer");
}

}  // namespace
}  // namespace kelvane::app
