// Script definitions: reading the script XML and compiling its bodies into
// one image, rebuilding a stored image's pointers, and the lookups and
// clean-up the host and the character code use.

#include "script/runtime/KvScriptDef.h"

#include "core/KvHeap.h"
#include "core/KvString.h"
#include "core/KvStringPool.h"
#include "gamedata/KvXmlDoc.h"
#include "script/runtime/KvScriptLog.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace {

using T = KvScriptType;

// These record sizes are the strides of the image: ImageBytes and BuildImage write with them and
// FixupPointers walks with them. Being sizeof values, they tie stored images to the struct
// layouts, so a field added to one of these structs makes images packed earlier unreadable.
constexpr u32 kVariableBytes = sizeof(KvScriptVariable);
constexpr u32 kStateBytes = sizeof(KvScriptState);
constexpr u32 kEventBytes = sizeof(KvScriptEvent);
constexpr u32 kHandlerBytes = sizeof(KvScriptHandler);
constexpr u32 kFunctionBytes = sizeof(KvScriptFunction);

// Rounds up to a multiple of 4: 5 gives 8, and 8 stays 8.
u32 RoundUp4(u32 bytes) {
    return (bytes + 3u) & ~3u;
}

void Raise(const char16_t* format, ...) {
    char16_t text[KvScriptDef::kMessageUnits];
    va_list args;
    va_start(args, format);
    FormatArgsW(text, KvScriptDef::kMessageUnits, format, args);
    va_end(args);
    // A hook takes the message in place of the log; it is not written to both.
    if (KvScriptDef::fatalHook != nullptr) {
        KvScriptDef::fatalHook(text);
    } else {
        KvScriptLog::Write(KvScriptLog::kError, text);
    }
}

// Working memory of a load: the General Pool's high end, cleared.
void* Work(u64 bytes) {
    // An empty array is a null pointer with a count of 0, which the loops over it never touch and
    // Unwork accepts.
    if (bytes == 0) return nullptr;
    if (bytes > 0xFFFFFFF0u) bytes = 0xFFFFFFF0u;   // cannot be met: the arena reports it
    return KvHeap::Alloc(GeneralPool(), static_cast<u32>(bytes), 1, KvAllocTag::Scripts, 4, 1);
}

void Unwork(void* p) {
    if (p != nullptr) KvHeap::FreePtr(GeneralPool(), p);
}

KvScriptType TypeOf(const char16_t* text) {
    return ScriptTypeFromName(text, true, nullptr);
}

// One load: the document, the working records (high end) and the pool.
struct Loader {
    const KvXmlNode* root;
    KvStringPool pool;
    const char16_t* scriptName;     // the `name` text, or the file path until it is read
    bool broken;                    // the file does not follow the format
    bool failed;                    // any failure, compile errors included
    KvScriptDef work;               // counts and working arrays
    u8* refused;                    // per function: more than seven parameters

    // ---- Reading ----

    void Fail(const char16_t* format, ...) {
        // Only the first format error is reported. Once broken is set, Need returns null without a
        // message, so the errors that follow from the first stay silent.
        if (broken) return;
        broken = true;
        failed = true;
        char16_t what[KvScriptDef::kMessageUnits];
        va_list args;
        va_start(args, format);
        FormatArgsW(what, KvScriptDef::kMessageUnits, format, args);
        va_end(args);
        Raise(u"Script Error:\r\nScript='%s'\r\n%s", scriptName, what);
    }

    const KvXmlNode* Need(const KvXmlNode* parent, const char16_t* name) {
        // After a failure parent may itself be null, so this test must come before parent is used.
        if (broken) return nullptr;
        const KvXmlNode* node = KvXmlNode::FindChild(parent, name);
        if (node == nullptr) Fail(u"Missing element <%s> in <%s>", name, parent->name);
        return node;
    }

    const char16_t* Text(const KvXmlNode* parent, const char16_t* name) {
        return KvXmlNode::TextOf(Need(parent, name));
    }

    u32 Number(const KvXmlNode* parent, const char16_t* name) {
        return ParseUnsignedW(Text(parent, name), nullptr, 10);
    }

    // The list element and its count: at most the children it holds.
    const KvXmlNode* List(const KvXmlNode* parent, const char16_t* name, u32* count) {
        *count = 0;
        const KvXmlNode* list = Need(parent, name);
        if (list == nullptr) return nullptr;
        const char16_t* text = KvXmlNode::GetAttribute(list, u"count");
        const char16_t* end = text;
        const u32 n = text != nullptr ? ParseUnsignedW(text, &end, 10) : 0;
        // ParseUnsignedW leaves end at text when it finds no digits, so an unparsable count is
        // told apart from a real "0".
        if (text == nullptr || end == text) {
            Fail(u"Element <%s> has no count", name);
            return nullptr;
        }
        u32 children = 0;
        // Counting stops at n. A count of 3 with five children reads the first three and ignores
        // the rest; a count of 3 with two children fails, so Item is not asked for an index past
        // the end.
        for (const KvXmlNode* c = list->child; c != nullptr && children < n; c = c->next) ++children;
        if (children < n) {
            Fail(u"Element <%s> has count %u but holds %u items", name, n, children);
            return nullptr;
        }
        *count = n;
        return list;
    }

