#pragma once
// Builds valid code units by hand, for virtual-machine tests of cases the
// compiler never emits: a jump to itself, switch cases {1, default, 1}, a
// character compared with "<", an unknown cast rule or built-in id, an int
// register whose second word is dirty, an opcode above 60.
//
//     KvTestAssembler a;
//     a.LoadInt(0, 7);
//     a.LoadInt(1, -2);
//     a.Binary(KvOpcode::DivInt, 2, R(0), R(1));
//     a.Stop();
//     const KvScriptCode* unit = a.Finish();
//
// Operand paths are laid out in operand order in each instruction's register
// area, as the compiler does; jumps and switch cases name labels that Finish
// resolves. The unit lives in the assembler's own block, 4-byte aligned, with
// its sections packed back to back (so string constants may be unaligned).

#include <initializer_list>
#include <string>
#include <vector>

#include "core/KvFixed.h"
#include "core/KvTypes.h"
#include "script/compiler/KvScriptCode.h"

struct KvAsmPath {
    std::vector<u8> bytes;

    // {0, r}; a register past 127 takes chained steps of at most 127.
    static KvAsmPath Reg(u32 r);
    static KvAsmPath Raw(std::initializer_list<u8> bytes);
    // These return a longer path: + {0, n} (chained past 127), + {1}, + {2, 0, m, index path}.
    KvAsmPath Slot(i32 n) const;
    KvAsmPath Deref() const;
    KvAsmPath Item(const KvAsmPath& index) const;
};

inline KvAsmPath R(u32 r) {
    return KvAsmPath::Reg(r);
}

struct KvAsmLabel {
    u32 id;
};

class KvTestAssembler {
public:
    struct Case {
        u32 value0;             // int, float whole part, or string constant offset
        u32 value1;             // float fraction
        bool isDefault;
        KvAsmLabel target;
    };

    // ---- Instructions ----
    void Stop();
    void BindParams();
    void LoadInt(u8 r, i32 value);
    void LoadFloat(u8 r, KvFixed value);
    void LoadVector(u8 r, KvFixed x, KvFixed y);
    // Adds the text to the string constants (once) and loads it.
    void LoadString(u8 r, const std::u16string& text);
    void LoadStringAt(u8 r, u32 byteOffset);
    void LoadNoCharacter(u8 r);
    void NewValue(u8 r, KvScriptType type, KvScriptType elementType = KvScriptType::Void);
    void ReleaseValue(u8 r, KvScriptType type);
    void SetResult(u8 r);
    void Copy(KvOpcode op, const KvAsmPath& target, const KvAsmPath& source);
    void Binary(KvOpcode op, u8 r, const KvAsmPath& a, const KvAsmPath& b);
    void Unary(KvOpcode op, u8 r, const KvAsmPath& a);
    void Compare(KvOpcode op, u8 r, const KvAsmPath& a, const KvAsmPath& b, u8 compareOp);
    void AddImmediate(const KvAsmPath& target, i8 k);
    void Cast(u8 r, u8 rule, const std::vector<KvAsmPath>& args);
    void CallBuiltin(u8 r, u8 id, const std::vector<u8>& argTypes, const std::vector<KvAsmPath>& args);
    void CallFunction(u8 r, u8 functionIndex, const std::vector<KvAsmPath>& args);
    void Jump(KvAsmLabel target);
    void JumpIfFalse(const KvAsmPath& a, KvAsmLabel target);
    void JumpIfTrue(const KvAsmPath& a, KvAsmLabel target);
    void Switch(KvOpcode op, const KvAsmPath& a, const std::vector<Case>& cases);
    // Bytes as they stand, for malformed instructions.
    void Raw(const std::vector<u8>& bytes);

    KvAsmLabel NewLabel();
    void Bind(KvAsmLabel label);
    u32 Offset() const { return static_cast<u32>(code.size()); }

    // ---- Unit data ----
    // Byte offset of a string constant, added once.
    u32 Constant(const std::u16string& text);
    void SetRegisterCount(u32 count) {
        registerCount = count;
        registerCountSet = true;
    }
    void SetReturn(KvScriptType type, i32 reg);
    void AddParam(KvParamField field, KvScriptType type, u32 reg);
    // Line `line` begins at the current code offset.
    void MarkLine(u32 line);
    void MarkBodyStart() { bodyStart = Offset(); }
    void AddLocal(const std::u16string& name, u32 begin, i32 end, u32 reg, KvScriptType type);

    // Packs the unit; it stays valid while the assembler lives. Registers
    // default to one more than the highest register an instruction names.
    KvScriptCode* Finish();
    u32 UnitBytes() const { return unitBytes; }

private:
    // A fixed-part entry: a byte, or the pair of path k (two bytes).
    struct Field {
        i32 value;              // >= 0: a byte; < 0: pair of path -value - 1
    };
    static Field Byte(u32 v) { return Field{static_cast<i32>(v & 255)}; }
    static Field Pair(u32 k) { return Field{-static_cast<i32>(k) - 1}; }
    void Emit(KvOpcode op, const std::vector<Field>& fixed, const std::vector<KvAsmPath>& paths,
              const std::vector<u8>& tail = {});
    void EmitWord(std::vector<Field>& fixed, u32 word);
    void UseRegister(u32 r);
    void UsePath(const KvAsmPath& path);

    struct Fixup {
        u32 at;                 // code offset of the rel32 to patch
        u32 from;               // code offset its target counts from (the instruction's end)
        u32 label;
    };

    std::vector<u8> code;
    std::vector<u8> strings;
    std::vector<KvScriptParam> params;
    std::vector<i32> lines;
    std::vector<char16_t> debugNames;
    std::vector<KvScriptLocal> locals;
    std::vector<i32> labels;
    std::vector<Fixup> fixups;
    std::vector<u64> block;
    u32 registerCount = 0;
    u32 usedRegisters = 0;
    bool registerCountSet = false;
    i32 returnRegister = -1;
    KvScriptType returnType = KvScriptType::Void;
    u32 bodyStart = 0;
    u32 unitBytes = 0;
};
