#pragma once
// The UDP peer layer and the network object. Up to three remote peers join
// this engine in lockstep: each frame the local key states go to every
// peer, the host sends every character and a client the characters it owns.
// Per peer a game channel carries one batched datagram per frame, and a ping
// channel, served by two threads of the peer, measures the round-trip time.
//
// The engine never fills the peer table: the peer count stays 0, so every
// engine is the host of a one-player game, no socket is opened, no thread
// starts and nothing is sent or received.

#include "core/KvFixed.h"
#include "core/KvTypes.h"
#include "net/KvHttp.h"

#include <cstddef>

struct KvKeyTable;

// ---- Wire format ----
// Every datagram of both channels starts with this header; all words are
// little-endian and are written and read byte by byte, never as a struct.
struct KvDatagramHeader {
    static constexpr u32 kSize = 24;
    static constexpr u8 kMagic[4] = {'B', 'S', 'K', 'v'};
    static constexpr u16 kRelayTag = 125;

    u8 magic[4];            // kMagic
    u32 bytesUsed;          // header included
    u32 messageCount;
    u32 forwardAddress;     // relayed: the destination's IPv4 address as stored in memory, else 0
    u32 forwardPort;        // relayed: the destination's port word, else 0
    u16 relayTag;           // kRelayTag when relayed, else 0
    u16 zero;
};
static_assert(sizeof(KvDatagramHeader) == 24, "peer datagram header");
static_assert(offsetof(KvDatagramHeader, forwardAddress) == 12 && offsetof(KvDatagramHeader, relayTag) == 20,
              "peer datagram header fields");

enum class KvNetMsgType : u32 {
    Hello = 0,
    HelloAck = 1,
    Keys = 2,
    Character = 3,
    Ping = 4,
    Pong = 5,
    CharBatchBegin = 6,
    CharBatchEnd = 7,
};

// Bytes of each message, type word included, indexed by type.
constexpr u32 kNetMsgSizes[] = {8, 8, 260, 64, 16, 16, 4, 4};
static_assert(sizeof(kNetMsgSizes) / sizeof(kNetMsgSizes[0]) == 8, "one size per message type");

constexpr u32 kNetKeyBytes = 255;           // key states in a Keys message
constexpr u32 kPingDatagramSize = 40;       // header and one Ping or Pong
constexpr u32 kNetSendBufferSize = 32768;   // one game datagram at most

// The Character message after its type word.
struct KvNetCharacterMsg {
    u32 instanceId;
    u32 typeUid;
    i32 ownerPlayer;
    KvVector position;
    KvVector velocity;
    KvVector acceleration;
};

// Little-endian byte writers and readers of the wire format.
namespace KvWire {
void PutU32(u8* at, u32 value);
u32 GetU32(const u8* at);
void PutU16(u8* at, u16 value);
u16 GetU16(const u8* at);
void PutHeader(u8* at, const KvDatagramHeader& header);
// false when the bytes do not start with the magic.
bool GetHeader(const u8* at, KvDatagramHeader* header);
// A whole Character message (64 bytes) and back.
void PutCharacter(u8* at, const KvNetCharacterMsg& message);
void GetCharacter(const u8* at, KvNetCharacterMsg* message);
// A 40-byte ping datagram: the header (count 1, bytes 40) and a Ping or Pong.
void PutPing(u8* at, KvNetMsgType type, u64 timestamp, u32 sequence, u32 forwardAddress, u32 forwardPort);
// Port words hold the 16-bit port in network byte order in their low half.
u32 PortWord(u16 port);
u16 PortFromWord(u32 word);
// a.b.c.d as the in-memory word of an IPv4 address in network byte order.
u32 AddressWord(u8 a, u8 b, u8 c, u8 d);
}

// ---- Round-trip estimate ----
// The last five samples; the estimate is their mean without the largest and
// the smallest. Samples are clamped to [0, kMaxSample].
struct KvRttWindow {
    static constexpr int kSlots = 5;
    static constexpr KvFixed kMaxSample = {1, 0};

    KvFixed samples[kSlots];
    u32 count;

    // Stores a sample and returns the new estimate.
    static KvFixed Add(KvRttWindow* window, KvFixed sample);
};

// ---- Peers ----
// Addresses are IPv4 words in network byte order; ports are port words.
struct KvPeerConfig {
    u32 localGamePort;
    u32 remoteGamePort;
    u32 localPingPort;
    u32 remotePingPort;
    u32 remoteAddress;
    u32 relayAddress;       // 0: send directly
    u32 relayPort;
    i32 playerSlot;         // 0..3
    const char16_t* name;   // trace lines only; cut to 31 units
};

struct KvPeer {
    static constexpr i32 kNameUnits = 32;   // terminator included
    static constexpr KvFixed kHelloInterval = {2, 0};

