// The peer layer without a second engine: wire bytes of flushed datagrams
// (read back from loopback sockets standing for the peers), acceptance and
// dispatch of received datagrams, buffer overflow, lockstep keys, the
// handshake, the ping channel's checks and the round-trip window.

#include "net/KvNet.h"

#include "core/KvString.h"
#include "input/KvInput.h"
#include "net/KvTestSockets.h"
#include "support/KvTestGeneralPool.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Global because the trace hook and the handlers are plain functions that capture nothing. SetUp
// and many tests clear it, so an expectation covers just the calls made since the last clear.
std::vector<std::string> events;        // handler calls and trace lines, in order

// Narrows by cast, so it is right just for characters below 128, which the texts here keep to.
// Reads up to the zero unit, so the text must be terminated.
std::string Ascii(const char16_t* text) {
    std::string s;
    for (; *text != 0; ++text) {
        s += static_cast<char>(*text);
    }
    return s;
}

void CaptureTrace(const char16_t* text) {
    events.push_back("trace " + Ascii(text));
}

// Prints a different half of the fixed-point pair for different fields, so a swapped or shifted
// field changes the line. The last number is the sender's player slot, not its index among the
// peers.
void OnCharacter(void*, const KvNetCharacterMsg* m, i32 slot) {
    events.push_back("character id=" + std::to_string(m->instanceId) + " type=" + std::to_string(m->typeUid) +
                     " owner=" + std::to_string(m->ownerPlayer) + " x=" + std::to_string(m->position.x.whole) +
                     " vy=" + std::to_string(m->velocity.y.whole) + " ay=" + std::to_string(m->acceleration.y.fraction) +
                     " from=" + std::to_string(slot));
}
void OnBatchBegin(void*, i32 slot) {
    events.push_back("begin from=" + std::to_string(slot));
}
void OnBatchEnd(void*, i32 slot) {
    events.push_back("end from=" + std::to_string(slot));
}
// The raw value counts 1/2^32 seconds, so multiplying by 1e6 and dividing by 2^32 gives
// microseconds. Rounding hides the last-bit loss of fixed-point division: 0.02 s prints as
// 20000us.
void OnDelay(void*, KvFixed delay) {
    events.push_back("delay " + std::to_string(std::llround(FixedToRaw(delay) * 1e6 / 4294967296.0)) + "us");
}

// Lets the system pick a port, then closes the socket so that the net object can open that port
// itself. Another process could take it in between, so use the number soon.
u16 FreeUdpPort() {
    u16 port = 0;
    KvTestSockets::Socket s = KvTestSockets::OpenUdp(&port);
    KvTestSockets::Close(s);
    return port;
}

// An address word as the wire and the peer config hold it, ready to compare with a datagram's
// sender.
const u32 kLoopback = KvWire::AddressWord(127, 0, 0, 1);

// One remote peer played by two loopback sockets (its game and ping ports).
struct FakePeer {
    // Ports are kept as plain numbers. They go through PortWord wherever a peer config or a sender
    // check wants the wire form.
    u16 gamePort = 0;
    u16 pingPort = 0;
    KvTestSockets::Socket game = KvTestSockets::kNone;
    KvTestSockets::Socket ping = KvTestSockets::kNone;

    FakePeer() {
        game = KvTestSockets::OpenUdp(&gamePort);
        ping = KvTestSockets::OpenUdp(&pingPort);
    }
    // The sockets are owned here, so pass the struct by pointer or reference: a copy would close
    // the same two sockets a second time.
    ~FakePeer() {
        KvTestSockets::Close(game);
        KvTestSockets::Close(ping);
    }
    // One datagram, or none after timeoutMs (short where none is expected).
    std::vector<u8> Read(KvTestSockets::Socket s, u32 timeoutMs = 2000) {
        // More than the largest UDP payload, so a datagram is not cut and its size can be compared
        // exactly.
        std::vector<u8> bytes(70000);
        const i32 n = KvTestSockets::ReceiveUdp(s, bytes.data(), static_cast<i32>(bytes.size()), timeoutMs, nullptr);
        // Failure, timeout and an empty datagram all give an empty vector, which the tests read as
        // nothing received.
        bytes.resize(n > 0 ? static_cast<size_t>(n) : 0);
        return bytes;
    }
};

