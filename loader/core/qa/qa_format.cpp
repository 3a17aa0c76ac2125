// Formatted output into memory buffers and formatted input from texts, for loader code only.
// Where these differ from the C library's printf and scanf family, the rules here hold.
#include "qa/qa.h"

#include <atomic>
#include <cfloat>
#include <climits>

#include "memory/memory.h"
#include "qa/qa_format_seam.h"

namespace tov::qa {
namespace {

// Printed in place of a null text pointer, for narrow and wide texts alike, and cut by a precision
// like any other text.
constexpr char kNullText[] = "<NULL>";
// Digit characters for every base up to 36; writeNumber picks one set by kLarge, and index 33 is
// the 'x' or 'X' of a hexadecimal prefix.
constexpr char kLowerDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
constexpr char kUpperDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";

// "00" "01" ... "99": two decimal digits per division.
struct DigitPairs {
    // Entries 2*i and 2*i+1 hold the tens and units digit of i, so 42 is found at text[84] and
    // text[85] as "42".
    char text[200];
    constexpr DigitPairs() : text() {
        for (int i = 0; i < 100; ++i) {
            text[2 * i] = char('0' + i / 10);
            text[2 * i + 1] = char('0' + i % 10);
        }
    }
};
constexpr DigitPairs kDigitPairs;

inline bool isDigit(unsigned c) {
    // The subtraction is unsigned, so a character below '0' wraps to a large value and one
    // comparison checks both ends; kEnd and kBad, converted to unsigned, are never digits.
    return c - '0' < 10u;
}
inline bool isSpace(int c) {
    // A blank or one of the control characters 9 to 13 (tab, line feed, vertical tab, form feed,
    // carriage return), the set isspace gives in the C locale.
    return c == ' ' || (c >= 9 && c <= 13);
}

// Reads decimal digits of a format, saturating instead of overflowing.
int readDecimal(const unsigned char *&p) {
    // The 64-bit accumulator holds at most INT_MAX*10+9 before clamping, so it cannot overflow
    // however many digits follow; the pointer still moves past all of them, so "99999999999d"
    // gives INT_MAX and leaves p on 'd'.
    int64_t value = 0;
    while (isDigit(*p)) {
        value = value * 10 + (*p++ - '0');
        if (value > INT_MAX)
            value = INT_MAX;
    }
    return int(value);
}

// Wrapping the va_list lets helpers take it by reference, so every va_arg in a helper advances the
// one list that the whole run shares; a bare va_list may be an array type that decays when passed.
struct Arguments {
    va_list list;
};

// ---------------------------------------------------------------------------------------------
// Output

// The output state of a record, kept in registers while a format runs. An unbounded record
// gets the largest limit, so both kinds share one test per character.
struct Sink {
    char *cur;
    uint32_t count;
    uint32_t limit;

    // A bounded record limits count to its size; count starts from what the record already holds,
    // so the limit covers earlier output too.
    explicit Sink(const InternalFile *record)
        : cur(record->cur), count(record->count),
          limit(record->kind == QA_FILE_BOUNDED ? record->size : UINT32_MAX) {}
    // Must run after formatting, otherwise the record keeps its old position and count.
    void close(InternalFile *record) const {
        record->cur = cur;
        record->count = count;
    }
    // Zero once the limit is reached, which makes write and fill drop the rest.
    size_t room() const { return count < limit ? limit - count : 0; }

