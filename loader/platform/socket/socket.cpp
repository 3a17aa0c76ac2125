// Socket module: the 32 socket slots and their handles, the calls on them, the tick that polls
// the sockets with an interest and raises the Socket callbacks, and host-name lookup.
//
// Everything here runs on loader threads under the global lock, except the lookup worker,
// which touches only its own job record (handed back through an atomic state).
#include "socket/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "callbacks/callbacks.h"
#include "config/config.h"
#include "device/device.h"
#include "error/error.h"
#include "host/environment/environment.h"
#include "memory/memory.h"
#include "qa/qa.h"
#include "socket/socket_platform.h"

tovSocketGlobals g_tovSocketGlobals;

namespace tov::socket {
namespace {

using platform::PollEntry;
using platform::SystemAddress;

auto &g = g_tovSocketGlobals;

constexpr uint32_t kModuleId = TOV_DEVICE_ID_SOCKET;
constexpr int32_t kCallbackCount = TOV_CALLBACK_COUNT_SOCKET;
constexpr int32_t kHandleBase = TOV_HANDLE_SOCKET_BASE;
constexpr int32_t kStringSize = 64;
constexpr size_t kLookupNameMax = 127;

const char kKeepAliveKey[] = "SockKeepAlive";
const char kNoDelayKey[] = "SockNoDelay";
const char kClientPortVariable[] = "AP_CLIENT_PORT";

// The port a bind to port 0 takes from the environment: 0 (the system chooses) when none is
// set, or when the value is not a port, which is then named.
uint16_t configuredClientPort() {
    // Returns 0 at once when the variable is not set, so the system chooses the port.
    const char *text = host::environment::value(kClientPortVariable);
    if (!text)
        return 0;
    uint32_t port = 0;
    const char *c = text;
    // Digits add up while the value still fits. For "70000" the loop runs to the end with 70000
    // and fails the range check. For "80a" it stops at the letter and fails the end-of-text check.
    for (; *c >= '0' && *c <= '9' && port <= 0xFFFF; ++c)
        port = port * 10 + static_cast<uint32_t>(*c - '0');
    if (*c || port > 0xFFFF) {
        host::environment::sayUnusable(kClientPortVariable, text,
                                       "is not a port (0 to 65535): a socket bound to port 0 "
                                       "takes a port the system chooses");
        return 0;
    }
    return static_cast<uint16_t>(port);
}

// Open sockets, oldest first.
tovSocket *g_Sockets[kSocketSlots];
// The number of valid entries at the front of g_Sockets. closeRecord shifts the later entries down
// and nulls the one left free, so the live entries stay contiguous.
int32_t g_SocketCount;

// The sockets a tick is notifying; a close clears its entry.
struct PollList {
    PollEntry entries[kSocketSlots];
    tovSocket *sockets[kSocketSlots];
    int32_t count;
};
// Points at the tick's own stack list only while it raises callbacks, and is null otherwise.
// closeRecord uses it to null the entry of a socket closed from inside a callback.
PollList *g_ActiveSockets;

// Backs the text tovSocketGetString returns, so each call overwrites what the previous call
// returned.
char g_stringBuffer[kStringSize];

// ---- Errors, handles, version.

bool running() {
    return tovDeviceIsInitialised(TOV_MODULE_SOCKET) != 0;
}

void setError(int32_t code, int32_t priority) {
    tovErrorSet_internal(static_cast<int32_t>(kModuleId), code, priority);
}

void recordSystemError(int error) {
    // errorCode turns the errno into this module's code. EAGAIN (code 1000) is recorded at
    // priority 0 and every other errno at priority 1.
    setError(errorCode(error), error == EAGAIN ? 0 : 1);
}

// Images of API version 2.0 to 2.4 keep ports in host byte order.
bool hostOrderPorts() {
    uint8_t major = __atomic_load_n(&g_tovDeviceGlobals.apiVersionMajor, __ATOMIC_RELAXED);
    uint8_t minor = __atomic_load_n(&g_tovDeviceGlobals.apiVersionMinor, __ATOMIC_RELAXED);
    return major == 2 && minor < 5;
}

int32_t handleOf(const tovSocket *s) {
    // A handle is the base plus the slot index, so slot 3 gets kHandleBase + 3. openSocket
    // reverses the sum.
    return kHandleBase + static_cast<int32_t>(s - g.sockets);
}

void *instanceOf(int32_t handle) {
    // The handle itself, cast to a pointer, is the instance under which the callback registry
    // keeps this socket's registrations.
    return reinterpret_cast<void *>(static_cast<intptr_t>(handle));
}

// The open socket of a handle, or null with error 1 (priority 2).
tovSocket *openSocket(int32_t handle) {
    int32_t slot = handle - kHandleBase;
    // A handle in range whose slot has been freed is rejected like one out of range.
    if (slot < 0 || slot >= kSocketSlots || !g.inUse[slot]) {
        setError(TOV_SOCKET_ERROR_BAD_ARGUMENT, 2);
        return nullptr;
    }
    return &g.sockets[slot];
}

// The checks every handle operation starts with.
tovSocket *checkedSocket(int32_t handle) {
    if (!running()) {
        setError(TOV_SOCKET_ERROR_NOT_STARTED, 1);
        return nullptr;
    }
    return openSocket(handle);
}

bool slotsFull() {
    for (uint8_t used : g.inUse)
        if (!used)
            return false;
    return true;
}

int32_t setting(const char *key, int32_t fallback) {
    // The configuration read is bracketed as an internal call.
    tovInternalCallBegin();
    int32_t value = tovConfigGet(key, fallback);
    tovInternalCallEnd();
    return value;
}

// Takes the next free slot for an open descriptor (the caller has made sure there is one).
tovSocket *newSocket(int descriptor) {
    tovSocket *s = nullptr;
    // The search starts at roundRobin and wraps. With roundRobin 5, slot 5 in use and slot 6 free,
    // slot 6 is taken and roundRobin becomes 6. The search finds no slot only if the caller
    // skipped slotsFull.
    for (int32_t i = 0; i < kSocketSlots && !s; ++i) {
        int32_t slot = (g.roundRobin + i) % kSocketSlots;
        if (!g.inUse[slot]) {
            g.inUse[slot] = 1;
            s = &g.sockets[slot];
        }
    }
    // The counter counts sockets opened: the next search starts one place further on.
    g.roundRobin = (g.roundRobin + 1) % kSocketSlots;
    // Zeroing clears bound, acceptArmed and callbacks. The caller sets type, local and the table
    // afterwards.
    QaMemset(s, 0, sizeof *s);
    s->descriptor = descriptor;
    // Keep-alive is on unless the configuration turns it off. Both created and accepted
    // descriptors are then made close-on-exec and non-blocking, so connect, accept and the
    // transfers return at once instead of waiting.
    int keepAlive = setting(kKeepAliveKey, 1);
    ::setsockopt(descriptor, SOL_SOCKET, SO_KEEPALIVE, &keepAlive, sizeof keepAlive);
    ::fcntl(descriptor, F_SETFD, ::fcntl(descriptor, F_GETFD) | FD_CLOEXEC);
    ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) | O_NONBLOCK);
    // The fallback -1 leaves Nagle's algorithm at the system default unless the configuration
    // gives a value.
    int noDelay = setting(kNoDelayKey, -1);
    if (noDelay != -1)
        ::setsockopt(descriptor, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
    // Appending keeps g_Sockets in opening order, which the tick walks.
    g_Sockets[g_SocketCount++] = s;
    return s;
}

// Closes a socket's descriptor and frees its slot (its registrations are the caller's).
void closeRecord(tovSocket *s) {
    // A local socket's file is removed through the platform layer while the descriptor is still
    // open.
    if (s->local)
        platform::removeSocketFile(s->descriptor);
    ::close(s->descriptor);
    s->descriptor = -1;
    int32_t index = 0;
    // The record's position is found and the later entries move down one place, keeping the
    // oldest-first order.
    while (index < g_SocketCount && g_Sockets[index] != s)
        ++index;
    if (index < g_SocketCount) {
        for (int32_t i = index; i + 1 < g_SocketCount; ++i)
            g_Sockets[i] = g_Sockets[i + 1];
        g_Sockets[--g_SocketCount] = nullptr;
    } else {
        // A record missing from the list still has its descriptor closed and its slot freed below.
        setError(TOV_SOCKET_ERROR_BAD_ARGUMENT, 1);
    }
    // Nulling the entry makes the tick loop skip a socket that a callback it raised has just
    // closed.
    if (PollList *active = g_ActiveSockets)
        for (int32_t i = 0; i < active->count; ++i)
            if (active->sockets[i] == s)
                active->sockets[i] = nullptr;
    // Frees the socket's table, which is null for registry sockets. Registry entries are left
    // alone: tovSocketClose removes them before calling here.
    tovFreeLoader(s->callbacks);
    g.inUse[s - g.sockets] = 0;
    QaMemset(s, 0, sizeof *s);
}

// ---- Callbacks.

bool isRegistered(tovSocket *s, int32_t id) {
    // A table socket answers from its own table. Any other socket asks the registry under its
    // handle.
    if (s->callbacks)
        return s->callbacks[id].function != nullptr;
    return tovCallbacksIsRegistered(kModuleId, id, instanceOf(handleOf(s)), nullptr) != 0;
}

// Raises callback id for a socket: a table function is called at once, on the game's stack;
// otherwise the callback is queued one-shot with a copy of the system data.
void raise(tovSocket *s, int32_t id, void *systemData, uint32_t size) {
    int32_t handle = handleOf(s);
    if (s->callbacks) {
        // The pair is copied before anything is called, so the callback may change or clear its
        // own entry.
        tovSocketCallbackPair pair = s->callbacks[id];
        if (!pair.function)
            return;
        // A connection reports once: the function ends the tick's retries.
        if (id == TOV_SOCKET_EVENT_CONNECT)
            s->callbacks[id] = {};
        // The function gets the handle, the system-data pointer and its user data as words.
        tovCallbacksInvoke(pair.function, static_cast<tovWord>(static_cast<uint32_t>(handle)),
                           reinterpret_cast<tovWord>(systemData),
                           reinterpret_cast<tovWord>(pair.userData), 0, 0);
        return;
    }
    // The registry path passes size bytes of systemData; the readiness events pass none.
    tovCallbacksEnqueue(kModuleId, id, systemData, size, instanceOf(handle), 1, nullptr, nullptr);
}

void notifyConnect(tovSocket *s, int32_t result) {
    // Result 0 reports a connection and 1 a failure.
    raise(s, TOV_SOCKET_EVENT_CONNECT, &result, sizeof result);
}

// Registers a function for one callback of one socket (or stores it in the socket's table).
void armCallback(tovSocket *s, int32_t id, void *function, void *userData) {
    if (s->callbacks) {
        // A table socket just overwrites its entry. A null function clears it.
        s->callbacks[id] = {function, userData};
        return;
    }
    tovCallbacksRegisterSpecific(kModuleId, kCallbackCount, id, function, userData, 0,
                                 instanceOf(handleOf(s)));
}

// ---- Connection.

enum class ConnectState { UnderWay, Connected, Failed };

// Starts or re-checks a non-blocking connect to connectTarget and returns true only once the
// socket is connected, after raising the connect callback with 0. A hard failure raises it with 1.
// A connect still under way raises nothing and is tried again on the next tick. With report set,
// any errno, including in-progress as 1001, is recorded.
bool tryConnect(tovSocket *s, bool report) {
    SystemAddress address;
    ConnectState state = ConnectState::Failed;
    // EINVAL stands when the target cannot be converted, so that case is treated as a failure.
    int error = EINVAL;
    if (platform::toSystem(s->connectTarget, hostOrderPorts(), &address)) {
        if (::connect(s->descriptor, reinterpret_cast<sockaddr *>(&address.storage),
                      address.length) == 0) {
            state = ConnectState::Connected;
            error = 0;
        } else {
            error = errno;
            // An interrupted or would-block connect is treated like one in progress.
            if (error == EAGAIN || error == EINTR)
                error = EINPROGRESS;
            // On a retry, EALREADY means the first attempt is still running, and EISCONN means it
            // has finished.
            if (error == EINPROGRESS || error == EALREADY)
                state = ConnectState::UnderWay;
            else if (error == EISCONN)
                state = ConnectState::Connected;
        }
    }
    if (report && error != 0)
        setError(errorCode(error), 1);
    if (state == ConnectState::UnderWay)
        return false;
    if (state == ConnectState::Failed) {
        notifyConnect(s, 1);
        return false;
    }
    // A connected socket has a local address, which tovSocketRecvFrom requires through bound.
    s->bound = 1;
    notifyConnect(s, 0);
    return true;
}

// ---- Lookup.

enum : int32_t { kLookupRunning = 0, kLookupFinished = 1, kLookupAbandoned = 2 };

// One lookup's own state: the worker writes only here. Whichever of the worker and the module
// lets go of it last frees it.
struct LookupJob {
    // The lookup copies the host name here, so the caller's string need not outlive the call.
    char name[kLookupNameMax + 1];
    Resolver resolver;
    // The worker stores the address before it changes state, so reading it after seeing Finished
    // gets the final value.
    std::atomic<uint32_t> ip;
    // Changes only by exchange. Running goes to Finished (set by the worker) or to Abandoned (set
    // by the module). The side that finds the other's mark already there frees the job.
    std::atomic<int32_t> state;
};

// Null means the platform's system resolver is used. setResolver changes it.
std::atomic<Resolver> g_resolver{nullptr};
std::atomic<ReachabilityReader> g_reachability{nullptr};

int32_t g_DNSCurID;          // raised by every lookup and every cancel
tovInetAddress *g_DNSResult; // the running lookup's result record
LookupJob *g_DNSJob;         // the running lookup's worker state, or null
pthread_t g_DNSThread;       // its worker

// ip is zeroed first. Success needs the resolver to return true and a nonzero address, so a
// resolver that answers 0 counts as not found.
bool resolve(Resolver resolver, const char *name, uint32_t *ip) {
    *ip = 0;
    return (resolver ? resolver : platform::systemResolve)(name, ip) && *ip != 0;
}

// Runs the resolver off the loader threads and touches nothing but its job.
void *lookupThread(void *argument) {
    auto *job = static_cast<LookupJob *>(argument);
    uint32_t ip = 0;
    resolve(job->resolver, job->name, &ip);
    job->ip.store(ip, std::memory_order_relaxed);
    // If the module abandoned the job while the resolver ran, nobody else will read it, so the
    // worker frees it.
    if (job->state.exchange(kLookupFinished, std::memory_order_acq_rel) == kLookupAbandoned)
        tovFreeOS(job);
    return nullptr;
}

// Lets go of the running lookup: its worker runs on and drops its answer.
void abandonLookup() {
    // Does nothing when no asynchronous lookup is running.
    LookupJob *job = g_DNSJob;
    if (!job)
        return;
    g_DNSJob = nullptr;
    g_DNSResult = nullptr;
    pthread_t thread = g_DNSThread;
    // If the worker has already finished, the module frees the job. Otherwise the worker frees it
    // when the resolver returns.
    if (job->state.exchange(kLookupAbandoned, std::memory_order_acq_rel) == kLookupFinished)
        tovFreeOS(job);
    // Detaching means the worker is never joined, and its thread goes away on its own once it
    // returns.
    pthread_detach(thread);
}

void raiseLookupDone(tovInetAddress *result) {
    // The caller's result record, or null for a failure, is queued as the lookup event's data with
    // size 0, so the record itself is passed.
    tovCallbacksEnqueue(kModuleId, TOV_SOCKET_EVENT_LOOKUP, result, 0, nullptr, 1, nullptr,
                        nullptr);
}

// Called at the start of every tick. It does nothing until the worker has marked its job Finished.
void lookupCompletion() {
    LookupJob *job = g_DNSJob;
    if (!job || job->state.load(std::memory_order_acquire) != kLookupFinished)
        return;
    // The join returns quickly: the worker is past its last access to the job.
    pthread_join(g_DNSThread, nullptr);
    uint32_t ip = job->ip.load(std::memory_order_relaxed);
    tovFreeOS(job);
    g_DNSJob = nullptr;
    tovInetAddress *result = g_DNSResult;
    g_DNSResult = nullptr;
    // The address is written even when it is 0, but the callback then gets null instead of the
    // record.
    result->ip = ip;
    raiseLookupDone(ip != 0 ? result : nullptr);
}

// Counts characters up to capacity. It returns capacity when no terminator appears first, so 200
// characters with capacity 128 give 128.
size_t boundedLength(const char *text, size_t capacity) {
    size_t n = 0;
    while (n < capacity && text[n])
        ++n;
    return n;
}

} // namespace

