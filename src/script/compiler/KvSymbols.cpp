// Symbols and registers: every variable, parameter, temporary and derived
// value of the body with its scope depth and access path, and the 256 frame
// registers allocated in runs and shared by reference counts.

#include "script/compiler/KvCompilerState.h"

#include <cassert>
#include <cstring>

#include "core/KvNameHash.h"
#include "core/KvString.h"

namespace {

// A name is refused if it matches a script function, a builtin or a live symbol at whatever depth,
// so an inner scope cannot shadow an outer one. A name becomes usable again once CloseScope
// retires its symbol.
bool NameClashes(KvCompiler* c, const char16_t* name) {
    for (u32 i = 0; i < c->functionCount; ++i) {
        if (EqualW(c->functions[i].sig.name, name)) return true;
    }
    if (KvBuiltins::NameExists(name)) return true;
    return KvCompiler::FindSymbol(c, name) >= 0;
}

// First free record, doubling the table (new records cleared) when none is free.
i32 TakeFreeSymbol(KvCompiler* c) {
    // Starts at the firstFreeSymbol hint, which CloseScope lowers when it retires an earlier
    // record, so holes are refilled before the table is extended.
    for (u32 i = c->firstFreeSymbol; i < c->symbolsUsed; ++i) {
        if (!c->symbols[i].inUse) {
            c->firstFreeSymbol = i + 1;
            return static_cast<i32>(i);
        }
    }
    c->firstFreeSymbol = c->symbolsUsed + 1;
    if (c->symbolsUsed < c->symbolCapacity) return static_cast<i32>(c->symbolsUsed++);
    u32 capacity = c->symbolCapacity * 2;
    // Growth moves the whole table, so a KvSymbol pointer or reference taken before this call is
    // stale afterwards. Callers therefore keep indices and look records up again.
    KvSymbol* symbols = static_cast<KvSymbol*>(KvCompiler::Alloc(capacity * sizeof(KvSymbol)));
    std::memcpy(symbols, c->symbols, c->symbolCapacity * sizeof(KvSymbol));
    // ClearSymbol leaves moreRuns and runCapacity alone, and AddRun tests both, so new records
    // have to start with a null block and zero capacity.
    std::memset(symbols + c->symbolCapacity, 0, (capacity - c->symbolCapacity) * sizeof(KvSymbol));
    KvCompiler::Free(c->symbols);
    i32 index = static_cast<i32>(c->symbolCapacity);
    c->symbols = symbols;
    c->symbolCapacity = capacity;
    c->symbolsUsed = static_cast<u32>(index) + 1;
    return index;
}

// Resets every field; the name and path bytes past their ends are never read.
// A spare run block stays with the record for its next use.
void ClearSymbol(KvSymbol* s) {
    s->name[0] = 0;
    s->nameHash = 0;
    s->inUse = 0;
    s->type = KvScriptType::Void;
    s->path.length = 0;
    s->depth = 0;
    s->isVariable = 0;
    s->elementType = KvScriptType::Void;
    s->listCreationOffset = -1;
    s->localRecord = -1;
    s->runCount = 0;
}

KvRegisterRun* RunAt(KvSymbol* s, u32 i) {
    return i < KvSymbol::kInlineRuns ? &s->inlineRuns[i] : &s->moreRuns[i - KvSymbol::kInlineRuns];
}

// The first kInlineRuns entries live in the record itself and later ones in a heap block that
// grows to 4, 8, 16 and so on. Only the run is recorded here; the register's reference count is
// the caller's job.
void AddRun(KvSymbol* s, KvRegisterRun run) {
    if (s->runCount >= KvSymbol::kInlineRuns) {
        u32 extra = s->runCount - KvSymbol::kInlineRuns;
        if (s->moreRuns == nullptr || extra == s->runCapacity) {
            u32 capacity = s->runCapacity == 0 ? 4 : s->runCapacity * 2;
            KvRegisterRun* more = static_cast<KvRegisterRun*>(KvCompiler::Alloc(capacity * sizeof(KvRegisterRun)));
            if (extra != 0) std::memcpy(more, s->moreRuns, extra * sizeof(KvRegisterRun));
            KvCompiler::Free(s->moreRuns);
            s->moreRuns = more;
            s->runCapacity = capacity;
        }
    }
    *RunAt(s, s->runCount) = run;
    ++s->runCount;
}

// Copies the parent's runs into the symbol, each one more reference on its
// first register.
void ShareRuns(KvCompiler* c, i32 from, i32 to) {
    // Both records are looked up by index on every pass. The copied run keeps its type, which
    // ReleaseRegisters later needs to work out how many registers the run covers.
    for (u32 i = 0; i < c->symbols[from].runCount; ++i) {
        KvRegisterRun run = *RunAt(&c->symbols[from], i);
        AddRun(&c->symbols[to], run);
        ++c->registers[run.reg].refCount;
    }
}

bool PathAppend(KvCompiler* c, KvPath* path, const u8* bytes, u32 count) {
    // The limit is tested before copying, so a step that does not fit leaves the path as it was
    // and sets the compiler error instead.
    if (path->length + count > KvPath::kMaxBytes) {
        KvCompiler::Error(c, c->emitLine, u"Instruction length limit exceeded");
        return false;
    }
    std::memcpy(path->bytes + path->length, bytes, count);
    path->length += count;
    return true;
}

// A slot step carries a signed byte: longer moves are chained steps of at most 127.
void PathAppendSlots(KvCompiler* c, KvPath* path, u32 n) {
    // The body runs at least once, so n = 0 still writes one step of 0. With n = 300 the steps are
    // 127, 127 and 46, taking six path bytes.
    do {
        u32 step = n > static_cast<u32>(KvScriptCode::kMaxSlotStep) ? KvScriptCode::kMaxSlotStep : n;
        u8 bytes[2] = {static_cast<u8>(KvPathStep::Slot), static_cast<u8>(step)};
        if (!PathAppend(c, path, bytes, 2)) return;
        n -= step;
    } while (n != 0);
}

// Walks the slots of a value of this type and emits a release for those holding a list or a
// string. The lookup rewrites slotType in place, which is why both locals are set afresh for each
// k.
void EmitSlotReleases(KvCompiler* c, KvScriptType type, u32 first) {
    u32 n = ScriptTypeSlotCount(type);
    for (u32 k = 0; k < n; ++k) {
        KvScriptType slotType = type;
        KvScriptType slotElement = KvScriptType::Void;
        ScriptMemberLookup(k, &slotType, &slotElement);
        if (slotType == KvScriptType::List || slotType == KvScriptType::String) {
            KvCompiler::EmitReleaseValue(c, first + k, slotType);
        }
    }
}

}  // namespace

