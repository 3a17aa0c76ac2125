/* The end-to-end tests' game: says which configuration it sees, empties tmp:// (ClearTemporary)
 * and leaves files there when asked (TemporaryFiles), then does what group PROBE asks (Mode):
 * returns its exit code, leaves through tovDeviceExit from deep inside a call or from inside a
 * timer callback, leaves application threads running, has application threads leave through
 * tovDeviceExit all at once, leaves while threads wait for good, runs a thread on a stack of a
 * size it chooses, leaves a file of its own file system open, waits until it is asked to quit,
 * goes on for good once it is asked to quit, shows an alert of the Dialog extension (Buttons of
 * them) and waits for its answer, or has the application paused and resumed and leaves once it
 * is asked to quit. */
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#include "../../images/say.h"
#include "tov/tov.h"

static int32_t setting(const char *key, int32_t fallback) {
    int32_t value;
    return tovConfigGetInt("PROBE", key, &value) == TOV_RESULT_SUCCESS ? value : fallback;
}

/* Recurses depth levels, then leaves the game with code. */
static int leaveFromDepth(int depth, int code) {
    volatile char frame[64];
    frame[0] = (char)depth;
    if (depth > 0)
        return leaveFromDepth(depth - 1, code) + frame[0];
    say('s', "probe: leaving with ", 'd', code, 0);
    tovDeviceExit(code);
    say('s', "probe: tovDeviceExit returned", 0);
    return 0;
}

static int32_t leaveFromTimer(void *systemData, void *userData) {
    (void)systemData;
    say('s', "probe: in the timer callback", 0);
    leaveFromDepth(20, (int)(intptr_t)userData);
    return 0;
}

static void threadCleanup(void) {
    say('s', "probe: thread cleanup", 0);
}

static int g_threadsRunning;

static int32_t spin(void *userData) {
    (void)userData;
    say('s', "probe: thread running", 0);
    __atomic_add_fetch(&g_threadsRunning, 1, __ATOMIC_SEQ_CST);
    for (;;)
        tovDeviceYield(5);
    return 0;
}

static int g_threadsLeaving;
static int g_leavingThreads;

/* Waits until every thread of the group is here, then says so and leaves the game with the code
 * it is given: the threads' calls into the loader meet the others' exits. */
static int32_t leaveTogether(void *userData) {
    __atomic_add_fetch(&g_threadsLeaving, 1, __ATOMIC_SEQ_CST);
    while (__atomic_load_n(&g_threadsLeaving, __ATOMIC_SEQ_CST) < g_leavingThreads)
        __builtin_ia32_pause();
    tovDebugOutputString("probe: thread leaving");
    tovDeviceExit((int)(intptr_t)userData);
    return 0;
}

/* The thread extension's entries. */
static tovWord g_thread[TOV_THREAD_ENTRY_ENQUEUE_CALLBACK + 1];

static int threadTable(void) {
    if (g_thread[TOV_THREAD_ENTRY_CREATE])
        return 1;
    if (tovExtGet("tovThread", g_thread, sizeof g_thread) == TOV_RESULT_SUCCESS)
        return 1;
    say('s', "probe: no thread extension", 0);
    return 0;
}

/* Starts count threads with a stack of stackSize bytes (0: the default); the first one's handle. */
static int32_t startThreads(int count, tovThreadFunction function, void *userData,
                            int32_t stackSize) {
    if (!threadTable())
        return 0;
    tovThreadCreateFn create = (tovThreadCreateFn)g_thread[TOV_THREAD_ENTRY_CREATE];
    int32_t first = 0;
    for (int i = 0; i < count; ++i) {
        int32_t handle = create(function, userData, threadCleanup, stackSize, NULL);
        if (handle <= 0)
            say('s', "probe: thread not created", 0);
        if (i == 0)
            first = handle;
    }
    return first;
}

/* Threads that wait for good, and threads that leave the game once all of them are started. */
static int32_t g_heldLock, g_neverPosted;
static int g_waitOnLock, g_waiters, g_waitersIn, g_leavers, g_leaversIn;

/* Waiters that join each other in a ring: each joins the next once every handle is known. */
#define RING_MOST 8
static int g_joinRing;
static int32_t g_ring[RING_MOST];

