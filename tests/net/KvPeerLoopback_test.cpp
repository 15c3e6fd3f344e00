// Two peer layers in one process on loopback: the handshake, the lockstep
// keys crossing, the ping threads' round-trip estimate, a hostile sender on
// the ping channel, and a shutdown that ends every thread.

#include "net/KvNet.h"

#include "core/KvString.h"
#include "input/KvInput.h"
#include "net/KvTestSockets.h"
#include "support/KvTestGeneralPool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

void DropTrace(const char16_t*) {}

u16 FreeUdpPort() {
    u16 port = 0;
    KvTestSockets::Socket s = KvTestSockets::OpenUdp(&port);
    KvTestSockets::Close(s);
    return port;
}

struct Engine {
    std::unique_ptr<KvNet> net{new KvNet{}};
    KvKeyRecord keys[4][6] = {};
    KvKeyTable tables[4];
    u16 gamePort = 0;
    u16 pingPort = 0;

    Engine(i32 local) {
        net->localPlayer = local;
        for (int p = 0; p < 4; ++p) {
            tables[p] = {keys[p], 6};
        }
        net->playerKeys = tables;
        gamePort = FreeUdpPort();
        pingPort = FreeUdpPort();
    }
    void Join(const Engine& other, i32 otherSlot, const char16_t* name) {
        KvPeerConfig c = {};
        c.localGamePort = KvWire::PortWord(gamePort);
        c.localPingPort = KvWire::PortWord(pingPort);
        c.remoteGamePort = KvWire::PortWord(other.gamePort);
        c.remotePingPort = KvWire::PortWord(other.pingPort);
        c.remoteAddress = KvWire::AddressWord(127, 0, 0, 1);
        c.playerSlot = otherSlot;
        c.name = name;
        ASSERT_TRUE(KvNet::AddPeer(net.get(), &c));
    }
    void Frame() {
        KvNet::Update(net.get(), {0, 0x04444444});      // about 1/60 s
        KvNet::Flush(net.get());
    }
};

TEST(KvPeerLoopback, TwoEnginesShakeHandsSwapKeysAndMeasureTheRoundTrip) {
    KvTestSockets::Startup();
    KvTestSockets::Startup();
    KvTestSockets::Startup();
    KvTestGeneralPool pool(4u << 20);
    KvDebugOutputHook previous = SetDebugOutputHook(DropTrace);
    Engine host(0);
    Engine client(1);
    host.Join(client, 1, u"client");
    client.Join(host, 0, u"host");
    KvNet::Start(host.net.get());
    // A hostile sender on the host's ping port before any ping: a Pong with
    // the current sequence (0) from the wrong port, and garbage.
    {
        u16 port = 0;
        KvTestSockets::Socket evil = KvTestSockets::OpenUdp(&port);
        u8 pong[40];
        KvWire::PutPing(pong, KvNetMsgType::Pong, 1, 0, 0, 0);
        KvTestSockets::SendUdp(evil, pong, 40, host.pingPort);
        const u8 junk[7] = {'B', 'S', 'K', 'v', 1, 2, 3};
        KvTestSockets::SendUdp(evil, junk, 7, host.pingPort);
        KvTestSockets::SendUdp(evil, pong, 39, host.pingPort);
        KvTestSockets::Close(evil);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(FixedToRaw(KvPeer::RoundTrip(&host.net->peers[0])), 0);
    }
    // The client starts later: the host keeps saying Hello until it answers.
    for (int i = 0; i < 30; ++i) {
        host.Frame();
    }
    EXPECT_EQ(host.net->peers[0].ready, 0u);
    KvNet::Start(client.net.get());
    const Clock::time_point end = Clock::now() + std::chrono::seconds(15);
    while ((host.net->peers[0].ready == 0 || client.net->peers[0].ready == 0) && Clock::now() < end) {
        host.Frame();
        client.Frame();
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
    }
    ASSERT_EQ(host.net->peers[0].ready, 1u);
    ASSERT_EQ(client.net->peers[0].ready, 1u);

    // Keys: the host's local keys arrive as the client's pending states of slot 0.
    host.keys[0][1].state = 1;
    host.keys[0][4].state = 1;
    for (int i = 0; i < 20 && client.keys[0][4].pendingState == 0; ++i) {
        KvNet::SendLocalKeys(&host.tables[0], host.net.get());
        host.Frame();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        client.Frame();
    }
    EXPECT_EQ(client.keys[0][0].pendingState, 0);
    EXPECT_EQ(client.keys[0][1].pendingState, 1);
    EXPECT_EQ(client.keys[0][4].pendingState, 1);
    EXPECT_EQ(client.keys[1][1].pendingState, 0);

    // The ping threads measure a small, positive round trip within a few seconds.
    const Clock::time_point pingEnd = Clock::now() + std::chrono::seconds(15);
    while ((FixedToRaw(KvPeer::RoundTrip(&host.net->peers[0])) == 0 ||
            FixedToRaw(KvPeer::RoundTrip(&client.net->peers[0])) == 0) &&
           Clock::now() < pingEnd) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    for (Engine* e : {&host, &client}) {
        const i64 rtt = FixedToRaw(KvPeer::RoundTrip(&e->net->peers[0]));
        EXPECT_GT(rtt, 0);
        EXPECT_LT(rtt, FixedToRaw(KvFixed{0, 0x40000000}));        // under 0.25 s on loopback
    }

    // Shutdown ends both ping threads of each peer promptly.
    const Clock::time_point start = Clock::now();
    KvNet::Shutdown(host.net.get());
    KvNet::Shutdown(client.net.get());
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(host.net->peers[0].pingSenderThread, nullptr);
    EXPECT_EQ(client.net->peers[0].pingReceiverThread, nullptr);
    EXPECT_EQ(KvHeap::BytesInUse(GeneralPool(), KvAllocTag::Network), 0u);
    SetDebugOutputHook(previous);
    KvTestSockets::Cleanup();
}

}