    // Characters past the limit are dropped and not counted, so count never exceeds limit.
    void put(char c) {
        if (count < limit) {
            *cur++ = c;
            ++count;
        }
    }
    // A text longer than the room is cut, not rejected; count grows only by what was copied.
    void write(const char *text, size_t n) {
        size_t r = room();
        if (n > r)
            n = r;
        __builtin_memcpy(cur, text, n);
        cur += n;
        count += uint32_t(n);
    }
    // Zero or negative counts write nothing, so callers may pass a width minus a longer length
    // unchecked; a count larger than the room is cut to the room.
    void fill(char c, int64_t n) {
        if (n <= 0)
            return;
        size_t k = room();
        if (uint64_t(n) < k)
            k = size_t(n);
        __builtin_memset(cur, c, k);
        cur += k;
        count += uint32_t(k);
    }
};

// Writes the digits of value backwards ending at end; returns the first digit.
char *toDigits(char *end, uint64_t value, int base, const char *digitSet) {
    // The caller's buffer must hold every digit before end; 64 bytes covers the 64 binary digits
    // of the largest value.
    char *p = end;
    switch (base) {
    // Two digits per division from the pair table: 1234 writes "34", then 12 is at least 10 and
    // writes "12", giving "1234".
    case 10:
        while (value >= 100) {
            unsigned pair = unsigned(value % 100) * 2;
            value /= 100;
            p -= 2;
            p[0] = kDigitPairs.text[pair];
            p[1] = kDigitPairs.text[pair + 1];
        }
        // Zero reaches here and writes the single digit "0", so every base writes at least one
        // digit.
        if (value >= 10) {
            p -= 2;
            p[0] = kDigitPairs.text[value * 2];
            p[1] = kDigitPairs.text[value * 2 + 1];
        } else {
            *--p = char('0' + value);
        }
        break;
    // Bases 16, 8 and 2 use masks and shifts instead of division; octal and binary digits are
    // below 10 and need no table.
    case 16:
        do {
            *--p = digitSet[value & 15];
            value >>= 4;
        } while (value);
        break;
    case 8:
        do {
            *--p = char('0' + (value & 7));
            value >>= 3;
        } while (value);
        break;
    case 2:
        do {
            *--p = char('0' + (value & 1));
            value >>= 1;
        } while (value);
        break;
    // Any other base from writeNumber, up to 36, takes its digits from the chosen set.
    default:
        do {
            *--p = digitSet[value % unsigned(base)];
            value /= unsigned(base);
        } while (value);
    }
    return p;
}

void writeNumber(Sink &out, uint64_t value, int base, int width, int precision, unsigned flags) {
    // A base outside 2 to 36 writes nothing at all, not even padding.
    if (base < 2 || base > 36)
        return;
    // Left justification puts blanks after the digits, so zero padding is dropped.
    if (flags & kLeft)
        flags &= ~kZeroPad;
    const char *digitSet = (flags & kLarge) ? kUpperDigits : kLowerDigits;
    // 64-bit so that extreme widths and precisions cannot overflow.
    int64_t room = width;
    char sign = 0;
    // The test reads value as a signed 64-bit number, so signed callers must pass it
    // sign-extended; 0 - value turns INT64_MIN into 2^63 without overflow.
    if (flags & kSigned) {
        if (int64_t(value) < 0) {
            sign = '-';
            value = 0 - value;
        } else if (flags & kPlus) {
            sign = '+';
        } else if (flags & kSpace) {
            sign = ' ';
        }
        if (sign)
            --room;
    }
    // The '#' form prefixes "0x" or "0X" for hexadecimal and "0" for octal, even for the value
    // zero; other bases ignore it.
    const bool special = (flags & kSpecial) && (base == 16 || base == 8);
    if (special)
        room -= base == 16 ? 2 : 1;

    char digits[64];
    char *end = digits + sizeof digits;
    char *first = toDigits(end, value, base, digitSet);
    const int64_t n = end - first;
    // A precision longer than the digits becomes leading zeros, but a precision of zero still
    // prints the "0" that toDigits always writes.
    const int64_t minimum = precision > n ? precision : n;
    room -= minimum;

    // Leftover width is spent as blanks before the sign, zeros after sign and prefix, or blanks
    // after the digits. With value 42, width 8, precision 4 and a '+' sign, room is 8-1-4 = 3 and
    // the result is "   +0042".
    if (!(flags & (kZeroPad | kLeft)) && room > 0) {
        out.fill(' ', room);
        room = 0;
    }
    if (sign)
        out.put(sign);
    if (special) {
        out.put('0');
        if (base == 16)
            out.put(digitSet[33]); // 'x' or 'X'
    }
    // Zero padding goes here, after sign and prefix: -42 with width 6 and the '0' flag gives room
    // 6-1-2 = 3 and prints "-00042".
    if (!(flags & kLeft) && room > 0) {
        out.fill((flags & kZeroPad) ? '0' : ' ', room);
        room = 0;
    }
    out.fill('0', minimum - n);
    out.write(first, size_t(n));
    // Room is already zero unless the text is left-justified, so this fills only after
    // left-justified digits.
    out.fill(' ', room);
}

// Blanks fill the width before the text, or after it when left-justified.
void writePadded(Sink &out, const char *text, size_t n, int width, unsigned flags) {
    // A text wider than the width gives a negative pad, which fill ignores.
    const int64_t pad = int64_t(width) - int64_t(n);
    if (!(flags & kLeft))
        out.fill(' ', pad);
    out.write(text, n);
    if (flags & kLeft)
        out.fill(' ', pad);
}

void writeText(Sink &out, const char *text, int width, int precision, unsigned flags) {
    if (!text)
        text = kNullText;
    size_t n = 0;
    // A negative precision reads up to the terminator; otherwise no more than precision characters
    // are read, so the text needs no terminator within that many.
    if (precision < 0) {
        while (text[n])
            ++n;
    } else {
        while (n < size_t(precision) && text[n])
            ++n;
    }
    writePadded(out, text, n, width, flags);
}

// A text of 16-bit characters, each written as its low 8 bits.
void writeWideText(Sink &out, const char16_t *text, int width, int precision, unsigned flags) {
    if (!text) {
        // A null wide text prints the same "<NULL>" as a null narrow one.
        writeText(out, nullptr, width, precision, flags);
        return;
    }
    size_t n = 0;
    while ((precision < 0 || n < size_t(precision)) && text[n])
        ++n;
    const int64_t pad = int64_t(width) - int64_t(n);
    if (!(flags & kLeft))
        out.fill(' ', pad);
    for (size_t i = 0; i < n; ++i)
        out.put(char(text[i] & 0xFF));
    if (flags & kLeft)
        out.fill(' ', pad);
}

// "0x" and then at least eight digits unless a width is given; the width counts the digits.
void writePointer(Sink &out, uintptr_t value, int width, int precision, unsigned flags) {
    out.put('0');
    out.put('x');
    // With no width the digits are zero-padded to eight, so 0x1234 prints as "0x00001234"; a given
    // width pads with blanks after "0x" unless '0' is also set.
    if (width < 0) {
        width = 8;
        flags |= kZeroPad;
    }
    // The prefix is already written: the special form would repeat it.
    writeNumber(out, value, 16, width, precision, flags & ~(kSpecial | kLarge));
}

// Simple fixed form: the fraction is truncated to at most four digits, in double arithmetic
// in this order, so the inexact subtractions show (0.125 gives 0.1249).
void writeFixed(Sink &out, double value) {
    if (value < 0) {
        out.put('-');
        value = -value;
    }
    // Values past the 32-bit range print the nearest limit, NaN prints 0; neither has a
    // fraction.
    if (!(value < 2147483648.0)) {
        writeNumber(out, value == value ? uint64_t(INT32_MAX) : 0, 10, 0, 1, 0);
        return;
    }
    // The conversion truncates toward zero, so 2.75 gives whole part 2 and fraction 0.75.
    const int32_t whole = int32_t(value);
    writeNumber(out, uint64_t(whole), 10, 0, 1, 0);
    double fraction = value - whole;
    // Whole numbers print no point: 3.0 gives "3".
    if (fraction == 0)
        return;
    out.put('.');
    // The scale runs 10, 100, 1000, 10000, one digit each; 2.5 prints "2.5" because 0.5 - 5/10 is
    // exactly zero and ends the loop.
    for (double scale = 10; scale <= 10000; scale *= 10) {
        int digit = int(fraction * scale);
        // Rounding of the product can reach 10 just below a whole number.
        if (digit > 9)
            digit = 9;
        if (digit < 0)
            digit = 0;
        out.put(char('0' + digit));
        // Subtracting digit / scale leaves only the part not yet printed, so the next larger scale
        // yields the next digit.
        fraction = fraction - digit / scale;
        if (fraction == 0)
            break;
    }
}

// The letters that may follow a 'Z' qualifier; before any other letter 'Z' is itself taken as the
// conversion and printed as "%Z".
inline bool isSizedTarget(unsigned char c) {
    return c == 'b' || c == 'd' || c == 'i' || c == 'o' || c == 'u' || c == 'x' || c == 'X';
}

// Copies each run of plain text with one write and parses each '%' as flags, width, precision,
// qualifier and conversion, in that fixed order; arguments are taken from args in order of
// appearance.
void formatTo(Sink &out, const char *format, Arguments &args) {
    const unsigned char *p = reinterpret_cast<const unsigned char *>(format);
    for (;;) {
        const unsigned char *run = p;
        while (*p != '%' && *p)
            ++p;
        if (p != run)
            out.write(reinterpret_cast<const char *>(run), size_t(p - run));
        if (!*p)
            return;
        ++p;

        unsigned flags = 0;
        // Flags may repeat and come in any order; each only sets its bit.
        for (;; ++p) {
            switch (*p) {
            case '-':
                flags |= kLeft;
                continue;
            case '+':
                flags |= kPlus;
                continue;
            case ' ':
                flags |= kSpace;
                continue;
            case '#':
                flags |= kSpecial;
                continue;
            case '0':
                flags |= kZeroPad;
                continue;
            }
            break;
        }

        int width = -1;
        if (isDigit(*p)) {
            width = readDecimal(p);
        } else if (*p == '*') {
            ++p;
            int given = va_arg(args.list, int);
            if (given < 0) {
                flags |= kLeft;
                given = given == INT_MIN ? INT_MAX : -given;
            }
            width = given;
        }

        int precision = -1;
        // A point with no digits or star means precision 0; a negative starred precision also
        // becomes 0.
        if (*p == '.') {
            ++p;
            if (isDigit(*p)) {
                precision = readDecimal(p);
            } else if (*p == '*') {
                ++p;
                int given = va_arg(args.list, int);
                precision = given < 0 ? 0 : given;
            } else {
                precision = 0;
            }
        }

        // At most one qualifier letter is taken; 'I' counts only as "I64", and 'Z' only before a
        // numeric conversion letter.
        unsigned char qualifier = 0;
        switch (*p) {
        case 'h':
        case 'l':
        case 'L':
        case 'w':
            qualifier = *p++;
            break;
        case 'I':
            if (p[1] == '6' && p[2] == '4') {
                qualifier = 'I';
                p += 3;
            }
            break;
        case 'Z':
            if (isSizedTarget(p[1])) {
                qualifier = 'Z';
                ++p;
            }
            break;
        }
        // Only 'L', "I64" or a qualifier followed by 'l' read 64 bits: "%lld" and "%Ld" take a
        // 64-bit argument while "%ld" takes an int.
        bool longLong = qualifier == 'L' || qualifier == 'I';
        if (qualifier && *p == 'l') {
            longLong = true;
            ++p;
        }

        const unsigned char conversion = *p;
        // A format ending inside a directive prints a lone '%' and stops; nothing else of that
        // directive is output.
        if (!conversion) {
            out.put('%');
            return;
        }
        ++p;

        int base = 10;
        switch (conversion) {
        case 'd':
        case 'i':
            flags |= kSigned;
            break;
        case 'u':
            break;
        case 'o':
            base = 8;
            break;
        case 'X':
            flags |= kLarge;
            base = 16;
            break;
        case 'x':
            base = 16;
            break;
        case 'b':
            base = 2;
            break;
        // Both take an int argument and print its low byte, padded like a one-character text.
        case 'c':
        case 'C': {
            const char c = char(va_arg(args.list, int));
            writePadded(out, &c, 1, width, flags);
            continue;
        }
        // 'l' or 'w' select 16-bit text for 's', while 'S' is 16-bit unless 'h' selects narrow
        // text.
        case 's':
            if (qualifier == 'l' || qualifier == 'w')
                writeWideText(out, va_arg(args.list, const char16_t *), width, precision, flags);
            else
                writeText(out, va_arg(args.list, const char *), width, precision, flags);
            continue;
        case 'S':
            if (qualifier == 'h')
                writeText(out, va_arg(args.list, const char *), width, precision, flags);
            else
                writeWideText(out, va_arg(args.list, const char16_t *), width, precision, flags);
            continue;
        case 'p':
        case 'e':
        case 'E':
        case 'g':
        case 'G':
            // Each of these letters consumes one pointer-sized argument and prints it in the "0x"
            // pointer form.
            writePointer(out, uintptr_t(va_arg(args.list, void *)), width, precision, flags);
            continue;
        case 'f':
            // Takes one double; the width, precision and flags parsed above are not passed on.
            writeFixed(out, va_arg(args.list, double));
            continue;
        case 'n':
            *va_arg(args.list, int *) = 0;
            continue;
        case '%':
            out.put('%');
            continue;
        // An unknown conversion takes no argument and echoes '%' and its letter, dropping any
        // flags, width or precision, so "%5q" prints "%q".
        default:
            out.put('%');
            out.put(char(conversion));
            continue;
        }

        uint64_t value;
        // A 32-bit signed argument is sign-extended so writeNumber sees it negative; unsigned ones
        // are zero-extended, so "%x" of -1 prints "ffffffff" and "%llx" of -1LL prints sixteen
        // 'f's.
        if (longLong)
            value = va_arg(args.list, unsigned long long);
        else if (flags & kSigned)
            value = uint64_t(int64_t(va_arg(args.list, int)));
        else
            value = va_arg(args.list, unsigned int);
        writeNumber(out, value, base, width, precision, flags);
    }
}

// ---------------------------------------------------------------------------------------------
// Input

constexpr int kEnd = -1; // the end of the input
// Both markers are negative, so unget ignores them and no byte value from 0 to 255 can be taken
// for either.
constexpr int kBad = -2; // a malformed UTF-8 sequence
// At most this many characters of a number are kept; later ones are still read but not stored.
constexpr int kCollectLimit = 255;
// First allocation for the 'a' flag, counted in elements: 100 bytes for narrow text, 400 for wide.
constexpr size_t kAllocChars = 100;

// Null selects tovReallocLoader; setScanReallocForTest may replace it, and only the pointer itself
// passes through the atomic.
std::atomic<ScanRealloc> g_scanRealloc{nullptr};

// Only growth of 'a' buffers goes through the replaceable function; the first allocation in
// TextSink::open calls tovMallocLoader directly.
void *growBlock(void *block, size_t size) {
    ScanRealloc function = g_scanRealloc.load(std::memory_order_relaxed);
    return function ? function(block, size) : tovReallocLoader(block, size);
}

enum class Size { None, Short, Long, LongLong };

struct Directive {
    bool suppress = false;
    // Set by the ' flag: a decimal integer, or the part of a float before its point, may then
    // contain commas.
    bool commas = false;
    // Set by the 'a' letter: text conversions allocate their own buffer and store its address
    // through a void** argument.
    bool allocate = false;
    Size size = Size::None;
    int64_t width = 0; // 0: no limit
};

// The text being read and the input characters taken from it.
class Input {
  public:
    // A saved position of cursor, pending pushback and taken count, restored together by reset so
    // a read of several bytes can be undone as a whole.
    struct Mark {
        char *cur;
        int32_t pushback;
        int taken;
    };

