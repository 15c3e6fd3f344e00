// Bodies of the runtime's own built-ins. Each reads its arguments from the
// call, writes its result by return type and never stops the run.

#include "script/runtime/KvCoreBuiltins.h"

#include "core/KvString.h"
#include "script/compiler/KvBuiltins.h"
#include "script/runtime/KvBuiltinCall.h"
#include "script/runtime/KvScriptLog.h"
#include "script/runtime/KvScriptValue.h"
#include "script/runtime/KvScriptVm.h"

#if defined(__i386__) || defined(__x86_64__)
#include <emmintrin.h>
#endif

namespace {

using T = KvScriptType;
using Id = KvBuiltinId;

i32 ArgInt(const KvBuiltinCall* call, u32 i) {
    return KvSlot::Int(call->args[i]);
}
KvFixed ArgFixed(const KvBuiltinCall* call, u32 i) {
    return KvSlot::Fixed(call->args[i]);
}
const char16_t* ArgText(const KvBuiltinCall* call, u32 i) {
    return SlotText(call->args[i]);
}

// The value is worked out before this test, so a call that keeps no result still has its side
// effects, such as drawing a random number. OpCallBuiltin sets dest to a register or null, hence
// null is the one case turned away.
void SetInt(KvBuiltinCall* call, i32 v) {
    if (call->dest != nullptr) KvSlot::SetInt(call->dest, v);
}
void SetFixed(KvBuiltinCall* call, KvFixed v) {
    if (call->dest != nullptr) KvSlot::SetFixed(call->dest, v);
}
void SetVector(KvBuiltinCall* call, KvVector v) {
    if (call->dest != nullptr) KvSlot::SetVector(call->dest, v);
}
// Takes a length instead of relying on a terminator, so that SubString can store a piece from the
// middle of a longer text.
void SetText(KvBuiltinCall* call, const char16_t* text, i32 length) {
    if (call->dest != nullptr) KvScriptString::AssignN(call->dest, text, length);
}

// The list slot of argument i when the body may change it: a stand-in (an
// out-of-range item or a property of an unset character) or a missing object
// is left alone.
u8* ChangeableList(KvBuiltinCall* call, u32 i) {
    u8* slot = call->args[i];
    if (KvScriptVm::IsDummy(slot)) return nullptr;
    KvScriptList* list = KvSlot::Ptr<KvScriptList>(slot);
    if (list == nullptr) {
        ReportMissingObject();
        return nullptr;
    }
    // Returns the slot, not the list, because the append and remove helpers work through the slot.
    // A list without a heap is refused with no report.
    return list->heap != nullptr ? slot : nullptr;
}

// Bits 15 and 31 mark the UTF-16 units of a 32-bit word that are 0 (a
// borrow can mark the unit above a zero too, so a mark only says "look").
u32 ZeroUnits(u32 w) {
    // For 0x00410000 the subtraction gives 0x0040FFFF, and the masks leave 0x00008000: the low
    // unit is zero. For 0x00010000 both marks come out although the upper unit is 1. A zero unit
    // is never missed, which is what the callers depend on.
    return (w - 0x00010001u) & ~w & 0x80008000u;
}

u32 LoadUnits(const char16_t* p) {
    u32 w;
    // Copied bytewise because text is only sure to be aligned to two bytes, and a u32 read through
    // the pointer would also break the aliasing rules.
    std::memcpy(&w, p, 4);
    return w;
}

// Index of the first unit equal to unit in in[i, end), or end. Skips eight
// units at a time while none of them can be the one sought.
i32 ScanUnitWords(const char16_t* in, i32 i, i32 end, char16_t unit) {
    // Puts the unit in both halves, 0x0041 becoming 0x00410041, so that the XOR below turns each
    // equal unit into zero.
    const u32 pattern = static_cast<u32>(unit) * 0x00010001u;
    while (i + 8 <= end) {
        const u32 marks = ZeroUnits(LoadUnits(in + i) ^ pattern) | ZeroUnits(LoadUnits(in + i + 2) ^ pattern) |
                          ZeroUnits(LoadUnits(in + i + 4) ^ pattern) | ZeroUnits(LoadUnits(in + i + 6) ^ pattern);
        // Leaves i at the start of the marked block, because a mark may be false. The unit-by-unit
        // loop then decides, and after a false mark it simply carries on to the end.
        if (marks != 0) break;
        i += 8;
    }
    while (i < end && in[i] != unit) ++i;
    return i;
}

#if defined(__i386__) || defined(__x86_64__)
// The same with eight units to a compare on processors with SSE2 (every one
// the engine runs on; the word scan stays for the others).
// Marks the eight units at in that equal pattern's.
[[gnu::target("sse2"), gnu::always_inline]] inline __m128i EqualUnits(const char16_t* in, __m128i pattern) {
    // The unaligned load is needed since a scan can start at any unit.
    return _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)), pattern);
}