// Takes over the single reference that AllocRegisters put on reg, so no count is raised here. A
// negative reg gives a symbol without a run whose path starts at slot 0, and an empty name skips
// the clash test and the debug record.
i32 KvCompiler::DeclareSymbol(KvCompiler* c, const char16_t* name, KvScriptType type, u32 depth, i32 reg,
                              u32 isVariable, u32 line) {
    bool named = name[0] != 0;
    if (named && NameClashes(c, name)) {
        Error(c, line, u"Symbol '%s' already exists", name);
        return -1;
    }
    i32 index = TakeFreeSymbol(c);
    KvSymbol* s = &c->symbols[index];
    ClearSymbol(s);
    if (named) {
        // The name field holds 64 units including the terminator, so 63 characters is the longest
        // name accepted.
        if (LengthW(name) >= 64) {
            Error(c, line, u"Symbol length limit exceeded: '%s'", name);
            return -1;
        }
        CopyW(s->name, name, 64);
        s->nameHash = NameHash(name);
    }
    s->type = type;
    s->depth = depth;
    s->isVariable = isVariable;
    u32 first = reg < 0 ? 0 : static_cast<u32>(reg);
    PathAppendSlots(c, &s->path, first);
    if (c->error) return -1;
    // A type without slots has no run to keep alive.
    if (reg >= 0 && ScriptTypeSlotCount(type) != 0) AddRun(s, KvRegisterRun{first, type});
    // Set only once the path and the run are in place, so FindSymbol and CloseScope pass over a
    // declaration that failed earlier.
    s->inUse = 1;
    if (named) {
        // The record opens at the current code offset with end -1, meaning still open; CloseScope
        // fills in the end.
        KvScriptLocal local = {PoolIntern(&c->debugNames, name), c->code.size, -1, first, type};
        s->localRecord = static_cast<i32>(c->locals.size / sizeof(KvScriptLocal));
        BufferAppend(&c->locals, &local, sizeof local);
    }
    return index;
}

i32 KvCompiler::DeclareVariable(KvCompiler* c, const char16_t* name, KvScriptType type, u32 depth, u32 line) {
    // Taken before AllocRegisters because that call emits the list's NewValue at this offset.
    // SetListElementType later uses it to patch the element type, which is still Unestablished
    // here.
    u32 created = c->code.size;
    bool isList = type == KvScriptType::List;
    i32 reg = AllocRegisters(c, line, type, isList ? KvScriptType::Unestablished : KvScriptType::Void);
    if (c->error) return -1;
    i32 symbol = DeclareSymbol(c, name, type, depth, reg, 1, line);
    if (c->error) return -1;
    if (isList) {
        c->symbols[symbol].elementType = KvScriptType::Unestablished;
        c->symbols[symbol].listCreationOffset = static_cast<i32>(created);
    }
    return symbol;
}

