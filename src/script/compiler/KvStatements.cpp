// Statement compiler: walks the token array statement by statement, keeps the
// line table and scope depths, and turns control flow into jumps patched once
// their targets are known. A switch instruction is inserted in front of its
// already compiled body. AllPathsReturn checks the finished code.

#include "script/compiler/KvCompilerState.h"

#include <cstring>

#include "core/KvFixed.h"
#include "core/KvString.h"

namespace {

using Op = KvOperatorId;
using T = KvScriptType;

// Line of the token after `next` in the whole text, or the line after the
// text when there is none.
u32 NextLine(KvCompiler* c, const KvToken* next) {
    // The test is against the whole token array, not the caller's range, so a statement that ends
    // its block still finds the token after it.
    if (next < c->tokens + c->tokenCount) return next->line;
    return c->currentLine;
}

// Takes the first semicolon in [start, end), whatever brackets surround it, and returns its index
// relative to tokens. On failure it has raised the error and gives -1, so callers test c->error
// before they use the result.
i32 FindSemicolon(KvCompiler* c, const KvToken* tokens, u32 start, u32 end) {
    for (u32 k = start; k < end; ++k) {
        if (IsOperator(tokens[k], Op::Semicolon)) return static_cast<i32>(k);
    }
    u32 line = start < end ? tokens[start].line : (start > 0 ? tokens[start - 1].line : 0);
    KvCompiler::Error(c, line, u"Missing ';' before end of stream");
    return -1;
}

KvLoopRecord* TopLoop(KvCompiler* c) {
    u32 count = c->loops.size / sizeof(KvLoopRecord);
    // The stack is a byte buffer, hence the division. The pointer leads into that buffer, so fetch
    // it again after anything that may push a record.
    return count == 0 ? nullptr : reinterpret_cast<KvLoopRecord*>(c->loops.data) + count - 1;
}

KvSwitchRecord* TopSwitch(KvCompiler* c) {
    u32 count = c->switches.size / sizeof(KvSwitchRecord);
    return count == 0 ? nullptr : reinterpret_cast<KvSwitchRecord*>(c->switches.data) + count - 1;
}

// Switches push a record here as well, so a break leaves the innermost loop or switch. The depth
// is the one down to which a break releases scopes before it jumps.
void PushLoop(KvCompiler* c, u32 depth) {
    KvLoopRecord record = {depth, KvByteBuffer{}};
    KvCompiler::BufferAppend(&c->loops, &record, sizeof record);
}

// Pops the top loop record and sends each of its breaks to target (every
// break moved by `shift` first).
void PopLoop(KvCompiler* c, u32 target, u32 shift) {
    // The shift is 0 for loops. A switch passes the bytes inserted in front of its body, since its
    // breaks were recorded before that insertion: a jump noted at 120 stands at 476 after 356
    // bytes went in.
    KvLoopRecord* loop = TopLoop(c);
    const KvBreakJump* breaks = reinterpret_cast<const KvBreakJump*>(loop->breaks.data);
    for (u32 k = 0; k < loop->breaks.size / sizeof(KvBreakJump); ++k) {
        KvCompiler::PatchJump(c, breaks[k].jumpOffset + shift, target);
    }
    KvCompiler::BufferFree(&loop->breaks);
    c->loops.size -= sizeof(KvLoopRecord);
}

// A temporary int run that a loop's condition is copied into.
bool LoopRegister(KvCompiler* c, u32 line, u32 depth, KvWorkToken* out) {
    i32 reg = KvCompiler::AllocRegisters(c, line, T::Int, T::Void);
    if (c->error) return false;
    KvCompiler::MakeTempToken(c, out, line, T::Int, T::Void, reg, depth);
    return !c->error;
}

// Compiles comma-separated parts of [start, end) at depth without results.
void CompileParts(KvCompiler* c, const KvToken* tokens, u32 start, u32 end, u32 depth, bool recordLines) {
    // The token at end has to exist, because its line is read: callers pass the index of a
    // semicolon or closing bracket. When the part found reaches end, no comma is left and the loop
    // stops after it.
    u32 pos = start;
    for (;;) {
        i32 comma = KvCompiler::FindComma(c, tokens, pos, end);
        if (c->error) return;
        u32 stop = static_cast<u32>(comma);
        if (recordLines && stop > pos) KvCompiler::RecordLine(c, tokens[stop - 1].line);
        KvCompiler::CompileExpression(c, tokens + pos, stop - pos, nullptr, depth, tokens[stop].line);
        if (c->error || stop == end) return;
        pos = stop + 1;
    }
}

// The ")" that closes the "(" after the keyword at i; -1 after an error,
// `missingParen` when there is no "(".
i32 HeaderClose(KvCompiler* c, const KvToken* tokens, u32 count, u32 i, const char16_t* missingParen) {
    if (i + 1 >= count || !IsOperator(tokens[i + 1], Op::OpenParen)) {
        KvCompiler::Error(c, tokens[i].line, missingParen);
        return -1;
    }
    return KvCompiler::FindMatching(c, tokens, i + 1, count, Op::CloseParen);
}

// Compiles the condition [start, end) into *out; false after an error,
// `notInt` (with the type's name) when it is not an int.
bool Condition(KvCompiler* c, const KvToken* tokens, u32 start, u32 end, u32 depth, u32 line, const char16_t* notInt,
               KvWorkToken* out) {
    // tokens[end] is the bracket or semicolon after the condition, read for its line. The type
    // must be int exactly; a float condition is an error and is not converted.
    KvCompiler::CompileExpression(c, tokens + start, end - start, out, depth, tokens[end].line);
    if (c->error) return false;
    if (TokenType(*out) != T::Int) {
        KvCompiler::Error(c, line, notInt, ScriptTypeName(TokenType(*out)));
        return false;
    }
    return true;
}

// The one statement at `at` that is the body of an if, else, while or for;
// returns the position after it, or count after an error (`missing` when
// there is no statement).
u32 Body(KvCompiler* c, const KvToken* tokens, u32 count, u32 at, u32 depth, u32 line, const char16_t* missing) {
    if (at >= count) {
        KvCompiler::Error(c, line, missing);
        return count;
    }
    u32 end = at + KvCompiler::CompileStatements(c, tokens + at, count - at, 1, depth);
    return c->error ? count : end;
}

// Copies the loop's condition into its register w and leaves the loop when
// it is 0; returns the exit jump.
u32 LoopTest(KvCompiler* c, u32 line, const KvWorkToken* w, const KvWorkToken* condition, u32 depth) {
    c->emitLine = line;
    // The order matters. The copy saves the result in w, which lives at depth + 1; CloseScope can
    // then release the condition's temporaries ahead of the test, so the exit path and the body
    // path both have them released.
    KvCompiler::EmitCopy(c, KvOpcode::CopyInt, KvCompiler::PathOf(c, w), KvCompiler::PathOf(c, condition));
    KvCompiler::CloseScope(c, depth + 2);
    u32 exit = KvCompiler::EmitJumpIf(c, KvOpcode::JumpIfFalse, KvCompiler::PathOf(c, w));
    // A break releases the body's scopes from depth + 2 on and leaves w to EndStatement, which
    // closes depth + 1 at the place where the break lands.
    PushLoop(c, depth + 2);
    return exit;
}

// The end of a compound statement at `next`: the next line starts after its
// code, and the scope of its header closes.
u32 EndStatement(KvCompiler* c, const KvToken* tokens, u32 next, u32 depth) {
    // Recorded before CloseScope, so any release code it emits belongs to the next line. Jumps
    // sent to the end of the statement land in front of that code and run it.
    KvCompiler::RecordLine(c, NextLine(c, tokens + next));
    KvCompiler::CloseScope(c, depth + 1);
    return next;
}

// Jumps back to the loop's top, then sends its exit and its breaks past it.
u32 CloseLoop(KvCompiler* c, const KvToken* tokens, u32 next, u32 top, u32 exit, u32 depth) {
    // The jump back is emitted first, so that c->code.size is then the first byte past the loop,
    // where the exit and the breaks must go.
    u32 back = KvCompiler::EmitJump(c);
    KvCompiler::PatchJump(c, back, top);
    KvCompiler::PatchJump(c, exit, c->code.size);
    PopLoop(c, c->code.size, 0);
    return EndStatement(c, tokens, next, depth);
}

// ---- Declarations ----

// T name [= expression] {, name [= expression]} ;
void CompileDeclaration(KvCompiler* c, const KvToken* tokens, u32 typeIndex, u32 end, u32 depth) {
    T type = static_cast<T>(tokens[typeIndex].id);
    u32 pos = typeIndex + 1;
    for (;;) {
        if (pos >= end || tokens[pos].kind != KvTokenKind::Value) {
            KvCompiler::Error(c, tokens[typeIndex].line, u"Expected identifier after type spec");
            return;
        }
        u32 line = tokens[pos].line;
        KvCompiler::RecordLine(c, line);
        // The name must be declared before its initialiser is compiled, because the expression
        // starts at the name itself: 'int a = 1, b;' compiles 'a = 1' and then 'b'. The expression
        // runs one depth below the variable, so its temporaries do not share the variable's scope.
        KvCompiler::DeclareVariable(c, tokens[pos].text, type, depth, line);
        if (c->error) return;
        i32 comma = KvCompiler::FindComma(c, tokens, pos, end);
        if (c->error) return;
        KvCompiler::CompileExpression(c, tokens + pos, static_cast<u32>(comma) - pos, nullptr, depth + 1,
                                      tokens[comma].line);
        if (c->error || static_cast<u32>(comma) == end) return;
        pos = static_cast<u32>(comma) + 1;
    }
}

// ---- if ----

// if ( condition ) statement [else statement]
u32 CompileIf(KvCompiler* c, const KvToken* tokens, u32 count, u32 i, u32 depth) {
    u32 line = tokens[i].line;
    i32 found = HeaderClose(c, tokens, count, i, u"Expected '(' after 'if'");
    if (c->error) return count;
    u32 close = static_cast<u32>(found);
    KvCompiler::RecordLine(c, tokens[close].line);
    if (close == i + 2) {
        KvCompiler::Error(c, line, u"Empty 'if' statement");
        return count;
    }
    KvWorkToken condition;
    if (!Condition(c, tokens, i + 2, close, depth + 2, line, u"If clause evaluates to a '%s' type", &condition)) {
        return count;
    }
    c->emitLine = line;
    u32 skipThen = KvCompiler::EmitJumpIf(c, KvOpcode::JumpIfFalse, KvCompiler::PathOf(c, &condition));
    u32 p = Body(c, tokens, count, close + 1, depth + 2, line, u"Expected 'if' statement body");
    if (c->error) return count;
    if (p < count && IsKeyword(tokens[p], KvKeyword::Else)) {
        // This jump ends the first body and must be emitted before skipThen is patched, or a false
        // condition would run into it and miss the else body. With a 10-byte test at 40, a 20-byte
        // body and this 8-byte jump at 70, the else code starts at 78 and the test stores 78 - 50
        // = 28.
        u32 skipElse = KvCompiler::EmitJump(c);
        KvCompiler::PatchJump(c, skipThen, c->code.size);
        p = Body(c, tokens, count, p + 1, depth + 2, line, u"Expected 'else' statement body");
        if (c->error) return count;
        KvCompiler::PatchJump(c, skipElse, c->code.size);
    } else {
        KvCompiler::PatchJump(c, skipThen, c->code.size);
    }
    return EndStatement(c, tokens, p, depth);
}

// ---- while and for ----

// while ( condition ) statement
u32 CompileWhile(KvCompiler* c, const KvToken* tokens, u32 count, u32 i, u32 depth) {
    u32 line = tokens[i].line;
    i32 found = HeaderClose(c, tokens, count, i, u"Expected '(' after 'while'");
    if (c->error) return count;
    u32 close = static_cast<u32>(found);
    if (close == i + 2) {
        KvCompiler::Error(c, line, u"Empty 'while' statement");
        return count;
    }
    KvWorkToken w;
    // The register is set up ahead of top, so the jump back does not repeat that work and each
    // pass reuses the same register.
    if (!LoopRegister(c, line, depth + 1, &w)) return count;
    u32 top = c->code.size;
    KvCompiler::RecordLine(c, tokens[close - 1].line);
    KvWorkToken condition;
    if (!Condition(c, tokens, i + 2, close, depth + 3, line, u"'while' condition evaluates to a '%s' type",
                   &condition)) {
        return count;
    }
    u32 exit = LoopTest(c, line, &w, &condition, depth);
    u32 p = Body(c, tokens, count, close + 1, depth + 2, line, u"Expected 'while' statement body");
    if (c->error) return count;
    KvCompiler::RecordLine(c, tokens[p - 1].line);
    return CloseLoop(c, tokens, p, top, exit, depth);
}

// for ( initialisation ; condition ; step ) statement
u32 CompileFor(KvCompiler* c, const KvToken* tokens, u32 count, u32 i, u32 depth) {
    u32 line = tokens[i].line;
    i32 found = HeaderClose(c, tokens, count, i, u"Expected '(' after 'for'");
    if (c->error) return count;
    u32 close = static_cast<u32>(found);
    // Two semicolons and at least one more token are required, so 'for (;;)' with its two tokens
    // is refused. The closing bracket is at i + 2 or later, so the unsigned difference cannot
    // wrap.
    if (close - i - 2 < 3) {
        KvCompiler::Error(c, line, u"Empty 'for' statement");
        return count;
    }
    // Both semicolons must lie inside the brackets.
    u32 init = i + 2;
    i32 semi = FindSemicolon(c, tokens, init, close);
    if (c->error) return count;
    u32 first = static_cast<u32>(semi);
    if (init < first && tokens[init].kind == KvTokenKind::TypeName) {
        // These fields hand the declared type and depth to the expression compiler while the
        // initialisation is compiled; the type token itself is skipped.
        c->forDeclaring = 1;
        c->forType = static_cast<T>(tokens[init].id);
        c->forDepth = depth;
        ++init;
    }
    CompileParts(c, tokens, init, first, depth + 1, true);
    // Cleared before the error test, so that it is off on the error path too, and off for the
    // condition and the step.
    c->forDeclaring = 0;
    if (c->error) return count;

    KvWorkToken w;
    if (!LoopRegister(c, tokens[first - 1].line, depth + 1, &w)) return count;
    u32 top = c->code.size;
    semi = FindSemicolon(c, tokens, first + 1, close);
    if (c->error) return count;
    u32 second = static_cast<u32>(semi);
    KvCompiler::RecordLine(c, tokens[second - 1].line);
    KvWorkToken condition;
    if (!Condition(c, tokens, first + 1, second, depth + 3, line, u"'for' conditional clause evaluates to a '%s' type",
                   &condition)) {
        return count;
    }
    u32 exit = LoopTest(c, line, &w, &condition, depth);
    u32 p = Body(c, tokens, count, close + 1, depth + 2, line, u"Expected 'for' statement body");
    if (c->error) return count;
    KvCompiler::RecordLine(c, tokens[p - 1].line);
    // The step stands before the body in the text but is compiled after it, so that it runs at the
    // end of each pass, just ahead of the jump back.
    CompileParts(c, tokens, second + 1, close, depth + 2, false);
    if (c->error) return count;
    c->emitLine = line;
    return CloseLoop(c, tokens, p, top, exit, depth);
}

// ---- break and return ----

// break ;
u32 CompileBreak(KvCompiler* c, const KvToken* tokens, u32 count, u32 i) {
    u32 line = tokens[i].line;
    KvCompiler::RecordLine(c, line);
    KvLoopRecord* loop = TopLoop(c);
    if (loop == nullptr) {
        KvCompiler::Error(c, line, u"'break' unexpected");
        return count;
    }
    if (i + 1 >= count || !IsOperator(tokens[i + 1], Op::Semicolon)) {
        KvCompiler::Error(c, line, u"Invalid 'break' syntax");
        return count;
    }
    c->emitLine = line;
    // The release code must come before the jump, which would skip it otherwise. Scopes outside
    // the record's depth, such as the one holding a loop's register w, are left for the code at
    // the jump's target.
    KvCompiler::ReleaseScopes(c, loop->depth);
    u32 at = KvCompiler::EmitJump(c);
    KvBreakJump jump = {at, c->code.size};
    // The target is unknown until the loop or switch ends, so the jump's offset is kept for
    // PopLoop. The top record is fetched again after the emitting calls.
    KvCompiler::BufferAppend(&TopLoop(c)->breaks, &jump, sizeof jump);
    return i + 2;
}

// return [expression] ;
u32 CompileReturn(KvCompiler* c, const KvToken* tokens, u32 count, u32 i, u32 depth) {
    u32 line = tokens[i].line;
    if (i + 1 >= count) {
        KvCompiler::Error(c, line, u"Unexpected 'return' at end of stream");
        return count;
    }
    i32 found = FindSemicolon(c, tokens, i + 1, count);
    if (c->error) return count;
    u32 semi = static_cast<u32>(found);
    KvCompiler::RecordLine(c, tokens[semi].line);
    // A negative hiddenReturn means the script returns nothing, and a bare 'return;' is then the
    // valid form. Otherwise a value is required.
    if (c->hiddenReturn < 0) {
        if (semi > i + 1) {
            KvCompiler::Error(c, line, u"Not expecting a return value");
            return count;
        }
    } else {
        if (semi == i + 1) {
            KvCompiler::Error(c, line, u"Missing return value");
            return count;
        }
        KvWorkToken value;
        KvCompiler::CompileExpression(c, tokens + i + 1, semi - i - 1, &value, depth + 2, tokens[semi].line);
        if (c->error) return count;
        if (TokenType(value) != c->returnType) {
            KvCompiler::Error(c, line, u"Return value is a '%s' type, expected a '%s' type",
                              ScriptTypeName(TokenType(value)), ScriptTypeName(c->returnType));
            return count;
        }
        // Builds the three tokens of 'hidden = value' and compiles them as a normal assignment, so
        // the ordinary copy code for the type is used. The hidden variable is named by its symbol
        // index.
        KvWorkToken assign[3];
        assign[0] = KvWorkToken{u"", line, KvTokenKind::Value, c->hiddenReturn, static_cast<u32>(c->returnType)};
        assign[1] = KvCompiler::OperatorToken(Op::Assign, line);
        assign[2] = value;
        KvCompiler::CompileExpression(c, assign, 3, nullptr, depth + 1, line);
        if (c->error) return count;
        c->returnRegister = c->symbols[c->hiddenReturn].runCount != 0
                                ? static_cast<i32>(c->symbols[c->hiddenReturn].inlineRuns[0].reg)
                                : 0;
    }
    c->emitLine = line;
    KvCompiler::EmitReturn(c);
    return semi + 1;
}

// ---- switch and its labels ----

// Writes the switch instruction in front of the body compiled from `start`.
// Labels that do not fit one instruction's length byte go into further switch
// instructions right after it: a value no record matches falls through to the
// next one, and the default label sits in the last.
void InsertSwitch(KvCompiler* c, u32 start, T type, const KvPath* value, const KvSwitchCase* cases, u32 caseCount,
                  u32 line) {
    // Eight fixed bytes and the path come before the records. With a 2-byte path that is 10, which
    // leaves room for (255 - 10) / 16 = 15 records. A longer path lowers the number, and one over
    // 247 bytes gives 0 instead of letting the subtraction wrap.
    u32 fixedAndPath = 8 + value->length;
    u32 room = fixedAndPath <= KvScriptCode::kMaxInstructionLength
                   ? (KvScriptCode::kMaxInstructionLength - fixedAndPath) / KvScriptCode::kCaseRecordBytes
                   : 0;
    KvSwitchCase ordered[256 + 1];
    u32 count = 0;
    bool single = caseCount <= room;
    if (!single && room == 0) {
        KvCompiler::Error(c, line, u"Instruction length limit exceeded");
        return;
    }
    // A label takes three tokens at least, so a switch holds at most 341 labels.
    KvSwitchCase* list = caseCount <= 256 ? ordered : static_cast<KvSwitchCase*>(KvCompiler::Alloc(caseCount * 16));
    if (single) {
        if (caseCount != 0) std::memcpy(list, cases, caseCount * sizeof(KvSwitchCase));
        count = caseCount;
    } else {
        // The default must come last once the labels are split: in an earlier instruction it would
        // catch values whose records stand in a later one. The other labels keep their order.
        for (u32 k = 0; k < caseCount; ++k) {
            if (!cases[k].isDefault) list[count++] = cases[k];
        }
        for (u32 k = 0; k < caseCount; ++k) {
            if (cases[k].isDefault) list[count++] = cases[k];
        }
    }
    // Rounded up: 20 cases and a default, with room for 15, take two instructions of 15 and 6
    // records, 2 * 10 + 21 * 16 = 356 bytes in all. An unsplit switch takes one instruction even
    // with no label at all.
    u32 instructions = single ? 1 : (count + room - 1) / room;
    if (instructions == 0) instructions = 1;
    u32 total = instructions * fixedAndPath + count * KvScriptCode::kCaseRecordBytes;

    KvOpcode op = type == T::Int ? KvOpcode::SwitchInt : type == T::Float ? KvOpcode::SwitchFloat
                                                                          : KvOpcode::SwitchString;
    u8* bytes = static_cast<u8*>(KvCompiler::Alloc(total));
    u32 at = 0;
    u32 next = 0;
    for (u32 j = 0; j < instructions; ++j) {
        u32 inThis = single ? count : (count - next < room ? count - next : room);
        u32 length = fixedAndPath + inThis * KvScriptCode::kCaseRecordBytes;
        u8* p = bytes + at;
        p[0] = static_cast<u8>(op);
        p[1] = static_cast<u8>(length);
        // Bytes 2 and 3 are the operand pair {offset 0, count}: the path starts right after the
        // fixed part.
        p[2] = 0;
        p[3] = static_cast<u8>(value->length);
        WriteCodeU32(p + 4, inThis);
        std::memcpy(p + 8, value->bytes, value->length);
        u8* record = p + fixedAndPath;
        u32 instructionEnd = start + at + length;
        for (u32 k = 0; k < inThis; ++k) {
            KvSwitchCase rec = list[next + k];
            // The label's offset was taken before the insertion, so it moves by total and is then
            // counted from the end of this instruction. With start 100 and total 356, a label at
            // 108 moves to 464; the first instruction ends at 350 and stores 114, the second ends
            // at 456 and stores 8.
            rec.target = static_cast<i32>(static_cast<u32>(rec.target) + total - instructionEnd);
            std::memcpy(record + k * KvScriptCode::kCaseRecordBytes, &rec, sizeof rec);
        }
        next += inThis;
        at += length;
    }
    // Goes in front of the jump that CompileSwitch emitted at start, so a value that matches no
    // record runs on into that jump.
    KvCompiler::BufferInsert(&c->code, start, bytes, total);
    KvCompiler::Free(bytes);
    if (list != ordered) KvCompiler::Free(list);
}

// Moves every recorded code offset past `start` by `shift`.
void ShiftOffsets(KvCompiler* c, u32 start, u32 shift) {
    // An offset equal to start stays, because it names the switch itself, whose first byte is now
    // the inserted instruction. Relative jumps inside the body need no change, as both of their
    // ends move together.
    i32* lines = reinterpret_cast<i32*>(c->lineTable.data);
    for (u32 k = 0; k < c->lineTable.size / 4; ++k) {
        if (lines[k] > static_cast<i32>(start)) lines[k] += static_cast<i32>(shift);
    }
    u32* jumps = reinterpret_cast<u32*>(c->returnJumps.data);
    for (u32 k = 0; k < c->returnJumps.size / 4; ++k) {
        if (jumps[k] > start) jumps[k] += shift;
    }
    KvScriptLocal* locals = reinterpret_cast<KvScriptLocal*>(c->locals.data);
    for (u32 k = 0; k < c->locals.size / sizeof(KvScriptLocal); ++k) {
        if (locals[k].begin > start) locals[k].begin += shift;
        if (locals[k].end >= 0 && locals[k].end > static_cast<i32>(start)) locals[k].end += static_cast<i32>(shift);
    }
}

// switch ( value ) { body }
u32 CompileSwitch(KvCompiler* c, const KvToken* tokens, u32 count, u32 i, u32 depth) {
    u32 line = tokens[i].line;
    i32 found = HeaderClose(c, tokens, count, i, u"Expected '(' after 'switch'");
    if (c->error) return count;
    u32 close = static_cast<u32>(found);
    if (close + 1 >= count || !IsOperator(tokens[close + 1], Op::OpenBrace)) {
        KvCompiler::Error(c, line, u"Expected '{' after 'switch' statement");
        return count;
    }
    if (close == i + 2) {
        KvCompiler::Error(c, line, u"Empty 'switch' statement");
        return count;
    }
    KvCompiler::RecordLine(c, tokens[close - 1].line);
    KvWorkToken value;
    KvCompiler::CompileExpression(c, tokens + i + 2, close - i - 2, &value, depth + 2, tokens[close].line);
    if (c->error) return count;
    T type = TokenType(value);
    if (type != T::Int && type != T::Float && type != T::String) {
        KvCompiler::Error(c, line, u"Invalid type for 'switch': '%s'", ScriptTypeName(type));
        return count;
    }
    u32 start = c->code.size;
    c->emitLine = line;
    // Becomes the way out when no label matches. Its target is set after the body is compiled, and
    // its 8 bytes keep the body's offsets above start, as ShiftOffsets requires.
    KvCompiler::EmitJump(c);
    PushLoop(c, depth + 2);
    // The live-symbol count at this point is what LabelAllowed compares with at each label.
    KvSwitchRecord record = {type, KvByteBuffer{}, KvCompiler::LiveSymbolCount(c), 0};
    KvCompiler::BufferAppend(&c->switches, &record, sizeof record);
    u32 open = close + 1;
    if (open + 1 >= count) {
        KvCompiler::Error(c, line, u"Expected 'switch' statement body");
        return count;
    }
    found = KvCompiler::FindMatching(c, tokens, open, count, Op::CloseBrace);
    if (c->error) return count;
    u32 closeBrace = static_cast<u32>(found);
    KvCompiler::CompileStatements(c, tokens + open + 1, closeBrace - open - 1, -1, depth + 2);
    if (c->error) return count;

    KvSwitchRecord* top = TopSwitch(c);
    // The buffer is taken over from the record before the record is popped, and freed below even
    // if InsertSwitch fails.
    KvByteBuffer cases = top->cases;
    c->switches.size -= sizeof(KvSwitchRecord);
    u32 before = c->code.size;
    InsertSwitch(c, start, type, KvCompiler::PathOf(c, &value), reinterpret_cast<const KvSwitchCase*>(cases.data),
                 cases.size / sizeof(KvSwitchCase), line);
    KvCompiler::BufferFree(&cases);
    if (c->error) return count;
    u32 shift = c->code.size - before;
    // Patched after the insertion, at the jump's new place start + shift. The breaks follow with
    // the same shift, then the recorded offsets. EndStatement comes last, because the offsets it
    // records are final and must not be shifted.
    KvCompiler::PatchJump(c, start + shift, c->code.size);
    PopLoop(c, c->code.size, shift);
    ShiftOffsets(c, start, shift);
    return EndStatement(c, tokens, closeBrace + 1, depth);
}

bool LabelAllowed(KvCompiler* c, u32 line, const char16_t* unexpected, const char16_t* skipped) {
    KvSwitchRecord* sw = TopSwitch(c);
    if (sw == nullptr) {
        KvCompiler::Error(c, line, unexpected);
        return false;
    }
    // A jump to this label would skip the set-up of anything declared since the switch began: with
    // 2 live symbols at the switch and 3 here, the label is refused.
    if (KvCompiler::LiveSymbolCount(c) != sw->liveSymbols) {
        KvCompiler::Error(c, line, skipped);
        return false;
    }
    return true;
}

// case literal :
u32 CompileCase(KvCompiler* c, const KvToken* tokens, u32 count, u32 i) {
    u32 line = tokens[i].line;
    if (!LabelAllowed(c, line, u"'case' unexpected", u"Resource allocation is skipped by 'case' label")) return count;
    KvSwitchRecord* sw = TopSwitch(c);
    u32 k = i + 1;
    bool negative = false;
    // The minus is a token of its own, so '-5' arrives as two tokens. It is accepted here if a
    // literal and the colon follow, and k then moves on to the literal.
    if ((sw->valueType == T::Int || sw->valueType == T::Float) && k + 2 < count &&
        IsOperator(tokens[k], Op::Subtract) && tokens[k + 1].kind == KvTokenKind::Literal &&
        IsOperator(tokens[k + 2], Op::Colon)) {
        negative = true;
        ++k;
    }
    if (k + 1 >= count || !IsOperator(tokens[k + 1], Op::Colon)) {
        KvCompiler::Error(c, line, u"Invalid 'case' syntax");
        return count;
    }
    const KvToken& literal = tokens[k];
    if (literal.kind != KvTokenKind::Literal || TokenType(literal) != sw->valueType) {
        KvCompiler::Error(c, line, u"Expecting '%s' literal for case", ScriptTypeName(sw->valueType));
        return count;
    }
    KvSwitchCase rec = {};
    if (sw->valueType == T::Int) {
        u32 v = KvCompiler::ReadIntLiteral(literal.text);
        // Unsigned negation wraps, so -1 is stored as 0xFFFFFFFF and no signed overflow can occur.
        rec.value[0] = negative ? 0u - v : v;
    } else if (sw->valueType == T::Float) {
        KvFixed v = FixedParse(literal.text);
        if (negative) v = FixedNeg(v);
        rec.value[0] = static_cast<u32>(v.whole);
        rec.value[1] = v.fraction;
    } else {
        u32 length = static_cast<u32>(LengthW(literal.text));
        // The literal's text still has its quotes: of a text of 4 units, 2 are stored, starting at
        // the second. A text shorter than 2 units gives length 0 instead of wrapping.
        rec.value[0] = KvCompiler::AddStringConstant(c, literal.text + 1, length >= 2 ? length - 2 : 0);
        sw = TopSwitch(c);
    }
    const KvSwitchCase* existing = reinterpret_cast<const KvSwitchCase*>(sw->cases.data);
    for (u32 e = 0; e < sw->cases.size / sizeof(KvSwitchCase); ++e) {
        // A default record holds zero words and would otherwise clash with 'case 0'.
        if (existing[e].isDefault) continue;
        // For strings word 0 is the constant's byte offset, so offsets are compared here, not
        // texts. Floats need both words: 1.25 and 1.5 share the whole part.
        bool same = existing[e].value[0] == rec.value[0] &&
                    (sw->valueType != T::Float || existing[e].value[1] == rec.value[1]);
        if (same) {
            KvCompiler::Error(c, line, u"Duplicate case label");
            return count;
        }
    }
    rec.isDefault = 0;
    // An absolute code offset for now; InsertSwitch turns it into a distance. The label itself
    // emits no code, so the statements before it run on into those after it.
    rec.target = static_cast<i32>(c->code.size);
    KvCompiler::BufferAppend(&sw->cases, &rec, sizeof rec);
    return k + 2;
}

// default :
u32 CompileDefault(KvCompiler* c, const KvToken* tokens, u32 count, u32 i) {
    u32 line = tokens[i].line;
    if (!LabelAllowed(c, line, u"'default' unexpected", u"Resource allocation is skipped by 'default' label")) {
        return count;
    }
    KvSwitchRecord* sw = TopSwitch(c);
    if (i + 1 >= count || !IsOperator(tokens[i + 1], Op::Colon)) {
        KvCompiler::Error(c, line, u"Invalid 'default' syntax");
        return count;
    }
    if (sw->hasDefault) {
        KvCompiler::Error(c, line, u"Duplicate default label");
        return count;
    }
    sw->hasDefault = 1;
    KvSwitchCase rec = {{0, 0}, 1, static_cast<i32>(c->code.size)};
    KvCompiler::BufferAppend(&sw->cases, &rec, sizeof rec);
    return i + 2;
}

}  // namespace

