/* The shared object the image benchmark compares with: 40,000 pointers into itself, which the
 * dynamic linker rebases when it is loaded (relative relocations, as an image's rebasing entries
 * are), and 300 functions it imports from the benchmark program, each looked up by name. */
/* clang-format off */
#define D10(M, ...) \
    M(__VA_ARGS__##0) M(__VA_ARGS__##1) M(__VA_ARGS__##2) M(__VA_ARGS__##3) M(__VA_ARGS__##4) \
    M(__VA_ARGS__##5) M(__VA_ARGS__##6) M(__VA_ARGS__##7) M(__VA_ARGS__##8) M(__VA_ARGS__##9)
#define D100(M, p) \
    D10(M, p##0) D10(M, p##1) D10(M, p##2) D10(M, p##3) D10(M, p##4) \
    D10(M, p##5) D10(M, p##6) D10(M, p##7) D10(M, p##8) D10(M, p##9)

/* Imports: benchImport000 to benchImport299. */
#define DECLARE(name) extern void name(void);
D100(DECLARE, benchImport0)
D100(DECLARE, benchImport1)
D100(DECLARE, benchImport2)
#define ENTRY(name) name,
void (*const benchImports[])(void) = {
    D100(ENTRY, benchImport0) D100(ENTRY, benchImport1) D100(ENTRY, benchImport2)};

/* 40,000 pointers into the object itself. The cells are not exported, so that no pointer to
 * them needs a symbol looked up. */
static char benchCells[40000];
#define CELL(i) &benchCells[i],
#define C10(i) CELL(i) CELL(i + 1) CELL(i + 2) CELL(i + 3) CELL(i + 4) \
    CELL(i + 5) CELL(i + 6) CELL(i + 7) CELL(i + 8) CELL(i + 9)
#define C100(i) C10(i) C10(i + 10) C10(i + 20) C10(i + 30) C10(i + 40) \
    C10(i + 50) C10(i + 60) C10(i + 70) C10(i + 80) C10(i + 90)
#define C1000(i) C100(i) C100(i + 100) C100(i + 200) C100(i + 300) C100(i + 400) \
    C100(i + 500) C100(i + 600) C100(i + 700) C100(i + 800) C100(i + 900)
#define C10000(i) C1000(i) C1000(i + 1000) C1000(i + 2000) C1000(i + 3000) C1000(i + 4000) \
    C1000(i + 5000) C1000(i + 6000) C1000(i + 7000) C1000(i + 8000) C1000(i + 9000)
char *const benchPointers[] = {C10000(0) C10000(10000) C10000(20000) C10000(30000)};
/* clang-format on */
