// Emitters: append instructions to the code buffer. Each builds its fixed part
// with the operand pairs, and the operands' paths follow the fixed part in
// operand order, so a pair's offset counts from the first byte after it.

#include "script/compiler/KvCompilerState.h"

#include <cstring>

namespace {

struct InstrBuilder {
    // Fixed part, then the paths; the paths of a refused instruction may not fit.
    u8 bytes[KvScriptCode::kMaxInstructionLength + 1];
    u32 length;                                 // fixed part so far
    const KvPath* queue[KvScriptCode::kMaxCallArgs + 1];
    u32 queued;
    u32 area;                                   // path bytes queued so far
};

void Begin(InstrBuilder* b, KvOpcode op) {
    b->bytes[0] = static_cast<u8>(op);
    b->bytes[1] = 0;
    b->length = 2;
    b->queued = 0;
    b->area = 0;
}

void Put(InstrBuilder* b, u32 byte) {
    b->bytes[b->length++] = static_cast<u8>(byte);
}

void PutU32(InstrBuilder* b, u32 value) {
    WriteCodeU32(b->bytes + b->length, value);
    b->length += 4;
}

// Writes the operand's pair {register area offset, path length} and queues its path.
void QueueOperand(InstrBuilder* b, const KvPath* path) {
    Put(b, b->area);
    Put(b, path->length);
    b->queue[b->queued++] = path;
    b->area += path->length;
}

// A load's fixed part begins with its target register and a zero byte, so
// that the value that follows starts at byte 4.
void BeginLoad(InstrBuilder* b, KvOpcode op, u32 reg) {
    Begin(b, op);
    Put(b, reg);
    Put(b, 0);
}

// A call's fixed part: argument count, result register, then the callee's
// index (function, cast rule) or built-in id.
void BeginCall(InstrBuilder* b, KvOpcode op, u32 argCount, u32 resultReg, u32 callee) {
    Begin(b, op);
    Put(b, argCount);
    Put(b, resultReg);
    Put(b, callee);
}

// Appends the fixed part and then the queued paths. An instruction that
// would not fit its length byte is refused instead of written.
void EmitBytes(KvCompiler* c, InstrBuilder* b) {
    if (c->error) return;
    u32 total = b->length + b->area;
    if (total > KvScriptCode::kMaxInstructionLength) {
        KvCompiler::Error(c, c->emitLine, u"Instruction length limit exceeded");
        return;
    }
    b->bytes[1] = static_cast<u8>(total);
    // The paths follow the fixed part in the same local buffer, then the
    // whole instruction is appended in one copy.
    u32 at = b->length;
    for (u32 i = 0; i < b->queued; ++i) {
        std::memcpy(b->bytes + at, b->queue[i]->bytes, b->queue[i]->length);
        at += b->queue[i]->length;
    }
    KvCompiler::BufferAppend(&c->code, b->bytes, total);
}

// A load of one 32-bit word (an int, or a string constant's offset).
void EmitLoadWord(KvCompiler* c, KvOpcode op, u32 reg, u32 value) {
    InstrBuilder b;
    BeginLoad(&b, op, reg);
    PutU32(&b, value);
    EmitBytes(c, &b);
}

}  // namespace

void KvCompiler::EmitCopy(KvCompiler* c, KvOpcode op, const KvPath* target, const KvPath* source) {
    InstrBuilder b;
    Begin(&b, op);
    QueueOperand(&b, target);
    QueueOperand(&b, source);
    EmitBytes(c, &b);
}

void KvCompiler::EmitBinary(KvCompiler* c, KvOpcode op, u32 reg, const KvPath* a, const KvPath* bPath) {
    InstrBuilder b;
    Begin(&b, op);
    Put(&b, reg);
    QueueOperand(&b, a);
    QueueOperand(&b, bPath);
    EmitBytes(c, &b);
}

void KvCompiler::EmitCompare(KvCompiler* c, KvOpcode op, u32 reg, const KvPath* a, const KvPath* bPath,
                             u8 comparison) {
    InstrBuilder b;
    Begin(&b, op);
    Put(&b, reg);
    QueueOperand(&b, a);
    QueueOperand(&b, bPath);
    Put(&b, comparison);
    EmitBytes(c, &b);
}

void KvCompiler::EmitUnary(KvCompiler* c, KvOpcode op, u32 reg, const KvPath* a) {
    InstrBuilder b;
    Begin(&b, op);
    Put(&b, reg);
    QueueOperand(&b, a);
    EmitBytes(c, &b);
}

void KvCompiler::EmitAddImmediate(KvCompiler* c, const KvPath* a, i32 k) {
    InstrBuilder b;
    Begin(&b, KvOpcode::AddImmediate);
    QueueOperand(&b, a);
    Put(&b, static_cast<u8>(static_cast<i8>(k)));
    EmitBytes(c, &b);
}

u32 KvCompiler::EmitJumpIf(KvCompiler* c, KvOpcode op, const KvPath* a) {
    u32 at = c->code.size;
    InstrBuilder b;
    Begin(&b, op);
    QueueOperand(&b, a);
    PutU32(&b, 0);
    EmitBytes(c, &b);
    return at;
}

u32 KvCompiler::EmitJump(KvCompiler* c) {
    u32 at = c->code.size;
    InstrBuilder b;
    Begin(&b, KvOpcode::Jump);
    Put(&b, 0);
    Put(&b, 0);
    PutU32(&b, 0);
    EmitBytes(c, &b);
    return at;
}