static int32_t waitForGood(void *userData) {
    if (g_joinRing) {
        const int index = (int)(intptr_t)userData;
        while (__atomic_load_n(&g_ring[g_waiters - 1], __ATOMIC_SEQ_CST) == 0)
            __builtin_ia32_pause();
        __atomic_add_fetch(&g_waitersIn, 1, __ATOMIC_SEQ_CST);
        ((tovThreadJoinFn)g_thread[TOV_THREAD_ENTRY_JOIN])(g_ring[(index + 1) % g_waiters], NULL);
        say('s', "probe: a wait for good ended", 0);
        return 0;
    }
    __atomic_add_fetch(&g_waitersIn, 1, __ATOMIC_SEQ_CST);
    if (g_waitOnLock)
        ((tovThreadLockAcquireFn)g_thread[TOV_THREAD_ENTRY_LOCK_ACQUIRE])(g_heldLock,
                                                                          TOV_THREAD_WAIT_FOREVER);
    else
        ((tovThreadSemWaitFn)g_thread[TOV_THREAD_ENTRY_SEM_WAIT])(g_neverPosted,
                                                                  TOV_THREAD_WAIT_FOREVER);
    say('s', "probe: a wait for good ended", 0);
    return 0;
}

static int32_t leaveWhenAllAreStarted(void *userData) {
    __atomic_add_fetch(&g_leaversIn, 1, __ATOMIC_SEQ_CST);
    while (__atomic_load_n(&g_waitersIn, __ATOMIC_SEQ_CST) < g_waiters ||
           __atomic_load_n(&g_leaversIn, __ATOMIC_SEQ_CST) < g_leavers)
        __builtin_ia32_pause();
    tovDeviceExit((int)(intptr_t)userData);
    return 0;
}

/* Main holds a lock and starts Waiters threads that wait for good on it (WaitOn = lock), on a
 * semaphore nobody posts, or in a join of the next waiter (join: at most 8 waiters, in a ring),
 * and Leavers threads that leave through tovDeviceExit with code once every thread is started;
 * then main waits on that semaphore for good itself (Main = wait), joins the first waiter (join),
 * yields until its end (yield), yields until a quit is requested and then leaves with code
 * (quit), or returns code (return), the waiters of a ring in their joins. */
static void leaveWhileThreadsWait(int code) {
    char text[TOV_CONFIG_STRING_SIZE];
    if (!threadTable())
        return;
    g_heldLock = ((tovThreadLockCreateFn)g_thread[TOV_THREAD_ENTRY_LOCK_CREATE])();
    ((tovThreadLockAcquireFn)g_thread[TOV_THREAD_ENTRY_LOCK_ACQUIRE])(g_heldLock,
                                                                      TOV_THREAD_WAIT_FOREVER);
    g_neverPosted = ((tovThreadSemCreateFn)g_thread[TOV_THREAD_ENTRY_SEM_CREATE])(0);
    g_waitOnLock =
        tovConfigGetString("PROBE", "WaitOn", text) != TOV_RESULT_SUCCESS || streq(text, "lock");
    g_joinRing =
        tovConfigGetString("PROBE", "WaitOn", text) == TOV_RESULT_SUCCESS && streq(text, "join");
    g_waiters = setting("Waiters", 8);
    g_leavers = setting("Leavers", 8);
    const int32_t stackSize = setting("ThreadStack", 0);
    int32_t first = 0;
    if (g_joinRing) {
        if (g_waiters < 2 || g_waiters > RING_MOST)
            return;
        int32_t handles[RING_MOST];
        for (int i = 0; i < g_waiters; ++i)
            handles[i] = startThreads(1, waitForGood, (void *)(intptr_t)i, stackSize);
        for (int i = 0; i < g_waiters; ++i)
            __atomic_store_n(&g_ring[i], handles[i], __ATOMIC_SEQ_CST);
    } else {
        first = startThreads(g_waiters, waitForGood, NULL, stackSize);
    }
    startThreads(g_leavers, leaveWhenAllAreStarted, (void *)(intptr_t)code, stackSize);
    if (tovConfigGetString("PROBE", "Main", text) != TOV_RESULT_SUCCESS || streq(text, "return")) {
        while (g_joinRing && __atomic_load_n(&g_waitersIn, __ATOMIC_SEQ_CST) < g_waiters)
            tovDeviceYield(1);
        return;
    }
    if (streq(text, "wait")) {
        ((tovThreadSemWaitFn)g_thread[TOV_THREAD_ENTRY_SEM_WAIT])(g_neverPosted,
                                                                  TOV_THREAD_WAIT_FOREVER);
    } else if (streq(text, "join")) {
        ((tovThreadJoinFn)g_thread[TOV_THREAD_ENTRY_JOIN])(first, NULL);
    } else if (streq(text, "quit")) {
        while (!tovDeviceCheckQuitRequest())
            tovDeviceYield(5);
        tovDeviceExit(code);
    } else {
        for (;;)
            tovDeviceYield(5);
    }
    say('s', "probe: main's wait for good ended", 0);
}

