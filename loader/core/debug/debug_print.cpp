// tovDebugPrint: text drawn onto the software surface with the debug font, scaled by the font
// scale, with inline colour and style escapes.
#include <atomic>
#include <cstring>
#include <mutex>

#include "debug/debug_module.h"

namespace {

constexpr unsigned char kEscape = 96; // grave accent
// Bit of the surface pixel type that selects 32-bit pixels; without it Canvas reads and writes
// 16-bit pixels.
constexpr uint32_t kFourBytePixels = 0x40;

// The surface tovDebugPrint draws into, copied when it is handed over.
std::mutex g_surfaceMutex;
// Starts zeroed, so its null pixels make tovDebugPrint return without drawing until setSurface
// hands over a surface.
tov::debug::SurfaceTarget g_surface{};

constinit tov::debug::RgbConverter g_convertRgb = nullptr;

uint32_t convertRgb(uint32_t type, uint32_t r, uint32_t g, uint32_t b) {
    // Without a converter every colour comes out as pixel value 0, including the white and black a
    // Canvas computes and the colour of an x escape.
    return g_convertRgb ? g_convertRgb(type, r, g, b) : 0;
}

// Escapes only ever switch flags on, so a style set early in a text holds to its end; each call
// starts from a fresh Style.
struct Style {
    bool hasColour = false;
    uint32_t colour = 0;
    bool fixedColour = false;
    bool opaque = false;
    bool inverse = false;
    bool exclusiveOr = false;
};

class Canvas {
  public:
    Canvas(const tov::debug::SurfaceTarget &surface, int64_t scale)
        : surface_(surface), scale_(scale), wide_(surface.pixelType & kFourBytePixels) {
        // Worked out once per call in the surface's own pixel format, so plot can write them
        // straight into the surface.
        white_ = convertRgb(surface.pixelType, 255, 255, 255);
        black_ = convertRgb(surface.pixelType, 0, 0, 0);
    }

    // Draws glyph code with its top-left corner at (x, y); the caller has checked that the whole
    // cell lies inside the surface.
    void drawGlyph(unsigned char code, int64_t x, int64_t y, const Style &style) {
        // Each glyph takes seven bytes, one per row; codes of 128 and above are drawn with glyph
        // 0.
        const uint8_t *rows = &g_FontBasicData[(code < 128 ? code : 0) * 7u];
        // An opaque style paints an eighth, blank row, so the gap down to the next line is filled
        // too.
        int rowCount = style.opaque ? 8 : 7;
        uint32_t colour = style.hasColour ? style.colour : 0xFFFFFFFFu;
        for (int row = 0; row < rowCount; ++row) {
            uint8_t bits = row < 7 ? rows[row] : 0;
            for (int column = 0; column < 6; ++column) {
                // Bit 0 is the leftmost of the six columns.
                bool set = (bits >> column) & 1;
                if (style.inverse)
                    set = !set;
                // Each font pixel becomes a scale-by-scale block: at scale 2 a glyph covers 12 by
                // 14 pixels, or 12 by 16 when opaque.
                for (int64_t dy = 0; dy < scale_; ++dy)
                    for (int64_t dx = 0; dx < scale_; ++dx)
                        plot(x + column * scale_ + dx, y + row * scale_ + dy, set, colour, style);
            }
        }
    }

  private:
    void plot(int64_t x, int64_t y, bool set, uint32_t colour, const Style &style) {
        uint8_t *row = static_cast<uint8_t *>(surface_.pixels) + y * surface_.pitch;
        // The row starts pitch bytes per line into the surface; within it a pixel sits x*4 or x*2
        // bytes in, by pixel width.
        uint32_t old = wide_ ? load32(row + x * 4) : load16(row + x * 2);
        uint32_t value;
        // A set pixel is XORed with the colour, takes the colour when it is fixed or inverted, and
        // otherwise is white.
        if (set) {
            if (style.exclusiveOr)
                value = old ^ colour;
            else if (style.fixedColour || style.inverse)
                value = colour;
            else
                value = white_;
        } else {
            // Clear pixels stay untouched unless the style is opaque or inverse, which paint them
            // black.
            if (!style.opaque && !style.inverse)
                return;
            value = black_;
        }
        if (wide_)
            store32(row + x * 4, value);
        else
            store16(row + x * 2, value);
    }

    // memcpy lets pixels sit at any byte address.
    static uint32_t load32(const uint8_t *p) {
        uint32_t v;
        std::memcpy(&v, p, 4);
        return v;
    }
    static uint32_t load16(const uint8_t *p) {
        uint16_t v;
        std::memcpy(&v, p, 2);
        return v;
    }
    static void store32(uint8_t *p, uint32_t v) { std::memcpy(p, &v, 4); }
    // Only the low 16 bits of the value are kept, so the default colour 0xFFFFFFFF writes 0xFFFF.
    static void store16(uint8_t *p, uint32_t v) {
        auto h = static_cast<uint16_t>(v);
        std::memcpy(p, &h, 2);
    }