// The target attribute lets this one function use SSE2 in a build that does not assume it, so it
// may only be called once hasSse2 is true. The block loops run only while a whole block fits
// before end, so nothing past end is read.
[[gnu::target("sse2")]] i32 ScanUnitSse2(const char16_t* in, i32 i, i32 end, char16_t unit) {
    const __m128i pattern = _mm_set1_epi16(static_cast<short>(unit));
    // Thirty-two units at a time while none of them is the one sought.
    while (i + 32 <= end) {
        const __m128i any = _mm_or_si128(_mm_or_si128(EqualUnits(in + i, pattern), EqualUnits(in + i + 8, pattern)),
                                         _mm_or_si128(EqualUnits(in + i + 16, pattern), EqualUnits(in + i + 24, pattern)));
        // Tells only that one of the 32 units matches; i stays put and the eight-unit loop below
        // finds which one.
        if (_mm_movemask_epi8(any) != 0) break;
        i += 32;
    }
    while (i + 8 <= end) {
        const u32 found = static_cast<u32>(_mm_movemask_epi8(EqualUnits(in + i, pattern)));
        // The mask holds two bits per unit, so the lowest set bit is halved. A match at unit 3
        // sets bits 6 and 7; the count of trailing zeros is 6, and 6 >> 1 gives 3.
        if (found != 0) return i + static_cast<i32>(__builtin_ctz(found) >> 1);
        i += 8;
    }
    while (i < end && in[i] != unit) ++i;
    return i;
}

// Asked before use because this may run before the run-time library's own constructors.
bool DetectSse2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("sse2") != 0;
}

// Set during start-up. A scan that runs earlier reads false and takes the word scan, which gives
// the same index.
const bool hasSse2 = DetectSse2();

i32 ScanUnit(const char16_t* in, i32 i, i32 end, char16_t unit) {
    return hasSse2 ? ScanUnitSse2(in, i, end, unit) : ScanUnitWords(in, i, end, unit);
}
#else
i32 ScanUnit(const char16_t* in, i32 i, i32 end, char16_t unit) {
    return ScanUnitWords(in, i, end, unit);
}
#endif

// Jumps between places where the first unit occurs and compares the rest only there. The result
// counts 16-bit units and can serve as an offset for SubString; -1 means not found.
i32 FindText(const char16_t* in, i32 inLength, const char16_t* what, i32 whatLength) {
    // An empty text is found at 0, even inside another empty one. The check also protects the read
    // of what[0].
    if (whatLength == 0) return 0;
    const char16_t first = what[0];
    // With lengths 5 and 2 this is 4, so starts 0 to 3 are tried and in[i + k] stays inside the
    // text. When the sought text is the longer one it is 0 or less, and the loop ends before
    // reading anything.
    const i32 end = inLength - whatLength + 1;     // one past the last place a match can start
    // Resumes one unit after a failed start, not after the units already compared, so overlapping
    // candidates are kept: "aab" in "aaab" fails at 0 and is found at 1.
    for (i32 i = ScanUnit(in, 0, end, first); i < end; i = ScanUnit(in, i + 1, end, first)) {
        i32 k = 1;
        while (k < whatLength && in[i + k] == what[k]) ++k;
        if (k == whatLength) return i;
    }
    return -1;
}

