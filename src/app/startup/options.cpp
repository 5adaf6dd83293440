#include "app/startup/options.h"

namespace kelvane {

OptionsMap parseOptions(const std::vector<Text>& arguments) {
    OptionsMap options;
    for (const Text& argument : arguments) {
        if (argument.empty() || argument[0] != u'-') {
            continue;
        }
        const size_t colon = argument.find(u':');
        if (colon == Text::npos) {
            options[argument.substr(1)] = Text();
        } else {
            options[argument.substr(1, colon - 1)] = argument.substr(colon + 1);
        }
    }
    return options;
}

std::vector<Text> optionsToArguments(const OptionsMap& options) {
    std::vector<Text> arguments;
    arguments.reserve(options.size());
    for (const auto& [name, value] : options) {
        arguments.push_back(value.empty() ? u"-" + name : u"-" + name + u":" + value);
    }
    return arguments;
}

}  // namespace kelvane
