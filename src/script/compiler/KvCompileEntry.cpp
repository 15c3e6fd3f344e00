// Compiler entry: sets up the working state, runs the passes over one body,
// packs the finished code unit and frees every working table.

#include "script/compiler/KvCompilerState.h"

#include <cstdarg>
#include <cstring>

#include "core/KvHeap.h"
#include "core/KvString.h"

namespace {

// The one working state; compilations run one at a time on the main thread.
KvCompiler g_compiler;

// Symbol records the table starts with; it doubles from there.
constexpr u32 kFirstSymbols = 16;

// A null characters pointer means PoolIntern never put a name in this pool, so there is nothing to
// release.
void FreePool(KvStringPool* pool) {
    if (pool->characters != nullptr) KvStringPool::Free(pool);
}

// Runs at the end of every compilation, failed or not. The tokens, spare copies and fold texts go
// first because they can exist before the working tables do; the rest depends on tablesReady.
void FreeWorkingTables(KvCompiler* c) {
    KvCompiler::Free(c->tokens);
    c->tokens = nullptr;
    for (u32 i = 0; i < c->spareCount; ++i) KvCompiler::Free(c->spareCopies[i]);
    c->spareCount = 0;
    while (c->foldTexts != nullptr) {
        // The link is read before its block is freed, since it is stored inside that block.
        KvFoldTexts* next = c->foldTexts->next;
        KvCompiler::Free(c->foldTexts);
        c->foldTexts = next;
    }
    // An error while lexing or classifying gets here before CreateWorkingTables has run, so
    // nothing below has been created yet.
    if (!c->tablesReady) return;
    // Walks the whole capacity and not just the records in use. Records never taken are still
    // cleared, so their moreRuns is null and Free ignores it.
    for (u32 i = 0; i < c->symbolCapacity; ++i) KvCompiler::Free(c->symbols[i].moreRuns);
    KvCompiler::Free(c->symbols);
    c->symbols = nullptr;
    KvCompiler::BufferFree(&c->code);
    KvCompiler::BufferFree(&c->strings);
    KvCompiler::BufferFree(&c->unitParams);
    FreePool(&c->characterNames);
    FreePool(&c->soundNames);
    FreePool(&c->tableNames);
    FreePool(&c->extraNames);
    FreePool(&c->debugNames);
    KvCompiler::BufferFree(&c->lineTable);
    KvCompiler::BufferFree(&c->locals);
    KvCompiler::BufferFree(&c->returnJumps);
    // Loop and switch records left behind by an error still own their lists.
    KvLoopRecord* loops = reinterpret_cast<KvLoopRecord*>(c->loops.data);
    // The break lists must go before the loops buffer, because the records that point to them live
    // in that buffer. The switch records below follow the same order.
    for (u32 i = 0; i < c->loops.size / sizeof(KvLoopRecord); ++i) KvCompiler::BufferFree(&loops[i].breaks);
    KvSwitchRecord* switches = reinterpret_cast<KvSwitchRecord*>(c->switches.data);
    for (u32 i = 0; i < c->switches.size / sizeof(KvSwitchRecord); ++i) KvCompiler::BufferFree(&switches[i].cases);
    KvCompiler::BufferFree(&c->loops);
    KvCompiler::BufferFree(&c->switches);
    c->tablesReady = 0;
}

// Relies on CompileScript having cleared the whole state: the line table, locals, return jumps,
// loops and switches are not reset here, yet tablesReady covers them too.
void CreateWorkingTables(KvCompiler* c) {
    c->symbolCapacity = kFirstSymbols;
    c->symbols = static_cast<KvSymbol*>(KvCompiler::Alloc(kFirstSymbols * sizeof(KvSymbol)));
    // The records must start as zero, because FreeWorkingTables frees the moreRuns pointer of each
    // one, used or not.
    std::memset(c->symbols, 0, kFirstSymbols * sizeof(KvSymbol));
    std::memset(c->registers, 0, sizeof c->registers);
    c->code = KvByteBuffer{};
    c->strings = KvByteBuffer{};
    c->unitParams = KvByteBuffer{};
    // The five pools start empty and are created when a name first goes in.
    c->characterNames = KvStringPool{};
    c->soundNames = KvStringPool{};
    c->tableNames = KvStringPool{};
    c->extraNames = KvStringPool{};
    c->debugNames = KvStringPool{};
    c->tablesReady = 1;
}

// Declares the parameters in order, then the hidden return value.
void DeclareParams(KvCompiler* c) {
    for (u32 i = 0; i < c->paramCount; ++i) {
        if (i == KvScriptCode::kMaxParams) {
            KvCompiler::Error(c, 0, u"Too many params to function");
            return;
        }
        const KvCompileParam& p = c->params[i];
        // A failed allocation sets the error flag, so the register is not used until that flag has
        // been checked.
        i32 reg = KvCompiler::AllocRegisters(c, 0, p.type, KvScriptType::Void);
        if (c->error) return;
        // The implicit `me` stays bound to the running character: its
        // members are assignable, the parameter itself is not.
        bool isMe = p.fieldCode == KvParamField::Me;
        i32 symbol = KvCompiler::DeclareSymbol(c, p.name, p.type, 0, reg, isMe ? 0 : 1, 0);
        if (c->error) return;
        // Only the first `me` parameter is remembered, as meSymbol stays at -1 until one is found.
        if (isMe && c->meSymbol < 0) c->meSymbol = symbol;
        KvScriptParam record = {p.fieldCode, p.type, static_cast<u32>(reg)};
        KvCompiler::BufferAppend(&c->unitParams, &record, sizeof record);
    }
    if (c->returnType != KvScriptType::Void) {
        // Registers for the return value are taken after those of all parameters. For a Void body
        // this is skipped and hiddenReturn stays -1, which also turns off the check in
        // CompileScript that all paths return.
        i32 reg = KvCompiler::AllocRegisters(c, 0, c->returnType, KvScriptType::Void);
        if (c->error) return;
        c->hiddenReturn = KvCompiler::DeclareSymbol(c, u"", c->returnType, 0, reg, 1, 0);
    }
}

u8* CopySection(u8* at, const void* data, u32 bytes) {
    // An empty section may have a null data pointer, which must not be passed to memcpy even for
    // zero bytes.
    if (bytes != 0) std::memcpy(at, data, bytes);
    return at + bytes;
}

// Lays the unit out in one block: header, then the sections in block order.
void PackUnit(KvCompiler* c, u32 bodyStart) {
    u32 paramBytes = c->unitParams.size;
    // Pool lengths count 16-bit units, so a pool of length 5 takes 10 bytes. The unit header
    // stores the length in units, not bytes.
    u32 charBytes = static_cast<u32>(c->characterNames.length) * 2;
    u32 soundBytes = static_cast<u32>(c->soundNames.length) * 2;
    u32 tableBytes = static_cast<u32>(c->tableNames.length) * 2;
    u32 extraBytes = static_cast<u32>(c->extraNames.length) * 2;
    u32 debugBytes = static_cast<u32>(c->debugNames.length) * 2;
    // This sum must include exactly the sections copied below, or the copies would run past the
    // block. The order of the terms does not matter here. A new section has to be added in both
    // places.
    u32 size = KvScriptCode::kHeaderBytes + c->code.size + c->strings.size + paramBytes + charBytes + soundBytes +
               tableBytes + extraBytes + debugBytes + c->lineTable.size + c->locals.size;

    u8* block = static_cast<u8*>(KvHeap::Alloc(GeneralPool(), size, 1, KvAllocTag::Scripts, 4, 0));
    KvScriptCode* unit = reinterpret_cast<KvScriptCode*>(block);
    unit->registerCount = c->registerCount;
    unit->returnRegister = c->returnRegister;
    unit->returnType = c->returnType;
    unit->codeSize = c->code.size;
    unit->stringConstantSize = c->strings.size;
    unit->paramCount = paramBytes / sizeof(KvScriptParam);
    unit->characterNameLength = static_cast<u32>(c->characterNames.length);
    unit->soundNameLength = static_cast<u32>(c->soundNames.length);
    unit->tableNameLength = static_cast<u32>(c->tableNames.length);
    unit->extraNameLength = static_cast<u32>(c->extraNames.length);
    unit->lineCount = c->lineTable.size / 4;
    unit->breakpoints = nullptr;
    unit->localCount = c->locals.size / sizeof(KvScriptLocal);
    unit->bodyStart = bodyStart;

    // Each section pointer takes the running position before its data is copied, so an empty
    // section points to where the next one begins. No padding is added between sections.
    u8* at = block + KvScriptCode::kHeaderBytes;
    unit->code = at;
    at = CopySection(at, c->code.data, c->code.size);
    unit->stringConstants = at;
    at = CopySection(at, c->strings.data, c->strings.size);
    unit->params = at;
    at = CopySection(at, c->unitParams.data, paramBytes);
    unit->characterNames = at;
    at = CopySection(at, c->characterNames.characters, charBytes);
    unit->soundNames = at;
    at = CopySection(at, c->soundNames.characters, soundBytes);
    unit->lineTable = at;
    at = CopySection(at, c->lineTable.data, c->lineTable.size);
    unit->debugNames = at;
    at = CopySection(at, c->debugNames.characters, debugBytes);
    unit->locals = at;
    at = CopySection(at, c->locals.data, c->locals.size);
    unit->tableNames = at;
    at = CopySection(at, c->tableNames.characters, tableBytes);
    unit->extraNames = at;
    at = CopySection(at, c->extraNames.characters, extraBytes);

    // The unit is handed over to the caller through the result; FreeWorkingTables does not touch
    // it.
    c->result->code = unit;
    c->result->codeSize = size;
}

}  // namespace