    explicit Input(InternalFile *record) : record_(record) {}

    // A pushed-back character comes first, else the next byte; a zero byte ends the input without
    // advancing, so later calls keep returning kEnd, and taken_ grows only for characters actually
    // returned.
    int get() {
        int c = record_->pushback;
        if (c != -1) {
            record_->pushback = -1;
        } else {
            c = static_cast<unsigned char>(*record_->cur);
            if (!c)
                return kEnd;
            ++record_->cur;
        }
        ++taken_;
        return c;
    }
    // The record holds one pushed-back character, so a second unget before get replaces the first;
    // kEnd and kBad are ignored, which keeps the taken count right.
    void unget(int c) {
        if (c < 0)
            return;
        record_->pushback = c;
        --taken_;
    }
    Mark mark() const { return {record_->cur, record_->pushback, taken_}; }
    void reset(const Mark &m) {
        record_->cur = m.cur;
        record_->pushback = m.pushback;
        taken_ = m.taken;
    }
    // Characters consumed so far minus those given back; %n stores this.
    int taken() const { return taken_; }

    // One UTF-8 character: its value, kEnd, or kBad.
    int getUtf8() {
        int c = get();
        // kEnd is negative, so it returns here unchanged along with plain ASCII.
        if (c < 0x80)
            return c;
        // A continuation byte cannot start a character, and 0xFE and 0xFF start none.
        if ((c & 0xC0) == 0x80 || c >= 0xFE)
            return kBad;
        // The lead byte gives the number of continuation bytes: 0xC0-0xDF one, 0xE0-0xEF two,
        // 0xF0-0xF7 three, 0xF8-0xFB four, 0xFC-0xFD five.
        const int more = c >= 0xFC ? 5 : c >= 0xF8 ? 4 : c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : 1;
        // The mask keeps the payload bits of the lead byte: 0x1F for one continuation, 0x0F for
        // two. E2 82 AC gives 2, then 2<<6|2 = 130, then 130<<6|0x2C = 0x20AC.
        uint32_t value = uint32_t(c) & (0x7Fu >> (more + 1));
        for (int i = 0; i < more; ++i) {
            int next = get();
            if (next < 0 || (next & 0xC0) != 0x80)
                return kBad;
            value = value << 6 | uint32_t(next & 0x3F);
        }
        return int(value);
    }
    // Wide conversions decode UTF-8; narrow ones take single bytes.
    int getChar(bool wide) { return wide ? getUtf8() : get(); }

