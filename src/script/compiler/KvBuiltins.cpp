// The built-in descriptors, their id index and the list element requirements.

#include "script/compiler/KvBuiltins.h"

#include "core/KvNameHash.h"
#include "core/KvString.h"

namespace {

using T = KvScriptType;

// Record index of each id, -1 for the id without a descriptor.
const i16 kRecordOfId[] = {
    0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15,
    16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 117, 26, 27, 28, 29, 30,
    31, 32, 121, 126, 118, 119, 122, 33, 34, 35, 123, 36, 37, 38, 39, 40,
    41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 124, 54, 120,
    55, 56, 57, 58, 59, 60, 61, 62, 63, 64, 65, 66, 67, 125, 68, 69,
    70, 71, 72, 73, 74, 75, 76, 77, 78, 79, 80, 81, 82, 83, 84, 85,
    86, 87, 88, 89, 90, 91, -1, 92, 129, 130, 131, 132, 133, 134, 135, 136,
    137, 93, 94, 95, 96, 97, 98, 99, 100, 101, 102, 103, 104, 105, 106, 107,
    108, 110, 111, 112, 113, 114, 115, 116, 109, 127, 128, 138, 139, 140, 141, 142,
    143, 144, 145, 146, 147, 148, 149, 150, 151,
};
// Compares the number of entries, not their values. A new id needs its entry at the position equal
// to the id, and that entry must name the position of its record in kTable.
static_assert(sizeof(kRecordOfId) / sizeof(kRecordOfId[0]) == KvBuiltins::kIdCount, "one entry per id");

}  // namespace

