// The run loops, the opcode handlers and the handler table. Each handler
// reads its fixed fields, resolves its value operands, writes its result
// straight into the current frame's registers and returns the bytes to
// advance. Without a debugger a run carries out its unit's decoded form
// (KvDecodedCode), falling back on the byte loop and the handlers for what the
// decoder leaves to them.
//
// Integer arithmetic is 32-bit two's complement with wrap-around, done on
// unsigned values so that no operand has undefined behaviour.

#include "core/KvFixed.h"
#include "core/KvHeap.h"
#include "core/KvString.h"
#include "script/runtime/KvBuiltinCall.h"
#include "script/runtime/KvDecodedCode.h"
#include "script/runtime/KvScriptLog.h"
#include "script/runtime/KvScriptVm.h"

namespace {

using T = KvScriptType;
using Vm = KvScriptVm;

constexpr i32 kIntMin = -2147483647 - 1;

// Handlers take the running frame's first register; the lean loop keeps it
// in a local, the handler table's entries read it from the machine.
u8* Reg(u8* regs, u8 r) {
    return regs + static_cast<u32>(r) * kScriptSlotBytes;
}

u8* Operand(u8* regs, const u8* pair, const u8* area) {
    const u8* path = area + pair[0];
    if (pair[1] == 2 && path[0] == 0) return regs + static_cast<i8>(path[1]) * static_cast<i32>(kScriptSlotBytes);
    // An item of a list register by an index register, {0, l, 2, 0, 2, 0, i}, when the index is in range.
    if (pair[1] == 7 && path[0] == 0 && path[2] == 2 && path[3] == 0 && path[4] == 2 && path[5] == 0) {
        const i32 slot = static_cast<i32>(kScriptSlotBytes);
        KvScriptList* list = KvSlot::Ptr<KvScriptList>(regs + static_cast<i8>(path[1]) * slot);
        const i32 index = KvSlot::Int(regs + static_cast<i8>(path[6]) * slot);
        if (list != nullptr && index >= 0 && index < list->count) {
            return KvScriptList::Items(list) + static_cast<u32>(index) * kScriptSlotBytes;
        }
    }
    return Vm::WalkPath(path, pair[1]);
}

i32 Length(const u8* ip) {
    return ip[1];
}

void ReportDivisionByZero() {
    KvScriptLog::Write(KvScriptLog::kError, u"division by zero");
}

i64 Raw(KvFixed a) {
    return FixedToRaw(a);
}

bool IsZero(KvFixed a) {
    return a.whole == 0 && a.fraction == 0;
}

i32 Wrap(u32 v) {
    return static_cast<i32>(v);
}
i32 AddWrap(i32 a, i32 b) {
    return Wrap(static_cast<u32>(a) + static_cast<u32>(b));
}
i32 SubWrap(i32 a, i32 b) {
    return Wrap(static_cast<u32>(a) - static_cast<u32>(b));
}
i32 MulWrap(i32 a, i32 b) {
    return Wrap(static_cast<u32>(a) * static_cast<u32>(b));
}
i32 NegWrap(i32 a) {
    return Wrap(0u - static_cast<u32>(a));
}
i32 BitAndOf(i32 a, i32 b) {
    return a & b;
}
i32 BitOrOf(i32 a, i32 b) {
    return a | b;
}
i32 BitXorOf(i32 a, i32 b) {
    return a ^ b;
}
i32 BitNotOf(i32 a) {
    return ~a;
}
// The count is taken modulo 32.
i32 ShiftLeftOf(i32 a, i32 b) {
    return Wrap(static_cast<u32>(a) << (static_cast<u32>(b) & 31));
}
i32 ShiftRightOf(i32 a, i32 b) {
    return a >> (static_cast<u32>(b) & 31);
}
i32 BothSet(i32 a, i32 b) {
    return static_cast<i32>(a != 0 && b != 0);
}
i32 EitherSet(i32 a, i32 b) {
    return static_cast<i32>(a != 0 || b != 0);
}
i32 IsZeroInt(i32 a) {
    return static_cast<i32>(a == 0);
}
i32 IsSetInt(i32 a) {
    return static_cast<i32>(a != 0);
}
i32 QuotientOf(i32 a, i32 b) {
    if (b == 0) {
        ReportDivisionByZero();
        return 0;
    }
    if (a == kIntMin && b == -1) return kIntMin;   // the quotient wraps; x86 would trap
    return a / b;
}
i32 RemainderOf(i32 a, i32 b) {
    if (b == 0) {
        ReportDivisionByZero();
        return 0;
    }
    if (b == -1) return 0;
    return a % b;
}
KvFixed FixedSum(KvFixed a, KvFixed b) {
    return FixedFromRaw(static_cast<i64>(static_cast<u64>(Raw(a)) + static_cast<u64>(Raw(b))));
}
KvFixed FixedDifference(KvFixed a, KvFixed b) {
    return FixedFromRaw(static_cast<i64>(static_cast<u64>(Raw(a)) - static_cast<u64>(Raw(b))));
}
KvFixed FixedQuotient(KvFixed a, KvFixed b) {
    if (IsZero(b)) {
        ReportDivisionByZero();
        return kFixedZero;
    }
    return FixedDiv(a, b);
}

// The registers of two operands when their pairs are {0, 2} and {2, 2} and
// both paths are single slot steps, as the compiler lays out two plain
// registers; false for any other form. The words are read little-endian.
bool FastPair(const u8* pairs, const u8* area, u8* regs, u8** a, u8** b) {
    u32 p;
    std::memcpy(&p, pairs, 4);
    if (p != 0x02020200u) return false;
    u32 w;
    std::memcpy(&w, area, 4);
    if ((w & 0x00FF00FFu) != 0) return false;
    *a = regs + static_cast<i8>(w >> 8) * static_cast<i32>(kScriptSlotBytes);
    *b = regs + static_cast<i8>(w >> 24) * static_cast<i32>(kScriptSlotBytes);
    return true;
}

// The register of one operand whose pair is {0, 2} with a single slot step.
bool FastSingle(const u8* pair, const u8* area, u8* regs, u8** a) {
    if (pair[0] != 0 || pair[1] != 2 || area[0] != 0) return false;
    *a = regs + static_cast<i8>(area[1]) * static_cast<i32>(kScriptSlotBytes);
    return true;
}

// Typed copy: values of fixed size here, lists and strings through their objects.
inline void CopyValue(u8* dest, const u8* source, KvScriptType type) {
    if (type == T::Int || type == T::Character) {
        std::memcpy(dest, source, 4);
        return;
    }
    switch (type) {
    case T::Int:
    case T::Character:
        std::memcpy(dest, source, 4);
        return;
    case T::Float:
        std::memmove(dest, source, 8);
        return;
    default:
        KvScriptValue::Assign(dest, source, type);
        return;
    }
}

// Writes 1 or 0 for the sign of order into the first word of dest; nothing for a code that is no comparison.
void StoreComparison(u8* dest, u8 op, i32 order) {
    const u8 mask = CompareMask(op);
    const u32 bit = order < 0 ? 0 : (order == 0 ? 1 : 2);
    if (mask != 0) KvSlot::SetInt(dest, (mask >> bit) & 1);
}

// The comparison's result by its mask (nonzero) for a and b in order.
template <class A>
i32 ComparisonBit(u8 mask, A a, A b) {
    const u32 bit = static_cast<u32>(a >= b) + static_cast<u32>(a > b);
    return static_cast<i32>((mask >> bit) & 1u);
}

template <class A>
i32 Order(A a, A b) {
    return a < b ? -1 : (a > b ? 1 : 0);
}

// Units of a string constant before its terminator, bounded by the area.
i32 ConstantLength(const u8* text, u32 bytesLeft) {
    i32 n = 0;
    while (static_cast<u32>(n + 1) * 2 <= bytesLeft) {
        char16_t c;
        std::memcpy(&c, text + n * 2, 2);
        if (c == 0) break;
        ++n;
    }
    return n;
}

// The string constant at a byte offset of the running unit; "" (length 0) when out of range.
const u8* Constant(u32 offset, i32* length) {
    const KvScriptFrame* frame = Vm::currentFrame;
    const u32 size = frame->unit->stringConstantSize;
    if (frame->strings == nullptr || offset >= size) {
        *length = 0;
        return nullptr;
    }
    *length = ConstantLength(frame->strings + offset, size - offset);
    return frame->strings + offset;
}

// ---- Assignments ----

// Values of fixed size are copied here; lists and strings through their objects.
template <KvScriptType Type>
i32 OpCopy(const u8* ip, u8* regs) {
    const u8* area = ip + 6;
    u8* target = Operand(regs, ip + 2, area);
    const u8* source = Operand(regs, ip + 4, area);
    if (Vm::IsDummy(target)) return Length(ip);
    if constexpr (Type == T::Int || Type == T::Character) {
        std::memcpy(target, source, 4);
    } else if constexpr (Type == T::Float) {
        std::memmove(target, source, 8);
    } else if constexpr (Type == T::Vector) {
        std::memmove(target, source, 16);
    } else if constexpr (Type == T::Box) {
        std::memmove(target, source, 32);
    } else {
        KvScriptValue::Assign(target, source, Type);
    }
    return Length(ip);
}

// ---- Loads ----

i32 OpLoadString(const u8* ip, u8* regs) {
    i32 length = 0;
    const u8* text = Constant(ReadCodeU32(ip + 4), &length);
    KvScriptString::AssignUnits(Reg(regs, ip[2]), text, length);
    return Length(ip);
}

i32 OpLoadInt(const u8* ip, u8* regs) {
    std::memcpy(Reg(regs, ip[2]), ip + 4, 4);
    return Length(ip);
}

i32 OpLoadFloat(const u8* ip, u8* regs) {
    std::memcpy(Reg(regs, ip[2]), ip + 4, 8);
    return Length(ip);
}

i32 OpLoadVector(const u8* ip, u8* regs) {
    std::memcpy(Reg(regs, ip[2]), ip + 4, 16);
    return Length(ip);
}

i32 OpLoadNoCharacter(const u8* ip, u8* regs) {
    std::memset(Reg(regs, ip[2]), 0, 4);
    return Length(ip);
}

// ---- Integers ----

template <class Fn>
i32 BinaryInt(const u8* ip, u8* regs, Fn fn) {
    const u8* area = ip + 7;
    const i32 a = KvSlot::Int(Operand(regs, ip + 3, area));
    const i32 b = KvSlot::Int(Operand(regs, ip + 5, area));
    KvSlot::SetInt(Reg(regs, ip[2]), fn(a, b));
    return Length(ip);
}

template <class Fn>
i32 UnaryInt(const u8* ip, u8* regs, Fn fn) {
    const i32 a = KvSlot::Int(Operand(regs, ip + 3, ip + 5));
    KvSlot::SetInt(Reg(regs, ip[2]), fn(a));
    return Length(ip);
}

i32 OpAddInt(const u8* ip, u8* regs) {
    return BinaryInt(ip, regs, AddWrap);
}
i32 OpSubInt(const u8* ip, u8* regs) {
    return BinaryInt(ip, regs, SubWrap);
}
i32 OpMulInt(const u8* ip, u8* regs) {
    return BinaryInt(ip, regs, MulWrap);
}
i32 OpDivInt(const u8* ip, u8* regs) {
    return BinaryInt(ip, regs, QuotientOf);
}
i32 OpModInt(const u8* ip, u8* regs) {
    return BinaryInt(ip, regs, RemainderOf);
}
i32 OpNegInt(const u8* ip, u8* regs) {
    return UnaryInt(ip, regs, NegWrap);
}
i32 OpBitAnd(const u8* ip, u8* regs) {
    return BinaryInt(ip, regs, BitAndOf);
}
i32 OpBitOr(const u8* ip, u8* regs) {
    return BinaryInt(ip, regs, BitOrOf);
}
i32 OpBitXor(const u8* ip, u8* regs) {
    return BinaryInt(ip, regs, BitXorOf);
}
i32 OpBitNot(const u8* ip, u8* regs) {
    return UnaryInt(ip, regs, BitNotOf);
}
i32 OpShiftLeft(const u8* ip, u8* regs) {
    return BinaryInt(ip, regs, ShiftLeftOf);
}
i32 OpShiftRight(const u8* ip, u8* regs) {
    return BinaryInt(ip, regs, ShiftRightOf);
}

i32 OpAddImmediate(const u8* ip, u8* regs) {
    u8* target = Operand(regs, ip + 2, ip + 5);
    if (!Vm::IsDummy(target)) {
        KvSlot::SetInt(target, AddWrap(KvSlot::Int(target), static_cast<i8>(ip[4])));
    }
    return Length(ip);
}

// ---- Logic ----

i32 OpLogicalAnd(const u8* ip, u8* regs) {
    return BinaryInt(ip, regs, BothSet);
}
i32 OpLogicalOr(const u8* ip, u8* regs) {
    return BinaryInt(ip, regs, EitherSet);
}
i32 OpLogicalNot(const u8* ip, u8* regs) {
    return UnaryInt(ip, regs, IsZeroInt);
}
i32 OpToBool(const u8* ip, u8* regs) {
    return UnaryInt(ip, regs, IsSetInt);
}

// ---- Floats and vectors ----

template <class Fn>
i32 BinaryFixed(const u8* ip, u8* regs, Fn fn) {
    const u8* area = ip + 7;
    const KvFixed a = KvSlot::Fixed(Operand(regs, ip + 3, area));
    const KvFixed b = KvSlot::Fixed(Operand(regs, ip + 5, area));
    KvSlot::SetFixed(Reg(regs, ip[2]), fn(a, b));
    return Length(ip);
}

i32 OpAddFloat(const u8* ip, u8* regs) {
    return BinaryFixed(ip, regs, FixedSum);
}
i32 OpSubFloat(const u8* ip, u8* regs) {
    return BinaryFixed(ip, regs, FixedDifference);
}
i32 OpMulFloat(const u8* ip, u8* regs) {
    return BinaryFixed(ip, regs, FixedMul);
}
i32 OpDivFloat(const u8* ip, u8* regs) {
    return BinaryFixed(ip, regs, FixedQuotient);
}
i32 OpNegFloat(const u8* ip, u8* regs) {
    const KvFixed a = KvSlot::Fixed(Operand(regs, ip + 3, ip + 5));
    KvSlot::SetFixed(Reg(regs, ip[2]), FixedNeg(a));
    return Length(ip);
}

template <class Fn>
i32 VectorWithFixed(const u8* ip, u8* regs, Fn fn) {
    const u8* area = ip + 7;
    const KvVector v = KvSlot::Vector(Operand(regs, ip + 3, area));
    const KvFixed s = KvSlot::Fixed(Operand(regs, ip + 5, area));
    KvSlot::SetVector(Reg(regs, ip[2]), fn(v, s));
    return Length(ip);
}

template <class Fn>
i32 BinaryVector(const u8* ip, u8* regs, Fn fn) {
    const u8* area = ip + 7;
    const KvVector v = KvSlot::Vector(Operand(regs, ip + 3, area));
    const KvVector w = KvSlot::Vector(Operand(regs, ip + 5, area));
    KvSlot::SetVector(Reg(regs, ip[2]), fn(v, w));
    return Length(ip);
}

i32 OpAddVector(const u8* ip, u8* regs) {
    return BinaryVector(ip, regs, [](KvVector v, KvVector w) { return VectorAdd(v, w); });
}
i32 OpSubVector(const u8* ip, u8* regs) {
    return BinaryVector(ip, regs, [](KvVector v, KvVector w) { return VectorSub(v, w); });
}
i32 OpScaleVector(const u8* ip, u8* regs) {
    return VectorWithFixed(ip, regs, [](KvVector v, KvFixed s) { return VectorScale(v, s); });
}
i32 OpDivVector(const u8* ip, u8* regs) {
    return VectorWithFixed(ip, regs, [](KvVector v, KvFixed s) {
        if (IsZero(s)) {
            ReportDivisionByZero();
            return KvVector{};
        }
        return VectorDivScalar(v, s);
    });
}

// ---- Conversions ----

i32 OpIntToFloat(const u8* ip, u8* regs) {
    const i32 a = KvSlot::Int(Operand(regs, ip + 3, ip + 5));
    KvSlot::SetFixed(Reg(regs, ip[2]), FixedFromInt(a));
    return Length(ip);
}

i32 OpFloatToInt(const u8* ip, u8* regs) {
    // The whole part of a 32.32 number is its floor.
    const KvFixed a = KvSlot::Fixed(Operand(regs, ip + 3, ip + 5));
    KvSlot::SetInt(Reg(regs, ip[2]), a.whole);
    return Length(ip);
}

i32 OpCast(const u8* ip, u8* regs) {
    const u32 n = ip[2];
    // At most two arguments, and their pairs inside the instruction.
    if (n > 2 || 5 + 2 * n > ip[1]) return Vm::BadInstruction(ip);
    const u8* area = ip + 5 + 2 * n;
    const u8* args[2] = {};
    for (u32 i = 0; i < n; ++i) args[i] = Operand(regs, ip + 5 + 2 * i, area);
    u8* dest = Reg(regs, ip[3]);
    const u8 rule = ip[4];
    const u32 needs = (rule >= 1 && rule <= 4) ? 2 : 1;
    if (n < needs) return Length(ip);
    switch (rule) {
    case 0:
        KvSlot::SetInt(dest, KvSlot::Fixed(args[0]).whole);
        break;
    case 1:
        KvSlot::SetVector(dest, KvVector{KvSlot::Fixed(args[0]), FixedFromInt(KvSlot::Int(args[1]))});
        break;
    case 2:
        KvSlot::SetVector(dest, KvVector{FixedFromInt(KvSlot::Int(args[0])), KvSlot::Fixed(args[1])});
        break;
    case 3:
        KvSlot::SetVector(dest, KvVector{KvSlot::Fixed(args[0]), KvSlot::Fixed(args[1])});
        break;
    case 4:
        KvSlot::SetVector(dest, KvVector{FixedFromInt(KvSlot::Int(args[0])), FixedFromInt(KvSlot::Int(args[1]))});
        break;
    case 5: {
        const KvVector v = KvSlot::Vector(args[0]);
        KvSlot::SetBox(dest, KvBox{v.x, v.y, FixedAdd(v.x, kFixedOne), FixedAdd(v.y, kFixedOne)});
        break;
    }
    case 6: {
        char16_t text[32];
        FixedToText(KvSlot::Fixed(args[0]), text, 32);
        KvScriptString::Assign(dest, text);
        break;
    }
    case 7: {
        char16_t text[16];
        FormatW(text, 16, u"%d", KvSlot::Int(args[0]));
        KvScriptString::Assign(dest, text);
        break;
    }
    case 8:
        KvSlot::SetFixed(dest, FixedFromInt(KvSlot::Int(args[0])));
        break;
    case 9:
        KvSlot::SetInt(dest, static_cast<i32>(ParseUnsignedW(SlotText(args[0]), nullptr, 10)));
        break;
    default:
        break;
    }
    return Length(ip);
}

// ---- Comparisons ----

template <class Fn>
i32 CompareBy(const u8* ip, u8* regs, Fn order) {
    const u8* area = ip + 8;
    const u8* a = Operand(regs, ip + 3, area);
    const u8* b = Operand(regs, ip + 5, area);
    StoreComparison(Reg(regs, ip[2]), ip[7], order(a, b));
    return Length(ip);
}

i32 OpCompareInt(const u8* ip, u8* regs) {
    return CompareBy(ip, regs, [](const u8* a, const u8* b) { return Order(KvSlot::Int(a), KvSlot::Int(b)); });
}
i32 OpCompareFloat(const u8* ip, u8* regs) {
    // Whole parts signed, then fractions unsigned: the order of the raw 64-bit values.
    return CompareBy(ip, regs, [](const u8* a, const u8* b) { return Order(Raw(KvSlot::Fixed(a)), Raw(KvSlot::Fixed(b))); });
}
i32 OpCompareString(const u8* ip, u8* regs) {
    return CompareBy(ip, regs, [](const u8* a, const u8* b) { return CompareW(SlotText(a), SlotText(b)); });
}
i32 OpCompareCharacter(const u8* ip, u8* regs) {
    const u8 op = ip[7];
    if (op != static_cast<u8>(KvCompareOp::Equal) && op != static_cast<u8>(KvCompareOp::NotEqual)) {
        // Characters have no order; the operands are still resolved for their errors.
        Operand(regs, ip + 3, ip + 8);
        Operand(regs, ip + 5, ip + 8);
        return Length(ip);
    }
    return CompareBy(ip, regs, [](const u8* a, const u8* b) {
        return KvSlot::Ptr<KvCharacter>(a) == KvSlot::Ptr<KvCharacter>(b) ? 0 : 1;
    });
}

// ---- Strings ----

// The string in dest := the text of a followed by the text of b.
void ConcatInto(u8* dest, const u8* a, const u8* b) {
    KvScriptString::Concat(dest, SlotText(a), SlotTextLength(a), SlotText(b), SlotTextLength(b));
}

i32 OpConcatString(const u8* ip, u8* regs) {
    const u8* area = ip + 7;
    const u8* a = Operand(regs, ip + 3, area);
    const u8* b = Operand(regs, ip + 5, area);
    ConcatInto(Reg(regs, ip[2]), a, b);
    return Length(ip);
}

i32 OpStringCharAt(const u8* ip, u8* regs) {
    const u8* area = ip + 7;
    const u8* a = Operand(regs, ip + 3, area);
    i32 index = KvSlot::Int(Operand(regs, ip + 5, area));
    const char16_t* text = SlotText(a);
    const i32 length = SlotTextLength(a) + 1;       // with the terminator
    if (index < 0 || index >= length) {
        KvScriptLog::Format(KvScriptLog::kWarn, u"OOB String access: str='%s', idx='%d'", text, index);
        index = length - 1;
    }
    KvScriptString::AssignN(Reg(regs, ip[2]), text + index, text[index] != 0 ? 1 : 0);
    return Length(ip);
}

// ---- Control flow ----

i32 OpJump(const u8* ip, u8* regs) {
    return Length(ip) + ReadCodeI32(ip + 4);
}

i32 OpJumpIfFalse(const u8* ip, u8* regs) {
    const i32 a = KvSlot::Int(Operand(regs, ip + 2, ip + 8));
    return a == 0 ? Length(ip) + ReadCodeI32(ip + 4) : Length(ip);
}

i32 OpJumpIfTrue(const u8* ip, u8* regs) {
    const i32 a = KvSlot::Int(Operand(regs, ip + 2, ip + 8));
    return a != 0 ? Length(ip) + ReadCodeI32(ip + 4) : Length(ip);
}

// Scans the case records in order: the first matching value wins; a default
// remembers its target and the scan goes on, so the last default counts.
template <class Match>
i32 Switch(const u8* ip, u8* regs, Match matches) {
    const u8* area = ip + 8;
    const u32 caseCount = ReadCodeU32(ip + 4);
    const u32 pathBytes = static_cast<u32>(ip[2]) + ip[3];
    const u32 length = ip[1];
    if (length < 8 + pathBytes || caseCount > (length - 8 - pathBytes) / KvScriptCode::kCaseRecordBytes) {
        return Vm::BadInstruction(ip);
    }
    const u8* value = Operand(regs, ip + 2, area);
    const u8* records = area + pathBytes;
    i32 target = static_cast<i32>(length);
    for (u32 i = 0; i < caseCount; ++i) {
        KvSwitchCase c;
        std::memcpy(&c, records + i * KvScriptCode::kCaseRecordBytes, sizeof c);
        if (c.isDefault != 0) {
            target = static_cast<i32>(length) + c.target;
        } else if (matches(value, c)) {
            return static_cast<i32>(length) + c.target;
        }
    }
    return target;
}

i32 OpSwitchInt(const u8* ip, u8* regs) {
    return Switch(ip, regs, [](const u8* value, const KvSwitchCase& c) {
        return static_cast<u32>(KvSlot::Int(value)) == c.value[0];
    });
}

i32 OpSwitchFloat(const u8* ip, u8* regs) {
    return Switch(ip, regs, [](const u8* value, const KvSwitchCase& c) {
        const KvFixed v = KvSlot::Fixed(value);
        return static_cast<u32>(v.whole) == c.value[0] && v.fraction == c.value[1];
    });
}

i32 OpSwitchString(const u8* ip, u8* regs) {
    return Switch(ip, regs, [](const u8* value, const KvSwitchCase& c) {
        i32 length = 0;
        const u8* text = Constant(c.value[0], &length);
        if (length != SlotTextLength(value)) return false;
        return length == 0 || std::memcmp(text, SlotText(value), static_cast<u32>(length) * 2) == 0;
    });
}

// ---- Values, functions and frames ----

i32 OpNewValue(const u8* ip, u8* regs) {
    u8* dest = Reg(regs, ip[2]);
    switch (static_cast<KvScriptType>(ip[3])) {
    case T::List:
        KvSlot::SetPtr(dest, KvScriptList::Create(Vm::currentFrame->heap, static_cast<KvScriptType>(ip[4]),
                                                  KvScriptList::kNewCapacity));
        break;
    case T::String:
        KvSlot::SetPtr(dest, KvScriptString::Create(Vm::currentFrame->heap, u"", 0, KvScriptString::kNewCapacity));
        break;
    case T::Character:
        std::memset(dest, 0, 4);
        break;
    default:
        break;
    }
    return Length(ip);
}

i32 OpReleaseValue(const u8* ip, u8* regs) {
    KvScriptValue::Release(Reg(regs, ip[2]), static_cast<KvScriptType>(ip[3]));
    return Length(ip);
}

// These take the running frame, which the lean loop has at hand.
[[gnu::noinline]] void BindParams(const KvScriptFrame* frame, u8* regs) {
    u8* const* args = frame->args;
    if (args == nullptr) return;
    const KvScriptCode* unit = frame->unit;
    const u32 count = unit->paramCount < KvScriptCode::kMaxParams ? unit->paramCount : KvScriptCode::kMaxParams;
    const u32 registerCount = frame->registerCount;
    const u8* record = unit->params;
    for (u32 i = 0; i < count; ++i, record += sizeof(KvScriptParam)) {
        // A parameter the caller did not bind keeps the neutral value it was created with.
        const u8* arg = args[i];
        if (arg == nullptr) continue;
        const KvScriptType type = static_cast<KvScriptType>(ReadCodeU32(record + offsetof(KvScriptParam, type)));
        const u32 reg = ReadCodeU32(record + offsetof(KvScriptParam, reg));
        if (reg < registerCount) CopyValue(regs + reg * kScriptSlotBytes, arg, type);
    }
}

// BindParams with the unit's parameter records as decoded.
// The decoded string instructions, out of the run loop.
[[gnu::noinline]] void StringOperation(const KvDecodedOp* op, u8* regs) {
    switch (op->kind) {
    case KvDecodedKind::LoadString:
        OpLoadString(op->ip, regs);
        return;
    case KvDecodedKind::CopyString:
        KvScriptValue::Assign(regs + op->a, regs + op->b, T::String);
        return;
    case KvDecodedKind::ConcatCopy: {
        // With both strings in place, the variable gets straight away the
        // text the temporary would have passed on (one copy of it instead of
        // two), and the temporary, released before anything reads it, keeps
        // the text it had. Anything unusual takes the two steps.
        const KvScriptString* temporary = KvSlot::Ptr<const KvScriptString>(regs + op->a);
        const KvScriptString* variable = KvSlot::Ptr<const KvScriptString>(regs + op[1].a);
        if (temporary != nullptr && temporary->heap != nullptr && variable != nullptr && variable->heap != nullptr &&
            temporary != variable) {
            ConcatInto(regs + op[1].a, regs + op->b, regs + op->c);
        } else {
            ConcatInto(regs + op->a, regs + op->b, regs + op->c);
            KvScriptValue::Assign(regs + op[1].a, regs + op->a, T::String);
        }
        return;
    }
    default:
        ConcatInto(regs + op->a, regs + op->b, regs + op->c);
        return;
    }
}

[[gnu::noinline]] void BindDecodedParams(const KvScriptFrame* frame, const KvDecodedCode* decoded, u8* regs) {
    u8* const* args = frame->args;
    if (args == nullptr) return;
    const u32 count = decoded->paramCount;
    for (u32 i = 0; i < count; ++i) {
        const u8* arg = args[i];
        const KvDecodedParam param = decoded->params[i];
        // A parameter the caller did not bind keeps the neutral value it was created with.
        if (arg != nullptr && param.offset >= 0) CopyValue(regs + param.offset, arg, param.type);
    }
}

[[gnu::noinline]] i32 CallFunction(const KvScriptFrame* frame, const u8* ip, u8* regs) {
    const u32 n = ip[2];
    // At most seven arguments, and their pairs inside the instruction.
    if (n > KvScriptCode::kMaxCallArgs || 5 + 2 * n > ip[1]) return Vm::BadInstruction(ip);
    const u8* area = ip + 5 + 2 * n;
    u8* args[KvScriptCode::kMaxCallArgs];
    for (u32 i = 0; i < n; ++i) args[i] = Operand(regs, ip + 5 + 2 * i, area);
    u8* result = ip[3] == KvScriptCode::kNoResult ? nullptr : Reg(regs, ip[3]);
    if (Vm::runFunction != nullptr) Vm::runFunction(Vm::runFunctionContext, frame->me, ip[4], args, n, result);
    return Length(ip);
}

// Register of argument i of a call whose pairs start at pairs, paths at area,
// for a call whose arguments the decoder found to be plain registers.
u8* PlainArgument(u8* regs, const u8* pairs, const u8* area, u32 i) {
    return regs + static_cast<i8>(area[pairs[2 * i] + 1]) * static_cast<i32>(kScriptSlotBytes);
}

// CallBuiltin when every argument is a plain register and the counts fit the instruction.
[[gnu::noinline]] void CallBuiltinPlain(KvScriptFrame* frame, const u8* ip, u8* regs) {
    const u32 n = ip[2];
    KvBuiltinCall call;
    call.id = ip[4];
    call.argCount = n;
    call.argTypes = ip + 5;
    const u8* pairs = ip + 5 + n;
    const u8* area = pairs + 2 * n;
    for (u32 i = 0; i < n; ++i) call.args[i] = PlainArgument(regs, pairs, area, i);
    u8* missing = KvBuiltinHooks::MissingArgument();
    for (u32 i = n; i < KvBuiltinCall::kMaxArgs; ++i) call.args[i] = missing;
    call.destRegister = ip[3];
    call.dest = ip[3] == KvScriptCode::kNoResult ? nullptr : Reg(regs, ip[3]);
    call.frame = frame;
    KvBuiltinHooks::Dispatch(&call);
}

[[gnu::noinline]] void StoreValue(u8* slot, const u8* source, KvScriptType type) {
    if (!Vm::IsDummy(slot)) CopyValue(slot, source, type);
}

// The value at source into the frame's result slot with the given return
// type. inCaller: the slot is known to be a register of a caller whose frame
// is clear of the stand-ins (a call taken in the run loop).
[[gnu::always_inline]] inline void StoreResult(const KvScriptFrame* frame, const u8* source, KvScriptType type,
                                               bool inCaller = false) {
    u8* slot = frame->resultSlot;
    if (slot == nullptr || type == T::Void) return;
    // An int result lands in a register of the caller far more often than anywhere else.
    if ((type == T::Int || type == T::Character) && (inCaller || !Vm::IsDummy(slot))) std::memcpy(slot, source, 4);
    else StoreValue(slot, source, type);
}

[[gnu::noinline]] void SetResult(const KvScriptFrame* frame, const u8* ip, u8* regs) {
    StoreResult(frame, Reg(regs, ip[2]), frame->unit->returnType);
}

i32 OpBindParams(const u8* ip, u8* regs) {
    BindParams(Vm::currentFrame, regs);
    return Length(ip);
}

i32 OpCallFunction(const u8* ip, u8* regs) {
    return CallFunction(Vm::currentFrame, ip, regs);
}

i32 OpSetResult(const u8* ip, u8* regs) {
    SetResult(Vm::currentFrame, ip, regs);
    return Length(ip);
}

i32 OpStop(const u8* ip, u8* regs) {
    Vm::currentFrame->stop = 1;
    return 0;
}

// ---- Frames ----

// True when no register that a plain operand or a destination byte can name
// (slot steps -128 to 127, destinations 0 to 255, up to a box of 32 bytes) from
// a frame whose registers start in [begin, end) lies in the write-protected
// stand-ins, whose assignments are skipped: the decoded loop's copies do not
// check for them, so such a frame runs in the byte loop.
bool ClearOfStandIns(const u8* begin, const u8* end) {
    const uintptr_t below = 128 * kScriptSlotBytes;
    const uintptr_t low = reinterpret_cast<uintptr_t>(begin) >= below ? reinterpret_cast<uintptr_t>(begin) - below : 0;
    const uintptr_t high = reinterpret_cast<uintptr_t>(end) + 256 * kScriptSlotBytes + 32;
    return !(reinterpret_cast<uintptr_t>(Vm::dummyEnd) > low && reinterpret_cast<uintptr_t>(Vm::dummyBegin) < high);
}

// Zeroes count registers with plain stores, straight through for the first
// eight: frames are small, and the C library's memset costs more than the
// stores.
[[gnu::always_inline]] inline void ClearRegisters(u8* regs, u32 count) {
    const u32 zero = 0;
    u32 n = count;
    for (; n > 8; --n) {
        std::memcpy(regs + (n - 1) * kScriptSlotBytes, &zero, 4);
        std::memcpy(regs + (n - 1) * kScriptSlotBytes + 4, &zero, 4);
    }
    switch (n) {
    case 8:
        std::memcpy(regs + 56, &zero, 4);
        std::memcpy(regs + 60, &zero, 4);
        [[fallthrough]];
    case 7:
        std::memcpy(regs + 48, &zero, 4);
        std::memcpy(regs + 52, &zero, 4);
        [[fallthrough]];
    case 6:
        std::memcpy(regs + 40, &zero, 4);
        std::memcpy(regs + 44, &zero, 4);
        [[fallthrough]];
    case 5:
        std::memcpy(regs + 32, &zero, 4);
        std::memcpy(regs + 36, &zero, 4);
        [[fallthrough]];
    case 4:
        std::memcpy(regs + 24, &zero, 4);
        std::memcpy(regs + 28, &zero, 4);
        [[fallthrough]];
    case 3:
        std::memcpy(regs + 16, &zero, 4);
        std::memcpy(regs + 20, &zero, 4);
        [[fallthrough]];
    case 2:
        std::memcpy(regs + 8, &zero, 4);
        std::memcpy(regs + 12, &zero, 4);
        [[fallthrough]];
    case 1:
        std::memcpy(regs, &zero, 4);
        std::memcpy(regs + 4, &zero, 4);
        break;
    default:
        break;
    }
}

// Frames of nested runs (script function calls) come from chunks on the
// run's heap, used as a stack: a call costs a bump of a cursor instead of an
// arena walk. Chunks carry the frame tag; the last one emptied is kept for
// the next call, and every chunk is back on its heap when the outermost run
// ends. An outermost run takes its frame from the heap directly, exactly
// sized, and so does every run while the heap has less than kChunkRoom left
// between its ends: a nearly full Script Stack holds exactly the frames it
// would hold without chunks.
struct FrameChunk {
    FrameChunk* below;      // the chunk under this one; null for the first
    KvHeap* heap;
    u32 capacity;           // bytes after this header
    u32 used;
};
static_assert(sizeof(void*) != 4 || sizeof(FrameChunk) == 16, "frame chunk header");

constexpr u32 kChunkBytes = 4096;
constexpr u32 kChunkRoom = 16 * kChunkBytes;

FrameChunk* topChunk = nullptr;
FrameChunk* spareChunk = nullptr;
// ClearOfStandIns for every frame the top chunk can hold.
bool topChunkClear = false;
// The top chunk's heap when topChunkClear, else null.
KvHeap* topChunkClearHeap = nullptr;

void SetTopChunk(FrameChunk* chunk) {
    topChunk = chunk;
    const u8* first = reinterpret_cast<u8*>(chunk + 1);
    topChunkClear = chunk != nullptr && ClearOfStandIns(first, first + chunk->capacity);
    topChunkClearHeap = topChunkClear ? chunk->heap : nullptr;
}

void FreeSpareChunk() {
    if (spareChunk != nullptr) KvHeap::FreePtr(spareChunk->heap, spareChunk);
    spareChunk = nullptr;
}

// True when a nested frame of this size can come from a chunk.
bool UseChunk(KvHeap* heap, u32 bytes) {
    const FrameChunk* chunk = topChunk;
    if (chunk != nullptr && chunk->heap == heap && chunk->capacity - chunk->used >= bytes) return true;
    return static_cast<u32>(heap->highCursor - heap->lowCursor) >= kChunkRoom + bytes;
}

KvScriptFrame* PushNestedFrame(KvHeap* heap, u32 bytes) {
    FrameChunk* chunk = topChunk;
    if (chunk == nullptr || chunk->heap != heap || chunk->capacity - chunk->used < bytes) {
        if (spareChunk != nullptr && spareChunk->heap == heap && spareChunk->capacity >= bytes) {
            chunk = spareChunk;
            spareChunk = nullptr;
        } else {
            FreeSpareChunk();
            const u32 capacity = bytes > kChunkBytes ? bytes : kChunkBytes;
            chunk = static_cast<FrameChunk*>(
                KvHeap::Alloc(heap, sizeof(FrameChunk) + capacity, 0, KvAllocTag::ScriptFrames, 4, 0));
            chunk->heap = heap;
            chunk->capacity = capacity;
        }
        chunk->below = topChunk;
        chunk->used = 0;
        SetTopChunk(chunk);
    }
    u8* frame = reinterpret_cast<u8*>(chunk + 1) + chunk->used;
    chunk->used += bytes;
    return reinterpret_cast<KvScriptFrame*>(frame);
}

// The top chunk, emptied: the one below takes its place, and it is kept for the next call.
[[gnu::noinline]] void RetireTopChunk() {
    FrameChunk* chunk = topChunk;
    SetTopChunk(chunk->below);
    FreeSpareChunk();
    spareChunk = chunk;
}

[[gnu::always_inline]] inline void PopNestedFrame(u32 bytes) {
    FrameChunk* chunk = topChunk;
    chunk->used -= bytes;
    if (chunk->used == 0) RetireTopChunk();
}

// What a script function call taken inside the lean run loop keeps in front
// of its callee's frame, in the same chunk: where the caller goes on, and what
// the host would otherwise keep on the native stack for the run (the `me`
// value and the argument addresses BindParams reads).
struct InLoopCall {
    KvScriptFrame* caller;
    const KvDecodedOp* callOp;          // the caller's call record
    KvDecodedCode* callerDecoded;
    u8 meSlot[kScriptSlotBytes];
    u8* bound[KvScriptCode::kMaxParams];
};
static_assert(sizeof(void*) != 4 || sizeof(InLoopCall) == 52, "in-loop call record");
static_assert(sizeof(InLoopCall) == KvDecodedCode::kInLoopCallBytes && sizeof(KvScriptFrame) == KvDecodedCode::kFrameHeaderBytes,
              "the decoded forms' frame sizes");

// BindWords of one parameter straight from the call: the argument's word, or
// `me`, or 0 (the neutral value, which the register may not hold yet).
[[gnu::always_inline]] inline void BindWord(u8* reg, u8 from, u8* const* args, u32 argCount, KvCharacter* me) {
    if (from < argCount) std::memcpy(reg, args[from], 4);
    else if (from == Vm::kBindMe) std::memcpy(reg, &me, 4);
    else std::memset(reg, 0, 4);
}

// ---- Handler table ----

template <i32 (*Fn)(const u8*, u8*)>
i32 Entry(const u8* ip) {
    return Fn(ip, Vm::registers);
}

i32 OpInvalid(const u8* ip) {
    return Vm::BadInstruction(ip);
}

using HandlerTable = std::array<KvOpHandler, KvScriptVm::kHandlerCount>;

constexpr HandlerTable MakeHandlerTable() {
    HandlerTable t = {};
    for (KvOpHandler& h : t) h = OpInvalid;
    const KvOpHandler opcodes[] = {
        KvScriptVm::OpCallBuiltin,       // 0
        Entry<OpLoadString>,             // 1
        Entry<OpLoadInt>,                // 2
        Entry<OpCopy<T::List>>,          // 3
        Entry<OpCopy<T::Character>>,     // 4
        Entry<OpJumpIfFalse>,            // 5
        Entry<OpSubVector>,              // 6
        Entry<OpCopy<T::Vector>>,        // 7
        Entry<OpCompareFloat>,           // 8
        Entry<OpIntToFloat>,             // 9
        Entry<OpLoadFloat>,              // 10
        Entry<OpCopy<T::Float>>,         // 11
        Entry<OpSubFloat>,               // 12
        Entry<OpNegInt>,                 // 13
        Entry<OpFloatToInt>,             // 14
        Entry<OpJump>,                   // 15
        Entry<OpAddFloat>,               // 16
        Entry<OpCopy<T::String>>,        // 17
        Entry<OpMulFloat>,               // 18
        Entry<OpCopy<T::Int>>,           // 19
        Entry<OpNewValue>,               // 20
        Entry<OpReleaseValue>,           // 21
        Entry<OpLoadVector>,             // 22
        Entry<OpAddVector>,              // 23
        Entry<OpScaleVector>,            // 24
        Entry<OpNegFloat>,               // 25
        Entry<OpCompareString>,          // 26
        Entry<OpCompareInt>,             // 27
        Entry<OpLogicalAnd>,             // 28
        Entry<OpLogicalOr>,              // 29
        Entry<OpDivInt>,                 // 30
        Entry<OpCast>,                   // 31
        Entry<OpMulInt>,                 // 32
        Entry<OpSubInt>,                 // 33
        Entry<OpLogicalNot>,             // 34
        Entry<OpCallFunction>,           // 35
        Entry<OpSetResult>,              // 36
        Entry<OpStop>,                   // 37
        Entry<OpAddInt>,                 // 38
        KvScriptVm::OpBreakpoint,        // 39
        Entry<OpBitXor>,                 // 40
        Entry<OpBitAnd>,                 // 41
        Entry<OpDivFloat>,               // 42
        Entry<OpBindParams>,             // 43
        Entry<OpCopy<T::Box>>,           // 44
        Entry<OpAddImmediate>,           // 45
        Entry<OpDivVector>,              // 46
        Entry<OpShiftLeft>,              // 47
        Entry<OpShiftRight>,             // 48
        Entry<OpModInt>,                 // 49
        Entry<OpStringCharAt>,           // 50
        Entry<OpCompareCharacter>,       // 51
        Entry<OpBitOr>,                  // 52
        Entry<OpConcatString>,           // 53
        Entry<OpLoadNoCharacter>,        // 54
        Entry<OpSwitchInt>,              // 55
        Entry<OpSwitchFloat>,            // 56
        Entry<OpSwitchString>,           // 57
        Entry<OpBitNot>,                 // 58
        Entry<OpToBool>,                 // 59
        Entry<OpJumpIfTrue>,             // 60
    };
    static_assert(sizeof(opcodes) / sizeof(opcodes[0]) == KvScriptCode::kOpcodeCount, "one handler per opcode");
    for (u32 i = 0; i < KvScriptCode::kOpcodeCount; ++i) t[i] = opcodes[i];
    return t;
}

}  // namespace

