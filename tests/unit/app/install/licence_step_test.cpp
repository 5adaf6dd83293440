#include "app/install/licence_step.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "app/registration/install_record.h"
#include "app/registration/names.h"
#include "capture_sender.h"
#include "install_fakes.h"

namespace kelvane::app {
namespace {

using kelvane::testing::ScopedLogCapture;
using kelvane::testing::str;

InstallerContext contextWithLicences() {
    InstallerContext context;
    context.licenceTexts = {{u"0905190.en", u"{\\rtf en}"}, {u"0810240.de", u"{\\rtf de}"}};
    context.licence.id = u"0810240.de";
    context.licence.text = u"{\\rtf de}";
    context.groupName = u"TEST";
    context.installDirectory = platform::FilePath(u"C:\\install");
    return context;
}

TEST(PreacceptedLicence, TheFirstCandidateWithAKnownIdDecides) {
    struct Case {
        const char* name;
        OptionsMap options;
        std::vector<PreacceptedEula> storage;
        std::optional<PreacceptedEula> decided;
    };
    const Case cases[] = {
        {"command line", {{u"eulaaccepted", u"0905190.en"}}, {}, PreacceptedEula{u"0905190.en", u"installercmdline"}},
        {"applet",
         {{u"eulaaccepted", u"0905190.en"}, {u"inv", u"applet"}},
         {},
         PreacceptedEula{u"0905190.en", u"installerapplet"}},
        {"Applet is not applet",
         {{u"eulaaccepted", u"0905190.en"}, {u"inv", u"Applet"}},
         {},
         PreacceptedEula{u"0905190.en", u"installercmdline"}},
        {"unknown id then storage",
         {{u"eulaaccepted", u"1.xx"}},
         {{u"0810240.de", u"installerflashcookie"}},
         PreacceptedEula{u"0810240.de", u"installerflashcookie"}},
        {"command line before storage",
         {{u"eulaaccepted", u"0905190.en"}},
         {{u"0810240.de", u"installersilvercookie"}},
         PreacceptedEula{u"0905190.en", u"installercmdline"}},
        {"empty id", {{u"eulaaccepted", u""}}, {}, std::nullopt},
        {"nothing", {}, {}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedLogCapture capture;
        std::optional<LicenceDecision> decision = findPreacceptedEula(contextWithLicences(), c.options, c.storage);
        ASSERT_EQ(decision.has_value(), c.decided.has_value());
        if (decision) {
            EXPECT_EQ(decision->id, c.decided->id);
            EXPECT_EQ(decision->method, c.decided->method);
            EXPECT_EQ(decision->text, contextWithLicences().licenceTexts.at(c.decided->id));
            EXPECT_TRUE(capture.sender().contains(u"We DID have a preaccepted eula we could use."));
        } else {
            EXPECT_TRUE(capture.sender().contains(u"We did NOT have a preaccepted eula we could use."));
            EXPECT_TRUE(capture.sender().contains(u"select an eula in {0810240.de,0905190.en}"));
        }
    }
}

TEST(PreacceptedLicence, ASilentRunWithoutOneSaysSo) {
    ScopedLogCapture capture;
    InstallerContext context = contextWithLicences();
    context.silent = true;
    EXPECT_FALSE(findPreacceptedEula(context, {}, {{u"nope", u"installerflashcookie"}}));
    EXPECT_TRUE(capture.sender().contains(u"Preaccpeted eulas are {(nope,installerflashcookie)}"));
    EXPECT_TRUE(capture.sender().contains(u"Installer is silent so we cannot show an eula; exists"));
}

// The entries the capture holds, as "level group text" lines.
std::vector<Text> logLines(const ScopedLogCapture& capture) {
    std::vector<Text> lines;
    for (const LogEntry& entry : capture.entries()) {
        lines.push_back(decimalText(static_cast<int64_t>(entry.level)) + u" " +
                        (entry.group.empty() ? Text(u"-") : entry.group) + u" " + entry.message.textForm());
    }
    return lines;
}

TEST(PreacceptedLicence, LogsTheCandidatesAndTheOutcomeInFull) {
    {
        ScopedLogCapture capture;
        ASSERT_TRUE(findPreacceptedEula(contextWithLicences(), {{u"eulaaccepted", u"0905190.en"}},
                                        {{u"0810240.de", u"installerflashcookie"}}));
        EXPECT_EQ(logLines(capture),
                  std::vector<Text>{u"15 installer We DID have a preaccepted eula we could use. Preaccepted eulas are "
                                    u"{(0905190.en,installercmdline),(0810240.de,installerflashcookie)} and we "
                                    u"preaccepted eula 0810240.de"});
    }
    {
        ScopedLogCapture capture;
        InstallerContext context = contextWithLicences();
        context.silent = true;
        ASSERT_FALSE(findPreacceptedEula(context, {{u"eulaaccepted", u"9.xx"}, {u"inv", u"applet"}}, {}));
        EXPECT_EQ(logLines(capture),
                  (std::vector<Text>{u"15 installer We did NOT have a preaccepted eula we could use. Preaccpeted eulas "
                                     u"are {(9.xx,installerapplet)} and we will require user to select an eula in "
                                     u"{0810240.de,0905190.en}",
                                     u"15 installer Installer is silent so we cannot show an eula; exists"}));
    }
}

// The reinstall question, the licence and the removal over the fake services: a record in their registry when one is
// given, scripted answers, and the calls it makes in their order.
struct LicenceStep {
    XmlNodePtr record;
    int32_t reinstallAnswer = 6;
    bool accept = true;
    kelvane::testing::FakeServices services;

    // How the three ended, run in the order of the install sequence.
    struct Outcome {
        std::optional<Ending> ending;
        RemovalOutcome removal;
    };

    Outcome run(const InstallerContext& context, bool prompt) {
        if (record) writeInstallRecord(services.registry(), services.userRoot(), context.groupName, *record);
        services.answers[u"Reinstall"] = {reinstallAnswer};
        services.licenceAccepted = accept;
        if (std::optional<Ending> declined = askAboutReinstall(context, services)) return {declined, {}};
        if (std::optional<Ending> declined = acceptLicence(context, services, prompt)) return {declined, {}};
        return {std::nullopt, removeBeforeReinstall(context, services)};
    }
    int count(const std::string& prefix) const {
        return static_cast<int>(std::count_if(services.calls.begin(), services.calls.end(),
                                              [&](const std::string& call) { return call.rfind(prefix, 0) == 0; }));
    }
    int questions() const { return count("message Reinstall"); }
    int dialogs() const { return count("licence dialog 0810240.de"); }
    // The directories removed from, in order.
    std::vector<std::string> removed() const {
        std::vector<std::string> out;
        for (const std::string& call : services.calls) {
            if (call.rfind("remove TEST from ", 0) == 0) out.push_back(call.substr(17));
        }
        return out;
    }
};

XmlNodePtr recordWithDirectory(const char16_t* directory) {
    auto record = std::make_shared<XmlNode>(Text(u"e"));
    if (directory != nullptr) record->setAttribute(u"InstallDir", directory);
    return record;
}

TEST(LicenceStepFlow, AsksAboutReinstallingOnlyWhenARecordExists) {
    struct Case {
        const char* name;
        XmlNodePtr record;
        int32_t answer;
        std::optional<Ending> result;
        int questions;
        bool removes;
    };
    const Case cases[] = {
        {"no record", nullptr, 7, std::nullopt, 0, true},
        {"yes", recordWithDirectory(u"D:\\old"), 6, std::nullopt, 1, true},
        {"no", recordWithDirectory(u"D:\\old"), 7, Ending::ReinstallDeclined, 1, false},
        {"cancel", recordWithDirectory(u"D:\\old"), 2, Ending::ReinstallDeclined, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedLogCapture capture;
        LicenceStep step;
        step.record = c.record;
        step.reinstallAnswer = c.answer;
        EXPECT_EQ(step.run(contextWithLicences(), false).ending, c.result);
        EXPECT_EQ(step.questions(), c.questions);
        EXPECT_EQ(step.dialogs(), 0);
        EXPECT_EQ(step.removed().size(), c.removes ? 1u : 0u);
    }
}

TEST(LicenceStepFlow, StopsTheRunningClientOnlyOnceBothQuestionsAreSettled) {
    struct Case {
        const char* name;
        bool record;
        int32_t answer;
        bool prompt;
        bool accept;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"reinstall and licence confirmed",
         true,
         6,
         true,
         true,
         {"message Reinstall", "licence dialog 0810240.de", "stop client TEST", "delete earlier backup TEST",
          "remove TEST from D:\\old"}},
        {"pre-accepted, no record",
         false,
         6,
         false,
         true,
         {"stop client TEST", "delete earlier backup TEST", "remove TEST from C:\\install"}},
        {"reinstall declined", true, 7, true, true, {"message Reinstall"}},
        {"licence declined", false, 6, true, false, {"licence dialog 0810240.de"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedLogCapture capture;
        LicenceStep step;
        if (c.record) step.record = recordWithDirectory(u"D:\\old");
        step.reinstallAnswer = c.answer;
        step.accept = c.accept;
        step.run(contextWithLicences(), c.prompt);
        EXPECT_EQ(step.services.calls, c.calls);
    }
}

TEST(LicenceStepFlow, ShowsTheLicenceWhenPromptedAndStopsWhenItIsDeclined) {
    ScopedLogCapture capture;
    LicenceStep declined;
    declined.accept = false;
    EXPECT_EQ(declined.run(contextWithLicences(), true).ending, Ending::LicenceDeclined);
    EXPECT_EQ(declined.dialogs(), 1);
    EXPECT_TRUE(declined.removed().empty());
    EXPECT_TRUE(capture.sender().contains(u"Eula was rejected"));

    LicenceStep accepted;
    EXPECT_EQ(accepted.run(contextWithLicences(), true).ending, std::nullopt);
    EXPECT_EQ(accepted.dialogs(), 1);
    EXPECT_EQ(accepted.removed().size(), 1u);
    EXPECT_TRUE(capture.sender().contains(u"Eula was accepted"));
}

TEST(LicenceStepFlow, LogsEachStepInTheUninstallGroup) {
    struct Case {
        const char* name;
        bool prompt;
        bool accept;
        std::optional<Ending> result;
        std::vector<Text> lines;
    };
    const Text removing =
        u"15 uninst We will uninstall everything before reinstalling. Installation directory is "
        u"C:\\install";
    const Text finished = u"15 uninst We are finished uninstalling old version";
    const Text uninstalls = u"15 uninst Uninstalls for user";
    const Case cases[] = {
        {"pre-accepted",
         false,
         true,
         std::nullopt,
         {u"15 uninst We do not prompt for an eula", removing, uninstalls, finished}},
        {"accepted",
         true,
         true,
         std::nullopt,
         {u"15 uninst Shows eula 0810240.de", u"15 uninst Eula was accepted", removing, uninstalls, finished}},
        {"rejected",
         true,
         false,
         Ending::LicenceDeclined,
         {u"15 uninst Shows eula 0810240.de", u"15 uninst Eula was rejected"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedLogCapture capture;
        LicenceStep step;
        step.accept = c.accept;
        EXPECT_EQ(step.run(contextWithLicences(), c.prompt).ending, c.result);
        EXPECT_EQ(logLines(capture), c.lines);
    }
}

// A directory from the record that is relative, a root or climbs out is not cleaned:
// the context's directory is taken instead, as when the record has none.
TEST(LicenceStepFlow, RemovesFromThePreviousDirectoryUnlessTheRecordHasNoUsableOne) {
    struct Case {
        const char* name;
        XmlNodePtr record;
        Text directory;
        bool ignored;
    };
    const Case cases[] = {
        {"no record", nullptr, u"C:\\install", false},
        {"record with directory", recordWithDirectory(u"D:\\old"), u"D:\\old", false},
        {"network share folder", recordWithDirectory(u"\\\\srv\\share\\old"), u"\\\\srv\\share\\old", false},
        {"empty directory", recordWithDirectory(u""), u"C:\\install", false},
        {"no directory attribute", recordWithDirectory(nullptr), u"C:\\install", false},
        {"relative", recordWithDirectory(u"old"), u"C:\\install", true},
        {"current directory", recordWithDirectory(u"."), u"C:\\install", true},
        {"parent directory", recordWithDirectory(u"..\\old"), u"C:\\install", true},
        {"drive root", recordWithDirectory(u"C:\\"), u"C:\\install", true},
        {"climbs to the root", recordWithDirectory(u"C:\\old\\.."), u"C:\\install", true},
        {"rooted without drive", recordWithDirectory(u"\\old"), u"C:\\install", true},
        {"drive-relative", recordWithDirectory(u"D:old"), u"C:\\install", true},
        {"share root", recordWithDirectory(u"\\\\srv\\share"), u"C:\\install", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedLogCapture capture;
        LicenceStep step;
        step.record = c.record;
        ASSERT_EQ(step.run(contextWithLicences(), false).ending, std::nullopt);
        ASSERT_EQ(step.removed().size(), 1u);
        EXPECT_EQ(step.removed()[0], str(c.directory));
        EXPECT_TRUE(capture.sender().contains(u"Installation directory is " + c.directory));
        const bool warned = std::any_of(capture.entries().begin(), capture.entries().end(), [](const LogEntry& e) {
            return e.level == Level::Warning && e.group == u"uninst" &&
                   e.message.textForm().rfind(u"Ignores the installation directory ", 0) == 0;
        });
        EXPECT_EQ(warned, c.ignored);
    }
}

}  // namespace
}  // namespace kelvane::app