// Maps an errno to this module's error code, and any errno not listed to 0. For example,
// ECONNRESET gives 1007 and ENOTCONN gives 1009.
int32_t errorCode(int error) noexcept {
    switch (error) {
    case EBADF:
    case EINVAL:
    case EADDRNOTAVAIL:
        return 1;
    case EACCES:
        return 5;
    case EPFNOSUPPORT:
    case EAFNOSUPPORT:
        return 7;
    case EAGAIN:
        return 1000;
    case EINPROGRESS:
        return 1001;
    case EALREADY:
        return 1002;
    case ENOTSOCK:
        return 1003;
    case EADDRINUSE:
        return 1005;
    case ENETUNREACH:
    case EHOSTUNREACH:
        return 1006;
    case ECONNABORTED:
    case ECONNRESET:
        return 1007;
    case EISCONN:
        return 1008;
    case ENOTCONN:
        return 1009;
    case EPIPE:
        return 1010;
    case ETIMEDOUT:
        return 1011;
    case ECONNREFUSED:
        return 1012;
    default:
        return 0;
    }
}

void setResolver(Resolver resolver) noexcept {
    // The release store pairs with the acquire load in tovInetLookup. Passing null brings back the
    // platform resolver.
    g_resolver.store(resolver, std::memory_order_release);
}

