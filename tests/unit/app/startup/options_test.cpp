#include <gtest/gtest.h>

#include "app/startup/options.h"

namespace kelvane {
namespace {

TEST(CommandLineOptions, SplitsNameAndValueAtTheFirstColon) {
    struct Case {
        const char16_t* argument;
        const char16_t* name;
        const char16_t* value;
    };
    const Case cases[] = {
        {u"-silent", u"silent", u""},
        {u"-eulaaccepted:0905190.en", u"eulaaccepted", u"0905190.en"},
        {u"-afterinstall:a:b", u"afterinstall", u"a:b"},
        {u"-", u"", u""},
        {u"-inv:", u"inv", u""},
        {u"-:x", u"", u"x"},
        {u"-path:C:\\Program Files\\x", u"path", u"C:\\Program Files\\x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(narrow(c.argument));
        const OptionsMap options = parseOptions({c.argument});
        EXPECT_EQ(options, (OptionsMap{{c.name, c.value}}));
    }
}

TEST(CommandLineOptions, SkipsArgumentsThatAreNotOptions) {
    const OptionsMap options = parseOptions({u"", u"plain", u"/silent", u" -logfile", u"-logfile", u"--x"});
    EXPECT_EQ(options, (OptionsMap{{u"logfile", u""}, {u"-x", u""}}));
    EXPECT_TRUE(parseOptions({}).empty());
}

TEST(CommandLineOptions, LaterArgumentReplacesEarlierOneOfTheSameName) {
    const OptionsMap options = parseOptions({u"-inv:web", u"-silent", u"-inv:installer", u"-Silent"});
    EXPECT_EQ(options, (OptionsMap{{u"Silent", u""}, {u"inv", u"installer"}, {u"silent", u""}}));
}

TEST(CommandLineOptions, TurnBackIntoArgumentsInMapOrder) {
    const OptionsMap options{{u"silent", u""}, {u"eulaaccepted", u"x"}, {u"inv", u"a:b"}};
    EXPECT_EQ(optionsToArguments(options), (std::vector<Text>{u"-eulaaccepted:x", u"-inv:a:b", u"-silent"}));
    EXPECT_TRUE(optionsToArguments({}).empty());
}

TEST(CommandLineOptions, RoundTripKeepsEveryOption) {
    const std::vector<Text> arguments{
        u"-pminstall", u"-restarted", u"-afterinstall:x:y:z", u"-", u"-eulaaccepted:0905190.en", u"-unknown:1"};
    const OptionsMap options = parseOptions(arguments);
    EXPECT_EQ(parseOptions(optionsToArguments(options)), options);
}

}  // namespace
}  // namespace kelvane
