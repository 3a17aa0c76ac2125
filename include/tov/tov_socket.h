/* Sockets: 32 non-blocking stream or datagram sockets (IPv4 or local domain) with handles 3000 to
 * 3031, readiness reported as Socket callbacks from the frame pump, host-name lookup on a thread
 * of its own and the address helpers. */
#ifndef TOV_SOCKET_H
#define TOV_SOCKET_H

#include "tov_types.h"

TOV_BEGIN_DECLS

/* An address as the game allocates and passes it. ip and port are in network byte order (the
 * port in host order for images of API version 2.0 to 2.4). */
typedef struct tovInetAddress {
    uint8_t local;    /* 1: a local-domain address */
    char name[128];   /* the local-domain path */
    uint8_t abstract; /* 1: name is an abstract name (no file) */
    uint32_t ip;
    uint16_t port;
    char text[130]; /* written by tovInetToString */
} tovInetAddress;

TOV_STATIC_ASSERT(sizeof(tovInetAddress) == 268, "tovInetAddress is 268 bytes");
TOV_STATIC_ASSERT(offsetof(tovInetAddress, abstract) == 129, "abstract at 129");
TOV_STATIC_ASSERT(offsetof(tovInetAddress, ip) == 132, "ip at 132");
TOV_STATIC_ASSERT(offsetof(tovInetAddress, port) == 136, "port at 136");
TOV_STATIC_ASSERT(offsetof(tovInetAddress, text) == 138, "text at 138");

/* Socket types and creation flags. */
enum {
    TOV_SOCKET_STREAM = 0,
    TOV_SOCKET_DATAGRAM = 1,
    TOV_SOCKET_FLAG_LOCAL = 0x1,
    TOV_SOCKET_FLAG_CALLBACK_TABLE = 0x100
};

/* Socket callbacks (module id 12). The instance is the socket handle, except for the lookup. */
typedef enum tovSocketEventId {
    TOV_SOCKET_EVENT_LOOKUP = 0,  /* system data: the caller's record, or null on failure */
    TOV_SOCKET_EVENT_CONNECT = 1, /* system data: int32 result, 0 connected, 1 failed */
    TOV_SOCKET_EVENT_ACCEPT = 2,  /* an incoming connection on a listening socket */
    TOV_SOCKET_EVENT_READABLE = 3,
    TOV_SOCKET_EVENT_WRITABLE = 4
} tovSocketEventId;

/* A function of a socket's callback table (flag 0x100). */
typedef int32_t (*tovSocketCallbackFn)(int32_t handle, void *systemData, void *userData);

/* Socket options (the tovSocketOpt extension). */
enum {
    TOV_SOCKET_OPT_NODELAY = 1,
    TOV_SOCKET_OPT_KEEPALIVE = 2,
    TOV_SOCKET_OPT_BROADCAST = 3,
    TOV_SOCKET_OPT_ADD_MEMBERSHIP = 4,
    TOV_SOCKET_OPT_DROP_MEMBERSHIP = 5,
    TOV_SOCKET_OPT_NOSIGPIPE = 6 /* set only */
};

/* Properties: tovSocketGetInt 0 slots, 1 network available, 2 network type (0, 3 or 8);
 * tovSocketGetString 3 domain name, 4 host name, 5 empty. */
enum {
    TOV_SOCKET_PROP_SLOTS = 0,
    TOV_SOCKET_PROP_NETWORK_AVAILABLE = 1,
    TOV_SOCKET_PROP_NETWORK_TYPE = 2,
    TOV_SOCKET_PROP_DOMAIN_NAME = 3,
    TOV_SOCKET_PROP_HOST_NAME = 4,
    TOV_SOCKET_PROP_EMPTY = 5
};