i32 KvCompiler::FindSymbol(KvCompiler* c, const char16_t* name) {
    if (name[0] == 0) return -1;
    u32 hash = NameHash(name);
    // Comparing hashes first avoids most string compares, but EqualW still decides, since
    // different names can share a hash. Temporaries and derived symbols have an empty name and are
    // never found.
    for (u32 i = 0; i < c->symbolsUsed; ++i) {
        const KvSymbol& s = c->symbols[i];
        if (s.inUse && s.nameHash == hash && s.name[0] != 0 && EqualW(s.name, name)) return static_cast<i32>(i);
    }
    return -1;
}

// Copies the parent's path so that further steps can be appended without altering the parent. Runs
// are not copied; MakeMemberToken adds them with ShareRuns.
i32 KvCompiler::NewDerivedSymbol(KvCompiler* c, i32 parent, KvScriptType type, KvScriptType elementType, u32 depth) {
    i32 index = TakeFreeSymbol(c);
    KvSymbol* s = &c->symbols[index];
    ClearSymbol(s);
    s->type = type;
    s->elementType = elementType;
    s->depth = depth;
    s->isVariable = 1;
    // Read only after TakeFreeSymbol, which may have moved the table.
    const KvPath& from = c->symbols[parent].path;
    s->path.length = from.length;
    std::memcpy(s->path.bytes, from.bytes, from.length);
    s->inUse = 1;
    return index;
}

void KvCompiler::MakeMemberToken(KvCompiler* c, KvWorkToken* out, u32 line, i32 parent, KvScriptType type,
                                 KvScriptType elementType, u32 depth) {
    i32 index = NewDerivedSymbol(c, parent, type, elementType, depth);
    // The member reads through the parent's registers, so it holds its own references to them and
    // they stay allocated even if the parent is closed first.
    ShareRuns(c, parent, index);
    out->text = u"";
    out->line = line;
    out->kind = KvTokenKind::Value;
    out->id = index;
    out->info = static_cast<u32>(type);
}

void KvCompiler::MakeTempToken(KvCompiler* c, KvWorkToken* out, u32 line, KvScriptType type, KvScriptType elementType,
                               i32 reg, u32 depth) {
    i32 index = DeclareSymbol(c, u"", type, depth, reg, 0, line);
    if (c->error) return;
    c->symbols[index].elementType = elementType;
    out->text = u"";
    out->line = line;
    out->kind = KvTokenKind::Value;
    out->id = index;
    out->info = static_cast<u32>(type);
}

void KvCompiler::AppendSlotStep(KvCompiler* c, i32 symbol, u32 n) {
    PathAppendSlots(c, &c->symbols[symbol].path, n);
}

void KvCompiler::AppendDerefStep(KvCompiler* c, i32 symbol) {
    u8 step = static_cast<u8>(KvPathStep::Deref);
    PathAppend(c, &c->symbols[symbol].path, &step, 1);
}

void KvCompiler::AppendListIndexStep(KvCompiler* c, i32 listSymbol, i32 indexSymbol) {
    const KvPath& index = c->symbols[indexSymbol].path;
    // The third byte gives the length of the index path that follows, so the index's own steps are
    // embedded whole within the list's path.
    u8 head[3] = {static_cast<u8>(KvPathStep::ListItem), 0, static_cast<u8>(index.length)};
    KvPath* path = &c->symbols[listSymbol].path;
    if (!PathAppend(c, path, head, 3)) return;
    if (!PathAppend(c, path, index.bytes, index.length)) return;
    // The extended path now also reads the index's registers, so the list symbol must keep them
    // allocated for as long as it lives.
    ShareRuns(c, indexSymbol, listSymbol);
}

// Retires every live symbol at this depth or deeper, dropping one reference per run. Registers
// shared with a symbol of an outer scope survive with a lower count.
void KvCompiler::CloseScope(KvCompiler* c, u32 depth) {
    for (u32 i = 0; i < c->symbolsUsed; ++i) {
        KvSymbol* s = &c->symbols[i];
        if (!s->inUse || s->depth < depth) continue;
        if (s->localRecord >= 0) {
            // The end offset is taken before the releases below emit code, so the variable's range
            // stops ahead of its own cleanup.
            KvScriptLocal* local = reinterpret_cast<KvScriptLocal*>(c->locals.data) + s->localRecord;
            if (local->end == -1) local->end = static_cast<i32>(c->code.size);
        }
        for (u32 r = 0; r < s->runCount; ++r) {
            KvRegisterRun run = *RunAt(s, r);
            ReleaseRegisters(c, run.type, run.reg);
            s = &c->symbols[i];
        }
        s->inUse = 0;
        s->runCount = 0;
        if (i < c->firstFreeSymbol) c->firstFreeSymbol = i;
    }
}