  private:
    InternalFile *record_;
    int taken_ = 0;
};

// Where a text conversion stores its characters: the caller's buffer, a buffer grown for the
// 'a' flag, or nowhere when suppressed.
class TextSink {
  public:
    // A width of 0 never equals a length reached after a put, so it means no limit.
    TextSink(bool wide, size_t width) : wide_(wide), width_(width) {}

    // Takes the destination argument; false ends the scan.
    bool open(const Directive &d, Arguments &args) {
        // Suppressed conversions take no argument; buffer_ stays null and put only counts.
        if (d.suppress)
            return true;
        if (!d.allocate) {
            buffer_ = va_arg(args.list, void *);
            return true;
        }
        // The 'a' form stores the new buffer through the slot at once, so the caller holds it even
        // if the scan stops later.
        slot_ = va_arg(args.list, void **);
        if (!slot_)
            return false;
        buffer_ = tovMallocLoader(kAllocChars * elementSize());
        *slot_ = buffer_;
        capacity_ = kAllocChars;
        return buffer_ != nullptr;
    }

    // False when an allocated buffer could not grow: the text is then cut and terminated.
    bool put(uint32_t c) {
        if (buffer_)
            set(length_, c);
        ++length_;
        // Reaching the capacity grows the buffer at once, so an allocated buffer always keeps a
        // slot for the terminator: the 100th character makes it grow to 200.
        if (slot_ && length_ == capacity_)
            return grow();
        return true;
    }
    bool full() const { return length_ == width_; }
    size_t length() const { return length_; }
    void terminate() {
        if (buffer_)
            set(length_, 0);
    }
    // An allocated buffer of a conversion that did not complete is released.
    void discard() {
        // Only an allocated buffer is freed and its slot cleared; a caller's buffer keeps what was
        // written, unterminated.
        if (slot_) {
            tovFreeLoader(buffer_);
            *slot_ = nullptr;
        }
    }