// Drives one KvNet against FakePeers. A test adds its peers, calls Start, then delivers datagrams
// or reads what Flush sent. Peer indexes follow the order of the Add calls, whatever slots the
// peers play.
class KvNetPeers : public ::testing::Test {
protected:
    void SetUp() override {
        KvTestSockets::Startup();
        KvTestSockets::Startup();       // the net object's own start, ended by its Shutdown
        events.clear();
        // The old hook is kept so that TearDown can put it back and later tests do not write into
        // events.
        previousTrace = SetDebugOutputHook(CaptureTrace);
        net.reset(new KvNet{});
        // The message pump and the context stay null here. The test that needs them sets them by
        // name before it waits.
        net->handlers = {nullptr, OnCharacter, OnBatchBegin, OnBatchEnd, nullptr, OnDelay};
        for (KvKeyTable& t : tables) {
            t = {nullptr, 0};
        }
        // The net object points into this array, so a test can fill an entry later, even after
        // Start, and received keys reach it.
        net->playerKeys = tables;
    }
    void TearDown() override {
        // First, while the sockets, the trace hook and the memory pool are still there for the net
        // object to use.
        KvNet::Shutdown(net.get());
        SetDebugOutputHook(previousTrace);
        KvTestSockets::Cleanup();
    }
    // A peer of slot played by fake, direct or through a relay at relayPort.
    void Add(FakePeer* fake, i32 slot, const char16_t* name, u16 relayPort = 0) {
        KvPeerConfig config = {};
        // The local ports are picked here but not held open; the remote ones belong to the fake's
        // open sockets.
        config.localGamePort = KvWire::PortWord(FreeUdpPort());
        config.localPingPort = KvWire::PortWord(FreeUdpPort());
        config.remoteGamePort = KvWire::PortWord(fake->gamePort);
        config.remotePingPort = KvWire::PortWord(fake->pingPort);
        config.remoteAddress = kLoopback;
        // A zero relay address means a direct peer. The relay also sits on loopback, so in these
        // tests just its port tells it from the peer.
        config.relayAddress = relayPort != 0 ? kLoopback : 0;
        config.relayPort = relayPort != 0 ? KvWire::PortWord(relayPort) : 0;
        config.playerSlot = slot;
        config.name = name;
        // A failed ASSERT returns from Add alone. The calling test runs on without the peer.
        ASSERT_TRUE(KvNet::AddPeer(net.get(), &config));
    }
    // A datagram from the given messages, with a correct header.
    static std::vector<u8> Datagram(const std::vector<std::vector<u8>>& messages) {
        // Room for the 24-byte header, filled in last because it holds the total length and the
        // message count.
        std::vector<u8> d(24);
        for (const std::vector<u8>& m : messages) {
            d.insert(d.end(), m.begin(), m.end());
        }
        KvDatagramHeader header = {};
        // The length includes the header: one 4-byte message gives 28.
        header.bytesUsed = static_cast<u32>(d.size());
        header.messageCount = static_cast<u32>(messages.size());
        KvWire::PutHeader(d.data(), header);
        return d;
    }
    // A message of the given size, zero after the type word and the optional value. The size must
    // be at least 4; with 4 the value is ignored, as for the batch markers.
    static std::vector<u8> Message(KvNetMsgType type, u32 size, u32 word = 0) {
        std::vector<u8> m(size);
        KvWire::PutU32(m.data(), static_cast<u32>(type));
        if (size >= 8) {
            KvWire::PutU32(m.data() + 4, word);
        }
        return m;
    }
    // Hands the bytes straight to the receive path without a socket, so a test can claim any
    // sender address and port. The port is a plain number here.
    void Deliver(i32 peer, const std::vector<u8>& d, u32 address, u16 port) {
        // An exact-size copy, so ASan sees any read past the datagram.
        std::unique_ptr<u8[]> copy(new u8[d.size() + 1]);
        std::memcpy(copy.get(), d.data(), d.size());
        KvNet::OnGameDatagram(net.get(), peer, copy.get(), static_cast<u32>(d.size()), address, KvWire::PortWord(port));
    }
    // The send buffer carries its own header while it fills, and the word at offset 8 counts the
    // messages queued since the last flush.
    u32 Pending(i32 peer) {
        return KvWire::GetU32(net->peers[peer].sendBuffer + 8);
    }

    // Declared before net, so it is destroyed after it and outlives whatever the net object took
    // from the general pool.
    KvTestGeneralPool pool{4u << 20};
    KvDebugOutputHook previousTrace = nullptr;
    std::unique_ptr<KvNet> net;
    KvKeyTable tables[4];
};

// Single-player use: every call of the frame must be harmless with no peers. WaitForAllReady has
// to return at once, since nobody could ever answer.
TEST_F(KvNetPeers, NoPeersOpensNothingAndSendsNothing) {
    KvNet::Start(net.get());
    KvNet::WaitForAllReady(net.get());
    KvNet::Update(net.get(), {1, 0});
    KvKeyRecord key = {};
    key.state = 1;
    KvKeyTable local = {&key, 1};
    KvNet::SendLocalKeys(&local, net.get());
    KvNet::Flush(net.get());
    EXPECT_EQ(net->receiveBuffer, nullptr);
    EXPECT_EQ(net->localPlayer, net->hostPlayer);
    EXPECT_TRUE(events.empty());
    // Even the bookkeeping memory is left alone: nothing is in use under the network tag after
    // Start and a whole frame.
    EXPECT_EQ(KvHeap::BytesInUse(GeneralPool(), KvAllocTag::Network), 0u);
}

