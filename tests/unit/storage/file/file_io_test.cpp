// Open files: modes, records and handles, text and binary reading, the shared buffer, seeking,
// conflicts and errors.
#include <functional>
#include <vector>

#include "file_fixture.h"

namespace tov::file::test {
namespace {

using FileModes = DriveTree;
using OpenFiles = DriveTree;
using SharedBuffer = DriveTree;

// Handles are small numbers, 1000 to 1031 for the numbered records, not addresses; these two
// helpers turn them to integers and back.
uintptr_t number(tovFile *file) {
    return reinterpret_cast<uintptr_t>(file);
}
tovFile *handle(uintptr_t number) {
    return reinterpret_cast<tovFile *>(number);
}

TEST_F(FileModes, AcceptedModesGiveTheirAccessTranslationAndMarker) {
    struct Case {
        const char *mode;
        int32_t access, translation, noUserFS;
    };
    // "b" sets translation to 1 and "t" leaves it 0. "U" sets the marker. Upper-case "W" works
    // like "w". Extra letters as in "rbMV" and "CwR+b" are accepted, the latter giving the same
    // access as "w+".
    const Case cases[] = {
        {"r", 9, 0, 0},     {"w", 20, 0, 0},   {"a", 50, 0, 0},   {"r+", 25, 0, 0},
        {"w+", 28, 0, 0},   {"a+", 58, 0, 0},  {"rb", 9, 1, 0},   {"rb+", 25, 1, 0},
        {"r+b", 25, 1, 0},  {"wt", 20, 0, 0},  {"W", 20, 0, 0},   {"wU", 20, 0, 1},
        {"a+bU", 58, 1, 1}, {"r+t", 25, 0, 0}, {"rbMV", 9, 1, 0}, {"CwR+b", 28, 1, 0},
    };
    for (const Case &c : cases) {
        // Starting each output at -1 shows that the call writes all three.
        int32_t access = -1, translation = -1, noUserFS = -1;
        EXPECT_EQ(tovFilePathInterpretMode(c.mode, &access, &translation, &noUserFS), 0) << c.mode;
        EXPECT_EQ(access, c.access) << c.mode;
        EXPECT_EQ(translation, c.translation) << c.mode;
        EXPECT_EQ(noUserFS, c.noUserFS) << c.mode;
    }
}

TEST_F(FileModes, MalformedModesFailTheOpenWithError1000) {
    put("ram", "m.txt", "x");
    // Refused: unknown letters, two base modes, an empty mode, a repeated "b" or "U", upper-case
    // "R", and "t" together with "b".
    for (const char *mode : {"x", "rw", "rbx", "", "r+bb", "R", "r+bUU", "rtb+"}) {
        EXPECT_EQ(tovFileOpen("m.txt", mode), nullptr) << mode;
        EXPECT_EQ(error(), TOV_FILE_ERROR_BAD_MODE) << mode;
        EXPECT_EQ(priority(), 2) << mode;
    }
    // A refused mode leaves no record in use: all 32 can still be opened.
    for (int i = 0; i < 32; ++i)
        EXPECT_NE(tovFileOpen("m.txt", "r"), nullptr);
}

TEST_F(OpenFiles, TextModeTurnsCrLfIntoLfAndBinaryKeepsEveryByte) {
    struct Case {
        std::string bytes;
        const char *mode;
        std::string expected;
    };
    // A CR directly before LF is dropped in text mode. A CR at the very end is dropped too ("ab\r"
    // gives "ab"). A CR before any other byte is kept. "\r\r\n" keeps the first CR.
    const Case cases[] = {
        {"a\r\nb", "r", "a\nb"},    {"a\r\nb", "rb", "a\r\nb"}, {"ab\r", "r", "ab"},
        {"ab\r", "rb", "ab\r"},     {"a\rb", "r", "a\rb"},      {"\r\r\n", "r", "\r\n"},
        {"\r\n\r\n", "rt", "\n\n"},
    };
    for (const Case &c : cases) {
        put("ram", "t.txt", c.bytes);
        tovFile *file = tovFileOpen("t.txt", c.mode);
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(readAll(file), c.expected) << c.mode;
        // Reading again by characters after seeking to the start must give the same translated
        // bytes as the block reads.
        ASSERT_EQ(tovFileSeek(file, 0, TOV_FILE_SEEK_START), 0);
        std::string byChar;
        for (int ch; (ch = tovFileGetChar(file)) >= 0;)
            byChar += static_cast<char>(ch);
        EXPECT_EQ(byChar, c.expected) << c.mode;
        EXPECT_EQ(tovFileClose(file), 0);
    }
}

TEST_F(OpenFiles, ThirtyThreeOpensFailWithError2AndHandlesGoRoundRobin) {
    put("ram", "r.txt", "x");
    std::vector<tovFile *> files;
    for (int i = 0; i < 32; ++i)
        files.push_back(tovFileOpen("r.txt", "r"));
    // The 32 records get handles 1000 to 1031 in order; a 33rd open finds no free record.
    EXPECT_EQ(number(files.front()), 1000u);
    EXPECT_EQ(number(files.back()), 1031u);
    EXPECT_EQ(tovFileOpen("r.txt", "r"), nullptr);
    EXPECT_EQ(error(), TOV_FILE_ERROR_NO_FREE_RECORD);
    EXPECT_EQ(priority(), 2);
    for (tovFile *file : files)
        tovFileClose(file);
    // The counter has gone round once: the next opens start at 1000 again and move on even
    // when the slot they left is free.
    tovFile *first = tovFileOpen("r.txt", "r");
    EXPECT_EQ(number(first), 1000u);
    tovFileClose(first);
    // The next open gets 1001 although 1000 was just freed: the counter moves on instead of
    // reusing the lowest free record.
    EXPECT_EQ(number(tovFileOpen("r.txt", "r")), 1001u);
}

TEST_F(OpenFiles, WritersExcludeEveryOtherOpenOfTheSamePath) {
    struct Case {
        const char *firstMode, *secondPath, *secondMode;
        bool allowed;
    };
    // Two readers share a path; any write mode on either side refuses the other with an access
    // error. "C.txt" is refused against "c.txt" opened to append, so paths are compared as the
    // case-ignoring lookup resolves them.
    const Case cases[] = {
        {"r", "c.txt", "r", true},   {"r", "c.txt", "w", false}, {"w", "c.txt", "r", false},
        {"r", "c.txt", "r+", false}, {"r", "C.TXT", "r", true},  {"a", "C.txt", "rb", false},
    };
    for (const Case &c : cases) {
        put("ram", "c.txt", "data");
        tovFile *first = tovFileOpen("c.txt", c.firstMode);
        ASSERT_NE(first, nullptr);
        tovFile *second = tovFileOpen(c.secondPath, c.secondMode);
        EXPECT_EQ(second != nullptr, c.allowed) << c.firstMode << " then " << c.secondMode;
        if (!c.allowed) {
            EXPECT_EQ(error(), TOV_FILE_ERROR_ACCESS);
        }
        tovFileClose(second);
        tovFileClose(first);
    }
}

TEST_F(OpenFiles, AShortReadReturnsWholeElementsAndSetsEndOfFile) {
    put("ram", "s.bin", std::string(38, 'x'));
    tovFile *file = tovFileOpen("s.bin", "rb");
    char buffer[40];
    // 38 bytes hold 9 whole 4-byte elements (36 bytes); the 2 bytes left over are not counted.
    EXPECT_EQ(tovFileRead(buffer, 4, 10, file), 9u);
    EXPECT_EQ(error(), TOV_FILE_ERROR_END_OF_FILE);
    // Reaching the end is recorded at priority 0.
    EXPECT_EQ(priority(), 0);
    EXPECT_EQ(tovFileEOF(file), 1);
    EXPECT_EQ(tovFileSeek(file, 0, TOV_FILE_SEEK_START), 0);
    EXPECT_EQ(tovFileEOF(file), 0);
    // A read that the buffer can still serve is not at the end.
    EXPECT_EQ(tovFileRead(buffer, 1, 2, file), 2u);
    EXPECT_EQ(tovFileEOF(file), 0);
    EXPECT_EQ(error(), 0);
}

TEST_F(OpenFiles, SeeksRefuseNegativeTargetsAndAllowPastTheEnd) {
    struct Case {
        int32_t offset;
        tovFileSeekOrigin origin;
        int32_t result, error, tell;
    };
    // Each case first reads 10 bytes of a 38-byte file. -3 from the end gives 35 and -4 from the
    // current position gives 6. -39 from the end and -11 from the current position would be -1,
    // and origin 3 is no origin: all are refused and the position stays 10.
    const Case cases[] = {
        {-1, TOV_FILE_SEEK_START, 1, TOV_ERROR_BAD_ARGUMENT, 10},
        {100, TOV_FILE_SEEK_START, 0, 0, 100},
        {-3, TOV_FILE_SEEK_END, 0, 0, 35},
        {-39, TOV_FILE_SEEK_END, 1, TOV_ERROR_BAD_ARGUMENT, 10},
        {-4, TOV_FILE_SEEK_CURRENT, 0, 0, 6},
        {-11, TOV_FILE_SEEK_CURRENT, 1, TOV_ERROR_BAD_ARGUMENT, 10},
        {5, 3, 1, TOV_ERROR_BAD_ARGUMENT, 10},
    };
    put("ram", "k.bin", std::string(38, 'k'));
    for (const Case &c : cases) {
        tovFile *file = tovFileOpen("k.bin", "rb");
        char buffer[10];
        tovFileRead(buffer, 1, 10, file);
        EXPECT_EQ(tovFileSeek(file, c.offset, c.origin), c.result) << c.offset;
        EXPECT_EQ(error(), c.error) << c.offset;
        EXPECT_EQ(tovFileTell(file), c.tell) << c.offset;
        tovFileClose(file);
    }
}

TEST_F(OpenFiles, TellAndSizeCountBytesStillInTheBuffer) {
    tovFile *file = tovFileOpen("n.bin", "w+b");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(tovFileWrite("0123456789", 1, 10, file), 10u);
    // Tell and size both count the ten bytes written, whether or not they are still in the buffer.
    EXPECT_EQ(tovFileTell(file), 10);
    EXPECT_EQ(tovFileGetSize(file), 10);
    EXPECT_EQ(tovFileTell(file), 10);
    // The ten bytes are in the native file by now, though the file is still open.
    EXPECT_EQ(contents("ram", "n.bin"), "0123456789");
    // A write of zero elements returns 0 without recording an error.
    EXPECT_EQ(tovFileWrite("x", 1, 0, file), 0u);
    EXPECT_EQ(error(), 0);
}

TEST_F(OpenFiles, ReadOnlyDrivesRefuseWritesAndWriteOpens) {
    put("rom", "ro.txt", "abc");
    tovFile *file = tovFileOpen("rom://ro.txt", "r");
    EXPECT_EQ(tovFileWrite("x", 1, 1, file), 0u);
    EXPECT_EQ(error(), TOV_FILE_ERROR_READ_ONLY);
    EXPECT_EQ(tovFilePutChar('x', file), -1);
    EXPECT_EQ(error(), TOV_FILE_ERROR_READ_ONLY);
    for (const char *mode : {"w", "r+", "a"}) {
        EXPECT_EQ(tovFileOpen("rom://ro.txt", mode), nullptr);
        EXPECT_EQ(error(), TOV_FILE_ERROR_ACCESS);
    }
    EXPECT_EQ(contents("rom", "ro.txt"), "abc");
}

TEST_F(OpenFiles, ReadStringStopsAfterALineFeedOrAFullBuffer) {
    put("ram", "l.txt", "ab\ncd");
    tovFile *file = tovFileOpen("l.txt", "r");
    char buffer[8] = "zzzzzzz";
    // A size of 1 leaves room only for the terminator, so the buffer gets an empty string and is
    // still returned.
    EXPECT_EQ(tovFileReadString(buffer, 1, file), buffer);
    EXPECT_STREQ(buffer, "");
    // Reading stops after the line feed, which is kept; the next call takes "cd" up to the end of
    // the file.
    EXPECT_STREQ(tovFileReadString(buffer, 5, file), "ab\n");
    EXPECT_STREQ(tovFileReadString(buffer, 5, file), "cd");
    EXPECT_EQ(tovFileReadString(buffer, 5, file), nullptr);
    // A size of 0 is a bad argument, recorded at priority 1.
    EXPECT_EQ(tovFileReadString(buffer, 0, file), nullptr);
    EXPECT_EQ(error(), TOV_ERROR_BAD_ARGUMENT);
    EXPECT_EQ(priority(), 1);
}

TEST_F(OpenFiles, BadHandlesAreRefusedWithError1) {
    put("ram", "h.txt", "x");
    tovFile *open = tovFileOpen("h.txt", "r");
    tovFile *closed = tovFileOpen("h.txt", "r");
    tovFileClose(closed);
    char buffer[4];
    const std::function<bool(tovFile *)> calls[] = {
        [&](tovFile *f) { return tovFileRead(buffer, 1, 1, f) == 0; },
        [&](tovFile *f) { return tovFileWrite(buffer, 1, 1, f) == 0; },
        [&](tovFile *f) { return tovFileReadString(buffer, 4, f) == nullptr; },
        [](tovFile *f) { return tovFileGetChar(f) == -1; },
        [](tovFile *f) { return tovFilePutChar('a', f) == -1; },
        [](tovFile *f) { return tovFileEOF(f) == 1; },
        [](tovFile *f) { return tovFileSeek(f, 0, 0) == 1; },
        [](tovFile *f) { return tovFileTell(f) == -1; },
        [](tovFile *f) { return tovFileGetSize(f) == -1; },
        [](tovFile *f) { return tovFileFlush(f) == 1; },
        [](tovFile *f) { return tovFileClose(f) == 1; },
    };
    // Null, 999 below the first handle, 1032 past the last one, and a closed handle are all
    // refused with a bad argument at priority 2; tovFileEOF answers 1 for them.
    for (tovFile *bad : {static_cast<tovFile *>(nullptr), handle(999), handle(1032), closed}) {
        for (const auto &call : calls) {
            EXPECT_TRUE(call(bad)) << number(bad);
            EXPECT_EQ(error(), TOV_ERROR_BAD_ARGUMENT) << number(bad);
            EXPECT_EQ(priority(), 2);
        }
    }
    // A valid handle with a null buffer is refused as well.
    EXPECT_EQ(tovFileRead(nullptr, 1, 1, open), 0u);
    EXPECT_EQ(error(), TOV_ERROR_BAD_ARGUMENT);
}

TEST_F(OpenFiles, LoaderOpensUseTheirOwnRecordWhileItIsFree) {
    // The first open inside the loader bracket takes its own record, which is not one of the
    // numbered handles; the second finds it taken and gets handle 1000.
    tovInternalCallBegin();
    tovFile *own = tovFileOpen("ram://own.txt", "w");
    tovFile *next = tovFileOpen("ram://next.txt", "w");
    tovInternalCallEnd();
    ASSERT_NE(own, nullptr);
    EXPECT_FALSE(number(own) >= 1000 && number(own) < 1032);
    EXPECT_EQ(number(next), 1000u);
    // The loader's record takes no part in the conflict check.
    tovFile *reader = tovFileOpen("ram://own.txt", "r");
    EXPECT_NE(reader, nullptr);
    EXPECT_EQ(tovFileWrite("ab", 1, 2, own), 2u);
    EXPECT_EQ(tovFileClose(own), 0);
    // Once closed, the loader's record is refused like any bad handle.
    EXPECT_EQ(tovFileTell(own), -1);
    EXPECT_EQ(error(), TOV_ERROR_BAD_ARGUMENT);
    EXPECT_EQ(contents("ram", "own.txt"), "ab");
}

TEST_F(OpenFiles, MemoryFilesReadSeekAndWriteInPlaceWithinTheirSize) {
    char data[] = "0123456789";
    tovFile *file = tovFileOpenFromMemory(data, 10);
    ASSERT_NE(file, nullptr);
    char buffer[16] = {};
    // Asking for 16 bytes of a 10-byte memory file gives 10 and sets end of file.
    EXPECT_EQ(tovFileRead(buffer, 1, 16, file), 10u);
    EXPECT_EQ(tovFileEOF(file), 1);
    EXPECT_EQ(tovFileSeek(file, -3, TOV_FILE_SEEK_END), 0);
    EXPECT_EQ(tovFileRead(buffer, 1, 3, file), 3u);
    EXPECT_EQ(std::string(buffer, 3), "789");
    // A seek past the end stops at the memory's size: tell is 10.
    EXPECT_EQ(tovFileSeek(file, 20, TOV_FILE_SEEK_START), 0);
    EXPECT_EQ(tovFileTell(file), 10);
    tovFileSeek(file, 8, TOV_FILE_SEEK_START);
    // A write that would pass the end is refused whole: nothing is written and the position stays
    // 8, so the next two bytes fill offsets 8 and 9.
    EXPECT_EQ(tovFileWrite("abcd", 1, 4, file), 0u);
    EXPECT_EQ(error(), TOV_FILE_ERROR_SHORT_WRITE);
    EXPECT_EQ(tovFileWrite("ab", 1, 2, file), 2u);
    EXPECT_EQ(std::string(data), "01234567ab");
    EXPECT_EQ(tovFileClose(file), 0);
    EXPECT_EQ(tovFileOpenFromMemory(nullptr, 4), nullptr);
    EXPECT_EQ(error(), TOV_ERROR_BAD_ARGUMENT);
}

TEST_F(OpenFiles, OpeningBeforeTheModuleStartsFailsWithError5) {
    tovFileTerminate();
    EXPECT_EQ(tovFileOpen("ram://x", "r"), nullptr);
    EXPECT_EQ(error(), TOV_ERROR_NOT_INITIALISED);
    // Starts the module again so the fixture's teardown terminates a started module.
    ASSERT_EQ(tovFileInit(), 0);
}

// Mixed reads, writes and seeks on one file, checked step by step against a plain model of
// its bytes: nothing written may be lost or read back from the wrong place.
struct Step {
    char op; // r read n, w write n, s seek to n, t tell, f flush, z size
    // The count to read or write, or the seek target; steps t, f and z ignore it.
    int32_t n;
};
struct Mixed {
    const char *name;
    // Length of the file the case starts with.
    size_t size;
    std::vector<Step> steps;
};

TEST_F(SharedBuffer, MixedReadsAndWritesKeepEveryByte) {
    const Mixed cases[] = {
        {"read, write and read inside the buffer",
         20,
         {{'r', 3}, {'w', 2}, {'r', 1}, {'t', 0}, {'f', 0}, {'t', 0}}},
        {"a read past bytes just written", 20, {{'r', 3}, {'w', 2}, {'r', 16}, {'t', 0}}},
        {"a read right after a write", 2000, {{'w', 10}, {'r', 5}, {'t', 0}}},
        {"a write across the end of the area", 2000, {{'r', 500}, {'w', 20}, {'r', 10}, {'t', 0}}},
        {"large and small transfers",
         3000,
         {{'w', 100}, {'r', 600}, {'w', 700}, {'r', 50}, {'s', 0}, {'r', 3000}}},
        {"writing past the end", 10, {{'r', 10}, {'w', 5}, {'t', 0}, {'z', 0}, {'r', 1}}},
        {"seeks between small writes",
         100,
         {{'w', 3}, {'s', 50}, {'w', 3}, {'s', 1}, {'r', 4}, {'w', 1}, {'s', 48}, {'r', 8}}},
    };
    for (const Mixed &c : cases) {
        std::string model(c.size, '\0');
        // The starting bytes cycle through the letters, so any byte read from the wrong place
        // shows.
        for (size_t i = 0; i < c.size; ++i)
            model[i] = static_cast<char>('a' + i % 26);
        put("ram", "mix.bin", model);
        tovFile *file = tovFileOpen("mix.bin", "r+b");
        ASSERT_NE(file, nullptr) << c.name;
        size_t at = 0;
        // Written bytes cycle through the digits, so they can never be mistaken for starting
        // letters.
        char next = '0';
        for (const Step &step : c.steps) {
            std::string bytes;
            switch (step.op) {
            case 'r': {
                bytes.resize(step.n);
                uint32_t got = tovFileRead(bytes.data(), 1, step.n, file);
                bytes.resize(got);
                // A read near the end expects only what is left: in "a read past bytes just
                // written" the 16-byte read at 5 of a 20-byte file expects 15 bytes.
                std::string expected = at < model.size() ? model.substr(at, step.n) : "";
                EXPECT_EQ(bytes, expected) << c.name << ": read " << step.n << " at " << at;
                // The model moves on by the bytes actually expected, not by the count asked for.
                at += expected.size();
                break;
            }
            case 'w':
                for (int i = 0; i < step.n; ++i, next = next == '9' ? '0' : next + 1)
                    bytes += next;
                EXPECT_EQ(tovFileWrite(bytes.data(), 1, step.n, file),
                          static_cast<uint32_t>(step.n))
                    << c.name;
                // A write reaching past the end grows the model with the file: in "writing past
                // the end" five bytes written at 10 make the size 15.
                if (model.size() < at + bytes.size())
                    model.resize(at + bytes.size());
                model.replace(at, bytes.size(), bytes);
                at += bytes.size();
                break;
            case 's':
                EXPECT_EQ(tovFileSeek(file, step.n, TOV_FILE_SEEK_START), 0) << c.name;
                at = step.n;
                break;
            case 't':
                EXPECT_EQ(tovFileTell(file), static_cast<int32_t>(at)) << c.name;
                break;
            case 'f':
                EXPECT_EQ(tovFileFlush(file), 0) << c.name;
                break;
            case 'z':
                EXPECT_EQ(tovFileGetSize(file), static_cast<int32_t>(model.size())) << c.name;
                break;
            }
        }
        EXPECT_EQ(tovFileClose(file), 0) << c.name;
        // After closing, the native file must match the model byte for byte.
        EXPECT_EQ(contents("ram", "mix.bin"), model) << c.name;
    }
}

TEST_F(SharedBuffer, AppendedBytesGoToTheEndWhateverWasReadBefore) {
    put("ram", "app.txt", "0123456789");
    tovFile *file = tovFileOpen("app.txt", "a+b");
    char buffer[3];
    EXPECT_EQ(tovFileRead(buffer, 1, 3, file), 3u);
    // In append mode the write goes to the end, at 10, not after the three bytes read, so tell is
    // 10 + 2 = 12.
    EXPECT_EQ(tovFileWrite("XY", 1, 2, file), 2u);
    EXPECT_EQ(tovFileTell(file), 12);
    EXPECT_EQ(tovFileClose(file), 0);
    EXPECT_EQ(contents("ram", "app.txt"), "0123456789XY");
}

TEST_F(SharedBuffer, FilesTakingTurnsGiveTheirBytesBackFirst) {
    put("ram", "in.txt", std::string(600, 'i'));
    tovFile *a = tovFileOpen("a.txt", "w");
    tovFile *b = tovFileOpen("b.txt", "w");
    tovFile *in = tovFileOpen("in.txt", "r");
    std::string expectA, expectB, read;
    char byte;
    // Odd rounds write to a, even rounds to b, in chunks of 1 to 7 bytes, while each round reads
    // one byte of in. The three files keep taking the shared buffer from each other, and every
    // byte written or read must still come out in order.
    for (int i = 0; i < 300; ++i) {
        std::string chunk(1 + i % 7, static_cast<char>('A' + i % 26));
        tovFileWrite(chunk.data(), 1, chunk.size(), (i % 2) ? a : b);
        ((i % 2) ? expectA : expectB) += chunk;
        if (tovFileRead(&byte, 1, 1, in) == 1)
            read += byte;
    }
    EXPECT_EQ(tovFileClose(a), 0);
    EXPECT_EQ(tovFileClose(b), 0);
    EXPECT_EQ(contents("ram", "a.txt"), expectA);
    EXPECT_EQ(contents("ram", "b.txt"), expectB);
    EXPECT_EQ(read, std::string(300, 'i'));
}

} // namespace
} // namespace tov::file::test