    static const KvXmlNode* Item(const KvXmlNode* list, u32 index) { return KvXmlNode::ChildAt(list, index); }

    u32 Intern(const char16_t* text) { return KvStringPool::Intern(&pool, text, -1); }

    // Interns the texts of a list's children into a working array.
    u32* NameList(const KvXmlNode* parent, const char16_t* name, u32* count, bool* sawMouse) {
        const KvXmlNode* list = List(parent, name, count);
        // List has already set *count to 0 on failure, so a null array is not left with a count
        // that loops would follow.
        if (list == nullptr) return nullptr;
        u32* names = static_cast<u32*>(Work(static_cast<u64>(*count) * 4));
        for (u32 i = 0; i < *count; ++i) {
            const char16_t* text = KvXmlNode::TextOf(Item(list, i));
            names[i] = Intern(text);
            if (sawMouse != nullptr && EqualW(text, u"mouse")) *sawMouse = true;
        }
        return names;
    }

    void ReadVariables() {
        u32 n = 0;
        const KvXmlNode* list = List(root, u"variables", &n);
        if (list == nullptr) return;
        work.variables = static_cast<KvScriptVariable*>(Work(static_cast<u64>(n) * kVariableBytes));
        // Set once the array exists. Work hands out cleared memory, so if the loop stops early at
        // a format error the unread records are zero, and FreeWork can still go over them.
        work.variableCount = n;
        for (u32 i = 0; i < n && !broken; ++i) {
            const KvXmlNode* item = Item(list, i);
            KvScriptVariable* v = &work.variables[i];
            v->uid = Number(item, u"uid");
            CopyW(v->name, Text(item, u"name"), KvScriptDef::kNameUnits);
            v->type = TypeOf(Text(item, u"type"));
            v->elementType = TypeOf(Text(item, u"sub_type"));
            // The name sits in the record itself, cut to kNameUnits, while the default value is a
            // pool offset and has no such limit.
            v->defaultValue = Intern(Text(item, u"default_value"));
        }
    }

    // The implicit parameters of an event, by its name.
    static void EventParams(KvScriptEvent* e, const char16_t* name) {
        KvParamField field;
        const char16_t* second;
        KvScriptType type;
        if (EqualW(name, u"EnterState")) {
            field = KvParamField::PrevState, second = u"prevState", type = T::String;
        } else if (EqualW(name, u"Think")) {
            field = KvParamField::TimeStep, second = u"timeStep", type = T::Float;
        } else if (EqualW(name, u"ExitState")) {
            field = KvParamField::NextState, second = u"nextState", type = T::String;
        } else {
            // The record comes from cleared memory, so any other event keeps a null list and a
            // count of 0: its body gets no parameters, not even "me".
            return;
        }
        e->params = static_cast<KvCompileParam*>(Work(2 * sizeof(KvCompileParam)));
        // The order is the order of the body's parameters: "me" first, then the one that depends
        // on the event.
        e->params[0] = CompileParam(u"me", T::Character, KvParamField::Me);
        e->params[1] = CompileParam(second, type, field);
        e->paramCount = 2;
    }

    void ReadStates() {
        u32 n = 0;
        const KvXmlNode* list = List(root, u"states", &n);
        if (list == nullptr) return;
        work.states = static_cast<KvScriptState*>(Work(static_cast<u64>(n) * kStateBytes));
        work.stateCount = n;
        for (u32 i = 0; i < n && !broken; ++i) {
            const KvXmlNode* item = Item(list, i);
            KvScriptState* s = &work.states[i];
            s->uid = Number(item, u"uid");
            s->name = Intern(Text(item, u"name"));
            // The last state marked as initial wins. With none marked, the index stays 0 and the
            // first state is the initial one.
            if (Number(item, u"initial") != 0) work.initialState = i;
            u32 eventCount = 0;
            const KvXmlNode* events = List(item, u"events", &eventCount);
            if (events == nullptr) return;
            s->events = static_cast<KvScriptEvent*>(Work(static_cast<u64>(eventCount) * kEventBytes));
            s->eventCount = eventCount;
            for (u32 k = 0; k < eventCount && !broken; ++k) {
                const KvXmlNode* event = Item(events, k);
                KvScriptEvent* e = &s->events[k];
                const char16_t* name = Text(event, u"name");
                e->name = Intern(name);
                // Points into the XML document, not to a copy, so the document has to stay loaded
                // until CompileAll is done.
                e->source = Text(event, u"code");
                EventParams(e, name);
            }
        }
    }

    void ReadHandlers() {
        u32 n = 0;
        const KvXmlNode* list = List(root, u"collision_handlers", &n);
        if (list == nullptr) return;
        work.handlers = static_cast<KvScriptHandler*>(Work(static_cast<u64>(n) * kHandlerBytes));
        work.handlerCount = n;
        for (u32 i = 0; i < n && !broken; ++i) {
            const KvXmlNode* item = Item(list, i);
            KvScriptHandler* h = &work.handlers[i];
            h->name = Intern(Text(item, u"name"));
            h->global = Number(item, u"global");
            h->stateNames = NameList(item, u"states", &h->stateCount, nullptr);
            bool mouse = false;
            h->tags = NameList(item, u"tags", &h->tagCount, &mouse);
            // One handler with the "mouse" tag is enough to set this for the whole script;
            // RegisterWithLevel passes it on to the level.
            if (mouse) work.listensToMouse = 1;
            h->source = Text(item, u"code");
            h->params = static_cast<KvCompileParam*>(Work(2 * sizeof(KvCompileParam)));
            h->params[0] = CompileParam(u"me", T::Character, KvParamField::Me);
            h->params[1] = CompileParam(u"info", T::Collision, KvParamField::Info);
            h->paramCount = 2;
        }
    }