    u32 localGamePort;
    u32 remoteGamePort;
    std::uintptr_t gameSocket;
    u32 usable;                 // the game socket has a local name
    u32 localPingPort;
    std::uintptr_t pingReceiveSocket;
    u32 remotePingPort;
    std::uintptr_t pingSendSocket;
    u32 relayAddress;
    u32 relayPort;
    void* pingSenderThread;
    void* pingReceiverThread;
    u32 quit;                   // set by the main thread at shutdown (atomic)
    void* quitEvent;            // manual reset
    u32 remoteAddress;
    u32 ready;                  // 1 once the peer answered the handshake
    KvFixed helloCountdown;     // seconds until the next Hello
    u64 roundTripRaw;           // KvFixed raw value, seconds; atomic, written by the ping receiver
    i32 playerSlot;
    u32 handshakeValue;         // value of the last Hello sent, 0 before the first
    u32 pingSequence;           // number of the last ping sent (atomic)
    u32 pingRandom;             // the ping sender's own generator, so the engine's sequence stays untouched
    u8* sendBuffer;             // kNetSendBufferSize bytes, General Pool tag 7; null until started
    u32 opened;                 // sockets, event and threads exist
    KvRttWindow rtt;            // ping receiver thread only
    char16_t name[kNameUnits];

    static KvFixed RoundTrip(const KvPeer* peer);       // any thread
    static void SetRoundTrip(KvPeer* peer, KvFixed value);
    // The thread bodies; the platform starts them with the peer.
    static void PingSenderThread(KvPeer* peer);
    static void PingReceiverThread(KvPeer* peer);
    // One datagram read by the ping receiver: validates it and answers a
    // Ping or takes a Pong's sample (counterNow and frequency in counts).
    static void OnPingDatagram(KvPeer* peer, const u8* data, i32 length, u32 fromAddress, u32 fromPort,
                               u64 counterNow, u64 frequency);
};

// What the peer layer hands to the rest of the engine. Null entries drop the
// message. context is passed back unchanged.
struct KvNetHandlers {
    void* context;
    // A Character message from the peer that plays senderSlot.
    void (*character)(void* context, const KvNetCharacterMsg* message, i32 senderSlot);
    void (*batchBegin)(void* context, i32 senderSlot);
    void (*batchEnd)(void* context, i32 senderSlot);
    // Pumps the window messages while WaitForAllReady waits; false when the
    // engine should stop waiting (the window closed).
    bool (*pumpMessages)(void* context);
    // A client's display delay, seconds: the local player's character and
    // the level's view delay.
    void (*displayDelay)(void* context, KvFixed delay);
};

struct KvNet {
    static constexpr i32 kMaxPeers = 3;
    static constexpr i32 kPlayerSlots = 4;
    static constexpr u8 kNoPeer = 0xFF;
    // The value every Hello carries unless the KV_NET_HANDSHAKE setting
    // (decimal or 0x hex, not 0) gives another; it is never written to a
    // trace line.
    static constexpr u32 kDefaultHandshake = 0x4B764E31;
    // At most this many game datagrams are read from one peer per frame.
    static constexpr i32 kMaxDatagramsPerFrame = 64;

    i32 localPlayer;            // this engine's player slot (the root's instance index)
    i32 hostPlayer;             // the host's player slot; 0
    i32 peerCount;              // 0..3; 0 in every engine as shipped
    KvPeer peers[kMaxPeers];
    u32 largestMessage;         // SO_MAX_MSG_SIZE of the first game socket
    KvHttpRequest http[KvHttp::kSlotCount];
    u8* receiveBuffer;          // one received game datagram (C heap), allocated by Start with peers
    u32 receiveBufferSize;
    u8 peerOfSlot[kPlayerSlots];
    u8 slotOfPeer[kPlayerSlots];
    KvKeyTable* playerKeys;     // the input's four key tables, one per player slot; null: keys dropped
    KvNetHandlers handlers;
    u32 handshakeKey;           // the Hello value; kDefaultHandshake unless set

    // Configures one more peer before Start; false when the table is full,
    // a peer of that slot exists or the slot is outside 0..3.
    static bool AddPeer(KvNet* net, const KvPeerConfig* config);

    static void Start(KvNet* net);
    // While any peer is not ready: trace, sleep 250 ms, Update, Flush, pump.
    static void WaitForAllReady(KvNet* net);
    // Each frame: receive and dispatch, handshake, display delay.
    static void Update(KvNet* net, KvFixed dt);
    static void SendLocalKeys(const KvKeyTable* keys, KvNet* net);
    static void Broadcast(KvNet* net, const u8* message, u32 size);
    static void SendToPeer(KvNet* net, i32 peer, const u8* message, u32 size);
    // A client's Character message to the host's peer only.
    static void SendCharacter(KvNet* net, const KvNetCharacterMsg* message);
    static void Flush(KvNet* net);
    static void Shutdown(KvNet* net);

    // The message handlers of the receive step.
    static void ApplyRemoteKeys(KvNet* net, const u8* keys, i32 peer);
    // Character batch markers, installed as handlers with the root object
    // (KvApp) as context: Begin bumps the manager's network generation and
    // reaps every character without an id at once; End, on a client only,
    // destroys every character the batch did not mention.
    static void OnCharBatchBegin(void* context, i32 senderSlot);
    static void OnCharBatchEnd(void* context, i32 senderSlot);
    // One received game datagram of length bytes from the sender: accepted
    // or dropped, then its messages dispatched in order.
    static void OnGameDatagram(KvNet* net, i32 peer, const u8* data, u32 length, u32 fromAddress, u32 fromPort);
};
