// Hand assembly of code units for virtual-machine tests.

#include "support/script/KvTestAssembler.h"

#include <cassert>
#include <cstring>

namespace {

// Builds code units by hand, from path bytes up to a finished block. Paths are byte strings made
// by chaining steps, and the instruction methods hand them with their fixed fields to Emit, which
// lays out the bytes and tracks the registers in use. Jumps and switches leave zeros and a fixup
// behind, since a label may be bound later. Parameters, lines, locals and string constants gather
// in separate lists. Finish comes last: it patches the fixups and packs everything into one block
// in section order.
void AppendSlotSteps(std::vector<u8>* bytes, i32 n) {
    // A step holds a signed byte, so larger distances are split: 200 becomes 127 and 73, and -200
    // becomes -128 and -72. The loop runs at least once, so a distance of 0 still yields a step
    // and r0 has a path of two bytes.
    do {
        const i32 step = n > 127 ? 127 : (n < -128 ? -128 : n);
        bytes->push_back(0);
        bytes->push_back(static_cast<u8>(static_cast<i8>(step)));
        n -= step;
    } while (n != 0);
}

}  // namespace

// ---- Paths ----

KvAsmPath KvAsmPath::Reg(u32 r) {
    KvAsmPath p;
    AppendSlotSteps(&p.bytes, static_cast<i32>(r));
    return p;
}

KvAsmPath KvAsmPath::Raw(std::initializer_list<u8> bytes) {
    KvAsmPath p;
    p.bytes.assign(bytes);
    return p;
}

KvAsmPath KvAsmPath::Slot(i32 n) const {
    // Works on a copy, so a base path can be kept and extended in several ways.
    KvAsmPath p = *this;
    AppendSlotSteps(&p.bytes, n);
    return p;
}

KvAsmPath KvAsmPath::Deref() const {
    KvAsmPath p = *this;
    p.bytes.push_back(1);
    return p;
}

KvAsmPath KvAsmPath::Item(const KvAsmPath& index) const {
    KvAsmPath p = *this;
    // The index path is embedded behind the bytes 2, 0 and its own length. With r4 as index the
    // item step is 2 0 2 0 4. The length is a single byte, which limits an index path to 255
    // bytes.
    p.bytes.push_back(2);
    p.bytes.push_back(0);
    p.bytes.push_back(static_cast<u8>(index.bytes.size()));
    p.bytes.insert(p.bytes.end(), index.bytes.begin(), index.bytes.end());
    return p;
}

// ---- Emitting ----

void KvTestAssembler::UseRegister(u32 r) {
    // usedRegisters is a count, one above the highest register seen. kNoResult is skipped because
    // it is no register and would blow up the frame.
    if (r != KvScriptCode::kNoResult && r + 1 > usedRegisters) usedRegisters = r + 1;
}

void KvTestAssembler::UsePath(const KvAsmPath& path) {
    // The register a path starts from: its leading slot steps.
    i32 r = 0;
    // Steps are two bytes each and the sum ends at the first other step. For 0 2 1 0 3 (r2,
    // dereference, slot 3) only the first step counts, which gives r2, because slots behind a
    // dereference lie outside the frame.
    for (size_t i = 0; i + 1 < path.bytes.size() && path.bytes[i] == 0; i += 2) r += static_cast<i8>(path.bytes[i + 1]);
    if (r >= 0) UseRegister(static_cast<u32>(r));
}

void KvTestAssembler::EmitWord(std::vector<Field>& fixed, u32 word) {
    // The low byte goes first, so 0x0102 is emitted as 2 1 0 0.
    for (int i = 0; i < 4; ++i) fixed.push_back(Byte(word >> (8 * i)));
}

void KvTestAssembler::Emit(KvOpcode op, const std::vector<Field>& fixed, const std::vector<KvAsmPath>& paths,
                           const std::vector<u8>& tail) {
    // The paths are joined before the fixed part is written, because the pairs in the fixed part
    // need each path's offset. Offsets count from the start of this area, not from the
    // instruction.
    std::vector<u8> area;
    std::vector<u32> offsets;
    for (const KvAsmPath& p : paths) {
        offsets.push_back(static_cast<u32>(area.size()));
        area.insert(area.end(), p.bytes.begin(), p.bytes.end());
        UsePath(p);
    }
    std::vector<u8> bytes = {static_cast<u8>(op), 0};
    for (const Field& f : fixed) {
        // A field of zero or more is a literal byte. A negative one stands for a pair: -1 is path
        // 0 and -2 is path 1, each written as offset and byte count.
        if (f.value >= 0) {
            bytes.push_back(static_cast<u8>(f.value));
        } else {
            const u32 k = static_cast<u32>(-f.value - 1);
            bytes.push_back(static_cast<u8>(offsets[k]));
            bytes.push_back(static_cast<u8>(paths[k].bytes.size()));
        }
    }
    bytes.insert(bytes.end(), area.begin(), area.end());
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    // The length has to fit in the single byte set below, which is known only now that all parts
    // are in place.
    assert(bytes.size() <= KvScriptCode::kMaxInstructionLength);
    bytes[1] = static_cast<u8>(bytes.size());
    code.insert(code.end(), bytes.begin(), bytes.end());
}

