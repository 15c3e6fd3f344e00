// The peer layer: the wire codec, per-peer send buffers and flushing, the
// receive step with its acceptance rules and message dispatch, the
// handshake, the lockstep keys, and the ping threads' bodies with the
// round-trip window. Sockets, threads and events are the platform's.

#include "net/KvNet.h"

#include "core/KvHeap.h"
#include "core/KvString.h"
#include "input/KvInput.h"
#include "net/KvNetPlatform.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

// This all-ones word marks "no socket". Zero is not used for it, so AddPeer has to write the mark
// after clearing a peer.
constexpr std::uintptr_t kNoSocket = ~static_cast<std::uintptr_t>(0);
constexpr u32 kReceiveBufferSize = 65536;      // the largest UDP datagram fits
constexpr KvFixed kWaitStep = {0, 0x40000000};  // 0.25 s
// The share of the host's round trip a client shows as display delay: 40 / 100.
constexpr KvFixed kClientDelayShare = {0, 0x66666666};
// Must stay the same length of time as kWaitStep: WaitForAllReady sleeps this long and then tells
// Update that kWaitStep has passed, which is what runs down the hello countdowns.
constexpr u32 kWaitStepMs = 250;

// A relay address of 0 means the peer is reached directly. Both the send paths and the sender
// check branch on this.
bool Relayed(const KvPeer* peer) {
    return peer->relayAddress != 0;
}

// bytesUsed counts the header itself, so an empty buffer already reports kSize bytes and the first
// message lands right behind the header.
void FreshHeader(u8* buffer) {
    KvDatagramHeader header = {};
    header.bytesUsed = KvDatagramHeader::kSize;
    KvWire::PutHeader(buffer, header);
}

// The fill level is kept in the wire header inside the buffer, at the offset PutHeader uses for
// bytesUsed, so Flush can send the buffer without filling in a length first.
u32 BufferBytes(const KvPeer* peer) {
    return KvWire::GetU32(peer->sendBuffer + 4);
}

u32 BufferCount(const KvPeer* peer) {
    return KvWire::GetU32(peer->sendBuffer + 8);
}

// Does no bounds check: the caller must have passed MessageFits and then MakeRoom with the same
// size. An 8-byte message added to a buffer holding just its 24-byte header goes to offset 24 and
// leaves bytesUsed 32 and messageCount 1.
void Append(KvPeer* peer, const u8* message, u32 size) {
    const u32 used = BufferBytes(peer);
    std::memcpy(peer->sendBuffer + used, message, size);
    KvWire::PutU32(peer->sendBuffer + 4, used + size);
    KvWire::PutU32(peer->sendBuffer + 8, BufferCount(peer) + 1);
}

// Flushes every peer first when the message would not fit into one of the
// buffers it goes to.
void MakeRoom(KvNet* net, i32 first, i32 last, u32 size) {
    for (i32 i = first; i <= last; ++i) {
        // Flush empties every buffer that holds messages, so one short buffer is reason enough to
        // flush once and stop looking. A message that fills the buffer exactly still fits.
        if (net->peers[i].sendBuffer != nullptr && BufferBytes(&net->peers[i]) + size > kNetSendBufferSize) {
            KvNet::Flush(net);
            return;
        }
    }
}

// The lower bound is the type word that starts each message. The upper bound is the space in an
// empty buffer, which is why a message that passes here is sure to fit after MakeRoom has flushed.
bool MessageFits(u32 size) {
    return size >= 4 && size <= kNetSendBufferSize - KvDatagramHeader::kSize;
}

// Seconds between two counter readings; a reading older than the timestamp gives 0.
KvFixed CounterSeconds(u64 now, u64 then, u64 frequency) {
    // A zero frequency would divide by zero, and the unsigned subtraction below would wrap to a
    // huge time if now were older than then.
    if (frequency == 0 || now < then) {
        return kFixedZero;
    }
    const u64 delta = now - then;
    const u64 whole = delta / frequency;
    // The whole part is a signed 32-bit number, so longer times are held at the largest KvFixed
    // instead of turning negative.
    if (whole > 0x7FFFFFFFull) {
        return KvFixed{0x7FFFFFFF, 0xFFFFFFFFu};
    }
    // The 32-bit fraction is made in two 16-bit halves, the second from the remainder of the
    // first. With frequency 10,000,000 and delta 12,500,000, whole is 1, rest is 2,500,000, high
    // is 0x4000 and low is 0, giving the fraction 0x40000000, or 1.25 s in all.
    const u64 rest = delta % frequency;
    // rest < frequency; split the shift so nothing overflows for any frequency.
    const u64 high = (rest << 16) / frequency;
    const u64 low = ((((rest << 16) % frequency) << 16)) / frequency;
    return KvFixed{static_cast<i32>(whole), static_cast<u32>((high << 16) | low)};
}

