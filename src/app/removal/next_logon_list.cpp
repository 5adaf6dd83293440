#include "app/removal/next_logon_list.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "support/stable_sort.h"

namespace kelvane::app {

bool isNextLogonPositionName(TextView name) {
    return !name.empty() && name.size() <= 6 &&
           std::all_of(name.begin(), name.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; });
}

std::optional<std::vector<Text>> nextLogonEntries(const std::vector<NextLogonValue>& values) {
    std::vector<std::pair<int64_t, Text>> numbered;
    size_t positions = 0;
    for (const NextLogonValue& value : values) {
        if (!isNextLogonPositionName(value.name)) continue;
        if (++positions > kMaxNextLogonEntries) return std::nullopt;
        if (!value.isString || value.text.size() < 2) continue;
        if (value.text.size() > kMaxNextLogonEntryUnits) return std::nullopt;
        if (value.text[0] != u'f' && value.text[0] != u'd') continue;
        int64_t position = 0;
        for (char16_t c : value.name) position = position * 10 + (c - u'0');
        numbered.emplace_back(position, value.text);
    }
    stableSort(numbered, [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<Text> entries;
    entries.reserve(numbered.size());
    for (auto& [position, entry] : numbered) entries.push_back(std::move(entry));
    return entries;
}

std::optional<int64_t> nextLogonListTime(const NextLogonValue& value) {
    if (!value.isString || value.text.empty() || value.text.size() > kMaxNextLogonTimeDigits) return std::nullopt;
    int64_t time = 0;
    for (char16_t c : value.text) {
        if (c < u'0' || c > u'9') return std::nullopt;
        time = time * 10 + (c - u'0');
    }
    return time;
}

}  // namespace kelvane::app
