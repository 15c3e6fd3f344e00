// Decoder and disassembler of compiled code units.

#include "support/script/KvCodeDecoder.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/KvFixed.h"
#include "script/compiler/KvBuiltins.h"

namespace {

// Turns the bytes of a compiled script unit into checked instruction records and then into
// readable text. DecodeInstruction reads one instruction at a byte offset and verifies that its
// parts fit; DisassembleInstruction prints such a record, with PathText spelling out each operand.
// ListCode walks the code by adding each decoded length to the offset, and DisassembleUnit puts
// the header, parameters and constant tables around that listing. Records point into the code they
// were decoded from, so the code must outlive them. Failures are reported as text in why or inside
// the listing.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Text beyond 511 characters is cut, so parts of unknown length, such as string constants, are
// joined on outside this function.
std::string Format(const char* format, ...) {
    char buffer[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return buffer;
}

// A type without a name prints as its number, for example #200, except 0, which prints as void.
std::string TypeText(u32 type) {
    const char16_t* name = ScriptTypeName(static_cast<KvScriptType>(type));
    if (name[0] != 0) return Utf8(name);
    if (type == 0) return "void";
    return Format("#%u", type);
}

std::string FixedText(u32 whole, u32 fraction) {
    char16_t text[64];
    FixedToText(KvFixed{static_cast<i32>(whole), fraction}, text, 64);
    return Utf8(text);
}

const char* CompareText(u8 op) {
    switch (op) {
    case 14: return "<";
    case 15: return ">";
    case 20: return "<=";
    case 21: return ">=";
    case 22: return "==";
    case 23: return "!=";
    default: return "?";
    }
}

// The string constant at a byte offset, quoted, or a note when the offset is
// not inside the area.
std::string StringConstantText(const KvScriptCode* unit, u32 offset) {
    // Offsets count bytes but strings are made of two-byte units, so an odd offset cannot start a
    // string.
    if (offset % 2 != 0 || offset >= unit->stringConstantSize) return Format("@%u <outside>", offset);
    std::string text = Format("@%u \"", offset);
    std::u16string units;
    // Stops at the zero unit or at the end of the area, whichever comes first, so an unterminated
    // last string does not read past it.
    for (u32 at = offset; at + 2 <= unit->stringConstantSize; at += 2) {
        char16_t c = KvScriptCode::StringUnit(unit, at);
        if (c == 0) break;
        units.push_back(c);
    }
    return text + Utf8(units.c_str()) + "\"";
}

std::string Operand(const KvDecodedInstr& d, u32 i) {
    // Lets the printer ask for an operand the instruction does not have.
    if (i >= d.operandCount) return "?";
    return PathText(d.operands[i].path, d.operands[i].count);
}

std::string RegisterText(u32 reg) {
    return reg == KvScriptCode::kNoResult ? std::string("--") : Format("r%u", reg);
}

std::string BuiltinName(u32 id) {
    // This id gets its name here, without asking the table; other ids the table does not know
    // print as a question mark.
    if (id == static_cast<u32>(KvBuiltinId::CharacterName)) return "CharacterName";
    const KvBuiltinDesc* desc = KvBuiltins::ById(id);
    return desc != nullptr ? Utf8(desc->sig.name) : std::string("?");
}

// Splits a run of zero-terminated names. units counts two-byte characters, not bytes. The units a,
// b, zero, c print as "ab" followed by <unterminated "c">, so a missing end mark shows up.
void AppendPool(std::string* out, const char* title, const u8* pool, u32 units) {
    *out += title;
    *out += ":";
    std::u16string current;
    for (u32 k = 0; k < units; ++k) {
        char16_t c;
        // Copied because pool is a byte pointer and need not be aligned for a two-byte read.
        std::memcpy(&c, pool + k * 2, 2);
        if (c == 0) {
            *out += " \"" + Utf8(current.c_str()) + "\"";
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    if (!current.empty()) *out += " <unterminated \"" + Utf8(current.c_str()) + "\">";
    *out += "\n";
}

// Walks the steps once, checking them and, when text is given, printing them. Slot steps before
// the first other step add up to the starting register; later ones print as signed offsets. Slot
// 2, Slot 3, Deref, Slot 1 gives register 5 and the text r5->+1. text, firstRegister and why may
// each be null. After a failure text may hold a partial result.
bool ParsePathSteps(const u8* path, u32 count, std::string* text, u32* firstRegister, std::string* why) {
    u32 at = 0;
    bool leading = true;
    i32 reg = 0;
    while (at < count) {
        u8 step = path[at];
        if (step == static_cast<u8>(KvPathStep::Slot)) {
            if (at + 2 > count) {
                if (why) *why = "slot step cut short";
                return false;
            }
            // The distance is a signed byte, so a step can also go backwards.
            i8 n = static_cast<i8>(path[at + 1]);
            if (leading) {
                reg += n;
            } else if (text) {
                *text += Format(n >= 0 ? "+%d" : "%d", n);
            }
            at += 2;
        } else if (step == static_cast<u8>(KvPathStep::Deref)) {
            // The register is printed only now, when its sum is final. A path that begins with
            // this step starts from register 0.
            if (leading && text) *text += Format("r%d", reg);
            leading = false;
            if (text) *text += "->";
            at += 1;
        } else if (step == static_cast<u8>(KvPathStep::ListItem)) {
            if (leading && text) *text += Format("r%d", reg);
            leading = false;
            // The step is followed by a zero byte, a length m and m bytes of nested path. The
            // bounds test comes first so that the bytes after it are read inside the path.
            if (at + 3 > count || path[at + 1] != 0) {
                if (why) *why = "list item step without its nested pair";
                return false;
            }
            u32 m = path[at + 2];
            if (at + 3 + m > count || m == 0) {
                if (why) *why = "nested index path outside the path";
                return false;
            }
            std::string inner;
            u32 ignored = 0;
            // The index is a full path with a starting register of its own. It is at least three
            // bytes shorter than the path around it, so the recursion ends.
            if (!ParsePathSteps(path + at + 3, m, text ? &inner : nullptr, &ignored, why)) return false;
            if (text) *text += "[" + inner + "]";
            // A nested path of two bytes makes this step five bytes long.
            at += 3 + m;
        } else {
            if (why) *why = Format("unknown path step %u", step);
            return false;
        }
        // Tested after each step, not just at the end: Slot 5, Slot -2 is register 3, but Slot -2,
        // Slot 5 is refused although the sum is the same.
        if (leading && reg < 0) {
            if (why) *why = "path starts before register 0";
            return false;
        }
    }
    if (count == 0) {
        if (why) *why = "empty path";
        return false;
    }
    // A path made of slot steps alone has not printed its register yet.
    if (leading && text) *text += Format("r%d", reg);
    if (firstRegister) *firstRegister = static_cast<u32>(reg);
    return true;
}

// A call's argument count, result register and callee (bytes 2 to 4);
// false when it counts more arguments than a call can take.
bool DecodeCallHead(const u8* p, u32 offset, KvDecodedInstr* d, std::string* why) {
    // Callers make sure the instruction has at least five bytes before coming here. The argument
    // limit also bounds the loops that later fill argTypes and operands.
    d->argCount = p[2];
    d->reg = p[3];
    d->index = p[4];
    if (d->argCount > KvScriptCode::kMaxCallArgs) {
        *why = Format("%04u: %u arguments", offset, d->argCount);
        return false;
    }
    return true;
}

}  // namespace

// Encodes each unit by itself and does not stop at zero units. 0xE9 takes the two-byte branch:
// 0xC0 | 3 and 0x80 | 0x29 give the bytes C3 A9.
std::string Utf8(const char16_t* text, u32 units) {
    std::string out;
    for (u32 k = 0; k < units; ++k) {
        u32 c = text[k];
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::string Utf8(const char16_t* text) {
    u32 units = 0;
    while (text[units] != 0) ++units;
    return Utf8(text, units);
}

bool ParsePath(const u8* path, u32 count, u32* firstRegister, std::string* why) {
    // Passing no text checks the path without building strings.
    return ParsePathSteps(path, count, nullptr, firstRegister, why);
}

std::string PathText(const u8* path, u32 count) {
    std::string text;
    std::string why;
    u32 reg = 0;
    // A bad path becomes a note in the listing, and the text gathered up to the error is dropped.
    if (!ParsePathSteps(path, count, &text, &reg, &why)) return "<bad path: " + why + ">";
    return text;
}

// The checks go from the outside in: head, opcode, length, fixed part, case records, operands. The
// switch only notes where the operand pairs stand and how long the fixed part is; the code after
// it checks and reads the pairs for all forms alike. When it returns false, d is partly filled and
// not to be used.
bool DecodeInstruction(const u8* code, u32 codeSize, u32 offset, KvDecodedInstr* d, std::string* why) {
    std::memset(d, 0, sizeof *d);
    d->offset = offset;
    if (offset + 2 > codeSize) {
        *why = Format("%04u: instruction head past the end of the code", offset);
        return false;
    }
    const u8* p = code + offset;
    // Must come before the opcode is used as an index into kOpcodeInfo.
    if (p[0] >= KvScriptCode::kOpcodeCount) {
        *why = Format("%04u: opcode %u out of range", offset, p[0]);
        return false;
    }
    d->op = static_cast<KvOpcode>(p[0]);
    d->length = p[1];
    // The minimum also matters to ListCode, which moves ahead by this length.
    if (d->length < KvScriptCode::kMinInstructionLength || offset + d->length > codeSize) {
        *why = Format("%04u: length %u does not fit the code", offset, d->length);
        return false;
    }
    const KvOpcodeInfo& info = kOpcodeInfo[p[0]];
    u32 pairsAt = 0;
    u32 pairCount = info.operandCount;
    switch (info.form) {
    case KvOpForm::CallBuiltin:
        if (d->length < 5) break;
        if (!DecodeCallHead(p, offset, d, why)) return false;
        // One type byte for each argument stands between the head and the pairs. With two
        // arguments the types are bytes 5 and 6, the pairs start at 7 and the fixed part is 5 + 3
        // * 2 = 11 bytes. The length is tested in the loop because the fixed part has not been
        // checked against it yet.
        for (u32 k = 0; k < d->argCount && 5 + k < d->length; ++k) d->argTypes[k] = p[5 + k];
        pairsAt = 5 + d->argCount;
        pairCount = d->argCount;
        d->fixedLength = 5 + 3 * d->argCount;
        break;
    case KvOpForm::CallPairs:
        if (d->length < 5) break;
        if (!DecodeCallHead(p, offset, d, why)) return false;
        pairsAt = 5;
        pairCount = d->argCount;
        // No type bytes in this form, so two arguments take 5 + 2 * 2 = 9 bytes.
        d->fixedLength = 5 + 2 * d->argCount;
        break;
    case KvOpForm::LoadImmediate:
        d->fixedLength = info.fixedBytes;
        if (d->length >= d->fixedLength) {
            d->reg = p[2];
            // The words start at byte 4, so a fixed part of 12 bytes holds (12 - 4) / 4 = 2 of
            // them.
            for (u32 k = 0; k < (d->fixedLength - 4) / 4; ++k) d->words[k] = ReadCodeU32(p + 4 + 4 * k);
        }
        break;
    case KvOpForm::Copy:
        pairsAt = 2;
        d->fixedLength = 6;
        break;
    case KvOpForm::JumpIf:
        pairsAt = 2;
        d->fixedLength = 8;
        if (d->length >= 8) {
            // The pair takes bytes 2 and 3, and the signed jump distance the four bytes after it.
            d->immediate = ReadCodeI32(p + 4);
            d->hasTarget = true;
        }
        break;
    case KvOpForm::Binary:
        d->reg = p[2];
        pairsAt = 3;
        d->fixedLength = 7;
        break;
    case KvOpForm::Compare:
        d->reg = p[2];
        pairsAt = 3;
        d->fixedLength = 8;
        // The comparison code follows the two pairs, which take bytes 3 to 6.
        if (d->length >= 8) d->comparison = p[7];
        break;
    case KvOpForm::Unary:
        d->reg = p[2];
        pairsAt = 3;
        d->fixedLength = 5;
        break;
    case KvOpForm::Jump:
        d->fixedLength = 8;
        if (d->length >= 8) {
            d->immediate = ReadCodeI32(p + 4);
            d->hasTarget = true;
        }
        break;
    case KvOpForm::NewValue:
        d->fixedLength = 5;
        if (d->length >= 5) {
            d->reg = p[2];
            d->type = p[3];
            d->elementType = p[4];
        }
        break;
    case KvOpForm::ReleaseValue:
        d->fixedLength = 4;
        if (d->length >= 4) {
            d->reg = p[2];
            d->type = p[3];
        }
        break;
    case KvOpForm::Register:
        d->fixedLength = 3;
        d->reg = p[2];
        break;
    case KvOpForm::Plain:
        d->fixedLength = 2;
        break;
    case KvOpForm::AddImmediate:
        pairsAt = 2;
        d->fixedLength = 5;
        // Sign-extended, so the byte 0xFF adds -1.
        if (d->length >= 5) d->immediate = static_cast<i8>(p[4]);
        break;
    case KvOpForm::Switch:
        pairsAt = 2;
        d->fixedLength = 8;
        if (d->length >= 8) d->caseCount = ReadCodeU32(p + 4);
        break;
    case KvOpForm::Breakpoint:
        *why = Format("%04u: breakpoint opcode in compiled code", offset);
        return false;
    }
    // Without this check the subtraction below would wrap round to a huge area.
    if (d->fixedLength > d->length) {
        *why = Format("%04u: %s of length %u is shorter than its fixed part (%u)", offset, info.name, d->length,
                      d->fixedLength);
        return false;
    }
    u32 area = d->length - d->fixedLength;
    if (info.form == KvOpForm::Switch) {
        // Multiplied in 64 bits, because a large case count could wrap in 32 bits and seem to fit.
        u64 records = static_cast<u64>(d->caseCount) * KvScriptCode::kCaseRecordBytes;
        if (records > area) {
            *why = Format("%04u: %u case records do not fit the instruction", offset, d->caseCount);
            return false;
        }
        // The case records fill the end of the instruction. Taking them off the area first keeps
        // operand paths from reaching into them, and what remains gives the distance to the first
        // record.
        area -= static_cast<u32>(records);
        d->cases = p + d->fixedLength + area;
    }
    d->operandCount = pairCount;
    for (u32 k = 0; k < pairCount; ++k) {
        // Each pair is a start and a byte count within the register area. In an area of 6 bytes
        // {2, 4} just fits and {4, 4} does not. The path itself is not parsed here.
        u32 off = p[pairsAt + 2 * k];
        u32 cnt = p[pairsAt + 2 * k + 1];
        if (off + cnt > area) {
            *why = Format("%04u: operand %u {%u, %u} outside the register area of %u bytes", offset, k, off, cnt, area);
            return false;
        }
        d->operands[k] = KvDecodedOperand{off, cnt, p + d->fixedLength + off};
    }
    // Distances count from the end of the instruction: at offset 20 with length 8, a distance of
    // -12 leads to 16. The sum is kept in 64 bits and not checked against the code size, so a
    // target outside the code stays visible.
    if (d->hasTarget) d->target = static_cast<i64>(offset) + d->length + d->immediate;
    return true;
}

KvSwitchCase DecodedCase(const KvDecodedInstr& instr, u32 index) {
    KvSwitchCase rec;
    // Copied because a record can start at any byte. index must be below caseCount; it is not
    // checked here.
    std::memcpy(&rec, instr.cases + index * KvScriptCode::kCaseRecordBytes, sizeof rec);
    return rec;
}

// Expects a record that DecodeInstruction accepted. unit is used only to look up string constants.
std::string DisassembleInstruction(const KvScriptCode* unit, const KvDecodedInstr& d) {
    const KvOpcodeInfo& info = kOpcodeInfo[static_cast<u32>(d.op)];
    std::string out = Format("%04u %s", d.offset, info.name);
    switch (info.form) {
    case KvOpForm::CallBuiltin:
    case KvOpForm::CallPairs: {
        out += " " + RegisterText(d.reg) + " = ";
        // Opcodes share a form, so the opcode decides whether index means a builtin, a cast rule
        // or a script function. Argument types are printed for builtins alone, as the other calls
        // do not store them.
        if (d.op == KvOpcode::CallBuiltin) {
            out += BuiltinName(d.index) + Format("#%u(", d.index);
        } else if (d.op == KvOpcode::Cast) {
            out += Format("rule %u(", d.index);
        } else {
            out += Format("fn %u(", d.index);
        }
        for (u32 k = 0; k < d.operandCount; ++k) {
            if (k > 0) out += ", ";
            if (d.op == KvOpcode::CallBuiltin) out += TypeText(d.argTypes[k]) + " ";
            out += Operand(d, k);
        }
        out += ")";
        break;
    }
    case KvOpForm::LoadImmediate:
        out += Format(" r%u = ", d.reg);
        if (d.op == KvOpcode::LoadString) {
            out += StringConstantText(unit, d.words[0]);
        } else if (d.op == KvOpcode::LoadInt) {
            out += Format("%d", static_cast<i32>(d.words[0]));
        } else if (d.op == KvOpcode::LoadFloat) {
            out += FixedText(d.words[0], d.words[1]);
        } else {
            // The remaining opcode of this form loads two fixed-point numbers, each a whole word
            // followed by a fraction word.
            out += "(" + FixedText(d.words[0], d.words[1]) + ", " + FixedText(d.words[2], d.words[3]) + ")";
        }
        break;
    case KvOpForm::Copy:
        out += " " + Operand(d, 0) + " <- " + Operand(d, 1);
        break;
    case KvOpForm::JumpIf:
        out += " " + Operand(d, 0) + Format(" -> %04lld", static_cast<long long>(d.target));
        break;
    case KvOpForm::Binary:
        out += Format(" r%u = ", d.reg) + Operand(d, 0) + ", " + Operand(d, 1);
        break;
    case KvOpForm::Compare:
        out += Format(" r%u = ", d.reg) + Operand(d, 0) + " " + CompareText(d.comparison) + " " + Operand(d, 1);
        break;
    case KvOpForm::Unary:
        out += Format(" r%u = ", d.reg) + Operand(d, 0);
        break;
    case KvOpForm::Jump:
        out += Format(" -> %04lld", static_cast<long long>(d.target));
        break;
    case KvOpForm::NewValue:
        out += Format(" r%u ", d.reg) + TypeText(d.type);
        // The element type is read for every new value but has a meaning in the text only for
        // lists.
        if (d.type == static_cast<u8>(KvScriptType::List)) out += " of " + TypeText(d.elementType);
        break;
    case KvOpForm::ReleaseValue:
        out += Format(" r%u ", d.reg) + TypeText(d.type);
        break;
    case KvOpForm::Register:
        out += Format(" r%u", d.reg);
        break;
    case KvOpForm::Plain:
    case KvOpForm::Breakpoint:
        break;
    case KvOpForm::AddImmediate:
        // The sign moves into the operator, so -3 prints as "-= 3". The value came from a signed
        // byte, so negating it cannot overflow.
        out += " " + Operand(d, 0) + Format(d.immediate >= 0 ? " += %d" : " -= %d",
                                            d.immediate >= 0 ? d.immediate : -d.immediate);
        break;
    case KvOpForm::Switch: {
        out += " " + Operand(d, 0) + " {";
        // Case targets count from the end of the switch, as jump distances do: at offset 100 with
        // length 30, a target of 5 prints as 0135.
        u32 end = d.offset + d.length;
        for (u32 k = 0; k < d.caseCount; ++k) {
            KvSwitchCase rec = DecodedCase(d, k);
            if (k > 0) out += ", ";
            // Tested before the value is formatted, so nothing is printed from the value of a
            // default record.
            if (rec.isDefault) {
                out += "default";
            } else if (d.op == KvOpcode::SwitchInt) {
                out += Format("%d", static_cast<i32>(rec.value[0]));
            } else if (d.op == KvOpcode::SwitchFloat) {
                out += FixedText(rec.value[0], rec.value[1]);
            } else {
                // A string case holds the byte offset of its constant, not the text.
                out += StringConstantText(unit, rec.value[0]);
            }
            out += Format(" -> %04lld", static_cast<long long>(end) + rec.target);
        }
        out += "}";
        break;
    }
    }
    return out;
}

namespace {

// Decoding starts at 0 even when printing starts later, because instruction starts are found only
// by adding up lengths.
std::string ListCode(const KvScriptCode* unit, u32 from) {
    std::string out;
    u32 at = 0;
    while (at < unit->codeSize) {
        KvDecodedInstr d;
        std::string why;
        if (!DecodeInstruction(unit->code, unit->codeSize, at, &d, &why)) {
            out += "<undecodable: " + why + ">\n";
            // Without a valid length the next instruction cannot be found, so the listing ends
            // here.
            break;
        }
        if (at >= from) out += DisassembleInstruction(unit, d) + "\n";
        at += d.length;
    }
    return out;
}

}  // namespace

std::string DisassembleBody(const KvScriptCode* unit) {
    // Leaves out the instructions before bodyStart, which DisassembleUnit does list.
    return ListCode(unit, unit->bodyStart);
}

std::string DisassembleUnit(const KvScriptCode* unit) {
    std::string out;
    out += Format("registers %u, return r%d %s, body start %04u, code %u bytes\n", unit->registerCount,
                  unit->returnRegister, TypeText(static_cast<u32>(unit->returnType)).c_str(), unit->bodyStart,
                  unit->codeSize);
    for (u32 k = 0; k < unit->paramCount; ++k) {
        KvScriptParam p = KvScriptCode::Param(unit, k);
        out += Format("param %u: field %u, %s, r%u\n", k, static_cast<u32>(p.fieldCode),
                      TypeText(static_cast<u32>(p.type)).c_str(), p.reg);
    }
    out += ListCode(unit, 0);
    out += "strings:";
    // Each round prints one string and then skips past its zero unit: "ab" at offset 0 has its
    // zero at 4, so the next string starts at 6. An empty string still moves ahead by two bytes.
    for (u32 at = 0; at < unit->stringConstantSize;) {
        out += " " + StringConstantText(unit, at);
        u32 next = at;
        while (next + 2 <= unit->stringConstantSize && KvScriptCode::StringUnit(unit, next) != 0) next += 2;
        at = next + 2;
    }
    out += "\nlines:";
    for (u32 k = 0; k < unit->lineCount; ++k) out += Format(" %d", KvScriptCode::LineEntry(unit, k));
    out += "\n";
    for (u32 k = 0; k < unit->localCount; ++k) {
        KvScriptLocal l = KvScriptCode::Local(unit, k);
        std::u16string name;
        // l.name counts units, hence the doubling for the byte position. The name must end with a
        // zero unit, which is the only thing that stops the loop.
        for (u32 at = l.name;; ++at) {
            char16_t c;
            std::memcpy(&c, unit->debugNames + at * 2, 2);
            if (c == 0) break;
            name.push_back(c);
        }
        out += Format("local %s: %04u..%d, r%u %s\n", Utf8(name.c_str()).c_str(), l.begin, l.end, l.reg,
                      TypeText(static_cast<u32>(l.type)).c_str());
    }
    // These lengths count units, as AppendPool expects, unlike stringConstantSize, which counts
    // bytes.
    AppendPool(&out, "characters", unit->characterNames, unit->characterNameLength);
    AppendPool(&out, "sounds", unit->soundNames, unit->soundNameLength);
    AppendPool(&out, "tables", unit->tableNames, unit->tableNameLength);
    return out;
}