    void ReadFunctions() {
        u32 n = 0;
        const KvXmlNode* list = List(root, u"functions", &n);
        if (list == nullptr) return;
        work.functions = static_cast<KvScriptFunction*>(Work(static_cast<u64>(n) * kFunctionBytes));
        work.functionCount = n;
        // Parallel to work.functions. The entries start at 0, meaning not refused.
        refused = static_cast<u8*>(Work(n));
        for (u32 i = 0; i < n && !broken; ++i) {
            const KvXmlNode* item = Item(list, i);
            KvScriptFunction* f = &work.functions[i];
            f->uid = Number(item, u"uid");
            CopyW(f->sig.name, Text(item, u"name"), KvScriptDef::kNameUnits);
            f->sig.returnType = TypeOf(Text(item, u"return_type"));
            f->sig.returnElementType = T::Void;
            f->global = Number(item, u"global");
            f->stateNames = NameList(item, u"states", &f->stateCount, nullptr);
            u32 declared = 0;
            const KvXmlNode* params = List(item, u"params", &declared);
            if (params == nullptr) return;
            // The signature holds seven parameters: an eighth is refused here,
            // before anything is written past them.
            u32 kept = declared;
            if (declared > KvScriptDef::kMaxFunctionParams) {
                refused[i] = 1;
                kept = KvScriptDef::kMaxFunctionParams;
            }
            // A function with nine declared parameters keeps seven here and is marked refused; its
            // params list then has eight entries, because "me" goes in front. The mark makes
            // CompileAll report it instead of compiling it with a shortened list.
            f->sig.paramCount = kept;
            f->params = static_cast<KvCompileParam*>(Work(static_cast<u64>(kept + 1) * sizeof(KvCompileParam)));
            f->paramListCount = kept + 1;
            f->params[0] = CompileParam(u"me", T::Character, KvParamField::Me);
            // The signature holds only the declared parameters, while the compile list has "me" at
            // index 0. Parameter k is therefore entry k of the signature and entry k + 1 of the
            // list.
            for (u32 k = 0; k < kept && !broken; ++k) {
                const KvXmlNode* param = Item(params, k);
                const char16_t* name = Text(param, u"name");
                const KvScriptType type = TypeOf(Text(param, u"type"));
                CopyW(f->sig.paramNames[k], name, KvScriptDef::kNameUnits);
                f->sig.paramTypes[k] = type;
                f->params[k + 1] = CompileParam(name, type, KvParamField::Argument);
            }
            f->source = Text(item, u"code");
        }
    }

    void ReadDependencies() {
        u32 n = 0;
        const KvXmlNode* list = List(root, u"dependencies", &n);
        if (list == nullptr) return;
        work.dependencies = static_cast<u32*>(Work(static_cast<u64>(n) * 4));
        work.dependencyCount = n;
        for (u32 i = 0; i < n; ++i) work.dependencies[i] = ParseUnsignedW(KvXmlNode::TextOf(Item(list, i)), nullptr, 10);
    }

    // A state-specific function is run in place of the global function
    // before it only when both take and give the same types.
    void WarnUnmatchedVariants() {
        // Depends on the order in the file: a state-specific function is compared with the nearest
        // global function before it. With a global function followed by two variants, both are
        // compared with that one; a variant before the first global function has no base and is
        // not compared. A mismatch only warns, and the load can still succeed.
        const KvScriptFunction* base = nullptr;
        for (u32 i = 0; i < work.functionCount; ++i) {
            const KvScriptFunction* f = &work.functions[i];
            if (f->global != 0) {
                base = f;
            } else if (base != nullptr && !KvScriptDef::SameSignature(base, f)) {
                KvScriptLog::Format(KvScriptLog::kWarn,
                                    u"Script '%s': function '%s' does not match the signature of '%s' and is never "
                                    u"run in its states",
                                    scriptName, f->sig.name, base->sig.name);
            }
        }
    }

    // ---- Compiling ----

    const char16_t* PoolText(u32 offset) const { return pool.characters + offset; }

    // Compiles one body; on success the unit (high end) and its room in the image.
    bool Compile(const char16_t* source, const KvCompileParam* params, u32 paramCount, KvScriptType returnType,
                 KvScriptCode** code, u32* unitBytes, char16_t* message) {
        KvCompileResult result;
        // All bodies are compiled against the complete variable and function tables. This works
        // because compiling starts only after everything has been read, so a body can refer to a
        // function that stands later in the file.
        CompileScript(&result, source, params, paramCount, work.variables, work.variableCount, work.functions,
                      work.functionCount, returnType);
        if (result.errorFlag != 0 || result.code == nullptr) {
            CopyW(message, result.message, KvScriptDef::kMessageUnits);
            // A result can carry both an error flag and a unit, so the unit is released here;
            // Unwork ignores a null one.
            Unwork(result.code);
            return false;
        }
        // The arena rounds every block to 4 bytes; the unit's padding is
        // cleared so that the same script always gives the same image bytes.
        const u32 rounded = RoundUp4(result.codeSize);
        // With a codeSize of 10 the unit takes 12 bytes in the image, and bytes 10 and 11 are
        // cleared here, before PlaceUnit copies all 12.
        std::memset(reinterpret_cast<u8*>(result.code) + result.codeSize, 0, rounded - result.codeSize);
        *code = result.code;
        *unitBytes = rounded;
        return true;
    }

