// The reader of the next-logon list: entries in the order of their positions, other
// values skipped, and a list beyond its bounds no list at all.
#include "app/removal/next_logon_list.h"

#include <gtest/gtest.h>

namespace kelvane::app {
namespace {

TEST(NextLogonList, GivesTheEntriesInPositionOrderAndSkipsWhatIsNoEntry) {
    const std::vector<NextLogonValue> values = {
        {u"10", true, u"fC:\\T\\lum2.tmp"},
        {u"2", true, u"dC:\\I\\LUMOPROGRAM-X"},
        {u"0", true, u"fC:\\I\\a.dll"},
        {u"1", false, u""},                 // not a string
        {u"3", true, u"f"},                 // no path
        {u"4", true, u"xC:\\I\\b.dll"},     // no kind
        {u"name", true, u"fC:\\I\\c.dll"},  // not a position
        {u"1234567", true, u"fC:\\I\\d.dll"},
        {u"-1", true, u"fC:\\I\\e.dll"},
    };
    EXPECT_EQ(nextLogonEntries(values),
              (std::vector<Text>{u"fC:\\I\\a.dll", u"dC:\\I\\LUMOPROGRAM-X", u"fC:\\T\\lum2.tmp"}));
    EXPECT_EQ(nextLogonEntries({}), std::vector<Text>{});
}

TEST(NextLogonList, AListBeyondItsBoundsIsNoList) {
    std::vector<NextLogonValue> many;
    for (size_t i = 0; i <= kMaxNextLogonEntries; ++i)
        many.push_back({decimalText(static_cast<int64_t>(i)), true, u"fC:\\x"});
    EXPECT_FALSE(nextLogonEntries(many).has_value());
    many.pop_back();
    EXPECT_EQ(nextLogonEntries(many)->size(), kMaxNextLogonEntries);
    const std::vector<NextLogonValue> longEntry = {{u"0", true, u"f" + Text(kMaxNextLogonEntryUnits, u'a')}};
    EXPECT_FALSE(nextLogonEntries(longEntry).has_value());
}

}  // namespace
}  // namespace kelvane::app