// A decimal or 0x-hexadecimal 32-bit number that is not 0; false otherwise.
bool ParseKey(const char* text, u32* value) {
    // std::getenv gives null for a variable that is not set, so this is the normal path when no
    // key is configured.
    if (text == nullptr || *text == 0) {
        return false;
    }
    u32 base = 10;
    // A leading 0 without an x does not mean octal: "010" is ten.
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text += 2;
    }
    u64 n = 0;
    u32 digits = 0;
    for (; *text != 0; ++text, ++digits) {
        u32 d = 0;
        const char c = *text;
        if (c >= '0' && c <= '9') {
            d = static_cast<u32>(c - '0');
        } else if (base == 16 && c >= 'a' && c <= 'f') {
            d = static_cast<u32>(c - 'a' + 10);
        } else if (base == 16 && c >= 'A' && c <= 'F') {
            d = static_cast<u32>(c - 'A' + 10);
        } else {
            return false;
        }
        n = n * base + d;
        // Testing after each digit keeps n within 32 bits before the next multiplication, so the
        // 64-bit product cannot overflow however long the text is.
        if (n > 0xFFFFFFFFull) {
            return false;
        }
    }
    // Catches a bare "0x" and the value 0. Zero has to be refused because a zero handshakeKey
    // means "not set yet" in Start, and a zero handshakeValue means "no hello sent" when an ack
    // arrives. *value is left untouched on failure.
    if (digits == 0 || n == 0) {
        return false;
    }
    *value = static_cast<u32>(n);
    return true;
}

bool SenderIs(const KvPeer* peer, u32 fromAddress, u32 fromPort, u32 directPort, bool checkDirectPort) {
    // Behind a relay, datagrams come from the relay's own address and port, so both must match and
    // checkDirectPort plays no part.
    if (Relayed(peer)) {
        return fromAddress == peer->relayAddress && fromPort == peer->relayPort;
    }
    return fromAddress == peer->remoteAddress && (!checkDirectPort || fromPort == directPort);
}

// The host takes a client's word only for the characters that client owns;
// a client takes character states only from the host. The owner is a
// player slot, later used as an index.
bool CharacterFromRightfulSender(const KvNet* net, const KvNetCharacterMsg& message, i32 senderSlot) {
    if (message.ownerPlayer < 0 || message.ownerPlayer >= KvNet::kPlayerSlots) {
        return false;
    }
    // On the host, a client in slot 2 that sends a state owned by player 1 is ignored. On a
    // client, the host may send a state for any valid owner.
    if (net->localPlayer == net->hostPlayer) {
        return message.ownerPlayer == senderSlot;
    }
    return senderSlot == net->hostPlayer;
}

// Reads all peers' game sockets into the one shared receiveBuffer. Each datagram is handled
// completely before the next read overwrites it, so handlers must not keep pointers into it.
void Receive(KvNet* net) {
    for (i32 i = 0; i < net->peerCount; ++i) {
        KvPeer* peer = &net->peers[i];
        if (peer->opened == 0 || peer->gameSocket == kNoSocket) {
            continue;
        }
        // The platform is asked until it reports a local name for the socket. The answer is then
        // kept in usable, and later frames skip the question.
        if (peer->usable == 0) {
            if (KvNetPlatform::HasLocalName(peer->gameSocket) == 0) {
                continue;
            }
            peer->usable = 1;
        }
        // The cap keeps a peer that sends faster than the frame can handle from holding up the
        // other peers and the game. Reads that end in a connection reset count towards it too.
        for (i32 reads = 0; reads < KvNet::kMaxDatagramsPerFrame; ++reads) {
            u32 fromAddress = 0;
            u32 fromPort = 0;
            const i32 n = KvNetPlatform::ReceiveFrom(peer->gameSocket, net->receiveBuffer, net->receiveBufferSize,
                                                     &fromAddress, &fromPort);
            // An empty queue or a failed read ends this peer's turn for the frame; the peers after
            // it are still served.
            if (n == KvNetPlatform::kWouldBlock || n == KvNetPlatform::kFailed) {
                break;
            }
            // For a UDP socket, Windows reports this when an earlier send met a closed port. The
            // socket stays usable, so reading goes on. Before the handshake it is expected, as the
            // other side may not have started yet, and it is not logged.
            if (n == KvNetPlatform::kConnReset) {
                if (peer->ready != 0) {
                    DebugPrintW(u"WSAECONNRESET\n");
                    KvNetPlatform::SleepMs(1);
                }
                continue;
            }
            KvNet::OnGameDatagram(net, i, net->receiveBuffer, static_cast<u32>(n), fromAddress, fromPort);
        }
    }
}

// false when the datagram could not be sent.
bool SendPing(KvPeer* peer, std::uintptr_t socket, KvNetMsgType type, u64 timestamp, u32 sequence) {
    u8 datagram[kPingDatagramSize];
    // A relayed ping goes to the relay and carries the peer's real address and ping port in its
    // header. A direct ping leaves those fields 0, which also leaves the relay tag 0.
    if (Relayed(peer)) {
        KvWire::PutPing(datagram, type, timestamp, sequence, peer->remoteAddress, peer->remotePingPort);
        return KvNetPlatform::SendTo(socket, datagram, sizeof(datagram), peer->relayAddress, peer->relayPort);
    }
    KvWire::PutPing(datagram, type, timestamp, sequence, 0, 0);
    return KvNetPlatform::SendTo(socket, datagram, sizeof(datagram), peer->remoteAddress, peer->remotePingPort);
}

}

// ---- Wire format ----