constinit const std::array<KvOpHandler, KvScriptVm::kHandlerCount> KvScriptVm::handlers = MakeHandlerTable();

// ---- Runs ----

namespace {

// The byte loop: without a debugger nothing can step, plant a breakpoint or
// raise a break, so the loop only dispatches, with the registers and the
// instruction pointer in locals and one dispatch jump per opcode (GNU labels
// as values). The
// frequent instructions are carried out right here when their operands are
// plain registers; anything else goes through the opcode's handler, which
// sees the frame's ip. Where the compiler's code shapes make one successor
// the usual one (a comparison copied into a loop condition and tested, a
// result copied into its variable, a loop step followed by its back jump),
// that successor is reached by a direct branch.
[[gnu::optimize("no-crossjumping")]] void RunBytes(KvScriptFrame* frame) {
    static const void* const kDispatch[Vm::kHandlerCount] = {
        &&general, &&general, &&op2, &&general, &&op4, &&op5,
        &&general, &&op7, &&op8, &&op9, &&op10, &&op11,
        &&op12, &&op13, &&op14, &&op15, &&op16, &&general,
        &&op18, &&op19, &&op20, &&general, &&op22, &&general,
        &&general, &&general, &&general, &&op27, &&op28, &&op29,
        &&general, &&general, &&op32, &&op33, &&op34, &&op35,
        &&op36, &&op37, &&op38, &&general, &&op40, &&op41,
        &&general, &&op43, &&op44, &&op45, &&general, &&op47,
        &&op48, &&general, &&general, &&general, &&op52, &&general,
        &&op54, &&general, &&general, &&general, &&op58, &&op59,
        &&op60, &&general, &&general, &&general, &&general, &&general,
        &&general, &&general, &&general, &&general, &&general, &&general,
        &&general, &&general, &&general, &&general, &&general, &&general,
        &&general, &&general, &&general, &&general, &&general, &&general,
        &&general, &&general, &&general, &&general, &&general, &&general,
        &&general, &&general, &&general, &&general, &&general, &&general,
        &&general, &&general, &&general, &&general, &&general, &&general,
        &&general, &&general, &&general, &&general, &&general, &&general,
        &&general, &&general, &&general, &&general, &&general, &&general,
        &&general, &&general, &&general, &&general, &&general, &&general,
        &&general, &&general, &&general, &&general, &&general, &&general,
        &&general, &&general, &&general, &&general, &&general, &&general,
        &&general, &&general, &&general, &&general, &&general, &&general,
        &&general, &&general, &&general, &&general, &&general, &&general,
        &&general, &&general, &&general, &&general, &&general, &&general,
        &&general, &&general, &&general, &&general, &&general, &&general,
        &&general, &&general, &&general, &&general, &&general, &&general,
        &&general, &&general, &&general, &&general, &&general, &&general,
        &&general, &&general, &&general, &&general, &&general, &&general,
        &&general, &&general, &&general, &&general, &&general, &&general,
        &&general, &&general, &&general, &&general, &&general, &&general,
        &&general, &&general, &&general, &&general, &&general, &&general,
        &&general, &&general, &&general, &&general, &&general, &&general,
        &&general, &&general, &&general, &&general, &&general, &&general,
        &&general, &&general, &&general, &&general, &&general, &&general,
        &&general, &&general, &&general, &&general, &&general, &&general,
        &&general, &&general, &&general, &&general, &&general, &&general,
        &&general, &&general, &&general, &&general, &&general, &&general,
        &&general, &&general, &&general, &&general, &&general, &&general,
        &&general, &&general, &&general, &&general, &&general, &&general,
        &&general, &&general, &&general, &&general, &&general, &&general,
        &&general, &&general, &&general, &&general, &&general, &&general,
        &&general, &&general, &&general, &&general,
    };
    u8* regs = KvScriptFrame::Registers(frame);
    const u8* ip = frame->ip;
    u8* a;
    u8* b;
    i32 step;
    goto* kDispatch[*ip];

op2:  // LoadInt
    std::memcpy(Reg(regs, ip[2]), ip + 4, 4);
    step = ip[1];
    if (step == 0) return;
    ip += step;
    if (*ip == 27) goto op27;
    goto* kDispatch[*ip];

op4:  // CopyCharacter
    if (!FastPair(ip + 2, ip + 6, regs, &a, &b)) goto general;
    std::memmove(a, b, 4);
    step = ip[1];
    if (step == 0) return;
    ip += step;
    goto* kDispatch[*ip];

op5:  // JumpIfFalse
    if (!FastSingle(ip + 2, ip + 8, regs, &a)) goto general;
    step = KvSlot::Int(a) == 0 ? ip[1] + ReadCodeI32(ip + 4) : ip[1];
    if (step == 0) return;
    ip += step;
    goto* kDispatch[*ip];

op7:  // CopyVector
    if (!FastPair(ip + 2, ip + 6, regs, &a, &b)) goto general;
    std::memmove(a, b, 16);
    step = ip[1];
    if (step == 0) return;
    ip += step;
    goto* kDispatch[*ip];

op8:  // CompareFloat
    if (!FastPair(ip + 3, ip + 8, regs, &a, &b)) goto general;
    StoreComparison(Reg(regs, ip[2]), ip[7], Order(Raw(KvSlot::Fixed(a)), Raw(KvSlot::Fixed(b))));
    step = ip[1];
    if (step == 0) return;
    ip += step;
    goto* kDispatch[*ip];

op9:  // IntToFloat
    if (!FastSingle(ip + 3, ip + 5, regs, &a)) goto general;
    KvSlot::SetFixed(Reg(regs, ip[2]), FixedFromInt(KvSlot::Int(a)));
    step = ip[1];
    if (step == 0) return;
    ip += step;
    goto* kDispatch[*ip];

op10:  // LoadFloat
    std::memcpy(Reg(regs, ip[2]), ip + 4, 8);
    step = ip[1];
    if (step == 0) return;
    ip += step;
    goto* kDispatch[*ip];

op11:  // CopyFloat
    if (!FastPair(ip + 2, ip + 6, regs, &a, &b)) goto general;
    std::memmove(a, b, 8);
    step = ip[1];
    if (step == 0) return;
    ip += step;
    goto* kDispatch[*ip];

op12:  // SubFloat
    if (!FastPair(ip + 3, ip + 7, regs, &a, &b)) goto general;
    KvSlot::SetFixed(Reg(regs, ip[2]), FixedDifference(KvSlot::Fixed(a), KvSlot::Fixed(b)));
    step = ip[1];
    if (step == 0) return;
    ip += step;
    goto* kDispatch[*ip];

op13:  // NegInt
    if (!FastSingle(ip + 3, ip + 5, regs, &a)) goto general;
    KvSlot::SetInt(Reg(regs, ip[2]), NegWrap(KvSlot::Int(a)));
    step = ip[1];
    if (step == 0) return;
    ip += step;
    goto* kDispatch[*ip];

op14:  // FloatToInt
    if (!FastSingle(ip + 3, ip + 5, regs, &a)) goto general;
    KvSlot::SetInt(Reg(regs, ip[2]), KvSlot::Fixed(a).whole);
    step = ip[1];
    if (step == 0) return;
    ip += step;
    goto* kDispatch[*ip];

op15:  // Jump
    step = ip[1] + ReadCodeI32(ip + 4);
    if (step == 0) return;
    ip += step;
    goto* kDispatch[*ip];

op16:  // AddFloat
    if (!FastPair(ip + 3, ip + 7, regs, &a, &b)) goto general;
    KvSlot::SetFixed(Reg(regs, ip[2]), FixedSum(KvSlot::Fixed(a), KvSlot::Fixed(b)));
    step = ip[1];
    if (step == 0) return;
    ip += step;
    goto* kDispatch[*ip];

op18:  // MulFloat
    if (!FastPair(ip + 3, ip + 7, regs, &a, &b)) goto general;
    KvSlot::SetFixed(Reg(regs, ip[2]), FixedMul(KvSlot::Fixed(a), KvSlot::Fixed(b)));
    step = ip[1];
    if (step == 0) return;
    ip += step;
    goto* kDispatch[*ip];

op19:  // CopyInt
    if (!FastPair(ip + 2, ip + 6, regs, &a, &b)) goto general;
    std::memmove(a, b, 4);
    step = ip[1];
    if (step == 0) return;
    ip += step;
    if (*ip == 5) goto op5;
    goto* kDispatch[*ip];

op20:  // NewValue
    step = OpNewValue(ip, regs);
    if (step == 0) return;
    ip += step;
    goto* kDispatch[*ip];

op22:  // LoadVector
    std::memcpy(Reg(regs, ip[2]), ip + 4, 16);
    step = ip[1];
    if (step == 0) return;
    ip += step;
    goto* kDispatch[*ip];

op27:  // CompareInt
    if (!FastPair(ip + 3, ip + 8, regs, &a, &b)) goto general;
    StoreComparison(Reg(regs, ip[2]), ip[7], Order(KvSlot::Int(a), KvSlot::Int(b)));
    step = ip[1];
    if (step == 0) return;
    ip += step;
    if (*ip == 19) goto op19;
    goto* kDispatch[*ip];

op28:  // LogicalAnd
    if (!FastPair(ip + 3, ip + 7, regs, &a, &b)) goto general;
    KvSlot::SetInt(Reg(regs, ip[2]), BothSet(KvSlot::Int(a), KvSlot::Int(b)));
    step = ip[1];
    if (step == 0) return;
    ip += step;
    goto* kDispatch[*ip];

op29:  // LogicalOr
    if (!FastPair(ip + 3, ip + 7, regs, &a, &b)) goto general;
    KvSlot::SetInt(Reg(regs, ip[2]), EitherSet(KvSlot::Int(a), KvSlot::Int(b)));
    step = ip[1];
    if (step == 0) return;
    ip += step;
    goto* kDispatch[*ip];

op32:  // MulInt
    if (!FastPair(ip + 3, ip + 7, regs, &a, &b)) goto general;
    KvSlot::SetInt(Reg(regs, ip[2]), MulWrap(KvSlot::Int(a), KvSlot::Int(b)));
    step = ip[1];
    if (step == 0) return;
    ip += step;
    goto* kDispatch[*ip];

op33:  // SubInt
    if (!FastPair(ip + 3, ip + 7, regs, &a, &b)) goto general;
    KvSlot::SetInt(Reg(regs, ip[2]), SubWrap(KvSlot::Int(a), KvSlot::Int(b)));
    step = ip[1];
    if (step == 0) return;
    ip += step;
    goto* kDispatch[*ip];

op34:  // LogicalNot
    if (!FastSingle(ip + 3, ip + 5, regs, &a)) goto general;
    KvSlot::SetInt(Reg(regs, ip[2]), IsZeroInt(KvSlot::Int(a)));
    step = ip[1];
    if (step == 0) return;
    ip += step;
    goto* kDispatch[*ip];

op35:  // CallFunction
    frame->ip = ip;
    step = CallFunction(frame, ip, regs);
    if (step == 0) return;
    ip += step;
    goto* kDispatch[*ip];

op36:  // SetResult
    SetResult(frame, ip, regs);
    step = ip[1];
    if (step == 0) return;
    ip += step;
    goto* kDispatch[*ip];

op37:  // Stop
    frame->stop = 1;
    return;

op38:  // AddInt
    if (!FastPair(ip + 3, ip + 7, regs, &a, &b)) goto general;
    KvSlot::SetInt(Reg(regs, ip[2]), AddWrap(KvSlot::Int(a), KvSlot::Int(b)));
    step = ip[1];
    if (step == 0) return;
    ip += step;
    if (*ip == 19) goto op19;
    goto* kDispatch[*ip];

op40:  // BitXor
    if (!FastPair(ip + 3, ip + 7, regs, &a, &b)) goto general;
    KvSlot::SetInt(Reg(regs, ip[2]), BitXorOf(KvSlot::Int(a), KvSlot::Int(b)));
    step = ip[1];
    if (step == 0) return;
    ip += step;
    if (*ip == 19) goto op19;
    goto* kDispatch[*ip];

op41:  // BitAnd
    if (!FastPair(ip + 3, ip + 7, regs, &a, &b)) goto general;
    KvSlot::SetInt(Reg(regs, ip[2]), BitAndOf(KvSlot::Int(a), KvSlot::Int(b)));
    step = ip[1];
    if (step == 0) return;
    ip += step;
    goto* kDispatch[*ip];

op43:  // BindParams
    BindParams(frame, regs);
    step = ip[1];
    if (step == 0) return;
    ip += step;
    goto* kDispatch[*ip];

op44:  // CopyBox
    if (!FastPair(ip + 2, ip + 6, regs, &a, &b)) goto general;
    std::memmove(a, b, 32);
    step = ip[1];
    if (step == 0) return;
    ip += step;
    goto* kDispatch[*ip];

op45:  // AddImmediate
    if (!FastSingle(ip + 2, ip + 5, regs, &a)) goto general;
    KvSlot::SetInt(a, AddWrap(KvSlot::Int(a), static_cast<i8>(ip[4])));
    step = ip[1];
    if (step == 0) return;
    ip += step;
    if (*ip == 15) goto op15;
    goto* kDispatch[*ip];

op47:  // ShiftLeft
    if (!FastPair(ip + 3, ip + 7, regs, &a, &b)) goto general;
    KvSlot::SetInt(Reg(regs, ip[2]), ShiftLeftOf(KvSlot::Int(a), KvSlot::Int(b)));
    step = ip[1];
    if (step == 0) return;
    ip += step;
    goto* kDispatch[*ip];

op48:  // ShiftRight
    if (!FastPair(ip + 3, ip + 7, regs, &a, &b)) goto general;
    KvSlot::SetInt(Reg(regs, ip[2]), ShiftRightOf(KvSlot::Int(a), KvSlot::Int(b)));
    step = ip[1];
    if (step == 0) return;
    ip += step;
    goto* kDispatch[*ip];

op52:  // BitOr
    if (!FastPair(ip + 3, ip + 7, regs, &a, &b)) goto general;
    KvSlot::SetInt(Reg(regs, ip[2]), BitOrOf(KvSlot::Int(a), KvSlot::Int(b)));
    step = ip[1];
    if (step == 0) return;
    ip += step;
    goto* kDispatch[*ip];

op54:  // LoadNoCharacter
    std::memset(Reg(regs, ip[2]), 0, 4);
    step = ip[1];
    if (step == 0) return;
    ip += step;
    goto* kDispatch[*ip];

op58:  // BitNot
    if (!FastSingle(ip + 3, ip + 5, regs, &a)) goto general;
    KvSlot::SetInt(Reg(regs, ip[2]), BitNotOf(KvSlot::Int(a)));
    step = ip[1];
    if (step == 0) return;
    ip += step;
    goto* kDispatch[*ip];

op59:  // ToBool
    if (!FastSingle(ip + 3, ip + 5, regs, &a)) goto general;
    KvSlot::SetInt(Reg(regs, ip[2]), IsSetInt(KvSlot::Int(a)));
    step = ip[1];
    if (step == 0) return;
    ip += step;
    goto* kDispatch[*ip];

op60:  // JumpIfTrue
    if (!FastSingle(ip + 2, ip + 8, regs, &a)) goto general;
    step = KvSlot::Int(a) != 0 ? ip[1] + ReadCodeI32(ip + 4) : ip[1];
    if (step == 0) return;
    ip += step;
    goto* kDispatch[*ip];



general:
    frame->ip = ip;
    step = Vm::handlers[*ip](ip);
    if (step == 0) return;
    ip += step;
    goto* kDispatch[*ip];
}

// The argument addresses of a decoded call record (every one a plain
// register); returns how many there are.
u32 CallArguments(const KvDecodedOp* op, u8* regs, u8** args) {
    const u32 n = op->extra;
    if (n <= 2) {
        args[0] = regs + op->a;
        args[1] = regs + op->b;
    } else {
        const u8* pairs = op->ip + 5;
        const u8* area = pairs + 2 * n;
        for (u32 i = 0; i < n; ++i) args[i] = PlainArgument(regs, pairs, area, i);
    }
    return n;
}

u8* CallResult(const KvDecodedOp* op, u8* regs) {
    return op->c >= 0 ? regs + op->c : nullptr;
}

// A decoded call record run by the host.
[[gnu::noinline]] void CallThroughHost(const KvScriptFrame* frame, const KvDecodedOp* op, u8* regs) {
    u8* args[KvScriptCode::kMaxCallArgs];
    const u32 n = CallArguments(op, regs, args);
    if (Vm::runFunction != nullptr) Vm::runFunction(Vm::runFunctionContext, frame->me, op->code, args, n, CallResult(op, regs));
}

// Where the lean run loop is: the frame, its decoded form and record.
struct InLoopState {
    KvScriptFrame* frame;
    KvDecodedCode* decoded;
    const KvDecodedOp* op;
};

enum class CallTaken { InLoop, Nothing, ThroughHost };

// The call record at state->op, taken inside the run loop: the callee's
// frame on the frame chunk, set up as Run sets up a frame, with the
// arguments bound as BindArguments binds them, and state moved to the
// callee's first record. Nothing when the host resolves the call to nothing;
// ThroughHost when the callee has no decoded form or the frame cannot come
// from a chunk that keeps its registers clear of the stand-ins.
[[gnu::always_inline]] inline CallTaken EnterCall(InLoopState* state) {
    KvScriptFrame* frame = state->frame;
    const KvDecodedOp* op = state->op;
    KvHeap* calleeHeap = frame->heap;
    const KvScriptCode* callee = Vm::resolveFunction(Vm::runFunctionContext, frame->me, op->code, &calleeHeap);
    if (callee == nullptr) return CallTaken::Nothing;
    // A function calling itself runs the caller's form, which the loop has
    // checked against its unit since the last call out of it.
    KvDecodedCode* calleeDecoded =
        callee == state->decoded->unit ? state->decoded : KvDecodedCode::Find(callee);
    if (calleeDecoded == nullptr) return CallTaken::ThroughHost;
    const u32 calleeBytes = calleeDecoded->inLoopBytes;
    if (calleeBytes == 0) return CallTaken::ThroughHost;
    InLoopCall* call;
    if (FrameChunk* chunk = topChunk;
        topChunkClearHeap == calleeHeap && chunk->capacity - chunk->used >= calleeBytes) {
        call = reinterpret_cast<InLoopCall*>(reinterpret_cast<u8*>(chunk + 1) + chunk->used);
        chunk->used += calleeBytes;
    } else {
        // A new chunk; near the end of the heap, or where the stand-ins are
        // within reach of the chunk's registers, the host runs the call.
        if (!UseChunk(calleeHeap, calleeBytes)) return CallTaken::ThroughHost;
        call = reinterpret_cast<InLoopCall*>(PushNestedFrame(calleeHeap, calleeBytes));
        if (!topChunkClear) {
            PopNestedFrame(calleeBytes);
            return CallTaken::ThroughHost;
        }
    }
    u8* const callerRegs = KvScriptFrame::Registers(frame);
    const u32 argCount = op->extra;
    call->caller = frame;
    call->callOp = op;
    call->callerDecoded = state->decoded;
    KvScriptFrame* calleeFrame = reinterpret_cast<KvScriptFrame*>(call + 1);
    u8* const regs = KvScriptFrame::Registers(calleeFrame);
    const KvDecodedOp* entry = calleeDecoded->ops;
    KvCharacter* const me = frame->me;
    if (calleeDecoded->directEntry != 0) {
        // The registers no path reads before writing keep the chunk's bytes.
        const u32 from = calleeDecoded->clearFrom;
        ClearRegisters(regs + from * kScriptSlotBytes, calleeDecoded->registerCount - from);
        // What the set-up would bind, straight into the registers; an
        // argument the caller did not give is 0, the neutral value.
        if (calleeDecoded->directMeThenFirst) {
            std::memcpy(regs + calleeDecoded->directOffsets[0], &me, 4);
            // The call record holds its first argument's register itself.
            if (argCount != 0) std::memcpy(regs + calleeDecoded->directOffsets[1], callerRegs + op->a, 4);
            else std::memset(regs + calleeDecoded->directOffsets[1], 0, 4);
        } else {
            u8* args[KvScriptCode::kMaxCallArgs];
            CallArguments(op, callerRegs, args);
            for (u32 i = 0; i < calleeDecoded->directCount; ++i) {
                BindWord(regs + calleeDecoded->directOffsets[i], calleeDecoded->bindFrom[i], args, argCount, me);
            }
        }
        calleeFrame->args = nullptr;
        entry = calleeDecoded->directOp;
    } else {
        ClearRegisters(regs, calleeDecoded->registerCount);
        KvSlot::SetPtr(call->meSlot, me);
        std::memset(call->meSlot + sizeof(KvCharacter*), 0, kScriptSlotBytes - sizeof(KvCharacter*));
        // BindArguments' choice per record, through the decoded form's plan.
        u8* args[KvScriptCode::kMaxCallArgs];
        CallArguments(op, callerRegs, args);
        for (u32 i = 0; i < calleeDecoded->paramCount; ++i) {
            call->bound[i] = Vm::BoundArgument(calleeDecoded->bindFrom[i], args, argCount, call->meSlot);
        }
        calleeFrame->args = call->bound;
    }
    calleeFrame->strings = callee->stringConstants;
    calleeFrame->heap = calleeHeap;
    calleeFrame->registerCount = calleeDecoded->registerCount;
    calleeFrame->me = me;
    calleeFrame->position = nullptr;
    calleeFrame->resultSlot = CallResult(op, callerRegs);
    // (stop stays as the chunk left it: only the debugger's loop reads it,
    // and that never runs such a frame.)
    calleeFrame->unit = callee;
    calleeFrame->ip = callee->code;
    Vm::currentFrame = calleeFrame;
    Vm::registers = regs;
    state->frame = calleeFrame;
    state->decoded = calleeDecoded;
    state->op = entry;
    return CallTaken::InLoop;
}

// Leaves a decoded run for the byte loop at ip.
void LeaveForBytes(KvScriptFrame* frame, const u8* ip) {
    frame->ip = ip;
    RunBytes(frame);
}

}  // namespace