void setReachabilityReader(ReachabilityReader reader) noexcept {
    // Pairs with the acquire load in tovSocketGetInt. Null brings back the platform's reachability
    // reader.
    g_reachability.store(reader, std::memory_order_release);
}

void deviceTick() noexcept {
    // The device hook reaches the tick this way, and an idle module is skipped without recording
    // an error.
    if (running())
        tovSocketTick();
}

} // namespace tov::socket

using namespace tov::socket;

// ---- Module start, stop and tick.

namespace {

// The device's yield and handshakes reach this module through its hooks, set before any thread
// runs.
[[maybe_unused]] const bool kDeviceHooksInstalled = [] {
    // Runs during static initialisation, so the hook is set before the device can call it.
    tov::device::Hooks &hooks = tov::device::hooks();
    hooks.socketTick = tov::socket::deviceTick;
    return true;
}();

} // namespace

extern "C" int32_t tovSocketInit() noexcept {
    // Claims the module's globals record before any socket call uses the slots.
    tovInitGlobals(kGlobalsSlot, &g, sizeof g);
    g_SocketCount = 0;
    g_ActiveSockets = nullptr;
    // A write to a closed peer reports EPIPE instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    configuredClientPort(); // a value that is no port is named at the start
    return 0;
}

extern "C" void tovSocketTerminate() noexcept {
    // Each slot still in use has its descriptor closed and its record cleared.
    for (int32_t slot = 0; slot < kSocketSlots; ++slot)
        if (g.inUse[slot])
            closeRecord(&g.sockets[slot]);
    // A lookup still running has nobody left to report to.
    abandonLookup();
    // closeRecord has already emptied the list. This also covers a record it could not find.
    g_SocketCount = 0;
    tovFreeGlobals(kGlobalsSlot, &g, sizeof g);
}

