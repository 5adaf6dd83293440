#include "log/config.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "capture_sender.h"
#include "test_thread.h"

namespace kelvane {
namespace {

std::string str(const Text& t) {
    return narrow(t);
}

struct SwitchCase {
    const char* name;
    std::optional<Text> value;
    bool logfileOption;
    bool file;
    bool console;
    bool noHandler;
};

class LogSwitchesFromEnvironment : public ::testing::TestWithParam<SwitchCase> {};

// Words are matched anywhere in the value and only in lower case: "xxnohandlerxxfile" gives
// noHandler and file, while "FILE,Console" gives nothing. The option turns the file on by itself,
// whether the value is unset or empty.
TEST_P(LogSwitchesFromEnvironment, AreCaseSensitiveSubstrings) {
    const SwitchCase& c = GetParam();
    LogSwitches s = readLogSwitches(c.value, c.logfileOption);
    EXPECT_EQ(s.file, c.file);
    EXPECT_EQ(s.console, c.console);
    EXPECT_EQ(s.noHandler, c.noHandler);
}

INSTANTIATE_TEST_SUITE_P(Values, LogSwitchesFromEnvironment,
                         ::testing::Values(SwitchCase{"Unset", std::nullopt, false, false, false, false},
                                           SwitchCase{"UnsetWithOption", std::nullopt, true, true, false, false},
                                           SwitchCase{"Console", u"console", false, false, true, false},
                                           SwitchCase{"Both", u"file,console", false, true, true, false},
                                           SwitchCase{"Embedded", u"xxnohandlerxxfile", false, true, false, true},
                                           SwitchCase{"WrongCase", u"FILE,Console", false, false, false, false},
                                           SwitchCase{"EmptyWithOption", u"", true, true, false, false}),
                         [](const ::testing::TestParamInfo<SwitchCase>& info) { return std::string(info.param.name); });

TEST(LogConfigurationTree, CarriesBothSwitches) {
    // The first argument is the file switch, the second the console switch. Both nodes are present
    // even when switched off, so a reader finds an explicit "false".
    XmlNodePtr root = buildLogConfiguration(true, false);
    EXPECT_EQ(str(root->name()), "e");
    XmlNodePtr log = root->findChild(u"log");
    ASSERT_TRUE(log);
    ASSERT_EQ(log->children().size(), 2u);
    EXPECT_EQ(str(log->findChild(u"console")->getAttribute(u"enabled", u"?")), "false");
    EXPECT_EQ(str(log->findChild(u"file")->getAttribute(u"enabled", u"?")), "true");
}

TEST(LogFileSettingsFromNode, DefaultsWhenAbsent) {
    XmlNode file(Text(u"file"));
    LogFileSettings s = readLogFileSettings(file);
    EXPECT_FALSE(s.nodate);
    EXPECT_EQ(s.rotationSize, 536870912);
    EXPECT_EQ(s.rotationCount, 10);
    EXPECT_FALSE(s.logPath.has_value());
}

TEST(LogFileSettingsFromNode, ReadsNumbersWithSuffixes) {
    XmlNode file(Text(u"file"));
    file.setAttribute(u"nodate", u"true");
    file.setAttribute(u"rotationsize", u"10Ki");
    file.setAttribute(u"rotationcount", u"3");
    file.setAttribute(u"logpath", u"C:\\logs");
    LogFileSettings s = readLogFileSettings(file);
    EXPECT_TRUE(s.nodate);
    // "Ki" multiplies by 1024: 10 * 1024 = 10240.
    EXPECT_EQ(s.rotationSize, 10240);
    EXPECT_EQ(s.rotationCount, 3);
    EXPECT_EQ(s.logPath, Text(u"C:\\logs"));
}

TEST(LogFileSettingsFromNode, BadValuesFallBackToDefaults) {
    testing::ScopedLogCapture capture;
    XmlNode file(Text(u"file"));
    file.setAttribute(u"nodate", u"yes");
    file.setAttribute(u"rotationsize", u"big");
    file.setAttribute(u"rotationcount", u"many");
    LogFileSettings s = readLogFileSettings(file);
    EXPECT_FALSE(s.nodate);
    EXPECT_EQ(s.rotationSize, 536870912);
    EXPECT_EQ(s.rotationCount, 10);
    ASSERT_EQ(capture.entries().size(), 2u);  // rotationsize is silent
    for (const LogEntry& e : capture.entries()) {
        // 138 is 128 + 10; the file formatter names a level by its low seven bits, so this one
        // prints as WARNING.
        EXPECT_EQ(e.level, 138);
        EXPECT_EQ(str(e.group), "ParseMisc");
    }
}

// A sender that only counts what reaches it.
class CountingSender : public LogSender {
public:
    void write(const LogEntry& entry) override { entries.push_back(entry); }
    std::vector<LogEntry> entries;
};

class ApplyConfiguration : public ::testing::Test {
protected:
    // The logger is one object for the process: senders, switches or a sequence counter left by an
    // earlier test would upset the counts checked here.
    void SetUp() override { logger().resetForTesting(); }
    void TearDown() override { logger().resetForTesting(); }
    static NoServerLogInstance& logger() { return NoServerLogInstance::instance(); }