void KvTestAssembler::Raw(const std::vector<u8>& bytes) {
    // Appended as given: no length byte is filled in and no registers are counted, so the caller
    // must supply both where they matter.
    code.insert(code.end(), bytes.begin(), bytes.end());
}

void KvTestAssembler::Stop() {
    Emit(KvOpcode::Stop, {}, {});
}

void KvTestAssembler::BindParams() {
    Emit(KvOpcode::BindParams, {}, {});
}

void KvTestAssembler::LoadInt(u8 r, i32 value) {
    // Has to be called here because Emit counts only the registers that paths start from, not
    // those in fixed bytes.
    UseRegister(r);
    std::vector<Field> f = {Byte(r), Byte(0)};
    EmitWord(f, static_cast<u32>(value));
    Emit(KvOpcode::LoadInt, f, {});
}

void KvTestAssembler::LoadFloat(u8 r, KvFixed value) {
    UseRegister(r);
    std::vector<Field> f = {Byte(r), Byte(0)};
    EmitWord(f, static_cast<u32>(value.whole));
    EmitWord(f, value.fraction);
    Emit(KvOpcode::LoadFloat, f, {});
}

void KvTestAssembler::LoadVector(u8 r, KvFixed x, KvFixed y) {
    // A vector fills r and r + 1, so the frame must reach the second slot.
    UseRegister(r + 1u);
    std::vector<Field> f = {Byte(r), Byte(0)};
    EmitWord(f, static_cast<u32>(x.whole));
    EmitWord(f, x.fraction);
    EmitWord(f, static_cast<u32>(y.whole));
    EmitWord(f, y.fraction);
    Emit(KvOpcode::LoadVector, f, {});
}

u32 KvTestAssembler::Constant(const std::u16string& text) {
    // The two extra zero bytes are the terminator, which takes part in the comparison below.
    std::vector<u8> bytes(text.size() * 2 + 2, 0);
    std::memcpy(bytes.data(), text.data(), text.size() * 2);
    for (size_t at = 0; at + bytes.size() <= strings.size(); at += 2) {
        // An equal constant is reused, but only where an entry starts: at 0 or right after a NUL
        // unit. With "ab" stored, "b" also matches at byte 2, yet it gets a new entry at 6, since
        // an offset into the middle of a constant is not accepted by the verifier.
        if (std::memcmp(strings.data() + at, bytes.data(), bytes.size()) == 0 && (at == 0 || (strings[at - 1] == 0 && strings[at - 2] == 0))) {
            return static_cast<u32>(at);
        }
    }
    const u32 offset = static_cast<u32>(strings.size());
    strings.insert(strings.end(), bytes.begin(), bytes.end());
    return offset;
}

void KvTestAssembler::LoadString(u8 r, const std::u16string& text) {
    LoadStringAt(r, Constant(text));
}

void KvTestAssembler::LoadStringAt(u8 r, u32 byteOffset) {
    // The offset is written unchecked, so any value can be encoded here, while LoadString passes
    // one that Constant returned.
    UseRegister(r);
    std::vector<Field> f = {Byte(r), Byte(0)};
    EmitWord(f, byteOffset);
    Emit(KvOpcode::LoadString, f, {});
}

void KvTestAssembler::LoadNoCharacter(u8 r) {
    UseRegister(r);
    Emit(KvOpcode::LoadNoCharacter, {Byte(r)}, {});
}

void KvTestAssembler::NewValue(u8 r, KvScriptType type, KvScriptType elementType) {
    UseRegister(r);
    Emit(KvOpcode::NewValue, {Byte(r), Byte(static_cast<u32>(type)), Byte(static_cast<u32>(elementType))}, {});
}

void KvTestAssembler::ReleaseValue(u8 r, KvScriptType type) {
    UseRegister(r);
    Emit(KvOpcode::ReleaseValue, {Byte(r), Byte(static_cast<u32>(type))}, {});
}

void KvTestAssembler::SetResult(u8 r) {
    UseRegister(r);
    Emit(KvOpcode::SetResult, {Byte(r)}, {});
}

void KvTestAssembler::Copy(KvOpcode op, const KvAsmPath& target, const KvAsmPath& source) {
    Emit(op, {Pair(0), Pair(1)}, {target, source});
}

