// The Socket module against loopback peers made here: slots and handles, TCP and UDP traffic,
// connection, accept, readable and writable notifications from the tick, local-domain sockets,
// name lookup with a scripted resolver, the address helpers and the properties.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "device/device_facts.h"
#include "ext/ext.h"
#include "socket/socket.h"
#include "unit/core/thread/runtime_fixture.h"

namespace {

using namespace std::chrono_literals;

// The loopback address in host byte order; inet() converts it with htonl before it reaches the
// module, so comparisons against module output use htonl(kLoopback).
constexpr uint32_t kLoopback = 0x7F000001; // host order

// One record per delivered callback. Tests find callbacks by id through count() and read delivery
// order by index, so an index is only meaningful after a g_events.clear().
struct Event {
    int32_t id;
    int32_t handle;
    void *systemData;
    int32_t connectResult; // read while the system data is live, for id 1
};
// Shared by every test and cleared in SetUp. Only the callbacks below append to it, and they run
// inside tovCallbacksDispatch during a pump.
std::vector<Event> g_events;

// Every Socket callback: the user data carries the callback id.
int32_t onSocketEvent(int32_t handle, void *systemData, void *userData) {
    // Reverses tag(): the id was packed into the user-data pointer through intptr_t, so no memory
    // lies behind userData.
    auto id = static_cast<int32_t>(reinterpret_cast<intptr_t>(userData));
    // Only a connect callback (id 1) with non-null system data is read as an int32 result. The
    // tests expect 0 for a made connection and 1 for a refused one. Any other event stores -1.
    int32_t result = id == 1 && systemData ? *static_cast<int32_t *>(systemData) : -1;
    g_events.push_back({id, handle, systemData, result});
    return 0;
}
// Lookup completions are stored with id 0 and handle 0, so count(0) counts them. systemData is the
// caller's address record on success and null for an unknown host.
int32_t onLookup(void *systemData, void *userData) {
    g_events.push_back({0, 0, systemData, -1});
    return 0;
}
// A readable callback of a second function, for the "same function twice" rule.
int32_t onOtherEvent(int32_t handle, void *systemData, void *userData) {
    // Records exactly like onSocketEvent but has a different function address, so arming with it
    // is not the same function as an earlier onSocketEvent arming.
    return onSocketEvent(handle, systemData, userData);
}
// A table function that closes its own socket.
int32_t closeOwnSocket(int32_t handle, void *systemData, void *userData) {
    // Records the event before closing the socket. A test then checks that no readable callback
    // follows for that handle, and that a second close fails with 1.
    onSocketEvent(handle, systemData, userData);
    tovSocketClose(handle);
    return 0;
}

// For example, tag(3) yields the pointer value 3, which onSocketEvent turns back into id 3.
void *tag(int32_t id) {
    return reinterpret_cast<void *>(static_cast<intptr_t>(id));
}

// A handle of 0 matches any handle. That is safe because created sockets start at 3000, and 0 is
// the failure value of create and accept. For example, count(3, server) counts only readable
// events for the accepted socket.
int count(int32_t id, int32_t handle = 0) {
    int n = 0;
    for (const Event &e : g_events)
        n += e.id == id && (handle == 0 || e.handle == handle);
    return n;
}

// Both fields end up in network order. For example, inet(kLoopback, 80) gives ip htonl(0x7F000001)
// and port htons(80). The text test overwrites the port afterwards to build a host-order record.
tovInetAddress inet(uint32_t hostIp, uint16_t hostPort) {
    tovInetAddress a{};
    a.ip = htonl(hostIp);
    a.port = htons(hostPort);
    return a;
}

// The record is value-initialised and at most sizeof name - 1 bytes are copied, so the name stays
// NUL-terminated even when a longer name is cut.
tovInetAddress localAddress(const std::string &name, bool abstractName = false) {
    tovInetAddress a{};
    a.local = 1;
    a.abstract = abstractName;
    std::strncpy(a.name, name.c_str(), sizeof a.name - 1);
    return a;
}

// A loopback port with nobody listening: bound once, then released.
uint16_t freePort() {
    // Binding to port 0 makes the system choose a free port, and getsockname reads it back.
    // Closing the socket leaves the port with no listener, so a connect to it is refused.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(kLoopback);
    socklen_t length = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &length);
    ::close(fd);
    return ntohs(a.sin_port);
}