namespace KvWire {

// Writing byte by byte fixes the wire order as little-endian on any machine and needs no
// alignment: 0x12345678 is sent as 78 56 34 12.
void PutU32(u8* at, u32 value) {
    at[0] = static_cast<u8>(value);
    at[1] = static_cast<u8>(value >> 8);
    at[2] = static_cast<u8>(value >> 16);
    at[3] = static_cast<u8>(value >> 24);
}

u32 GetU32(const u8* at) {
    return static_cast<u32>(at[0]) | (static_cast<u32>(at[1]) << 8) | (static_cast<u32>(at[2]) << 16) |
           (static_cast<u32>(at[3]) << 24);
}

void PutU16(u8* at, u16 value) {
    at[0] = static_cast<u8>(value);
    at[1] = static_cast<u8>(value >> 8);
}

u16 GetU16(const u8* at) {
    return static_cast<u16>(at[0] | (at[1] << 8));
}

// Fills 24 bytes. The magic comes from the constant and the last two bytes are written as 0, so
// header.magic and header.zero are ignored and a zero-initialised header is a valid start.
void PutHeader(u8* at, const KvDatagramHeader& header) {
    std::memcpy(at, KvDatagramHeader::kMagic, 4);
    PutU32(at + 4, header.bytesUsed);
    PutU32(at + 8, header.messageCount);
    PutU32(at + 12, header.forwardAddress);
    PutU32(at + 16, header.forwardPort);
    PutU16(at + 20, header.relayTag);
    PutU16(at + 22, 0);
}

// Reads 24 bytes without knowing the length, so callers must check the datagram's size first. With
// a wrong magic, *header is left unchanged.
bool GetHeader(const u8* at, KvDatagramHeader* header) {
    if (std::memcmp(at, KvDatagramHeader::kMagic, 4) != 0) {
        return false;
    }
    std::memcpy(header->magic, at, 4);
    header->bytesUsed = GetU32(at + 4);
    header->messageCount = GetU32(at + 8);
    header->forwardAddress = GetU32(at + 12);
    header->forwardPort = GetU32(at + 16);
    header->relayTag = GetU16(at + 20);
    header->zero = GetU16(at + 22);
    return true;
}

namespace {
// The signed whole part travels as its 32-bit pattern, so negative values come back unchanged
// through GetFixed.
void PutFixed(u8* at, KvFixed value) {
    PutU32(at, static_cast<u32>(value.whole));
    PutU32(at + 4, value.fraction);
}
KvFixed GetFixed(const u8* at) {
    return KvFixed{static_cast<i32>(GetU32(at)), GetU32(at + 4)};
}
void PutVector(u8* at, KvVector v) {
    PutFixed(at, v.x);
    PutFixed(at + 8, v.y);
}
KvVector GetVector(const u8* at) {
    return KvVector{GetFixed(at), GetFixed(at + 8)};
}
}

// Four words followed by three 16-byte vectors make 64 bytes, the size of the array in
// SendCharacter. GetCharacter must use the same offsets.
void PutCharacter(u8* at, const KvNetCharacterMsg& message) {
    PutU32(at, static_cast<u32>(KvNetMsgType::Character));
    PutU32(at + 4, message.instanceId);
    PutU32(at + 8, message.typeUid);
    PutU32(at + 12, static_cast<u32>(message.ownerPlayer));
    PutVector(at + 16, message.position);
    PutVector(at + 32, message.velocity);
    PutVector(at + 48, message.acceleration);
}

// Skips the type word, which the dispatcher has already read. ownerPlayer is taken as sent and may
// be out of range, so CharacterFromRightfulSender has to check it before it is used.
void GetCharacter(const u8* at, KvNetCharacterMsg* message) {
    message->instanceId = GetU32(at + 4);
    message->typeUid = GetU32(at + 8);
    message->ownerPlayer = static_cast<i32>(GetU32(at + 12));
    message->position = GetVector(at + 16);
    message->velocity = GetVector(at + 32);
    message->acceleration = GetVector(at + 48);
}

void PutPing(u8* at, KvNetMsgType type, u64 timestamp, u32 sequence, u32 forwardAddress, u32 forwardPort) {
    KvDatagramHeader header = {};
    header.bytesUsed = kPingDatagramSize;
    header.messageCount = 1;
    header.forwardAddress = forwardAddress;
    header.forwardPort = forwardPort;
    // The tag follows from the forward address, so a caller asks for relaying just by passing an
    // address other than 0.
    header.relayTag = forwardAddress != 0 ? KvDatagramHeader::kRelayTag : 0;
    PutHeader(at, header);
    PutU32(at + 24, static_cast<u32>(type));
    // The 64-bit timestamp goes out low word first. The other side returns it unread in its pong,
    // so the two machines' counters need not agree.
    PutU32(at + 28, static_cast<u32>(timestamp));
    PutU32(at + 32, static_cast<u32>(timestamp >> 32));
    PutU32(at + 36, sequence);
}

// Port 80 is stored as the bytes 00 50 00 00, which a little-endian machine reads as the word
// 0x5000. Such a word must go back through PortFromWord and not be cast to a port.
u32 PortWord(u16 port) {
    // Network byte order in memory: the high byte of the port comes first.
    u8 bytes[4] = {static_cast<u8>(port >> 8), static_cast<u8>(port), 0, 0};
    u32 word = 0;
    std::memcpy(&word, bytes, 4);
    return word;
}

u16 PortFromWord(u32 word) {
    u8 bytes[4];
    std::memcpy(bytes, &word, 4);
    return static_cast<u16>((bytes[0] << 8) | bytes[1]);
}

u32 AddressWord(u8 a, u8 b, u8 c, u8 d) {
    const u8 bytes[4] = {a, b, c, d};
    u32 word = 0;
    std::memcpy(&word, bytes, 4);
    return word;
}

}

