// Licences accepted on the vendor's web page and recorded in a browser plug-in's local
// storage: Flash local shared objects and Silverlight isolated storage. Only reads:
// nothing in the browsers' storage is written or deleted.
//
// Record formats, as the web page writes them:
//   Flash        a stored object named "lumoeula_" + T + "_" + V + ".sol" (any 4-character
//                ending), T the acceptance time in milliseconds since 1970, V the licence
//                version. Only the name is read. The player may split a long name over
//                nested directories, each piece ending in "#".
//                Place: the folder <site host and path of the SWF> in any folder of
//                <roaming app data>\Macromedia\Flash Player\#SharedObjects (the
//                player's folders with random names).
//   Silverlight  "lumoeula.xml" whose root element has the attributes "version" and
//                "timestamp" (decimal milliseconds since 1970), in a folder beside the
//                site's "id.dat", which holds the site address ("http://" + host).
//                Place: anywhere below <local app data>\Microsoft\Silverlight\is.
// A record counts when its time is later than one day before the check was made.
//
// The search itself is portable: it reads the system through StorageSystem, whose
// Windows form is in browser_storage_win.h. Missing folders, unreadable directories and
// missing files give empty results; malformed names, times and records are logged
// (INFO) and skipped; links are not followed (logged, INFO). Other failures (an OsFailure
// of a folder lookup) propagate.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "core/text.h"
#include "data/preaccepted_eula.h"
#include "data/xml/xml_node.h"
#include "platform/path.h"

namespace kelvane {

// What the search reads of the system.
class StorageSystem {
public:
    virtual ~StorageSystem() = default;
    // The user's roaming and local application-data folders; none when unknown.
    virtual std::optional<Text> roamingAppDataFolder() = 0;
    virtual std::optional<Text> localAppDataFolder() = 0;
    // Every file and directory directly in `directory`, in listing order; empty when it
    // cannot be listed.
    virtual std::vector<platform::FilePath> listFiles(const platform::FilePath& directory) = 0;
    virtual bool exists(const platform::FilePath& path) = 0;
    virtual bool isDirectory(const platform::FilePath& path) = 0;
    // A junction or symbolic link (a reparse point): the search never goes through one,
    // since links can lead in circles.
    virtual bool isLink(const platform::FilePath& path) = 0;
    // The whole file; raises a failure of the I/O family when it cannot be read or
    // holds more than maxBytes bytes.
    virtual std::vector<uint8_t> readFile(const platform::FilePath& file, int32_t maxBytes) = 0;
    // The system clock in milliseconds since 1970-01-01 UTC.
    virtual int64_t currentTimeMillis() = 0;
};

// What the records hold: an "id.dat" a site address, a "lumoeula.xml" one element with
// two attributes. A larger file is logged and skipped as an unreadable one.
inline constexpr int32_t kMaxIdFileBytes = 16384;
inline constexpr int32_t kMaxRecordFileBytes = 65536;

// One day in milliseconds: how long a stored acceptance counts.
inline constexpr int64_t kStoredLicenceLifetimeMillis = 86400000;

// ---- record parsers (outside input) ---------------------------------------------------

// The parts of a Flash record name: the time text and the version.
struct FlashRecordName {
    Text timeText;
    Text version;
};

// Splits "lumoeula_" + time + "_" + version + a 4-character ending at the first "_" after
// the prefix. None when the prefix is missing or no "_" follows it before the ending
// (a name too short to have an ending included).
std::optional<FlashRecordName> splitFlashRecordName(TextView name);

// The contents of a Silverlight "lumoeula.xml".
struct SilverlightRecord {
    Text version;
    int64_t timestamp = 0;
};

// Parses the document with the bounded XML reader. Raises FormatError for malformed XML
// or a missing "version" or "timestamp" attribute, NumberFormatError for a timestamp that
// is not a plain decimal number.
SilverlightRecord parseSilverlightRecord(const std::vector<uint8_t>& bytes);

// The site address an "id.dat" holds, lower-cased (lenient UTF-8; nothing is trimmed, so
// an address followed by a line end matches no site).
Text siteAddressOf(const std::vector<uint8_t>& idFileBytes);

// ---- the two stores -------------------------------------------------------------------

// Flash local shared objects. Making the check lists the player's random folders once
// and fixes the freshness limit (log group "flashcook").
class FlashStorageCheck {
public:
    explicit FlashStorageCheck(StorageSystem& system);

    // The first fresh record below <random folder>\<domainAndPath>, random folders and
    // their entries in listing order; none for an absent value or when nothing is found.
    std::optional<PreacceptedEula> check(const std::optional<Text>& domainAndPath);

    const std::vector<platform::FilePath>& entries() const { return entries_; }
    int64_t freshnessLimit() const { return freshnessLimit_; }

private:
    StorageSystem& system_;
    std::vector<platform::FilePath> entries_;
    int64_t freshnessLimit_;
};

// The name a Flash player split over nested directories, each piece ending in "#",
// glued back together: the pieces without their "#", then the name of the file or
// directory that ends the chain (each step goes into the first entry of a directory;
// an empty directory ends the chain with nothing more). Logs each step.
Text glueName(StorageSystem& system, const platform::FilePath& directory);

// Silverlight isolated storage. Making the check reads every "id.dat" below the store
// once and fixes the freshness limit (log group "silvercook").
class SilverlightStorageCheck {
public:
    explicit SilverlightStorageCheck(StorageSystem& system);

    // The first fresh "lumoeula.xml" in a folder beside an "id.dat" of the site
    // "http://" + domain (compared lower-cased); none for an absent value or when
    // nothing is found.
    std::optional<PreacceptedEula> check(const std::optional<Text>& domain);

    // Lower-cased site address -> its "id.dat" files, in the order found.
    const std::map<Text, std::vector<platform::FilePath>>& sites() const { return sites_; }
    int64_t freshnessLimit() const { return freshnessLimit_; }

private:
    void collectIdFiles(const platform::FilePath& directory, std::vector<platform::FilePath>& found);

    StorageSystem& system_;
    std::map<Text, std::vector<platform::FilePath>> sites_;
    int64_t freshnessLimit_;
};

// ---- the search -----------------------------------------------------------------------

// The licences recorded in browser storage, in the order found, each check contributing
// at most one. Without a configuration: Flash at vendorWebHost +
// "/plugin/autoinstall/lumoeula.swf", then Silverlight at vendorWebHost. With one: its
// "check" children in order, kind "oph" (attribute "directory") for Flash and "silver"
// (attribute "domain") for Silverlight; other kinds are ignored; each store is read once,
// when a check first needs it.
std::vector<PreacceptedEula> findStoredLicences(StorageSystem& system, const XmlNode* configuration,
                                                TextView vendorWebHost);

}  // namespace kelvane
