#pragma once
// The UDP peer layer. Nothing fills its peer table, so every engine runs as
// the host of a one-player game: no socket, no ping thread, nothing sent.

#include "core/KvFixed.h"
#include "core/KvTypes.h"

struct KvKeyTable;

struct KvNet {
    i32 localPlayer;    // this engine's player index (the root's instance index)
    i32 hostPlayer;     // 0: this engine is the host
    i32 peerCount;      // 0

    static void Start(KvNet* net);
    static void WaitForAllReady(KvNet* net);
    // Receive and handshake, once per frame.
    static void Update(KvNet* net, KvFixed dt);
    static void SendLocalKeys(const KvKeyTable* keys, KvNet* net);
    static void Flush(KvNet* net);
    static void Shutdown(KvNet* net);
};