TEST_F(KvNetPeers, FlushWritesDirectAndRelayedHeaders) {
    FakePeer direct;
    FakePeer target;
    FakePeer relay;
    Add(&direct, 1, u"direct");
    // Differs from the direct peer just by the relay port, so both header forms come from the same
    // broadcast and flush.
    Add(&target, 2, u"relayed", relay.gamePort);
    KvNet::Start(net.get());
    EXPECT_GT(net->largestMessage, 0u);
    // Keys 0 and 2 are down and key 1 is up, so shifted or reversed key bytes would show.
    KvKeyRecord keys[3] = {};
    keys[0].state = 1;
    keys[2].state = 1;
    KvKeyTable local = {keys, 3};
    KvNet::SendLocalKeys(&local, net.get());
    KvNet::Flush(net.get());

    const std::vector<u8> d = direct.Read(direct.game);
    // 24 header bytes plus one Keys message of 260.
    ASSERT_EQ(d.size(), 284u);
    // The length is little-endian: 28 + 1 * 256 = 284. Then comes the count of 1, and 12 zero
    // bytes because no relay is involved.
    const u8 directHeader[24] = {'B', 'S', 'K', 'v', 28, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(d.data(), directHeader, 24), 0);
    EXPECT_EQ(KvWire::GetU32(d.data() + 24), 2u);                 // Keys
    EXPECT_EQ(d[28], 1);
    EXPECT_EQ(d[29], 0);
    EXPECT_EQ(d[30], 1);
    // Keys beyond the local table's count of 3 go out as 0. The 255 key bytes fill offsets 28 to
    // 282; the message's last byte, at 283, is not checked.
    for (size_t i = 31; i < 28 + 255; ++i) {
        ASSERT_EQ(d[i], 0) << i;
    }

    // Through the relay: the destination's raw address and port word.
    const std::vector<u8> r = relay.Read(relay.game);
    ASSERT_EQ(r.size(), 284u);
    // The port travels high byte first, unlike the little-endian numbers around it.
    const u8 relayed[12] = {127, 0, 0, 1, static_cast<u8>(target.gamePort >> 8), static_cast<u8>(target.gamePort), 0, 0,
                            125, 0, 0, 0};
    EXPECT_EQ(std::memcmp(r.data() + 12, relayed, 12), 0);
    EXPECT_TRUE(target.Read(target.game, 150).empty());                // nothing went directly
    // The buffers start afresh.
    EXPECT_EQ(Pending(0), 0u);
    // An empty buffer already counts its header, so the used length starts at 24, not 0.
    EXPECT_EQ(KvWire::GetU32(net->peers[0].sendBuffer + 4), 24u);
    // A flush with nothing pending sends nothing.
    KvNet::Flush(net.get());
    EXPECT_TRUE(direct.Read(direct.game, 150).empty());
}

// Covers the boundary from both sides: a message that fills the buffer to the last byte stays
// queued, and one that would pass it makes room by flushing every peer, not just the one written
// to.
TEST_F(KvNetPeers, AppendThatWouldOverflowSendsEveryPeerFirst) {
    FakePeer a;
    FakePeer b;
    Add(&a, 1, u"a");
    Add(&b, 2, u"b");
    KvNet::Start(net.get());
    // Fill both buffers to 32768 - 40 bytes: 124 Keys, 7 Character, 2 Hello.
    std::vector<u8> keys = Message(KvNetMsgType::Keys, 260);
    std::vector<u8> character = Message(KvNetMsgType::Character, 64);
    std::vector<u8> hello = Message(KvNetMsgType::Hello, 8, 1);
    // 124 * 260 + 7 * 64 + 2 * 8 = 32704 bytes of messages, and with the 24-byte header 32728.
    for (int i = 0; i < 124; ++i) KvNet::Broadcast(net.get(), keys.data(), 260);
    for (int i = 0; i < 7; ++i) KvNet::Broadcast(net.get(), character.data(), 64);
    for (int i = 0; i < 2; ++i) KvNet::Broadcast(net.get(), hello.data(), 8);
    ASSERT_EQ(KvWire::GetU32(net->peers[0].sendBuffer + 4), 32728u);
    // Exactly full still fits: 40 bytes more without a flush.
    KvNet::SendToPeer(net.get(), 1, character.data(), 40);
    // 32728 + 40 is exactly 32768. Nothing was flushed, or the length would have dropped back
    // towards 24.
    EXPECT_EQ(KvWire::GetU32(net->peers[1].sendBuffer + 4), 32768u);
    // One more message to peer 0 sends both pending datagrams first.
    KvNet::SendToPeer(net.get(), 0, character.data(), 64);
    const std::vector<u8> fromA = a.Read(a.game);
    const std::vector<u8> fromB = b.Read(b.game);
    // Peer 0's old content, without the new message: 32728 + 64 would be 32792, past the end.
    ASSERT_EQ(fromA.size(), 32728u);
    // 124 + 7 + 2 messages. Peer 1 has one more, from the 40-byte send.
    EXPECT_EQ(KvWire::GetU32(fromA.data() + 8), 133u);
    ASSERT_EQ(fromB.size(), 32768u);
    EXPECT_EQ(KvWire::GetU32(fromB.data() + 8), 134u);
    // The message that caused the flush is the first in the fresh buffer.
    EXPECT_EQ(KvWire::GetU32(net->peers[0].sendBuffer + 4), 24u + 64u);
    EXPECT_EQ(Pending(0), 1u);
    EXPECT_EQ(Pending(1), 0u);
    // A message that can never fit in a datagram is not appended at all.
    std::vector<u8> huge(kNetSendBufferSize);
    KvNet::Broadcast(net.get(), huge.data(), kNetSendBufferSize);
    // Still 1: the message was refused before any flush, which would have brought the count to 0.
    // As long as the whole buffer, it leaves no room for the header.
    EXPECT_EQ(Pending(0), 1u);
}

