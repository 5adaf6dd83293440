// The installer's command-line options: "-name" or "-name:value" arguments as a map.
#pragma once

#include <map>
#include <vector>

#include "core/text.h"

namespace kelvane {

// Option name → value, both case-sensitive; the value is empty for "-name". Iterates in
// name order, which is the order optionsToArguments gives back.
using OptionsMap = std::map<Text, Text>;

// Builds the options map from the argument list (without the program path). Arguments
// that do not begin with "-" are skipped; the name runs to the first ":" and the value is
// everything after it; a later argument replaces an earlier one of the same name.
// Never fails.
OptionsMap parseOptions(const std::vector<Text>& arguments);

// True when the option `name` was given (with or without a value).
inline bool hasOption(const OptionsMap& options, TextView name) {
    return options.find(Text(name)) != options.end();
}

// One argument per option, in the map's order: "-" + name for an empty value, otherwise
// "-" + name + ":" + value. parseOptions of the result gives the same map back.
std::vector<Text> optionsToArguments(const OptionsMap& options);

}  // namespace kelvane
