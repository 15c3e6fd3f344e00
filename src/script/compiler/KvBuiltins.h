#pragma once
// The built-in call table: one descriptor per built-in, searched by the
// compiler by name and argument types and dispatched on by the virtual machine
// by its one-byte id. Records are in lookup order, not id order: the compiler
// takes the first record that matches.

#include "core/KvTypes.h"
#include "script/compiler/KvScriptTypes.h"

// Signature of a built-in or of a script function (the function record of a
// script definition holds the same layout).
struct KvScriptSignature {
    char16_t name[64];                  // NUL-terminated
    u32 paramCount;                     // 0 to 7
    KvScriptType returnType;            // Void = no result
    KvScriptType returnElementType;     // for a list result: the type of its items
    KvScriptType paramTypes[7];         // AnyFurther: this and every further argument
    char16_t paramNames[7][64];         // for tools and messages
};
static_assert(sizeof(KvScriptSignature) == 1064, "signature");

struct KvBuiltinDesc {
    u32 id;                             // 0 to 152
    KvScriptSignature sig;
};
static_assert(sizeof(KvBuiltinDesc) == 1068, "built-in descriptor");
static_assert(offsetof(KvBuiltinDesc, sig) == 4, "signature follows the id");
static_assert(offsetof(KvBuiltinDesc, sig.paramCount) == 132 && offsetof(KvBuiltinDesc, sig.returnType) == 136 &&
                  offsetof(KvBuiltinDesc, sig.returnElementType) == 140 &&
                  offsetof(KvBuiltinDesc, sig.paramTypes) == 144 && offsetof(KvBuiltinDesc, sig.paramNames) == 172,
              "descriptor fields");