    // A body that does not compile sets failed but does not stop the loops, so one load reports
    // the errors of all bodies. Its code stays null, which BuildImage stores as a body without a
    // unit.
    void CompileAll() {
        char16_t message[KvScriptDef::kMessageUnits];
        for (u32 s = 0; s < work.stateCount; ++s) {
            KvScriptState* state = &work.states[s];
            for (u32 k = 0; k < state->eventCount; ++k) {
                KvScriptEvent* e = &state->events[k];
                if (!Compile(e->source, e->params, e->paramCount, T::Void, &e->code, &e->unitBytes, message)) {
                    failed = true;
                    Raise(u"Script Error:\r\nScript='%s', State='%s', Event='%s'\r\n%s", scriptName,
                          PoolText(state->name), PoolText(e->name), message);
                }
                Unwork(e->params);
                // Set to null because FreeWork goes over the same records later and would
                // otherwise free the list a second time.
                e->params = nullptr;
            }
        }
        for (u32 i = 0; i < work.handlerCount; ++i) {
            KvScriptHandler* h = &work.handlers[i];
            if (!Compile(h->source, h->params, h->paramCount, T::Void, &h->code, &h->unitBytes, message)) {
                failed = true;
                Raise(u"Script Error:\r\nScript='%s', Collision='%s'\r\n%s", scriptName, PoolText(h->name), message);
            }
            Unwork(h->params);
            h->params = nullptr;
        }
        for (u32 i = 0; i < work.functionCount; ++i) {
            KvScriptFunction* f = &work.functions[i];
            bool ok = false;
            // No unit is made for a refused function; it gets a fixed message and then takes the
            // same failure path as a compile error.
            if (refused[i] != 0) {
                CopyW(message, u"(Ln 1) Error: Too many params to function", KvScriptDef::kMessageUnits);
            } else {
                ok = Compile(f->source, f->params, f->paramListCount, f->sig.returnType, &f->code, &f->unitBytes,
                             message);
            }
            if (!ok) {
                failed = true;
                Raise(u"Script Error:\r\nScript='%s', Function='%s'\r\n%s", scriptName, f->sig.name, message);
            }
            Unwork(f->params);
            f->params = nullptr;
        }
    }

    // ---- Freeing ----

    void FreeWork() {
        // The pointer tests matter after a load that broke off early, when some arrays were never
        // made. The arrays inside a record are freed before the array that holds the records.
        for (u32 s = 0; s < work.stateCount && work.states != nullptr; ++s) {
            KvScriptState* state = &work.states[s];
            for (u32 k = 0; k < state->eventCount && state->events != nullptr; ++k) {
                Unwork(state->events[k].params);
                Unwork(state->events[k].code);
            }
            Unwork(state->events);
        }
        for (u32 i = 0; i < work.handlerCount && work.handlers != nullptr; ++i) {
            KvScriptHandler* h = &work.handlers[i];
            Unwork(h->params);
            Unwork(h->code);
            Unwork(h->stateNames);
            Unwork(h->tags);
        }
        for (u32 i = 0; i < work.functionCount && work.functions != nullptr; ++i) {
            KvScriptFunction* f = &work.functions[i];
            Unwork(f->params);
            Unwork(f->code);
            Unwork(f->stateNames);
        }
        Unwork(work.variables);
        Unwork(work.states);
        Unwork(work.handlers);
        Unwork(work.functions);
        Unwork(work.dependencies);
        Unwork(refused);
        // Clearing the counts and pointers makes a second call do nothing, and it lets BuildImage
        // run after a broken load: with every count at 0 the image is just the header and the
        // string pool.
        std::memset(&work, 0, sizeof work);
        refused = nullptr;
    }

    // ---- Image ----

    u64 ImageBytes() const {
        // This sum has to match what BuildImage places, byte for byte: the block is allocated from
        // it, and FixupPointers takes whatever follows the last unit as the string pool. A section
        // added there must be added here too. The sum is 64-bit so that large counts do not wrap
        // it.
        u64 bytes = KvScriptDef::kHeaderBytes + static_cast<u64>(work.variableCount) * kVariableBytes +
                    static_cast<u64>(work.stateCount) * kStateBytes +
                    static_cast<u64>(work.handlerCount) * kHandlerBytes +
                    static_cast<u64>(work.functionCount) * kFunctionBytes + static_cast<u64>(work.dependencyCount) * 4;
        for (u32 s = 0; s < work.stateCount; ++s) {
            const KvScriptState* state = &work.states[s];
            bytes += static_cast<u64>(state->eventCount) * kEventBytes;
            // A body without a unit takes no room, just as PlaceUnit writes nothing for it.
            for (u32 k = 0; k < state->eventCount; ++k) bytes += state->events[k].code ? state->events[k].unitBytes : 0;
        }
        for (u32 i = 0; i < work.handlerCount; ++i) {
            const KvScriptHandler* h = &work.handlers[i];
            bytes += (static_cast<u64>(h->stateCount) + h->tagCount) * 4 + (h->code ? h->unitBytes : 0);
        }
        for (u32 i = 0; i < work.functionCount; ++i) {
            const KvScriptFunction* f = &work.functions[i];
            bytes += static_cast<u64>(f->stateCount) * 4 + (f->code ? f->unitBytes : 0);
        }
        return bytes + static_cast<u64>(pool.length) * 2;
    }

