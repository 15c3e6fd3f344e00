// Decoding of code units for the lean run loop, and the cache that keeps the
// decoded forms beside their units.

#include "script/runtime/KvDecodedCode.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "script/runtime/KvScriptValue.h"
#include "script/runtime/KvScriptVm.h"

namespace {

using K = KvDecodedKind;
using Op = KvOpcode;

constexpr i32 kSlot = static_cast<i32>(kScriptSlotBytes);

// Two entries per set, chosen by the unit's address.
constexpr u32 kSetCount = 256;
constexpr u32 kWays = 2;
KvDecodedCode* cache[kSetCount][kWays] = {};
u32 useClock = 0;

// Code bytes the decoder reads (none without code).
u32 CodeBytes(const KvScriptCode* unit) {
    return unit->code != nullptr ? unit->codeSize : 0;
}

// Parameter records BindParams reads (none without records).
u32 BoundParams(const KvScriptCode* unit) {
    if (unit->params == nullptr) return 0;
    return unit->paramCount < KvScriptCode::kMaxParams ? unit->paramCount : KvScriptCode::kMaxParams;
}

// Byte offset of the register a plain operand names: its pair is {offset, 2}
// and its path one slot step inside the instruction. False for any other form.
bool PlainOperand(const u8* ip, const u8* pair, const u8* area, i32* offset) {
    if (pair[1] != 2) return false;
    const u8* path = area + pair[0];
    if (path + 2 > ip + ip[1] || path[0] != static_cast<u8>(KvPathStep::Slot)) return false;
    *offset = static_cast<i8>(path[1]) * kSlot;
    return true;
}

i32 Dest(const u8* ip) {
    return static_cast<i32>(ip[2]) * kSlot;
}

// The record whose instruction starts at ip, by binary search over the records
// in code order (the last one included); null when none starts there.
KvDecodedOp* FindOp(KvDecodedOp* ops, u32 count, const u8* ip) {
    u32 lo = 0;
    u32 hi = count;
    while (lo < hi) {
        const u32 mid = lo + (hi - lo) / 2;
        if (ops[mid].ip < ip) lo = mid + 1;
        else hi = mid;
    }
    return lo < count && ops[lo].ip == ip ? &ops[lo] : nullptr;
}

// Per-argument pairs of a call, all plain: the form the loop carries out itself.
bool PlainArguments(const u8* ip, const u8* pairs, u32 n, const u8* area) {
    for (u32 i = 0; i < n; ++i) {
        i32 offset;
        if (!PlainOperand(ip, pairs + 2 * i, area, &offset)) return false;
    }
    return true;
}

// The taken step of a jump at ip with a rel32 at ip + 4, as a record of ops;
// false when it ends the run (a step of 0) or lands where no instruction starts.
bool JumpTarget(KvDecodedOp* ops, u32 count, const u8* ip, const KvDecodedOp** target) {
    const i64 step = static_cast<i64>(ip[1]) + ReadCodeI32(ip + 4);
    if (step == 0) return false;
    const i64 low = ops[0].ip - ip;
    const i64 high = ops[count - 1].ip - ip;
    if (step < low || step > high) return false;
    *target = FindOp(ops, count, ip + step);
    return *target != nullptr;
}

// The plain form of one instruction; Generic when its handler must carry it out.
void DecodeOne(KvDecodedOp* op, KvDecodedOp* ops, u32 count) {
    const u8* ip = op->ip;
    const u32 length = ip[1];
    op->kind = K::Generic;
    op->length = static_cast<u8>(length);
    switch (static_cast<Op>(ip[0])) {
    case Op::LoadInt:
        if (length < 8) return;
        op->a = Dest(ip);
        op->b = ReadCodeI32(ip + 4);
        op->kind = K::LoadInt;
        return;
    case Op::LoadFloat:
        if (length < 12) return;
        op->a = Dest(ip);
        op->b = ReadCodeI32(ip + 4);
        op->c = ReadCodeI32(ip + 8);
        op->kind = K::LoadFloat;
        return;
    case Op::LoadVector:
        if (length < 20) return;
        op->a = Dest(ip);
        op->kind = K::LoadVector;
        return;
    case Op::LoadString:
        if (length < 8) return;
        op->kind = K::LoadString;
        return;
    case Op::LoadNoCharacter:
        if (length < 3) return;
        op->a = Dest(ip);
        op->kind = K::LoadNoCharacter;
        return;
    case Op::CopyInt:
    case Op::CopyCharacter:
    case Op::CopyFloat:
    case Op::CopyVector:
    case Op::CopyBox:
    case Op::CopyString: {
        if (length < 6 || !PlainOperand(ip, ip + 2, ip + 6, &op->a) || !PlainOperand(ip, ip + 4, ip + 6, &op->b)) return;
        const Op code = static_cast<Op>(ip[0]);
        op->kind = code == Op::CopyFloat    ? K::Copy8
                   : code == Op::CopyVector ? K::Copy16
                   : code == Op::CopyBox    ? K::Copy32
                   : code == Op::CopyString ? K::CopyString
                                            : K::Copy4;
        return;
    }
    case Op::AddInt:
    case Op::SubInt:
    case Op::MulInt:
    case Op::DivInt:
    case Op::ModInt:
    case Op::BitAnd:
    case Op::BitOr:
    case Op::BitXor:
    case Op::ShiftLeft:
    case Op::ShiftRight:
    case Op::LogicalAnd:
    case Op::LogicalOr:
    case Op::AddFloat:
    case Op::SubFloat:
    case Op::MulFloat:
    case Op::DivFloat:
    case Op::ConcatString: {
        if (length < 7 || !PlainOperand(ip, ip + 3, ip + 7, &op->b) || !PlainOperand(ip, ip + 5, ip + 7, &op->c)) return;
        op->a = Dest(ip);
        switch (static_cast<Op>(ip[0])) {
        case Op::AddInt: op->kind = K::AddInt; break;
        case Op::SubInt: op->kind = K::SubInt; break;
        case Op::MulInt: op->kind = K::MulInt; break;
        case Op::DivInt: op->kind = K::DivInt; break;
        case Op::ModInt: op->kind = K::ModInt; break;
        case Op::BitAnd: op->kind = K::BitAnd; break;
        case Op::BitOr: op->kind = K::BitOr; break;
        case Op::BitXor: op->kind = K::BitXor; break;
        case Op::ShiftLeft: op->kind = K::ShiftLeft; break;
        case Op::ShiftRight: op->kind = K::ShiftRight; break;
        case Op::LogicalAnd: op->kind = K::LogicalAnd; break;
        case Op::LogicalOr: op->kind = K::LogicalOr; break;
        case Op::AddFloat: op->kind = K::AddFloat; break;
        case Op::SubFloat: op->kind = K::SubFloat; break;
        case Op::MulFloat: op->kind = K::MulFloat; break;
        case Op::ConcatString: op->kind = K::ConcatString; break;
        default: op->kind = K::DivFloat; break;
        }
        return;
    }
    case Op::NegInt:
    case Op::BitNot:
    case Op::LogicalNot:
    case Op::ToBool:
    case Op::NegFloat:
    case Op::IntToFloat:
    case Op::FloatToInt: {
        if (length < 5 || !PlainOperand(ip, ip + 3, ip + 5, &op->b)) return;
        op->a = Dest(ip);
        switch (static_cast<Op>(ip[0])) {
        case Op::NegInt: op->kind = K::NegInt; break;
        case Op::BitNot: op->kind = K::BitNot; break;
        case Op::LogicalNot: op->kind = K::LogicalNot; break;
        case Op::ToBool: op->kind = K::ToBool; break;
        case Op::NegFloat: op->kind = K::NegFloat; break;
        case Op::IntToFloat: op->kind = K::IntToFloat; break;
        default: op->kind = K::FloatToInt; break;
        }
        return;
    }
    case Op::AddImmediate:
        if (length < 5 || !PlainOperand(ip, ip + 2, ip + 5, &op->a)) return;
        op->c = static_cast<i8>(ip[4]);
        op->kind = K::AddImmediate;
        return;
    case Op::CompareInt:
    case Op::CompareFloat:
        if (length < 8 || !PlainOperand(ip, ip + 3, ip + 8, &op->b) || !PlainOperand(ip, ip + 5, ip + 8, &op->c)) return;
        op->a = Dest(ip);
        op->code = CompareMask(ip[7]);
        op->kind = op->code == 0 ? K::Nothing : static_cast<Op>(ip[0]) == Op::CompareInt ? K::CompareInt : K::CompareFloat;
        return;
    case Op::Jump:
        // A jump onto itself ends the run through its handler.
        if (length >= 8 && JumpTarget(ops, count, ip, &op->target)) op->kind = K::Jump;
        return;
    case Op::JumpIfFalse:
    case Op::JumpIfTrue:
        if (length < 8 || !PlainOperand(ip, ip + 2, ip + 8, &op->a) || !JumpTarget(ops, count, ip, &op->target)) return;
        op->kind = static_cast<Op>(ip[0]) == Op::JumpIfFalse ? K::JumpIfFalse : K::JumpIfTrue;
        return;
    case Op::Stop:
        op->kind = K::Stop;
        return;
    case Op::SetResult:
        if (length < 3) return;
        op->a = Dest(ip);
        op->kind = K::SetResult;
        return;
    case Op::BindParams:
        op->kind = K::BindParams;
        return;
    case Op::NewValue:
        if (length < 5) return;
        op->a = Dest(ip);
        op->code = ip[3];
        op->extra = ip[4];
        op->kind = K::NewValue;
        return;
    case Op::ReleaseValue:
        if (length < 4) return;
        op->a = Dest(ip);
        op->code = ip[3];
        op->kind = K::ReleaseValue;
        return;
    case Op::CallFunction: {
        const u32 n = ip[2];
        if (n > KvScriptCode::kMaxCallArgs || 5 + 2 * n > length || !PlainArguments(ip, ip + 5, n, ip + 5 + 2 * n)) return;
        // The first two argument registers, the result register (-1 for none) and the function index.
        if (n > 0) PlainOperand(ip, ip + 5, ip + 5 + 2 * n, &op->a);
        if (n > 1) PlainOperand(ip, ip + 7, ip + 5 + 2 * n, &op->b);
        op->c = ip[3] == KvScriptCode::kNoResult ? -1 : static_cast<i32>(ip[3]) * kSlot;
        op->code = ip[4];
        op->extra = static_cast<u8>(n);
        op->kind = K::CallFunction;
        return;
    }
    case Op::CallBuiltin: {
        const u32 n = ip[2];
        if (n > KvScriptCode::kMaxCallArgs || 5 + 3 * n > length || !PlainArguments(ip, ip + 5 + n, n, ip + 5 + 3 * n)) {
            return;
        }
        op->kind = K::CallBuiltin;
        return;
    }
    default:
        return;
    }
}

// The kind of the run of neighbours that starts at record i, or its plain kind.
// plain holds the plain kinds of all records (ops their fields). A run is only
// formed where each later member reads the register the one before it wrote
// (the loop passes that value on instead of reading it back); a LoadInt run
// takes its K form where the next record's right operand is the loaded
// register and its left one is not.
K RunAt(const K* plain, KvDecodedOp* ops, u32 i, u32 count) {
    auto at = [&](u32 k) { return i + k < count ? plain[i + k] : K::Bytes; };
    // A CompareInt at i + k whose JumpIfFalse follows at once, or after a copy of its result.
    auto compareJump = [&](u32 k) {
        return at(k) == K::CompareInt && at(k + 1) == K::JumpIfFalse && ops[i + k + 1].a == ops[i + k].a;
    };
    auto compareCopyJump = [&](u32 k) {
        const KvDecodedOp* compare = &ops[i + k];
        return at(k) == K::CompareInt && at(k + 1) == K::Copy4 && at(k + 2) == K::JumpIfFalse &&
               compare[1].b == compare->a && (compare[2].a == compare[1].a || compare[2].a == compare->a);
    };
    // The K form of a LoadInt run, or its plain form.
    auto constantRight = [&](K run, K constant) {
        const KvDecodedOp& next = ops[i + 1];
        return next.c == ops[i].a && next.b != ops[i].a ? constant : run;
    };
    // An integer operation whose result the next record copies.
    auto copied = [&](K kind, K run) { return at(1) == K::Copy4 && ops[i + 1].b == ops[i].a ? run : kind; };
    switch (plain[i]) {
    case K::LoadInt:
        if (compareJump(1)) {
            const K kind = constantRight(K::LoadCompareJump, K::LoadCompareJumpK);
            return kind == K::LoadCompareJumpK && ops[i + 1].code == CompareMask(14) ? K::LoadLessJumpK : kind;
        }
        if (compareCopyJump(1)) return constantRight(K::LoadCompareCopyJump, K::LoadCompareCopyJumpK);
        if (at(1) == K::AddInt) return constantRight(K::LoadAddInt, K::LoadAddIntK);
        if (at(1) == K::SubInt) return constantRight(K::LoadSubInt, K::LoadSubIntK);
        return K::LoadInt;
    case K::CompareInt:
        if (compareJump(0)) return K::CompareJump;
        if (compareCopyJump(0)) return K::CompareCopyJump;
        return K::CompareInt;
    case K::AddInt:
        return copied(K::AddInt, K::AddIntCopy);
    case K::SubInt:
        return copied(K::SubInt, K::SubIntCopy);
    case K::MulInt:
        return copied(K::MulInt, K::MulIntCopy);
    case K::BitAnd:
        return copied(K::BitAnd, K::BitAndCopy);
    case K::BitOr:
        return copied(K::BitOr, K::BitOrCopy);
    case K::BitXor:
        return copied(K::BitXor, K::BitXorCopy);
    case K::AddImmediate:
        return at(1) == K::Jump ? K::AddImmediateJump : K::AddImmediate;
    case K::SetResult:
        return at(1) == K::Stop ? K::SetResultStop : K::SetResult;
    case K::Copy4:
        return at(1) == K::SetResult && at(2) == K::Stop && ops[i + 1].a == ops[i].a ? K::CopyResultStop : K::Copy4;
    case K::NewValue:
        return ops[i].code == static_cast<u8>(KvScriptType::Character) && at(1) == K::BindWords ? K::NoCharacterBind
                                                                                               : K::NewValue;
    case K::ConcatString: {
        // The temporary's text is read by nothing but the copy: only releases
        // of other values come between the copy and the temporary's release.
        if (at(1) != K::CopyString || ops[i + 1].b != ops[i].a) return K::ConcatString;
        for (u32 k = 2; at(k) == K::ReleaseValue; ++k) {
            if (ops[i + k].a == ops[i].a) {
                return ops[i + k].code == static_cast<u8>(KvScriptType::String) ? K::ConcatCopy : K::ConcatString;
            }
        }
        return K::ConcatString;
    }
    default:
        return plain[i];
    }
}

// The record a jump its handler carries out lands on when taken; null when
// the target lies outside the code or inside an instruction.
const KvDecodedOp* ByteJumpLanding(const KvDecodedOp* ops, u32 count, const u8* code, u32 size, const KvDecodedOp& op) {
    const i64 target = (op.ip - code) + static_cast<i64>(op.ip[1]) + ReadCodeI32(op.ip + 4);
    if (target < 0 || target >= static_cast<i64>(size)) return nullptr;
    return FindOp(const_cast<KvDecodedOp*>(ops), count, code + target);
}

// KvDecodedCode::directEntry of decoded records: the set-up must be the
// first records and the only BindParams, no decoded jump may land on it, and
// the records the handlers carry out must not jump there either (switches
// and planted breakpoints might, so they rule it out), nor may the byte loop
// take over before the end of the code.
u32 DirectEntry(const KvDecodedOp* ops, u32 count, const u8* code, u32 size) {
    u32 skip = 0;
    if (count >= 2 && ops[0].kind == K::NoCharacterBind) skip = 2;
    else if (count >= 1 && ops[0].kind == K::BindWords) skip = 1;
    if (skip == 0 || ops[count].ip != code + size) return 0;
    for (u32 i = 0; i < count; ++i) {
        const KvDecodedOp& op = ops[i];
        if (op.target != nullptr && static_cast<u32>(op.target - ops) < skip) return 0;
        // A frame entered directly has no argument addresses for a second set-up.
        if (i >= skip && static_cast<Op>(op.ip[0]) == Op::BindParams) return 0;
        if (op.kind != K::Generic) continue;
        switch (static_cast<Op>(op.ip[0])) {
        case Op::Jump:
        case Op::JumpIfFalse:
        case Op::JumpIfTrue: {
            if (op.length < 8) return 0;
            const KvDecodedOp* landing = ByteJumpLanding(ops, count, code, size, op);
            if (landing == nullptr || static_cast<u32>(landing - ops) < skip) return 0;
            break;
        }
        case Op::SwitchInt:
        case Op::SwitchFloat:
        case Op::SwitchString:
        case Op::Breakpoint:
            return 0;
        default:
            // Every other handler moves on to the next instruction or ends the run.
            break;
        }
    }
    return skip;
}

// ---- Registers a direct entry must zero ----
//
// A frame entered directly starts with stale bytes in the registers it does
// not zero. Only those no path from the entry can read before writing are
// left alone: a forward must-analysis over the plain records, in 4-byte
// halves of the first 32 registers, with every read a record's code or its
// callees might make counted (anything not followed exactly reads everything).

using Halves = u64;
constexpr u32 kAnalysedRegisters = 32;

// The halves [offset, offset + bytes) covers inside a frame of `halves`
// halves; false for an offset outside the frame.
bool HalvesAt(i32 offset, u32 bytes, u32 halves, Halves* out) {
    if (offset < 0 || offset % 4 != 0 || static_cast<u32>(offset) / 4 >= halves) return false;
    const u32 first = static_cast<u32>(offset) / 4;
    const u32 last = std::min(halves, first + (bytes + 3) / 4);
    Halves bits = 0;
    for (u32 h = first; h < last; ++h) bits |= Halves{1} << h;
    *out = bits;
    return true;
}

// Bytes a SetResult of this return type reads; 0 for none, ~0u for a value
// followed through pointers or of no fixed size (counted as reading everything).
u32 ResultBytes(KvScriptType type) {
    switch (type) {
    case KvScriptType::Void:
        return 0;
    case KvScriptType::Int:
    case KvScriptType::Character:
        return 4;
    case KvScriptType::Float:
        return 8;
    case KvScriptType::Vector:
        return 16;
    case KvScriptType::Box:
        return 32;
    default:
        return ~0u;
    }
}

struct Access {
    Halves reads;
    Halves writes;
};

// What the plain record i reads and writes; false when it lies outside
// what is followed here, so the whole frame is zeroed.
bool AccessOf(const K* plain, const KvDecodedOp* ops, u32 i, u32 halves, KvScriptType returnType, Access* out) {
    const KvDecodedOp& op = ops[i];
    const Halves all = halves == 64 ? ~Halves{0} : (Halves{1} << halves) - 1;
    Halves a = 0, b = 0, c = 0;
    *out = {0, 0};
    auto read = [&](i32 offset, u32 bytes, Halves* bits) { return HalvesAt(offset, bytes, halves, bits); };
    switch (plain[i]) {
    case K::Nothing:
    case K::Jump:
    case K::Stop:
    case K::Bytes:
        return true;
    case K::LoadInt:
    case K::LoadNoCharacter:
        return read(op.a, 4, &out->writes);
    case K::LoadFloat:
        return read(op.a, 8, &out->writes);
    case K::LoadVector:
        return read(op.a, 16, &out->writes);
    case K::Copy4:
    case K::Copy8:
    case K::Copy16:
    case K::Copy32: {
        const u32 bytes = plain[i] == K::Copy4 ? 4 : plain[i] == K::Copy8 ? 8 : plain[i] == K::Copy16 ? 16 : 32;
        return read(op.b, bytes, &out->reads) && read(op.a, bytes, &out->writes);
    }
    case K::AddInt:
    case K::SubInt:
    case K::MulInt:
    case K::DivInt:
    case K::ModInt:
    case K::BitAnd:
    case K::BitOr:
    case K::BitXor:
    case K::ShiftLeft:
    case K::ShiftRight:
    case K::LogicalAnd:
    case K::LogicalOr:
    case K::CompareInt:
        if (!read(op.b, 4, &b) || !read(op.c, 4, &c) || !read(op.a, 4, &a)) return false;
        *out = {b | c, a};
        return true;
    case K::CompareFloat:
        if (!read(op.b, 8, &b) || !read(op.c, 8, &c) || !read(op.a, 4, &a)) return false;
        *out = {b | c, a};
        return true;
    case K::AddFloat:
    case K::SubFloat:
    case K::MulFloat:
    case K::DivFloat:
        if (!read(op.b, 8, &b) || !read(op.c, 8, &c) || !read(op.a, 8, &a)) return false;
        *out = {b | c, a};
        return true;
    case K::NegInt:
    case K::BitNot:
    case K::LogicalNot:
    case K::ToBool:
    case K::NegFloat:
    case K::IntToFloat:
    case K::FloatToInt: {
        const K kind = plain[i];
        const u32 from = kind == K::NegFloat || kind == K::FloatToInt ? 8 : 4;
        const u32 to = kind == K::NegFloat || kind == K::IntToFloat ? 8 : 4;
        if (!read(op.b, from, &b) || !read(op.a, to, &a)) return false;
        *out = {b, a};
        return true;
    }
    case K::AddImmediate:
        if (!read(op.a, 4, &a)) return false;
        *out = {a, a};
        return true;
    case K::JumpIfFalse:
    case K::JumpIfTrue:
        return read(op.a, 4, &out->reads);
    case K::SetResult: {
        const u32 bytes = ResultBytes(returnType);
        if (bytes == ~0u) break;
        return bytes == 0 || read(op.a, bytes, &out->reads);
    }
    case K::NewValue:
        if (op.code != static_cast<u8>(KvScriptType::Character)) break;
        return read(op.a, 4, &out->writes);
    case K::CallFunction: {
        // The callee may read any argument, and the result register it
        // assigns, as a value of any type: everything from the lowest of
        // them to the end of the frame.
        i32 low = op.c >= 0 ? op.c : static_cast<i32>(halves) * 4;
        const u32 n = op.extra;
        const u8* pairs = op.ip + 5;
        const u8* area = pairs + 2 * n;
        for (u32 k = 0; k < n; ++k) {
            const i32 offset = static_cast<i8>(area[pairs[2 * k] + 1]) * kSlot;
            low = std::min(low, offset);
        }
        if (low < 0) return false;
        if (static_cast<u32>(low) / 4 < halves) read(low, (halves - static_cast<u32>(low) / 4) * 4, &out->reads);
        return true;
    }
    default:
        break;
    }
    // Read as a whole: strings and lists, built-ins, the handlers' records.
    out->reads = all;
    return true;
}

// The records control may pass to from record i.
u32 Successors(const K* plain, const KvDecodedOp* ops, u32 i, u32 count, const u8* code, u32 size,
               const KvDecodedOp** next) {
    const KvDecodedOp& op = ops[i];
    switch (plain[i]) {
    case K::Stop:
    case K::Bytes:
        return 0;
    case K::Jump:
        next[0] = op.target;
        return 1;
    case K::JumpIfFalse:
    case K::JumpIfTrue:
        next[0] = op.target;
        next[1] = &ops[i + 1];
        return 2;
    case K::Generic: {
        const Op opcode = static_cast<Op>(op.ip[0]);
        if (opcode != Op::Jump && opcode != Op::JumpIfFalse && opcode != Op::JumpIfTrue) break;
        // DirectEntry checked that the target is a record.
        next[0] = ByteJumpLanding(ops, count, code, size, op);
        if (opcode == Op::Jump) return 1;
        next[1] = &ops[i + 1];
        return 2;
    }
    default:
        break;
    }
    next[0] = &ops[i + 1];
    return 1;
}

// The first register a direct entry zeroes: those below it are never read
// before being written (the entry writes the registers it binds).
u32 ClearFrom(const K* plain, const KvDecodedOp* ops, u32 count, const u8* code, u32 size,
              const KvDecodedCode* decoded) {
    const u32 registers = decoded->registerCount;
    if (decoded->directEntry == 0 || registers > kAnalysedRegisters) return 0;
    const u32 halves = registers * 2;
    if (halves == 0) return 0;
    const Halves all = halves == 64 ? ~Halves{0} : (Halves{1} << halves) - 1;
    Halves bound = 0;
    for (u32 k = 0; k < decoded->directCount; ++k) {
        Halves bits;
        if (!HalvesAt(decoded->directOffsets[k], 4, halves, &bits)) return 0;
        bound |= bits;
    }
    // Per record: the halves written on every path to it (all until reached),
    // whether it was reached, and whether it waits in the work list.
    const u32 records = count + 1;
    Halves* in = static_cast<Halves*>(std::malloc(records * sizeof(Halves)));
    u8* reached = static_cast<u8*>(std::calloc(records, 2));
    u32* work = static_cast<u32*>(std::malloc(records * sizeof(u32)));
    u32 first = 0;
    if (in != nullptr && reached != nullptr && work != nullptr) {
        u8* queued = reached + records;
        for (u32 i = 0; i < records; ++i) in[i] = all;
        const u32 entry = decoded->directEntry;
        in[entry] = bound;
        reached[entry] = queued[entry] = 1;
        u32 waiting = 0;
        work[waiting++] = entry;
        Halves zero = 0;
        bool followed = true;
        while (waiting != 0 && followed) {
            const u32 i = work[--waiting];
            queued[i] = 0;
            Access access;
            if (!AccessOf(plain, ops, i, halves, decoded->returnType, &access)) {
                followed = false;
                break;
            }
            zero |= access.reads & ~in[i];
            const Halves out = in[i] | access.writes;
            const KvDecodedOp* next[2];
            const u32 n = Successors(plain, ops, i, records, code, size, next);
            for (u32 k = 0; k < n && followed; ++k) {
                if (next[k] == nullptr) {
                    followed = false;
                    break;
                }
                const u32 at = static_cast<u32>(next[k] - ops);
                const Halves merged = reached[at] ? (in[at] & out) : out;
                if (reached[at] && merged == in[at]) continue;
                in[at] = merged;
                reached[at] = 1;
                if (!queued[at]) {
                    queued[at] = 1;
                    work[waiting++] = at;
                }
            }
        }
        if (followed) {
            while (first < registers && (zero & (Halves{3} << (2 * first))) == 0) ++first;
        }
    }
    std::free(in);
    std::free(reached);
    std::free(work);
    return first;
}

void Release(KvDecodedCode* decoded) {
    if (decoded == nullptr) return;
    if (KvDecodedCode::recent == decoded) KvDecodedCode::recent = nullptr;
    std::free(decoded->ops);
    std::free(decoded->copy);
    std::free(decoded);
}

// Decodes unit; null only when the C runtime heap has no room.
KvDecodedCode* Build(const KvScriptCode* unit) {
    const u8* code = unit->code;
    const u32 size = CodeBytes(unit);
    const u32 paramCount = BoundParams(unit);
    const u32 recordBytes = paramCount * static_cast<u32>(sizeof(KvScriptParam));
    // The instructions as their length bytes chain them, up to the first that
    // does not fit the code; the byte loop takes over where they stop.
    u32 count = 0;
    u32 end = 0;
    // A frame that large cannot be allocated; such a unit is left to the byte loop.
    const bool decodable = unit->registerCount < (1u << 24);
    while (decodable && size - end >= 2 && code[end + 1] >= KvScriptCode::kMinInstructionLength && code[end + 1] <= size - end) {
        end += code[end + 1];
        ++count;
    }
    KvDecodedCode* decoded = static_cast<KvDecodedCode*>(std::calloc(1, sizeof(KvDecodedCode)));
    KvDecodedOp* ops = static_cast<KvDecodedOp*>(std::calloc(count + 1, sizeof(KvDecodedOp)));
    K* plain = static_cast<K*>(std::malloc(count + 1));
    u8* copy = size + recordBytes != 0 ? static_cast<u8*>(std::malloc(size + recordBytes)) : nullptr;
    if (decoded == nullptr || ops == nullptr || plain == nullptr || (size + recordBytes != 0 && copy == nullptr)) {
        std::free(decoded);
        std::free(ops);
        std::free(plain);
        std::free(copy);
        return nullptr;
    }
    if (size != 0) std::memcpy(copy, code, size);
    if (recordBytes != 0) std::memcpy(copy + size, unit->params, recordBytes);
    decoded->registerCount = unit->registerCount;
    decoded->returnType = unit->returnType;
    decoded->paramCount = paramCount;
    decoded->paramRecords = unit->params;
    for (u32 i = 0; i < paramCount; ++i) {
        const u8* record = unit->params + i * sizeof(KvScriptParam);
        const u32 reg = ReadCodeU32(record + offsetof(KvScriptParam, reg));
        decoded->params[i].offset = reg < unit->registerCount ? static_cast<i32>(reg * kScriptSlotBytes) : -1;
        decoded->params[i].type = static_cast<KvScriptType>(ReadCodeU32(record + offsetof(KvScriptParam, type)));
    }
    if (unit->params != nullptr) KvScriptVm::BindPlan(unit, decoded->bindFrom);
    u32 offset = 0;
    for (u32 i = 0; i < count; ++i) {
        ops[i].ip = code + offset;
        offset += code[offset + 1];
    }
    ops[count].ip = code + end;
    ops[count].kind = K::Bytes;
    for (u32 i = 0; i < count; ++i) DecodeOne(&ops[i], ops, count + 1);
    // One or two parameters of one word each, all inside the frame: bound without a call.
    bool words = paramCount >= 1 && paramCount <= 2;
    for (u32 i = 0; i < paramCount; ++i) {
        const KvScriptType type = decoded->params[i].type;
        if ((type != KvScriptType::Int && type != KvScriptType::Character) || decoded->params[i].offset < 0) words = false;
    }
    for (u32 i = 0; i < count && words; ++i) {
        if (ops[i].kind != K::BindParams) continue;
        ops[i].kind = K::BindWords;
        ops[i].code = static_cast<u8>(paramCount);
        ops[i].a = decoded->params[0].offset;
        ops[i].b = paramCount > 1 ? decoded->params[1].offset : 0;
    }
    for (u32 i = 0; i < count; ++i) plain[i] = ops[i].kind;
    plain[count] = K::Bytes;
    // A jump to a Stop is a Stop: the run ends the same way one instruction sooner.
    for (u32 i = 0; i < count; ++i) {
        if (plain[i] == K::Jump && plain[ops[i].target - ops] == K::Stop) plain[i] = K::Stop;
    }
    for (u32 i = 0; i < count; ++i) ops[i].kind = RunAt(plain, ops, i, count);
    decoded->directEntry = DirectEntry(ops, count, code, size);
    if (decoded->directEntry != 0) {
        const KvDecodedOp& bind = ops[decoded->directEntry - 1];
        decoded->directCount = bind.code;
        decoded->directOffsets[0] = bind.a;
        decoded->directOffsets[1] = bind.b;
        decoded->directMeThenFirst =
            bind.code == 2 && decoded->bindFrom[0] == KvScriptVm::kBindMe && decoded->bindFrom[1] == 0;
        decoded->clearFrom = ClearFrom(plain, ops, count, code, size, decoded);
        decoded->directOp = &ops[decoded->directEntry];
    }
    decoded->inLoopBytes =
        decodable ? KvDecodedCode::kInLoopCallBytes + KvDecodedCode::kFrameHeaderBytes + unit->registerCount * kScriptSlotBytes
                  : 0;
    std::free(plain);
    decoded->unit = unit;
    decoded->code = code;
    decoded->codeSize = size;
    decoded->checked = KvDecodedCode::epoch;
    decoded->opCount = count;
    decoded->ops = ops;
    decoded->copy = copy;
    return decoded;
}

}  // namespace