// ---- Round-trip estimate ----

KvFixed KvRttWindow::Add(KvRttWindow* window, KvFixed sample) {
    // Clamping to 0..kMaxSample limits what one very late pong can do to the average.
    i64 raw = FixedToRaw(sample);
    if (raw < 0) {
        raw = 0;
    } else if (raw > FixedToRaw(kMaxSample)) {
        raw = FixedToRaw(kMaxSample);
    }
    // count is the number of samples added so far, not the fill level, so its remainder picks the
    // oldest slot once the window is full.
    const u32 slot = window->count % kSlots;
    window->samples[slot] = FixedFromRaw(raw);
    window->count += 1;
    // Until the window is full, the newest sample also fills the slots not yet measured, which
    // would otherwise pull the average down. A first sample of 100 ms fills the whole window and
    // the result is 100 ms at once.
    if (window->count < static_cast<u32>(kSlots)) {
        for (u32 i = window->count; i < static_cast<u32>(kSlots); ++i) {
            window->samples[i] = FixedFromRaw(raw);
        }
    }
    i64 sum = 0;
    i64 largest = FixedToRaw(window->samples[0]);
    i64 smallest = largest;
    for (const KvFixed& s : window->samples) {
        const i64 r = FixedToRaw(s);
        sum += r;
        largest = r > largest ? r : largest;
        smallest = r < smallest ? r : smallest;
    }
    // Mean of what is left after dropping one largest and one smallest sample; the divisor 3
    // belongs to a window of five and must change with kSlots. For 50, 52, 51, 300 and 49 ms the
    // sum is 502, and (502 - 300 - 49) / 3 gives 51 ms, so the single spike has no effect.
    return FixedFromRaw((sum - largest - smallest) / 3);
}

// ---- Peers ----

KvFixed KvPeer::RoundTrip(const KvPeer* peer) {
    // The estimate is one 64-bit word read in a single atomic load, because the ping receiver
    // thread stores it while Update reads it. As two separate halves, a new whole part could be
    // paired with an old fraction.
    return FixedFromRaw(static_cast<i64>(__atomic_load_n(&peer->roundTripRaw, __ATOMIC_ACQUIRE)));
}

void KvPeer::SetRoundTrip(KvPeer* peer, KvFixed value) {
    __atomic_store_n(&peer->roundTripRaw, static_cast<u64>(FixedToRaw(value)), __ATOMIC_RELEASE);
}

void KvPeer::PingSenderThread(KvPeer* peer) {
    for (;;) {
        // The wait is 2000 to 3999 ms and comes before the first ping, so the round trip stays 0
        // for at least the first two seconds. Waiting on the quit event instead of sleeping lets
        // Shutdown end the thread at once.
        const u32 r = static_cast<u32>(KvRandom::StepSeed(&peer->pingRandom));
        if (KvNetPlatform::WaitQuitEvent(peer->quitEvent, 2000 + r % 2000)) {
            return;
        }
        // This thread is the one that advances the sequence, so its own load can be relaxed. The
        // new number is stored before the ping leaves; otherwise a quick pong could be compared
        // with the old number and rejected.
        const u32 sequence = __atomic_load_n(&peer->pingSequence, __ATOMIC_RELAXED) + 1;
        __atomic_store_n(&peer->pingSequence, sequence, __ATOMIC_RELEASE);
        const u64 now = KvNetPlatform::CounterNow();
        const bool sent = SendPing(peer, peer->pingSendSocket, KvNetMsgType::Ping, now, sequence);
        // A failed send is normally just a lost ping. During shutdown it can mean that the socket
        // was closed, and Shutdown sets quit before closing, so the flag tells the two cases
        // apart.
        if (!sent && __atomic_load_n(&peer->quit, __ATOMIC_ACQUIRE) != 0) {
            return;
        }
    }
}

void KvPeer::PingReceiverThread(KvPeer* peer) {
    // One byte more than a ping datagram, so a longer one shows as too long.
    u8 datagram[kPingDatagramSize + 1];
    for (;;) {
        u32 fromAddress = 0;
        u32 fromPort = 0;
        const i32 n = KvNetPlatform::ReceiveFrom(peer->pingReceiveSocket, datagram, sizeof(datagram), &fromAddress,
                                                 &fromPort);
        if (n < 0) {
            // Shutdown ends the blocking read by closing the socket. Without this test the loop
            // would keep failing on the closed socket, and Shutdown would wait for the thread
            // forever.
            if (__atomic_load_n(&peer->quit, __ATOMIC_ACQUIRE) != 0) {
                return;
            }
            if (n == KvNetPlatform::kConnReset) {
                DebugPrintW(u"PINGPONG WSAECONNRESET\n");
                KvNetPlatform::SleepMs(250);
            } else {
                // The pause keeps a socket that fails again and again from taking up a whole
                // processor core.
                KvNetPlatform::SleepMs(1);
            }
            continue;
        }
        OnPingDatagram(peer, datagram, n, fromAddress, fromPort, KvNetPlatform::CounterNow(),
                       KvNetPlatform::CounterFrequency());
    }
}

