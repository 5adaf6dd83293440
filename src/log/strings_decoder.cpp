/*
 * Turns the codes in a log text back into texts. The constructor parses the strings file line by
 * line into a map and, along the way, shortens the first code to the prefix that the codes share.
 * filter needs both results: it searches a buffer for that prefix and looks up the fixed number of
 * units that starts there. considerDecoder puts such a filter in place of a sender's own, with one
 * attempt per flag.
 */
#include "log/strings_decoder.h"

#include <string_view>

#include "core/build_info.h"
#include "core/failure.h"
#include "core/log.h"
#include "core/log_groups.h"
#include "data/buffer.h"
#include "support/strings.h"
#include "support/text_position.h"

namespace kelvane {
namespace {

constexpr TextView kSeparator = u"\" = \"";

// Kept out of line and non-constant so that the test reflects the texts the build
// really carries: a coded build rewrites this literal along with every other one.
const char16_t* codedBuildProbe() {
    static const Text probe = u"foobar";
    return probe.c_str();
}

}  // namespace

bool isCodedBuild() {
    return TextView(codedBuildProbe()).find(u"obar") != 2;
}

StringsFileDecoder::StringsFileDecoder(const Text& fileName, const std::vector<uint8_t>& content) {
    LumoBuffer buffer = LumoBuffer::view(content.data(), static_cast<int32_t>(content.size()));
    int32_t lineNumber = 0;
    bool first = true;
    while (!buffer.isEmpty()) {
        const Text line = buffer.readLine();
        const TextPosition position{fileName, ++lineNumber};
        if (line.starts_with(u"//")) continue;
        const size_t separator = line.find(kSeparator, 1);
        // The separator holds the code's closing quote and the text's opening one. For "X01" =
        // "Hello"; it is found at 4, so the text starts at 9 and is 16 - 2 - 9 = 5 units long. The
        // last test rejects "a" = "; where both ends would share one quote and that length would
        // fall below zero.
        const bool entry = line.size() >= 2 && line.front() == u'"' && separator != Text::npos &&
                           line.ends_with(u"\";") && separator + kSeparator.size() <= line.size() - 2;
        if (!entry) {
            log(position.text() + u": Bad format of line in strings file <" + line + u">", Level::Problem,
                LogGroup::LogDecode);
            continue;
        }
        const size_t textStart = separator + kSeparator.size();
        Text code = unescape(position, TextView(line).substr(1, separator - 1));
        Text text = unescape(position, TextView(line).substr(textStart, line.size() - 2 - textStart));
        if (first) {
            first = false;
            codeLength_ = code.size();
            prefix_ = code;
        } else {
            if (code.size() != codeLength_) throw FormatError(position.text() + u": Different lengths of codes");
            // Codes X01 and X02 leave the prefix X0; a later X11 cuts it to X.
            while (!code.starts_with(prefix_)) {
                prefix_.pop_back();
                if (prefix_.empty()) throw FormatError(position.text() + u": No common prefix for codes");
            }
        }
        texts_.insert_or_assign(std::move(code), std::move(text));
    }
}

void StringsFileDecoder::filter(Text& buffer) {
    if (prefix_.empty()) return;
    size_t at = buffer.find(prefix_, 0);
    while (at != Text::npos) {
        // Too few units for a code here means too few at any later place as well.
        if (buffer.size() - at < codeLength_) return;
        auto found = texts_.find(TextView(buffer).substr(at, codeLength_));
        size_t next = at + codeLength_;
        if (found != texts_.end()) {
            buffer.replace(at, codeLength_, found->second);
            next = at + found->second.size();
        }
        at = buffer.find(prefix_, next);
    }
}

void considerDecoder(bool& considered, std::unique_ptr<LogTextFilter>& filter, TextView group,
                     const DecoderLoader& load) {
    if (considered || TextView(build::kStringsFileName) == u"unknown") return;
    // Set before loading, so an entry logged during the load that comes back here returns at once
    // and starts no second load.
    considered = true;
    try {
        std::unique_ptr<LogTextFilter> loaded = load();
        if (loaded) filter = std::move(loaded);
    } catch (const OutOfMemoryError&) {
        throw;
    } catch (const NativeFault&) {
        throw;
    } catch (const Failure& failure) {
        log(u"No deobfuscation is done as we are missing the string file: " + failure.text(), Level::Info, Text(group));
    }
}

}  // namespace kelvane