// A line keeps the offset of its first code; of several lines that begin at
// the same offset only the last one keeps it.
void KvCompiler::RecordLine(KvCompiler* c, u32 line) {
    if (c->error) return;
    i32 here = static_cast<i32>(c->code.size);
    while (c->lineTable.size / 4 <= line) {
        i32 none = -1;
        BufferAppend(&c->lineTable, &none, 4);
    }
    i32* entries = reinterpret_cast<i32*>(c->lineTable.data);
    if (entries[line] == -1 || entries[line] > here) entries[line] = here;
    for (u32 k = line; k-- > 0;) {
        if (entries[k] != here) break;
        entries[k] = -1;
    }
}

// Returns the number of tokens used, or count after an error. A negative limit takes the whole
// range. Blocks and the bodies of if, loops and switch come back here with a greater depth, and
// each call that succeeds closes its own depth at the end.
u32 KvCompiler::CompileStatements(KvCompiler* c, const KvToken* tokens, u32 count, i32 limit, u32 depth) {
    u32 pos = 0;
    i32 done = 0;
    while (!c->error && pos < count && (limit < 0 || done < limit)) {
        const KvToken& t = tokens[pos];
        c->emitLine = t.line;
        if (IsOperator(t, Op::OpenBrace)) {
            i32 close = FindMatching(c, tokens, pos, count, Op::CloseBrace);
            if (c->error) break;
            CompileStatements(c, tokens + pos + 1, static_cast<u32>(close) - pos - 1, -1, depth + 1);
            pos = static_cast<u32>(close) + 1;
        } else if (t.kind == KvTokenKind::TypeName) {
            i32 semi = FindSemicolon(c, tokens, pos, count);
            if (c->error) break;
            CompileDeclaration(c, tokens, pos, static_cast<u32>(semi), depth);
            pos = static_cast<u32>(semi) + 1;
        } else if (t.kind != KvTokenKind::Keyword) {
            i32 semi = FindSemicolon(c, tokens, pos, count);
            if (c->error) break;
            RecordLine(c, tokens[semi].line);
            CompileExpression(c, tokens + pos, static_cast<u32>(semi) - pos, nullptr, depth + 1, tokens[semi].line);
            pos = static_cast<u32>(semi) + 1;
        } else {
            switch (static_cast<KvKeyword>(t.id)) {
            case KvKeyword::If:
                pos = CompileIf(c, tokens, count, pos, depth);
                break;
            case KvKeyword::While:
                pos = CompileWhile(c, tokens, count, pos, depth);
                break;
            case KvKeyword::For:
                pos = CompileFor(c, tokens, count, pos, depth);
                break;
            case KvKeyword::Break:
                pos = CompileBreak(c, tokens, count, pos);
                break;
            case KvKeyword::Return:
                pos = CompileReturn(c, tokens, count, pos, depth);
                break;
            case KvKeyword::Switch:
                pos = CompileSwitch(c, tokens, count, pos, depth);
                break;
            case KvKeyword::Case:
                pos = CompileCase(c, tokens, count, pos);
                break;
            case KvKeyword::Default:
                pos = CompileDefault(c, tokens, count, pos);
                break;
            case KvKeyword::Else:
                // An else that follows no if body.
                Error(c, t.line, u"'else' unexpected");
                break;
            }
        }
        ++done;
    }
    if (c->error) return count;
    CloseScope(c, depth);
    // The nested calls in this file pass a depth of 1 or more, so depth 0 marks the outermost
    // call, the one that ends the unit.
    if (depth == 0) {
        RecordLine(c, c->currentLine);
        EmitEnd(c);
    }
    return pos;
}

