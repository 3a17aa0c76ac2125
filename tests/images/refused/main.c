/* The main of the refused images: it uses what each case adds. */
int refusedCase(void);
int main(void) {
    return refusedCase();
}