    const tov::debug::SurfaceTarget &surface_;
    int64_t scale_;
    bool wide_;
    uint32_t white_;
    uint32_t black_;
};

// Only lowercase hex is read; any other character, uppercase included, counts as 0.
int hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return 0;
}

} // namespace

extern "C" void tovDebugPrint(int32_t x, int32_t y, const char *text, int32_t wrap) noexcept {
    tov::debug::SurfaceTarget surface;
    {
        std::lock_guard<std::mutex> lock(g_surfaceMutex);
        // The surface is copied under the lock so that the drawing itself runs without holding it.
        surface = g_surface;
    }
    const int64_t s = tovDebugGetInt(TOV_DEBUG_FONT_SCALE);
    const int64_t width = surface.width;
    const int64_t height = surface.height;
    // y must leave room for one 8*s-high cell: with height 240 and scale 2, y may be at most 224;
    // x is not checked here.
    if (!text || !surface.pixels || y < 0 || y > height - 8 * s || !*text)
        return;

    Canvas canvas(surface, s);
    Style style;
    int64_t penX = x;
    int64_t penY = y;
    // Drawing stops once the pen comes within 7*s of the bottom edge.
    for (const char *p = text; *p && penY < height - 7 * s; ++p) {
        auto c = static_cast<unsigned char>(*p);
        if (c == '\t') {
            // Tab stops lie every 32*s pixels and a tab always moves to the next one: at scale 1,
            // penX 40 goes to 64, 64 to 96, and -5 to 0.
            int64_t tab = 32 * s;
            int64_t stop = penX / tab;
            if (penX < 0 && penX % tab != 0)
                --stop; // round toward minus infinity
            penX = (stop + 1) * tab;
            continue;
        }
        if (c == '\n') {
            penX = x;
            // Each line is 9*s high: seven rows of glyph and two of gap.
            penY += 9 * s;
            continue;
        }
        if (c == '\r')
            continue;
        // A known code eats the escape and its letter; an unknown one, or an escape at the end of
        // the text, falls through and the escape byte is drawn as a glyph.
        if (c == kEscape) {
            char next = p[1];
            bool known = true;
            switch (next) {
            case '1':
                style.hasColour = true;
                style.colour = 0xFFFFFFFFu;
                style.fixedColour = true;
                break;
            case 'a':
                style.opaque = true;
                style.fixedColour = true;
                break;
            case 'i':
                style.inverse = true;
                break;
            case 's':
                style.exclusiveOr = true;
                break;
            case 'x': {
                uint32_t rgb = 0;
                int digits = 0;
                // Up to six characters after the x are taken, whatever they are; "ff8000" gives
                // rgb 0xFF8000, so red 255, green 128, blue 0.
                for (; digits < 6 && p[2 + digits]; ++digits)
                    rgb = rgb << 4 | static_cast<uint32_t>(hexDigit(p[2 + digits]));
                // Fewer than six digits: the ones read are the low end of RRGGBB.
                style.hasColour = true;
                style.colour =
                    convertRgb(surface.pixelType, rgb >> 16, rgb >> 8 & 0xFF, rgb & 0xFF);
                style.fixedColour = true;
                // Together with the ++p below and the loop's own step, this moves p past the
                // escape, the x and every digit read.
                p += digits;
                break;
            }
            default:
                known = false;
            }
            if (known) {
                ++p;
                continue;
            }
        }
        // With wrap on, a pen past width - 8*s moves to a new line that starts two pixels right of
        // x.
        if (wrap && penX > width - 8 * s) {
            penX = x + 2;
            penY += 9 * s;
        }
        // On a line without room for its full 9*s height, characters are used up but not drawn.
        if (penY > height - 9 * s)
            continue;
        // A glyph that would cross the left or right edge is skipped whole, yet the pen still
        // moves on so later glyphs keep their place.
        if (penX >= 0 && penX <= width - 6 * s)
            canvas.drawGlyph(c, penX, penY, style);
        penX += 6 * s;
    }
}

namespace tov::debug {

void setSurface(const SurfaceTarget *surface) noexcept {
    std::lock_guard<std::mutex> lock(g_surfaceMutex);
    // The surface is copied, so the caller's struct need not outlive the call; null clears it and
    // later prints return at once.
    g_surface = surface ? *surface : SurfaceTarget{};
}

void setRgbConverter(RgbConverter convert) noexcept {
    // A null converter makes every colour convert to 0.
    g_convertRgb = convert;
}

} // namespace tov::debug