// True when every path from start reaches SetResult. A path that comes back to
// code already visited counts as returning.
bool KvCompiler::AllPathsReturn(KvCompiler* c, u8* visited, u32 start) {
    const u8* code = c->code.data;
    u32 pc = start;
    while (pc < c->code.size) {
        // This works because a branch that failed has already made the whole check false, and a
        // closed loop does not run off the end. visited needs one zeroed byte per code byte and is
        // shared by the recursive calls.
        if (visited[pc]) return true;
        visited[pc] = 1;
        KvOpcode op = static_cast<KvOpcode>(code[pc]);
        u32 length = code[pc + 1];
        if (length < 2) return false;
        switch (op) {
        case KvOpcode::SetResult:
            return true;
        case KvOpcode::JumpIfFalse: {
            u32 target = pc + length + static_cast<u32>(ReadCodeI32(code + pc + 4));
            return AllPathsReturn(c, visited, pc + length) && AllPathsReturn(c, visited, target);
        }
        case KvOpcode::Jump:
            // Backward distances are negative and come out right through unsigned wrap: 78 + 8 -
            // 46 gives 40.
            pc = pc + length + static_cast<u32>(ReadCodeI32(code + pc + 4));
            continue;
        case KvOpcode::SwitchInt:
        case KvOpcode::SwitchFloat:
        case KvOpcode::SwitchString: {
            u32 caseCount = ReadCodeU32(code + pc + 4);
            // The path varies in length, so the records are found by counting back from the end of
            // the instruction.
            u32 records = pc + length - caseCount * KvScriptCode::kCaseRecordBytes;
            bool hasDefault = false;
            for (u32 k = 0; k < caseCount; ++k) {
                KvSwitchCase rec;
                std::memcpy(&rec, code + records + k * KvScriptCode::kCaseRecordBytes, sizeof rec);
                if (!AllPathsReturn(c, visited, pc + length + static_cast<u32>(rec.target))) return false;
                hasDefault = hasDefault || rec.isDefault;
            }
            // With a default, control cannot run on past the instruction. Without one, the check
            // goes on behind it, at the next part of a split switch or at the jump for no match.
            if (hasDefault) return true;
            pc += length;
            continue;
        }
        default:
            pc += length;
            continue;
        }
    }
    return false;
}