void KvTestAssembler::Binary(KvOpcode op, u8 r, const KvAsmPath& a, const KvAsmPath& b) {
    UseRegister(r);
    if (op == KvOpcode::AddVector || op == KvOpcode::SubVector || op == KvOpcode::ScaleVector ||
        op == KvOpcode::DivVector) {
        // These four write a vector result of two slots, so r + 1 is in use as well.
        UseRegister(r + 1u);
    }
    Emit(op, {Byte(r), Pair(0), Pair(1)}, {a, b});
}

void KvTestAssembler::Unary(KvOpcode op, u8 r, const KvAsmPath& a) {
    UseRegister(r);
    Emit(op, {Byte(r), Pair(0)}, {a});
}

void KvTestAssembler::Compare(KvOpcode op, u8 r, const KvAsmPath& a, const KvAsmPath& b, u8 compareOp) {
    UseRegister(r);
    Emit(op, {Byte(r), Pair(0), Pair(1), Byte(compareOp)}, {a, b});
}

void KvTestAssembler::AddImmediate(const KvAsmPath& target, i8 k) {
    // k travels as its raw byte, so -1 is stored as 255.
    Emit(KvOpcode::AddImmediate, {Pair(0), Byte(static_cast<u8>(k))}, {target});
}

void KvTestAssembler::Cast(u8 r, u8 rule, const std::vector<KvAsmPath>& args) {
    UseRegister(r);
    std::vector<Field> f = {Byte(static_cast<u32>(args.size())), Byte(r), Byte(rule)};
    for (u32 i = 0; i < args.size(); ++i) f.push_back(Pair(i));
    Emit(KvOpcode::Cast, f, args);
}

void KvTestAssembler::CallBuiltin(u8 r, u8 id, const std::vector<u8>& argTypes, const std::vector<KvAsmPath>& args) {
    UseRegister(r);
    std::vector<Field> f = {Byte(static_cast<u32>(args.size())), Byte(r), Byte(id)};
    // All type bytes come first, then all pairs, so the two loops can't be merged. Arguments
    // without a given type get type 0.
    for (u32 i = 0; i < args.size(); ++i) f.push_back(Byte(i < argTypes.size() ? argTypes[i] : 0));
    for (u32 i = 0; i < args.size(); ++i) f.push_back(Pair(i));
    Emit(KvOpcode::CallBuiltin, f, args);
}

void KvTestAssembler::CallFunction(u8 r, u8 functionIndex, const std::vector<KvAsmPath>& args) {
    UseRegister(r);
    std::vector<Field> f = {Byte(static_cast<u32>(args.size())), Byte(r), Byte(functionIndex)};
    for (u32 i = 0; i < args.size(); ++i) f.push_back(Pair(i));
    Emit(KvOpcode::CallFunction, f, args);
}

void KvTestAssembler::Jump(KvAsmLabel target) {
    const u32 start = Offset();
    // Two bytes come before the 32-bit distance, which puts it at start + 4, the same place as in
    // the conditional jumps.
    Emit(KvOpcode::Jump, {Byte(0), Byte(0), Byte(0), Byte(0), Byte(0), Byte(0)}, {});
    // Offset() is now the end of the jump, the point the distance is counted from.
    fixups.push_back({start + 4, Offset(), target.id});
}

void KvTestAssembler::JumpIfFalse(const KvAsmPath& a, KvAsmLabel target) {
    const u32 start = Offset();
    Emit(KvOpcode::JumpIfFalse, {Pair(0), Byte(0), Byte(0), Byte(0), Byte(0)}, {a});
    // The distance follows opcode, length and pair, and the path bytes come after it. The jump
    // still counts from the end of the whole instruction.
    fixups.push_back({start + 4, Offset(), target.id});
}

void KvTestAssembler::JumpIfTrue(const KvAsmPath& a, KvAsmLabel target) {
    const u32 start = Offset();
    Emit(KvOpcode::JumpIfTrue, {Pair(0), Byte(0), Byte(0), Byte(0), Byte(0)}, {a});
    fixups.push_back({start + 4, Offset(), target.id});
}

void KvTestAssembler::Switch(KvOpcode op, const KvAsmPath& a, const std::vector<Case>& cases) {
    std::vector<Field> f = {Pair(0)};
    EmitWord(f, static_cast<u32>(cases.size()));
    std::vector<u8> records(cases.size() * KvScriptCode::kCaseRecordBytes, 0);
    for (size_t i = 0; i < cases.size(); ++i) {
        // The target stays 0 until Finish fills it in.
        KvSwitchCase c = {{cases[i].value0, cases[i].value1}, cases[i].isDefault ? 1u : 0u, 0};
        std::memcpy(records.data() + i * KvScriptCode::kCaseRecordBytes, &c, sizeof c);
    }
    Emit(op, f, {a}, records);
    const u32 end = Offset();
    // The records are the tail of the instruction, so their start is found from its end, whatever
    // the length of the path.
    const u32 recordStart = end - static_cast<u32>(records.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        // The target lies 12 bytes into a record, behind two value words and the default flag. All
        // cases share the end of the switch as their origin.
        fixups.push_back({recordStart + static_cast<u32>(i) * KvScriptCode::kCaseRecordBytes + 12, end, cases[i].target.id});
    }
}