// Emits the releases that leaving these scopes requires but changes no counts, symbols or
// registers, so compilation can go on inside them and CloseScope still does the real bookkeeping.
void KvCompiler::ReleaseScopes(KvCompiler* c, u32 depth) {
    for (u32 r = 0; r < KvScriptCode::kRegisterLimit; ++r) {
        if (!c->registers[r].inUse || c->registers[r].refCount == 0) continue;
        u32 held = 0;
        KvScriptType type = KvScriptType::Void;
        for (u32 i = 0; i < c->symbolsUsed; ++i) {
            KvSymbol* s = &c->symbols[i];
            if (!s->inUse || s->depth < depth) continue;
            for (u32 k = 0; k < s->runCount; ++k) {
                KvRegisterRun run = *RunAt(s, k);
                if (run.reg != r) continue;
                if (held == 0) type = run.type;
                ++held;
            }
        }
        // A value is released only if the scopes being left hold all of its references. With a
        // count of 2 and one holder in an outer scope, held is 1 and nothing is emitted.
        if (held == c->registers[r].refCount) EmitSlotReleases(c, type, r);
    }
}

// First-fit search for n adjacent free registers. It returns the first one with a count of 1, 0
// without allocating when the type has no slots, or -1 with an error set when no gap is wide
// enough.
i32 KvCompiler::AllocRegisters(KvCompiler* c, u32 line, KvScriptType type, KvScriptType elementType) {
    u32 n = ScriptTypeSlotCount(type);
    if (n == 0) return 0;
    u32 s = c->firstFreeRegister;
    for (;; ++s) {
        if (s + n > KvScriptCode::kRegisterLimit) {
            Error(c, line, u"Register space exhausted");
            return -1;
        }
        u32 k = 0;
        while (k < n && !c->registers[s + k].inUse) ++k;
        if (k == n) break;
        // Jumps to the register that blocked the run, and the loop's ++s then steps past it. With
        // 0 and 1 free, 2 taken and n = 3, the search goes from 0 straight to 3.
        s += k;
    }
    for (u32 k = 0; k < n; ++k) {
        KvScriptType slotType = type;
        KvScriptType slotElement = elementType;
        ScriptMemberLookup(k, &slotType, &slotElement);
        if (slotType == KvScriptType::List || slotType == KvScriptType::String ||
            slotType == KvScriptType::Character) {
            EmitNewValue(c, s + k, slotType, slotElement);
        }
        c->registers[s + k].inUse = 1;
    }
    c->registersInUse += n;
    // Only the first register of a run carries the count, so sharing and releasing must always
    // name that register.
    c->registers[s].refCount = 1;
    // If the run was placed further up, the gap below it was too small but is still free, so the
    // hint must stay there for narrower types.
    if (s == c->firstFreeRegister) {
        while (c->firstFreeRegister < KvScriptCode::kRegisterLimit && c->registers[c->firstFreeRegister].inUse) {
            ++c->firstFreeRegister;
        }
    }
    // A high-water mark: releasing registers does not lower it.
    if (s + n > c->registerCount) c->registerCount = s + n;
    return static_cast<i32>(s);
}

// Drops one reference, and only the last one emits the value releases and frees the registers. The
// type must be the one the run was allocated with, as it determines how many registers are freed.
void KvCompiler::ReleaseRegisters(KvCompiler* c, KvScriptType type, u32 first) {
    assert(c->registers[first].refCount > 0);
    if (c->registers[first].refCount == 0 || --c->registers[first].refCount != 0) return;
    EmitSlotReleases(c, type, first);
    u32 n = ScriptTypeSlotCount(type);
    for (u32 k = 0; k < n; ++k) c->registers[first + k].inUse = 0;
    c->registersInUse -= n;
    if (first < c->firstFreeRegister) c->firstFreeRegister = first;
}

u32 KvCompiler::LiveSymbolCount(const KvCompiler* c) {
    u32 live = 0;
    for (u32 i = 0; i < c->symbolsUsed; ++i) live += c->symbols[i].inUse;
    return live;
}

// Establishes a declared list's element type, in the symbol and in the
// element byte of the NewValue that creates it.
void KvCompiler::SetListElementType(KvCompiler* c, i32 symbol, KvScriptType elementType) {
    KvSymbol* s = &c->symbols[symbol];
    s->elementType = elementType;
    // An offset of -1 means no creating instruction was recorded, so only the symbol is updated.
    // Otherwise the already emitted instruction is patched in place at its fifth byte.
    if (s->listCreationOffset >= 0) {
        assert(static_cast<u32>(s->listCreationOffset) + 5 <= c->code.size);
        assert(c->code.data[s->listCreationOffset] == static_cast<u8>(KvOpcode::NewValue));
        c->code.data[s->listCreationOffset + 4] = static_cast<u8>(elementType);
    }
}
