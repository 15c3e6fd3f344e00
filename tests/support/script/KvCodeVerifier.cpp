// Structural verifier of compiled code units.

#include "support/script/KvCodeVerifier.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "script/compiler/KvBuiltins.h"
#include "support/script/KvCodeDecoder.h"

namespace {

// Checks a compiled unit in stages and collects one line of text per problem, so an empty result
// means no check failed. The section pointers come first, because the later stages read through
// them, and a bad layout returns at once. Next come the header values and the name pools, whose
// start maps later vet string and name offsets. A single pass over the instructions records where
// each one starts, the jump and case targets and the set-up opcodes. These are judged after the
// pass, followed by the line table, parameters and locals, which reuse the same maps.
struct Report {
    std::string text;

    // The format attribute counts the hidden this pointer as argument 1, so the format string is 2
    // and the values start at 3.
    void Add(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        // vsnprintf cuts a longer message to 511 characters plus the NUL, so a long decoder text
        // can lose its end but never overruns.
        char buffer[512];
        va_list args;
        va_start(args, format);
        std::vsnprintf(buffer, sizeof buffer, format, args);
        va_end(args);
        text += buffer;
        text += "\n";
    }
};

char16_t UnitAt(const u8* base, u32 index) {
    // Copied byte by byte because a pool can start at an odd address when the section before it
    // has an odd size, as code often does.
    char16_t c;
    std::memcpy(&c, base + index * 2, 2);
    return c;
}

// Starts of the NUL-terminated names of a pool of `units` UTF-16 units.
std::vector<bool> NameStarts(const u8* pool, u32 units, const char* title, Report* r) {
    // The extra element keeps the vector non-empty, and it stays false.
    std::vector<bool> starts(units + 1, false);
    // An empty pool is valid and needs no terminator. Leaving here also keeps units - 1 below from
    // wrapping.
    if (units == 0) return starts;
    if (UnitAt(pool, units - 1) != 0) r->Add("%s pool is not NUL-terminated", title);
    bool atStart = true;
    for (u32 k = 0; k < units; ++k) {
        // A name starts at unit 0 and after each NUL. The units a b NUL c NUL give starts at 0 and
        // 3, and two NULs in a row make an empty name with a start of its own.
        if (atStart) starts[k] = true;
        atStart = UnitAt(pool, k) == 0;
    }
    return starts;
}

// Takes a plain number because it also tests raw type bytes from the code, which need not match an
// enumerator. 8 and everything above 10 fail.
bool ValidType(u32 t) {
    return t <= 7 || t == 9 || t == 10;
}

// Forms whose register byte must lie below the register count without exception. The call forms
// are left out because they may carry kNoResult, and they get their own test in the instruction
// loop.
bool HasResultRegister(KvOpForm form) {
    return form == KvOpForm::LoadImmediate || form == KvOpForm::Binary || form == KvOpForm::Compare ||
           form == KvOpForm::Unary || form == KvOpForm::NewValue || form == KvOpForm::ReleaseValue ||
           form == KvOpForm::Register;
}

}  // namespace

