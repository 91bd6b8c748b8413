// Between Unicode and the stored form of a field. ICU does the decoding, the
// normalisation and the transliteration; the code page is the screen's table.
#include <unicode/normalizer2.h>
#include <unicode/translit.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/ucnv.h>
#include <unicode/unistr.h>

#include <cstring>
#include <memory>

#include "console/cp437.h"
#include "scambio/scambio.h"

namespace {

// The CP437 byte a key of the terminal gives for u: the upper half of the
// code page only, as the keyboard reads it; -1 when there is none.
// A capital the code page lacks is its small letter, the one way the code
// page writes it (Ò is stored as ò, as the export writes ò as Ò).
int ByteDi(UChar32 u) {
    if (u >= 0x21 && u < 0x7F) return u >= 'a' && u <= 'z' ? u - 'a' + 'A' : static_cast<int>(u);
    if (u < 0x80) return -1;
    int c = cp437::ByteInTesto(static_cast<char32_t>(u));
    if (c < 0x80 && u_tolower(u) != u) c = cp437::ByteInTesto(static_cast<char32_t>(u_tolower(u)));
    return c >= 0x80 ? c : -1;
}

icu::Transliterator *Traslitteratore() {
    static thread_local std::unique_ptr<icu::Transliterator> t = [] {
        UErrorCode e = U_ZERO_ERROR;
        std::unique_ptr<icu::Transliterator> r(
            icu::Transliterator::createInstance("Any-Latin; Latin-ASCII", UTRANS_FORWARD, e));
        if (U_FAILURE(e)) r.reset();
        return r;
    }();
    return t.get();
}

std::string Utf8(const icu::UnicodeString &s) {
    std::string r;
    s.toUTF8String(r);
    return r;
}

const char *Tipografico(UChar32 u) {
    switch (u) {
    case 0x2018: case 0x2019: case 0x201A: case 0x2032: return "'";
    case 0x201C: case 0x201D: case 0x201E: return "\"";
    case 0x2013: case 0x2014: return "-";
    case 0x2026: return "...";
    default: return nullptr;
    }
}

// Each character of utf8 (NFC) as typed on the line editor. A letter the code
// page lacks becomes its nearest Latin letters; 0 when a character has none.
int Digita(const std::string &utf8, std::string &out, int &cambiato, std::string &perche) {
    // Plain ASCII needs neither normalisation nor the code page.
    out.resize(utf8.size());
    size_t i = 0;
    for (int b; i < utf8.size() && (b = ByteSemplice(static_cast<unsigned char>(utf8[i]))) >= 0; ++i)
        out[i] = static_cast<char>(b);
    if (i == utf8.size()) return 1;
    UErrorCode e = U_ZERO_ERROR;
    icu::UnicodeString s = icu::UnicodeString::fromUTF8(utf8);
    s = icu::Normalizer2::getNFCInstance(e)->normalize(s, e);
    if (U_FAILURE(e)) return 0;
    out.clear();
    for (int32_t i = 0; i < s.length();) {
        UChar32 u = s.char32At(i);
        i += U16_LENGTH(u);
        if (u == ' ' || u_isUWhiteSpace(u)) {
            out += static_cast<char>(FILLER);
            continue;
        }
        // Typographic punctuation is what the keyboard's ASCII stands for.
        if (const char *a = Tipografico(u)) {
            out += a;
            cambiato = 1;
            continue;
        }
        int b = u == '_' ? -1 : ByteDi(u);
        if (b >= 0) {
            out += static_cast<char>(b);
            continue;
        }
        icu::UnicodeString t(u);
        if (u_isalpha(u) && Traslitteratore()) Traslitteratore()->transliterate(t);
        std::string vicino;
        int ok = u_isalpha(u) && t.length() > 0;
        for (int32_t k = 0; ok && k < t.length(); ++k) {
            UChar32 v = t.char32At(k);
            int c = u_isalpha(v) ? ByteDi(v) : -1;
            if (c < 0) ok = 0;
            else vicino += static_cast<char>(c);
        }
        if (!ok) {
            perche = "carattere «" + Utf8(icu::UnicodeString(u)) + "» non rappresentabile";
            return 0;
        }
        cambiato = 1;
        out += vicino;
    }
    return 1;
}

int Bianco(const std::string &s) { return s.find_first_not_of(static_cast<char>(FILLER)) == std::string::npos; }

}  // namespace

