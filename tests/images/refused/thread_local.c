/* Thread-local storage has no place in an image. */
__thread int perThread;
int refusedCase(void) {
    return perThread;
}