    // The fixture's senders; the file sender's settings are kept.
    class Outputs : public LogOutputs {
    public:
        explicit Outputs(ApplyConfiguration& test) : test_(test) {}
        std::shared_ptr<LogSender> makeConsole() override { return test_.console; }
        std::shared_ptr<LogSender> makeFile(const LogFileSettings& s) override {
            test_.fileSettings = s;
            return test_.file;
        }

    private:
        ApplyConfiguration& test_;
    };
    LogOutputs& outputs() { return outputs_; }

    std::shared_ptr<CountingSender> console = std::make_shared<CountingSender>();
    std::shared_ptr<CountingSender> file = std::make_shared<CountingSender>();
    std::optional<LogFileSettings> fileSettings;
    Outputs outputs_{*this};
};

TEST_F(ApplyConfiguration, NothingEnabledLeavesTheLoggerInactive) {
    applyLogConfiguration(*buildLogConfiguration(false, false), logger(), outputs());
    EXPECT_FALSE(logger().active());
    EXPECT_FALSE(fileSettings.has_value());
    log(Text(u"dropped"));
    EXPECT_TRUE(console->entries.empty());
    // An inactive logger still gives out numbers: the start entry takes 0, "dropped" takes 1, and
    // the counter stands at 2.
    EXPECT_EQ(logger().sequenceCounter(), 2);  // the start entry and this one used numbers
}

TEST_F(ApplyConfiguration, ConsoleOnlyActivatesAndLogsTheStartEntry) {
    applyLogConfiguration(*buildLogConfiguration(false, true), logger(), outputs());
    EXPECT_TRUE(logger().active());
    EXPECT_FALSE(logger().fileEnabled());
    ASSERT_EQ(console->entries.size(), 1u);
    EXPECT_EQ(str(console->entries[0].message.textForm()), "NoServerLogInstance start for 1");
    EXPECT_EQ(console->entries[0].level, Level::Debug);
    EXPECT_EQ(str(console->entries[0].group), "SLogInst");
    EXPECT_TRUE(file->entries.empty());
}

TEST_F(ApplyConfiguration, FileOnlyKeepsTheConsoleQuiet) {
    applyLogConfiguration(*buildLogConfiguration(true, false), logger(), outputs());
    EXPECT_TRUE(logger().active());
    EXPECT_TRUE(fileSettings.has_value());
    log(Text(u"to file"));
    EXPECT_TRUE(console->entries.empty());
    ASSERT_EQ(file->entries.size(), 2u);
    EXPECT_EQ(str(file->entries[1].message.textForm()), "to file");
}

TEST_F(ApplyConfiguration, TreeWithoutLogChildChangesNothing) {
    XmlNode root(Text(u"e"));
    applyLogConfiguration(root, logger(), outputs());
    EXPECT_FALSE(logger().active());
    // Without a log child not even the start entry is logged, so no sequence number is used.
    EXPECT_EQ(logger().sequenceCounter(), 0);
}

TEST_F(ApplyConfiguration, BadEnabledValueIsAProblemAndCountsAsOff) {
    // Built by hand, since buildLogConfiguration takes bools and cannot produce a word such as
    // "on". The console node is valid, so the logger still becomes active.
    auto root = std::make_shared<XmlNode>(Text(u"e"));
    auto log = std::make_shared<XmlNode>(Text(u"log"));
    auto consoleNode = std::make_shared<XmlNode>(Text(u"console"));
    consoleNode->setAttribute(u"enabled", u"true");
    auto fileNode = std::make_shared<XmlNode>(Text(u"file"));
    fileNode->setAttribute(u"enabled", u"on");
    log->addChild(consoleNode);
    log->addChild(fileNode);
    root->addChild(log);
    applyLogConfiguration(*root, logger(), outputs());
    EXPECT_FALSE(fileSettings.has_value());
    // The PROBLEM entry came before activation and was dropped; the start entry shows.
    ASSERT_EQ(console->entries.size(), 1u);
    EXPECT_EQ(str(console->entries[0].group), "SLogInst");
}

TEST(StartupEntries, NameProgramMachineAndStringsFile) {
    // Only the first text carries the two arguments, the system version and the process id.
    std::vector<Text> texts = startupEntryTexts(u"Windows 7 (6.1.7601)", 1234);
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(str(texts[0]),
              "Platform:win32_i386_ansi. Version:Windows 7 (6.1.7601). Processid:1234. Runtime:LumoLRT 100115. "
              "RuntimeArgs:NA");
    EXPECT_EQ(str(texts[1]), "This is kelvane (noHttpLog) 1001150 built 2010-01-15 10:46:23 GMT from tiv100");
    EXPECT_EQ(str(texts[2]), "@#$ Log obfuscation key win32_i386_ansi:kelvane-1001150.strings $#@");
}

TEST(LogFileIdentity, StartTimeOfTheProcessThenCreationTimeOfTheLogger) {
    const NoServerLogInstance& logger = NoServerLogInstance::instance();
    const int64_t realStart = processStartTime();
    EXPECT_LE(realStart, logger.creationTime()) << "the runtime starts before the logger is made";
    EXPECT_EQ(processStartTime(), realStart) << "fixed for the life of the process";

    // A start well before the logger: the two parts of a file name must differ.
    setProcessStartTimeForTesting(logger.creationTime() - 3600000);
    const LogFileSender::Identity identity = logFileIdentity(logger);
    // Put back as soon as the identity is taken, because the value is process-wide and would reach
    // later tests.
    setProcessStartTimeForTesting(realStart);
    EXPECT_EQ(str(identity.typeName), "NORMAL");
    EXPECT_EQ(str(identity.programName), "kelvane");
    EXPECT_EQ(identity.startTime, logger.creationTime() - 3600000);
    EXPECT_EQ(identity.creationTime, logger.creationTime());
}

class ShutdownTest : public ::testing::Test {
protected:
    // The lambdas registered in these tests capture locals by reference, so none may be left for a
    // shutdown() in a later test.
    void SetUp() override { resetShutdownForTesting(); }
    void TearDown() override { resetShutdownForTesting(); }
};

TEST_F(ShutdownTest, FirstCallRunsActionsLaterCallsOnlyLogAndAllFlush) {
    testing::ScopedLogCapture capture;
    std::vector<int> ran;
    int flushes = 0;
    addShutdownAction([&] { ran.push_back(1); });
    addShutdownAction([&] { ran.push_back(2); });
    setLogFlusher([&] { ++flushes; });
    // Only the first call returns true and runs the actions, in the order they were added. The
    // second still logs and flushes: one run of each action, but two entries and two flushes.
    EXPECT_TRUE(shutdown());
    EXPECT_FALSE(shutdown());
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
    EXPECT_EQ(flushes, 2);
    ASSERT_EQ(capture.entries().size(), 2u);
    for (const LogEntry& e : capture.entries()) {
        EXPECT_EQ(str(e.message.textForm()), "Shutdown called");
        EXPECT_EQ(str(e.group), "LogShtdown");
    }
}

TEST_F(ShutdownTest, FlushComesAfterTheShutdownEntry) {
    testing::ScopedLogCapture capture;
    size_t entriesAtFlush = 0;
    // A count of 0 here would mean the shutdown entry came after the flush and could stay in a
    // buffer.
    setLogFlusher([&] { entriesAtFlush = capture.entries().size(); });
    shutdown();
    EXPECT_EQ(entriesAtFlush, 1u);
}

// Counts "Shutdown called" entries from any thread.
class CountingShutdownSender : public LogSender {
public:
    void write(const LogEntry&) override { ++calls; }
    // Atomic because both shutdown callers write here while the action below polls it.
    std::atomic<int> calls{0};
};

// The two callers overlap by handshake, not by timing. The first logs its entry (count 1) and runs
// the action, which spins. The main thread sees actionStarted and calls shutdown(), whose entry
// lifts the count to 2 and lets the action end. This works only because shutdown() logs before it
// waits for a running call; otherwise both threads would wait for ever.
TEST_F(ShutdownTest, ConcurrentCallerWaitsForTheFirstToFinish) {
    auto& logger = NoServerLogInstance::instance();
    logger.resetForTesting();
    auto sender = std::make_shared<CountingShutdownSender>();
    logger.setConsoleSender(sender);
    logger.activate();
    std::atomic<bool> actionStarted{false};
    std::atomic<bool> actionDone{false};
    addShutdownAction([&] {
        actionStarted = true;
        // Hold the first shutdown open until the second caller has come in.
        while (sender->calls.load() < 2) std::this_thread::yield();
        actionDone = true;
    });
    // A plain bool is enough: the thread writes it, and it is read only after join().
    bool firstResult = false;
    kelvane::testing::TestThread first([&] { firstResult = shutdown(); });
    while (!actionStarted.load()) std::this_thread::yield();
    const bool secondResult = shutdown();
    // Read before join(), which would make it true in any case and hide a second caller that
    // returned early.
    const bool doneWhenSecondReturned = actionDone.load();
    first.join();
    logger.resetForTesting();
    EXPECT_TRUE(firstResult);
    EXPECT_FALSE(secondResult);
    EXPECT_TRUE(doneWhenSecondReturned);
}

}  // namespace
}  // namespace kelvane
