// The fixed type numbers of the failure classes: the type name of a failure is
// "quenbrook.LRT" + its number. A number is never reused; a retired type stays here as
// a comment.
#pragma once

namespace kelvane::FailureType {

enum : int {
    Failure = 1000,  // the root; never raised itself
    OrdinaryFailure = 1001,
    IoFailure = 1010,
    SystemError = 1011,
    FileOpenError = 1012,
    UnsupportedEncodingError = 1013,
    DataFailure = 1020,
    FormatError = 1021,
    BufferUnderflow = 1022,
    LookupFailure = 1030,
    RangeFailure = 1031,
    NoSuchElementError = 1032,
    EmptyError = 1033,
    OsFailure = 1040,
    NumberFormatError = 1041,
    RuntimeFailure = 1042,
    AssertionFailure = 1043,
    InvalidArgumentError = 1044,
    IllegalMonitorStateError = 1045,
    ThreadStateError = 1046,
    OutOfMemoryError = 1050,
    NullReferenceError = 1060,
    ArithmeticFault = 1061,
    NativeFault = 1062,
};

}  // namespace kelvane::FailureType