// Runs one table of datagrams through the sender checks, the header checks and the message loop.
// Messages ahead of a bad one still take effect; a datagram with a bad header or sender has no
// effect.
TEST_F(KvNetPeers, DatagramAcceptanceAndDispatchTable) {
    FakePeer fake;
    Add(&fake, 2, u"p");
    KvNet::Start(net.get());
    KvKeyRecord keys[4] = {};
    // The sender is peer 0 but plays slot 2, so its keys must land in table 2.
    tables[2] = {keys, 4};

    KvNetCharacterMsg c = {};
    c.instanceId = 77;
    c.typeUid = 1234;
    c.ownerPlayer = 2;
    c.position = {{-5, 0}, {6, 0}};
    // The whole part is signed and the fraction adds upwards, so this is -2.5 and the handler line
    // shows vy=-3.
    c.velocity = {{0, 0}, {-3, 0x80000000}};
    c.acceleration = {{0, 0}, {0, 0x12345678}};
    std::vector<u8> character(64);
    KvWire::PutCharacter(character.data(), c);
    std::vector<u8> keyMsg = Message(KvNetMsgType::Keys, 260);
    // Key 1 is sent as 1 and key 3 as 7: any byte other than 0 has to arrive as a pending state of
    // 1.
    keyMsg[4 + 1] = 1;
    keyMsg[4 + 3] = 7;
    const std::vector<u8> hello = Message(KvNetMsgType::Hello, 8, 0xABCD);
    const std::vector<u8> begin = Message(KvNetMsgType::CharBatchBegin, 4);
    const std::vector<u8> end = Message(KvNetMsgType::CharBatchEnd, 4);
    const std::string kChar = "character id=77 type=1234 owner=2 x=-5 vy=-3 ay=305419896 from=2";

    std::vector<u8> all = Datagram({begin, character, keyMsg, end});
    std::vector<u8> cut = Datagram({begin, character});
    cut.resize(cut.size() - 1);
    // The length in the header is corrected to 91, so the datagram passes the header check and the
    // loop itself must notice that the 64-byte message has just 63 bytes left.
    KvWire::PutU32(cut.data() + 4, static_cast<u32>(cut.size()));
    std::vector<u8> unknown = Datagram({begin, Message(static_cast<KvNetMsgType>(9), 4), end});
    std::vector<u8> pingInside = Datagram({begin, Message(KvNetMsgType::Ping, 16), end, end});
    std::vector<u8> wrongLength = Datagram({begin});
    // The real length is 28.
    KvWire::PutU32(wrongLength.data() + 4, 29);
    std::vector<u8> wrongMagic = Datagram({begin});
    wrongMagic[3] = 'V';
    // Its 20 bytes agree with its own length field, so just the minimum of 24 can reject it.
    std::vector<u8> shortOne = {'B', 'S', 'K', 'v', 20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    std::vector<u8> headerOnly = Datagram({});
    std::vector<u8> typeCut = Datagram({begin});
    // Two bytes of a type word after a whole message. The length is corrected to 30 to get past
    // the header check.
    typeCut.push_back(6);
    typeCut.push_back(0);
    KvWire::PutU32(typeCut.data() + 4, static_cast<u32>(typeCut.size()));

    struct Case {
        const char* what;
        std::vector<u8> datagram;
        u16 port;               // 0: the peer's game port
        u32 address;            // 0: loopback
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"every handler in order", all, 0, 0, {"begin from=2", kChar, "end from=2"}},
        {"a cut message ends the datagram", cut, 0, 0, {"begin from=2"}},
        {"an unknown type ends the datagram", unknown, 0, 0, {"begin from=2"}},
        {"a ping on the game channel ends it", pingInside, 0, 0, {"begin from=2"}},
        {"a type word cut short", typeCut, 0, 0, {"begin from=2"}},
        {"bytes used is not the length", wrongLength, 0, 0, {}},
        {"wrong magic", wrongMagic, 0, 0, {}},
        {"shorter than a header", shortOne, 0, 0, {}},
        {"header only", headerOnly, 0, 0, {}},
        {"another port", all, static_cast<u16>(fake.gamePort + 1), 0, {}},
        {"another address", all, 0, KvWire::AddressWord(127, 0, 0, 2), {}},
    };
    for (const Case& k : cases) {
        events.clear();
        // The records outlive a case, so keys applied by an earlier one must be cleared.
        for (KvKeyRecord& key : keys) key.pendingState = 0;
        Deliver(0, k.datagram, k.address != 0 ? k.address : kLoopback, k.port != 0 ? k.port : fake.gamePort);
        EXPECT_EQ(events, k.expected) << k.what;
        // Keys leave no event of their own. The only case expecting three events is the one in
        // which the Keys message, placed before the last marker, is reached.
        const bool keysApplied = k.expected.size() == 3;
        EXPECT_EQ(keys[1].pendingState, keysApplied ? 1 : 0) << k.what;
        EXPECT_EQ(keys[3].pendingState, keysApplied ? 1 : 0) << k.what;
        EXPECT_EQ(keys[0].pendingState, 0) << k.what;
    }

    // A Hello is answered with a HelloAck echoing its value.
    Deliver(0, Datagram({hello}), kLoopback, fake.gamePort);
    // Also shows that none of the datagrams above queued an answer.
    ASSERT_EQ(Pending(0), 1u);
    EXPECT_EQ(KvWire::GetU32(net->peers[0].sendBuffer + 24), 1u);
    EXPECT_EQ(KvWire::GetU32(net->peers[0].sendBuffer + 28), 0xABCDu);
}

// The host accepts a character just from the player who owns it; a client accepts characters from
// the host alone, for any valid owner.
TEST_F(KvNetPeers, CharacterStatesComeOnlyFromTheirRightfulSender) {
    FakePeer host;
    FakePeer client;
    Add(&host, 0, u"host");
    Add(&client, 2, u"client");
    KvNet::Start(net.get());
    // Delivers from the peer's true address and port, so the result depends on this engine's slot,
    // the peer and the owner, not on the sender check.
    auto from = [&](i32 peer, i32 owner) {
        KvNetCharacterMsg c = {};
        c.instanceId = 9;
        c.ownerPlayer = owner;
        std::vector<u8> m(64);
        KvWire::PutCharacter(m.data(), c);
        events.clear();
        Deliver(peer, Datagram({m}), kLoopback, peer == 0 ? host.gamePort : client.gamePort);
        return events.size();
    };
    // The peer is an index, not a slot: peer 1 plays slot 2, which is why owner 2 is its own
    // character.
    struct Case {
        const char* what;
        i32 local;          // this engine's slot; the host is slot 0
        i32 peer;           // 0 plays slot 0 (the host), 1 plays slot 2
        i32 owner;
        size_t delivered;
    };
    const Case cases[] = {
        {"host: a client's own character", 0, 1, 2, 1},
        {"host: a client speaking for another player", 0, 1, 0, 0},
        {"host: owner past the player slots", 0, 1, 4, 0},
        {"host: negative owner", 0, 1, -1, 0},
        {"client: the host's word on anyone", 1, 0, 3, 1},
        {"client: another client", 1, 1, 2, 0},
        {"client: the host, owner out of range", 1, 0, 200, 0},
    };
    for (const Case& c : cases) {
        // Changed after Start on purpose: the role is looked at when a message arrives.
        net->localPlayer = c.local;
        EXPECT_EQ(from(c.peer, c.owner), c.delivered) << c.what;
    }
}

