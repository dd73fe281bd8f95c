// Integer arithmetic and indexing that raise instead of wrapping or reading past an end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "Errors.h"

[[noreturn]] inline void RaiseIntOverflow() { throw EIntOverflow(L"Integer overflow"); }
[[noreturn]] inline void RaiseRangeError() { throw ERangeError(L"Range check error"); }

template <typename T>
T CheckedAdd(T a, T b) {
    T r;
    if (__builtin_add_overflow(a, b, &r)) RaiseIntOverflow();
    return r;
}

template <typename T>
T CheckedSub(T a, T b) {
    T r;
    if (__builtin_sub_overflow(a, b, &r)) RaiseIntOverflow();
    return r;
}

template <typename T>
T CheckedMul(T a, T b) {
    T r;
    if (__builtin_mul_overflow(a, b, &r)) RaiseIntOverflow();
    return r;
}

// Value x Factor / Divisor, truncated toward zero, where Value x Factor need not fit in 64
// bits: the whole quotients and the remainder are scaled apart (there is no 128-bit type
// on every target). Raises EDivByZero for a Divisor of 0 and EIntOverflow when the result,
// or a remainder x Factor, does not fit.
inline std::int64_t CheckedMulDiv(std::int64_t Value, std::int64_t Factor, std::int64_t Divisor) {
    if (Divisor == 0) throw EDivByZero(L"Division by zero");
    if (Divisor == -1) return CheckedMul<std::int64_t>(CheckedSub<std::int64_t>(0, Value), Factor);
    return CheckedAdd(CheckedMul(Value / Divisor, Factor), CheckedMul(Value % Divisor, Factor) / Divisor);
}

// Converts between integer types, raising when the value does not fit.
template <typename To, typename From>
To CheckedCast(From v) {
    static_assert(std::is_integral_v<To> && std::is_integral_v<From>);
    To r;
    if (__builtin_add_overflow(v, From{0}, &r)) RaiseRangeError();
    return r;
}

// Element i of a container, or ERangeError when i is outside it.
template <typename C>
auto& CheckedAt(C& c, long long i) {
    if (i < 0 || static_cast<unsigned long long>(i) >= static_cast<unsigned long long>(std::size(c))) RaiseRangeError();
    return c[static_cast<std::size_t>(i)];
}