  private:
    // Wide text is stored as 32-bit values, narrow text as one byte per character holding the low
    // 8 bits.
    size_t elementSize() const { return wide_ ? sizeof(uint32_t) : 1; }
    void set(size_t i, uint32_t c) {
        if (wide_)
            static_cast<uint32_t *>(buffer_)[i] = c;
        else
            static_cast<char *>(buffer_)[i] = char(c);
    }
    bool grow() {
        // Doubling is tried first; when that fails, one more element is tried, so a tight
        // allocation can still take one character.
        size_t capacity = capacity_ * 2;
        void *block = growBlock(buffer_, capacity * elementSize());
        if (!block) {
            capacity = capacity_ + 1;
            block = growBlock(buffer_, capacity * elementSize());
        }
        // When both fail, the old buffer is kept and its last slot gets the terminator,
        // overwriting the character just stored, so the text ends at capacity minus one.
        if (!block) {
            set(capacity_ - 1, 0);
            return false;
        }
        buffer_ = block;
        *slot_ = block;
        capacity_ = capacity;
        return true;
    }

    bool wide_;
    size_t width_;
    void *buffer_ = nullptr;
    // Non-null only for the 'a' form; it decides which buffers grow and which discard frees.
    void **slot_ = nullptr;
    size_t capacity_ = 0;
    size_t length_ = 0;
};

// Digits collected for a number conversion; at most kCollectLimit are kept.
struct NumberText {
    char text[kCollectLimit + 1];
    int length = 0;

    // Characters past the limit are dropped silently; the caller still consumes them from the
    // input.
    void collect(int c) {
        if (length < kCollectLimit)
            text[length++] = char(c);
    }
    // The array has one byte beyond the limit, so the terminator always fits.
    const char *close() {
        text[length] = 0;
        return text;
    }
};

// Value of collected digits for a 64-bit destination: wraps like the 32-bit conversions.
uint64_t convert64(const char *text, int base) {
    bool negative = false;
    if (*text == '+' || *text == '-')
        negative = *text++ == '-';
    uint64_t value = 0;
    for (;; ++text) {
        unsigned c = static_cast<unsigned char>(*text);
        unsigned digit;
        // c | 0x20 folds upper-case letters to lower case, so 'A' to 'F' and 'a' to 'f' both give
        // 10 to 15.
        if (isDigit(c))
            digit = c - '0';
        else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f')
            digit = (c | 0x20) - 'a' + 10;
        else
            break;
        // Multiplication wraps modulo 2^64, so overlong numbers keep their low 64 bits; a minus
        // sign negates the same way, so "-5" gives 2^64 - 5, which storeInteger writes as -5.
        value = value * unsigned(base) + digit;
    }
    return negative ? 0 - value : value;
}

// Owns a copy of the argument list and walks a format against one Input; stored_ counts
// conversions actually written to arguments and is what run returns.
class Scanner {
  public:
    Scanner(InternalFile *record, va_list arguments) : in_(record) {
        // The copy lets the scanner consume arguments apart from the caller's list; the destructor
        // ends it.
        va_copy(args_.list, arguments);
    }
    ~Scanner() { va_end(args_.list); }

    int run(const char *format);

  private:
    bool skipSpace();
    bool directive(const unsigned char *&f, bool skip);
    bool scanInteger(const Directive &d, int base, bool isSigned, bool pointer);
    bool scanFloat(const Directive &d);
    bool scanString(const Directive &d, bool wide);
    bool scanChars(const Directive &d, bool wide);
    bool scanSet(const Directive &d, bool wide, const unsigned char *&f);
    void storeInteger(const Directive &d, uint64_t value, bool pointer);