void SubString(KvBuiltinCall* call) {
    const char16_t* whole = ArgText(call, 0);
    const i32 length = SlotTextLength(call->args[0]);
    const i32 offset = ArgInt(call, 1);
    const i32 count = ArgInt(call, 2);
    // Compared with length - offset because offset + count could overflow. An offset equal to the
    // length is refused even for a count of 0, so a call on an empty string always ends here. For
    // "hello", 1 and 3 pass and give "ell".
    if (offset < 0 || offset >= length || count < 0 || count > length - offset) {
        KvScriptLog::Format(KvScriptLog::kError, u"SubString: Invalid parameters %d, %d for string '%s'", offset, count,
                            whole);
        // The destination is emptied so that it does not keep the text of an earlier call.
        SetText(call, u"", 0);
        return;
    }
    SetText(call, whole + offset, count);
}

void FindInList(KvBuiltinCall* call) {
    const KvScriptList* list = KvSlot::Ptr<KvScriptList>(call->args[0]);
    // Stays -1 for a missing list and for a list of anything but strings, neither of which is
    // reported.
    i32 found = -1;
    if (list != nullptr && list->elementType == T::String) {
        const char16_t* what = ArgText(call, 1);
        const u8* items = KvScriptList::Items(const_cast<KvScriptList*>(list));
        for (i32 i = 0; i < list->count; ++i) {
            if (EqualW(SlotText(items + i * kScriptSlotBytes), what)) {
                found = i;
                break;
            }
        }
    }
    SetInt(call, found);
}

// valueType only separates strings from the rest; the int, float and character built-ins act alike
// from there on. A mismatch between a string and the list's element type appends nothing and logs
// nothing.
void ListAppend(KvBuiltinCall* call, KvScriptType valueType) {
    u8* slot = ChangeableList(call, 0);
    if (slot == nullptr) return;
    const KvScriptList* list = KvSlot::Ptr<KvScriptList>(slot);
    if (valueType == T::String) {
        // Only a list of strings owns string items.
        if (list->elementType == T::String) {
            // Makes a new string object for the list, so the item does not share the argument's
            // object.
            KvScriptList::AppendNewString(slot, ArgText(call, 1), SlotTextLength(call->args[1]));
        }
        return;
    }
    // Copied with the list's own element type; a value never becomes an item
    // of a list whose items own objects.
    if (list->elementType == T::Int || list->elementType == T::Float || list->elementType == T::Character) {
        KvScriptList::AppendValue(slot, call->args[1]);
    }
}

void ReportGlobalNotFound(const char16_t* name) {
    KvScriptLog::Format(KvScriptLog::kError, u"Script Error:\r\nGlobal property '%s' not found", name);
}

u8* FindGlobal(const char16_t* name, KvScriptType type, KvScriptType elementType) {
    // Without a hook every name counts as not found: GameHas gives 0, GameGet a reset result, and
    // GameSet changes nothing.
    if (KvCoreBuiltins::globalStorage == nullptr) return nullptr;
    return KvCoreBuiltins::globalStorage(KvCoreBuiltins::globalContext, name, type, elementType);
}

// Asks quietly, unlike GameGet and GameSet, so a script can test for a variable without filling
// the log.
void GameHas(KvBuiltinCall* call, KvScriptType type, KvScriptType elementType) {
    SetInt(call, FindGlobal(ArgText(call, 0), type, elementType) != nullptr ? 1 : 0);
}

// The lookup goes by name, type and element type together, so a float variable is not found by the
// int getter even when the name is right.
void GameGet(KvBuiltinCall* call, KvScriptType type, KvScriptType elementType) {
    const char16_t* name = ArgText(call, 0);
    const u8* storage = FindGlobal(name, type, elementType);
    if (storage == nullptr) {
        ReportGlobalNotFound(name);
        // The error is logged even when no result is kept; the reset only matters to a caller that
        // reads one.
        if (call->dest != nullptr) KvScriptValue::Reset(call->dest, type);
        return;
    }
    if (call->dest != nullptr) KvScriptValue::Assign(call->dest, storage, type);
}