// Each test runs on the core runtime with the Socket module started at image API version 4.0.
// TearDown clears the resolver and reachability overrides so that they cannot leak into later
// tests.
class Sockets : public tovtest::CoreRuntime {
  protected:
    void SetUp() override {
        CoreRuntime::SetUp();
        g_events.clear();
        // The image version selects the port byte order used by tovInetToString (see
        // AddressesReadAsTextInEitherPortOrder), so 4.0 means network-order ports throughout.
        tov::device::setImageApiVersion(4, 0);
        ASSERT_EQ(tovDeviceInit(TOV_MODULE_SOCKET), TOV_RESULT_SUCCESS);
    }
    void TearDown() override {
        // These are module-wide hooks. Passing nullptr returns the module to its default resolver
        // and reader.
        tov::socket::setResolver(nullptr);
        tov::socket::setReachabilityReader(nullptr);
        CoreRuntime::TearDown();
        tov::device::setImageApiVersion(0, 0);
    }
    // The Socket error of this thread (code, priority), cleared.
    static tovtest::ErrorPair takeError() {
        // The priority is read before tovSocketGetError, because that call clears the record. It
        // is reported as 0 when there is no error, so a clean state compares equal to {0, 0}.
        int32_t priority = tovDeviceGetTLSRecord()->errors[TOV_DEVICE_ID_SOCKET].priority;
        int32_t code = tovSocketGetError();
        return {code, code ? priority : 0};
    }
    // Ticks and delivers until done() holds; false when five seconds pass first.
    template <typename Done> static bool pumpUntil(Done done) {
        // Each round ticks the module so it notices readiness, dispatches the queued callbacks,
        // and then sleeps about 1 ms through poll with no descriptors. A stuck condition fails
        // after five seconds instead of hanging.
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            tovSocketTick();
            tovCallbacksDispatch();
            ::poll(nullptr, 0, 1);
        }
        return true;
    }
    // A fixed number of rounds with no sleep. It runs after a condition already holds, to show
    // that no extra callback turns up.
    static void pumpSome(int rounds = 5) {
        for (int i = 0; i < rounds; ++i) {
            tovSocketTick();
            tovCallbacksDispatch();
        }
    }
    // A game listener on 127.0.0.1 and its port.
    static int32_t listener(uint16_t *port) {
        // Type 0 is the stream type (type 1 makes the datagram sockets below). Port 0 lets the
        // system pick a port, GetLocalName reads it back, and ntohs returns it in host order.
        int32_t h = tovSocketCreate(0, 0);
        tovInetAddress any = inet(kLoopback, 0);
        EXPECT_EQ(tovSocketBind(h, &any, 1), 0);
        EXPECT_EQ(tovSocketListen(h, 8), 0);
        tovInetAddress local{};
        EXPECT_EQ(tovSocketGetLocalName(h, &local), 0);
        *port = ntohs(local.port);
        return h;
    }
    // A connected pair (client, accepted server side) over loopback.
    void connectedPair(int32_t *client, int32_t *server, int32_t flags = 0) {
        uint16_t port = 0;
        int32_t l = listener(&port);
        *client = tovSocketCreate(0, flags);
        tovInetAddress target = inet(kLoopback, port);
        tovSocketConnect(*client, &target, nullptr, nullptr);
        *server = 0;
        ASSERT_TRUE(pumpUntil(
            [&] { return (*server = tovSocketAccept(l, nullptr, nullptr, nullptr)) != 0; }));
        tovSocketClose(l);
        takeError();
    }
};

// Handles are 3000 plus the slot index, for 32 slots.
TEST_F(Sockets, SlotsAreHandedOutRoundRobinUpToThirtyTwo) {
    std::vector<int32_t> handles;
    for (int i = 0; i < 32; ++i)
        handles.push_back(tovSocketCreate(i % 2, 0));
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ(handles[i], 3000 + i);
    EXPECT_EQ(tovSocketCreate(0, 0), 0);
    // A 33rd socket fails with code 2 at priority 1 and returns handle 0.
    EXPECT_EQ(takeError(), (tovtest::ErrorPair{2, 1}));
    EXPECT_EQ(tovSocketClose(3005), 0);
    // Every other slot is taken, so the search can only land on the freed 3005.
    EXPECT_EQ(tovSocketCreate(0, 0), 3005);
    for (int i = 0; i < 32; ++i)
        tovSocketClose(3000 + i);

    // The search starts one place after the last socket opened, not at the freed slot.
    tovDeviceTerminate(TOV_MODULE_SOCKET);
    // Restarting the module resets the search, so handles begin at 3000 again.
    ASSERT_EQ(tovDeviceInit(TOV_MODULE_SOCKET), TOV_RESULT_SUCCESS);
    EXPECT_EQ(tovSocketCreate(0, 0), 3000);
    EXPECT_EQ(tovSocketCreate(0, 0), 3001);
    EXPECT_EQ(tovSocketCreate(0, 0), 3002);
    EXPECT_EQ(tovSocketClose(3000), 0);
    // Slot 3000 is free, but the search resumes after 3002, the last slot opened.
    EXPECT_EQ(tovSocketCreate(0, 0), 3003);
}