void KvPeer::OnPingDatagram(KvPeer* peer, const u8* data, i32 length, u32 fromAddress, u32 fromPort, u64 counterNow,
                            u64 frequency) {
    KvDatagramHeader header = {};
    // The length is tested first because GetHeader reads a full header without checking. The size
    // is exact, so the fixed offsets below lie inside the datagram.
    if (length != static_cast<i32>(kPingDatagramSize) || !KvWire::GetHeader(data, &header) ||
        header.bytesUsed != kPingDatagramSize || header.messageCount != 1) {
        return;
    }
    const u32 type = KvWire::GetU32(data + 24);
    const u64 timestamp = static_cast<u64>(KvWire::GetU32(data + 28)) | (static_cast<u64>(KvWire::GetU32(data + 32)) << 32);
    const u32 sequence = KvWire::GetU32(data + 36);
    if (type == static_cast<u32>(KvNetMsgType::Ping)) {
        // Pings leave the peer's unbound send socket, so only the address is known.
        if (SenderIs(peer, fromAddress, fromPort, 0, false)) {
            // The pong leaves from the receive socket, which is bound to the ping port, because
            // the other side checks the source port of a direct pong. Sent from the unbound send
            // socket, it would be dropped there. Timestamp and sequence go back unchanged.
            SendPing(peer, peer->pingReceiveSocket, KvNetMsgType::Pong, timestamp, sequence);
        }
    } else if (type == static_cast<u32>(KvNetMsgType::Pong)) {
        if (!SenderIs(peer, fromAddress, fromPort, peer->remotePingPort, true)) {
            return;
        }
        // A pong counts just for the latest ping; one that arrives after the next ping has been
        // numbered is logged and dropped. The window has no lock, so samples must keep coming from
        // the receiver thread alone.
        if (sequence == __atomic_load_n(&peer->pingSequence, __ATOMIC_ACQUIRE)) {
            SetRoundTrip(peer, KvRttWindow::Add(&peer->rtt, CounterSeconds(counterNow, timestamp, frequency)));
        } else {
            DebugPrintW(u"Pong MISMATCH\n");
        }
    }
}

// ---- The network object ----

bool KvNet::AddPeer(KvNet* net, const KvPeerConfig* config) {
    // Peers must be added before Start, which opens the sockets and builds the slot tables for the
    // peers known at that moment.
    if (net->peerCount >= kMaxPeers || config->playerSlot < 0 || config->playerSlot >= kPlayerSlots) {
        return false;
    }
    // Two peers in one player slot are refused because peerOfSlot has room for a single peer per
    // slot.
    for (i32 i = 0; i < net->peerCount; ++i) {
        if (net->peers[i].playerSlot == config->playerSlot) {
            return false;
        }
    }
    KvPeer* peer = &net->peers[net->peerCount];
    // Zeroing also sets helloCountdown to 0, so the first Update sends a hello without waiting,
    // and leaves ready, quit and pingSequence at their starting values.
    std::memset(peer, 0, sizeof(*peer));
    peer->localGamePort = config->localGamePort;
    peer->remoteGamePort = config->remoteGamePort;
    peer->localPingPort = config->localPingPort;
    peer->remotePingPort = config->remotePingPort;
    peer->remoteAddress = config->remoteAddress;
    peer->relayAddress = config->relayAddress;
    peer->relayPort = config->relayPort;
    peer->playerSlot = config->playerSlot;
    peer->gameSocket = kNoSocket;
    peer->pingReceiveSocket = kNoSocket;
    peer->pingSendSocket = kNoSocket;
    // Mixing in the slot gives each peer its own random sequence, so the ping threads do not all
    // send at the same moments.
    peer->pingRandom = KvRandom::kStartSeed ^ static_cast<u32>(config->playerSlot);
    CopyW(peer->name, config->name != nullptr ? config->name : u"", KvPeer::kNameUnits);
    net->peerCount += 1;
    return true;
}

