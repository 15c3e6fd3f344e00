#pragma once
// Helpers shared by the leaderboard's source files; not for use outside this
// folder.

#include "core/KvTypes.h"
#include "leaderboard/KvLeaderboard.h"
#include "leaderboard/KvLeaderboardPlatform.h"
#include "net/KvHttp.h"

namespace KvLeaderboardInternal {

// The host's platform table, or the system's when the host gives none.
inline const KvLeaderboardPlatform* Platform(const KvLeaderboard* board) {
    return board->host.platform != nullptr ? board->host.platform : SystemLeaderboardPlatform();
}

// Frees the HTTP slot of *request, if any, and clears it.
inline void FreeRequest(KvLeaderboard* board, u32* request) {
    if (*request != 0 && board->host.net != nullptr) {
        KvHttp::FreeSlot(board->host.net, *request);
    }
    *request = 0;
}

// The whole file behind name (a ".\" name or an absolute path) on the C
// heap; null when it cannot be opened or read, is empty or too large.
u8* ReadWholeFile(KvFileSystem* fs, const char16_t* name, u32* size);

}  // namespace KvLeaderboardInternal