    // Copies a working array to the image and returns its new place.
    template <class R>
    static R* Place(u8** at, const R* from, u64 bytes) {
        // An empty section becomes null and at does not move; ImageWalk::Take gives the same
        // result when the image is read back.
        if (bytes == 0) return nullptr;
        std::memcpy(*at, from, bytes);
        R* placed = reinterpret_cast<R*>(*at);
        *at += bytes;
        return placed;
    }

    // Copies a unit to the image, rebased to its new address, with no breakpoints.
    static KvScriptCode* PlaceUnit(u8** at, KvScriptCode* code, u32 unitBytes) {
        if (code == nullptr) return nullptr;
        KvScriptCode* unit = reinterpret_cast<KvScriptCode*>(*at);
        std::memcpy(unit, code, unitBytes);
        // The copied unit still holds pointers into the block it was compiled in, so Rebase gets
        // the old address as well as the new one.
        KvScriptCode::Rebase(unit, code);
        unit->breakpoints = nullptr;
        *at += unitBytes;
        return unit;
    }

    KvScriptDef* BuildImage(u32* size) {
        const u64 bytes = ImageBytes();
        // A size beyond 32 bits is cut to a request that cannot be met, as in Work, so that it
        // does not wrap to a small block.
        u8* image = static_cast<u8*>(
            KvHeap::Alloc(GeneralPool(), bytes > 0xFFFFFFF0u ? 0xFFFFFFF0u : static_cast<u32>(bytes), 0,
                          KvAllocTag::Scripts, 4, 1));
        KvScriptDef* def = reinterpret_cast<KvScriptDef*>(image);
        *def = work;
        // The assignment above also copied the pointers to the working arrays. Each of them is
        // replaced below by its place in the image, which has to be done before FreeWork releases
        // the arrays.
        u8* at = image + KvScriptDef::kHeaderBytes;
        def->variables = Place(&at, work.variables, static_cast<u64>(work.variableCount) * kVariableBytes);
        def->states = Place(&at, work.states, static_cast<u64>(work.stateCount) * kStateBytes);
        // The state records come first as one array, then the event array of each state in turn.
        // FixupPointers walks the sections in exactly this order, so the two have to change
        // together.
        for (u32 s = 0; s < work.stateCount; ++s) {
            def->states[s].events = Place(&at, work.states[s].events, static_cast<u64>(work.states[s].eventCount) * kEventBytes);
        }
        def->handlers = Place(&at, work.handlers, static_cast<u64>(work.handlerCount) * kHandlerBytes);
        for (u32 i = 0; i < work.handlerCount; ++i) {
            KvScriptHandler* h = &def->handlers[i];
            // The counts in the copied record are already right; only the two arrays, which still
            // lie in working memory, need a new place.
            h->stateNames = Place(&at, work.handlers[i].stateNames, static_cast<u64>(h->stateCount) * 4);
            h->tags = Place(&at, work.handlers[i].tags, static_cast<u64>(h->tagCount) * 4);
        }
        def->functions = Place(&at, work.functions, static_cast<u64>(work.functionCount) * kFunctionBytes);
        for (u32 i = 0; i < work.functionCount; ++i) {
            KvScriptFunction* f = &def->functions[i];
            f->stateNames = Place(&at, work.functions[i].stateNames, static_cast<u64>(f->stateCount) * 4);
        }
        def->dependencies = Place(&at, work.dependencies, static_cast<u64>(work.dependencyCount) * 4);

        // Units in body order; the load-time fields of the copies are cleared,
        // so that the same script always gives the same bytes.
        for (u32 s = 0; s < work.stateCount; ++s) {
            for (u32 k = 0; k < work.states[s].eventCount; ++k) {
                KvScriptEvent* e = &def->states[s].events[k];
                // The copied event still points to the unit in working memory. That pointer serves
                // both as the source of the copy and as the old base for Rebase, so it is replaced
                // only by the result.
                e->code = PlaceUnit(&at, e->code, e->unitBytes);
                if (e->code == nullptr) e->unitBytes = 0;
                e->params = nullptr, e->paramCount = 0, e->source = nullptr;
            }
        }
        for (u32 i = 0; i < work.handlerCount; ++i) {
            KvScriptHandler* h = &def->handlers[i];
            h->code = PlaceUnit(&at, h->code, h->unitBytes);
            if (h->code == nullptr) h->unitBytes = 0;
            h->params = nullptr, h->paramCount = 0, h->source = nullptr;
        }
        for (u32 i = 0; i < work.functionCount; ++i) {
            KvScriptFunction* f = &def->functions[i];
            f->code = PlaceUnit(&at, f->code, f->unitBytes);
            if (f->code == nullptr) f->unitBytes = 0;
            f->params = nullptr, f->paramListCount = 0, f->source = nullptr;
        }
        // The pool goes last because its length is not stored in the header: the reader takes the
        // rest of the block.
        def->strings = Place(&at, pool.characters, static_cast<u64>(pool.length) * 2);
        if (size != nullptr) *size = static_cast<u32>(bytes);
        return def;
    }
};

