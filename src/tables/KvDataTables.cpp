// Data-table entry points. With no table list there is nothing to load or free.

#include "tables/KvDataTables.h"

void KvDataTables::BuildTable(KvDataTables* tables, const KvGameDef* game) {}

void KvDataTables::UnloadAll(KvDataTables* tables) {}

void KvDataTables::Shutdown(KvDataTables* tables) {}