void KvNet::Start(KvNet* net) {
    // A key already set in net wins, then the environment variable, then the default. ParseKey
    // leaves the key at 0 when it fails, so the default can simply be stored over it.
    if (net->handshakeKey == 0 && !ParseKey(std::getenv("KV_NET_HANDSHAKE"), &net->handshakeKey)) {
        net->handshakeKey = kDefaultHandshake;
    }
    if (net->peerCount == 0) {
        return;
    }
    if (net->receiveBuffer == nullptr) {
        net->receiveBuffer = static_cast<u8*>(std::malloc(kReceiveBufferSize));
        net->receiveBufferSize = net->receiveBuffer != nullptr ? kReceiveBufferSize : 0;
    }
    for (i32 i = 0; i < net->peerCount; ++i) {
        KvPeer* peer = &net->peers[i];
        peer->sendBuffer = static_cast<u8*>(
            KvHeap::Alloc(GeneralPool(), kNetSendBufferSize, 0, KvAllocTag::Network, 4, 1));
        FreshHeader(peer->sendBuffer);
        // A peer whose socket does not open stays in the list with the "no socket" mark: Receive
        // skips it, and Flush discards what was queued for it.
        if (KvNetPlatform::OpenUdp(&peer->gameSocket, true, peer->localGamePort, true)) {
            if (net->largestMessage == 0) {
                net->largestMessage = KvNetPlatform::MaxMessageSize(peer->gameSocket);
            }
        } else {
            peer->gameSocket = kNoSocket;
        }
        if (!KvNetPlatform::OpenUdp(&peer->pingReceiveSocket, true, peer->localPingPort, false)) {
            peer->pingReceiveSocket = kNoSocket;
        }
        if (!KvNetPlatform::OpenUdp(&peer->pingSendSocket, false, 0, false)) {
            peer->pingSendSocket = kNoSocket;
        }
        peer->quitEvent = KvNetPlatform::CreateQuitEvent();
        // The threads read the peer's sockets and quit event, so they start after those are set.
        // Without the event there is no way to wake the sender from its wait, so no thread is
        // started.
        if (peer->quitEvent != nullptr && peer->pingSendSocket != kNoSocket) {
            peer->pingSenderThread = KvNetPlatform::StartPeerThread(KvPeer::PingSenderThread, peer);
        }
        if (peer->quitEvent != nullptr && peer->pingReceiveSocket != kNoSocket) {
            peer->pingReceiverThread = KvNetPlatform::StartPeerThread(KvPeer::PingReceiverThread, peer);
        }
        // Set even if some socket failed to open, so that Shutdown still releases whatever did
        // open.
        peer->opened = 1;
        net->slotOfPeer[i] = static_cast<u8>(peer->playerSlot);
    }
    // Builds the inverse of slotOfPeer. With peer 0 in slot 2 and peer 1 in slot 0, peerOfSlot[2]
    // is 0, peerOfSlot[0] is 1 and the remaining slots hold kNoPeer.
    for (i32 slot = 0; slot < kPlayerSlots; ++slot) {
        net->peerOfSlot[slot] = kNoPeer;
        for (i32 i = 0; i < net->peerCount && net->peerOfSlot[slot] == kNoPeer; ++i) {
            if (net->peers[i].playerSlot == slot) {
                net->peerOfSlot[slot] = static_cast<u8>(i);
            }
        }
    }
}

void KvNet::WaitForAllReady(KvNet* net) {
    for (;;) {
        // Without peers this stays true and the wait ends at once.
        bool all = true;
        for (i32 i = 0; i < net->peerCount; ++i) {
            all = all && net->peers[i].ready != 0;
        }
        if (all) {
            return;
        }
        DebugPrintW(u"Waiting for all players to be in a ready state\n");
        KvNetPlatform::SleepMs(kWaitStepMs);
        Update(net, kWaitStep);
        // Update merely queues hellos and acks in the send buffers. Without this flush they would
        // not go out, and neither side would become ready.
        Flush(net);
        // A false result abandons the wait, so returning from this function does not prove that
        // all peers are ready.
        if (net->handlers.pumpMessages != nullptr && !net->handlers.pumpMessages(net->handlers.context)) {
            return;
        }
    }
}

void KvNet::Update(KvNet* net, KvFixed dt) {
    if (net->peerCount == 0) {
        return;
    }
    // Receiving comes first, so an ack that has already arrived makes its peer ready before
    // another hello is considered.
    Receive(net);
    for (i32 i = 0; i < net->peerCount; ++i) {
        KvPeer* peer = &net->peers[i];
        if (peer->ready != 0 || peer->sendBuffer == nullptr) {
            continue;
        }
        FixedSub(&peer->helloCountdown, dt);
        if (FixedLessEqual(peer->helloCountdown, kFixedZero)) {
            // Records which value is on its way; OnGameDatagram accepts an ack only if it returns
            // this value. Hellos repeat every kHelloInterval until then, which makes up for lost
            // datagrams.
            peer->handshakeValue = net->handshakeKey;
            u8 hello[8];
            KvWire::PutU32(hello, static_cast<u32>(KvNetMsgType::Hello));
            KvWire::PutU32(hello + 4, peer->handshakeValue);
            SendToPeer(net, i, hello, sizeof(hello));
            peer->helloCountdown = KvPeer::kHelloInterval;
            DebugPrintW(u"Sending HELLO to %s\n", peer->name);
        }
    }
    if (net->localPlayer != net->hostPlayer && net->hostPlayer >= 0 && net->hostPlayer < kPlayerSlots) {
        const u8 host = net->peerOfSlot[net->hostPlayer];
        if (host != kNoPeer && net->handlers.displayDelay != nullptr) {
            // A measured round trip of 0.1 s gives a delay of 0.04 s. Before the first accepted
            // pong the round trip is 0, and so is the delay.
            const KvFixed delay = FixedMul(KvPeer::RoundTrip(&net->peers[host]), kClientDelayShare);
            net->handlers.displayDelay(net->handlers.context, delay);
        }
    }
}