/* Starts a thread that waits for good on a semaphore nobody posts, has the test extension pause
 * and resume the application (as the window losing and gaining focus does), then yields until a
 * quit is requested and leaves with code. */
static void pauseThenLeave(int code) {
    tovWord test[TOV_TEST_ENTRY_COUNT];
    if (!threadTable() || tovExtGet("tovTest", test, sizeof test) != TOV_RESULT_SUCCESS) {
        say('s', "probe: no test extension", 0);
        return;
    }
    g_neverPosted = ((tovThreadSemCreateFn)g_thread[TOV_THREAD_ENTRY_SEM_CREATE])(0);
    startThreads(1, waitForGood, NULL, 0);
    ((int32_t(*)(void))test[TOV_TEST_SIMULATE_SUSPEND_RESUME])();
    while (!tovDeviceCheckQuitRequest())
        tovDeviceYield(5);
    say('s', "probe: leaving with ", 'd', code, 0);
    tovDeviceExit(code);
}

/* Memory of the game's own for a thread's stack, with a page on either side that must stay as it
 * was written. */
static unsigned char g_stackArea[3 * 4096 + 65536];
#define STACK_MARK 0xA5

/* Calls into the loader from a thread whose stack the game sized: a lock taken and given back, a
 * yield, a line written and its own handle; 7 when all went through. */
static int32_t callOnASizedStack(void *userData) {
    const int32_t lock = (int32_t)(intptr_t)userData;
    int ok = ((tovThreadLockAcquireFn)g_thread[TOV_THREAD_ENTRY_LOCK_ACQUIRE])(
                 lock, TOV_THREAD_WAIT_FOREVER) == TOV_RESULT_SUCCESS;
    tovDeviceYield(1);
    tovDebugOutputString("probe: a thread on a sized stack calls the loader");
    ok = ok && ((tovThreadLockReleaseFn)g_thread[TOV_THREAD_ENTRY_LOCK_RELEASE])(lock) ==
                   TOV_RESULT_SUCCESS;
    ok = ok && ((tovThreadGetCurrentFn)g_thread[TOV_THREAD_ENTRY_GET_CURRENT])() > 4000;
    return ok ? 7 : 1;
}

/* Runs a thread on a stack of ThreadStack bytes, of the game's own memory when GivenStack is set,
 * joins it and says what came of it. */
static void runOnASizedStack(void) {
    if (!threadTable())
        return;
    const int32_t size = setting("ThreadStack", 256);
    const int given = setting("GivenStack", 0);
    if (size <= 0 || (size_t)size > sizeof g_stackArea - 2 * 4096)
        return;
    for (size_t i = 0; i < sizeof g_stackArea; ++i)
        g_stackArea[i] = STACK_MARK;
    unsigned char *stack = g_stackArea + 4096;
    const int32_t lock = ((tovThreadLockCreateFn)g_thread[TOV_THREAD_ENTRY_LOCK_CREATE])();
    const int32_t handle = ((tovThreadCreateFn)g_thread[TOV_THREAD_ENTRY_CREATE])(
        callOnASizedStack, (void *)(intptr_t)lock, NULL, size, given ? stack : NULL);
    if (handle <= 0) {
        say('s', "probe: a stack of ", 'd', size, 's', " bytes is refused with error ", 'd',
            ((tovThreadGetErrorFn)g_thread[TOV_THREAD_ENTRY_GET_ERROR])(), 0);
        return;
    }
    int32_t value = -1;
    ((tovThreadJoinFn)g_thread[TOV_THREAD_ENTRY_JOIN])(handle, &value);
    int intact = 1;
    for (size_t i = 0; i < sizeof g_stackArea; ++i)
        if ((i < 4096 || i >= 4096 + (size_t)size) && g_stackArea[i] != STACK_MARK)
            intact = 0;
    say('s', "probe: a stack of ", 'd', size, 's', " bytes runs the thread to ", 'd', value, 0);
    if (given)
        say('s', "probe: the memory around the given stack is ", 's',
            intact ? "untouched" : "overwritten", 0);
}

/* A file system of the game's own with one file, whose text is its name. */
typedef struct {
    const char *text;
    int64_t position;
} OwnFile;

