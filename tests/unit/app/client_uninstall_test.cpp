// The client's own uninstall texts against the text table the build embeds: every
// language of the table has them, and they format with the group and the failure.
#include "app/client_uninstall.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "capture_sender.h"
#include "data/buffer.h"

namespace kelvane::app {
namespace {

// Reads the table the build made. The stream does not throw, so a path that cannot be opened gives
// an empty vector, and the trouble only shows in readTextTable.
TextTable builtTable() {
    std::string path = KELVANE_TEXTTABLE_BIN;
#ifdef _WIN32
    // Only an absolute Unix path is changed: /build/t.bin becomes Z:/build/t.bin, while a path
    // with a drive letter stays as it is.
    if (!path.empty() && path[0] == '/') path = "Z:" + path;  // the Unix root under Wine
#endif
    std::ifstream file(path, std::ios::binary);
    std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    // The buffer is given a pointer into bytes, which therefore has to live until the table has
    // been read.
    LumoBuffer buffer = LumoBuffer::view(bytes.data(), static_cast<int32_t>(bytes.size()));
    return readTextTable(buffer);
}

TEST(ClientUninstallTexts, EveryLanguageOfTheTableHasThemAndTheyFormat) {
    const TextTable table = builtTable();
    ASSERT_EQ(table.languages.size(), 11u);
    const std::vector<Text> own = clientUninstallLanguages();
    testing::ScopedLogCapture capture;
    TextMap english;
    addClientUninstallTexts(english, u"en");
    for (const TextTableLanguage& language : table.languages) {
        SCOPED_TRACE(std::string(language.name.begin(), language.name.end()));
        EXPECT_NE(std::find(own.begin(), own.end(), language.name), own.end());
        TextMap texts = language.texts;
        addClientUninstallTexts(texts, language.name);
        const Text removed = uninstalledMessage(u"TEST", false).format(texts);
        const Text deferred = uninstalledMessage(u"TEST", true).format(texts);
        const Text failed = uninstallFailedMessage(u"TEST", u"quenbrook.LRT7: broken").format(texts);
        for (const Text& text : {removed, deferred, failed}) {
            EXPECT_NE(text.find(u"Quenbrook Streaming ServicesTEST"), Text::npos);
            EXPECT_EQ(text.find(u'%'), Text::npos);
        }
        EXPECT_EQ(deferred.rfind(removed, 0), 0u);  // the restart sentence follows the first
        EXPECT_GT(deferred.size(), removed.size());
        EXPECT_NE(failed.find(u"quenbrook.LRT7: broken"), Text::npos);
        if (language.name != u"en") {
            EXPECT_NE(removed, uninstalledMessage(u"TEST", false).format(english));  // translated
        }
    }
    EXPECT_FALSE(capture.sender().contains(u"Missing translation"));
}

TEST(ClientUninstallTexts, ALanguageWithoutThemGetsTheEnglishOnes) {
    TextMap texts;
    addClientUninstallTexts(texts, u"xx");
    EXPECT_EQ(uninstalledMessage(u"", false).format(texts),
              u"Quenbrook Streaming Services has been removed from this computer.");
}

}  // namespace
}  // namespace kelvane::app