// Each record holds its id, then the signature: name, parameter count, return type, element type
// of a returned list, parameter types and parameter names. The element type is Void unless the
// return type is List. Records are not in id order: id 136 sits at position 109 and id 26 at
// position 117. Positions are what kRecordOfId stores and FindByName returns, so inserting a
// record in the middle shifts every later one and the index has to follow. Overloads are separate
// records with the same name and different ids, such as the two MathAbs records.
const KvBuiltinDesc KvBuiltins::kTable[] = {
    {0, {u"FindClosestCharacters", 2, T::List, T::Character, {T::String, T::Int}, {u"characterName", u"count"}}},
    {1, {u"FindClosestCharactersEx", 4, T::List, T::Character, {T::String, T::Int, T::Vector, T::String}, {u"characterName", u"count", u"origin", u"layerName"}}},
    {2, {u"CreateCharacter", 1, T::Character, T::Void, {T::String}, {u"characterName"}}},
    {3, {u"GetFlippedVector", 2, T::Vector, T::Void, {T::Vector, T::Character}, {u"original", u"reference"}}},
    {4, {u"PlayAnimation", 2, T::Void, T::Void, {T::String, T::Character}, {u"animationName", u"target"}}},
    {5, {u"DestroyCharacter", 1, T::Void, T::Void, {T::Character}, {u"target"}}},
    {6, {u"GetRandomI", 2, T::Int, T::Void, {T::Int, T::Int}, {u"minInclusive", u"maxExclusive"}}},
    {7, {u"GetRandomF", 2, T::Float, T::Void, {T::Float, T::Float}, {u"minInclusive", u"maxExclusive"}}},
    {8, {u"IsKeyDown", 1, T::Int, T::Void, {T::String}, {u"keyName"}}},
    {9, {u"IsKeyPressed", 1, T::Int, T::Void, {T::String}, {u"keyName"}}},
    {10, {u"GetCurrentAnimationName", 1, T::String, T::Void, {T::Character}, {u"target"}}},
    {11, {u"CutToAnimation", 2, T::Void, T::Void, {T::String, T::Character}, {u"animationName", u"target"}}},
    {12, {u"ChangeState", 2, T::Void, T::Void, {T::String, T::Character}, {u"stateName", u"target"}}},
    {13, {u"GetViewport", 1, T::Box, T::Void, {T::String}, {u"layerName"}}},
    {14, {u"GetViewportPosition", 1, T::Vector, T::Void, {T::String}, {u"layerName"}}},
    {15, {u"GetViewportSize", 0, T::Vector, T::Void, {}, {}}},
    {16, {u"GetLevelCollisionTags", 1, T::List, T::String, {T::Box}, {u"area"}}},
    {17, {u"FindInList", 2, T::Int, T::Void, {T::List, T::String}, {u"searchIn", u"searchFor"}}},
    {18, {u"SetAnimationFrame", 2, T::Void, T::Void, {T::Int, T::Character}, {u"frameIndex", u"target"}}},
    {19, {u"AttachCharacters", 2, T::Void, T::Void, {T::Character, T::Character}, {u"beingAttached", u"attachTo"}}},
    {20, {u"DetachCharacter", 1, T::Void, T::Void, {T::Character}, {u"target"}}},
    {21, {u"SwapColorDirect", 3, T::Void, T::Void, {T::String, T::Int, T::Character}, {u"srcColorName", u"color", u"target"}}},
    {22, {u"PlaySound", 1, T::Void, T::Void, {T::String}, {u"soundName"}}},
    {23, {u"GetCharacterCollisionTags", 1, T::List, T::String, {T::Box}, {u"area"}}},
    {24, {u"ChangeToLevel", 1, T::Void, T::Void, {T::String}, {u"levelName"}}},
    {25, {u"GetLevelName", 0, T::String, T::Void, {}, {}}},
    {27, {u"PrintInfo", 1, T::Void, T::Void, {T::String}, {u"message"}}},
    {28, {u"GetCollisionTags", 1, T::List, T::String, {T::Box}, {u"area"}}},
    {29, {u"GetVectorLength", 1, T::Float, T::Void, {T::Vector}, {u"target"}}},
    {30, {u"GetListSize", 1, T::Int, T::Void, {T::List}, {u"target"}}},
    {31, {u"FindCharacters", 2, T::List, T::Character, {T::String, T::Int}, {u"characterName", u"count"}}},
    {32, {u"FindCharactersEx", 4, T::List, T::Character, {T::String, T::Int, T::Box, T::String}, {u"characterName", u"count", u"area", u"layerName"}}},
    {33, {u"GetBoxCenter", 1, T::Vector, T::Void, {T::Box}, {u"target"}}},
    {39, {u"ListClear", 1, T::Void, T::Void, {T::List}, {u"target"}}},
    {40, {u"GetStringLength", 1, T::Int, T::Void, {T::String}, {u"target"}}},
    {41, {u"ListAppend", 2, T::Void, T::Void, {T::List, T::Character}, {u"target", u"value"}}},
    {43, {u"MoveToLayer", 2, T::Void, T::Void, {T::String, T::Character}, {u"layerName", u"target"}}},
    {44, {u"SetLayerVisible", 2, T::Void, T::Void, {T::String, T::Int}, {u"layerName", u"visible"}}},
    {45, {u"SetViewportPosition", 2, T::Void, T::Void, {T::Vector, T::String}, {u"position", u"layer"}}},
    {46, {u"StopLevelMusic", 0, T::Void, T::Void, {}, {}}},
    {47, {u"GetDefaultLevelMusic", 0, T::String, T::Void, {}, {}}},
    {48, {u"MoveToFront", 1, T::Void, T::Void, {T::Character}, {u"target"}}},
    {49, {u"MoveInFront", 2, T::Void, T::Void, {T::Character, T::Character}, {u"mover", u"reference"}}},
    {50, {u"MoveToBack", 1, T::Void, T::Void, {T::Character}, {u"target"}}},
    {51, {u"MoveBehind", 2, T::Void, T::Void, {T::Character, T::Character}, {u"mover", u"reference"}}},
    {52, {u"SetSpawningEnabled", 1, T::Void, T::Void, {T::Int}, {u"enabled"}}},
    {53, {u"ListRemove", 2, T::Void, T::Void, {T::List, T::Int}, {u"target", u"itemIndex"}}},
    {54, {u"ListAppend", 2, T::Void, T::Void, {T::List, T::Int}, {u"target", u"value"}}},
    {55, {u"SetInputEnabled", 1, T::Void, T::Void, {T::Int}, {u"enabled"}}},
    {56, {u"SwapColor", 3, T::Void, T::Void, {T::String, T::String, T::Character}, {u"srcColorName", u"swapColorName", u"target"}}},
    {57, {u"MathAbs", 1, T::Float, T::Void, {T::Float}, {u"value"}}},
    {58, {u"MathAbs", 1, T::Int, T::Void, {T::Int}, {u"value"}}},
    {59, {u"PlayLevelMusic", 1, T::Void, T::Void, {T::String}, {u"soundName"}}},
    {60, {u"StopSound", 1, T::Void, T::Void, {T::String}, {u"soundName"}}},
    {62, {u"SetTimeScale", 1, T::Void, T::Void, {T::Float}, {u"scaleMultiplier"}}},
    {64, {u"MathSin", 1, T::Float, T::Void, {T::Float}, {u"angleRadians"}}},
    {65, {u"MathCos", 1, T::Float, T::Void, {T::Float}, {u"angleRadians"}}},
    {66, {u"MathTan", 1, T::Float, T::Void, {T::Float}, {u"angleRadians"}}},
    {67, {u"MathPi", 0, T::Float, T::Void, {}, {}}},
    {68, {u"MathASin", 1, T::Float, T::Void, {T::Float}, {u"value"}}},
    {69, {u"MathACos", 1, T::Float, T::Void, {T::Float}, {u"value"}}},
    {70, {u"MathATan", 1, T::Float, T::Void, {T::Float}, {u"value"}}},
    {71, {u"PrintWarning", 1, T::Void, T::Void, {T::String}, {u"message"}}},
    {72, {u"PrintError", 1, T::Void, T::Void, {T::String}, {u"message"}}},
    {73, {u"SetTimer", 3, T::Void, T::Void, {T::String, T::Float, T::Int}, {u"timerName", u"period", u"repeats"}}},
    {74, {u"GetTimer", 1, T::Int, T::Void, {T::String}, {u"timerName"}}},
    {75, {u"CloseTimer", 1, T::Void, T::Void, {T::String}, {u"timerName"}}},
    {76, {u"ListAppend", 2, T::Void, T::Void, {T::List, T::Float}, {u"target", u"value"}}},
    {78, {u"SetBGColor", 1, T::Void, T::Void, {T::Int}, {u"color"}}},
    {79, {u"SwapLevelColorDirect", 2, T::Void, T::Void, {T::String, T::Int}, {u"srcColorName", u"color"}}},
    {80, {u"SwapLevelColor", 2, T::Void, T::Void, {T::String, T::String}, {u"srcColorName", u"swapColorName"}}},
    {81, {u"GetSwappedColor", 2, T::Int, T::Void, {T::String, T::Character}, {u"srcColorName", u"target"}}},
    {82, {u"GetSwapColorTarget", 3, T::Int, T::Void, {T::String, T::String, T::Character}, {u"srcColorName", u"swapColorName", u"target"}}},
    {83, {u"GetLevelSwappedColor", 1, T::Int, T::Void, {T::String}, {u"srcColorName"}}},
    {84, {u"GetLevelSwapColorTarget", 2, T::Int, T::Void, {T::String, T::String}, {u"srcColorName", u"swapColorName"}}},
    {85, {u"TableQueryBegin", 1, T::Void, T::Void, {T::String}, {u"tableName"}}},
    {86, {u"TableQueryIntersect", 4, T::Void, T::Void, {T::String, T::String, T::String, T::Int}, {u"tableName", u"fieldName", u"comparisonOp", u"value"}}},
    {87, {u"TableQueryIntersect", 4, T::Void, T::Void, {T::String, T::String, T::String, T::Float}, {u"tableName", u"fieldName", u"comparisonOp", u"value"}}},
    {88, {u"TableQueryIntersect", 4, T::Void, T::Void, {T::String, T::String, T::String, T::String}, {u"tableName", u"fieldName", u"comparisonOp", u"value"}}},
    {89, {u"TableQueryUnion", 4, T::Void, T::Void, {T::String, T::String, T::String, T::Int}, {u"tableName", u"fieldName", u"comparisonOp", u"value"}}},
    {90, {u"TableQueryUnion", 4, T::Void, T::Void, {T::String, T::String, T::String, T::Float}, {u"tableName", u"fieldName", u"comparisonOp", u"value"}}},
    {91, {u"TableQueryUnion", 4, T::Void, T::Void, {T::String, T::String, T::String, T::String}, {u"tableName", u"fieldName", u"comparisonOp", u"value"}}},
    {92, {u"TableQueryReturnI", 2, T::List, T::Int, {T::String, T::String}, {u"tableName", u"fieldName"}}},
    {93, {u"TableQueryReturnExI", 4, T::List, T::Int, {T::String, T::String, T::Int, T::Int}, {u"tableName", u"fieldName", u"resultIndex", u"cound"}}},
    {94, {u"TableQueryReturnF", 2, T::List, T::Float, {T::String, T::String}, {u"tableName", u"fieldName"}}},
    {95, {u"TableQueryReturnExF", 4, T::List, T::Float, {T::String, T::String, T::Int, T::Int}, {u"tableName", u"fieldName", u"resultIndex", u"cound"}}},
    {96, {u"TableQueryReturnS", 2, T::List, T::String, {T::String, T::String}, {u"tableName", u"fieldName"}}},
    {97, {u"TableQueryReturnExS", 4, T::List, T::String, {T::String, T::String, T::Int, T::Int}, {u"tableName", u"fieldName", u"resultIndex", u"cound"}}},
    {98, {u"TableQueryGetSize", 1, T::Int, T::Void, {T::String}, {u"tableName"}}},
    {99, {u"CharHasFunction", 4, T::Int, T::Void, {T::String, T::String, T::String, T::Character}, {u"functionName", u"returnType", u"paramTypes", u"target"}}},
    {100, {u"CharFunctionCall", 3, T::Void, T::Void, {T::Character, T::String, T::AnyFurther}, {u"target", u"functionName", u""}}},
    {101, {u"CharFunctionCallI", 3, T::Int, T::Void, {T::Character, T::String, T::AnyFurther}, {u"target", u"functionName", u""}}},
    {103, {u"FindInString", 2, T::Int, T::Void, {T::String, T::String}, {u"searchIn", u"searchFor"}}},
    {113, {u"SubString", 3, T::String, T::Void, {T::String, T::Int, T::Int}, {u"whole", u"offset", u"count"}}},
    {114, {u"ListAppend", 2, T::Void, T::Void, {T::List, T::String}, {u"offset", u""}}},
    {115, {u"SetLevelAnimSpeed", 1, T::Void, T::Void, {T::Float}, {u"speedMultiplier"}}},
    {116, {u"SetSoundVolume", 2, T::Void, T::Void, {T::String, T::Float}, {u"soundName", u"volumeMultiplier"}}},
    {117, {u"GetSoundVolume", 1, T::Float, T::Void, {T::String}, {u"soundName"}}},
    {118, {u"SetTint", 4, T::Void, T::Void, {T::Float, T::Int, T::Int, T::Character}, {u"lerpAmount", u"targetColor", u"channelMask", u"target"}}},
    {119, {u"GetTintAmount", 1, T::Float, T::Void, {T::Character}, {u"target"}}},
    {120, {u"GetTintColor", 1, T::Int, T::Void, {T::Character}, {u"target"}}},
    {121, {u"GetTintMask", 1, T::Int, T::Void, {T::Character}, {u"target"}}},
    {122, {u"SetLayerTint", 4, T::Void, T::Void, {T::Float, T::Int, T::Int, T::String}, {u"lerpAmount", u"targetColor", u"channelMask", u"layerName"}}},
    {123, {u"GetLayerTintAmount", 1, T::Float, T::Void, {T::String}, {u"layerName"}}},
    {124, {u"GetLayerTintColor", 1, T::Int, T::Void, {T::String}, {u"layerName"}}},
    {125, {u"GetLayerTintMask", 1, T::Int, T::Void, {T::String}, {u"layerName"}}},
    {126, {u"SetRandomSeed", 1, T::Void, T::Void, {T::Int}, {u"seed"}}},
    {127, {u"LeaderMovieRecord", 1, T::Void, T::Void, {T::String}, {u"levelName"}}},
    {128, {u"LeaderMovieSubmit", 3, T::Void, T::Void, {T::Int, T::String, T::List}, {u"rankingOrdinal", u"headline", u"data"}}},
    {136, {u"LeaderMovieSubmitCheck", 0, T::Int, T::Void, {}, {}}},
    {129, {u"LeaderMoviePlay", 1, T::Void, T::Void, {T::Int}, {u"rank"}}},
    {130, {u"LeaderGetCount", 0, T::Int, T::Void, {}, {}}},
    {131, {u"LeaderGetHeadline", 1, T::String, T::Void, {T::Int}, {u"rank"}}},
    {132, {u"LeaderGetData", 1, T::List, T::String, {T::Int}, {u"rank"}}},
    {133, {u"LeaderMovieBreak", 1, T::Void, T::Void, {T::String}, {u"levelName"}}},
    {134, {u"LeaderQualifies", 1, T::Int, T::Void, {T::Int}, {u"rankingOrdinal"}}},
    {135, {u"LeaderLoadCheck", 0, T::Int, T::Void, {}, {}}},
    {26, {u"CharGetPropS", 2, T::String, T::Void, {T::String, T::Character}, {u"propertyName", u"target"}}},
    {36, {u"CharGetPropI", 2, T::Int, T::Void, {T::String, T::Character}, {u"propertyName", u"target"}}},
    {37, {u"CharGetPropF", 2, T::Float, T::Void, {T::String, T::Character}, {u"propertyName", u"target"}}},
    {63, {u"CharGetPropC", 2, T::Character, T::Void, {T::String, T::Character}, {u"propertyName", u"target"}}},
    {34, {u"CharSetPropC", 3, T::Int, T::Void, {T::String, T::Character, T::Character}, {u"propertyName", u"propertyValue", u"target"}}},
    {38, {u"CharSetPropI", 3, T::Int, T::Void, {T::String, T::Int, T::Character}, {u"propertyName", u"propertyValue", u"target"}}},
    {42, {u"CharSetPropS", 3, T::Int, T::Void, {T::String, T::String, T::Character}, {u"propertyName", u"propertyValue", u"target"}}},
    {61, {u"CharSetPropF", 3, T::Int, T::Void, {T::String, T::Float, T::Character}, {u"propertyName", u"propertyValue", u"target"}}},
    {77, {u"CharSetPropV", 3, T::Int, T::Void, {T::String, T::Vector, T::Character}, {u"propertyName", u"propertyValue", u"target"}}},
    {35, {u"CharHasPropI", 2, T::Int, T::Void, {T::String, T::Character}, {u"propertyName", u"target"}}},
    {137, {u"RGB", 3, T::Int, T::Void, {T::Int, T::Int, T::Int}, {u"r", u"g", u"b"}}},
    {138, {u"ARGB", 4, T::Int, T::Void, {T::Int, T::Int, T::Int, T::Int}, {u"a", u"r", u"g", u"b"}}},
    {104, {u"GameHasPropI", 1, T::Int, T::Void, {T::String}, {u"propertyName"}}},
    {105, {u"GameGetPropI", 1, T::Int, T::Void, {T::String}, {u"propertyName"}}},
    {106, {u"GameSetPropI", 2, T::Void, T::Void, {T::String, T::Int}, {u"propertyName", u"value"}}},
    {107, {u"GameHasPropF", 1, T::Int, T::Void, {T::String}, {u"propertyName"}}},
    {108, {u"GameGetPropF", 1, T::Float, T::Void, {T::String}, {u"propertyName"}}},
    {109, {u"GameSetPropF", 2, T::Void, T::Void, {T::String, T::Float}, {u"propertyName", u"value"}}},
    {110, {u"GameHasPropLI", 1, T::Int, T::Void, {T::String}, {u"propertyName"}}},
    {111, {u"GameGetPropLI", 1, T::List, T::Int, {T::String}, {u"propertyName"}}},
    {112, {u"GameSetPropLI", 2, T::Void, T::Void, {T::String, T::List}, {u"propertyName", u"value"}}},
    {139, {u"GetAttachChildren", 1, T::List, T::Character, {T::Character}, {u"parent"}}},
    {140, {u"GetAttachParent", 1, T::Character, T::Void, {T::Character}, {u"child"}}},
    {141, {u"FindInstance", 1, T::Character, T::Void, {T::String}, {u"instanceTag"}}},
    {142, {u"FindInstances", 2, T::List, T::Character, {T::String, T::Int}, {u"instanceTag", u"count"}}},
    {143, {u"GetMousePosition", 0, T::Vector, T::Void, {}, {}}},
    {144, {u"IsMouseButtonDown", 1, T::Int, T::Void, {T::Int}, {u"button"}}},
    {145, {u"IsMouseButtonPressed", 1, T::Int, T::Void, {T::Int}, {u"button"}}},
    {146, {u"SetMouseVisible", 1, T::Void, T::Void, {T::Int}, {u"showCursor"}}},
    {147, {u"GetMouseVisible", 0, T::Int, T::Void, {}, {}}},
    {148, {u"SetLayerWindow", 5, T::Void, T::Void, {T::Box, T::Int, T::String, T::Int, T::Int}, {u"window", u"inverted", u"layerName", u"maskBlocks", u"maskChars"}}},
    {149, {u"GetLayerWindowBox", 1, T::Box, T::Void, {T::String}, {u"layerName"}}},
    {150, {u"GetLayerWindowInvert", 1, T::Int, T::Void, {T::String}, {u"layerName"}}},
    {151, {u"GetLayerWindowBlocks", 1, T::Int, T::Void, {T::String}, {u"layerName"}}},
    {152, {u"GetLayerWindowChars", 1, T::Int, T::Void, {T::String}, {u"layerName"}}},
};
// There is one descriptor fewer than there are ids, because id 102 has none. Adding a built-in
// therefore changes this count as well as the one checked for kRecordOfId.
static_assert(sizeof(KvBuiltins::kTable) / sizeof(KvBuiltins::kTable[0]) == KvBuiltins::kDescCount,
              "one record per built-in");