    Input in_;
    Arguments args_;
    int stored_ = 0;
};

int Scanner::run(const char *format) {
    const unsigned char *f = reinterpret_cast<const unsigned char *>(format);
    // Whitespace in the format only sets skip; the next literal or directive then skips input
    // whitespace first. A literal byte must match the next input byte, otherwise it is given back
    // and the scan ends.
    bool skip = false;
    while (unsigned c = *f) {
        ++f;
        if (isSpace(int(c))) {
            skip = true;
        } else if (c == '%') {
            if (!directive(f, skip))
                return stored_;
            skip = false;
        } else {
            // Bytes of multi-byte characters are matched exactly, without skipping.
            if (c < 0x80 && skip && !skipSpace())
                return stored_;
            skip = false;
            const int got = in_.get();
            if (got != int(c)) {
                in_.unget(got);
                return stored_;
            }
        }
    }
    // Every exit returns the stored count; running out of input is not reported separately.
    return stored_;
}

// Returns false only at the end of the input; otherwise the first non-space character is given
// back.
bool Scanner::skipSpace() {
    for (;;) {
        const int c = in_.get();
        if (c == kEnd)
            return false;
        if (!isSpace(c)) {
            in_.unget(c);
            return true;
        }
    }
}

// One directive after its '%'; false ends the scan.
bool Scanner::directive(const unsigned char *&f, bool skip) {
    Directive d;
    // An argument position is accepted and ignored: arguments are always taken in order.
    const unsigned char *digits = f;
    while (isDigit(*digits))
        ++digits;
    // Digits followed by '$' are a position and are skipped; digits without it are the width, and
    // the ' and * flags are then no longer looked for.
    bool flagsAllowed = true;
    if (digits != f && *digits == '$')
        f = digits + 1;
    else if (digits != f)
        flagsAllowed = false;
    for (; flagsAllowed; ++f) {
        if (*f == '\'')
            d.commas = true;
        else if (*f == '*')
            d.suppress = true;
        else
            break;
    }
    // No digits give 0, the value for no width.
    d.width = readDecimal(f);

    bool sized = false;
    // The 'a' letter must come before any size letter: once sized is set, an 'a' ends the scan, as
    // does a second 'h', 'L' or 'q'. One 'l' gives Long, two give LongLong, and 'l' after 'h', 'L'
    // or 'q' ends the scan.
    for (;; ++f) {
        const unsigned char c = *f;
        if (c == 'h' || c == 'L' || c == 'q' || c == 'a') {
            if (sized)
                return false;
            if (c == 'a') {
                d.allocate = true;
            } else {
                sized = true;
                d.size = c == 'h' ? Size::Short : Size::LongLong;
            }
        } else if (c == 'l') {
            if (d.size == Size::Short || d.size == Size::LongLong)
                return false;
            d.size = d.size == Size::Long ? Size::LongLong : Size::Long;
            sized = true;
        } else {
            break;
        }
    }

    const unsigned char conversion = *f;
    // A format ending after '%' and its modifiers ends the scan.
    if (!conversion)
        return false;
    ++f;

    // These four keep leading input whitespace unless the format had whitespace before the '%';
    // all others always skip it, and end of input then ends the scan.
    const bool keepsSpace =
        conversion == '[' || conversion == 'c' || conversion == 'C' || conversion == 'n';
    if ((!keepsSpace || skip) && !skipSpace())
        return false;

    // Only a single 'l' selects UTF-8 input and 32-bit storage; "ll" does not.
    const bool wideForm = d.size == Size::Long;
    switch (conversion) {
    case '%': {
        // A literal percent must appear in the input after the skipped whitespace.
        const int c = in_.get();
        if (c != '%') {
            in_.unget(c);
            return false;
        }
        return true;
    }
    case 'd':
        return scanInteger(d, 10, true, false);
    case 'i':
        // Base 0 lets scanInteger choose by prefix: "0x" hexadecimal, a leading "0" octal,
        // otherwise decimal.
        return scanInteger(d, 0, true, false);
    case 'u':
        return scanInteger(d, 10, false, false);
    case 'o':
        return scanInteger(d, 8, false, false);
    case 'x':
    case 'X':
        return scanInteger(d, 16, false, false);
    case 'p':
        return scanInteger(d, 16, false, true);
    case 'e':
    case 'f':
    case 'g':
    case 'E':
    case 'G':
        return scanFloat(d);
    case 's':
    case 'S':
        return scanString(d, wideForm || conversion == 'S');
    case 'c':
    case 'C':
        // A character block has no terminator to size an allocation by.
        if (d.allocate)
            return false;
        return scanChars(d, wideForm || conversion == 'C');
    case '[':
        return scanSet(d, wideForm, f);
    case 'n':
        // %n stores the characters taken so far and does not add to the result.
        if (!d.suppress)
            storeInteger(d, uint64_t(int64_t(in_.taken())), false);
        return true;
    // Unknown conversions consume no argument and no input beyond the whitespace already skipped.
    default:
        return true;
    }
}

void Scanner::storeInteger(const Directive &d, uint64_t value, bool pointer) {
    // The value is cut to the destination: 70000 stored through 'h' becomes 4464, and the default
    // is 32 bits.
    if (pointer)
        *va_arg(args_.list, uintptr_t *) = uintptr_t(value);
    else if (d.size == Size::Short)
        *va_arg(args_.list, int16_t *) = int16_t(value);
    else if (d.size == Size::LongLong)
        *va_arg(args_.list, int64_t *) = int64_t(value);
    else
        *va_arg(args_.list, int32_t *) = int32_t(value);
}

bool Scanner::scanInteger(const Directive &d, int base, bool isSigned, bool pointer) {
    // The width counts sign, leading zero and digits; 0 means no limit.
    int64_t width = d.width ? d.width : INT64_MAX;
    NumberText number;
    int c = in_.get();
    if (c == kEnd)
        return false;
    if (c == '+' || c == '-') {
        number.collect(c);
        --width;
        c = in_.get();
    }
    // A leading zero is collected as a digit, so "0" alone is a valid number even when no prefix
    // follows.
    if (width > 0 && c == '0') {
        number.collect(c);
        --width;
        c = in_.get();
        if (width > 0 && (c == 'x' || c == 'X')) {
            if (base == 0)
                base = 16;
            // The 'x' does not count against the width; when no hex digit follows it stays
            // consumed and the value is 0, so "0xg" stores 0 and leaves "g".
            if (base == 16)
                c = in_.get(); // the 'x' is not part of the digits
        } else if (base == 0) {
            base = 8;
        }
    }
    if (base == 0)
        base = 10;
    while (c >= 0 && width > 0) {
        // Hexadecimal accepts 0-9 and a-f in either case; other bases accept '0' up to base-1 by
        // unsigned subtraction, so base 8 stops at '8'; commas pass only for decimal with the '
        // flag.
        const bool digit =
            base == 16 ? isDigit(unsigned(c)) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f')
                       : unsigned(c) - '0' < unsigned(base) || (d.commas && base == 10 && c == ',');
        if (!digit)
            break;
        number.collect(c);
        --width;
        c = in_.get();
    }
    // Only the character that stopped the loop is given back; unget ignores kEnd.
    in_.unget(c);

    const char *text = number.close();
    // Only digits of the base and commas were collected after the sign: the number needs a
    // digit before any comma.
    const char *first = text + (*text == '+' || *text == '-');
    if (*first == '\0' || *first == ',')
        return false;

    uint64_t value;
    // 64-bit and pointer destinations use convert64; narrower ones go through QaStrtol or
    // QaStrtoul with the same base.
    if (pointer || d.size == Size::LongLong)
        value = convert64(text, base);
    else if (isSigned)
        value = uint64_t(int64_t(QaStrtol(text, nullptr, base)));
    else
        value = QaStrtoul(text, nullptr, base);
    if (!d.suppress) {
        storeInteger(d, value, pointer);
        ++stored_;
    }
    return true;
}

bool Scanner::scanFloat(const Directive &d) {
    int64_t width = d.width ? d.width : INT64_MAX;
    NumberText number;
    int c = in_.get();
    if (c == kEnd)
        return false;
    bool negative = false;
    // The sign is kept out of the collected text and applied after conversion.
    if (c == '+' || c == '-') {
        negative = c == '-';
        --width;
        c = in_.get();
    }
    // One point, before any exponent; one 'e', only after something is collected; a sign only
    // right after the 'e'; commas only before the point with the ' flag. For "-1.5e+3x" the text
    // "1.5e+3" is collected and 'x' is given back.
    bool point = false, exponent = false, afterE = false;
    while (c >= 0 && width > 0) {
        const bool wasE = afterE;
        afterE = false;
        if (isDigit(unsigned(c))) {
            number.collect(c);
        } else if (c == '.' && !point && !exponent) {
            point = true;
            number.collect(c);
        } else if ((c == 'e' || c == 'E') && number.length > 0 && !exponent) {
            exponent = true;
            afterE = true;
            number.collect('e');
        } else if ((c == '+' || c == '-') && wasE) {
            number.collect(c);
        } else if (c == ',' && d.commas && !point) {
            number.collect(c);
        } else {
            break;
        }
        --width;
        c = in_.get();
    }
    in_.unget(c);
    if (number.length == 0)
        return false;

    const char *text = number.close();
    char *end = nullptr;
    // strtod must consume at least one character; a lone "." is collected but converts nothing and
    // fails.
    double value = strtod(text, &end);
    if (end == text)
        return false;
    if (negative)
        value = -value;
    if (!d.suppress) {
        // No size or 'h' stores a float; 'l' or "ll" store a double.
        if (d.size == Size::None || d.size == Size::Short)
            *va_arg(args_.list, float *) = float(value);
        else
            *va_arg(args_.list, double *) = value;
        ++stored_;
    }
    return true;
}

bool Scanner::scanString(const Directive &d, bool wide) {
    // Reading the first character before open means a conversion at end of input takes no argument
    // and allocates nothing.
    int c = in_.getChar(wide);
    if (c < 0)
        return false;
    TextSink sink(wide, size_t(d.width));
    if (!sink.open(d, args_))
        return false;
    for (;;) {
        // Whitespace ends the text and is given back; it is always ASCII, so even in wide mode the
        // single pushback slot restores it.
        if (isSpace(c)) {
            in_.unget(c);
            break;
        }
        if (!sink.put(uint32_t(c))) {
            ++stored_; // cut short by a failed allocation, but stored
            return false;
        }
        if (sink.full())
            break;
        c = in_.getChar(wide);
        // End of input ends the text normally; a malformed UTF-8 sequence abandons it and frees an
        // allocated buffer.
        if (c == kEnd)
            break;
        if (c == kBad) {
            sink.discard();
            return false;
        }
    }
    sink.terminate();
    if (!d.suppress)
        ++stored_;
    return true;
}

bool Scanner::scanChars(const Directive &d, bool wide) {
    int c = in_.getChar(wide);
    if (c < 0)
        return false;
    // Without a width exactly one character is read; no terminator is written.
    TextSink sink(wide, d.width ? size_t(d.width) : 1);
    // open fails only for the 'a' form, which directive already rejects for these conversions.
    sink.open(d, args_);
    for (;;) {
        sink.put(uint32_t(c));
        // Fewer characters than the width are accepted when the input ends.
        if (sink.full())
            break;
        c = in_.getChar(wide);
        if (c == kEnd)
            break;
        if (c == kBad)
            return false;
    }
    if (!d.suppress)
        ++stored_;
    return true;
}

bool Scanner::scanSet(const Directive &d, bool wide, const unsigned char *&f) {
    // One flag per byte value; a wide character above 255 is never a member, so it matches only a
    // negated set.
    bool member[256] = {};
    bool negate = false;
    if (*f == '^') {
        negate = true;
        ++f;
    }
    // ']' or '-' first in the set is an ordinary member, so "[]a]" contains ']' and 'a'.
    if (*f == ']' || *f == '-')
        member[*f++] = true;
    while (*f && *f != ']') {
        const unsigned char low = f[0];
        // A range needs a character after '-' that is not ']' and not below the first; otherwise
        // '-' is a member: "[a-z-]" holds a to z and '-', and "[z-a]" holds 'z', '-' and 'a'.
        if (f[1] == '-' && f[2] && f[2] != ']' && low <= f[2]) {
            for (unsigned c = low; c <= f[2]; ++c)
                member[c] = true;
            f += 3;
        } else {
            member[*f++] = true;
        }
    }
    // A set without its closing ']' ends the scan.
    if (!*f)
        return false;
    ++f;

    // The mark is taken before each character so a non-member, even a multi-byte one, can be given
    // back whole by reset.
    Input::Mark before = in_.mark();
    int c = in_.getChar(wide);
    if (c < 0)
        return false;
    TextSink sink(wide, size_t(d.width));
    if (!sink.open(d, args_))
        return false;
    for (;;) {
        const bool inSet = c < 256 && member[c];
        if (inSet == negate) {
            // Given back whole, also when it was a multi-byte character.
            in_.reset(before);
            break;
        }
        if (!sink.put(uint32_t(c))) {
            ++stored_;
            return false;
        }
        if (sink.full())
            break;
        before = in_.mark();
        c = in_.getChar(wide);
        if (c == kEnd)
            break;
        if (c == kBad) {
            sink.discard();
            return false;
        }
    }
    // A set that matched nothing fails the conversion and frees any allocated buffer.
    if (sink.length() == 0) {
        sink.discard();
        return false;
    }
    sink.terminate();
    if (!d.suppress)
        ++stored_;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Decimal conversion

constexpr double kPastPoint[59] = {
    1e-1,  1e-2,  1e-3,  1e-4,  1e-5,  1e-6,  1e-7,  1e-8,  1e-9,  1e-10, 1e-11, 1e-12,
    1e-13, 1e-14, 1e-15, 1e-16, 1e-17, 1e-18, 1e-19, 1e-20, 1e-21, 1e-22, 1e-23, 1e-24,
    1e-25, 1e-26, 1e-27, 1e-28, 1e-29, 1e-30, 1e-31, 1e-32, 1e-33, 1e-34, 1e-35, 1e-36,
    1e-37, 1e-38, 1e-39, 1e-40, 1e-41, 1e-42, 1e-43, 1e-44, 1e-45, 1e-46, 1e-47, 1e-48,
    1e-49, 1e-50, 1e-51, 1e-52, 1e-53, 1e-54, 1e-55, 1e-56, 1e-57, 1e-58, 1e-59,
};
// Together with kScaler100 these build 10^n from its digits: n = 234 gives 1e100 twice, times
// 1e30, times 1e4.
constexpr double kScaler10[10] = {1e0, 1e10, 1e20, 1e30, 1e40, 1e50, 1e60, 1e70, 1e80, 1e90};
constexpr double kScaler1[10] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};
constexpr double kScaler100 = 1e100;

} // namespace

// Writes one number into a record by the same rules as a format conversion and saves the record's
// new position and count.
void number(InternalFile *record, uint64_t value, int base, int width, int precision,
            unsigned flags) noexcept {
    Sink out(record);
    writeNumber(out, value, base, width, precision, flags);
    out.close(record);
}

// Skips whitespace, takes an optional sign, digits with an optional fraction and an optional
// exponent, building the value in double arithmetic; end receives the first unparsed character.
double strtod(const char *text, char **end) noexcept {
    const char *p = text;
    while (isSpace(static_cast<unsigned char>(*p)))
        ++p;
    bool negative = false;
    if (*p == '+') {
        ++p;
    } else if (*p == '-') {
        negative = true;
        ++p;
    }
    const char *afterSign = p;

    double value = 0;
    bool anyDigit = false;
    // Integer digits accumulate in double, so very long digit runs lose precision instead of
    // overflowing an integer.
    while (isDigit(static_cast<unsigned char>(*p))) {
        value = value * 10 + (*p++ - '0');
        anyDigit = true;
    }
    if (*p == '.') {
        ++p;
        for (int k = 0; isDigit(static_cast<unsigned char>(*p)); ++k, ++p) {
            // The k-th fraction digit is scaled by 10^-(k+1); digits after the 59th are consumed
            // but add nothing.
            if (k < 59)
                value += (*p - '0') * kPastPoint[k];
            anyDigit = true;
        }
    }
    // With no digit, end points past the whitespace and sign rather than at the start of the text.
    const char *stop = anyDigit ? p : afterSign;

    // An 'e' not followed by a digit, after an optional sign, is left unparsed: "2e+" ends after
    // "2".
    if (anyDigit && (*p == 'e' || *p == 'E')) {
        const char *q = p + 1;
        bool negativeExponent = false;
        if (*q == '+') {
            ++q;
        } else if (*q == '-') {
            negativeExponent = true;
            ++q;
        }
        if (isDigit(static_cast<unsigned char>(*q))) {
            unsigned n = 0;
            bool huge = false;
            for (; isDigit(static_cast<unsigned char>(*q)); ++q) {
                if (!huge) {
                    n = n * 10 + unsigned(*q - '0');
                    // Once the exponent reaches 1000 its further digits are consumed unused, and
                    // the result is 0 for a negative exponent or DBL_MAX otherwise.
                    huge = n >= 1000;
                }
            }
            stop = q;
            if (huge) {
                value = negativeExponent ? 0.0 : DBL_MAX;
            } else {
                double scale = 1;
                for (unsigned i = 0; i < n / 100; ++i)
                    scale *= kScaler100;
                scale = scale * kScaler10[(n % 100) / 10] * kScaler1[n % 10];
                // A negative exponent is applied by multiplying with the reciprocal of the scale.
                value = negativeExponent ? value * (1 / scale) : value * scale;
            }
        }
    }
    // Zero stays positive, so "-0" returns +0.0.
    if (negative && value != 0)
        value = -value;
    if (end)
        *end = const_cast<char *>(stop);
    return value;
}

// Replaces the reallocation used when 'a' buffers grow; null restores tovReallocLoader.
void setScanReallocForTest(ScanRealloc function) noexcept {
    g_scanRealloc.store(function, std::memory_order_relaxed);
}

} // namespace tov::qa