// Built-in ids. Overloads carry the distinguishing type in their name.
enum class KvBuiltinId : u32 {
    FindClosestCharacters = 0,
    FindClosestCharactersEx = 1,
    CreateCharacter = 2,
    GetFlippedVector = 3,
    PlayAnimation = 4,
    DestroyCharacter = 5,
    GetRandomI = 6,
    GetRandomF = 7,
    IsKeyDown = 8,
    IsKeyPressed = 9,
    GetCurrentAnimationName = 10,
    CutToAnimation = 11,
    ChangeState = 12,
    GetViewport = 13,
    GetViewportPosition = 14,
    GetViewportSize = 15,
    GetLevelCollisionTags = 16,
    FindInList = 17,
    SetAnimationFrame = 18,
    AttachCharacters = 19,
    DetachCharacter = 20,
    SwapColorDirect = 21,
    PlaySound = 22,
    GetCharacterCollisionTags = 23,
    ChangeToLevel = 24,
    GetLevelName = 25,
    CharGetPropS = 26,
    PrintInfo = 27,
    GetCollisionTags = 28,
    GetVectorLength = 29,
    GetListSize = 30,
    FindCharacters = 31,
    FindCharactersEx = 32,
    GetBoxCenter = 33,
    CharSetPropC = 34,
    CharHasPropI = 35,
    CharGetPropI = 36,
    CharGetPropF = 37,
    CharSetPropI = 38,
    ListClear = 39,
    GetStringLength = 40,
    ListAppendCharacter = 41,
    CharSetPropS = 42,
    MoveToLayer = 43,
    SetLayerVisible = 44,
    SetViewportPosition = 45,
    StopLevelMusic = 46,
    GetDefaultLevelMusic = 47,
    MoveToFront = 48,
    MoveInFront = 49,
    MoveToBack = 50,
    MoveBehind = 51,
    SetSpawningEnabled = 52,
    ListRemove = 53,
    ListAppendInt = 54,
    SetInputEnabled = 55,
    SwapColor = 56,
    MathAbsFloat = 57,
    MathAbsInt = 58,
    PlayLevelMusic = 59,
    StopSound = 60,
    CharSetPropF = 61,
    SetTimeScale = 62,
    CharGetPropC = 63,
    MathSin = 64,
    MathCos = 65,
    MathTan = 66,
    MathPi = 67,
    MathASin = 68,
    MathACos = 69,
    MathATan = 70,
    PrintWarning = 71,
    PrintError = 72,
    SetTimer = 73,
    GetTimer = 74,
    CloseTimer = 75,
    ListAppendFloat = 76,
    CharSetPropV = 77,
    SetBGColor = 78,
    SwapLevelColorDirect = 79,
    SwapLevelColor = 80,
    GetSwappedColor = 81,
    GetSwapColorTarget = 82,
    GetLevelSwappedColor = 83,
    GetLevelSwapColorTarget = 84,
    TableQueryBegin = 85,
    TableQueryIntersectInt = 86,
    TableQueryIntersectFloat = 87,
    TableQueryIntersectString = 88,
    TableQueryUnionInt = 89,
    TableQueryUnionFloat = 90,
    TableQueryUnionString = 91,
    TableQueryReturnI = 92,
    TableQueryReturnExI = 93,
    TableQueryReturnF = 94,
    TableQueryReturnExF = 95,
    TableQueryReturnS = 96,
    TableQueryReturnExS = 97,
    TableQueryGetSize = 98,
    CharHasFunction = 99,
    CharFunctionCall = 100,
    CharFunctionCallI = 101,
    CharacterName = 102,            // the character member `name`; no descriptor
    FindInString = 103,
    GameHasPropI = 104,
    GameGetPropI = 105,
    GameSetPropI = 106,
    GameHasPropF = 107,
    GameGetPropF = 108,
    GameSetPropF = 109,
    GameHasPropLI = 110,
    GameGetPropLI = 111,
    GameSetPropLI = 112,
    SubString = 113,
    ListAppendString = 114,
    SetLevelAnimSpeed = 115,
    SetSoundVolume = 116,
    GetSoundVolume = 117,
    SetTint = 118,
    GetTintAmount = 119,
    GetTintColor = 120,
    GetTintMask = 121,
    SetLayerTint = 122,
    GetLayerTintAmount = 123,
    GetLayerTintColor = 124,
    GetLayerTintMask = 125,
    SetRandomSeed = 126,
    LeaderMovieRecord = 127,
    LeaderMovieSubmit = 128,
    LeaderMoviePlay = 129,
    LeaderGetCount = 130,
    LeaderGetHeadline = 131,
    LeaderGetData = 132,
    LeaderMovieBreak = 133,
    LeaderQualifies = 134,
    LeaderLoadCheck = 135,
    LeaderMovieSubmitCheck = 136,
    RGB = 137,
    ARGB = 138,
    GetAttachChildren = 139,
    GetAttachParent = 140,
    FindInstance = 141,
    FindInstances = 142,
    GetMousePosition = 143,
    IsMouseButtonDown = 144,
    IsMouseButtonPressed = 145,
    SetMouseVisible = 146,
    GetMouseVisible = 147,
    SetLayerWindow = 148,
    GetLayerWindowBox = 149,
    GetLayerWindowInvert = 150,
    GetLayerWindowBlocks = 151,
    GetLayerWindowChars = 152,
};

// A list argument that a built-in requires to have a given element type; an
// unestablished list passed there becomes a list of that type.
struct KvBuiltinListRequirement {
    KvBuiltinId id;
    u32 argIndex;
    KvScriptType elementType;
};

struct KvBuiltins {
    static constexpr u32 kDescCount = 152;
    static constexpr u32 kIdCount = 153;          // ids 0..152; 102 has no descriptor
    static constexpr u32 kListRequirementCount = 7;

    // Descriptors in lookup order.
    static const KvBuiltinDesc kTable[kDescCount];
    static const KvBuiltinListRequirement kListRequirements[kListRequirementCount];

    // Descriptor of an id, or null for 102 and ids above 152.
    static const KvBuiltinDesc* ById(u32 id);
    // True when some descriptor has this name (exact, case-sensitive).
    static bool NameExists(const char16_t* name);
    // Record index of the first descriptor with this name at or after `from`, or -1.
    static i32 FindByName(const char16_t* name, u32 from);
};