// ---- Errors and working memory ----

void KvCompiler::Error(KvCompiler* c, u32 line, const char16_t* format, ...) {
    // Only the first error is kept, so a follow-up error cannot overwrite its message or line.
    if (c->error) return;
    c->error = 1;
    char16_t text[kMessageUnits];
    va_list args;
    va_start(args, format);
    FormatArgsW(text, kMessageUnits, format, args);
    va_end(args);
    c->result->errorFlag = 1;
    c->result->errorLine = line;
    FormatW(c->result->message, kMessageUnits, u"(Ln %d) Error: %s", static_cast<i32>(line) + 1, text);
}

void* KvCompiler::Alloc(u32 bytes) {
    return KvHeap::Alloc(GeneralPool(), bytes, 1, KvAllocTag::Scripts, 4, 0);
}

void KvCompiler::Free(void* p) {
    if (p != nullptr) KvHeap::FreePtr(GeneralPool(), p);
}

// The capacity starts at 1 byte and doubles until the bytes fit; the new
// block is cleared and the old contents copied over.
void KvCompiler::BufferAppend(KvByteBuffer* buffer, const void* bytes, u32 count) {
    // The sum is made in 64 bits so that it cannot wrap around and appear to fit.
    if (static_cast<u64>(buffer->size) + count <= buffer->capacity) {
        if (count != 0) std::memcpy(buffer->data + buffer->size, bytes, count);
        buffer->size += count;
        return;
    }
    BufferInsert(buffer, buffer->size, bytes, count);
}

