// Leaderboard entry points. No movie is ever recorded or played yet, so the
// per-frame steps have nothing to do.

#include "leaderboard/KvLeaderboard.h"

void KvLeaderboard::Construct(KvLeaderboard* board) {
    board->submitResult = -1;
    board->playIndex = -1;
    board->quitCode = -1;
}

void KvLeaderboard::Init(KvLeaderboard* board, i32 enabled, i32 count, KvLeaderboardMode mode) {
    board->enabled = enabled;
    board->count = count;
    board->mode = mode;
}

void KvLeaderboard::Update(KvLeaderboard* board, KvFixed dt) {}

void KvLeaderboard::ApplyInputToggles(KvLeaderboard* board, KvInput* input) {}

void KvLeaderboard::ApplyMouseDelta(KvLeaderboard* board, KvInput* input) {}

void KvLeaderboard::OnLevelChange(KvLeaderboard* board) {}

void KvLeaderboard::OnLevelStart(KvLeaderboard* board) {}

void KvLeaderboard::Shutdown(KvLeaderboard* board) {}