// Each tick first completes a finished lookup, then retries pending connects and gathers every
// socket with a readiness interest. It polls them all at once and raises writable, accept and
// readable callbacks in that order for each socket that is ready. Callbacks run at once may close
// sockets, which both loops allow for.
extern "C" int32_t tovSocketTick() noexcept {
    if (!running()) {
        setError(TOV_SOCKET_ERROR_NOT_STARTED, 1);
        return 0;
    }
    // A finished lookup is reported even when no socket needs polling.
    lookupCompletion();

    PollList list;
    list.count = 0;
    for (int32_t i = 0; i < g_SocketCount; ++i) {
        tovSocket *s = g_Sockets[i];
        // A registered connect callback marks a connect still pending. Each tick retries it
        // without recording errors until it reports.
        if (isRegistered(s, TOV_SOCKET_EVENT_CONNECT)) {
            tryConnect(s, false);
            // A callback run at once may have closed sockets: take this place again.
            if (i >= g_SocketCount || g_Sockets[i] != s) {
                // If the socket at i was closed, the next one has moved into place i, so i is
                // visited again. At i 0 the decrement gives -1 and the loop's increment brings it
                // back to 0.
                --i;
                continue;
            }
        }
        uint8_t interest = 0;
        // A listening socket waits for readability, which is how an incoming connection shows.
        if (s->acceptArmed || isRegistered(s, TOV_SOCKET_EVENT_READABLE))
            interest |= platform::kReadable;
        if (isRegistered(s, TOV_SOCKET_EVENT_WRITABLE))
            interest |= platform::kWritable;
        if (interest) {
            // ready starts at 0 and the poll fills in the bits found.
            list.entries[list.count] = {s->descriptor, interest, 0};
            list.sockets[list.count++] = s;
        }
    }
    if (list.count == 0)
        return 0;
    // A failure comes back as a negative errno, so -ready is the errno recorded.
    int ready = platform::pollReadiness(list.entries, list.count);
    if (ready < 0) {
        recordSystemError(-ready);
        return 0;
    }
    if (ready == 0)
        return 0;

    // From here on, closeRecord nulls the entries of sockets closed by the callbacks.
    g_ActiveSockets = &list;
    for (int32_t k = 0; k < list.count; ++k) {
        uint8_t bits = list.entries[k].ready;
        // A null entry is a socket closed earlier in this pass.
        if (!list.sockets[k])
            continue;
        if (bits & platform::kWritable) {
            raise(list.sockets[k], TOV_SOCKET_EVENT_WRITABLE, nullptr, 0);
            if (!list.sockets[k])
                continue;
        }
        if (bits & platform::kReadable) {
            tovSocket *s = list.sockets[k];
            if (s->acceptArmed) {
                // Cleared before the raise. tovSocketAccept sets it again when it takes a
                // connection.
                s->acceptArmed = 0;
                raise(s, TOV_SOCKET_EVENT_ACCEPT, nullptr, 0);
                if (!list.sockets[k])
                    continue;
            }
            // A listening socket that is still open gets the readable callback after the accept
            // one.
            raise(s, TOV_SOCKET_EVENT_READABLE, nullptr, 0);
        }
    }
    g_ActiveSockets = nullptr;
    return 0;
}

// ---- Sockets.

extern "C" int32_t tovSocketCreate(int32_t type, int32_t flags) noexcept {
    if (!running()) {
        setError(TOV_SOCKET_ERROR_NOT_STARTED, 1);
        return 0;
    }
    // Only stream and datagram types are accepted.
    if (type != TOV_SOCKET_STREAM && type != TOV_SOCKET_DATAGRAM) {
        setError(TOV_SOCKET_ERROR_BAD_ARGUMENT, 1);
        return 0;
    }
    // Checked first, so newSocket below always finds a free slot.
    if (slotsFull()) {
        setError(TOV_SOCKET_ERROR_NO_SLOT, 1);
        return 0;
    }
    // Once the table bit is taken off, the rest must not exceed the local flag's value.
    if (static_cast<uint32_t>(flags & ~TOV_SOCKET_FLAG_CALLBACK_TABLE) > TOV_SOCKET_FLAG_LOCAL) {
        setError(TOV_SOCKET_ERROR_UNSUPPORTED, 1);
        return 0;
    }
    bool local = (flags & TOV_SOCKET_FLAG_LOCAL) != 0;
    bool datagram = type == TOV_SOCKET_DATAGRAM;
    tovSocketCallbackPair *table = nullptr;
    if (flags & TOV_SOCKET_FLAG_CALLBACK_TABLE) {
        // A table socket keeps its callbacks in this zeroed array, one pair per callback id.
        table = static_cast<tovSocketCallbackPair *>(
            tovMallocLoader(sizeof(tovSocketCallbackPair) * kCallbackCount));
        // The table is allocated before the descriptor, so this failure has nothing else to undo.
        if (!table)
            return 0; // the loader heap has reported it
        QaMemset(table, 0, sizeof(tovSocketCallbackPair) * kCallbackCount);
    }
    int descriptor =
        ::socket(local ? AF_UNIX : AF_INET, (datagram ? SOCK_DGRAM : SOCK_STREAM) | SOCK_CLOEXEC,
                 datagram && !local ? IPPROTO_UDP : 0);
    if (descriptor < 0) {
        recordSystemError(errno);
        // The table allocated above is freed, because no record owns it yet.
        tovFreeLoader(table);
        return 0;
    }
    tovSocket *s = newSocket(descriptor);
    s->type = datagram ? 1 : 0;
    s->local = local ? 1 : 0;
    s->callbacks = table;
    // The new socket's handle. 0 is the failure value on every path above.
    return handleOf(s);
}