// ---- Checking a stored image ----

// Whether p and the bytes after it lie in [lo, hi); null only for no bytes.
bool Inside(const u8* p, u64 bytes, const u8* lo, const u8* hi) {
    if (p == nullptr) return bytes == 0;
    // The bytes are compared with the room that is left and not added to p, so a huge size cannot
    // wrap around. With lo 100, hi 200 and p 180, 20 bytes fit and 21 do not.
    return p >= lo && p <= hi && static_cast<u64>(hi - p) >= bytes;
}

// The sections of a rebased unit lie inside its room.
bool UnitIsWhole(const KvScriptCode* unit, u32 unitBytes) {
    const u8* lo = reinterpret_cast<const u8*>(unit) + KvScriptCode::kHeaderBytes;
    const u8* hi = reinterpret_cast<const u8*>(unit) + unitBytes;
    // The code has to start right after the unit header and hold at least one shortest
    // instruction. The register and parameter counts stay within the machine's limits, and a
    // return register of -1 is accepted beside the real registers. Each section is measured with
    // its own element size: 2 bytes for UTF-16 names, 4 for a line entry. The debug names have no
    // length to test, so only their start is checked.
    return unit->code == lo && unit->codeSize >= KvScriptCode::kMinInstructionLength &&
           Inside(unit->code, unit->codeSize, lo, hi) && unit->bodyStart <= unit->codeSize &&
           unit->registerCount <= KvScriptCode::kRegisterLimit &&
           unit->returnRegister < static_cast<i32>(unit->registerCount) && unit->returnRegister >= -1 &&
           Inside(unit->stringConstants, unit->stringConstantSize, lo, hi) &&
           unit->paramCount <= KvScriptCode::kMaxParams &&
           Inside(unit->params, static_cast<u64>(unit->paramCount) * sizeof(KvScriptParam), lo, hi) &&
           Inside(unit->characterNames, static_cast<u64>(unit->characterNameLength) * 2, lo, hi) &&
           Inside(unit->soundNames, static_cast<u64>(unit->soundNameLength) * 2, lo, hi) &&
           Inside(unit->tableNames, static_cast<u64>(unit->tableNameLength) * 2, lo, hi) &&
           Inside(unit->extraNames, static_cast<u64>(unit->extraNameLength) * 2, lo, hi) &&
           Inside(unit->lineTable, static_cast<u64>(unit->lineCount) * 4, lo, hi) &&
           Inside(unit->locals, static_cast<u64>(unit->localCount) * sizeof(KvScriptLocal), lo, hi) &&
           Inside(unit->debugNames, 0, lo, hi);
}

bool Terminated(const char16_t* name) {
    // A zero in the last unit is enough: whatever stands before it, reading the name ends inside
    // the array.
    return name[KvScriptDef::kNameUnits - 1] == 0;
}

// Walks an image in block order with a running offset.
struct ImageWalk {
    u8* base;
    u32 size;
    u64 at;

    template <class R>
    bool Take(u64 count, u64 stride, R** out) {
        const u64 bytes = count * stride;
        // Tested before the pointer is given out, so a caller may read the records once this
        // returns true. The product is 64-bit, so a 32-bit count times a record size does not
        // wrap. When the test fails, neither at nor *out changes.
        if (at + bytes > size) return false;
        *out = bytes != 0 ? reinterpret_cast<R*>(base + at) : nullptr;
        at += bytes;
        return true;
    }

    // The unit of a body whose stored unit field names its address at packing time.
    bool Unit(KvScriptCode** code, u32* unitBytes) {
        // A body that was stored without a unit stays without one and takes no bytes from the
        // walk.
        if (*code == nullptr) {
            *unitBytes = 0;
            return true;
        }
        const u32 bytes = *unitBytes;
        // The room must at least cover the unit header, as its fields are read next, and be a
        // multiple of 4, as Compile rounds it, so that the next unit starts aligned as well.
        if (bytes < KvScriptCode::kHeaderBytes || bytes % 4 != 0 || at + bytes > size) return false;
        KvScriptCode* unit = reinterpret_cast<KvScriptCode*>(base + at);
        // *code still holds the address the unit had when the image was packed, which Rebase needs
        // as the old base. It is overwritten with the new address only once the unit has passed
        // UnitIsWhole.
        KvScriptCode::Rebase(unit, *code);
        unit->breakpoints = nullptr;
        if (!UnitIsWhole(unit, bytes)) return false;
        *code = unit;
        at += bytes;
        return true;
    }
};

}  // namespace

KvScriptDef::FatalHook KvScriptDef::fatalHook = nullptr;

// ---- Loading ----

