// Decoding of coded log texts. A coded build replaces its fixed log texts by short codes
// of equal length that share a common prefix; the strings file maps them back:
//
//   // a comment line
//   "X01" = "Hello";
//   "X02" = "World\n";
//
// Codes and texts use the escape rules of the support library's unescape. This build has
// plain texts: isCodedBuild() is false and no sender ever reads a strings file.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "core/text.h"
#include "log/text_filter.h"

namespace kelvane {

// The strings file of this build (build::kStringsFileName) is resolved relative to the
// current directory.
// At most this many bytes of the strings file are read.
inline constexpr int32_t kStringsFileMaxBytes = 2097152;

// True when the build's log texts are coded.
bool isCodedBuild();

class StringsFileDecoder : public LogTextFilter {
public:
    // Parses the file content. Lines that are neither comments ("//...") nor entries are
    // logged (PROBLEM, group "LogDecode") and skipped. A code of another length than the
    // first raises FormatError "<name>:<line>: Different lengths of codes"; codes that
    // share no prefix raise "<name>:<line>: No common prefix for codes"; bad escapes
    // raise the unescape FormatError.
    StringsFileDecoder(const Text& fileName, const std::vector<uint8_t>& content);

    // Replaces every known code by its text; texts put in are not searched again.
    void filter(Text& buffer) override;

    const Text& prefix() const { return prefix_; }
    size_t codeLength() const { return codeLength_; }
    size_t size() const { return texts_.size(); }

private:
    std::map<Text, Text, std::less<>> texts_;
    Text prefix_;
    size_t codeLength_ = 0;
};

// Makes the filter that a sender should use, or raises what loading raised.
using DecoderLoader = std::function<std::unique_ptr<LogTextFilter>()>;

// A sender's once-only look at the strings file: when `considered` is still false it is
// set, and the loader's filter replaces `filter`. A failure while loading (other than
// OutOfMemoryError and NativeFault, which pass) is logged as "No deobfuscation is done
// as we are missing the string file: " + its text (INFO, `group`) and `filter` stays.
void considerDecoder(bool& considered, std::unique_ptr<LogTextFilter>& filter, TextView group,
                     const DecoderLoader& load);

}  // namespace kelvane