TEST_F(KvNetPeers, ReceiveDrainsAtMostABoundedNumberOfDatagramsAFrame) {
    FakePeer fake;
    // Not a peer, so its datagram reaches our port from an unknown sender.
    FakePeer stranger;
    Add(&fake, 1, u"flood");
    KvNet::Start(net.get());
    // This engine is also the host, so no display delay is reported either, and the events are the
    // batch markers alone.
    net->peers[0].ready = 1;        // no Hello traffic in the way
    const u16 ourPort = KvWire::PortFromWord(net->peers[0].localGamePort);
    const std::vector<u8> d = Datagram({Message(KvNetMsgType::CharBatchBegin, 4)});
    for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(KvTestSockets::SendUdp(fake.game, d.data(), static_cast<i32>(d.size()), ourPort));
    }
    ASSERT_TRUE(KvTestSockets::SendUdp(stranger.game, d.data(), static_cast<i32>(d.size()), ourPort));
    KvTestSockets::ReceiveUdp(fake.ping, nullptr, 0, 200, nullptr);     // let loopback deliver
    KvNet::Update(net.get(), {0, 0});
    // One event per datagram, so this is the cap itself; the rest must stay queued in the socket.
    EXPECT_EQ(events.size(), static_cast<size_t>(KvNet::kMaxDatagramsPerFrame));
    events.clear();
    KvNet::Update(net.get(), {0, 0});
    // The second frame must take all that is left, which works for a cap from 50 to 100. Change
    // the number of datagrams sent if the cap leaves that range.
    EXPECT_EQ(events.size(), 100u - KvNet::kMaxDatagramsPerFrame);     // the stranger's is dropped
    events.clear();
    KvNet::Update(net.get(), {0, 0});
    EXPECT_TRUE(events.empty());
}

// With a relay set, the relay's port replaces the peer's own as the accepted sender; the peer's
// direct datagrams are dropped.
TEST_F(KvNetPeers, RelayedPeerAcceptsOnlyItsRelay) {
    FakePeer fake;
    FakePeer relay;
    Add(&fake, 1, u"r", relay.gamePort);
    KvNet::Start(net.get());
    const std::vector<u8> d = Datagram({Message(KvNetMsgType::CharBatchBegin, 4)});
    Deliver(0, d, kLoopback, fake.gamePort);
    EXPECT_TRUE(events.empty());
    Deliver(0, d, kLoopback, relay.gamePort);
    EXPECT_EQ(events, std::vector<std::string>{"begin from=1"});
}

TEST_F(KvNetPeers, RemoteKeysChangeOnlyTheirPlayersPendingStates) {
    FakePeer fake1;
    FakePeer fake2;
    Add(&fake1, 1, u"one");
    Add(&fake2, 2, u"two");
    KvNet::Start(net.get());
    std::vector<KvKeyRecord> player[4];
    for (int p = 0; p < 4; ++p) {
        // Two records more than the table's count, so a write past the count lands in memory the
        // test can inspect.
        player[p].assign(12, KvKeyRecord{});
        tables[p] = {player[p].data(), 10};      // 10 keys; records 10 and 11 lie past the count
    }
    std::vector<u8> keys = Message(KvNetMsgType::Keys, 260);
    // Below 10, keys 0, 3, 6 and 9 are down. From 10 on everything is down, so ignoring the count
    // would change records 10 and 11.
    for (int k = 0; k < 255; ++k) keys[4 + k] = (k % 3 == 0 || k >= 10) ? 1 : 0;
    Deliver(1, Datagram({keys}), kLoopback, fake2.gamePort);     // peer 1 plays slot 2
    for (int p = 0; p < 4; ++p) {
        for (int k = 0; k < 12; ++k) {
            const u16 expected = (p == 2 && k < 10 && k % 3 == 0) ? 1 : 0;
            EXPECT_EQ(player[p][k].pendingState, expected) << "player " << p << " key " << k;
            // Received keys wait in the pending state; the current state is not touched by a
            // datagram.
            EXPECT_EQ(player[p][k].state, 0);
        }
    }
}