// Opens a gap at byte offset at, which must not exceed the size. Everything from there on moves up
// by count, so offsets callers hold into that part become stale, and growing also invalidates
// pointers into the data.
void KvCompiler::BufferInsert(KvByteBuffer* buffer, u32 at, const void* bytes, u32 count) {
    u64 needed = static_cast<u64>(buffer->size) + count;
    if (needed > buffer->capacity) {
        // A first block of 64 bytes saves the smallest doublings of every buffer.
        u64 capacity = buffer->capacity == 0 ? 64 : buffer->capacity;
        while (capacity < needed) capacity *= 2;
        // Checked before the capacity is narrowed to 32 bits. Doubling from 64 goes from
        // 0x40000000 straight to 0x80000000, so 0x40000000 is the largest capacity within the
        // limit.
        if (capacity > 0x7FFFFFFF) ReportPoolExhausted(GeneralPool());
        u8* data = static_cast<u8*>(KvHeap::Alloc(GeneralPool(), static_cast<u32>(capacity), 1, KvAllocTag::Scripts,
                                                  4, 1));
        if (buffer->size != 0) std::memcpy(data, buffer->data, buffer->size);
        // The old block is gone before the new bytes are copied in, so bytes must not point into
        // this same buffer.
        Free(buffer->data);
        buffer->data = data;
        buffer->capacity = static_cast<u32>(capacity);
    }
    // The two ranges can overlap, hence memmove. With size 10, at 4 and count 3, the six bytes
    // from offset 4 move to offset 7 and the size becomes 13.
    if (at < buffer->size) std::memmove(buffer->data + at + count, buffer->data + at, buffer->size - at);
    if (count != 0) std::memcpy(buffer->data + at, bytes, count);
    buffer->size += count;
}

// A slot for the text of a folded literal; it lives until the working tables are freed.
char16_t* KvCompiler::NewFoldText(KvCompiler* c) {
    // Only the newest block has free slots; the 33rd request starts a second block. Blocks are
    // never moved or resized, so texts handed out earlier stay valid for the working tokens that
    // refer to them.
    if (c->foldTexts == nullptr || c->foldTexts->used == KvFoldTexts::kSlots) {
        KvFoldTexts* block = static_cast<KvFoldTexts*>(Alloc(sizeof(KvFoldTexts)));
        block->next = c->foldTexts;
        block->used = 0;
        c->foldTexts = block;
    }
    return c->foldTexts->text[c->foldTexts->used++];
}

u32 KvCompiler::PoolIntern(KvStringPool* pool, const char16_t* text) {
    if (pool->characters == nullptr) KvStringPool::Init(pool);
    return KvStringPool::Intern(pool, text, -1);
}