std::string VerifyCodeUnit(const KvScriptCode* unit, u32 blockSize) {
    Report r;
    const u8* base = reinterpret_cast<const u8*>(unit);

    // ---- Sections ----
    const u8* expect = base + KvScriptCode::kHeaderBytes;
    // Compares a section's pointer with the end of the one before it. The next expectation starts
    // from the actual pointer, not the expected one, so a single shifted section isn't reported
    // again for all that follow.
    auto section = [&](const u8* actual, const char* name, u64 bytes) {
        if (actual != expect) r.Add("section %s at +%ld, expected +%ld", name, static_cast<long>(actual - base),
                                    static_cast<long>(expect - base));
        expect = actual + bytes;
    };
    section(unit->code, "code", unit->codeSize);
    section(unit->stringConstants, "string constants", unit->stringConstantSize);
    section(unit->params, "parameters", static_cast<u64>(unit->paramCount) * sizeof(KvScriptParam));
    section(unit->characterNames, "character names", static_cast<u64>(unit->characterNameLength) * 2);
    section(unit->soundNames, "sound names", static_cast<u64>(unit->soundNameLength) * 2);
    section(unit->lineTable, "line table", static_cast<u64>(unit->lineCount) * 4);
    // The header stores no length for the debug names, so it is the distance to the locals. A
    // negative or odd distance can't be a UTF-16 pool and is treated as empty from here on.
    long debugBytes = static_cast<long>(unit->locals - unit->debugNames);
    if (debugBytes < 0 || debugBytes % 2 != 0) {
        r.Add("debug name pool of %ld bytes", debugBytes);
        debugBytes = 0;
    }
    u32 debugUnits = static_cast<u32>(debugBytes / 2);
    section(unit->debugNames, "debug names", static_cast<u64>(debugBytes));
    section(unit->locals, "locals", static_cast<u64>(unit->localCount) * sizeof(KvScriptLocal));
    section(unit->tableNames, "table names", static_cast<u64>(unit->tableNameLength) * 2);
    section(unit->extraNames, "extra names", static_cast<u64>(unit->extraNameLength) * 2);
    // The end of the last section must be the end of the block, so spare or missing bytes at the
    // tail are caught here.
    if (static_cast<u64>(expect - base) != blockSize) {
        r.Add("sections end at %ld, block size is %u", static_cast<long>(expect - base), blockSize);
    }
    if (unit->extraNameLength != 0) r.Add("extra name pool is not empty");
    if (unit->breakpoints != nullptr) r.Add("breakpoint list is set");
    if (!r.text.empty()) return r.text;   // nothing below can be read safely

    // ---- Header values ----
    if (unit->registerCount > KvScriptCode::kRegisterLimit) r.Add("register count %u", unit->registerCount);
    // -1 stands for no return register. The count is cast to signed because an unsigned comparison
    // would turn -1 into a huge value and reject it.
    if (unit->returnRegister < -1 || unit->returnRegister >= static_cast<i32>(unit->registerCount)) {
        r.Add("return register %d outside the frame", unit->returnRegister);
    }
    if (unit->returnType == KvScriptType::Void && unit->returnRegister != -1) {
        r.Add("void body with return register %d", unit->returnRegister);
    }
    if (unit->paramCount > KvScriptCode::kMaxParams) r.Add("%u parameter records", unit->paramCount);

    // ---- String constants and pools ----
    std::vector<bool> stringStarts(unit->stringConstantSize / 2 + 1, false);
    if (unit->stringConstantSize % 2 != 0) {
        r.Add("string constant area of odd size %u", unit->stringConstantSize);
    } else {
        stringStarts = NameStarts(unit->stringConstants, unit->stringConstantSize / 2, "string constant", &r);
    }
    NameStarts(unit->characterNames, unit->characterNameLength, "character-name", &r);
    NameStarts(unit->soundNames, unit->soundNameLength, "sound-name", &r);
    NameStarts(unit->tableNames, unit->tableNameLength, "table-name", &r);
    std::vector<bool> debugStarts = NameStarts(unit->debugNames, debugUnits, "debug-name", &r);
    // With the constants "ab" and "c" the area has 10 bytes. Offset 6 is unit 3 and passes, offset
    // 2 points into "ab" and fails, and offset 10 fails the range test before the map is read.
    auto stringOk = [&](u32 offset) {
        return offset % 2 == 0 && offset / 2 < unit->stringConstantSize / 2 && stringStarts[offset / 2];
    };

    // ---- Instructions ----
    std::vector<bool> starts(unit->codeSize + 1, false);
    // Targets are kept for later because a forward jump names an instruction that hasn't been
    // reached yet.
    std::vector<std::pair<u32, i64>> targets;   // instruction offset, target
    std::vector<KvOpcode> setup;
    u32 at = 0;
    KvOpcode last = KvOpcode::Stop;
    bool decodedAll = true;
    while (at < unit->codeSize) {
        KvDecodedInstr d;
        std::string why;
        // Without a decoded length the next start is unknown, so the pass ends. decodedAll then
        // turns off the checks that need a complete map of starts.
        if (!DecodeInstruction(unit->code, unit->codeSize, at, &d, &why)) {
            r.Add("%s", why.c_str());
            decodedAll = false;
            break;
        }
        starts[at] = true;
        const KvOpcodeInfo& info = kOpcodeInfo[static_cast<u32>(d.op)];
        u32 paths = 0;
        for (u32 k = 0; k < d.operandCount; ++k) {
            // Each operand must begin where the one before it ended. Two paths of 2 bytes each
            // have offsets 0 and 2; a gap, an overlap or a swapped pair is reported.
            if (d.operands[k].offset != paths) {
                r.Add("%04u %s: operand %u at %u, expected %u", at, info.name, k, d.operands[k].offset, paths);
            }
            paths += d.operands[k].count;
            u32 first = 0;
            std::string bad;
            if (!ParsePath(d.operands[k].path, d.operands[k].count, &first, &bad)) {
                r.Add("%04u %s: operand %u: %s", at, info.name, k, bad.c_str());
            } else if (first >= unit->registerCount) {
                r.Add("%04u %s: operand %u starts at r%u of %u", at, info.name, k, first, unit->registerCount);
            }
        }
        // A copy from r3 to r5 has 6 fixed bytes (opcode, length and two pairs) and two 2-byte
        // paths, so its length byte must be 10.
        u32 expected = d.fixedLength + paths + d.caseCount * KvScriptCode::kCaseRecordBytes;
        if (expected != d.length) r.Add("%04u %s: length %u, parts make %u", at, info.name, d.length, expected);

        if (HasResultRegister(info.form) && d.reg >= unit->registerCount) {
            r.Add("%04u %s: register r%u of %u", at, info.name, d.reg, unit->registerCount);
        }
        if (info.form == KvOpForm::CallBuiltin || info.form == KvOpForm::CallPairs) {
            // Calls may discard their result with kNoResult. A cast shares the call layout but has
            // to name a real register.
            bool noResultAllowed = d.op != KvOpcode::Cast;
            if (d.reg >= unit->registerCount && !(noResultAllowed && d.reg == KvScriptCode::kNoResult)) {
                r.Add("%04u %s: result register r%u of %u", at, info.name, d.reg, unit->registerCount);
            }
        }
        switch (d.op) {
        case KvOpcode::CallBuiltin:
            // CharacterName is accepted by its id alone, even if ById finds no entry for it.
            if (KvBuiltins::ById(d.index) == nullptr && d.index != static_cast<u32>(KvBuiltinId::CharacterName)) {
                r.Add("%04u CallBuiltin: no built-in %u", at, d.index);
            }
            for (u32 k = 0; k < d.argCount; ++k) {
                if (!ValidType(d.argTypes[k])) r.Add("%04u CallBuiltin: argument type %u", at, d.argTypes[k]);
            }
            break;
        case KvOpcode::Cast:
            if (d.index > 9) r.Add("%04u Cast: rule %u", at, d.index);
            break;
        case KvOpcode::LoadString:
            if (!stringOk(d.words[0])) r.Add("%04u LoadString: offset %u is no string constant", at, d.words[0]);
            break;
        case KvOpcode::NewValue:
            if (d.type != 5 && d.type != 6 && d.type != 7) r.Add("%04u NewValue: type %u", at, d.type);
            if (!ValidType(d.elementType)) r.Add("%04u NewValue: element type %u", at, d.elementType);
            break;
        case KvOpcode::ReleaseValue:
            if (d.type != 5 && d.type != 7) r.Add("%04u ReleaseValue: type %u", at, d.type);
            break;
        case KvOpcode::SetResult:
            // The signed cast lets the byte be compared with -1. A unit without a return register
            // therefore can't hold a SetResult, since a register byte is never negative.
            if (static_cast<i32>(d.reg) != unit->returnRegister) {
                r.Add("%04u SetResult: r%u is not the return register %d", at, d.reg, unit->returnRegister);
            }
            break;
        case KvOpcode::CompareInt:
        case KvOpcode::CompareFloat:
        case KvOpcode::CompareString:
        case KvOpcode::CompareCharacter: {
            // The character compare takes only 22 and 23. Code 14, for example, passes in
            // CompareInt but not in CompareCharacter.
            u8 c = d.comparison;
            bool known = c == 14 || c == 15 || c == 20 || c == 21 || c == 22 || c == 23;
            if (!known || (d.op == KvOpcode::CompareCharacter && c != 22 && c != 23)) {
                r.Add("%04u %s: comparison %u", at, info.name, c);
            }
            break;
        }
        case KvOpcode::SwitchInt:
        case KvOpcode::SwitchFloat:
        case KvOpcode::SwitchString: {
            u32 defaults = 0;
            for (u32 k = 0; k < d.caseCount; ++k) {
                KvSwitchCase rec = DecodedCase(d, k);
                defaults += rec.isDefault;
                if (rec.isDefault > 1) r.Add("%04u %s: default flag %u", at, info.name, rec.isDefault);
                // The value of a default record is ignored. For other string cases only the first
                // value word is read, as a byte offset into the constants.
                if (d.op == KvOpcode::SwitchString && !rec.isDefault && !stringOk(rec.value[0])) {
                    r.Add("%04u SwitchString: case offset %u is no string constant", at, rec.value[0]);
                }
                // Case targets count from the end of the whole switch. One at 20 with length 42
                // and a case target of 6 leads to 68. The sum is 64 bits wide so that a damaged
                // target can't wrap back into range.
                targets.push_back({at, static_cast<i64>(at) + d.length + rec.target});
            }
            if (defaults > 1) r.Add("%04u %s: %u default labels", at, info.name, defaults);
            break;
        }
        default:
            break;
        }
        if (d.hasTarget) targets.push_back({at, d.target});
        // Whatever starts before the body start belongs to the set-up, whose order is checked
        // after the pass.
        if (at < unit->bodyStart) setup.push_back(d.op);
        last = d.op;
        at += d.length;
    }
    if (decodedAll) {
        if (at != unit->codeSize) r.Add("instructions end at %u, code size %u", at, unit->codeSize);
        // last begins as Stop, so empty code needs the separate size test.
        if (unit->codeSize == 0 || last != KvOpcode::Stop) r.Add("code does not end in Stop");
        for (const auto& t : targets) {
            // The range tests must come first because they guard the lookup. A target equal to
            // codeSize is refused too, as no instruction starts there.
            if (t.second < 0 || t.second >= static_cast<i64>(unit->codeSize) || !starts[t.second]) {
                r.Add("%04u: target %lld is no instruction start", t.first, static_cast<long long>(t.second));
            }
        }
        if (unit->bodyStart > unit->codeSize || !starts[unit->bodyStart]) {
            r.Add("body start %u is no instruction start", unit->bodyStart);
        }
        for (u32 k = 0; k < setup.size(); ++k) {
            // NewValue, BindParams passes. BindParams, NewValue is reported, because BindParams is
            // allowed only as the last set-up instruction.
            bool bind = setup[k] == KvOpcode::BindParams;
            bool lastOne = k + 1 == setup.size();
            if (setup[k] != KvOpcode::NewValue && !(bind && lastOne)) {
                r.Add("set-up holds %s", kOpcodeInfo[static_cast<u32>(setup[k])].name);
            }
        }
        bool binds = !setup.empty() && setup.back() == KvOpcode::BindParams;
        if (binds != (unit->paramCount > 0)) r.Add("BindParams %s with %u parameters", binds ? "present" : "missing",
                                                   unit->paramCount);
    }

    // ---- Line table, parameters, locals ----
    if (unit->lineCount == 0) {
        r.Add("empty line table");
    } else if (KvScriptCode::LineEntry(unit, unit->lineCount - 1) < 0) {
        r.Add("last line table entry is not set");
    }
    // Skipped after a decoding failure, when valid entries beyond the failure would look wrong. An
    // entry of -1 marks a line with no instruction of its own.
    for (u32 k = 0; k < unit->lineCount && decodedAll; ++k) {
        i32 e = KvScriptCode::LineEntry(unit, k);
        if (e < -1 || (e >= 0 && (static_cast<u32>(e) >= unit->codeSize || !starts[e]))) {
            r.Add("line %u: offset %d is no instruction start", k, e);
        }
    }
    for (u32 k = 0; k < unit->paramCount; ++k) {
        KvScriptParam p = KvScriptCode::Param(unit, k);
        if (!ValidType(static_cast<u32>(p.type))) r.Add("parameter %u: type %u", k, static_cast<u32>(p.type));
        // A value must fit with all its slots: a two-slot type at r7 needs 9 registers and fails
        // in a frame of 8. Types without slots are exempt.
        if (ScriptTypeSlotCount(p.type) != 0 && p.reg + ScriptTypeSlotCount(p.type) > unit->registerCount) {
            r.Add("parameter %u: r%u outside the frame", k, p.reg);
        }
    }
    for (u32 k = 0; k < unit->localCount; ++k) {
        KvScriptLocal l = KvScriptCode::Local(unit, k);
        // Name offsets count UTF-16 units, not bytes, and must hit the first unit of a name.
        if (l.name >= debugUnits || !debugStarts[l.name]) r.Add("local %u: name offset %u", k, l.name);
        if (l.begin > unit->codeSize) r.Add("local %u: begins at %u", k, l.begin);
        // -1 is accepted as an end without further tests. Otherwise the scope may be empty and may
        // reach codeSize, just past the last instruction.
        if (l.end != -1 && (l.end < static_cast<i32>(l.begin) || l.end > static_cast<i32>(unit->codeSize))) {
            r.Add("local %u: scope %u..%d", k, l.begin, l.end);
        }
        if (ScriptTypeSlotCount(l.type) != 0 && l.reg + ScriptTypeSlotCount(l.type) > unit->registerCount) {
            r.Add("local %u: r%u outside the frame", k, l.reg);
        }
    }
    return r.text;
}
