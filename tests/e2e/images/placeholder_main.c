/* The placeholder's main is never reached; it keeps the empty-image word in the link. */
extern const unsigned placeholderWord;

int main(void) {
    return (int)placeholderWord;
}