void KvNet::SendLocalKeys(const KvKeyTable* keys, KvNet* net) {
    if (net->peerCount == 0 || keys == nullptr) {
        return;
    }
    // Four bytes of type, then one byte per key. The message is sent at full size even for a
    // shorter table, since the receiver takes its length from kNetMsgSizes; the bytes left over
    // stay 0, meaning not pressed.
    u8 message[260] = {};
    KvWire::PutU32(message, static_cast<u32>(KvNetMsgType::Keys));
    const u32 count = keys->count < kNetKeyBytes ? keys->count : kNetKeyBytes;
    for (u32 k = 0; k < count && keys->keys != nullptr; ++k) {
        message[4 + k] = keys->keys[k].state != 0 ? 1 : 0;
    }
    Broadcast(net, message, sizeof(message));
}

void KvNet::Broadcast(KvNet* net, const u8* message, u32 size) {
    // A message of unsuitable size is dropped without notice. The check must come before MakeRoom
    // and Append, which rely on it.
    if (net->peerCount == 0 || !MessageFits(size)) {
        return;
    }
    MakeRoom(net, 0, net->peerCount - 1, size);
    for (i32 i = 0; i < net->peerCount; ++i) {
        if (net->peers[i].sendBuffer != nullptr) {
            Append(&net->peers[i], message, size);
        }
    }
}

void KvNet::SendToPeer(KvNet* net, i32 peer, const u8* message, u32 size) {
    if (peer < 0 || peer >= net->peerCount || net->peers[peer].sendBuffer == nullptr || !MessageFits(size)) {
        return;
    }
    MakeRoom(net, peer, peer, size);
    Append(&net->peers[peer], message, size);
}

void KvNet::SendCharacter(KvNet* net, const KvNetCharacterMsg* message) {
    if (net->peerCount == 0 || net->hostPlayer < 0 || net->hostPlayer >= kPlayerSlots) {
        return;
    }
    // The message goes to the host alone. If no peer sits in the host's slot, as when this machine
    // is the host, nothing is sent.
    const u8 host = net->peerOfSlot[net->hostPlayer];
    if (host == kNoPeer) {
        return;
    }
    u8 bytes[64];
    KvWire::PutCharacter(bytes, *message);
    SendToPeer(net, host, bytes, sizeof(bytes));
}

void KvNet::Flush(KvNet* net) {
    for (i32 i = 0; i < net->peerCount; ++i) {
        KvPeer* peer = &net->peers[i];
        // A buffer holding just its header is skipped, so no empty datagrams are sent.
        if (peer->sendBuffer == nullptr || BufferCount(peer) == 0) {
            continue;
        }
        if (peer->gameSocket != kNoSocket) {
            if (Relayed(peer)) {
                // The forward fields are written into the finished header at the offsets PutHeader
                // uses, so the relay knows where to pass the datagram on.
                KvWire::PutU32(peer->sendBuffer + 12, peer->remoteAddress);
                KvWire::PutU32(peer->sendBuffer + 16, peer->remoteGamePort);
                KvWire::PutU16(peer->sendBuffer + 20, KvDatagramHeader::kRelayTag);
                KvWire::PutU16(peer->sendBuffer + 22, 0);
                KvNetPlatform::SendTo(peer->gameSocket, peer->sendBuffer, BufferBytes(peer), peer->relayAddress,
                                      peer->relayPort);
            } else {
                KvNetPlatform::SendTo(peer->gameSocket, peer->sendBuffer, BufferBytes(peer), peer->remoteAddress,
                                      peer->remoteGamePort);
            }
        }
        // The buffer is reset whether or not the send worked, or even without a socket, so it
        // cannot stay full. Nothing is resent from here.
        FreshHeader(peer->sendBuffer);
    }
}

void KvNet::Shutdown(KvNet* net) {
    // Request numbers start at 1. Freeing a slot waits for its worker, so no transfer is still
    // running when CleanupSockets is called at the end.
    for (u32 n = 1; n <= KvHttp::kSlotCount; ++n) {
        KvHttp::FreeSlot(net, n);
    }
    for (i32 i = 0; i < net->peerCount; ++i) {
        KvPeer* peer = &net->peers[i];
        if (peer->sendBuffer != nullptr) {
            KvHeap::FreePtr(GeneralPool(), peer->sendBuffer);
            peer->sendBuffer = nullptr;
        }
        if (peer->opened == 0) {
            continue;
        }
        // quit must be set before the event and the sockets are touched: the ping threads look at
        // it when a call fails, to tell shutdown from an ordinary error.
        __atomic_store_n(&peer->quit, 1u, __ATOMIC_RELEASE);
        if (peer->quitEvent != nullptr) {
            KvNetPlatform::SetQuitEvent(peer->quitEvent);
        }
        // Closing the ping sockets ends a blocking read; the threads still
        // read the socket words, so those are cleared only after the joins.
        for (std::uintptr_t s : {peer->gameSocket, peer->pingReceiveSocket, peer->pingSendSocket}) {
            if (s != kNoSocket) {
                KvNetPlatform::CloseSocket(s);
            }
        }
        // Both threads must have ended before the quit event is closed below, because the sender
        // may still be waiting on it.
        for (void** t : {&peer->pingSenderThread, &peer->pingReceiverThread}) {
            if (*t != nullptr) {
                KvNetPlatform::JoinThread(*t);
                *t = nullptr;
            }
        }
        peer->gameSocket = kNoSocket;
        peer->pingReceiveSocket = kNoSocket;
        peer->pingSendSocket = kNoSocket;
        if (peer->quitEvent != nullptr) {
            KvNetPlatform::CloseQuitEvent(peer->quitEvent);
            peer->quitEvent = nullptr;
        }
        // Makes a second Shutdown pass over this peer instead of closing its handles again.
        peer->opened = 0;
    }
    // Clearing the pointer lets a later Start allocate the buffer anew.
    std::free(net->receiveBuffer);
    net->receiveBuffer = nullptr;
    net->receiveBufferSize = 0;
    KvNetPlatform::CleanupSockets();
}

