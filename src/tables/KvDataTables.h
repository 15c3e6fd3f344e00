#pragma once
// The game's data tables. They come with the data-tables subsystem; until
// then the game has none.

#include "core/KvTypes.h"

struct KvGameDef;

struct KvDataTables {
    i32 count;      // tables of the game

    static void BuildTable(KvDataTables* tables, const KvGameDef* game);
    static void UnloadAll(KvDataTables* tables);
    static void Shutdown(KvDataTables* tables);
};