static OwnFile g_ownFile;

static void *ownOpen(const char *path, const char *mode) {
    (void)mode;
    if (!streq(path, "own.txt") || g_ownFile.text)
        return NULL;
    g_ownFile.text = "own.txt";
    g_ownFile.position = 0;
    return &g_ownFile;
}

static size_t ownRead(void *destination, size_t size, size_t count, void *file) {
    OwnFile *own = (OwnFile *)file;
    size_t n = 0;
    for (char *out = (char *)destination; n < size * count && own->text[own->position]; ++n)
        out[n] = own->text[own->position++];
    return n;
}

static void ownUnused(void) {}

static int32_t ownSeek(void *file, int64_t offset, int32_t origin) {
    ((OwnFile *)file)->position = origin == TOV_FILE_SEEK_START ? offset : 0;
    return 0;
}

static int64_t ownTell(void *file) {
    return ((OwnFile *)file)->position;
}

static void ownClose(void *file) {
    ((OwnFile *)file)->text = NULL;
    say('s', "probe: own file closed", 0);
}

static void *ownListOpen(const char *path) {
    (void)path;
    return NULL;
}

static int32_t ownListNext(void *listing, char *buffer, size_t size) {
    (void)listing, (void)buffer, (void)size;
    return 1;
}

static void ownListClose(void *listing) {
    (void)listing;
}

/* Adds the file system and opens its file, which the game never closes. */
static void openOwnFile(void) {
    static const tovFileUserFS own = {ownOpen,      ownRead,  ownUnused,   ownSeek,
                                      ownTell,      ownClose, ownListOpen, ownListNext,
                                      ownListClose, NULL,     NULL,        {NULL}};
    if (tovFileAddUserFileSys(&own) != TOV_RESULT_SUCCESS) {
        say('s', "probe: own file system refused", 0);
        return;
    }
    char text[8] = {0};
    tovFile *file = tovFileOpen("own.txt", "rb");
    say('s', "probe: own file open ", 'd', file != NULL, 's', " reads ", 'd',
        file ? (int)tovFileRead(text, 1, sizeof text - 1, file) : -1, 0);
}

/* A file in tmp:// and one in a directory there; 1 when both were written. */
static int leaveTemporaryFiles(void) {
    static const char text[] = "left behind by the game";
    tovFileMakeDirectory("tmp://kept");
    int written = 0;
    const char *const paths[] = {"tmp://left.txt", "tmp://kept/deeper.txt"};
    for (size_t i = 0; i < sizeof paths / sizeof paths[0]; ++i) {
        tovFile *file = tovFileOpen(paths[i], "wb");
        if (file && tovFileWrite(text, 1, sizeof text - 1, file) == sizeof text - 1)
            ++written;
        if (file)
            tovFileClose(file);
    }
    return written == 2;
}

/* Removes every file that a listing of tmp:// shows, as a game that clears what it left before,
 * says how many entries the listing held, and leaves a file of its own with a name of its
 * choosing there. */
static void clearTemporaryFiles(void) {
    int entries = 0;
    tovFileList *list = tovFileListDirectory("tmp://");
    char path[96] = "tmp://";
    const size_t prefix = 6;
    while (list &&
           tovFileListNext(list, path + prefix, sizeof path - prefix) == TOV_RESULT_SUCCESS) {
        ++entries;
        tovFileDelete(path);
    }
    if (list)
        tovFileListClose(list);
    say('s', "probe: tmp:// held ", 'd', entries, 's', " entries", 0);
    static const char text[] = "the game's";
    tovFile *file = tovFileOpen("tmp://.tov-run", "wb");
    if (file) {
        tovFileWrite(text, 1, sizeof text - 1, file);
        tovFileClose(file);
    }
}

static volatile int g_button = -1;

static int32_t onButton(void *systemData, void *userData) {
    const tovDialogButtonEvent *event = (const tovDialogButtonEvent *)systemData;
    (void)userData;
    g_button = event->button;
    return 0;
}

