// The fixed type numbers of the failure classes: the type name of a failure is
// "quenbrook.LRT" + its number. A number is never reused; a retired type stays here as
// a comment.
#pragma once

#include <cstddef>
#include <iterator>

namespace kelvane::FailureType {

// X(Name, number) for every failure type: the one list from which the enumeration is
// made and against which failure.h checks its classes at compile time (every number
// has its class, every class its own number, no number twice).
#define KELVANE_FAILURE_TYPES(X)                         \
    X(Failure, 1000) /* the root; never raised itself */ \
    X(OrdinaryFailure, 1001)                             \
    X(IoFailure, 1010)                                   \
    X(SystemError, 1011)                                 \
    X(FileOpenError, 1012)                               \
    X(UnsupportedEncodingError, 1013)                    \
    X(DataFailure, 1020)                                 \
    X(FormatError, 1021)                                 \
    X(BufferUnderflow, 1022)                             \
    X(LookupFailure, 1030)                               \
    X(RangeFailure, 1031)                                \
    X(NoSuchElementError, 1032)                          \
    X(EmptyError, 1033)                                  \
    X(OsFailure, 1040)                                   \
    X(NumberFormatError, 1041)                           \
    X(RuntimeFailure, 1042)                              \
    X(AssertionFailure, 1043)                            \
    X(InvalidArgumentError, 1044)                        \
    X(IllegalMonitorStateError, 1045)                    \
    X(ThreadStateError, 1046)                            \
    X(OutOfMemoryError, 1050)                            \
    X(NullReferenceError, 1060)                          \
    X(ArithmeticFault, 1061)                             \
    X(NativeFault, 1062)

enum : int {
#define KELVANE_FAILURE_TYPE_ENTRY(name, number) name = number,
    KELVANE_FAILURE_TYPES(KELVANE_FAILURE_TYPE_ENTRY)
#undef KELVANE_FAILURE_TYPE_ENTRY
};

namespace detail {
inline constexpr int kNumbers[] = {
#define KELVANE_FAILURE_TYPE_NUMBER(name, number) number,
    KELVANE_FAILURE_TYPES(KELVANE_FAILURE_TYPE_NUMBER)
#undef KELVANE_FAILURE_TYPE_NUMBER
};
constexpr bool numbersDistinct() {
    for (size_t i = 0; i < std::size(kNumbers); ++i)
        for (size_t j = i + 1; j < std::size(kNumbers); ++j)
            if (kNumbers[i] == kNumbers[j]) return false;
    return true;
}
}  // namespace detail
static_assert(detail::numbersDistinct(), "two failure types share a number");

}  // namespace kelvane::FailureType