/* Error codes of the Socket module (tovSocketGetError). */
enum {
    TOV_SOCKET_ERROR_BAD_ARGUMENT = 1,
    TOV_SOCKET_ERROR_NO_SLOT = 2,
    TOV_SOCKET_ERROR_ALREADY_REGISTERED = 3,
    TOV_SOCKET_ERROR_NOT_REGISTERED = 4,
    TOV_SOCKET_ERROR_NOT_STARTED = 5,
    TOV_SOCKET_ERROR_UNSUPPORTED = 7,
    TOV_SOCKET_ERROR_WOULD_BLOCK = 1000,
    TOV_SOCKET_ERROR_IN_PROGRESS = 1001,
    TOV_SOCKET_ERROR_ALREADY = 1002,
    TOV_SOCKET_ERROR_NOT_SOCKET = 1003,
    TOV_SOCKET_ERROR_ADDRESS_IN_USE = 1005,
    TOV_SOCKET_ERROR_UNREACHABLE = 1006,
    TOV_SOCKET_ERROR_CONNECTION_RESET = 1007,
    TOV_SOCKET_ERROR_CONNECTED = 1008,
    TOV_SOCKET_ERROR_NOT_CONNECTED = 1009,
    TOV_SOCKET_ERROR_PIPE = 1010,
    TOV_SOCKET_ERROR_TIMED_OUT = 1011,
    TOV_SOCKET_ERROR_REFUSED = 1012,
    TOV_SOCKET_ERROR_HOST_NOT_FOUND = 1013
};

int32_t tovSocketCreate(int32_t type, int32_t flags) TOV_NOEXCEPT;
tovResult tovSocketClose(int32_t handle) TOV_NOEXCEPT;
tovResult tovSocketBind(int32_t handle, const tovInetAddress *address, int32_t reuse) TOV_NOEXCEPT;
tovResult tovSocketListen(int32_t handle, int32_t backlog) TOV_NOEXCEPT;
int32_t tovSocketAccept(int32_t handle, tovInetAddress *address, tovSocketCallbackFn callback,
                        void *userData) TOV_NOEXCEPT;
tovResult tovSocketConnect(int32_t handle, const tovInetAddress *address,
                           tovSocketCallbackFn callback, void *userData) TOV_NOEXCEPT;
int32_t tovSocketSend(int32_t handle, const void *data, int32_t length, int32_t flags) TOV_NOEXCEPT;
int32_t tovSocketRecv(int32_t handle, void *buffer, int32_t size, int32_t flags) TOV_NOEXCEPT;
int32_t tovSocketSendTo(int32_t handle, const void *data, int32_t length, int32_t flags,
                        const tovInetAddress *address) TOV_NOEXCEPT;
int32_t tovSocketRecvFrom(int32_t handle, void *buffer, int32_t size, int32_t flags,
                          tovInetAddress *address) TOV_NOEXCEPT;
tovResult tovSocketReadable(int32_t handle, tovSocketCallbackFn callback,
                            void *userData) TOV_NOEXCEPT;
tovResult tovSocketWritable(int32_t handle, tovSocketCallbackFn callback,
                            void *userData) TOV_NOEXCEPT;
tovResult tovSocketGetPeerName(int32_t handle, tovInetAddress *address) TOV_NOEXCEPT;
tovResult tovSocketGetLocalName(int32_t handle, tovInetAddress *address) TOV_NOEXCEPT;
int32_t tovSocketGetInt(int32_t property) TOV_NOEXCEPT;
const char *tovSocketGetString(int32_t property) TOV_NOEXCEPT;

/* Host-name lookup: with a callback it runs on a thread of its own and callback 0 reports it
 * from a later yield; without one it blocks the caller. One lookup at a time. */
tovResult tovInetLookup(const char *host, tovInetAddress *result, tovCallbackFn callback,
                        void *userData) TOV_NOEXCEPT;
void tovInetLookupCancel(void) TOV_NOEXCEPT;
const char *tovInetToString(tovInetAddress *address) TOV_NOEXCEPT;
char *tovInetNtoa(uint32_t ip, char *buffer, int32_t length) TOV_NOEXCEPT;
tovResult tovInetAton(uint32_t *ip, const char *text) TOV_NOEXCEPT;
uint32_t tovInetNtohl(uint32_t value) TOV_NOEXCEPT;
uint32_t tovInetHtonl(uint32_t value) TOV_NOEXCEPT;
uint16_t tovInetNtohs(uint16_t value) TOV_NOEXCEPT;
uint16_t tovInetHtons(uint16_t value) TOV_NOEXCEPT;

/* The tovSocketOpt extension (also "tovExtSocketOpt"): entry 0 sets, entry 1 gets an option. */
typedef tovResult (*tovSocketSetOptFn)(int32_t handle, int32_t option, const void *value,
                                       int32_t length);
typedef tovResult (*tovSocketGetOptFn)(int32_t handle, int32_t option, void *value,
                                       int32_t *length);

/* tovSocketGetError and tovSocketGetErrorString are declared in tov_error.h. */

TOV_END_DECLS

#endif
