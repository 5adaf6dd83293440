/*
 * Gives failures their name, text and captured stack, and wraps foreign exceptions as a
 * RuntimeFailure.
 */
#include "core/failure.h"

namespace kelvane {

Failure::Failure(std::optional<Text> message) : message_(std::move(message)), stack_(captureStack(1)) {}

Text Failure::typeName() const {
    return u"quenbrook.LRT" + decimalText(typeNumber());
}

Text Failure::text() const {
    Text out = typeName();
    // An absent and an empty message look alike: a RuntimeFailure with either gives just
    // "quenbrook.LRT1042", without a trailing colon.
    if (message_ && !message_->empty()) {
        out += u": ";
        out += *message_;
    }
    return out;
}

const char* Failure::what() const noexcept {
    try {
        // The pointer returned below refers to this member, so it holds only until the next what()
        // call or the failure's end. Building the text can throw, which noexcept would turn into
        // termination, hence the fixed literal.
        what_ = narrow(text());
        return what_.c_str();
    } catch (...) {
        return "quenbrook failure";
    }
}

OsFailure::OsFailure(int32_t code, std::optional<Text> systemText, std::optional<Text> message)
    : OrdinaryFailure(std::move(message)), code_(code), systemText_(std::move(systemText)) {}

SystemError::SystemError(std::optional<Text> subject, int32_t code, std::optional<Text> systemText,
                         std::optional<Text> message)
    : IoFailure(std::move(message)), subject_(std::move(subject)), code_(code), systemText_(std::move(systemText)) {}

RuntimeFailure unexpectedFailure(const std::exception& other) {
    return RuntimeFailure(u"Unexpected failure: " + ascii(other.what()));
}

RuntimeFailure unexpectedFailure() {
    return RuntimeFailure(Text(u"Unexpected failure: an exception of unknown type"));
}

}  // namespace kelvane
