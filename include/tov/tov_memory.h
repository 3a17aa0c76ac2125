/* Memory: allocation in the game heaps 0 to 7, the heaps' state and properties, and the
 * per-thread memory manager that tovMalloc, tovRealloc and tovFree call. */
#ifndef TOV_MEMORY_H
#define TOV_MEMORY_H

#include "tov_types.h"

TOV_BEGIN_DECLS

enum { TOV_MEMORY_HEAP_COUNT = 8 };

/* Heap flags (settings MemFlags0 to MemFlags7, property TOV_MEMORY_FLAGS). */
enum {
    TOV_MEMORY_NO_MSG_ON_FAIL = 0x1,      /* failures of the heap show no message */
    TOV_MEMORY_USE_STACK_ALLOCATOR = 0x2, /* blocks come back only from the top */
    TOV_MEMORY_INACTIVE = 0x4,            /* not created, or destroyed */
    TOV_MEMORY_OS_DIRECT = 0x8            /* allocations go straight to the OS */
};

/* Properties of the calling thread's current heap (tovMemoryGetInt; tovMemorySetInt takes
 * TOV_MEMORY_HEAP only). */
enum {
    TOV_MEMORY_HEAP = 0,         /* the current heap's index */
    TOV_MEMORY_SIZE = 1,         /* its size in bytes */
    TOV_MEMORY_FREE = 2,         /* free bytes */
    TOV_MEMORY_USED = 3,         /* used bytes */
    TOV_MEMORY_LARGEST_FREE = 4, /* the largest block that can be allocated */
    TOV_MEMORY_FLAGS = 5         /* its flags */
};

/* Error codes of the module beside the shared ones. */
enum {
    TOV_MEMORY_ERR_INVALID_BLOCK = 1000, /* a block that belongs to no heap */
    TOV_MEMORY_ERR_OUT_OF_MEMORY = 1001,
    TOV_MEMORY_ERR_HEAP_STATE = 1002 /* already created, not created, or not empty */
};

/* A thread's memory manager: the three functions tovMalloc, tovRealloc and tovFree call. */
typedef struct tovUserMemMgr {
    void *(*allocate)(int32_t size);
    void *(*resize)(void *block, int32_t size);
    void (*free)(void *block);
} tovUserMemMgr;
TOV_STATIC_ASSERT(sizeof(tovUserMemMgr) == 3 * sizeof(void *), "three function pointers");

/* Through the calling thread's memory manager. */
void *tovMalloc(int32_t size) TOV_NOEXCEPT;
void *tovRealloc(void *block, int32_t size) TOV_NOEXCEPT;
void tovFree(void *block) TOV_NOEXCEPT;

/* In the calling thread's current heap; tovReallocBase and tovFreeBase find the block's heap. */
void *tovMallocBase(int32_t size) TOV_NOEXCEPT;
void *tovReallocBase(void *block, int32_t size) TOV_NOEXCEPT;
void tovFreeBase(void *block) TOV_NOEXCEPT;

tovResult tovMemoryHeapCreate(int32_t heap) TOV_NOEXCEPT;
tovResult tovMemoryHeapDestroy(int32_t heap, tovBool check) TOV_NOEXCEPT;
void *tovMemoryHeapAddress(int32_t heap) TOV_NOEXCEPT;

int32_t tovMemoryGetInt(int32_t property) TOV_NOEXCEPT;
tovResult tovMemorySetInt(int32_t property, int32_t value) TOV_NOEXCEPT;

/* Null installs the default manager. */
tovResult tovMemorySetUserMemMgr(const tovUserMemMgr *manager) TOV_NOEXCEPT;
tovResult tovMemoryGetUserMemMgr(tovUserMemMgr *manager) TOV_NOEXCEPT;

TOV_END_DECLS

#endif