TEST_F(KvNetPeers, HandshakeSendsHelloEveryTwoSecondsUntilTheRightAck) {
    FakePeer fake;
    Add(&fake, 1, u"bob");
    net->handshakeKey = 0x01020304;
    KvNet::Start(net.get());
    // The first Hello goes out at once, although just 1/16 s has passed.
    KvNet::Update(net.get(), {0, 0x10000000});
    ASSERT_EQ(Pending(0), 1u);
    EXPECT_EQ(KvWire::GetU32(net->peers[0].sendBuffer + 24), 0u);
    EXPECT_EQ(KvWire::GetU32(net->peers[0].sendBuffer + 28), 0x01020304u);
    EXPECT_EQ(events, std::vector<std::string>{"trace Sending HELLO to bob\n"});
    KvNet::Flush(net.get());
    // 1.75 s later no new Hello; at 2 s the next one.
    KvNet::Update(net.get(), {1, 0xC0000000});
    // The 1/16 s before the first Hello does not count: the wait starts again at 0 with each Hello
    // sent.
    EXPECT_EQ(Pending(0), 0u);
    // 1.75 + 0.25 is exactly 2 s, and reaching the limit is enough.
    KvNet::Update(net.get(), {0, 0x40000000});
    EXPECT_EQ(Pending(0), 1u);

    events.clear();
    // One off the key that was sent, so the peer must stay unready and no trace appears.
    Deliver(0, Datagram({Message(KvNetMsgType::HelloAck, 8, 0x01020305)}), kLoopback, fake.gamePort);
    EXPECT_EQ(net->peers[0].ready, 0u);
    Deliver(0, Datagram({Message(KvNetMsgType::HelloAck, 8, 0x01020304)}), kLoopback, fake.gamePort);
    EXPECT_EQ(net->peers[0].ready, 1u);
    // A repeated ack is harmless: the peer stays ready and the trace is not written again.
    Deliver(0, Datagram({Message(KvNetMsgType::HelloAck, 8, 0x01020304)}), kLoopback, fake.gamePort);
    EXPECT_EQ(net->peers[0].ready, 1u);
    EXPECT_EQ(events, std::vector<std::string>{"trace Peer bob is now in a ready state\n"});
    // A ready peer gets no more Hellos.
    KvNet::Flush(net.get());
    // Far beyond the 2 s interval, so a Hello would be due if the peer were not ready.
    KvNet::Update(net.get(), {5, 0});
    EXPECT_EQ(Pending(0), 0u);
    // Must return at once, as the only peer is ready.
    KvNet::WaitForAllReady(net.get());
}

TEST_F(KvNetPeers, AckBeforeAnyHelloDoesNotMakeAPeerReady) {
    FakePeer fake;
    Add(&fake, 1, u"x");
    KvNet::Start(net.get());
    // A handshake key left at 0 is replaced by the default in Start.
    EXPECT_EQ(net->handshakeKey, KvNet::kDefaultHandshake);
    // Update has not run, so no Hello was sent. Neither 0 nor the correct key may then make the
    // peer ready.
    Deliver(0, Datagram({Message(KvNetMsgType::HelloAck, 8, 0)}), kLoopback, fake.gamePort);
    Deliver(0, Datagram({Message(KvNetMsgType::HelloAck, 8, KvNet::kDefaultHandshake)}), kLoopback, fake.gamePort);
    EXPECT_EQ(net->peers[0].ready, 0u);
}

// A message pump that counts its calls through the context and returns false, which ends the wait.
bool StopWaiting(void* context) {
    ++*static_cast<int*>(context);
    return false;
}

TEST_F(KvNetPeers, WaitForAllReadyEndsWhenTheWindowCloses) {
    FakePeer fake;
    Add(&fake, 1, u"silent");
    int pumps = 0;
    // Safe to set for all handlers, as the recording ones ignore their context.
    net->handlers.context = &pumps;
    net->handlers.pumpMessages = StopWaiting;
    KvNet::Start(net.get());
    // The fake never answers, so the pump's false is the only way out of this call.
    KvNet::WaitForAllReady(net.get());
    EXPECT_EQ(pumps, 1);
    EXPECT_EQ(events.front(), "trace Waiting for all players to be in a ready state\n");
    // The Hello went out on the way.
    const std::vector<u8> d = fake.Read(fake.game);
    // 24 header bytes and the 8-byte Hello. The test does not flush, so the wait itself must have
    // sent it.
    ASSERT_EQ(d.size(), 32u);
    EXPECT_EQ(KvWire::GetU32(d.data() + 24), 0u);
}

TEST_F(KvNetPeers, ClientDisplayDelayIsFourTenthsOfTheHostsRoundTrip) {
    FakePeer host;
    Add(&host, 0, u"host");
    net->localPlayer = 1;
    KvNet::Start(net.get());
    // Keeps the Hello and its trace line out of the events.
    net->peers[0].ready = 1;
    // 50 / 1000 = 0.05 s, and four tenths of that is the 20000us expected below. The value is set
    // directly, past the sample window.
    KvPeer::SetRoundTrip(&net->peers[0], FixedDiv({50, 0}, {1000, 0}));
    KvNet::Update(net.get(), {0, 0});
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], "delay 20000us");
    // The host has no display delay.
    events.clear();
    net->localPlayer = 0;
    KvNet::Update(net.get(), {0, 0});
    EXPECT_TRUE(events.empty());
}

TEST_F(KvNetPeers, ClientSendsItsCharactersToTheHostOnly) {
    FakePeer host;
    FakePeer other;
    // Added before the host, so indexes and slots differ: peer 0 plays slot 2 and peer 1 plays
    // slot 0. Code that takes one for the other fails below.
    Add(&other, 2, u"other");
    Add(&host, 0, u"host");
    net->localPlayer = 1;
    KvNet::Start(net.get());
    KvNetCharacterMsg c = {};
    c.instanceId = 5;
    KvNet::SendCharacter(net.get(), &c);
    EXPECT_EQ(Pending(0), 0u);
    EXPECT_EQ(Pending(1), 1u);
    EXPECT_EQ(KvWire::GetU32(net->peers[1].sendBuffer + 24), 3u);
    EXPECT_EQ(KvWire::GetU32(net->peers[1].sendBuffer + 28), 5u);
    EXPECT_EQ(net->peerOfSlot[0], 1);
    // The engine's own slot has no peer.
    EXPECT_EQ(net->peerOfSlot[1], KvNet::kNoPeer);
    EXPECT_EQ(net->peerOfSlot[2], 0);
    EXPECT_EQ(net->slotOfPeer[1], 0);
}