KvAsmLabel KvTestAssembler::NewLabel() {
    // -1 marks a label that is not bound yet; Finish asserts that none used by a jump or case is
    // left so.
    labels.push_back(-1);
    return KvAsmLabel{static_cast<u32>(labels.size() - 1)};
}

void KvTestAssembler::Bind(KvAsmLabel label) {
    // The label points at whatever is emitted next, so Bind has to come right before that
    // instruction.
    labels[label.id] = static_cast<i32>(Offset());
}

// ---- Unit data ----

void KvTestAssembler::SetReturn(KvScriptType type, i32 reg) {
    returnType = type;
    returnRegister = reg;
}

void KvTestAssembler::AddParam(KvParamField field, KvScriptType type, u32 reg) {
    params.push_back(KvScriptParam{field, type, reg});
    UseRegister(reg);
}

void KvTestAssembler::MarkLine(u32 line) {
    if (lines.size() <= line) lines.resize(line + 1, -1);
    lines[line] = static_cast<i32>(Offset());
}

void KvTestAssembler::AddLocal(const std::u16string& name, u32 begin, i32 end, u32 reg, KvScriptType type) {
    // The offset counts UTF-16 units because debugNames holds units. A repeated name is stored
    // again.
    const u32 offset = static_cast<u32>(debugNames.size());
    debugNames.insert(debugNames.end(), name.begin(), name.end());
    debugNames.push_back(0);
    locals.push_back(KvScriptLocal{offset, begin, end, reg, type});
}

KvScriptCode* KvTestAssembler::Finish() {
    for (const Fixup& f : fixups) {
        assert(labels[f.label] >= 0);
        // A jump at 12 that ends at 20 and leads to a label at 34 gets 14. Backward distances come
        // out negative.
        const i32 rel = labels[f.label] - static_cast<i32>(f.from);
        std::memcpy(code.data() + f.at, &rel, 4);
    }
    const u32 header = KvScriptCode::kHeaderBytes;
    const u32 sizes[] = {
        static_cast<u32>(code.size()),
        static_cast<u32>(strings.size()),
        static_cast<u32>(params.size() * sizeof(KvScriptParam)),
        static_cast<u32>(lines.size() * 4),
        static_cast<u32>(debugNames.size() * 2),
        static_cast<u32>(locals.size() * sizeof(KvScriptLocal)),
    };
    unitBytes = header;
    for (u32 s : sizes) unitBytes += s;
    // Rounded up to whole 8-byte elements, while unitBytes keeps the exact size, which is what the
    // verifier needs as block size. The unit lives in this member, so another Finish invalidates
    // the one returned before.
    block.assign((unitBytes + 7) / 8, 0);
    u8* base = reinterpret_cast<u8*>(block.data());
    KvScriptCode* unit = reinterpret_cast<KvScriptCode*>(base);
    u8* at = base + header;
    auto place = [&at](const void* data, u32 bytes) {
        // Sections must be placed in block order, because each one starts where the last call left
        // off.
        u8* start = at;
        if (bytes != 0) std::memcpy(at, data, bytes);
        at += bytes;
        return start;
    };
    // A count set explicitly wins over the tracked one, even if it is smaller.
    unit->registerCount = registerCountSet ? registerCount : usedRegisters;
    unit->returnRegister = returnRegister;
    unit->returnType = returnType;
    unit->codeSize = sizes[0];
    unit->code = place(code.data(), sizes[0]);
    unit->stringConstantSize = sizes[1];
    unit->stringConstants = place(strings.data(), sizes[1]);
    unit->paramCount = static_cast<u32>(params.size());
    unit->params = place(params.data(), sizes[2]);
    unit->characterNameLength = 0;
    // Empty pools still get the current position instead of null, since the verifier expects
    // sections without bytes to lie in sequence too.
    unit->characterNames = at;
    unit->soundNameLength = 0;
    unit->soundNames = at;
    unit->lineTable = place(lines.data(), sizes[3]);
    unit->lineCount = static_cast<u32>(lines.size());
    unit->breakpoints = nullptr;
    unit->debugNames = place(debugNames.data(), sizes[4]);
    unit->localCount = static_cast<u32>(locals.size());
    unit->locals = place(locals.data(), sizes[5]);
    unit->tableNameLength = 0;
    unit->tableNames = at;
    unit->extraNameLength = 0;
    unit->extraNames = at;
    unit->bodyStart = bodyStart;
    return unit;
}