int Esadecimale(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string Visibile(std::string_view s) {
    static const char cifre[] = "0123456789abcdef";
    std::string r;
    r.reserve(s.size());
    auto Esc = [&](unsigned char b) { r += "\\x", r += cifre[b >> 4], r += cifre[b & 15]; };
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == '\\') {
            r += "\\\\", ++i;
        } else if (c < 0x20 || c == 0x7f) {
            Esc(c), ++i;
        } else if (c < 0x80) {
            r += static_cast<char>(c), ++i;
        } else {
            // A whole well-formed sequence, unless it is a C1 control (U+0080..U+009F).
            size_t l = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
            int ok = l && i + l <= s.size();
            for (size_t k = 1; ok && k < l; ++k) ok = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
            if (ok && l == 3) {
                const unsigned char d = static_cast<unsigned char>(s[i + 1]);
                ok = !(c == 0xE0 && d < 0xA0) && !(c == 0xED && d > 0x9F);
            }
            if (ok && l == 4) {
                const unsigned char d = static_cast<unsigned char>(s[i + 1]);
                ok = !(c == 0xF0 && d < 0x90) && !(c == 0xF4 && d > 0x8F);
            }
            if (ok && l == 2 && c == 0xC2 && static_cast<unsigned char>(s[i + 1]) < 0xA0) ok = 0;
            if (!ok) {
                Esc(c), ++i;
                continue;
            }
            r.append(s.substr(i, l)), i += l;
        }
    }
    return r;
}

int Utf8Valido(const std::string &s) {
    // Most text is ASCII, valid as it stands: told by a loop that runs on whole vectors.
    unsigned alto = 0;
    for (char c : s) alto |= static_cast<unsigned char>(c) >> 7;
    if (!alto) return 1;
    UErrorCode e = U_ZERO_ERROR;
    int32_t n = 0;
    u_strFromUTF8(nullptr, 0, &n, s.data(), static_cast<int32_t>(s.size()), &e);
    return e == U_BUFFER_OVERFLOW_ERROR || U_SUCCESS(e) || (e == U_STRING_NOT_TERMINATED_WARNING);
}

int DecodificaTesto(const std::string &byte, const std::string &charset, std::string &utf8) {
    if (charset.empty()) {
        // The common case, ASCII: no charset matters.
        size_t i = 0;
        while (i < byte.size() && static_cast<unsigned char>(byte[i]) < 0x80) ++i;
        if (i == byte.size()) {
            utf8 = byte;
            return 1;
        }
    }
    std::string nome = charset;
    for (auto &c : nome) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    if (nome.empty() || nome == "UTF-8" || nome == "UTF8") {
        if (Utf8Valido(byte)) {
            utf8 = byte;
            return 1;
        }
        if (!nome.empty()) return 0;
        nome = "WINDOWS-1252";
    }
    if (nome != "ISO-8859-1" && nome != "LATIN1" && nome != "WINDOWS-1252" && nome != "CP1252" &&
        nome != "US-ASCII" && nome != "ASCII")
        return 0;
    UErrorCode e = U_ZERO_ERROR;
    UConverter *c = ucnv_open(nome == "CP1252" ? "windows-1252" : nome.c_str(), &e);
    if (U_FAILURE(e)) return 0;
    // A byte with no character in the charset becomes U+FFFD: the name that
    // holds it is then reported, not lost.
    icu::UnicodeString u(byte.data(), static_cast<int32_t>(byte.size()), c, e);
    ucnv_close(c);
    if (U_FAILURE(e)) return 0;
    utf8 = Utf8(u);
    return 1;
}

void PreparaTesto() {
    UErrorCode e = U_ZERO_ERROR;
    icu::Normalizer2::getNFCInstance(e);
}

const std::array<cp437::UTF8, 256> &Utf8InUscita() {
    static const std::array<cp437::UTF8, 256> t = [] {
        std::array<cp437::UTF8, 256> r = cp437::UTF8_TESTO;
        for (int b = 0x80; b < 0xFF; ++b) {
            UChar32 u = static_cast<UChar32>(cp437::InTesto(static_cast<unsigned char>(b))), g = u_toupper(u);
            if (g != u && g < 0x10000 && ByteDi(g) == b) r[static_cast<size_t>(b)] = cp437::InUtf8(static_cast<char32_t>(g));
        }
        return r;
    }();
    return t;
}

void AggiungiUtf8(const char *campo, std::string &out) {
    size_t l = strlen(campo);
    while (l > 0 && (static_cast<unsigned char>(campo[l - 1]) == FILLER || campo[l - 1] == ' ')) --l;
    size_t da = out.size();
    out.resize(da + 3 * l + 1);   // no glyph takes more than three bytes; each is stored as four
    char *o = out.data() + da;
    for (size_t i = 0; i < l; ++i) {
        const cp437::UTF8 &g = cp437::UTF8_TESTO[static_cast<unsigned char>(campo[i])];
        memcpy(o, g.b, 4);
        o += g.n;
    }
    out.resize(static_cast<size_t>(o - out.data()));
}