void GameSet(KvBuiltinCall* call, KvScriptType type, KvScriptType elementType) {
    const char16_t* name = ArgText(call, 0);
    // Only looks for existing storage. An unknown name is reported and the value dropped, as no
    // variable is created here.
    u8* storage = FindGlobal(name, type, elementType);
    if (storage == nullptr) {
        ReportGlobalNotFound(name);
        return;
    }
    KvScriptValue::Assign(storage, call->args[1], type);
}

u32 Channel(i32 v) {
    // Wraps instead of clamping: 256 becomes 0 and -1 becomes 255. This keeps one channel from
    // spilling into its neighbour when RGB and ARGB add them up.
    return static_cast<u32>(v) & 255u;
}

}  // namespace

// Null until set from outside, and FindGlobal checks for that before each call.
KvCoreBuiltins::GlobalStorageHook KvCoreBuiltins::globalStorage = nullptr;
// Handed back unchanged as the first argument of globalStorage, so the two have to be set as a
// pair.
void* KvCoreBuiltins::globalContext = nullptr;
KvCoreBuiltins::TimeScaleHook KvCoreBuiltins::setTimeScale = nullptr;

// Expects the arguments to be resolved already and the id to be one that Dispatch has assigned to
// Runtime. Each case writes its result through the setters above, which cope with a call that
// keeps none.
void KvCoreBuiltins::Run(KvBuiltinCall* call) {
    switch (static_cast<Id>(call->id)) {
    // ---- Random numbers ----
    case Id::GetRandomI:
        SetInt(call, RandomInt(ArgInt(call, 0), ArgInt(call, 1)));
        return;
    case Id::GetRandomF:
        SetFixed(call, RandomFixed(ArgFixed(call, 0), ArgFixed(call, 1)));
        return;
    case Id::SetRandomSeed:
        // The seed is a single shared value, so setting it affects the random numbers of all
        // scripts. A negative argument keeps its bit pattern.
        KvRandom::seed = static_cast<u32>(ArgInt(call, 0));
        return;

    // ---- Maths ----
    case Id::MathAbsFloat:
        SetFixed(call, FixedAbs(ArgFixed(call, 0)));
        return;
    case Id::MathAbsInt: {
        const i32 v = ArgInt(call, 0);
        // Negated as unsigned because negating the lowest int as signed would be undefined
        // behaviour.
        SetInt(call, v < 0 ? static_cast<i32>(0u - static_cast<u32>(v)) : v);   // -2147483648 gives itself
        return;
    }
    case Id::MathSin:
        SetFixed(call, FixedSin(ArgFixed(call, 0)));
        return;
    case Id::MathCos:
        SetFixed(call, FixedCos(ArgFixed(call, 0)));
        return;
    case Id::MathTan:
        SetFixed(call, FixedTan(ArgFixed(call, 0)));
        return;
    case Id::MathPi:
        SetFixed(call, kPi);
        return;
    case Id::MathASin:
        SetFixed(call, FixedASin(ArgFixed(call, 0)));
        return;
    case Id::MathACos:
        SetFixed(call, FixedACos(ArgFixed(call, 0)));
        return;
    case Id::MathATan:
        SetFixed(call, FixedATan(ArgFixed(call, 0)));
        return;
    case Id::GetVectorLength: {
        const KvVector v = KvSlot::Vector(call->args[0]);
        // Square root of x * x + y * y in fixed point: (3, 4) gives 9 + 16 = 25 and so 5.
        SetFixed(call, FixedSqrtValue(FixedAdd(FixedMul(v.x, v.x), FixedMul(v.y, v.y))));
        return;
    }
    case Id::GetBoxCenter: {
        const KvBox b = KvSlot::Box(call->args[0]);
        const KvFixed two = FixedFromInt(2);
        // Averages opposite edges: left 10, right 30, top 20 and bottom 60 give the centre (20,
        // 40).
        SetVector(call, KvVector{FixedDiv(FixedAdd(b.left, b.right), two), FixedDiv(FixedAdd(b.top, b.bottom), two)});
        return;
    }

    // ---- Strings ----
    case Id::GetStringLength:
        SetInt(call, SlotTextLength(call->args[0]));
        return;
    case Id::FindInString:
        SetInt(call, FindText(ArgText(call, 0), SlotTextLength(call->args[0]), ArgText(call, 1),
                              SlotTextLength(call->args[1])));
        return;
    case Id::SubString:
        SubString(call);
        return;

    // ---- Lists ----
    case Id::GetListSize:
        SetInt(call, SlotListCount(call->args[0]));
        return;
    case Id::FindInList:
        FindInList(call);
        return;
    case Id::ListClear:
        if (u8* slot = ChangeableList(call, 0); slot != nullptr) {
            KvScriptList* list = KvSlot::Ptr<KvScriptList>(slot);
            // Items are released while the count still covers them; clearing it first would lose
            // track of objects they own. The list object itself stays in its slot and can be
            // filled again.
            ReleaseListItems(list);
            list->count = 0;
        }
        return;
    case Id::ListAppendCharacter:
        ListAppend(call, T::Character);
        return;
    case Id::ListAppendInt:
        ListAppend(call, T::Int);
        return;
    case Id::ListAppendFloat:
        ListAppend(call, T::Float);
        return;
    case Id::ListAppendString:
        ListAppend(call, T::String);
        return;
    case Id::ListRemove:
        if (u8* slot = ChangeableList(call, 0); slot != nullptr) ListRemove(slot, ArgInt(call, 1));
        return;

    // ---- Log ----
    case Id::PrintInfo:
        KvScriptLog::Write(KvScriptLog::kInfo, ArgText(call, 0));
        return;
    case Id::PrintWarning:
        KvScriptLog::Write(KvScriptLog::kWarn, ArgText(call, 0));
        return;
    case Id::PrintError:
        KvScriptLog::Write(KvScriptLog::kError, ArgText(call, 0));
        return;

    // ---- Time and colour ----
    case Id::SetTimeScale: {
        KvFixed scale = ArgFixed(call, 0);
        // Looking at the whole part is enough, since a value such as -0.5 is held as -1 plus a
        // fraction of one half. Negative scales become 0 before the hook sees them.
        if (scale.whole < 0) scale = kFixedZero;
        if (setTimeScale != nullptr) setTimeScale(scale);
        return;
    }
    case Id::RGB:
        // Alpha is always full: 255, 128, 0 gives 0xFFFF8000. The sum is formed as unsigned, so
        // the top byte does not overflow a signed int, and the script sees a negative number.
        SetInt(call, static_cast<i32>(0xFF000000u + Channel(ArgInt(call, 0)) * 65536u + Channel(ArgInt(call, 1)) * 256u +
                                      Channel(ArgInt(call, 2))));
        return;
    case Id::ARGB:
        // Alpha comes first: 128, 255, 0, 16 gives 0x80FF0010.
        SetInt(call, static_cast<i32>(Channel(ArgInt(call, 0)) * 16777216u + Channel(ArgInt(call, 1)) * 65536u +
                                      Channel(ArgInt(call, 2)) * 256u + Channel(ArgInt(call, 3))));
        return;

    // ---- Game properties ----
    case Id::GameHasPropI:
        // Void stands as the element type for variables that are not lists; the get and set cases
        // must pass the same pair to reach the same variable.
        GameHas(call, T::Int, T::Void);
        return;
    case Id::GameHasPropF:
        GameHas(call, T::Float, T::Void);
        return;
    case Id::GameHasPropLI:
        GameHas(call, T::List, T::Int);
        return;
    case Id::GameGetPropI:
        GameGet(call, T::Int, T::Void);
        return;
    case Id::GameGetPropF:
        GameGet(call, T::Float, T::Void);
        return;
    case Id::GameGetPropLI:
        GameGet(call, T::List, T::Int);
        return;
    case Id::GameSetPropI:
        GameSet(call, T::Int, T::Void);
        return;
    case Id::GameSetPropF:
        GameSet(call, T::Float, T::Void);
        return;
    case Id::GameSetPropLI:
        GameSet(call, T::List, T::Int);
        return;

    default:
        // Catches an id the owner table gives to Runtime but that has no case above, so its
        // destination still gets a value of the right type.
        KvBuiltinHooks::NeutralResult(call);
        return;
    }
}