// Needs neither sockets nor the memory pool, as AddPeer is called here without Start.
TEST(KvNetConfig, AddPeerRejectsBadSlotsAndAFullTable) {
    std::unique_ptr<KvNet> net(new KvNet{});
    KvPeerConfig config = {};
    config.name = u"a-name-much-longer-than-thirty-one-units";
    config.playerSlot = 4;
    EXPECT_FALSE(KvNet::AddPeer(net.get(), &config));
    config.playerSlot = -1;
    EXPECT_FALSE(KvNet::AddPeer(net.get(), &config));
    for (i32 slot = 1; slot <= 3; ++slot) {
        config.playerSlot = slot;
        EXPECT_TRUE(KvNet::AddPeer(net.get(), &config));
    }
    // A long name is cut to 31 units, not rejected.
    EXPECT_EQ(LengthW(net->peers[0].name), 31);
    // A valid slot that nobody holds, so the refusal can come just from the full table.
    config.playerSlot = 0;
    EXPECT_FALSE(KvNet::AddPeer(net.get(), &config));       // three peers at most
    EXPECT_EQ(net->peerCount, 3);
    // A fresh net with room to spare, so the second call can fail just because slot 2 is taken.
    std::unique_ptr<KvNet> twice(new KvNet{});
    config.playerSlot = 2;
    EXPECT_TRUE(KvNet::AddPeer(twice.get(), &config));
    EXPECT_FALSE(KvNet::AddPeer(twice.get(), &config));     // one peer per slot
}

// ---- Round-trip window ----

KvFixed Ms(i32 ms) {
    return FixedDiv({ms, 0}, {1000, 0});
}

double Seconds(KvFixed f) {
    return static_cast<double>(FixedToRaw(f)) / 4294967296.0;
}

// The estimate drops the smallest and the largest of five samples and averages the other three.
// The first sample fills all five places; later ones also fill the places after them until the
// window has been filled once.
TEST(KvRttWindow, TrimmedMeanOfTheLastFiveSamples) {
    struct Case {
        const char* what;
        std::vector<i32> samplesMs;
        double expectedSeconds;
    };
    const Case cases[] = {
        {"one sample fills the window", {40}, 0.040},
        {"10, 20, 30 leave 10 20 30 30 30", {10, 20, 30}, (120.0 - 30 - 10) / 3 / 1000},
        {"five samples, one outlier", {20, 21, 22, 23, 900}, (21.0 + 22 + 23) / 3 / 1000},
        {"the sixth replaces the first", {500, 20, 21, 22, 23, 24}, (21.0 + 22 + 23) / 3 / 1000},
        {"negative samples count as 0", {-50, 10, 10, 10, 10}, 0.010},
        {"samples over a second count as one", {5000, 5000, 5000}, 1.0},
    };
    for (const Case& c : cases) {
        KvRttWindow window = {};
        KvFixed rtt = {};
        for (i32 ms : c.samplesMs) {
            // The result of the last Add is the one compared; earlier ones are overwritten.
            rtt = KvRttWindow::Add(&window, Ms(ms));
        }
        // The tolerance covers the bits lost in fixed-point division; one step is about 2.3e-10 s.
        EXPECT_NEAR(Seconds(rtt), c.expectedSeconds, 1e-8) << c.what;
    }
    // The mean does not show where samples are stored, so the slots are checked as well.
    KvRttWindow window = {};
    for (i32 ms : {10, 20, 30}) KvRttWindow::Add(&window, Ms(ms));
    EXPECT_EQ(window.samples[2], Ms(30));
    EXPECT_EQ(window.samples[3], Ms(30));
    EXPECT_EQ(window.samples[4], Ms(30));
}

// ---- Ping channel ----