void KvCompiler::BufferFree(KvByteBuffer* buffer) {
    Free(buffer->data);
    *buffer = KvByteBuffer{};
}

// The smallest kept copy that holds count tokens, else a new block.
KvWorkToken* KvCompiler::TakeTokenCopy(KvCompiler* c, u32 count, u32* capacity) {
    // With kept capacities of 16, 64 and 32 tokens, a request for 20 picks the 32, leaving the
    // larger copy for a longer expression.
    i32 best = -1;
    for (u32 i = 0; i < c->spareCount; ++i) {
        if (c->spareCapacity[i] >= count && (best < 0 || c->spareCapacity[i] < c->spareCapacity[best])) {
            best = static_cast<i32>(i);
        }
    }
    if (best < 0) {
        *capacity = count < 16 ? 16 : count;
        // The tokens are not initialised here. The caller keeps the returned capacity, since
        // ReturnTokenCopy needs it to file the copy for reuse.
        return static_cast<KvWorkToken*>(Alloc(*capacity * sizeof(KvWorkToken)));
    }
    KvWorkToken* copy = c->spareCopies[best];
    *capacity = c->spareCapacity[best];
    // The last entry fills the gap, so the list stays dense but loses its order. If the chosen
    // entry was the last one, it is merely copied onto itself.
    --c->spareCount;
    c->spareCopies[best] = c->spareCopies[c->spareCount];
    c->spareCapacity[best] = c->spareCapacity[c->spareCount];
    return copy;
}

void KvCompiler::ReturnTokenCopy(KvCompiler* c, KvWorkToken* copy, u32 capacity) {
    // At most kSpareCopies copies are kept; a further one is freed at once.
    if (c->spareCount == kSpareCopies) {
        Free(copy);
        return;
    }
    c->spareCopies[c->spareCount] = copy;
    c->spareCapacity[c->spareCount] = capacity;
    ++c->spareCount;
}

// ---- Entry ----

KvCompileParam CompileParam(const char16_t* name, KvScriptType type, KvParamField field) {
    // Clearing first also zeroes the part of the name array behind the text.
    KvCompileParam p = {};
    CopyW(p.name, name, 64);
    p.type = type;
    p.fieldCode = field;
    return p;
}

void CompileScript(KvCompileResult* result, const char16_t* source, const KvCompileParam* params, u32 paramCount,
                   const KvScriptVariable* variables, u32 variableCount, const KvScriptFunction* functions,
                   u32 functionCount, KvScriptType returnType) {
    KvCompiler* c = &g_compiler;
    std::memset(result, 0, sizeof *result);
    // Sets every pointer to null and every count to zero, so FreeWorkingTables can run after a
    // failure at any step. The previous compilation's blocks must already have been freed, as
    // their pointers are lost here.
    std::memset(c, 0, sizeof *c);
    c->result = result;
    c->params = params;
    c->paramCount = paramCount;
    c->variables = variables;
    c->variableCount = variableCount;
    c->functions = functions;
    c->functionCount = functionCount;
    c->returnType = returnType;
    // Zero is a valid symbol or register index, so "none" has to be set to -1 after the clearing.
    c->hiddenReturn = -1;
    c->returnRegister = -1;
    c->meSymbol = -1;

    KvCompiler::LexSource(c, source != nullptr ? source : u"");
    if (!c->error) KvCompiler::ClassifyTokens(c);
    if (!c->error) {
        CreateWorkingTables(c);
        DeclareParams(c);
    }
    // BindParams is emitted ahead of the body, so it lies before bodyStart. Without parameters,
    // bodyStart is 0.
    if (!c->error && c->paramCount > 0) KvCompiler::EmitPlain(c, KvOpcode::BindParams);
    u32 bodyStart = c->code.size;
    if (!c->error) KvCompiler::CompileStatements(c, c->tokens, c->tokenCount, -1, 0);
    if (!c->error && c->hiddenReturn >= 0) {
        // One byte of scratch per byte of code, released right after the walk whatever its
        // outcome.
        u8* visited = static_cast<u8*>(KvHeap::Alloc(GeneralPool(), c->code.size, 1, KvAllocTag::Scripts, 4, 1));
        bool returns = KvCompiler::AllPathsReturn(c, visited, 0);
        KvCompiler::Free(visited);
        if (!returns) KvCompiler::Error(c, c->currentLine - 1, u"Not all control paths return a value");
    }
    if (!c->error) PackUnit(c, bodyStart);
    // Must follow PackUnit, which copies out of these tables. On an error the result still has the
    // null unit from the clearing above.
    FreeWorkingTables(c);
    c->result = nullptr;
}