using tov::qa::Arguments;

// Formats into the record, then appends a terminator through the same limited sink; the result is
// count minus one, which includes output already in the record and, when the limit was hit, only
// what fit.
extern "C" int Qavfprintf(InternalFile *record, const char *format, va_list arguments) noexcept {
    Arguments args;
    va_copy(args.list, arguments);
    tov::qa::Sink out(record);
    tov::qa::formatTo(out, format, args);
    out.put('\0');
    out.close(record);
    va_end(args.list);
    return int(out.count) - 1;
}

extern "C" int QaVsnprintf(char *buffer, size_t size, const char *format,
                           va_list arguments) noexcept {
    // A zero size writes nothing and returns -1.
    if (size == 0)
        return -1;
    // Sizes above UINT32_MAX are clamped because the record counts in 32 bits; -1 marks no
    // pushed-back character.
    InternalFile record{buffer, size > UINT32_MAX ? UINT32_MAX : uint32_t(size), 0, QA_FILE_BOUNDED,
                        -1};
    // With size 4 and "hello" the sink stores "hell" and drops the terminator, the call returns 3,
    // and the check below cuts the buffer to "hel".
    const int result = Qavfprintf(&record, format, arguments);
    // A text that did not fit is cut to size - 1 characters.
    if (record.count >= record.size)
        buffer[record.size - 1] = '\0';
    return result;
}

