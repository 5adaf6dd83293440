// The install sequence with a compressed package (data/compressed_package.h): it writes
// what the stored package writes, and a damaged download ends the run as a truncated
// package does, with this run's files taken back and the previous installation put back.
#include <gtest/gtest.h>

#include <cstdio>

#include "app/install/install_sequence.h"
#include "capture_sender.h"
#include "install_fakes.h"

namespace kelvane::app {
namespace {

using kelvane::testing::FakeServices;

std::vector<uint8_t> fileBytes(std::string path) {
#ifdef _WIN32
    if (!path.empty() && path[0] == '/') path = "Z:" + path;  // the Unix root under Wine
#endif
    std::vector<uint8_t> bytes;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return bytes;
    uint8_t chunk[4096];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;) bytes.insert(bytes.end(), chunk, chunk + n);
    std::fclose(file);
    return bytes;
}

class CompressedInstall : public ::testing::Test {
protected:
    void SetUp() override {
        services.textTable = fileBytes(KELVANE_TEXTTABLE_TEST_BIN);
        ASSERT_FALSE(services.textTable.empty());
        services.files.bases = {"C:\\Users\\u\\AppData\\Roaming", kelvane::testing::str(*services.programs)};
        services.setAsideParts = 2;  // a previous installation, set aside by the removal
    }
    ExitCode run() { return runInstallation(silentAccepted, installerRun, services); }
    std::vector<std::string> putBackCalls() const {
        std::vector<std::string> out;
        for (const std::string& call : services.calls) {
            if (call.rfind("put back ", 0) == 0 || call.rfind("backup ", 0) == 0) out.push_back(call);
        }
        return out;
    }

    testing::ScopedLogCapture capture;
    FakeServices services;
    InstallerRun installerRun;
    const OptionsMap silentAccepted = {{u"silent", u""}, {u"eulaaccepted", u"0905190.en"}};
};

TEST_F(CompressedInstall, WritesWhatTheStoredPackageWrites) {
    services.package = fileBytes(std::string(KELVANE_COMPRESSED_FIXTURES) + "/install.pkg");
    ASSERT_EQ(run(), ExitCode::Installed);
    const auto storedFiles = services.files.files;
    const auto storedUninstall = services.calls;

    services = FakeServices();
    SetUp();
    installerRun = InstallerRun();
    services.package = fileBytes(std::string(KELVANE_COMPRESSED_FIXTURES) + "/install.xz");
    services.packageCompressed = true;
    ASSERT_EQ(run(), ExitCode::Installed);
    EXPECT_EQ(services.files.files, storedFiles);
    EXPECT_EQ(services.calls, storedUninstall);
}

TEST_F(CompressedInstall, ADamagedDownloadTakesBackThisRunAndPutsThePreviousInstallationBack) {
    const std::vector<uint8_t> good = fileBytes(std::string(KELVANE_COMPRESSED_FIXTURES) + "/install.xz");
    ASSERT_FALSE(good.empty());
    std::vector<uint8_t> wrongCheck = good;
    // The block's CRC32 lies before the index, whose length the 12-byte footer gives.
    const size_t footer = good.size() - 12;
    wrongCheck[footer - (good[footer + 4] + 1u) * 4 - 4] ^= 0x01;
    std::vector<uint8_t> cut(good.begin(), good.end() - 20);
    std::vector<uint8_t> changed = good;
    changed[40] ^= 0x10;  // in the compressed data
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
    } cases[] = {{"wrong checksum", wrongCheck}, {"truncated", cut}, {"changed byte", changed}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        services = FakeServices();
        SetUp();
        installerRun = InstallerRun();
        services.package = c.bytes;
        services.packageCompressed = true;
        EXPECT_THROW(run(), RuntimeFailure);  // on to the top-level handler: 400
        EXPECT_TRUE(services.files.files.empty());
        EXPECT_TRUE(services.files.folders.empty());
        EXPECT_EQ(putBackCalls(), (std::vector<std::string>{"put back 2", "put back 1", "backup emptied"}));
    }
}

}  // namespace
}  // namespace kelvane::app
