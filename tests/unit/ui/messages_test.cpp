#include "ui/messages.h"

#include <gtest/gtest.h>

#include "capture_sender.h"
#include "core/failure.h"

namespace kelvane::ui {
namespace {

using kelvane::testing::ScopedLogCapture;

// A context in a small language of its own, and a message box that records its calls.
class MessageFixture : public ::testing::Test {
protected:
    MessageFixture() {
        context.groupName = u"TEST";
        // The %1 takes the group name, so the expected texts read "ProductTEST is installed.
        // Again?" and "SetupTEST". Any other key has no text here, which the missing-translation
        // test relies on.
        context.texts = {{u"Reinstall", u"Product%1 is installed. Again?"}, {u"InstallDialogCaption", u"Setup%1"}};
    }

    // The returned callable writes into the fixture through this and must not outlive it. It
    // copies the texts, because the references need not stay valid after the call.
    MessageBoxCall recordingBox(int32_t answer) {
        return [this, answer](const Text& text, const Text& caption, uint32_t type) {
            ++calls;
            shownText = text;
            shownCaption = caption;
            shownType = type;
            return answer;
        };
    }

    std::vector<Text> messages() const {
        std::vector<Text> out;
        for (const LogEntry& e : capture.entries()) out.push_back(e.message.textForm());
        return out;
    }

    ScopedLogCapture capture;
    InstallerContext context;
    int calls = 0;
    Text shownText, shownCaption;
    uint32_t shownType = 0;
};

TEST_F(MessageFixture, SilentRunReturnsTheSilentAnswerWithoutShowingAnything) {
    context.silent = true;
    int32_t result = showMessageThrough(context, LocalizedText::reinstall(u"TEST"), MessageBoxType::YesNoCancel,
                                        MessageBoxResult::Yes, recordingBox(MessageBoxResult::No));
    EXPECT_EQ(result, MessageBoxResult::Yes);
    EXPECT_EQ(calls, 0);
    // The whole list is compared, so an extra line fails too. The 6 is the number behind Yes, the
    // silent answer passed in.
    EXPECT_EQ(messages(), (std::vector<Text>{
                              u"Shows messages box Reinstall {TEST} localized ProductTEST is installed. Again?",
                              u"Does not show messagebox anyway as we are silent - consider user to have selected 6",
                          }));
    for (const LogEntry& e : capture.entries()) {
        EXPECT_EQ(e.level, Level::Info);
        EXPECT_TRUE(e.group.empty());
    }
}

TEST_F(MessageFixture, ShownMessageUsesTheLocalizedTextCaptionAndType) {
    int32_t result = showMessageThrough(context, LocalizedText::reinstall(u"TEST"), MessageBoxType::YesNoCancel,
                                        MessageBoxResult::Yes, recordingBox(MessageBoxResult::No));
    EXPECT_EQ(result, MessageBoxResult::No);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(shownText, u"ProductTEST is installed. Again?");
    EXPECT_EQ(shownCaption, u"SetupTEST");
    EXPECT_EQ(shownType, MessageBoxType::YesNoCancel);
    EXPECT_EQ(messages().back(), u"Return values from message box was No");
}

TEST_F(MessageFixture, ResultLineNamesTheCommonButtonsAndNumbersTheRest) {
    // The box's answer is logged even if the requested buttons could not give it: 3 and 5, Win32's
    // Abort and Ignore, appear as plain numbers, and so does -1.
    const std::pair<int32_t, const char16_t*> cases[] = {
        {1, u"Ok"}, {2, u"Cancel"}, {3, u"3"}, {4, u"Retry"}, {5, u"5"}, {6, u"Yes"}, {7, u"No"}, {-1, u"-1"},
    };
    for (const auto& [result, name] : cases) {
        SCOPED_TRACE(result);
        showMessageThrough(context, LocalizedText::errorLocatingProgramsDirectory(), MessageBoxType::AbortRetryIgnore,
                           MessageBoxResult::Abort, recordingBox(result));
        EXPECT_EQ(messages().back(), Text(u"Return values from message box was ") + name);
    }
}

TEST_F(MessageFixture, MissingTranslationStillShowsTheKey) {
    showMessageThrough(context, LocalizedText::errorCreatingDirectory(u"C:\\x"), MessageBoxType::Ok,
                       MessageBoxResult::Silent, recordingBox(1));
    EXPECT_EQ(calls, 1);
    // Just the key is looked for, which leaves the form of the text around it open.
    EXPECT_NE(shownText.find(u"ErrorCreatingDirectory"), Text::npos);
}

TEST_F(MessageFixture, FailureOfTheBoxPropagatesAndNoResultIsLogged) {
    MessageBoxCall failing = [](const Text&, const Text&, uint32_t) -> int32_t { throw OsFailure(u"no box"); };
    EXPECT_THROW(showMessageThrough(context, LocalizedText::reinstall(u""), MessageBoxType::YesNoCancel,
                                    MessageBoxResult::Yes, failing),
                 OsFailure);
    EXPECT_FALSE(capture.sender().contains(u"Return values from message box"));
}

}  // namespace
}  // namespace kelvane::ui
