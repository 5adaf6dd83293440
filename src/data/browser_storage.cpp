/*
 * Searches Flash shared objects and Silverlight isolated storage for licence records that are
 * still fresh. findStoredLicences decides which checks run and gathers their results in that
 * order. Each checker scans the top of its storage once, in its constructor, where it also fixes
 * its freshness limit; its check method then looks up one site against that state. A check returns
 * the first fresh record it meets, not the newest, and a record that cannot be parsed is logged
 * and passed over.
 */
#include "data/browser_storage.h"

#include "core/log.h"
#include "core/log_groups.h"
#include "data/xml/xml_parser.h"
#include "support/strings.h"

namespace kelvane {

namespace {

using platform::FilePath;

constexpr char16_t kFlashPrefix[] = u"lumoeula_";
// Must equal the length of kFlashPrefix without its terminator, because splitFlashRecordName cuts
// off this many units.
constexpr size_t kFlashPrefixLength = 9;
constexpr size_t kFlashEndingLength = 4;  // ".sol"
constexpr char16_t kFlashFolder[] = u"Macromedia/Flash Player/#SharedObjects/";
constexpr char16_t kDefaultFlashPath[] = u"/plugin/autoinstall/lumoeula.swf";
constexpr char16_t kSilverlightFolder[] = u"Microsoft/Silverlight/is";
constexpr char16_t kIdFileName[] = u"id.dat";
constexpr char16_t kRecordFileName[] = u"lumoeula.xml";

Text orNull(const std::optional<Text>& value) {
    return value ? *value : Text(u"null");
}

bool startsWith(TextView text, TextView prefix) {
    // substr stops at the end of the text, so a text shorter than the prefix simply compares
    // unequal.
    return text.substr(0, prefix.size()) == prefix;
}

// A name the Flash check looks at: a record, or one piece of a split name (whose first
// "#" is its last character).
bool isFlashCandidate(TextView name) {
    // The test for an empty name is needed: find would return npos and size() - 1 would wrap to
    // the same value, so an empty name would count as a piece.
    return startsWith(name, kFlashPrefix) || (!name.empty() && name.find(u'#') == name.size() - 1);
}

// The oldest time that no longer counts: the checks accept only times strictly greater. With a
// clock of 10000 and a lifetime of 1000 the limit is 9000, so a record of 9001 passes and one of
// 9000 does not.
int64_t freshnessLimitNow(StorageSystem& system) {
    return system.currentTimeMillis() - kStoredLicenceLifetimeMillis;
}

}  // namespace

// ---- record parsers -------------------------------------------------------------------

std::optional<FlashRecordName> splitFlashRecordName(TextView name) {
    // "lumoeula_7_1234.sol" loses its prefix and its last four units, leaving "7_1234", which
    // splits into "7" and "1234". The first underscore separates, so later ones stay in the second
    // part. The ending is removed by length, without comparing its text.
    if (!startsWith(name, kFlashPrefix)) return std::nullopt;
    TextView rest = name.substr(kFlashPrefixLength);
    if (rest.size() < kFlashEndingLength) return std::nullopt;
    rest.remove_suffix(kFlashEndingLength);
    const size_t separator = rest.find(u'_');
    if (separator == TextView::npos) return std::nullopt;
    return FlashRecordName{Text(rest.substr(0, separator)), Text(rest.substr(separator + 1))};
}

SilverlightRecord parseSilverlightRecord(const std::vector<uint8_t>& bytes) {
    // Failures of the XML and number parsing are not handled here; SilverlightStorageCheck::check
    // catches them for each record.
    XmlNodePtr root = parseXmlBytes(bytes);
    SilverlightRecord record;
    record.version = root->requireAttribute(u"version");
    record.timestamp = parseDecimalLong(root->requireAttribute(u"timestamp"));
    return record;
}

Text siteAddressOf(const std::vector<uint8_t>& idFileBytes) {
    // Lower case because the result is the key of sites_, and check lowers the domain it looks up.
    return toLowerCase(fromBytes(idFileBytes.data(), 0, idFileBytes.size()));
}

// ---- Flash ----------------------------------------------------------------------------

FlashStorageCheck::FlashStorageCheck(StorageSystem& system)
    : system_(system), freshnessLimit_(freshnessLimitNow(system)) {
    // Without the folder entries_ stays empty, and each later check finds nothing.
    if (std::optional<Text> folder = system.roamingAppDataFolder()) {
        entries_ = system.listFiles(FilePath::child(*folder, kFlashFolder));
    }
    if (entries_.empty()) {
        log(Text(u"No random code dir found."), Level::Info, LogGroup::FlashStorage);
        return;
    }
    Text paths;
    for (const FilePath& entry : entries_) {
        if (!paths.empty()) paths += u",";
        paths += entry.text();
    }
    log(u"Found random dir: " + paths, Level::Info, LogGroup::FlashStorage);
}

std::optional<PreacceptedEula> FlashStorageCheck::check(const std::optional<Text>& domainAndPath) {
    log(u"Trying domainAndPath: " + orNull(domainAndPath), Level::Info, LogGroup::FlashStorage);
    if (!domainAndPath) return std::nullopt;
    for (const FilePath& entry : entries_) {
        // The same site path is tried below every folder found by the constructor, since the
        // record may be under any of them.
        const FilePath folder = FilePath::child(entry, *domainAndPath);
        if (!system_.exists(folder)) continue;
        for (const FilePath& path : system_.listFiles(folder)) {
            Text name = path.name();
            if (!isFlashCandidate(name)) continue;
            // A directory whose name ends in "#" holds only the start of a record name; the full
            // name has to be rebuilt before it can be split.
            if (!name.empty() && name.back() == u'#' && system_.isDirectory(path)) name = glueName(system_, path);
            std::optional<FlashRecordName> parts = splitFlashRecordName(name);
            if (!parts) {
                log(u"Flash cookie file format error: " + name, Level::Info, LogGroup::FlashStorage);
                continue;
            }
            int64_t time = 0;
            // A time that does not parse costs only this record; the search goes on with the next
            // file.
            try {
                time = parseLong(parts->timeText);
            } catch (const DataFailure& failure) {
                log(u"Flash cookie file format error: " + failure.text(), Level::Info, LogGroup::FlashStorageTime);
                continue;
            }
            if (time > freshnessLimit_) {
                log(u"Found eula version (" + parts->version + u") in " + folder.text(), Level::Info,
                    LogGroup::FlashStorage);
                return PreacceptedEula{parts->version, EulaMethod::FlashStorage};
            }
        }
    }
    return std::nullopt;
}

// Rebuilds a record name that is spread over nested directories, each contributing its name
// without the final "#". A directory "lumoeula_7#" holding "_1234#" holding "5.sol" gives
// "lumoeula_7_12345.sol". Only the first entry listed in each directory is followed.
Text glueName(StorageSystem& system, const FilePath& directory) {
    Text glued;
    Text last;
    FilePath current = directory;
    for (;;) {
        const Text name = current.name();
        // The chain normally ends at the first entry that is not a directory ending in "#"; its
        // name is taken whole, as the last piece.
        if (name.empty() || name.back() != u'#' || !system.isDirectory(current)) {
            last = name;
            break;
        }
        if (system.isLink(current)) {
            // A link in the chain could lead back into it: the chain ends here.
            log(u"Skips the link " + current.text(), Level::Info, LogGroup::FlashStorage);
            break;
        }
        const Text piece = name.substr(0, name.size() - 1);
        glued += piece;
        log(u"Flash cookie glueing back string: '" + glued + u"' (added " + piece + u")", Level::Info,
            LogGroup::FlashStorage);
        std::vector<FilePath> inside = system.listFiles(current);
        if (inside.empty()) break;
        current = inside.front();
    }
    // After a link or an empty directory last is still empty, so the result is just the pieces
    // glued so far.
    Text result = glued + last;
    log(u"Flash cookie glueing back string finished: '" + result + u"' ", Level::Info, LogGroup::FlashStorage);
    return result;
}

// ---- Silverlight ----------------------------------------------------------------------

SilverlightStorageCheck::SilverlightStorageCheck(StorageSystem& system)
    : system_(system), freshnessLimit_(freshnessLimitNow(system)) {
    std::optional<Text> folder = system.localAppDataFolder();
    if (!folder) return;
    const FilePath store = FilePath::child(*folder, kSilverlightFolder);
    log(u"Found dir: " + store.text() + u" exists:" + (system.exists(store) ? u"true" : u"false"), Level::Info,
        LogGroup::SilverlightStorage);
    std::vector<FilePath> idFiles;
    collectIdFiles(store, idFiles);
    // Reads each id file for the site address it holds and files its path under that address. A
    // file that cannot be read is logged and left out, without stopping the scan.
    for (const FilePath& idFile : idFiles) {
        std::vector<uint8_t> bytes;
        try {
            bytes = system.readFile(idFile, kMaxIdFileBytes);
        } catch (const IoFailure& failure) {
            log(u"Error reading idFile at: " + idFile.text() + u". " + failure.text(), Level::Info,
                LogGroup::SilverlightStorage);
            continue;
        }
        // Several id files may name the same site; all are kept, in the order found, and check
        // tries them in turn.
        sites_[siteAddressOf(bytes)].push_back(idFile);
    }
}

void SilverlightStorageCheck::collectIdFiles(const FilePath& directory, std::vector<FilePath>& found) {
    for (const FilePath& entry : system_.listFiles(directory)) {
        // Links are not followed, so a link pointing back up the tree cannot make the recursion
        // endless.
        if (system_.isLink(entry)) {
            log(u"Skips the link " + entry.text(), Level::Info, LogGroup::SilverlightStorage);
            continue;
        }
        if (system_.isDirectory(entry)) {
            collectIdFiles(entry, found);
        } else if (toLowerCase(entry.name()) == kIdFileName) {
            found.push_back(entry);
        }
    }
}

std::optional<PreacceptedEula> SilverlightStorageCheck::check(const std::optional<Text>& domain) {
    log(u"Trying domain: " + orNull(domain), Level::Info, LogGroup::SilverlightStorage);
    if (!domain || sites_.empty()) return std::nullopt;
    auto site = sites_.find(u"http://" + toLowerCase(*domain));
    if (site == sites_.end()) return std::nullopt;
    for (const FilePath& idFile : site->second) {
        const std::optional<FilePath> siteFolder = idFile.parent();
        if (!siteFolder) continue;
        // The folders examined are those lying beside the id file, one level deep.
        for (const FilePath& folder : system_.listFiles(*siteFolder)) {
            if (!system_.isDirectory(folder)) continue;
            const FilePath recordFile = folder.withName(kRecordFileName);
            if (!system_.exists(recordFile)) continue;
            SilverlightRecord record;
            // A record that cannot be read, is malformed or has a bad number is logged, and the
            // next folder is tried.
            try {
                record = parseSilverlightRecord(system_.readFile(recordFile, kMaxRecordFileBytes));
            } catch (const IoFailure& failure) {
                log(u"Error reading xmlFile at: " + recordFile.text() + u". " + failure.text(), Level::Info,
                    LogGroup::SilverlightStorage);
                continue;
            } catch (const DataFailure& failure) {
                log(u"Error parsing xmlFile at: " + recordFile.text() + u". " + failure.text(), Level::Info,
                    LogGroup::SilverlightStorage);
                continue;
            } catch (const NumberFormatError& failure) {
                log(u"Error parsing xmlFile at: " + recordFile.text() + u". " + failure.text(), Level::Info,
                    LogGroup::SilverlightStorage);
                continue;
            }
            if (record.timestamp > freshnessLimit_) {
                log(u"Found eula version (" + record.version + u") in: " + recordFile.text(), Level::Info,
                    LogGroup::SilverlightStorage);
                return PreacceptedEula{record.version, EulaMethod::SilverlightStorage};
            }
        }
    }
    return std::nullopt;
}

// ---- the search -----------------------------------------------------------------------

std::vector<PreacceptedEula> findStoredLicences(StorageSystem& system, const XmlNode* configuration,
                                                TextView vendorWebHost) {
    std::vector<PreacceptedEula> found;
    // Drops empty results, so the list holds only licences that were found. Duplicates stay: two
    // checks that find the same version add two entries.
    auto add = [&found](std::optional<PreacceptedEula> licence) {
        if (licence) found.push_back(std::move(*licence));
    };
    // Without a configuration both storages are asked for the vendor's host, Flash with the
    // default path appended to it.
    if (configuration == nullptr) {
        FlashStorageCheck flash(system);
        SilverlightStorageCheck silverlight(system);
        add(flash.check(Text(vendorWebHost) + kDefaultFlashPath));
        add(silverlight.check(Text(vendorWebHost)));
        return found;
    }
    // Each checker is made at the first check of its kind and reused afterwards, so a storage is
    // scanned at most once per search, and not at all when no check asks for it.
    std::optional<FlashStorageCheck> flash;
    std::optional<SilverlightStorageCheck> silverlight;
    for (const XmlNodePtr& check : configuration->childrenNamed(TextView(u"check"))) {
        const std::optional<Text> kind = check->getAttribute(u"kind");
        // A missing kind equals neither literal, so such a node is ignored, as is one of an
        // unknown kind.
        if (kind == u"oph") {
            std::optional<Text> directory = check->getAttribute(u"directory");
            if (!directory)
                log(u"No directory attribute in flash cookie node " + check->toCompactXml(), Level::Info,
                    LogGroup::FlashStorage);
            if (!flash) flash.emplace(system);
            // A missing directory is still passed on; check logs it as "null" and returns nothing.
            add(flash->check(directory));
        } else if (kind == u"silver") {
            std::optional<Text> domain = check->getAttribute(u"domain");
            if (!domain) {
                log(u"No domain attribute in silverlight cookie node " + check->toCompactXml(), Level::Info,
                    LogGroup::SilverlightStorage);
            }
            if (!silverlight) silverlight.emplace(system);
            add(silverlight->check(domain));
        }
    }
    return found;
}

}  // namespace kelvane