// Run sets up the frame, carries out the unit and takes the frame down again.
// Without a debugger the unit's decoded form runs right here, so that a script
// function call costs one C++ call through the host and no more: one dispatch
// jump per record, the registers of plain operands at their decoded offsets,
// taken jumps straight to their records. Whatever leaves the loop (a nested
// run, a built-in body, a handler) sees the frame's ip at the instruction;
// after it returns, the unit's bytes are compared with the decoded ones again
// if a debugger's run may have changed them meanwhile, and the byte loop
// carries on if they differ. A unit without a decoded form runs in RunLean.
[[gnu::optimize("no-crossjumping")]] void KvScriptVm::Run(const KvScriptCode* unit, u8* const* args, KvHeap* heap,
                                                          KvCharacter* me, KvScriptPosition* position,
                                                          u8* resultSlot) {
#define KV_DECODED_LABEL(name) &&name,
    static const void* const kLabels[] = {KV_DECODED_KINDS(KV_DECODED_LABEL)};
#undef KV_DECODED_LABEL
    static_assert(sizeof kLabels / sizeof kLabels[0] == static_cast<u32>(KvDecodedKind::Count), "one label per kind");
    KvScriptFrame* outer = currentFrame;
    const u32 registerCount = unit->registerCount;
    const u32 bytes = static_cast<u32>(sizeof(KvScriptFrame)) + registerCount * kScriptSlotBytes;
    KvScriptFrame* frame;
    bool chunked;
    bool clear;
    if (FrameChunk* chunk = topChunk;
        outer != nullptr && chunk != nullptr && chunk->heap == heap && chunk->capacity - chunk->used >= bytes) {
        // The usual script function call: the next frame of the current chunk.
        frame = reinterpret_cast<KvScriptFrame*>(reinterpret_cast<u8*>(chunk + 1) + chunk->used);
        chunk->used += bytes;
        chunked = true;
        clear = topChunkClear;
    } else {
        // A new outermost run checks every decoded form it uses against its unit again.
        if (outer == nullptr) {
            ++KvDecodedCode::epoch;
            ++KvDecodedCode::outermostRun;
        }
        chunked = outer != nullptr && UseChunk(heap, bytes);
        frame = chunked ? PushNestedFrame(heap, bytes)
                        : static_cast<KvScriptFrame*>(KvHeap::Alloc(heap, bytes, 0, KvAllocTag::ScriptFrames, 4, 0));
        clear = ClearOfStandIns(KvScriptFrame::Registers(frame), KvScriptFrame::Registers(frame) + 1);
    }
    // Every header field is written below; the registers start zeroed.
    ClearRegisters(KvScriptFrame::Registers(frame), registerCount);
    frame->strings = unit->stringConstants;
    frame->heap = heap;
    frame->registerCount = registerCount;
    frame->me = me;
    frame->position = position;
    frame->resultSlot = resultSlot;
    frame->stop = 0;
    frame->unit = unit;
    frame->ip = unit->code;
    frame->args = args;
    currentFrame = frame;
    registers = KvScriptFrame::Registers(frame);

    KvDecodedCode* decoded = nullptr;
    const KvDecodedOp* op = nullptr;
    u8* regs = KvScriptFrame::Registers(frame);
    i32 step;
    const u8* ip;
    // Script function calls taken inside this loop, whose frames are above this run's.
    u32 depth = 0;
    if (debug.requestBreak != nullptr) {
        if (stepMode == 2) {
            // Stepping into a call: the step goes on in the called unit.
            stepUnit = unit;
            lastLine = -1;
        }
        RunWithDebugger(frame);
        // Breakpoints may have been planted or removed meanwhile.
        ++KvDecodedCode::epoch;
        if (outer == nullptr) {
            stepMode = 0;
            stepUnit = nullptr;
        } else if (stepUnit == unit) {
            // A step over a finished nested run goes on in its caller.
            stepUnit = outer->unit;
        }
        goto finished;
    }
    // A new frame starts at the unit's first instruction, the first record.
    if (clear && (decoded = KvDecodedCode::Find(unit)) != nullptr) op = decoded->ops;
    if (op == nullptr) {
        // Without a debugger no step can be pending.
        RunLean(frame);
        goto finished;
    }
    goto* kLabels[static_cast<u32>(op->kind)];

    // After a call out of the loop: the next record, or the byte loop when the
    // unit's bytes changed (op is at the record that made the call).
resume:
    if (decoded->checked != KvDecodedCode::epoch) {
        if (!KvDecodedCode::Matches(decoded)) {
            LeaveForBytes(frame, op->ip + op->length);
            goto finished;
        }
        decoded->checked = KvDecodedCode::epoch;
    }
    ++op;
    goto* kLabels[static_cast<u32>(op->kind)];

Generic:
    ip = op->ip;
    frame->ip = ip;
    step = Vm::handlers[*ip](ip);
    if (step == 0) goto finished;
    if (decoded->checked != KvDecodedCode::epoch) {
        if (!KvDecodedCode::Matches(decoded)) {
            LeaveForBytes(frame, ip + step);
            goto finished;
        }
        decoded->checked = KvDecodedCode::epoch;
    }
    if (step == op->length) {
        ++op;
    } else {
        op = KvDecodedCode::OpAt(decoded, ip + step);
        if (op == nullptr) {
            LeaveForBytes(frame, ip + step);
            goto finished;
        }
    }
    goto* kLabels[static_cast<u32>(op->kind)];

Bytes:
    LeaveForBytes(frame, op->ip);
    goto finished;

Nothing:
    ++op;
    goto* kLabels[static_cast<u32>(op->kind)];

LoadInt:
    KvSlot::SetInt(regs + op->a, op->b);
    ++op;
    goto* kLabels[static_cast<u32>(op->kind)];

LoadFloat:
    KvSlot::SetInt(regs + op->a, op->b);
    KvSlot::SetInt(regs + op->a + 4, op->c);
    ++op;
    goto* kLabels[static_cast<u32>(op->kind)];

LoadVector:
    std::memcpy(regs + op->a, op->ip + 4, 16);
    ++op;
    goto* kLabels[static_cast<u32>(op->kind)];

LoadNoCharacter:
    std::memset(regs + op->a, 0, 4);
    ++op;
    goto* kLabels[static_cast<u32>(op->kind)];

Copy4:
    std::memmove(regs + op->a, regs + op->b, 4);
    ++op;
    goto* kLabels[static_cast<u32>(op->kind)];

Copy8:
    std::memmove(regs + op->a, regs + op->b, 8);
    ++op;
    goto* kLabels[static_cast<u32>(op->kind)];

Copy16:
    std::memmove(regs + op->a, regs + op->b, 16);
    ++op;
    goto* kLabels[static_cast<u32>(op->kind)];

Copy32:
    std::memmove(regs + op->a, regs + op->b, 32);
    ++op;
    goto* kLabels[static_cast<u32>(op->kind)];

LoadString:
CopyString:
ConcatString:
    // In a function of their own: their calls in the loop itself would crowd
    // out the registers the loop keeps its record and frame in.
    frame->ip = op->ip;
    StringOperation(op, regs);
    ++op;
    goto* kLabels[static_cast<u32>(op->kind)];

AddInt:
    KvSlot::SetInt(regs + op->a, AddWrap(KvSlot::Int(regs + op->b), KvSlot::Int(regs + op->c)));
    ++op;
    goto* kLabels[static_cast<u32>(op->kind)];

SubInt:
    KvSlot::SetInt(regs + op->a, SubWrap(KvSlot::Int(regs + op->b), KvSlot::Int(regs + op->c)));
    ++op;
    goto* kLabels[static_cast<u32>(op->kind)];

MulInt:
    KvSlot::SetInt(regs + op->a, MulWrap(KvSlot::Int(regs + op->b), KvSlot::Int(regs + op->c)));
    ++op;
    goto* kLabels[static_cast<u32>(op->kind)];

DivInt:
    frame->ip = op->ip;
    KvSlot::SetInt(regs + op->a, QuotientOf(KvSlot::Int(regs + op->b), KvSlot::Int(regs + op->c)));
    ++op;
    goto* kLabels[static_cast<u32>(op->kind)];

ModInt:
    frame->ip = op->ip;
    KvSlot::SetInt(regs + op->a, RemainderOf(KvSlot::Int(regs + op->b), KvSlot::Int(regs + op->c)));
    ++op;
    goto* kLabels[static_cast<u32>(op->kind)];

BitAnd:
    KvSlot::SetInt(regs + op->a, BitAndOf(KvSlot::Int(regs + op->b), KvSlot::Int(regs + op->c)));
    ++op;
    goto* kLabels[static_cast<u32>(op->kind)];

BitOr:
    KvSlot::SetInt(regs + op->a, BitOrOf(KvSlot::Int(regs + op->b), KvSlot::Int(regs + op->c)));
    ++op;
    goto* kLabels[static_cast<u32>(op->kind)];

BitXor:
    KvSlot::SetInt(regs + op->a, BitXorOf(KvSlot::Int(regs + op->b), KvSlot::Int(regs + op->c)));
    ++op;
    goto* kLabels[static_cast<u32>(op->kind)];

ShiftLeft:
    KvSlot::SetInt(regs + op->a, ShiftLeftOf(KvSlot::Int(regs + op->b), KvSlot::Int(regs + op->c)));
    ++op;
    goto* kLabels[static_cast<u32>(op->kind)];

ShiftRight:
    KvSlot::SetInt(regs + op->a, ShiftRightOf(KvSlot::Int(regs + op->b), KvSlot::Int(regs + op->c)));
    ++op;
    goto* kLabels[static_cast<u32>(op->kind)];

LogicalAnd:
    KvSlot::SetInt(regs + op->a, BothSet(KvSlot::Int(regs + op->b), KvSlot::Int(regs + op->c)));
    ++op;
    goto* kLabels[static_cast<u32>(op->kind)];

LogicalOr:
    KvSlot::SetInt(regs + op->a, EitherSet(KvSlot::Int(regs + op->b), KvSlot::Int(regs + op->c)));
    ++op;
    goto* kLabels[static_cast<u32>(op->kind)];

NegInt:
    KvSlot::SetInt(regs + op->a, NegWrap(KvSlot::Int(regs + op->b)));
    ++op;
    goto* kLabels[static_cast<u32>(op->kind)];

BitNot:
    KvSlot::SetInt(regs + op->a, BitNotOf(KvSlot::Int(regs + op->b)));
    ++op;
    goto* kLabels[static_cast<u32>(op->kind)];

LogicalNot:
    KvSlot::SetInt(regs + op->a, IsZeroInt(KvSlot::Int(regs + op->b)));
    ++op;
    goto* kLabels[static_cast<u32>(op->kind)];

ToBool:
    KvSlot::SetInt(regs + op->a, IsSetInt(KvSlot::Int(regs + op->b)));
    ++op;
    goto* kLabels[static_cast<u32>(op->kind)];

AddImmediate:
    KvSlot::SetInt(regs + op->a, AddWrap(KvSlot::Int(regs + op->a), op->c));
    ++op;
    goto* kLabels[static_cast<u32>(op->kind)];

CompareInt:
    KvSlot::SetInt(regs + op->a, ComparisonBit(op->code, KvSlot::Int(regs + op->b), KvSlot::Int(regs + op->c)));
    ++op;
    goto* kLabels[static_cast<u32>(op->kind)];

CompareFloat:
    KvSlot::SetInt(regs + op->a,
                   ComparisonBit(op->code, Raw(KvSlot::Fixed(regs + op->b)), Raw(KvSlot::Fixed(regs + op->c))));
    ++op;
    goto* kLabels[static_cast<u32>(op->kind)];

AddFloat:
    KvSlot::SetFixed(regs + op->a, FixedSum(KvSlot::Fixed(regs + op->b), KvSlot::Fixed(regs + op->c)));
    ++op;
    goto* kLabels[static_cast<u32>(op->kind)];

SubFloat:
    KvSlot::SetFixed(regs + op->a, FixedDifference(KvSlot::Fixed(regs + op->b), KvSlot::Fixed(regs + op->c)));
    ++op;
    goto* kLabels[static_cast<u32>(op->kind)];

MulFloat:
    KvSlot::SetFixed(regs + op->a, FixedMul(KvSlot::Fixed(regs + op->b), KvSlot::Fixed(regs + op->c)));
    ++op;
    goto* kLabels[static_cast<u32>(op->kind)];

DivFloat:
    frame->ip = op->ip;
    KvSlot::SetFixed(regs + op->a, FixedQuotient(KvSlot::Fixed(regs + op->b), KvSlot::Fixed(regs + op->c)));
    ++op;
    goto* kLabels[static_cast<u32>(op->kind)];

NegFloat:
    KvSlot::SetFixed(regs + op->a, FixedNeg(KvSlot::Fixed(regs + op->b)));
    ++op;
    goto* kLabels[static_cast<u32>(op->kind)];

IntToFloat:
    KvSlot::SetFixed(regs + op->a, FixedFromInt(KvSlot::Int(regs + op->b)));
    ++op;
    goto* kLabels[static_cast<u32>(op->kind)];

FloatToInt:
    KvSlot::SetInt(regs + op->a, KvSlot::Fixed(regs + op->b).whole);
    ++op;
    goto* kLabels[static_cast<u32>(op->kind)];

Jump:
    op = op->target;
    goto* kLabels[static_cast<u32>(op->kind)];

JumpIfFalse:
    op = KvSlot::Int(regs + op->a) == 0 ? op->target : op + 1;
    goto* kLabels[static_cast<u32>(op->kind)];

JumpIfTrue:
    op = KvSlot::Int(regs + op->a) != 0 ? op->target : op + 1;
    goto* kLabels[static_cast<u32>(op->kind)];

Stop:
    frame->stop = 1;
    goto finished;

SetResult:
    StoreResult(frame, regs + op->a, decoded->returnType, depth != 0);
    ++op;
    goto* kLabels[static_cast<u32>(op->kind)];

BindParams:
    BindDecodedParams(frame, decoded, regs);
    ++op;
    goto* kLabels[static_cast<u32>(op->kind)];

BindWords:
    if (u8* const* args = frame->args; args != nullptr) {
        // A parameter the caller did not bind keeps the neutral value it was created with.
        if (args[0] != nullptr) std::memcpy(regs + op->a, args[0], 4);
        if (op->code > 1 && args[1] != nullptr) std::memcpy(regs + op->b, args[1], 4);
    }
    ++op;
    goto* kLabels[static_cast<u32>(op->kind)];

NewValue:
    if (static_cast<KvScriptType>(op->code) == T::Character) {
        std::memset(regs + op->a, 0, 4);
    } else {
        frame->ip = op->ip;
        OpNewValue(op->ip, regs);
    }
    ++op;
    goto* kLabels[static_cast<u32>(op->kind)];

ReleaseValue:
    frame->ip = op->ip;
    KvScriptValue::Release(regs + op->a, static_cast<KvScriptType>(op->code));
    ++op;
    goto* kLabels[static_cast<u32>(op->kind)];

    // Without a debugger and with a host that resolves calls, the callee's
    // frame goes on the frame chunk and its decoded form runs right here;
    // otherwise the host runs it.
CallFunction:
    frame->ip = op->ip;
    if (Vm::resolveFunction != nullptr && debug.requestBreak == nullptr) goto callInLoop;
    goto callThroughHost;

callInLoop: {
    InLoopState state = {frame, decoded, op};
    switch (EnterCall(&state)) {
    case CallTaken::InLoop:
        frame = state.frame;
        decoded = state.decoded;
        op = state.op;
        regs = KvScriptFrame::Registers(frame);
        ++depth;
        goto* kLabels[static_cast<u32>(op->kind)];
    case CallTaken::Nothing:
        goto afterCall;
    default:
        goto callThroughHost;
    }
}

callThroughHost:
    CallThroughHost(frame, op, regs);
    goto afterCall;

    // Back in the caller of an in-loop call: the record after its call.
returnInLoop: {
    const InLoopCall* call = reinterpret_cast<InLoopCall*>(frame) - 1;
    PopNestedFrame(decoded->inLoopBytes);
    op = call->callOp;
    decoded = call->callerDecoded;
    frame = call->caller;
    regs = KvScriptFrame::Registers(frame);
    currentFrame = frame;
    registers = regs;
    --depth;
}
afterCall:
    if (decoded->checked != KvDecodedCode::epoch) goto resume;
    ++op;
    goto* kLabels[static_cast<u32>(op->kind)];

CallBuiltin:
    frame->ip = op->ip;
    CallBuiltinPlain(frame, op->ip, regs);
    goto resume;

CompareJump: {
    const i32 bit = ComparisonBit(op->code, KvSlot::Int(regs + op->b), KvSlot::Int(regs + op->c));
    KvSlot::SetInt(regs + op->a, bit);
    op = bit == 0 ? op[1].target : op + 2;
    goto* kLabels[static_cast<u32>(op->kind)];
}

CompareCopyJump: {
    const i32 bit = ComparisonBit(op->code, KvSlot::Int(regs + op->b), KvSlot::Int(regs + op->c));
    KvSlot::SetInt(regs + op->a, bit);
    KvSlot::SetInt(regs + op[1].a, bit);
    op = bit == 0 ? op[2].target : op + 3;
    goto* kLabels[static_cast<u32>(op->kind)];
}

    // A LoadInt run: the constant into its register, then the next records
    // with their operands read after it (which may be that register), or in
    // the K form with the constant as the right operand.
#define KV_DECODED_LOAD_RUN(label, left, right, body) \
    label: {                                          \
        const i32 k = op->b;                          \
        KvSlot::SetInt(regs + op->a, k);              \
        const KvDecodedOp* next = op + 1;             \
        const i32 x = left;                           \
        const i32 y = right;                          \
        body                                          \
        goto* kLabels[static_cast<u32>(op->kind)];    \
    }
#define KV_COMPARE_JUMP                                   \
    const i32 bit = ComparisonBit(next->code, x, y);      \
    KvSlot::SetInt(regs + next->a, bit);                  \
    op = bit == 0 ? next[1].target : op + 3;
#define KV_LESS_JUMP                                      \
    const i32 bit = x < y ? 1 : 0;                        \
    KvSlot::SetInt(regs + next->a, bit);                  \
    op = bit == 0 ? next[1].target : op + 3;
#define KV_COMPARE_COPY_JUMP                              \
    const i32 bit = ComparisonBit(next->code, x, y);      \
    KvSlot::SetInt(regs + next->a, bit);                  \
    KvSlot::SetInt(regs + next[1].a, bit);                \
    op = bit == 0 ? next[2].target : op + 4;
#define KV_STORE_NEXT(fn)                                 \
    KvSlot::SetInt(regs + next->a, fn(x, y));             \
    op += 2;
    KV_DECODED_LOAD_RUN(LoadCompareJump, KvSlot::Int(regs + next->b), KvSlot::Int(regs + next->c), KV_COMPARE_JUMP)
    KV_DECODED_LOAD_RUN(LoadCompareJumpK, KvSlot::Int(regs + next->b), k, KV_COMPARE_JUMP)
    KV_DECODED_LOAD_RUN(LoadLessJumpK, KvSlot::Int(regs + next->b), k, KV_LESS_JUMP)
    KV_DECODED_LOAD_RUN(LoadCompareCopyJump, KvSlot::Int(regs + next->b), KvSlot::Int(regs + next->c),
                        KV_COMPARE_COPY_JUMP)
    KV_DECODED_LOAD_RUN(LoadCompareCopyJumpK, KvSlot::Int(regs + next->b), k, KV_COMPARE_COPY_JUMP)
    KV_DECODED_LOAD_RUN(LoadAddInt, KvSlot::Int(regs + next->b), KvSlot::Int(regs + next->c), KV_STORE_NEXT(AddWrap))
    KV_DECODED_LOAD_RUN(LoadAddIntK, KvSlot::Int(regs + next->b), k, KV_STORE_NEXT(AddWrap))
    KV_DECODED_LOAD_RUN(LoadSubInt, KvSlot::Int(regs + next->b), KvSlot::Int(regs + next->c), KV_STORE_NEXT(SubWrap))
    KV_DECODED_LOAD_RUN(LoadSubIntK, KvSlot::Int(regs + next->b), k, KV_STORE_NEXT(SubWrap))
#undef KV_STORE_NEXT
#undef KV_COMPARE_COPY_JUMP
#undef KV_COMPARE_JUMP
#undef KV_LESS_JUMP
#undef KV_DECODED_LOAD_RUN

    // An operation whose result the next record copies into a variable.
#define KV_DECODED_INT_COPY(label, fn)                                          \
    label: {                                                                    \
        const i32 v = fn(KvSlot::Int(regs + op->b), KvSlot::Int(regs + op->c)); \
        KvSlot::SetInt(regs + op->a, v);                                        \
        KvSlot::SetInt(regs + op[1].a, v);                                      \
        op += 2;                                                                \
        goto* kLabels[static_cast<u32>(op->kind)];                              \
    }
    KV_DECODED_INT_COPY(AddIntCopy, AddWrap)
    KV_DECODED_INT_COPY(SubIntCopy, SubWrap)
    KV_DECODED_INT_COPY(MulIntCopy, MulWrap)
    KV_DECODED_INT_COPY(BitAndCopy, BitAndOf)
    KV_DECODED_INT_COPY(BitOrCopy, BitOrOf)
    KV_DECODED_INT_COPY(BitXorCopy, BitXorOf)
#undef KV_DECODED_INT_COPY

AddImmediateJump:
    KvSlot::SetInt(regs + op->a, AddWrap(KvSlot::Int(regs + op->a), op->c));
    op = op[1].target;
    goto* kLabels[static_cast<u32>(op->kind)];

    // (The frame's stop flag is only read by the byte loops, which these runs
    // never return to.)
SetResultStop:
    StoreResult(frame, regs + op->a, decoded->returnType, depth != 0);
    goto finished;

ConcatCopy:
    frame->ip = op->ip;
    StringOperation(op, regs);
    op += 2;
    goto* kLabels[static_cast<u32>(op->kind)];

CopyResultStop: {
    u32 v;
    std::memcpy(&v, regs + op->b, 4);
    std::memcpy(regs + op->a, &v, 4);
    const KvScriptType type = decoded->returnType;
    if (type == T::Int || type == T::Character) {
        if (u8* slot = frame->resultSlot; slot != nullptr && (depth != 0 || !Vm::IsDummy(slot))) std::memcpy(slot, &v, 4);
    } else {
        StoreResult(frame, regs + op->a, type);
    }
    goto finished;
}

NoCharacterBind:
    std::memset(regs + op->a, 0, 4);
    ++op;
    goto BindWords;

finished:
    if (depth != 0) goto returnInLoop;
    if (chunked) PopNestedFrame(bytes);
    else KvHeap::FreePtr(heap, frame);
    if (outer == nullptr) FreeSpareChunk();
    currentFrame = outer;
    registers = outer != nullptr ? KvScriptFrame::Registers(outer) : nullptr;
}

// Without a debugger: the unit's decoded form when it has one, else the byte loop.

// Without a debugger, over the unit's bytes.
void KvScriptVm::RunLean(KvScriptFrame* frame) {
    RunBytes(frame);
}
