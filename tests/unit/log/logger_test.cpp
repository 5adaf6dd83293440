// The process-wide logger's core operation, as the senders see it.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "capture_sender.h"
#include "core/log.h"

namespace kelvane {
namespace {

std::string str(const Text& t) {
    return narrow(t);
}

class LoggerFixture : public ::testing::Test {
protected:
    void SetUp() override { logger().resetForTesting(); }
    void TearDown() override {
        logger().resetForTesting();
        // The name provider is set by its own call, so it is also cleared by one; a provider left
        // behind would name the threads of the next test.
        setThreadNameProvider(nullptr);
    }
    static NoServerLogInstance& logger() { return NoServerLogInstance::instance(); }
    // Leaves the logger inactive, so each test decides when entries begin to reach the sender.
    std::shared_ptr<testing::CaptureSender> attach() {
        auto sender = std::make_shared<testing::CaptureSender>();
        logger().setConsoleSender(sender);
        logger().setConsoleEnabled(true);
        return sender;
    }
};

TEST_F(LoggerFixture, CallsBeforeActivationAreCountedAndDropped) {
    auto sender = attach();
    log(Text(u"early"));
    logger().activate();
    log(Text(u"late"));
    ASSERT_EQ(sender->entries.size(), 1u);
    EXPECT_EQ(str(sender->entries[0].message.textForm()), "late");
    // "early" was dropped but used number 0, so a gap at the start shows that entries were lost.
    EXPECT_EQ(sender->entries[0].sequenceNumber, 1);
}

TEST_F(LoggerFixture, AbsentValuesAreReplaced) {
    auto sender = attach();
    logger().activate();
    // All three optional parts are missing here. With no name provider set, the thread names fall
    // back to "Main" and "defbr".
    log(LogMessage(nullptr), std::nullopt, 138, std::nullopt);
    ASSERT_EQ(sender->entries.size(), 1u);
    const LogEntry& e = sender->entries[0];
    EXPECT_EQ(str(e.message.textForm()), "(null)");
    EXPECT_EQ(str(e.description), "");
    EXPECT_EQ(str(e.group), "");
    EXPECT_EQ(e.level, 138);
    EXPECT_EQ(str(e.threadName), "Main");
    EXPECT_EQ(str(e.threadGroupName), "defbr");
}

TEST_F(LoggerFixture, NamesAreCutAtTheirFirstLineFeed) {
    auto sender = attach();
    logger().activate();
    // A line feed inside a name would break the one-line prefix and header that the formatters
    // build from these fields.
    setThreadNameProvider([] { return ThreadNames{u"Main-1\nextra", u"Main\nmore"}; });
    log(Text(u"m"), Level::Info, Text(u"grp\nrest"));
    ASSERT_EQ(sender->entries.size(), 1u);
    EXPECT_EQ(str(sender->entries[0].group), "grp");
    EXPECT_EQ(str(sender->entries[0].threadName), "Main-1");
    EXPECT_EQ(str(sender->entries[0].threadGroupName), "Main");
}

// A sender that logs while writing: the nested entry is dispatched at once.
class EchoSender : public LogSender {
public:
    void write(const LogEntry& entry) override {
        seen.push_back(str(entry.message.textForm()));
        // The entry is recorded before the nested call, so the size is 1 only for the outer one.
        // Without this check each nested write would log again without end.
        if (seen.size() == 1) log(Text(u"nested"), Level::Info, Text(u"echo"));
    }
    std::vector<std::string> seen;
};

TEST_F(LoggerFixture, SenderMayLogWhileWriting) {
    auto sender = std::make_shared<EchoSender>();
    logger().setConsoleSender(sender);
    logger().activate();
    log(Text(u"outer"));
    log(Text(u"after"));
    // "nested" stands before "after" because log() calls the sender directly instead of queueing.
    // It also means that log() must be callable again from inside a sender's write on the same
    // thread.
    EXPECT_EQ(sender->seen, (std::vector<std::string>{"outer", "nested", "after"}));
}

TEST_F(LoggerFixture, FailureLogGoesToGroupThrowable) {
    auto sender = attach();
    logger().activate();
    logFailure(FormatError(Text(u"x")), Text(u"When y: "), Level::Warning);
    ASSERT_EQ(sender->entries.size(), 1u);
    EXPECT_EQ(str(sender->entries[0].group), "throwable");
    EXPECT_EQ(str(sender->entries[0].description), "When y: ");
    EXPECT_TRUE(sender->entries[0].message.isFailure());
}

}  // namespace
}  // namespace kelvane