bool KvScriptDef::LoadFromXml(const char16_t* path, KvFileSystem* fs, KvScriptDef** out, u32* bytes) {
    // The load runs in fixed steps: read the XML into working records, compile the bodies, copy
    // everything into one image block, then free the working memory. Starting from a zeroed Loader
    // matters, because FreeWork and BuildImage rely on null pointers and zero counts for whatever
    // was not read.
    Loader loader = {};
    loader.scriptName = path;
    KvStringPool::Init(&loader.pool);
    // Offset 0 is the empty text, so that every image has a pool.
    loader.Intern(u"");

    KvXmlDoc doc = {};
    if (!KvXmlDoc::Load(&doc, fs, path)) {
        loader.Fail(u"Cannot read the script file");
    }
    loader.root = KvXmlDoc::Root(&doc);
    if (!loader.broken) {
        const KvXmlNode* name = loader.Need(loader.root, u"name");
        // From here on messages name the script by its own name instead of the file path.
        if (name != nullptr) loader.scriptName = name->text;
    }
    // The readers are called without testing broken in between: each of them starts with List,
    // which returns null after a failure, so the rest do nothing.
    loader.ReadVariables();
    loader.ReadStates();
    loader.ReadHandlers();
    loader.ReadFunctions();
    loader.ReadDependencies();
    if (loader.broken) {
        // Nothing of a file that does not follow the format is kept.
        loader.FreeWork();
    } else {
        loader.WarnUnmatchedVariants();
        loader.CompileAll();
    }
    *out = loader.BuildImage(bytes);
    // Must come after BuildImage, which copies from the working records. After a broken load they
    // were already freed and cleared, and this call does nothing.
    loader.FreeWork();
    KvStringPool::Free(&loader.pool);
    // Freed last, since the sources and the script name point into the document.
    KvXmlDoc::Free(&doc);
    // *out is set even when the result is false: after compile errors it is an image whose failed
    // bodies have no unit, and after a format error one with nothing but its string pool. Either
    // way the caller has a block to give back with Free.
    return !loader.failed;
}

bool KvScriptDef::FixupPointers(KvScriptDef* def, u32 size) {
    if (def == nullptr || size < kHeaderBytes) return false;
    // The walk repeats the order of BuildImage and works out every pointer from the counts and the
    // running offset; apart from the unit addresses needed for rebasing, the stored pointer values
    // are not used. When this returns false, some pointers may already have been rewritten and
    // others not, so the definition must not be used.
    ImageWalk walk = {reinterpret_cast<u8*>(def), size, kHeaderBytes};
    if (!walk.Take(def->variableCount, kVariableBytes, &def->variables)) return false;
    if (!walk.Take(def->stateCount, kStateBytes, &def->states)) return false;
    // The event counts are read from state records that Take has just found to lie inside the
    // block.
    for (u32 s = 0; s < def->stateCount; ++s) {
        if (!walk.Take(def->states[s].eventCount, kEventBytes, &def->states[s].events)) return false;
    }
    if (!walk.Take(def->handlerCount, kHandlerBytes, &def->handlers)) return false;
    for (u32 i = 0; i < def->handlerCount; ++i) {
        KvScriptHandler* h = &def->handlers[i];
        if (!walk.Take(h->stateCount, 4, &h->stateNames) || !walk.Take(h->tagCount, 4, &h->tags)) return false;
    }
    if (!walk.Take(def->functionCount, kFunctionBytes, &def->functions)) return false;
    for (u32 i = 0; i < def->functionCount; ++i) {
        if (!walk.Take(def->functions[i].stateCount, 4, &def->functions[i].stateNames)) return false;
    }
    if (!walk.Take(def->dependencyCount, 4, &def->dependencies)) return false;

    // The units follow all the records, in the order BuildImage placed them: events state by
    // state, then handlers, then functions.
    for (u32 s = 0; s < def->stateCount; ++s) {
        for (u32 k = 0; k < def->states[s].eventCount; ++k) {
            KvScriptEvent* e = &def->states[s].events[k];
            if (!walk.Unit(&e->code, &e->unitBytes)) return false;
            // These fields mean something only during a load, so they are cleared here just as
            // BuildImage clears them.
            e->params = nullptr, e->paramCount = 0, e->source = nullptr;
        }
    }
    for (u32 i = 0; i < def->handlerCount; ++i) {
        KvScriptHandler* h = &def->handlers[i];
        if (!walk.Unit(&h->code, &h->unitBytes)) return false;
        h->params = nullptr, h->paramCount = 0, h->source = nullptr;
    }
    for (u32 i = 0; i < def->functionCount; ++i) {
        KvScriptFunction* f = &def->functions[i];
        if (!walk.Unit(&f->code, &f->unitBytes)) return false;
        f->params = nullptr, f->paramListCount = 0, f->source = nullptr;
    }

    // The pool: the rest of the block, whole UTF-16 units, the last one a terminator.
    const u64 poolBytes = size - walk.at;
    // At least one unit is needed, because LoadFromXml puts the empty text into every pool.
    if (poolBytes < 2 || poolBytes % 2 != 0) return false;
    def->strings = reinterpret_cast<char16_t*>(walk.base + walk.at);
    const u64 units = poolBytes / 2;
    // With the last unit zero, a text that starts at any offset inside the pool also ends inside
    // it, so the checks below need to look only at the offsets.
    if (def->strings[units - 1] != 0) return false;

    // Every name inside the pool, every inline name terminated.
    auto inPool = [units](u32 offset) { return offset < units; };
    // Without states the index must be 0; with three states it may be 0, 1 or 2.
    if (def->stateCount == 0 ? def->initialState != 0 : def->initialState >= def->stateCount) return false;
    for (u32 i = 0; i < def->variableCount; ++i) {
        const KvScriptVariable* v = &def->variables[i];
        if (!Terminated(v->name) || !inPool(v->defaultValue)) return false;
    }
    for (u32 s = 0; s < def->stateCount; ++s) {
        const KvScriptState* state = &def->states[s];
        if (!inPool(state->name)) return false;
        for (u32 k = 0; k < state->eventCount; ++k) {
            if (!inPool(state->events[k].name)) return false;
        }
    }
    for (u32 i = 0; i < def->handlerCount; ++i) {
        const KvScriptHandler* h = &def->handlers[i];
        if (!inPool(h->name)) return false;
        for (u32 k = 0; k < h->stateCount; ++k) {
            if (!inPool(h->stateNames[k])) return false;
        }
        // At this point the tags are still pool offsets. RegisterWithLevel replaces them later, so
        // this check only holds for a definition that has not been registered.
        for (u32 k = 0; k < h->tagCount; ++k) {
            if (!inPool(h->tags[k])) return false;
        }
    }
    for (u32 i = 0; i < def->functionCount; ++i) {
        const KvScriptFunction* f = &def->functions[i];
        // The parameter count is tested before the loop below uses it as an index limit for the
        // fixed name array.
        if (!Terminated(f->sig.name) || f->sig.paramCount > kMaxFunctionParams) return false;
        for (u32 k = 0; k < f->sig.paramCount; ++k) {
            if (!Terminated(f->sig.paramNames[k])) return false;
        }
        for (u32 k = 0; k < f->stateCount; ++k) {
            if (!inPool(f->stateNames[k])) return false;
        }
    }
    return true;
}