// A parameter typed List says nothing about its elements, so this table adds that for the
// built-ins that need it: the built-in, the zero-based position of the list parameter and the
// element type. For GameSetPropLI the position is 1, since its parameters are a String and then
// the List; for LeaderMovieSubmit it is 2. The four ListAppend overloads each have their own row.
// GetListSize, ListClear and ListRemove also take a list but have no row, so no element type is
// recorded for them.
const KvBuiltinListRequirement KvBuiltins::kListRequirements[] = {
    {KvBuiltinId::FindInList, 0, T::String},
    {KvBuiltinId::ListAppendCharacter, 0, T::Character},
    {KvBuiltinId::ListAppendInt, 0, T::Int},
    {KvBuiltinId::ListAppendFloat, 0, T::Float},
    {KvBuiltinId::GameSetPropLI, 1, T::Int},
    {KvBuiltinId::ListAppendString, 0, T::String},
    {KvBuiltinId::LeaderMovieSubmit, 2, T::String},
};
// Ties the rows to the count declared with the class, so adding or removing a row means changing
// that constant too.
static_assert(sizeof(KvBuiltins::kListRequirements) / sizeof(KvBuiltins::kListRequirements[0]) ==
                  KvBuiltins::kListRequirementCount,
              "list requirements");

// Goes from id to record in two steps: id 26 gives position 117, the CharGetPropS record, and id
// 136 gives 109, LeaderMovieSubmitCheck. The result points into the constant table, so it stays
// valid and is not freed.
const KvBuiltinDesc* KvBuiltins::ById(u32 id) {
    // The range test has to come first, as it guards the array read after it. The id is unsigned,
    // so a negative value converted by a caller becomes large and fails here. An id in range can
    // still lack a descriptor: 102 maps to -1 and also gives null, so callers must test the
    // result.
    if (id >= kIdCount || kRecordOfId[id] < 0) return nullptr;
    return &kTable[kRecordOfId[id]];
}