// ---- Receive handlers ----

void KvNet::ApplyRemoteKeys(KvNet* net, const u8* keys, i32 peer) {
    if (net->playerKeys == nullptr || peer < 0 || peer >= net->peerCount) {
        return;
    }
    // The slot is found from the connection the message came in on, not from the message, so a
    // peer can change the keys of its own player slot and no other.
    const i32 slot = net->slotOfPeer[peer];
    if (slot < 0 || slot >= kPlayerSlots) {
        return;
    }
    KvKeyTable* table = &net->playerKeys[slot];
    const u32 count = table->count < kNetKeyBytes ? table->count : kNetKeyBytes;
    for (u32 k = 0; k < count && table->keys != nullptr; ++k) {
        // Written to pendingState, not to state, which SendLocalKeys reads. Any nonzero byte
        // counts as pressed. The caller must supply kNetKeyBytes bytes.
        table->keys[k].pendingState = keys[k] != 0 ? 1 : 0;
    }
}

void KvNet::OnGameDatagram(KvNet* net, i32 index, const u8* data, u32 length, u32 fromAddress, u32 fromPort) {
    if (index < 0 || index >= net->peerCount) {
        return;
    }
    KvPeer* peer = &net->peers[index];
    KvDatagramHeader header = {};
    // The sender is checked before any content is looked at, and the length before GetHeader
    // reads. Since bytesUsed must equal the received length, a cut or padded datagram is dropped
    // whole.
    if (!SenderIs(peer, fromAddress, fromPort, peer->remoteGamePort, true) || length < KvDatagramHeader::kSize ||
        !KvWire::GetHeader(data, &header) || header.bytesUsed != length) {
        return;
    }
    const i32 senderSlot = net->slotOfPeer[index];
    u32 at = KvDatagramHeader::kSize;
    // at never passes length, because each size is checked against the bytes left, so the
    // subtraction cannot wrap. For a hello and a key message behind the header, at goes 24, 32,
    // 292. Fewer than 4 bytes at the end are ignored.
    while (length - at >= 4) {
        const u32 type = KvWire::GetU32(data + at);
        // Ping and Pong belong to the ping channel: a game datagram holding
        // one is read no further, as is one with an unknown type.
        if (type > static_cast<u32>(KvNetMsgType::CharBatchEnd) || type == static_cast<u32>(KvNetMsgType::Ping) ||
            type == static_cast<u32>(KvNetMsgType::Pong)) {
            return;
        }
        // The range check above keeps the index inside the table. Each entry used here must be at
        // least 4, or the walk would not get past the type word.
        const u32 size = kNetMsgSizes[type];
        // A message cut short ends the walk, but the messages before it have already been applied.
        if (size > length - at) {
            return;
        }
        const u8* message = data + at;
        switch (static_cast<KvNetMsgType>(type)) {
        case KvNetMsgType::Hello: {
            u8 ack[8];
            KvWire::PutU32(ack, static_cast<u32>(KvNetMsgType::HelloAck));
            // The ack returns the sender's own value, so the two sides may use different handshake
            // keys. The ack is queued and goes out with the next flush.
            KvWire::PutU32(ack + 4, KvWire::GetU32(message + 4));
            SendToPeer(net, index, ack, sizeof(ack));
            break;
        }
        case KvNetMsgType::HelloAck:
            // The nonzero test keeps an ack carrying 0 from making a peer ready before any hello
            // was sent to it. Once ready is set, further acks have no effect.
            if (peer->ready == 0 && peer->handshakeValue != 0 && KvWire::GetU32(message + 4) == peer->handshakeValue) {
                peer->ready = 1;
                DebugPrintW(u"Peer %s is now in a ready state\n", peer->name);
            }
            break;
        case KvNetMsgType::Keys:
            ApplyRemoteKeys(net, message + 4, index);
            break;
        case KvNetMsgType::Character:
            if (net->handlers.character != nullptr) {
                KvNetCharacterMsg character = {};
                KvWire::GetCharacter(message, &character);
                // A state from the wrong sender is skipped on its own; the rest of the datagram is
                // still read.
                if (CharacterFromRightfulSender(net, character, senderSlot)) {
                    net->handlers.character(net->handlers.context, &character, senderSlot);
                }
            }
            break;
        case KvNetMsgType::CharBatchBegin:
            if (net->handlers.batchBegin != nullptr) {
                net->handlers.batchBegin(net->handlers.context, senderSlot);
            }
            break;
        case KvNetMsgType::CharBatchEnd:
            if (net->handlers.batchEnd != nullptr) {
                net->handlers.batchEnd(net->handlers.context, senderSlot);
            }
            break;
        default:
            break;
        }
        at += size;
    }
}