u32 KvDecodedCode::epoch = 1;
u32 KvDecodedCode::outermostRun = 1;
KvDecodedCode* KvDecodedCode::recent = nullptr;

bool KvDecodedCode::Matches(const KvDecodedCode* decoded) {
    const KvScriptCode* unit = decoded->unit;
    if (unit->code != decoded->code || CodeBytes(unit) != decoded->codeSize || unit->registerCount != decoded->registerCount ||
        unit->returnType != decoded->returnType || BoundParams(unit) != decoded->paramCount ||
        unit->params != decoded->paramRecords) {
        return false;
    }
    const u32 recordBytes = decoded->paramCount * static_cast<u32>(sizeof(KvScriptParam));
    return (decoded->codeSize == 0 || std::memcmp(decoded->copy, unit->code, decoded->codeSize) == 0) &&
           (recordBytes == 0 || std::memcmp(decoded->copy + decoded->codeSize, unit->params, recordBytes) == 0);
}

KvDecodedCode* KvDecodedCode::FindInCache(const KvScriptCode* unit) {
    const uintptr_t address = reinterpret_cast<uintptr_t>(unit);
    KvDecodedCode** set = cache[((address >> 4) ^ (address >> 12)) & (kSetCount - 1)];
    ++useClock;
    for (u32 w = 0; w < kWays; ++w) {
        KvDecodedCode* decoded = set[w];
        if (decoded == nullptr || decoded->unit != unit) continue;
        if (decoded->checked != epoch) {
            if (!Matches(decoded)) {
                // The unit's bytes have changed; decode them again unless a run may still use the old form.
                if (decoded->lastRun == outermostRun) return nullptr;
                Release(decoded);
                set[w] = nullptr;
                break;
            }
            decoded->checked = epoch;
        }
        decoded->lastUse = useClock;
        decoded->lastRun = outermostRun;
        recent = decoded;
        return decoded;
    }
    // A free entry, else the one used longest ago that no active run can be using:
    // every form a run uses was found during the current outermost run.
    u32 way = kWays;
    for (u32 w = 0; w < kWays; ++w) {
        if (set[w] == nullptr) {
            way = w;
            break;
        }
        if (set[w]->lastRun != outermostRun && (way == kWays || set[w]->lastUse < set[way]->lastUse)) way = w;
    }
    if (way == kWays) return nullptr;
    KvDecodedCode* decoded = Build(unit);
    if (decoded == nullptr) return nullptr;
    Release(set[way]);
    set[way] = decoded;
    decoded->lastUse = useClock;
    decoded->lastRun = outermostRun;
    recent = decoded;
    return decoded;
}

const KvDecodedOp* KvDecodedCode::OpAt(const KvDecodedCode* decoded, const u8* ip) {
    return FindOp(decoded->ops, decoded->opCount + 1, ip);
}