extern "C" int QaSnprintf(char *buffer, size_t size, const char *format, ...) noexcept {
    va_list arguments;
    va_start(arguments, format);
    const int result = QaVsnprintf(buffer, size, format, arguments);
    va_end(arguments);
    return result;
}

extern "C" int QaSprintf(char *buffer, const char *format, ...) noexcept {
    // An unbounded record lets the sink write up to UINT32_MAX characters, so the buffer must hold
    // the whole result and its terminator.
    InternalFile record{buffer, 0, 0, QA_FILE_UNBOUNDED, -1};
    va_list arguments;
    va_start(arguments, format);
    const int result = Qavfprintf(&record, format, arguments);
    va_end(arguments);
    return result;
}

extern "C" int QaVfscanf(InternalFile *record, const char *format, va_list arguments) noexcept {
    // Returns the count of conversions stored, which is 0 when the first one fails.
    tov::qa::Scanner scanner(record, arguments);
    return scanner.run(format);
}

extern "C" int QaSscanf(const char *text, const char *format, ...) noexcept {
    // The text is only read through the record, and its terminator ends the input.
    InternalFile record{const_cast<char *>(text), 0, 0, QA_FILE_UNBOUNDED, -1};
    va_list arguments;
    va_start(arguments, format);
    const int result = QaVfscanf(&record, format, arguments);
    va_end(arguments);
    return result;
}