std::string CampoInUtf8(const char *campo) {
    std::string r;
    AggiungiUtf8(campo, r);
    return r;
}

int FormaNome(const std::string &utf8, int w, int taglia, std::string &out, std::string &perche) {
    int cambiato = 0;
    if (!Digita(utf8, out, cambiato, perche)) return F_INTRADUCIBILE;
    if (Bianco(out)) out.clear();
    if (static_cast<int>(out.size()) > w) {
        if (!taglia) {
            perche = "più lungo di " + std::to_string(w) + " caratteri";
            return F_LUNGO;
        }
        out.resize(static_cast<size_t>(w));
        perche = "tagliato a " + std::to_string(w) + " caratteri";
        return F_CAMBIATO;
    }
    return cambiato ? F_CAMBIATO : F_UGUALE;
}

namespace {

int Cifra(char c) { return c >= '0' && c <= '9'; }
int SeparatoreNumero(char c) {
    return c == static_cast<char>(FILLER) || c == '.' || c == '-' || c == '/' || c == '(' || c == ')';
}

// Where an extension begins in a number as typed (upper case, spaces as
// filler): "EXT", "EXT.", "INT.", "X" or ";EXT=" and its digits at the end;
// npos when there is none.
size_t Interno(const std::string &t) {
    size_t f = t.size();
    while (f > 0 && t[f - 1] == static_cast<char>(FILLER)) --f;
    size_t c = f;
    while (c > 0 && Cifra(t[c - 1])) --c;
    if (c == f || c == 0) return std::string::npos;
    size_t m = c;
    while (m > 0 && t[m - 1] == static_cast<char>(FILLER)) --m;
    for (const char *segno : {";EXT=", "EXT.", "EXT", "INT.", "X"}) {
        size_t l = strlen(segno);
        if (m >= l && t.compare(m - l, l, segno) == 0) {
            size_t a = m - l;
            // A letter before it would make it part of a word.
            if (a > 0 && t[a - 1] >= 'A' && t[a - 1] <= 'Z') continue;
            return a;
        }
    }
    return std::string::npos;
}

}  // namespace

int FormaTelefono(const std::string &utf8, int taglia, std::string &out, std::string &perche) {
    (void)taglia;   // a number cut would be another number: never cut
    int esito = FormaNome(utf8, 1000, 0, out, perche);
    if (esito == F_INTRADUCIBILE) return esito;
    perche.clear();
    if (out.empty()) return F_UGUALE;
    int cambiato = esito == F_CAMBIATO;
    size_t interno = Interno(out);
    if (interno != std::string::npos) {
        out.resize(interno);
        while (!out.empty() && out.back() == static_cast<char>(FILLER)) out.pop_back();
        perche = "interno tolto";
        cambiato = 1;
    }
    // Digits and separators, at most a leading +: a number; else none.
    size_t i = 0, cifre = 0;
    while (i < out.size() && out[i] == static_cast<char>(FILLER)) ++i;
    if (i < out.size() && out[i] == '+') ++i;
    for (; i < out.size(); ++i) {
        if (Cifra(out[i])) ++cifre;
        else if (!SeparatoreNumero(out[i])) break;
    }
    if (i < out.size() || cifre == 0) {
        out.clear();
        perche = "non è un numero";
        return F_CAMBIATO;
    }
    if (out.size() <= 10) return cambiato ? F_CAMBIATO : F_UGUALE;
    std::string c;
    for (char ch : out)
        if (!SeparatoreNumero(ch)) c += ch;
    if (c.size() > 10) {
        if (c.compare(0, 3, "+39") == 0) c.erase(0, 3);
        else if (c.compare(0, 4, "0039") == 0) c.erase(0, 4);
    }
    if (c.size() > 10) {
        out.clear();
        perche = "più lungo di 10 caratteri";
        return F_CAMBIATO;
    }
    out = c;
    return F_CAMBIATO;
}

std::string FormaParola(const std::string &utf8) {
    std::string out;
    icu::UnicodeString s = icu::UnicodeString::fromUTF8(utf8);
    for (int32_t i = 0; i < s.length() && out.size() < 16;) {
        UChar32 u = s.char32At(i);
        i += U16_LENGTH(u);
        if (u == ' ') out += static_cast<char>(FILLER);
        // A NUL stays: no password holds one, so a line with it is never right.
        else if (u < 0x80 && u != '_') out += static_cast<char>(u >= 'a' && u <= 'z' ? u - 32 : u);
        else if (int b = ByteDi(u); b >= 0) out += static_cast<char>(b);
    }
    return out;
}
