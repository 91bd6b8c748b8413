// Code page 437: the glyph of every byte, and source literals turned into
// CP437 bytes at compile time ("Menù"_k puts 0x97 on screen, not two bytes).
#pragma once
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

namespace cp437 {

// Unicode code point of each CP437 byte (0x00 and 0xFF show as blanks).
inline constexpr char32_t GLIFI[256] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
    0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2A, 0x2B, 0x2C, 0x2D, 0x2E, 0x2F,
    0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F,
    0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F,
    0x50, 0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x5B, 0x5C, 0x5D, 0x5E, 0x5F,
    0x60, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F,
    0x70, 0x71, 0x72, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0x7B, 0x7C, 0x7D, 0x7E, 0x2302,
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x0020,
};

// The code point of each byte in the files the program exchanges: the
// code page as ICU's ibm-437 has it, which gives 0xE6 as the Greek mu where
// the screen shows the micro sign. Everything else as GLIFI.
constexpr char32_t InTesto(unsigned char b) { return b == 0xE6 ? U'\u03BC' : GLIFI[b]; }

// The UTF-8 of a code point below U+10000 (no byte's glyph lies above), in
// the first n bytes of b: room for four, so that a writer can store all of
// them at once and move on by n.
struct UTF8 {
    char b[4];
    unsigned char n;
};

constexpr UTF8 InUtf8(char32_t u) {
    if (u < 0x80) return {{static_cast<char>(u), 0, 0, 0}, 1};
    if (u < 0x800) return {{static_cast<char>(0xC0 | (u >> 6)), static_cast<char>(0x80 | (u & 0x3F)), 0, 0}, 2};
    return {{static_cast<char>(0xE0 | (u >> 12)), static_cast<char>(0x80 | ((u >> 6) & 0x3F)),
             static_cast<char>(0x80 | (u & 0x3F)), 0},
            3};
}

// Each byte in UTF-8 as the files have it, made at compile time.
inline constexpr std::array<UTF8, 256> UTF8_TESTO = [] {
    std::array<UTF8, 256> t{};
    for (int b = 0; b < 256; ++b) t[static_cast<size_t>(b)] = InUtf8(InTesto(static_cast<unsigned char>(b)));
    return t;
}();

// The way back, for every byte whose glyph is not the ASCII character of
// the same value: GLIFI's pairs sorted by code point. 0x00 and the filler
// 0xFF show as blanks and have no typed form (U+00A0 maps to nothing).
struct COPPIA {
    char32_t u;
    unsigned char b;
};

inline constexpr auto INDIETRO = [] {
    std::array<COPPIA, 256 - 2 - (0x7F - 0x20)> t{};
    size_t n = 0;
    for (int b = 1; b < 0xFF; ++b)
        if (b < 0x20 || b >= 0x7F) t[n++] = {GLIFI[b], static_cast<unsigned char>(b)};
    std::sort(t.begin(), t.end(), [](COPPIA x, COPPIA y) { return x.u < y.u; });
    return t;
}();
static_assert(std::adjacent_find(INDIETRO.begin(), INDIETRO.end(),
                                 [](COPPIA x, COPPIA y) { return x.u == y.u; }) == INDIETRO.end(),
              "two bytes with one glyph");

// CP437 byte of a code point as the screen shows it; -1 when the code page
// has none.
constexpr int Byte(char32_t u) {
    if (u >= 0x20 && u < 0x7F) return static_cast<int>(u);
    auto i = std::lower_bound(INDIETRO.begin(), INDIETRO.end(), u, [](COPPIA x, char32_t v) { return x.u < v; });
    return i != INDIETRO.end() && i->u == u ? i->b : -1;
}

// The same as the files have it (see InTesto).
constexpr int ByteInTesto(char32_t u) {
    if (u == U'\u03BC') return 0xE6;
    return u == U'\u00B5' ? -1 : Byte(u);
}

// The glyph of byte b in UTF-8 at out (at most 3 bytes); returns how many
// bytes were written.
constexpr int Utf8(unsigned char b, char *out) {
    UTF8 x = InUtf8(GLIFI[b]);
    for (int i = 0; i < x.n; ++i) out[i] = x.b[i];
    return x.n;
}

// UTF-8 text -> CP437 bytes, NUL-terminated. Throws (a compile error in a
// constant expression) on a character the code page lacks.
template <size_t N>
struct Testo {
    char s[N]{};
    constexpr Testo(const char (&utf8)[N]) {
        size_t o = 0;
        for (size_t i = 0; i < N && utf8[i];) {
            auto c = static_cast<unsigned char>(utf8[i]);
            char32_t u;
            int len;
            if (c < 0x80) { u = c; len = 1; }
            else if ((c & 0xE0) == 0xC0) { u = c & 0x1F; len = 2; }
            else if ((c & 0xF0) == 0xE0) { u = c & 0x0F; len = 3; }
            else { u = c & 0x07; len = 4; }
            for (int k = 1; k < len; ++k) u = (u << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
            int b = c < 0x80 ? c : Byte(u);
            if (b < 0) throw "character not in code page 437";
            s[o++] = static_cast<char>(b);
            i += static_cast<size_t>(len);
        }
        s[o] = 0;
    }
};

template <Testo T>
inline constexpr Testo<sizeof(T.s)> Conservato = T;

}  // namespace cp437

// "Menù Principale"_k is the CP437 text of the literal.
template <cp437::Testo T>
constexpr const char *operator""_k() {
    return cp437::Conservato<T>.s;
}
