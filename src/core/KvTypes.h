#pragma once
// Fixed-width integer names used by every stored, sent or addressed layout.

#include <cstddef>
#include <cstdint>

using u8 = std::uint8_t;
using u16 = std::uint16_t;
using u32 = std::uint32_t;
using u64 = std::uint64_t;
using i8 = std::int8_t;
using i16 = std::int16_t;
using i32 = std::int32_t;
using i64 = std::int64_t;

// The engine's layouts assume 4-byte pointers; each layout asserts its size
// as `static_assert(sizeof(void*) != 4 || sizeof(T) == n)`, so the pure maths
// can also be checked in a 64-bit host build against 128-bit arithmetic.
static_assert(sizeof(char16_t) == 2, "UTF-16 code unit");