// Each case pairs a call with its failure value and the (code, priority) error it must leave.
// Close, connect, set/get option and aton fail with 1. Send and receive fail with -1. Create and
// accept fail with 0. GetInt fails with -1.
TEST_F(Sockets, BadRequestsAreRefusedWithTheirErrors) {
    int32_t stream = tovSocketCreate(0, 0);
    int32_t datagram = tovSocketCreate(1, 0);
    int32_t value = 1, length = 4;
    struct Case {
        const char *what;
        std::function<int32_t()> call;
        int32_t result;
        tovtest::ErrorPair error;
    };
    // Only 3000 (stream) and 3001 (datagram) are open, so 3031 is a free slot.
    const Case cases[] = {
        {"close below the range", [] { return tovSocketClose(2999); }, 1, {1, 2}},
        {"close above the range", [] { return tovSocketClose(3032); }, 1, {1, 2}},
        {"close of a free slot", [] { return tovSocketClose(3031); }, 1, {1, 2}},
        {"send on a bad handle", [] { return tovSocketSend(42, "x", 1, 0); }, -1, {1, 2}},
        {"type 2", [] { return tovSocketCreate(2, 0); }, 0, {1, 1}},
        {"flag 2", [] { return tovSocketCreate(0, 2); }, 0, {7, 1}},
        {"flag 2 beside the table flag", [] { return tovSocketCreate(0, 0x102); }, 0, {7, 1}},
        {"negative flags", [] { return tovSocketCreate(0, -1); }, 0, {7, 1}},
        {"negative flags beside the table flag",
         [] { return tovSocketCreate(0, INT32_MIN | 0x100); },
         0,
         {7, 1}},
        {"send-to on a stream socket",
         [&] {
             tovInetAddress a = inet(kLoopback, 9);
             return tovSocketSendTo(stream, "x", 1, 0, &a);
         },
         -1,
         {7, 1}},
        {"send-to without an address",
         [&] { return tovSocketSendTo(datagram, "x", 1, 0, nullptr); },
         -1,
         {1, 1}},
        {"negative send length", [&] { return tovSocketSend(stream, "x", -1, 0); }, -1, {1, 1}},
        {"receive into no buffer",
         [&] { return tovSocketRecv(stream, nullptr, 8, 0); },
         -1,
         {1, 1}},
        {"receive-from before the socket has an address",
         [&] {
             char buffer[8];
             tovInetAddress from{};
             return tovSocketRecvFrom(datagram, buffer, 8, 0, &from);
         },
         -1,
         {1, 1}},
        {"connect to a local name longer than a socket path",
         [&] {
             // 120 characters exceed what a local socket path may hold, so the connect is refused
             // before any system call can fail.
             tovInetAddress a = localAddress(std::string(120, 'n'));
             return tovSocketConnect(stream, &a, nullptr, nullptr);
         },
         1,
         {1, 1}},
        {"option 0", [&] { return tovSocketSetOpt(stream, 0, &value, 4); }, 1, {1, 1}},
        {"option 7", [&] { return tovSocketSetOpt(stream, 7, &value, 4); }, 1, {1, 1}},
        {"option without a value",
         [&] { return tovSocketSetOpt(stream, 1, nullptr, 4); },
         1,
         {1, 1}},
        {"get of the set-only option 6",
         [&] { return tovSocketGetOpt(stream, 6, &value, &length); },
         1,
         {1, 1}},
        {"property 9", [] { return tovSocketGetInt(9); }, -1, {1, 1}},
        {"bad dotted address",
         [] {
             uint32_t ip;
             return tovInetAton(&ip, "300.1.2.3.4");
         },
         1,
         {1, 1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.call(), c.result);
        EXPECT_EQ(takeError(), c.error);
    }
    // An unknown string property still returns an empty string, not null, and sets error 1 at
    // priority 1.
    EXPECT_STREQ(tovSocketGetString(7), "");
    EXPECT_EQ(takeError(), (tovtest::ErrorPair{1, 1}));
}

// After terminate, each entry point returns its usual failure value with error 5 at priority 1.
TEST_F(Sockets, EveryCallFailsWhileTheModuleIsStopped) {
    tovDeviceTerminate(TOV_MODULE_SOCKET);
    tovInetAddress result{};
    EXPECT_EQ(tovSocketCreate(0, 0), 0);
    EXPECT_EQ(takeError(), (tovtest::ErrorPair{5, 1}));
    EXPECT_EQ(tovSocketClose(3000), 1);
    EXPECT_EQ(takeError(), (tovtest::ErrorPair{5, 1}));
    EXPECT_EQ(tovSocketGetInt(0), -1);
    EXPECT_EQ(takeError(), (tovtest::ErrorPair{5, 1}));
    EXPECT_EQ(tovInetLookup("127.0.0.1", &result, nullptr, nullptr), 1);
    EXPECT_EQ(takeError(), (tovtest::ErrorPair{5, 1}));
    // The device tick leaves a stopped module alone.
    tov::socket::deviceTick();
    // deviceTick is the hook the device layer calls. On a stopped module it must not set an error.
    EXPECT_EQ(takeError(), (tovtest::ErrorPair{0, 0}));
}

TEST_F(Sockets, StreamTrafficRunsThroughConnectAcceptSendAndReceive) {
    uint16_t port = 0;
    int32_t l = listener(&port);
    // Nothing waiting: no handle, error 1000, and the callback is armed for the connection.
    EXPECT_EQ(tovSocketAccept(l, nullptr, onSocketEvent, tag(2)), 0);
    EXPECT_EQ(takeError(), (tovtest::ErrorPair{1000, 0}));

    int32_t client = tovSocketCreate(0, 0);
    tovInetAddress target = inet(kLoopback, port);
    tovResult connected = tovSocketConnect(client, &target, onSocketEvent, tag(1));
    // On loopback the connect may finish at once (0) or still be in progress, which reports 1001
    // at priority 1. Both outcomes are valid.
    if (connected != 0) {
        EXPECT_EQ(takeError(), (tovtest::ErrorPair{1001, 1}));
    }
    ASSERT_TRUE(pumpUntil([] { return count(1) == 1 && count(2) == 1; }));
    EXPECT_EQ(g_events[0].handle == client ? g_events[0].connectResult : g_events[1].connectResult,
              0);
    pumpSome();
    EXPECT_EQ(count(1), 1) << "a queued connect callback arrives once";
    EXPECT_EQ(count(2), 1) << "the listener is disarmed until the next accept";

    tovInetAddress peer{};
    // The peer address from accept must match the client's own local name: loopback IP and the
    // same ephemeral port.
    int32_t server = tovSocketAccept(l, &peer, nullptr, nullptr);
    ASSERT_NE(server, 0);
    tovInetAddress clientName{};
    ASSERT_EQ(tovSocketGetLocalName(client, &clientName), 0);
    EXPECT_EQ(peer.ip, htonl(kLoopback));
    EXPECT_EQ(peer.port, clientName.port);

    ASSERT_EQ(tovSocketSend(client, "hello", 5, 0), 5);
    ASSERT_EQ(tovSocketReadable(server, onSocketEvent, tag(3)), 0);
    ASSERT_TRUE(pumpUntil([&] { return count(3, server) == 1; }));
    char buffer[16] = {};
    EXPECT_EQ(tovSocketRecv(server, buffer, sizeof buffer, 0), 5);
    EXPECT_STREQ(buffer, "hello");
    // With the buffer drained, a second receive is a would-block: -1 with error 1000 at priority
    // 0.
    EXPECT_EQ(tovSocketRecv(server, buffer, sizeof buffer, 0), -1);
    EXPECT_EQ(takeError(), (tovtest::ErrorPair{1000, 0}));

    // The peer closes: receive gives 0, and sending ends in an error, not a signal.
    ASSERT_EQ(tovSocketClose(client), 0);
    // The readable arming was used by the first event, so it is armed again to hear the close. A
    // receive of 0 then means end of stream.
    ASSERT_EQ(tovSocketReadable(server, onSocketEvent, tag(3)), 0);
    ASSERT_TRUE(pumpUntil([&] { return count(3, server) == 2; }));
    EXPECT_EQ(tovSocketRecv(server, buffer, sizeof buffer, 0), 0);
    int32_t sent = 0;
    // The first sends after the peer closes can still succeed. Looping until one fails lets the
    // reset arrive. The failure maps to 1010 or 1007 (EPIPE or ECONNRESET in the mapping test).
    ASSERT_TRUE(pumpUntil([&] { return (sent = tovSocketSend(server, "x", 1, 0)) < 0; }));
    tovtest::ErrorPair error = takeError();
    EXPECT_TRUE(error.code == 1010 || error.code == 1007) << error;
    tovSocketClose(server);
    tovSocketClose(l);
}

TEST_F(Sockets, ConnectionToAClosedPortReportsFailureOnce) {
    int32_t client = tovSocketCreate(0, 0);
    tovInetAddress target = inet(kLoopback, freePort());
    // The refusal may be reported at once (1012) or come later after an in-progress result (1001).
    // Either way, exactly one callback reports result 1.
    EXPECT_EQ(tovSocketConnect(client, &target, onSocketEvent, tag(1)), 1);
    tovtest::ErrorPair error = takeError();
    EXPECT_TRUE(error.code == 1012 || error.code == 1001) << error;
    ASSERT_TRUE(pumpUntil([] { return count(1) == 1; }));
    EXPECT_EQ(g_events[0].connectResult, 1);
    EXPECT_EQ(g_events[0].handle, client);
    pumpSome();
    EXPECT_EQ(count(1), 1);
}

TEST_F(Sockets, ReadableFiresOncePerArmingAndRefusesTheSameFunctionTwice) {
    int32_t client = 0, server = 0;
    connectedPair(&client, &server);
    ASSERT_EQ(tovSocketReadable(server, onSocketEvent, tag(3)), 0);
    // Arming the same function while it is still armed fails with error 3.
    EXPECT_EQ(tovSocketReadable(server, onSocketEvent, tag(3)), 1);
    EXPECT_EQ(takeError().code, 3);
    ASSERT_EQ(tovSocketSend(client, "abc", 3, 0), 3);
    ASSERT_TRUE(pumpUntil([] { return count(3) == 1; }));
    pumpSome();
    // Readiness is reported once per arming, not once per pending byte.
    EXPECT_EQ(count(3), 1) << "the data is still there, but the arming was used";

    // A null function cancels; cancelling with nothing armed is error 4.
    ASSERT_EQ(tovSocketReadable(server, onOtherEvent, tag(3)), 0);
    EXPECT_EQ(tovSocketReadable(server, nullptr, nullptr), 0);
    EXPECT_EQ(tovSocketReadable(server, nullptr, nullptr), 1);
    EXPECT_EQ(takeError().code, 4);
    pumpSome();
    EXPECT_EQ(count(3), 1);
    tovSocketClose(client);
    tovSocketClose(server);
}

TEST_F(Sockets, WritableComesBeforeReadableAndAClosedSocketHearsNoMore) {
    // Each check runs twice: once with per-call registrations and once on a socket created with
    // the callback-table flag.
    for (bool table : {false, true}) {
        SCOPED_TRACE(table ? "callback table" : "registrations");
        g_events.clear();
        int32_t client = 0, server = 0;
        connectedPair(&client, &server, table ? TOV_SOCKET_FLAG_CALLBACK_TABLE : 0);
        ASSERT_EQ(tovSocketSend(server, "data", 4, 0), 4);
        // Both ready: writable first, then readable.
        ASSERT_EQ(tovSocketWritable(client, onSocketEvent, tag(4)), 0);
        ASSERT_EQ(tovSocketReadable(client, onSocketEvent, tag(3)), 0);
        ASSERT_TRUE(pumpUntil([] { return count(3) >= 1 && count(4) >= 1; }));
        // The events were cleared before this step, so index 0 is the first delivery. Writable
        // must come before readable within one tick.
        EXPECT_EQ(g_events[0].id, 4);
        EXPECT_EQ(g_events[1].id, 3);

        // A writable callback that closes the socket: no readable callback follows.
        g_events.clear();
        // Only registration mode arms readable again here. In table mode the earlier readable
        // setup is left as it was. The data sent at 378 was never received, so readable would
        // still be due if nothing stopped it.
        if (!table) {
            ASSERT_EQ(tovSocketReadable(client, onSocketEvent, tag(3)), 0);
        }
        ASSERT_EQ(tovSocketWritable(client, closeOwnSocket, tag(4)), 0);
        ASSERT_TRUE(pumpUntil([] { return count(4) == 1; }));
        pumpSome();
        EXPECT_EQ(count(3), 0);
        EXPECT_EQ(count(4), 1);
        // The callback already closed the handle, so this close fails. takeError clears the
        // resulting error so the next round starts clean.
        EXPECT_EQ(tovSocketClose(client), 1) << "the callback closed it";
        takeError();
        tovSocketClose(server);
    }
}

TEST_F(Sockets, TableConnectFunctionReportsTheConnectionOnce) {
    uint16_t port = 0;
    int32_t l = listener(&port);
    // With the table flag, the function passed to connect still reports its result exactly once.
    int32_t client = tovSocketCreate(0, TOV_SOCKET_FLAG_CALLBACK_TABLE);
    tovInetAddress target = inet(kLoopback, port);
    tovSocketConnect(client, &target, onSocketEvent, tag(1));
    ASSERT_TRUE(pumpUntil([] { return count(1) == 1; }));
    EXPECT_EQ(g_events[0].connectResult, 0);
    pumpSome();
    EXPECT_EQ(count(1), 1);
    tovSocketClose(client);
    tovSocketClose(l);
}

TEST_F(Sockets, DatagramsNeedAnAddressAndAreCutToTheBuffer) {
    int32_t a = tovSocketCreate(1, 0);
    tovInetAddress here = inet(kLoopback, 0);
    ASSERT_EQ(tovSocketBind(a, &here, 0), 0);
    // A socket that already has an address cannot be bound again: error 1 at priority 1.
    EXPECT_EQ(tovSocketBind(a, &here, 0), 1) << "a second bind";
    EXPECT_EQ(takeError(), (tovtest::ErrorPair{1, 1}));
    tovInetAddress aName{};
    ASSERT_EQ(tovSocketGetLocalName(a, &aName), 0);

    int32_t b = tovSocketCreate(1, 0);
    ASSERT_EQ(tovSocketSendTo(b, "ping", 4, 0, &aName), 4);
    // Two separate datagrams of 4 and 10 bytes; they must come back as two separate reads.
    ASSERT_EQ(tovSocketSendTo(b, "0123456789", 10, 0, &aName), 10);
    ASSERT_EQ(tovSocketReadable(a, onSocketEvent, tag(3)), 0);
    ASSERT_TRUE(pumpUntil([] { return count(3) == 1; }));

    char buffer[8] = {};
    tovInetAddress from{};
    EXPECT_EQ(tovSocketRecvFrom(a, buffer, sizeof buffer, 0, &from), 4);
    EXPECT_EQ(std::string(buffer, 4), "ping");
    tovInetAddress bName{};
    ASSERT_EQ(tovSocketGetLocalName(b, &bName), 0);
    EXPECT_EQ(from.ip, htonl(kLoopback));
    EXPECT_EQ(from.port, bName.port);
    // The 10-byte datagram arrives in a 4-byte buffer, and the result is 4, the buffer size.
    EXPECT_EQ(tovSocketRecvFrom(a, buffer, 4, 0, &from), 4) << "never more than the buffer";

    // The send-to gave b an address: it may receive now (nothing is waiting).
    EXPECT_EQ(tovSocketRecvFrom(b, buffer, sizeof buffer, 0, &from), -1);
    EXPECT_EQ(takeError(), (tovtest::ErrorPair{1000, 0}));
}

TEST_F(Sockets, BindToPortZeroTakesTheClientPortVariable) {
    // A port nobody holds is put in AP_CLIENT_PORT, and the variable is removed right after the
    // bind so no later bind sees it.
    uint16_t port = freePort();
    ::setenv("AP_CLIENT_PORT", std::to_string(port).c_str(), 1);
    int32_t h = tovSocketCreate(1, 0);
    tovInetAddress any = inet(0, 0);
    EXPECT_EQ(tovSocketBind(h, &any, 0), 0);
    ::unsetenv("AP_CLIENT_PORT");
    tovInetAddress name{};
    ASSERT_EQ(tovSocketGetLocalName(h, &name), 0);
    // The port-0 bind ended on the port from the variable, not on one the system chose.
    EXPECT_EQ(ntohs(name.port), port);
}

TEST_F(Sockets, LocalSocketsConnectAndTheirFileGoesWithTheListener) {
    // mkdtemp replaces the XXXXXX suffix, giving each run its own directory for the socket file.
    char directory[] = "/tmp/tov_socket_XXXXXX";
    ASSERT_NE(::mkdtemp(directory), nullptr);
    std::string path = std::string(directory) + "/game.sock";
    int32_t l = tovSocketCreate(0, TOV_SOCKET_FLAG_LOCAL);
    tovInetAddress name = localAddress(path);
    ASSERT_EQ(tovSocketBind(l, &name, 0), 0);
    ASSERT_EQ(tovSocketListen(l, 4), 0);
    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    // Only the owner's read and write bits may be set on the socket file.
    EXPECT_EQ(status.st_mode & 0777, 0600u) << "the socket file is this user's only";

    int32_t client = tovSocketCreate(0, TOV_SOCKET_FLAG_LOCAL);
    tovSocketConnect(client, &name, onSocketEvent, tag(1));
    ASSERT_TRUE(pumpUntil([] { return count(1) == 1; }));
    EXPECT_EQ(g_events[0].connectResult, 0);
    tovInetAddress peer{};
    int32_t server = 0;
    ASSERT_TRUE(
        pumpUntil([&] { return (server = tovSocketAccept(l, nullptr, nullptr, nullptr)) != 0; }));
    ASSERT_EQ(tovSocketGetPeerName(client, &peer), 0);
    EXPECT_EQ(peer.local, 1);
    EXPECT_STREQ(peer.name, path.c_str());
    EXPECT_STREQ(tovInetToString(&peer), path.c_str());

    tovSocketClose(server);
    tovSocketClose(client);
    ASSERT_EQ(tovSocketClose(l), 0);
    // Closing the listener unlinks the file that bind created.
    EXPECT_NE(::access(path.c_str(), F_OK), 0) << "the listener's file is removed";

    // A file that is not a socket is never removed to make room.
    std::string plain = std::string(directory) + "/keep.txt";
    ::close(::open(plain.c_str(), O_CREAT | O_WRONLY, 0600));
    int32_t other = tovSocketCreate(0, TOV_SOCKET_FLAG_LOCAL);
    tovInetAddress taken = localAddress(plain);
    // A regular file at the path is kept: the bind fails with 1005, which maps from EADDRINUSE.
    EXPECT_EQ(tovSocketBind(other, &taken, 0), 1);
    EXPECT_EQ(takeError().code, 1005);
    EXPECT_EQ(::access(plain.c_str(), F_OK), 0);
    tovSocketClose(other);
    ::unlink(plain.c_str());
    ::rmdir(directory);
}

TEST_F(Sockets, AbstractLocalNamesAreNoFilesOnEitherSide) {
    // The process id keeps the abstract name apart from other runs.
    const std::string name = "tov-test-" + std::to_string(::getpid());
    int32_t l = tovSocketCreate(0, TOV_SOCKET_FLAG_LOCAL);
    tovInetAddress address = localAddress(name, true);
    ASSERT_EQ(tovSocketBind(l, &address, 0), 0);
    ASSERT_EQ(tovSocketListen(l, 4), 0);
    // An abstract name lives outside the filesystem, so the relative path must not exist.
    EXPECT_NE(::access(name.c_str(), F_OK), 0) << "no file in the working directory";

    int32_t client = tovSocketCreate(0, TOV_SOCKET_FLAG_LOCAL);
    tovSocketConnect(client, &address, onSocketEvent, tag(1));
    ASSERT_TRUE(pumpUntil([] { return count(1) == 1; }));
    EXPECT_EQ(g_events[0].connectResult, 0);
    tovInetAddress peer{};
    ASSERT_EQ(tovSocketGetPeerName(client, &peer), 0);
    EXPECT_EQ(peer.local, 1);
    EXPECT_EQ(peer.abstract, 1);
    // peer.name is a char array here, compared with the std::string through its operator==.
    EXPECT_EQ(peer.name, name);
    tovSocketClose(client);
    tovSocketClose(l);
}

TEST_F(Sockets, ALocalDatagramFromAnUnboundSenderHasALocalAddressWithoutName) {
    const std::string name = "tov-dgram-" + std::to_string(::getpid());
    int32_t receiver = tovSocketCreate(1, TOV_SOCKET_FLAG_LOCAL);
    tovInetAddress address = localAddress(name, true);
    ASSERT_EQ(tovSocketBind(receiver, &address, 0), 0);
    int32_t sender = tovSocketCreate(1, TOV_SOCKET_FLAG_LOCAL);
    ASSERT_EQ(tovSocketSendTo(sender, "ping", 4, 0, &address), 4);

    char buffer[8] = {};
    // The record is filled with an IP, a port and a stale name first, to show that receive-from
    // rewrites each of them.
    tovInetAddress from = inet(kLoopback, 80);
    std::strcpy(from.name, "stale");
    ASSERT_EQ(tovSocketRecvFrom(receiver, buffer, sizeof buffer, 0, &from), 4);
    EXPECT_EQ(std::string(buffer, 4), "ping");
    EXPECT_EQ(from.local, 1);
    EXPECT_EQ(from.abstract, 0);
    // The sender never bound, so its address is local, not abstract, and has an empty name.
    EXPECT_STREQ(from.name, "");
    tovSocketClose(sender);
    tovSocketClose(receiver);
}

// A scripted resolver: "blocked.test" waits until released, "good.test" is 10.0.0.7, the rest
// are unknown.
std::atomic<bool> g_release{false};
// Counts finished blocked.test resolutions, letting a test wait for the cancelled worker to end.
std::atomic<int> g_blockedDone{0};
// Fills *ip in network order and returns true for a known host. blocked.test waits until g_release
// is set or five seconds pass, then answers and increments g_blockedDone. Unknown names return
// false.
bool scriptedResolver(const char *host, uint32_t *ip) {
    if (std::strcmp(host, "blocked.test") == 0) {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (!g_release.load() && std::chrono::steady_clock::now() < deadline)
            ::poll(nullptr, 0, 1);
        *ip = htonl(0x0A000009);
        g_blockedDone.fetch_add(1);
        return true;
    }
    if (std::strcmp(host, "good.test") == 0) {
        *ip = htonl(0x0A000007);
        return true;
    }
    return false;
}

TEST_F(Sockets, LookupOfLocalhostAndNumericAddressesUsesTheSystemResolver) {
    for (const char *host : {"127.0.0.1", "localhost"}) {
        SCOPED_TRACE(host);
        g_events.clear();
        tovInetAddress result{};
        // Without a callback the lookup finishes inside the call and returns 0 with the address
        // filled in.
        EXPECT_EQ(tovInetLookup(host, &result, nullptr, nullptr), 0);
        EXPECT_EQ(result.ip, htonl(kLoopback));

        tovInetAddress later{};
        later.ip = 99;
        ASSERT_EQ(tovInetLookup(host, &later, onLookup, nullptr), 0);
        // With a callback the record is zeroed on entry: the 99 becomes 0 before any answer
        // exists.
        EXPECT_EQ(later.ip, 0u) << "the record is cleared at the start";
        ASSERT_TRUE(pumpUntil([] { return count(0) == 1; }));
        // The callback's system data is the caller's record, which now holds the answer.
        EXPECT_EQ(g_events[0].systemData, &later);
        EXPECT_EQ(later.ip, htonl(kLoopback));
    }
}

TEST_F(Sockets, LookupRunsOneAtATimeAndACancelledAnswerIsNeverDelivered) {
    tov::socket::setResolver(scriptedResolver);
    g_release = false;
    g_blockedDone = 0;
    tovInetAddress first{}, second{}, third{};
    ASSERT_EQ(tovInetLookup("blocked.test", &first, onLookup, nullptr), 0);
    // A second lookup while one is pending fails with 1002 (EALREADY in the mapping test).
    EXPECT_EQ(tovInetLookup("good.test", &second, onLookup, nullptr), 1);
    EXPECT_EQ(takeError(), (tovtest::ErrorPair{1002, 1}));

    // The cancel frees the module for a new lookup while the blocked worker is still running.
    tovInetLookupCancel();
    ASSERT_EQ(tovInetLookup("good.test", &second, onLookup, nullptr), 0);
    ASSERT_TRUE(pumpUntil([] { return count(0) == 1; }));
    EXPECT_EQ(g_events[0].systemData, &second);
    EXPECT_EQ(second.ip, htonl(0x0A000007));

    // The cancelled worker finishes now; its answer goes nowhere.
    g_release = true;
    ASSERT_TRUE(pumpUntil([] { return g_blockedDone.load() == 1; }));
    pumpSome();
    EXPECT_EQ(count(0), 1);
    // The cancelled answer was never written back: first.ip stays at the 0 it was cleared to.
    EXPECT_EQ(first.ip, 0u);

    // Unknown hosts: null system data with a callback, error 1013 without.
    ASSERT_EQ(tovInetLookup("nowhere.test", &third, onLookup, nullptr), 0);
    ASSERT_TRUE(pumpUntil([] { return count(0) == 2; }));
    EXPECT_EQ(g_events[1].systemData, nullptr);
    EXPECT_EQ(tovInetLookup("nowhere.test", &third, nullptr, nullptr), 1);
    EXPECT_EQ(takeError(), (tovtest::ErrorPair{1013, 1}));
    // A name the lookup could not copy whole is refused.
    EXPECT_EQ(tovInetLookup(std::string(200, 'a').c_str(), &third, onLookup, nullptr), 1);
    EXPECT_EQ(takeError(), (tovtest::ErrorPair{1, 1}));
}

TEST_F(Sockets, AddressesReadAsTextInEitherPortOrder) {
    struct Case {
        const char *what;
        uint8_t major, minor;
        tovInetAddress address;
        const char *text;
    };
    // The port 80 is stored unconverted, as images up to 2.4 pass it.
    tovInetAddress hostOrder = inet(kLoopback, 0);
    hostOrder.port = 80;
    // Images 2.5 and 4.0 read the port in network order, while 2.4 reads it in host order. A local
    // path prints as given, and an abstract name gets an '@' prefix.
    const Case cases[] = {
        {"network-order port, image 4.0", 4, 0, inet(kLoopback, 80), "127.0.0.1:80"},
        {"host-order port, image 2.4", 2, 4, hostOrder, "127.0.0.1:80"},
        {"network-order port, image 2.5", 2, 5, inet(kLoopback, 8080), "127.0.0.1:8080"},
        {"local path", 4, 0, localAddress("/run/game.sock"), "/run/game.sock"},
        {"abstract name", 4, 0, localAddress("gamesocket", true), "@gamesocket"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        tov::device::setImageApiVersion(c.major, c.minor);
        tovInetAddress a = c.address;
        EXPECT_STREQ(tovInetToString(&a), c.text);
        // The returned pointer is the record's own text field, so the string lives as long as the
        // record.
        EXPECT_EQ(tovInetToString(&a), a.text);
    }

    char buffer[16];
    EXPECT_EQ(tovInetNtoa(htonl(kLoopback), buffer, 9), nullptr);
    EXPECT_EQ(tovInetNtoa(htonl(kLoopback), buffer, 10), buffer);
    EXPECT_STREQ(buffer, "127.0.0.1");
    uint32_t ip = 0;
    EXPECT_EQ(tovInetAton(&ip, "10.1.2.3"), 0);
    EXPECT_EQ(ip, htonl(0x0A010203));
    // These expected values are byte swaps, which hold for a little-endian host.
    EXPECT_EQ(tovInetHtonl(0x11223344u), 0x44332211u);
    EXPECT_EQ(tovInetNtohl(0x44332211u), 0x11223344u);
    EXPECT_EQ(tovInetHtons(0x1122), 0x2211);
    EXPECT_EQ(tovInetNtohs(0x2211), 0x1122);
}

// The flags the scripted reader reports. Each case sets them before reading the properties.
uint32_t g_flags;
bool scriptedReachability(uint32_t *flags) {
    *flags = g_flags;
    return true;
}

TEST_F(Sockets, NetworkPropertiesFollowTheReachabilityFlags) {
    using namespace tov::socket;
    tov::socket::setReachabilityReader(scriptedReachability);
    struct Case {
        uint32_t flags;
        int32_t available, type;
    };
    // Reachable alone gives available 1 and type 3. Adding kDirect makes it unavailable.
    // kTransient gives type 8. kConnectionRequired is unavailable unless kWwan or kTransient is
    // also set.
    const Case cases[] = {
        {0, 0, 0},
        {kReachable, 1, 3},
        {kReachable | kDirect, 0, 0},
        {kReachable | kTransient, 1, 8},
        {kReachable | kConnectionRequired, 0, 0},
        {kReachable | kConnectionRequired | kWwan, 1, 3},
        {kReachable | kConnectionRequired | kTransient, 1, 8},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.flags);
        g_flags = c.flags;
        EXPECT_EQ(tovSocketGetInt(1), c.available);
        EXPECT_EQ(tovSocketGetInt(2), c.type);
    }
    // Property 0 is 32, the same as the slot count in the first test.
    EXPECT_EQ(tovSocketGetInt(0), 32);
    EXPECT_STREQ(tovSocketGetString(5), "");
    char host[64] = {};
    ::gethostname(host, sizeof host - 1);
    // Property 4 matches gethostname, truncated to this buffer in the same way.
    EXPECT_STREQ(tovSocketGetString(4), host);
}

TEST_F(Sockets, OptionsReachTheSystemAndTheExtensionCarriesThem) {
    int32_t h = tovSocketCreate(0, 0);
    int32_t on = 1, value = 0, length = sizeof value;
    // Option 1 round-trips to the system: a non-zero value comes back with a length of 4.
    EXPECT_EQ(tovSocketSetOpt(h, 1, &on, sizeof on), 0);
    EXPECT_EQ(tovSocketGetOpt(h, 1, &value, &length), 0);
    EXPECT_NE(value, 0);
    EXPECT_EQ(length, 4);
    // Option 6 can be set but not read (see the bad-request table).
    EXPECT_EQ(tovSocketSetOpt(h, 6, &on, sizeof on), 0) << "no signal is raised anyway";

    // The extension module is started here so that its lookup table exists.
    ASSERT_EQ(tovDeviceInit(TOV_MODULE_EXT), TOV_RESULT_SUCCESS);
    for (const char *name : {"tovSocketOpt", "tovExtSocketOpt"}) {
        // Both names must hash to a record with 16 entries whose first two entries are the set and
        // get option functions.
        tovExtInfo *record = tovExtLookup(tov::ext::nameHash(name));
        ASSERT_NE(record, nullptr) << name;
        ASSERT_EQ(record->tableSize, 16u);
        EXPECT_EQ(record->functionTable[0], reinterpret_cast<tovWord>(&tovSocketSetOpt));
        EXPECT_EQ(record->functionTable[1], reinterpret_cast<tovWord>(&tovSocketGetOpt));
    }
}

TEST(SocketErrors, SystemErrorsMapToSocketCodes) {
    // Each errno maps to a fixed Socket code, and ENOENT maps to 0, meaning no Socket error.
    const std::pair<int, int32_t> cases[] = {
        {EBADF, 1},         {EADDRNOTAVAIL, 1},   {EACCES, 5},        {EAFNOSUPPORT, 7},
        {EAGAIN, 1000},     {EINPROGRESS, 1001},  {EALREADY, 1002},   {ENOTSOCK, 1003},
        {EADDRINUSE, 1005}, {EHOSTUNREACH, 1006}, {ECONNRESET, 1007}, {EISCONN, 1008},
        {ENOTCONN, 1009},   {EPIPE, 1010},        {ETIMEDOUT, 1011},  {ECONNREFUSED, 1012},
        {ENOENT, 0},
    };
    for (const auto &[error, code] : cases)
        EXPECT_EQ(tov::socket::errorCode(error), code) << error;
}

} // namespace
