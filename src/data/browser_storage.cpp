#include "data/browser_storage.h"

#include "core/log.h"
#include "data/xml/xml_parser.h"
#include "support/strings.h"

namespace kelvane {

namespace {

using platform::FilePath;

constexpr char16_t kFlashGroup[] = u"flashcook";
// The failure of a time value goes to a group of its own spelling.
constexpr char16_t kFlashTimeGroup[] = u"FlashCook";
constexpr char16_t kSilverlightGroup[] = u"silvercook";

constexpr char16_t kFlashPrefix[] = u"lumoeula_";
constexpr size_t kFlashPrefixLength = 9;
constexpr size_t kFlashEndingLength = 4;  // ".sol"
constexpr char16_t kFlashFolder[] = u"Macromedia/Flash Player/#SharedObjects/";
constexpr char16_t kDefaultFlashPath[] = u"/plugin/autoinstall/lumoeula.swf";
constexpr char16_t kSilverlightFolder[] = u"Microsoft/Silverlight/is";
constexpr char16_t kIdFileName[] = u"id.dat";
constexpr char16_t kRecordFileName[] = u"lumoeula.xml";

void info(const Text& text, const char16_t* group) {
    log(text, Level::Info, Text(group));
}

Text orNull(const std::optional<Text>& value) {
    return value ? *value : Text(u"null");
}

bool startsWith(TextView text, TextView prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// A name the Flash check looks at: a record, or one piece of a split name (whose first
// "#" is its last character).
bool isFlashCandidate(TextView name) {
    return startsWith(name, kFlashPrefix) || (!name.empty() && name.find(u'#') == name.size() - 1);
}

int64_t freshnessLimitNow(StorageSystem& system) {
    return system.currentTimeMillis() - kStoredLicenceLifetimeMillis;
}

}  // namespace

// ---- record parsers -------------------------------------------------------------------

std::optional<FlashRecordName> splitFlashRecordName(TextView name) {
    if (!startsWith(name, kFlashPrefix)) return std::nullopt;
    TextView rest = name.substr(kFlashPrefixLength);
    if (rest.size() < kFlashEndingLength) return std::nullopt;
    rest.remove_suffix(kFlashEndingLength);
    const size_t separator = rest.find(u'_');
    if (separator == TextView::npos) return std::nullopt;
    return FlashRecordName{Text(rest.substr(0, separator)), Text(rest.substr(separator + 1))};
}

SilverlightRecord parseSilverlightRecord(const std::vector<uint8_t>& bytes) {
    XmlNodePtr root = parseXmlBytes(bytes);
    SilverlightRecord record;
    record.version = root->requireAttribute(u"version");
    record.timestamp = parseDecimalLong(root->requireAttribute(u"timestamp"));
    return record;
}

Text siteAddressOf(const std::vector<uint8_t>& idFileBytes) {
    return toLowerCase(fromBytes(idFileBytes.data(), 0, idFileBytes.size()));
}

// ---- Flash ----------------------------------------------------------------------------

FlashStorageCheck::FlashStorageCheck(StorageSystem& system)
    : system_(system), freshnessLimit_(freshnessLimitNow(system)) {
    if (std::optional<Text> folder = system.roamingAppDataFolder()) {
        entries_ = system.listFiles(FilePath::child(*folder, kFlashFolder));
    }
    if (entries_.empty()) {
        info(Text(u"No random code dir found."), kFlashGroup);
        return;
    }
    Text paths;
    for (const FilePath& entry : entries_) {
        if (!paths.empty()) paths += u",";
        paths += entry.text();
    }
    info(u"Found random dir: " + paths, kFlashGroup);
}

std::optional<PreacceptedEula> FlashStorageCheck::check(const std::optional<Text>& domainAndPath) {
    info(u"Trying domainAndPath: " + orNull(domainAndPath), kFlashGroup);
    if (!domainAndPath) return std::nullopt;
    for (const FilePath& entry : entries_) {
        const FilePath folder = FilePath::child(entry, *domainAndPath);
        if (!system_.exists(folder)) continue;
        for (const FilePath& path : system_.listFiles(folder)) {
            Text name = path.name();
            if (!isFlashCandidate(name)) continue;
            if (!name.empty() && name.back() == u'#' && system_.isDirectory(path)) name = glueName(system_, path);
            std::optional<FlashRecordName> parts = splitFlashRecordName(name);
            if (!parts) {
                info(u"Flash cookie file format error: " + name, kFlashGroup);
                continue;
            }
            int64_t time = 0;
            try {
                time = parseLong(parts->timeText);
            } catch (const DataFailure& failure) {
                info(u"Flash cookie file format error: " + failure.text(), kFlashTimeGroup);
                continue;
            }
            if (time > freshnessLimit_) {
                info(u"Found eula version (" + parts->version + u") in " + folder.text(), kFlashGroup);
                return PreacceptedEula{parts->version, EulaMethod::FlashStorage};
            }
        }
    }
    return std::nullopt;
}

Text glueName(StorageSystem& system, const FilePath& directory) {
    Text glued;
    Text last;
    FilePath current = directory;
    for (;;) {
        const Text name = current.name();
        if (name.empty() || name.back() != u'#' || !system.isDirectory(current)) {
            last = name;
            break;
        }
        if (system.isLink(current)) {
            // A link in the chain could lead back into it: the chain ends here.
            info(u"Skips the link " + current.text(), kFlashGroup);
            break;
        }
        const Text piece = name.substr(0, name.size() - 1);
        glued += piece;
        info(u"Flash cookie glueing back string: '" + glued + u"' (added " + piece + u")", kFlashGroup);
        std::vector<FilePath> inside = system.listFiles(current);
        if (inside.empty()) break;
        current = inside.front();
    }
    Text result = glued + last;
    info(u"Flash cookie glueing back string finished: '" + result + u"' ", kFlashGroup);
    return result;
}

// ---- Silverlight ----------------------------------------------------------------------

SilverlightStorageCheck::SilverlightStorageCheck(StorageSystem& system)
    : system_(system), freshnessLimit_(freshnessLimitNow(system)) {
    std::optional<Text> folder = system.localAppDataFolder();
    if (!folder) return;
    const FilePath store = FilePath::child(*folder, kSilverlightFolder);
    info(u"Found dir: " + store.text() + u" exists:" + (system.exists(store) ? u"true" : u"false"),
         kSilverlightGroup);
    std::vector<FilePath> idFiles;
    collectIdFiles(store, idFiles);
    for (const FilePath& idFile : idFiles) {
        std::vector<uint8_t> bytes;
        try {
            bytes = system.readFile(idFile, kMaxIdFileBytes);
        } catch (const IoFailure& failure) {
            info(u"Error reading idFile at: " + idFile.text() + u". " + failure.text(), kSilverlightGroup);
            continue;
        }
        sites_[siteAddressOf(bytes)].push_back(idFile);
    }
}

void SilverlightStorageCheck::collectIdFiles(const FilePath& directory, std::vector<FilePath>& found) {
    for (const FilePath& entry : system_.listFiles(directory)) {
        if (system_.isLink(entry)) {
            info(u"Skips the link " + entry.text(), kSilverlightGroup);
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
    info(u"Trying domain: " + orNull(domain), kSilverlightGroup);
    if (!domain || sites_.empty()) return std::nullopt;
    auto site = sites_.find(u"http://" + toLowerCase(*domain));
    if (site == sites_.end()) return std::nullopt;
    for (const FilePath& idFile : site->second) {
        const std::optional<FilePath> siteFolder = idFile.parent();
        if (!siteFolder) continue;
        for (const FilePath& folder : system_.listFiles(*siteFolder)) {
            if (!system_.isDirectory(folder)) continue;
            const FilePath recordFile = folder.withName(kRecordFileName);
            if (!system_.exists(recordFile)) continue;
            SilverlightRecord record;
            try {
                record = parseSilverlightRecord(system_.readFile(recordFile, kMaxRecordFileBytes));
            } catch (const IoFailure& failure) {
                info(u"Error reading xmlFile at: " + recordFile.text() + u". " + failure.text(), kSilverlightGroup);
                continue;
            } catch (const DataFailure& failure) {
                info(u"Error parsing xmlFile at: " + recordFile.text() + u". " + failure.text(), kSilverlightGroup);
                continue;
            } catch (const NumberFormatError& failure) {
                info(u"Error parsing xmlFile at: " + recordFile.text() + u". " + failure.text(), kSilverlightGroup);
                continue;
            }
            if (record.timestamp > freshnessLimit_) {
                info(u"Found eula version (" + record.version + u") in: " + recordFile.text(), kSilverlightGroup);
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
    auto add = [&found](std::optional<PreacceptedEula> licence) {
        if (licence) found.push_back(std::move(*licence));
    };
    if (configuration == nullptr) {
        FlashStorageCheck flash(system);
        SilverlightStorageCheck silverlight(system);
        add(flash.check(Text(vendorWebHost) + kDefaultFlashPath));
        add(silverlight.check(Text(vendorWebHost)));
        return found;
    }
    std::optional<FlashStorageCheck> flash;
    std::optional<SilverlightStorageCheck> silverlight;
    for (const XmlNodePtr& check : configuration->childrenNamed(TextView(u"check"))) {
        const std::optional<Text> kind = check->getAttribute(u"kind");
        if (kind == u"oph") {
            std::optional<Text> directory = check->getAttribute(u"directory");
            if (!directory) info(u"No directory attribute in flash cookie node " + check->toCompactXml(), kFlashGroup);
            if (!flash) flash.emplace(system);
            add(flash->check(directory));
        } else if (kind == u"silver") {
            std::optional<Text> domain = check->getAttribute(u"domain");
            if (!domain) {
                info(u"No domain attribute in silverlight cookie node " + check->toCompactXml(), kSilverlightGroup);
            }
            if (!silverlight) silverlight.emplace(system);
            add(silverlight->check(domain));
        }
    }
    return found;
}

}  // namespace kelvane
