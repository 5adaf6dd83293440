// A place in a line-based source, for failure messages of readers.
#pragma once

#include <cstdint>

#include "core/text.h"

namespace kelvane {

struct TextPosition {
    Text name;         // the source: a file name or a stream's name
    int32_t line = 0;  // starting at 1; 0 when no line applies

    // The name alone for line 0, otherwise name + ":" + line.
    Text text() const { return line == 0 ? name : name + u":" + decimalText(line); }
};

}  // namespace kelvane