/* An alert with count buttons; the button pressed, or none within ten seconds. */
static void askWithButtons(int count) {
    tovWord table[5];
    if (tovExtGet("tovDialog", table, sizeof table) != TOV_RESULT_SUCCESS) {
        say('s', "probe: no dialog extension", 0);
        return;
    }
    ((tovResult(*)(int32_t, tovCallbackFn, void *))table[2])(TOV_DIALOG_CALLBACK_BUTTON, onButton,
                                                             NULL);
    tovDialogAlertInfo info = {"Go on?", "Probe", {"Yes", NULL, NULL}, 1};
    if (count > 1)
        info.buttons[1] = "No";
    if (count > 2)
        info.buttons[2] = "Later";
    ((tovResult(*)(const tovDialogAlertInfo *))table[4])(&info);
    for (uint64_t start = tovTimerGetMs(); g_button < 0 && tovTimerGetMs() - start < 10000;)
        tovDeviceYield(5);
    if (g_button < 0)
        say('s', "probe: no button", 0);
    else
        say('s', "probe: button ", 'd', g_button, 0);
}

int main(void) {
    char text[TOV_CONFIG_STRING_SIZE];
    say('s', "probe: who=", 's',
        tovConfigGetString("PROBE", "Who", text) == TOV_RESULT_SUCCESS ? text : "(none)", 0);
    static const char *const sources[] = {"prepend", "embedded", "tov", "app", "game", "append"};
    char seen[128];
    size_t n = 0;
    seen[0] = '\0';
    for (size_t i = 0; i < sizeof sources / sizeof sources[0]; ++i) {
        char key[32] = "Seen";
        size_t k = 4;
        appendText(key, &k, sizeof key, sources[i]);
        key[k] = '\0';
        if (setting(key, 0)) {
            appendText(seen, &n, sizeof seen, " ");
            appendText(seen, &n, sizeof seen, sources[i]);
            seen[n] = '\0';
        }
    }
    say('s', "probe: seen", 's', seen, 0);

    /* A follow-up executable can't be requested. */
    say('s', "probe: push next ", 'd',
        (int)tovDeviceExecPushNext("rom://next.tov", NULL, NULL, NULL), 0);

    if (setting("ClearTemporary", 0))
        clearTemporaryFiles();
    if (setting("TemporaryFiles", 0))
        say('s', "probe: left files in tmp:// ", 'd', leaveTemporaryFiles(), 0);

    const int code = setting("ExitCode", 0);
    if (tovConfigGetString("PROBE", "Mode", text) != TOV_RESULT_SUCCESS)
        text[0] = '\0';
    if (streq(text, "wait")) {
        say('s', "probe: waiting to be asked to quit", 0);
        while (!tovDeviceCheckQuitRequest())
            tovDeviceYield(5);
        say('s', "probe: asked to quit", 0);
    } else if (streq(text, "ignore")) {
        say('s', "probe: waiting to be asked to quit, to go on all the same", 0);
        while (!tovDeviceCheckQuitRequest())
            tovDeviceYield(5);
        say('s', "probe: asked to quit, going on", 0);
        for (;;)
            tovDeviceYield(5);
    } else if (streq(text, "dialog")) {
        askWithButtons(setting("Buttons", 1));
    } else if (streq(text, "deep")) {
        leaveFromDepth(setting("Depth", 100), code);
    } else if (streq(text, "callback")) {
        tovTimerSetTimer(1, leaveFromTimer, (void *)(intptr_t)code);
        for (uint64_t start = tovTimerGetMs(); tovTimerGetMs() - start < 5000;)
            tovDeviceYield(5);
        say('s', "probe: the timer never fired", 0);
    } else if (streq(text, "threads")) {
        const int threads = setting("Threads", 2);
        startThreads(threads, spin, NULL, 0);
        /* Main ends only once every thread runs, however busy the machine is. */
        for (uint64_t start = tovTimerGetMs();
             __atomic_load_n(&g_threadsRunning, __ATOMIC_SEQ_CST) < threads &&
             tovTimerGetMs() - start < 10000;)
            tovDeviceYield(5);
        if (setting("ExitThroughDevice", 0))
            tovDeviceExit(code);
    } else if (streq(text, "together")) {
        g_leavingThreads = setting("Threads", 4);
        startThreads(g_leavingThreads, leaveTogether, (void *)(intptr_t)code, 0);
        /* The first thread's exit ends the game's entry at its next call. */
        for (;;)
            tovDeviceYield(5);
    } else if (streq(text, "waiting")) {
        leaveWhileThreadsWait(code);
    } else if (streq(text, "pause")) {
        pauseThenLeave(code);
    } else if (streq(text, "stack")) {
        runOnASizedStack();
    } else if (streq(text, "ownfile")) {
        openOwnFile();
        if (setting("ExitThroughDevice", 0))
            leaveFromDepth(setting("Depth", 20), code);
    }
    say('s', "probe: main returns ", 'd', code, 0);
    return code;
}