// A jump at J of length L reaches target through the offset target - (J + L) in its bytes 4 to 7.
void KvCompiler::PatchJump(KvCompiler* c, u32 jumpOffset, u32 target) {
    if (c->error) return;
    u32 length = c->code.data[jumpOffset + 1];
    i32 rel = static_cast<i32>(target) - static_cast<i32>(jumpOffset + length);
    WriteCodeU32(c->code.data + jumpOffset + 4, static_cast<u32>(rel));
}

void KvCompiler::EmitLoadString(KvCompiler* c, u32 reg, u32 byteOffset) {
    EmitLoadWord(c, KvOpcode::LoadString, reg, byteOffset);
}

void KvCompiler::EmitLoadInt(KvCompiler* c, u32 reg, u32 value) {
    EmitLoadWord(c, KvOpcode::LoadInt, reg, value);
}

void KvCompiler::EmitLoadFloat(KvCompiler* c, u32 reg, KvFixed value) {
    InstrBuilder b;
    BeginLoad(&b, KvOpcode::LoadFloat, reg);
    PutU32(&b, static_cast<u32>(value.whole));
    PutU32(&b, value.fraction);
    EmitBytes(c, &b);
}

void KvCompiler::EmitLoadVector(KvCompiler* c, u32 reg, KvFixed x, KvFixed y) {
    InstrBuilder b;
    BeginLoad(&b, KvOpcode::LoadVector, reg);
    PutU32(&b, static_cast<u32>(x.whole));
    PutU32(&b, x.fraction);
    PutU32(&b, static_cast<u32>(y.whole));
    PutU32(&b, y.fraction);
    EmitBytes(c, &b);
}

void KvCompiler::EmitRegisterOnly(KvCompiler* c, KvOpcode op, u32 reg) {
    InstrBuilder b;
    Begin(&b, op);
    Put(&b, reg);
    EmitBytes(c, &b);
}

void KvCompiler::EmitPlain(KvCompiler* c, KvOpcode op) {
    InstrBuilder b;
    Begin(&b, op);
    EmitBytes(c, &b);
}

void KvCompiler::EmitNewValue(KvCompiler* c, u32 reg, KvScriptType type, KvScriptType elementType) {
    InstrBuilder b;
    Begin(&b, KvOpcode::NewValue);
    Put(&b, reg);
    Put(&b, static_cast<u32>(type));
    Put(&b, static_cast<u32>(elementType));
    EmitBytes(c, &b);
}

void KvCompiler::EmitReleaseValue(KvCompiler* c, u32 reg, KvScriptType type) {
    InstrBuilder b;
    Begin(&b, KvOpcode::ReleaseValue);
    Put(&b, reg);
    Put(&b, static_cast<u32>(type));
    EmitBytes(c, &b);
}

void KvCompiler::EmitCallBuiltin(KvCompiler* c, u32 id, u32 resultReg, u32 argCount, const u8* argTypes,
                                 const KvPath* const* args) {
    InstrBuilder b;
    BeginCall(&b, KvOpcode::CallBuiltin, argCount, resultReg, id);
    for (u32 i = 0; i < argCount; ++i) Put(&b, argTypes[i]);
    for (u32 i = 0; i < argCount; ++i) QueueOperand(&b, args[i]);
    EmitBytes(c, &b);
}

void KvCompiler::EmitCallPairs(KvCompiler* c, KvOpcode op, u32 index, u32 resultReg, u32 argCount,
                               const KvPath* const* args) {
    InstrBuilder b;
    BeginCall(&b, op, argCount, resultReg, index);
    for (u32 i = 0; i < argCount; ++i) QueueOperand(&b, args[i]);
    EmitBytes(c, &b);
}

void KvCompiler::EmitReturn(KvCompiler* c) {
    if (c->returnRegister >= 0) EmitRegisterOnly(c, KvOpcode::SetResult, static_cast<u32>(c->returnRegister));
    ReleaseScopes(c, 0);
    u32 at = EmitJump(c);
    BufferAppend(&c->returnJumps, &at, sizeof at);
}

// Every `return` jumps to the final Stop.
void KvCompiler::EmitEnd(KvCompiler* c) {
    const u32* jumps = reinterpret_cast<const u32*>(c->returnJumps.data);
    for (u32 i = 0; i < c->returnJumps.size / 4; ++i) PatchJump(c, jumps[i], c->code.size);
    EmitPlain(c, KvOpcode::Stop);
}

// Each distinct text is stored once, NUL-terminated, and named by the byte
// offset of its first unit.
u32 KvCompiler::AddStringConstant(KvCompiler* c, const char16_t* text, u32 length) {
    u32 at = 0;
    while (at < c->strings.size) {
        u32 units = 0;
        for (;;) {
            char16_t unit;
            std::memcpy(&unit, c->strings.data + at + units * 2, 2);
            if (unit == 0) break;
            ++units;
        }
        if (units == length && std::memcmp(c->strings.data + at, text, length * 2) == 0) return at;
        at += (units + 1) * 2;
    }
    u32 offset = c->strings.size;
    BufferAppend(&c->strings, text, length * 2);
    char16_t nul = 0;
    BufferAppend(&c->strings, &nul, 2);
    return offset;
}