TEST_F(KvNetPeers, PingChannelChecksEveryDatagram) {
    FakePeer fake;
    Add(&fake, 1, u"pp");
    KvNet::Start(net.get());
    KvPeer* peer = &net->peers[0];
    // Stands for a ping already sent, so a pong must carry 7 to count.
    peer->pingSequence = 7;
    const u32 pingPort = KvWire::PortWord(fake.pingPort);
    auto pong = [](u64 timestamp, u32 sequence) {
        std::vector<u8> d(40);
        KvWire::PutPing(d.data(), KvNetMsgType::Pong, timestamp, sequence, 0, 0);
        return d;
    };
    // Runs the handler on this thread with a made-up clock. The last argument is the clock's ticks
    // per second: with 1000, a difference of 10 ticks is 10 ms.
    auto feed = [&](std::vector<u8> d, u32 address, u32 port, u64 now) {
        std::unique_ptr<u8[]> copy(new u8[d.size() + 1]);
        std::memcpy(copy.get(), d.data(), d.size());
        KvPeer::OnPingDatagram(peer, copy.get(), static_cast<i32>(d.size()), address, port, now, 1000);
    };
    // A timestamp above 2^32 counts, so the high word must be read too.
    const u64 t0 = 0x100000000ull + 100;
    std::vector<u8> good = pong(t0, 7);
    std::vector<u8> longer = good;
    longer.push_back(0);
    std::vector<u8> shorter(good.begin(), good.end() - 1);
    std::vector<u8> twoMessages = good;
    // The word at offset 8 is the message count, which must be 1 on this channel.
    KvWire::PutU32(twoMessages.data() + 8, 2);
    std::vector<u8> badMagic = good;
    badMagic[0] = 'b';
    std::vector<u8> badUsed = good;
    KvWire::PutU32(badUsed.data() + 4, 41);

    struct Case {
        const char* what;
        std::vector<u8> d;
        u32 address;
        u32 port;
    };
    // In each row one property of the good pong is wrong. If a check were missing, the 10 ms
    // sample would show up in the round trip.
    const Case rejected[] = {
        {"41 bytes", longer, kLoopback, pingPort},
        {"39 bytes", shorter, kLoopback, pingPort},
        {"count 2", twoMessages, kLoopback, pingPort},
        {"bad magic", badMagic, kLoopback, pingPort},
        {"bytes used 41", badUsed, kLoopback, pingPort},
        {"another port", good, kLoopback, KvWire::PortWord(static_cast<u16>(fake.pingPort + 1))},
        {"another address", good, KvWire::AddressWord(10, 0, 0, 1), pingPort},
    };
    for (const Case& c : rejected) {
        feed(c.d, c.address, c.port, t0 + 10);
        EXPECT_EQ(FixedToRaw(KvPeer::RoundTrip(peer)), 0) << c.what;
    }
    // Rejected datagrams leave no trace, unlike the wrong sequence below.
    EXPECT_TRUE(events.empty());
    // Another sequence is a mismatch, the current one a 10 ms sample.
    feed(pong(t0, 6), kLoopback, pingPort, t0 + 10);
    EXPECT_EQ(events, std::vector<std::string>{"trace Pong MISMATCH\n"});
    EXPECT_EQ(FixedToRaw(KvPeer::RoundTrip(peer)), 0);
    feed(good, kLoopback, pingPort, t0 + 10);
    // As the first sample it fills the window, so the mean is the sample itself.
    EXPECT_NEAR(Seconds(KvPeer::RoundTrip(peer)), 0.010, 1e-8);
    // A pong stamped in the future gives a sample of 0, not a huge one.
    feed(good, kLoopback, pingPort, t0 - 50);
    // The window is 10 0 0 0 0 now: the slots after the newest take it.
    EXPECT_EQ(FixedToRaw(KvPeer::RoundTrip(peer)), 0);
    // The last slot is 0 too: the window was still filling, so the second sample was copied to the
    // end.
    EXPECT_EQ(FixedToRaw(peer->rtt.samples[4]), 0);

    // A Ping from the peer's address is answered with a Pong to its ping port.
    std::vector<u8> ping(40);
    KvWire::PutPing(ping.data(), KvNetMsgType::Ping, 0x1122334455667788ull, 42, 0, 0);
    // For a Ping the sender's port does not matter, just its address. The answer goes to the ping
    // port from the config, not to 12345.
    feed(ping, kLoopback, KvWire::PortWord(12345), 0);
    const std::vector<u8> answer = fake.Read(fake.ping);
    ASSERT_EQ(answer.size(), 40u);
    std::vector<u8> expected(40);
    // Timestamp and sequence come back unchanged, as the sender needs both to measure and match
    // the pong.
    KvWire::PutPing(expected.data(), KvNetMsgType::Pong, 0x1122334455667788ull, 42, 0, 0);
    EXPECT_EQ(answer, expected);
    // ... but not one from elsewhere.
    feed(ping, KvWire::AddressWord(127, 0, 0, 9), KvWire::PortWord(12345), 0);
    EXPECT_TRUE(fake.Read(fake.ping, 150).empty());
}

// Fixes the exact bytes, so a layout or byte-order change that both ends share, and that a round
// trip would hide, fails here.
TEST(KvWire, PingDatagramAndPortWordsAreLittleEndianBytes) {
    u8 d[40];
    KvWire::PutPing(d, KvNetMsgType::Ping, 0x0102030405060708ull, 0xA0B0C0D0, KvWire::AddressWord(10, 1, 2, 3),
                    KvWire::PortWord(0x1F90));
    const u8 expected[40] = {'B', 'S', 'K', 'v', 40, 0, 0, 0, 1, 0, 0, 0, 10, 1, 2, 3, 0x1F, 0x90, 0, 0, 125, 0, 0, 0,
                             4, 0, 0, 0, 8, 7, 6, 5, 4, 3, 2, 1, 0xD0, 0xC0, 0xB0, 0xA0};
    EXPECT_EQ(std::memcmp(d, expected, 40), 0);
    EXPECT_EQ(KvWire::PortFromWord(KvWire::PortWord(8080)), 8080);
    KvNetCharacterMsg c = {};
    c.instanceId = 1;
    c.ownerPlayer = -1;
    // This is -1.5: whole part -2 plus a fraction of one half.
    c.position.x = {-2, 0x80000000};
    u8 bytes[64];
    KvWire::PutCharacter(bytes, c);
    // The type 3, id 1, type 0, owner -1, then the position's whole part and fraction, four bytes
    // each.
    const u8 head[24] = {3, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0x80};
    EXPECT_EQ(std::memcmp(bytes, head, 24), 0);
    KvNetCharacterMsg back = {};
    // Reading back must restore the signs of the whole part and of the owner.
    KvWire::GetCharacter(bytes, &back);
    EXPECT_EQ(back.position.x, c.position.x);
    EXPECT_EQ(back.ownerPlayer, -1);
}

}