extern "C" tovResult tovSocketClose(int32_t handle) noexcept {
    tovSocket *s = checkedSocket(handle);
    if (!s)
        return TOV_RESULT_ERROR;
    // The registry's entries for this handle go first. closeRecord frees only the table.
    tovCallbacksUnRegisterDevice(kModuleId, instanceOf(handle));
    closeRecord(s);
    return TOV_RESULT_SUCCESS;
}

extern "C" tovResult tovSocketBind(int32_t handle, const tovInetAddress *address,
                                   int32_t reuse) noexcept {
    tovSocket *s = checkedSocket(handle);
    if (!s)
        return TOV_RESULT_ERROR;
    // A null address binds the all-zero address.
    tovInetAddress any{};
    const tovInetAddress &target = address ? *address : any;
    // A socket already bound, connected or used by a send-to cannot be bound again.
    if (s->bound) {
        setError(TOV_SOCKET_ERROR_BAD_ARGUMENT, 1);
        return TOV_RESULT_ERROR;
    }
    SystemAddress system;
    if (!platform::toSystem(target, hostOrderPorts(), &system)) {
        setError(TOV_SOCKET_ERROR_BAD_ARGUMENT, 1);
        return TOV_RESULT_ERROR;
    }
    // An abstract name is no file: nothing to remove first or to protect afterwards.
    bool path = target.local && !target.abstract && target.name[0] != 0;
    if (target.local) {
        // A stale file at the path would make bind fail, so it is unlinked first.
        if (path)
            platform::unlinkSocketFile(
                reinterpret_cast<const sockaddr_un *>(&system.storage)->sun_path);
    } else {
        auto *in = reinterpret_cast<sockaddr_in *>(&system.storage);
        // toSystem has already put the port in network order. A requested port 0 becomes the
        // configured client port, and stays 0 when none is configured, leaving the choice to the
        // system.
        if (in->sin_port == 0)
            in->sin_port = htons(configuredClientPort());
        // Address reuse applies only to Internet sockets. A setsockopt failure stops the bind.
        if (reuse) {
            int one = 1;
            if (::setsockopt(s->descriptor, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) {
                recordSystemError(errno);
                return TOV_RESULT_ERROR;
            }
        }
    }
    if (::bind(s->descriptor, reinterpret_cast<sockaddr *>(&system.storage), system.length) != 0) {
        recordSystemError(errno);
        return TOV_RESULT_ERROR;
    }
    // The socket file is for this user's processes only.
    if (path)
        ::chmod(reinterpret_cast<const sockaddr_un *>(&system.storage)->sun_path, 0600);
    s->bound = 1;
    return TOV_RESULT_SUCCESS;
}

extern "C" tovResult tovSocketListen(int32_t handle, int32_t backlog) noexcept {
    tovSocket *s = checkedSocket(handle);
    if (!s)
        return TOV_RESULT_ERROR;
    // The backlog goes to listen unchanged, and the system enforces its own limits.
    if (::listen(s->descriptor, backlog) != 0) {
        recordSystemError(errno);
        return TOV_RESULT_ERROR;
    }
    // Makes the tick poll this socket for incoming connections.
    s->acceptArmed = 1;
    return TOV_RESULT_SUCCESS;
}

extern "C" int32_t tovSocketAccept(int32_t handle, tovInetAddress *address,
                                   tovSocketCallbackFn callback, void *userData) noexcept {
    tovSocket *s = checkedSocket(handle);
    if (!s)
        return 0;
    // The accepted descriptor needs a free slot, so a full table fails before accept4 runs.
    if (slotsFull()) {
        setError(TOV_SOCKET_ERROR_NO_SLOT, 1);
        return 0;
    }
    auto *function = reinterpret_cast<void *>(callback);
    // An earlier accept registration for this function and handle is removed, so at most one stays
    // after the call.
    tovInternalCallBegin();
    tovCallbacksUnRegister(kModuleId, kCallbackCount, TOV_SOCKET_EVENT_ACCEPT, function,
                           instanceOf(handle));
    tovInternalCallEnd();
    SystemAddress peer{};
    // The full storage size is offered, and accept4 writes back the length it filled.
    peer.length = sizeof peer.storage;
    int descriptor = ::accept4(s->descriptor, reinterpret_cast<sockaddr *>(&peer.storage),
                               &peer.length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (descriptor >= 0) {
        if (address)
            platform::fromSystem(peer, hostOrderPorts(), address);
        // Accepting again re-arms the tick's interest, which it cleared before raising the accept
        // callback.
        s->acceptArmed = 1;
        tovSocket *accepted = newSocket(descriptor);
        // Only stream sockets listen and accept, and the new record is marked as an Internet
        // socket.
        accepted->type = 0;
        accepted->local = 0;
        return handleOf(accepted);
    }
    // Nothing waiting usually means EAGAIN, which gives code 1000 at priority 0. The call then
    // returns 0.
    setError(errorCode(errno), 0);
    // With a function, the tick raises the accept event when the socket becomes readable again.
    if (function)
        armCallback(s, TOV_SOCKET_EVENT_ACCEPT, function, userData);
    return 0;
}

extern "C" tovResult tovSocketConnect(int32_t handle, const tovInetAddress *address,
                                      tovSocketCallbackFn callback, void *userData) noexcept {
    tovSocket *s = checkedSocket(handle);
    if (!s)
        return TOV_RESULT_ERROR;
    SystemAddress check;
    // The conversion only validates the address here. tryConnect converts it again on each
    // attempt.
    if (!address || !platform::toSystem(*address, hostOrderPorts(), &check)) {
        setError(TOV_SOCKET_ERROR_BAD_ARGUMENT, 1);
        return TOV_RESULT_ERROR;
    }
    auto *function = reinterpret_cast<void *>(callback);
    if (function) {
        if (s->callbacks) {
            s->callbacks[TOV_SOCKET_EVENT_CONNECT] = {function, userData};
        } else {
            void *instance = instanceOf(handle);
            // A connect registration already in the registry is replaced, not added to.
            if (tovCallbacksIsRegistered(kModuleId, TOV_SOCKET_EVENT_CONNECT, instance, nullptr)) {
                tovInternalCallBegin();
                tovCallbacksUnRegister(kModuleId, kCallbackCount, TOV_SOCKET_EVENT_CONNECT,
                                       function, instance);
                tovInternalCallEnd();
            }
            armCallback(s, TOV_SOCKET_EVENT_CONNECT, function, userData);
        }
    }
    // Saved for the retries the tick makes while the connect callback stays registered.
    s->connectTarget = *address;
    // Success means connected at once. A connect still under way returns an error (recorded as
    // 1001) and reports later through the callback.
    return tryConnect(s, true) ? TOV_RESULT_SUCCESS : TOV_RESULT_ERROR;
}

namespace {

// Sends or receives on a connected socket: the byte count moved, or -1 with the error recorded.
template <typename Buffer, typename Move>
int32_t transfer(int32_t handle, Buffer *buffer, int32_t size, Move move) {
    tovSocket *s = checkedSocket(handle);
    if (!s)
        return -1;
    // A negative size is refused, and a null buffer is allowed only for size 0.
    if (size < 0 || (!buffer && size > 0)) {
        setError(TOV_SOCKET_ERROR_BAD_ARGUMENT, 1);
        return -1;
    }
    // The descriptor is non-blocking, so a transfer that cannot proceed fails with EAGAIN,
    // recorded at priority 0.
    ssize_t moved = move(s->descriptor, buffer, static_cast<size_t>(size));
    if (moved < 0) {
        recordSystemError(errno);
        return -1;
    }
    // The count returned fits in int32_t because it cannot exceed size.
    return static_cast<int32_t>(moved);
}

} // namespace

extern "C" int32_t tovSocketSend(int32_t handle, const void *data, int32_t length,
                                 int32_t flags) noexcept {
    return transfer(handle, data, length, [](int fd, const void *bytes, size_t count) {
        // MSG_NOSIGNAL keeps a send to a closed peer from raising SIGPIPE, so it fails with EPIPE,
        // code 1010.
        return ::send(fd, bytes, count, MSG_NOSIGNAL);
    });
}

extern "C" int32_t tovSocketRecv(int32_t handle, void *buffer, int32_t size,
                                 int32_t flags) noexcept {
    return transfer(handle, buffer, size,
                    [](int fd, void *bytes, size_t count) { return ::recv(fd, bytes, count, 0); });
}

extern "C" int32_t tovSocketSendTo(int32_t handle, const void *data, int32_t length, int32_t flags,
                                   const tovInetAddress *address) noexcept {
    tovSocket *s = checkedSocket(handle);
    if (!s)
        return -1;
    // Only a socket whose type field equals the datagram type takes an explicit destination.
    if (s->type != TOV_SOCKET_DATAGRAM) {
        setError(TOV_SOCKET_ERROR_UNSUPPORTED, 1);
        return -1;
    }
    SystemAddress destination;
    // The address must be present and convertible, with the same buffer rules as the transfers.
    if (!address || length < 0 || (!data && length > 0) ||
        !platform::toSystem(*address, hostOrderPorts(), &destination)) {
        setError(TOV_SOCKET_ERROR_BAD_ARGUMENT, 1);
        return -1;
    }
    ssize_t sent = ::sendto(s->descriptor, data, static_cast<size_t>(length), MSG_NOSIGNAL,
                            reinterpret_cast<sockaddr *>(&destination.storage), destination.length);
    s->bound = 1; // a send-to gives the socket a local address
    if (sent < 0) {
        recordSystemError(errno);
        return -1;
    }
    return static_cast<int32_t>(sent);
}

extern "C" int32_t tovSocketRecvFrom(int32_t handle, void *buffer, int32_t size, int32_t flags,
                                     tovInetAddress *address) noexcept {
    tovSocket *s = checkedSocket(handle);
    if (!s)
        return -1;
    if (s->type != TOV_SOCKET_DATAGRAM) {
        setError(TOV_SOCKET_ERROR_UNSUPPORTED, 1);
        return -1;
    }
    // An unbound socket has no local address to receive on, so it is refused before recvfrom.
    if (!s->bound || !address || size < 0 || (!buffer && size > 0)) {
        setError(TOV_SOCKET_ERROR_BAD_ARGUMENT, 1);
        return -1;
    }
    // The count never exceeds size: a longer datagram is cut to the buffer.
    SystemAddress from{};
    from.length = sizeof from.storage;
    ssize_t received = ::recvfrom(s->descriptor, buffer, static_cast<size_t>(size), 0,
                                  reinterpret_cast<sockaddr *>(&from.storage), &from.length);
    if (received < 0) {
        recordSystemError(errno);
        return -1;
    }
    // A local sender that is not bound has no address at all: it is still a local one.
    if (s->local)
        from.storage.ss_family = AF_UNIX;
    // The sender's address is converted into the caller's record, with the port order of the
    // running image.
    platform::fromSystem(from, hostOrderPorts(), address);
    return static_cast<int32_t>(received);
}

namespace {

tovResult readName(int32_t handle, tovInetAddress *address, bool peer) {
    tovSocket *s = checkedSocket(handle);
    if (!s)
        return TOV_RESULT_ERROR;
    if (!address) {
        setError(TOV_SOCKET_ERROR_BAD_ARGUMENT, 1);
        return TOV_RESULT_ERROR;
    }
    SystemAddress name{};
    name.length = sizeof name.storage;
    auto *raw = reinterpret_cast<sockaddr *>(&name.storage);
    // The same path serves both names, and only the system call differs.
    int result = peer ? ::getpeername(s->descriptor, raw, &name.length)
                      : ::getsockname(s->descriptor, raw, &name.length);
    if (result != 0) {
        recordSystemError(errno);
        return TOV_RESULT_ERROR;
    }
    platform::fromSystem(name, hostOrderPorts(), address);
    return TOV_RESULT_SUCCESS;
}

tovResult setNotification(int32_t handle, int32_t id, tovSocketCallbackFn callback,
                          void *userData) {
    tovSocket *s = checkedSocket(handle);
    if (!s)
        return TOV_RESULT_ERROR;
    auto *function = reinterpret_cast<void *>(callback);
    // A table socket stores the pair directly, and a null callback clears the entry.
    if (s->callbacks) {
        s->callbacks[id] = {function, userData};
        return TOV_RESULT_SUCCESS;
    }
    // Any other socket goes through the registry, keyed by its handle.
    return tovSocketRegisterSpecific(instanceOf(handle), id,
                                     reinterpret_cast<tovCallback>(function), userData);
}

// Level and name of options 1 to 6.
struct OptionName {
    int level;
    int name;
};
// Indexed by option number. Entry 0 is never read, because option 0 is refused.
constexpr OptionName kOptions[] = {
    {0, 0},
    {IPPROTO_TCP, TCP_NODELAY},
    {SOL_SOCKET, SO_KEEPALIVE},
    {SOL_SOCKET, SO_BROADCAST},
    {IPPROTO_IP, IP_ADD_MEMBERSHIP},
    {IPPROTO_IP, IP_DROP_MEMBERSHIP},
};
constexpr int32_t kOptionNoSigPipe = TOV_SOCKET_OPT_NOSIGPIPE;

} // namespace

extern "C" tovResult tovSocketGetPeerName(int32_t handle, tovInetAddress *address) noexcept {
    return readName(handle, address, true);
}

extern "C" tovResult tovSocketGetLocalName(int32_t handle, tovInetAddress *address) noexcept {
    return readName(handle, address, false);
}

extern "C" tovResult tovSocketReadable(int32_t handle, tovSocketCallbackFn callback,
                                       void *userData) noexcept {
    return setNotification(handle, TOV_SOCKET_EVENT_READABLE, callback, userData);
}

extern "C" tovResult tovSocketWritable(int32_t handle, tovSocketCallbackFn callback,
                                       void *userData) noexcept {
    return setNotification(handle, TOV_SOCKET_EVENT_WRITABLE, callback, userData);
}

extern "C" tovResult tovSocketSetOpt(int32_t handle, int32_t option, const void *value,
                                     int32_t length) noexcept {
    // Only the handle is checked here, not whether the module is started.
    tovSocket *s = openSocket(handle);
    if (!s)
        return TOV_RESULT_ERROR;
    // Accepts options 1 up to and including kOptionNoSigPipe. Value and length must be present and
    // positive.
    if (!value || length <= 0 || option <= 0 || option > kOptionNoSigPipe) {
        setError(TOV_SOCKET_ERROR_BAD_ARGUMENT, 1);
        return TOV_RESULT_ERROR;
    }
    // Writes never raise SIGPIPE here (it is ignored and sends pass MSG_NOSIGNAL).
    if (option == kOptionNoSigPipe)
        return TOV_RESULT_SUCCESS;
    const OptionName &o = kOptions[option];
    // A failed setsockopt returns an error without recording one.
    if (::setsockopt(s->descriptor, o.level, o.name, value, static_cast<socklen_t>(length)) != 0)
        return TOV_RESULT_ERROR;
    return TOV_RESULT_SUCCESS;
}

extern "C" tovResult tovSocketGetOpt(int32_t handle, int32_t option, void *value,
                                     int32_t *length) noexcept {
    tovSocket *s = openSocket(handle);
    if (!s)
        return TOV_RESULT_ERROR;
    // The bound here is strict, so kOptionNoSigPipe itself is refused.
    if (!value || !length || *length <= 0 || option <= 0 || option >= kOptionNoSigPipe) {
        setError(TOV_SOCKET_ERROR_BAD_ARGUMENT, 1);
        return TOV_RESULT_ERROR;
    }
    const OptionName &o = kOptions[option];
    // *length gives the buffer size in, and the size getsockopt wrote comes back out.
    auto size = static_cast<socklen_t>(*length);
    if (::getsockopt(s->descriptor, o.level, o.name, value, &size) != 0)
        return TOV_RESULT_ERROR;
    *length = static_cast<int32_t>(size);
    return TOV_RESULT_SUCCESS;
}

extern "C" int32_t tovSocketGetInt(int32_t property) noexcept {
    if (!running()) {
        setError(TOV_SOCKET_ERROR_NOT_STARTED, 1);
        return -1;
    }
    switch (property) {
    case TOV_SOCKET_PROP_SLOTS:
        return kSocketSlots;
    case TOV_SOCKET_PROP_NETWORK_AVAILABLE:
    case TOV_SOCKET_PROP_NETWORK_TYPE: {
        ReachabilityReader reader = g_reachability.load(std::memory_order_acquire);
        uint32_t f = 0;
        // A reader that fails counts as reporting no flags, which makes both properties 0.
        if (!(reader ? reader : platform::systemReachability)(&f))
            f = 0;
        // Reachable but not direct counts as routed. A required connection counts only without
        // kWwan.
        bool routed = (f & kReachable) && !(f & kDirect);
        bool needsConnection = (f & kConnectionRequired) && !(f & kWwan);
        if (property == TOV_SOCKET_PROP_NETWORK_AVAILABLE)
            return routed && ((f & kTransient) || !needsConnection) ? 1 : 0;
        if (!routed)
            return 0;
        if (f & kTransient)
            return 8;
        // A routed network with kTransient gives 8 above, and otherwise 3 unless a connection is
        // still needed.
        return needsConnection ? 0 : 3;
    }
    default:
        setError(TOV_SOCKET_ERROR_BAD_ARGUMENT, 1);
        return -1;
    }
}

extern "C" const char *tovSocketGetString(int32_t property) noexcept {
    if (!running()) {
        setError(TOV_SOCKET_ERROR_NOT_STARTED, 1);
        return "";
    }
    // Emptied first, so a failed lookup never returns the previous call's text.
    g_stringBuffer[0] = 0;
    bool ok = false;
    switch (property) {
    case TOV_SOCKET_PROP_DOMAIN_NAME:
        ok = platform::domainName(g_stringBuffer, sizeof g_stringBuffer);
        break;
    case TOV_SOCKET_PROP_HOST_NAME:
        ok = platform::hostName(g_stringBuffer, sizeof g_stringBuffer);
        break;
    case TOV_SOCKET_PROP_EMPTY:
        // This property is the empty string and counts as a success.
        ok = true;
        break;
    default:
        break;
    }
    // An unknown property or a failed platform call gives the empty string and an error.
    if (!ok) {
        g_stringBuffer[0] = 0;
        setError(TOV_SOCKET_ERROR_BAD_ARGUMENT, 1);
    }
    return g_stringBuffer;
}

// ---- Name lookup and addresses.

extern "C" tovResult tovInetLookup(const char *host, tovInetAddress *result, tovCallbackFn callback,
                                   void *userData) noexcept {
    if (!running()) {
        setError(TOV_SOCKET_ERROR_NOT_STARTED, 1);
        return TOV_RESULT_ERROR;
    }
    // Only one lookup may be pending, and the registered lookup callback marks it.
    if (tovCallbacksIsRegistered(kModuleId, TOV_SOCKET_EVENT_LOOKUP, nullptr, nullptr)) {
        setError(TOV_SOCKET_ERROR_ALREADY, 1); // one lookup at a time
        return TOV_RESULT_ERROR;
    }
    if (!host || !result) {
        setError(TOV_SOCKET_ERROR_BAD_ARGUMENT, 1);
        return TOV_RESULT_ERROR;
    }
    // The record is zeroed before either path writes the address.
    QaMemset(result, 0, sizeof *result);
    Resolver resolver = g_resolver.load(std::memory_order_acquire);
    if (!callback) {
        // Without a callback the caller waits for the resolver.
        uint32_t ip = 0;
        // This path waits on the loader thread and still queues the lookup event, with the record
        // on success or null on failure.
        if (resolve(resolver, host, &ip)) {
            result->ip = ip;
            raiseLookupDone(result);
            return TOV_RESULT_SUCCESS;
        }
        raiseLookupDone(nullptr);
        setError(TOV_SOCKET_ERROR_HOST_NOT_FOUND, 1);
        return TOV_RESULT_ERROR;
    }
    // A name the copy cannot hold whole would be resolved as another name.
    size_t length = boundedLength(host, kLookupNameMax + 1);
    if (length > kLookupNameMax) {
        setError(TOV_SOCKET_ERROR_BAD_ARGUMENT, 1);
        return TOV_RESULT_ERROR;
    }
    // The job comes from the OS heap because the worker, not only the module, may free it.
    auto *job = static_cast<LookupJob *>(tovMallocOS(sizeof(LookupJob), 1));
    if (!job)
        return TOV_RESULT_ERROR;
    QaMemcpy(job->name, host, length);
    job->name[length] = 0;
    job->resolver = resolver;
    job->ip.store(0, std::memory_order_relaxed);
    job->state.store(kLookupRunning, std::memory_order_relaxed);
    // The callback is registered before the worker starts, so a registration failure only frees
    // the job.
    if (tovSocketRegister(TOV_SOCKET_EVENT_LOOKUP, callback, userData) != TOV_RESULT_SUCCESS) {
        tovFreeOS(job);
        return TOV_RESULT_ERROR;
    }
    // A lookup that was dropped earlier but not cancelled (its registration went away) is let go.
    abandonLookup();
    // Every new lookup and every cancel raises the counter.
    ++g_DNSCurID;
    pthread_t thread;
    // If no thread starts, the job and the registration are both undone, leaving no lookup
    // pending.
    if (pthread_create(&thread, nullptr, lookupThread, job) != 0) {
        tovFreeOS(job);
        tovInternalCallBegin();
        tovSocketUnRegister(TOV_SOCKET_EVENT_LOOKUP, callback);
        tovInternalCallEnd();
        return TOV_RESULT_ERROR;
    }
    // Recorded only after the thread exists, for lookupCompletion and abandonLookup.
    g_DNSThread = thread;
    g_DNSJob = job;
    g_DNSResult = result;
    return TOV_RESULT_SUCCESS;
}

extern "C" void tovInetLookupCancel() noexcept {
    if (!running()) {
        setError(TOV_SOCKET_ERROR_NOT_STARTED, 1);
        return;
    }
    // Removes the lookup callback, so a new lookup may start. A lookup already completed has its
    // event in the queue.
    if (tovCallbacksIsRegistered(kModuleId, TOV_SOCKET_EVENT_LOOKUP, nullptr, nullptr))
        tovSocketUnRegister(TOV_SOCKET_EVENT_LOOKUP, nullptr);
    ++g_DNSCurID;
    // The worker keeps running, but its answer is dropped and the caller's record is never
    // written.
    abandonLookup();
}

extern "C" const char *tovInetToString(tovInetAddress *address) noexcept {
    if (!address)
        return "";
    // The text is written into the address record's own buffer, so it lasts as long as the record.
    char *text = address->text;
    if (address->local) {
        // The name need not be terminated, and at most the field size less one is copied.
        size_t n = boundedLength(address->name, sizeof address->name);
        if (n > sizeof address->name - 1)
            n = sizeof address->name - 1;
        size_t at = 0;
        // An abstract name is shown with a leading '@'.
        if (address->abstract)
            text[at++] = '@';
        QaMemcpy(text + at, address->name, n);
        text[at + n] = 0;
        return text;
    }
    char dotted[INET_ADDRSTRLEN];
    in_addr ip{};
    ip.s_addr = address->ip;
    ::inet_ntop(AF_INET, &ip, dotted, sizeof dotted);
    // Images that keep ports in host order print the field as it is. Others convert from network
    // order, so 8080 prints as 8080 either way.
    uint16_t port = hostOrderPorts() ? address->port : ntohs(address->port);
    QaSnprintf(text, 127, "%s:%d", dotted, static_cast<int>(port));
    return text;
}

extern "C" char *tovInetNtoa(uint32_t ip, char *buffer, int32_t length) noexcept {
    char dotted[INET_ADDRSTRLEN];
    in_addr address{};
    address.s_addr = ip;
    ::inet_ntop(AF_INET, &address, dotted, sizeof dotted);
    size_t n = QaStrlen(dotted);
    if (!buffer || length <= 0 || n >= static_cast<size_t>(length))
        return nullptr;
    QaMemcpy(buffer, dotted, n + 1);
    return buffer;
}

extern "C" tovResult tovInetAton(uint32_t *ipOut, const char *text) noexcept {
    in_addr address{};
    // The address is stored as inet_aton gives it, in network byte order.
    if (!ipOut || !text || ::inet_aton(text, &address) == 0) {
        setError(TOV_SOCKET_ERROR_BAD_ARGUMENT, 1);
        return TOV_RESULT_ERROR;
    }
    *ipOut = address.s_addr;
    return TOV_RESULT_SUCCESS;
}

extern "C" uint32_t tovInetNtohl(uint32_t value) noexcept {
    // Always reverses the four bytes, so 0x01020304 becomes 0x04030201. The other three
    // conversions below reverse in the same way.
    return __builtin_bswap32(value);
}
extern "C" uint32_t tovInetHtonl(uint32_t value) noexcept {
    return __builtin_bswap32(value);
}
extern "C" uint16_t tovInetNtohs(uint16_t value) noexcept {
    return __builtin_bswap16(value);
}
extern "C" uint16_t tovInetHtons(uint16_t value) noexcept {
    return __builtin_bswap16(value);
}