// Records chained by the low bits of their name hash, in table order, so a
// lookup compares texts only on a hash match.
namespace {

// The chains are arrays of table positions instead of pointers: first holds the start of each
// bucket and next the following record, with -1 as the end. Positions fit i16 because the table
// has 152 records. The full hashes are kept as well, since two names can share a bucket with
// different hashes.
struct NameIndex {
    // A power of two, so the remainder of the unsigned hash is its low 8 bits: hash 0x1234 goes to
    // bucket 0x34. It exceeds the number of records, which keeps chains short apart from
    // overloads, whose equal names share one bucket.
    static constexpr u32 kBuckets = 256;
    u32 hash[KvBuiltins::kDescCount];
    i16 first[kBuckets];
    i16 next[KvBuiltins::kDescCount];

    // Walks the table once from front to back and appends each record to the end of its chain.
    // Positions therefore rise along every chain, and FindByName depends on that to return the
    // lowest match first.
    NameIndex() {
        // Position 0 is a real record, so an empty bucket needs -1 and not a zeroed array.
        for (u32 b = 0; b < kBuckets; ++b) first[b] = -1;
        // Holds the tail of each chain during the build. It needs no initial values: an entry is
        // read only when first shows that the bucket has a record, and by then the entry has been
        // written.
        i16 last[kBuckets];
        for (u32 k = 0; k < KvBuiltins::kDescCount; ++k) {
            hash[k] = NameHash(KvBuiltins::kTable[k].sig.name);
            // A new record is the end of its chain until a later one is appended behind it.
            next[k] = -1;
            u32 b = hash[k] % kBuckets;
            if (first[b] < 0) {
                first[b] = static_cast<i16>(k);
            } else {
                // Appending at the tail keeps table order; putting the record at the head would
                // reverse the overloads. For ListAppend the positions 35, 47, 67 and 94 follow one
                // another in this order, possibly with other names of the same bucket between
                // them.
                next[last[b]] = static_cast<i16>(k);
            }
            // Done for both branches, so the first record of a bucket is also its tail for the
            // next one.
            last[b] = static_cast<i16>(k);
        }
    }
};

// The index is built on the first call and shared from then on. The language guarantees that a
// local static is initialized once, even if several threads arrive together, and the index is
// constant afterwards.
const NameIndex& Index() {
    static const NameIndex index;
    return index;
}

}  // namespace

