// The failure types of the system. A failure is a C++ exception; the class hierarchy
// gives the families that callers catch:
//
//   Failure
//   ├── OutOfMemoryError, NativeFault             (not ordinary)
//   └── OrdinaryFailure
//       ├── IoFailure ── SystemError ── FileOpenError
//       │            └── UnsupportedEncodingError
//       ├── DataFailure ── FormatError, BufferUnderflow
//       ├── LookupFailure ── RangeFailure, NoSuchElementError ── EmptyError
//       └── OsFailure, NumberFormatError, RuntimeFailure, AssertionFailure,
//           InvalidArgumentError, IllegalMonitorStateError, ThreadStateError,
//           NullReferenceError, ArithmeticFault
//
// Every failure knows its type name ("quenbrook.LRT" + its number, numbers in
// failure_types.h), its message (possibly absent), its text form and the stack captured
// when it was made.
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <type_traits>

#include "core/failure_types.h"
#include "core/stack.h"
#include "core/text.h"

namespace kelvane {

class SystemError;

class Failure : public std::exception {
public:
    explicit Failure(std::optional<Text> message = std::nullopt);
    ~Failure() override = default;

    // The fixed number of the failure's type (failure_types.h).
    virtual int typeNumber() const = 0;
    static constexpr int kTypeNumber = FailureType::Failure;

    // "quenbrook.LRT" + typeNumber().
    Text typeName() const;
    // The message, absent when the failure was made without one.
    const std::optional<Text>& message() const { return message_; }
    // The message, or the empty text when absent.
    Text messageOrEmpty() const { return message_.value_or(Text()); }
    // Type name, then ": " + message when the message is neither absent nor empty.
    virtual Text text() const;
    // The stack at the point the failure was made.
    const StackTrace& stack() const { return stack_; }
    // Replaces the captured stack (for failures rebuilt from a processor fault).
    void setStack(StackTrace stack) { stack_ = std::move(stack); }
    // This failure as a SystemError (or a kind of one), else null. The shipped build
    // has no run-time type information (no dynamic_cast): the one question the code
    // asks of a failure's class beyond its number is answered here.
    virtual const SystemError* asSystemError() const { return nullptr; }

    const char* what() const noexcept override;

private:
    std::optional<Text> message_;
    StackTrace stack_;
    mutable std::string what_;
};

// Declares a failure class `Name` deriving from `Base`, with its type number.
#define KELVANE_FAILURE(Name, Base)                             \
    class Name : public Base {                                  \
    public:                                                     \
        using Base::Base;                                       \
        static constexpr int kTypeNumber = FailureType::Name;   \
        int typeNumber() const override { return kTypeNumber; } \
    }

// Family bases: a family is caught, never raised itself. They still carry a number so
// that every class has a type name.
#define KELVANE_FAILURE_FAMILY(Name, Base) KELVANE_FAILURE(Name, Base)

KELVANE_FAILURE(OutOfMemoryError, Failure);
KELVANE_FAILURE(NativeFault, Failure);
KELVANE_FAILURE_FAMILY(OrdinaryFailure, Failure);

KELVANE_FAILURE_FAMILY(IoFailure, OrdinaryFailure);
KELVANE_FAILURE(UnsupportedEncodingError, IoFailure);
KELVANE_FAILURE_FAMILY(DataFailure, OrdinaryFailure);
KELVANE_FAILURE(FormatError, DataFailure);
KELVANE_FAILURE(BufferUnderflow, DataFailure);
KELVANE_FAILURE_FAMILY(LookupFailure, OrdinaryFailure);
KELVANE_FAILURE(RangeFailure, LookupFailure);
KELVANE_FAILURE(NoSuchElementError, LookupFailure);
KELVANE_FAILURE(EmptyError, NoSuchElementError);

KELVANE_FAILURE(NumberFormatError, OrdinaryFailure);
KELVANE_FAILURE(RuntimeFailure, OrdinaryFailure);
KELVANE_FAILURE(AssertionFailure, OrdinaryFailure);
KELVANE_FAILURE(InvalidArgumentError, OrdinaryFailure);
KELVANE_FAILURE(IllegalMonitorStateError, OrdinaryFailure);
KELVANE_FAILURE(ThreadStateError, OrdinaryFailure);
KELVANE_FAILURE(NullReferenceError, OrdinaryFailure);
KELVANE_FAILURE(ArithmeticFault, OrdinaryFailure);

// A failed synchronisation, wait or system-query call: Windows error code and system
// text, message by the platform layer's error-text rule. Not in the I/O family. Made
// with a message alone, it carries code 0 and no system text.
class OsFailure : public OrdinaryFailure {
public:
    OsFailure(int32_t code, std::optional<Text> systemText, std::optional<Text> message);
    explicit OsFailure(std::optional<Text> message = std::nullopt) : OsFailure(0, std::nullopt, std::move(message)) {}
    static constexpr int kTypeNumber = FailureType::OsFailure;
    int typeNumber() const override { return kTypeNumber; }

    int32_t code() const { return code_; }
    const std::optional<Text>& systemText() const { return systemText_; }

private:
    int32_t code_;
    std::optional<Text> systemText_;
};

// A failed Win32 file, registry, process, resource or COM call: subject (a path or a
// stream's name; none when the call has none), Windows error code and system text. The
// message is built by the platform layer's error-text rule; this class only carries the
// parts.
class SystemError : public IoFailure {
public:
    SystemError(std::optional<Text> subject, int32_t code, std::optional<Text> systemText, std::optional<Text> message);
    static constexpr int kTypeNumber = FailureType::SystemError;
    int typeNumber() const override { return kTypeNumber; }

    const std::optional<Text>& subject() const { return subject_; }
    int32_t code() const { return code_; }
    const std::optional<Text>& systemText() const { return systemText_; }
    const SystemError* asSystemError() const override { return this; }

private:
    std::optional<Text> subject_;
    int32_t code_;
    std::optional<Text> systemText_;
};

// A file that cannot be opened; the subject is the path.
class FileOpenError : public SystemError {
public:
    using SystemError::SystemError;
    static constexpr int kTypeNumber = FailureType::FileOpenError;
    int typeNumber() const override { return kTypeNumber; }
};

// What escaped as an exception that is no failure of this system, as the RuntimeFailure
// that stands for it: "Unexpected failure: " + what() for a standard exception,
// "Unexpected failure: an exception of unknown type" for anything else thrown.
RuntimeFailure unexpectedFailure(const std::exception& other);
RuntimeFailure unexpectedFailure();

// Calls `handle` with the exception the calling catch block handles, as a failure: the
// failure itself, or its unexpectedFailure. Only inside a catch block. Whatever
// `handle` returns or raises passes on.
template <typename Handle>
decltype(auto) withCurrentFailure(Handle&& handle) {
    try {
        throw;
    } catch (const Failure& failure) {
        return handle(failure);
    } catch (const std::exception& other) {
        return handle(unexpectedFailure(other));
    } catch (...) {
        return handle(unexpectedFailure());
    }
}

// Every number of failure_types.h has its class here, and each class its own number.
#define KELVANE_FAILURE_CLASS_CHECK(name, number)                                    \
    static_assert(std::is_base_of_v<Failure, name> && name::kTypeNumber == (number), \
                  #name " must be a failure class with type number " #number);
KELVANE_FAILURE_TYPES(KELVANE_FAILURE_CLASS_CHECK)
#undef KELVANE_FAILURE_CLASS_CHECK

}  // namespace kelvane