// ---- Lookups ----

i32 KvScriptDef::FindState(const KvScriptDef* def, const char16_t* name) {
    // When two states share a name, the first one is found.
    for (u32 i = 0; i < def->stateCount; ++i) {
        if (EqualW(String(def, def->states[i].name), name)) return static_cast<i32>(i);
    }
    return -1;
}

void KvScriptDef::RegisterWithLevel(KvScriptDef* def, InternTagHook internTag, u32* mouseUsed) {
    for (u32 i = 0; i < def->handlerCount && internTag != nullptr; ++i) {
        KvScriptHandler* h = &def->handlers[i];
        // This changes what a tag word means: a pool offset before, the value given by internTag
        // after. A second call on the same definition would therefore look up the wrong texts, so
        // it must run once for each loaded definition.
        for (u32 k = 0; k < h->tagCount; ++k) h->tags[k] = internTag(String(def, h->tags[k]));
    }
    if (def->listensToMouse != 0 && mouseUsed != nullptr) *mouseUsed = 1;
}

u32 KvScriptDef::BodyCount(const KvScriptDef* def) {
    // Counts bodies whether or not they have a unit, so each number below the result is a valid
    // index for BodyUnit.
    u32 count = def->handlerCount + def->functionCount;
    for (u32 s = 0; s < def->stateCount; ++s) count += def->states[s].eventCount;
    return count;
}

KvScriptCode* KvScriptDef::BodyUnit(const KvScriptDef* def, u32 index) {
    // The index runs through the events state by state, then the handlers, then the functions, and
    // each group's size is subtracted on the way. With states of two and one events and three
    // handlers, index 4 becomes 2, then 1, and names the second handler. Null means either an
    // index past the end or a body without a unit, so callers have to test the result.
    for (u32 s = 0; s < def->stateCount; ++s) {
        if (index < def->states[s].eventCount) return def->states[s].events[index].code;
        index -= def->states[s].eventCount;
    }
    if (index < def->handlerCount) return def->handlers[index].code;
    index -= def->handlerCount;
    return index < def->functionCount ? def->functions[index].code : nullptr;
}

bool KvScriptDef::SameSignature(const KvScriptFunction* k, const KvScriptFunction* j) {
    // Only the types and the number of parameters count; names are not compared. The count is
    // settled first, so the loop can use one function's count for both.
    if (k->sig.paramCount != j->sig.paramCount || k->sig.returnType != j->sig.returnType) return false;
    for (u32 i = 0; i < k->sig.paramCount && i < kMaxFunctionParams; ++i) {
        if (k->sig.paramTypes[i] != j->sig.paramTypes[i]) return false;
    }
    return true;
}

// ---- Freeing ----

void KvScriptDef::FreeBreakpoints(KvScriptCode* unit) {
    // Frees only the nodes: the opcode bytes that breakpoints replaced in the code are not put
    // back. Free can ignore this, as it releases the code right afterwards.
    KvBreakpoint* node = unit->breakpoints;
    while (node != nullptr) {
        // Read before the node is freed, since it lies inside it.
        KvBreakpoint* next = node->next;
        std::free(node);
        node = next;
    }
    unit->breakpoints = nullptr;
}

void KvScriptDef::Free(KvScriptDef* def) {
    if (def == nullptr) return;
    // The breakpoint nodes are on the C runtime heap and not in the image, so they are released
    // first, while the units that lead to them still exist. Records, units and strings are one
    // block and go with a single call.
    const u32 bodies = BodyCount(def);
    for (u32 i = 0; i < bodies; ++i) {
        if (KvScriptCode* unit = BodyUnit(def, i)) FreeBreakpoints(unit);
    }
    KvHeap::FreePtr(GeneralPool(), def);
}