// Returns the position in kTable, not the id, of the first record at or after from with this name.
// To visit all overloads, a caller starts at 0 and passes the last result plus 1: for ListAppend
// that gives 35, then 47 from 36, 67 from 48, 94 from 68, and -1 from 95. A from beyond the table
// matches nothing and also gives -1.
i32 KvBuiltins::FindByName(const char16_t* name, u32 from) {
    const NameIndex& index = Index();
    // Uses the same hash function as the constructor; the two must stay alike, or lookups would
    // search the wrong bucket.
    u32 hash = NameHash(name);
    // k is signed so that -1 can end the loop, both for an empty bucket and at the end of a chain.
    for (i32 k = index.first[hash % NameIndex::kBuckets]; k >= 0; k = index.next[k]) {
        // The cheap tests come first: the position, then the full hash, and the text comparison
        // last. The text still has to be compared, since different names can have the same hash.
        // Records before from are passed over but not left out of the walk, as later overloads
        // hang behind them. The cast is sound because the loop condition has ruled out negative
        // values.
        if (static_cast<u32>(k) >= from && index.hash[k] == hash && EqualW(kTable[k].sig.name, name)) return k;
    }
    return -1;
}

// Position 0 is a valid match, for FindClosestCharacters, so the test is for zero or more. It
// answers for the name alone: one overload is enough, whatever its parameters are.
bool KvBuiltins::NameExists(const char16_t* name) {
    return FindByName(name, 0) >= 0;
}
