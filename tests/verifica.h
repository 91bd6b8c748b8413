// The file formats written out apart from the program, for the tests and the
// fuzz targets: the one encoder of a record and of the options file, and an
// independent reading of the data file (does a byte string hold only records
// in their exact layout, in key order?). It shares no code with the record
// store or the settings, so it can judge them.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace verifica {

constexpr size_t LREC = 57;
constexpr unsigned char RIEMPI = 0xFF;

// Empty or filler only: a blank field.
inline bool TuttoRiempi(const std::string &t) {
    return t.find_first_not_of(static_cast<char>(RIEMPI)) == std::string::npos;
}

inline bool Bianco(unsigned char c) { return c == ' ' || (c >= 9 && c <= 13); }

// The text of the field area of width w at d (w + 2 bytes); false when the
// area is not in one of its two exact forms.
inline bool Campo(const unsigned char *d, size_t w, std::string &testo) {
    size_t l = 0;
    while (l < w && d[l] != '\r') {
        if (d[l] == 0 || Bianco(d[l])) return false;
        ++l;
    }
    if (l == 0 || d[l] != '\r' || d[l + 1] != '\n') return false;
    testo.assign(reinterpret_cast<const char *>(d), l);
    if (TuttoRiempi(testo) && l != w) return false;   // a blank field is always the full run
    for (size_t i = l + 2; i < w + 2; ++i)
        if (d[i] != ' ') return false;
    return true;
}

struct Record {
    std::string f1, f2, f3;   // texts as stored (0xFF for spaces, blank = full run)
    bool operator==(const Record &) const = default;
};
// Printable bytes as they are, every other one as \xNN.
inline std::ostream &operator<<(std::ostream &o, const Record &r) {
    auto esc = [](const std::string &s) {
        std::string t;
        for (unsigned char c : s) {
            if (c >= 0x21 && c < 0x7F) {
                t += static_cast<char>(c);
            } else {
                char b[8];
                snprintf(b, sizeof b, "\\x%02X", c);
                t += b;
            }
        }
        return t;
    };
    return o << "{" << esc(r.f1) << "|" << esc(r.f2) << "|" << esc(r.f3) << "}";
}

inline bool Leggi(const unsigned char *d, Record &r) {
    return Campo(d, 20, r.f1) && Campo(d + 22, 20, r.f2) && Campo(d + 44, 10, r.f3) && d[56] == ' ';
}

// Compares two key fields in their comparison form, where a blank field is
// twenty spaces and a filler byte a space: unsigned bytes, a prefix first.
inline int ConfrontaCampo(const std::string &a, const std::string &b) {
    static const std::string bianco(20, ' ');
    const std::string &x = TuttoRiempi(a) ? bianco : a, &y = TuttoRiempi(b) ? bianco : b;
    auto forma = [](char c) { return static_cast<unsigned char>(c) == RIEMPI ? ' ' : static_cast<unsigned char>(c); };
    size_t n = std::min(x.size(), y.size());
    for (size_t i = 0; i < n; ++i)
        if (forma(x[i]) != forma(y[i])) return forma(x[i]) < forma(y[i]) ? -1 : 1;
    return x.size() < y.size() ? -1 : x.size() > y.size() ? 1 : 0;
}

// <0, 0, >0 as a sorts before, with or after b (surname, then first name).
inline int Confronta(const Record &a, const Record &b) {
    int c = ConfrontaCampo(a.f1, b.f1);
    return c ? c : ConfrontaCampo(a.f2, b.f2);
}

// The field area of width w for a text: the text, CR LF and fill spaces, or a
// blank field (empty or filler only) as w filler bytes and CR LF. The text
// goes out as it is, white space included, so that a test can lay down any file.
inline std::string Area(const std::string &t, size_t w) {
    if (TuttoRiempi(t)) return std::string(w, static_cast<char>(RIEMPI)) + "\r\n";
    return t + "\r\n" + std::string(w - std::min(w, t.size()), ' ');
}

// The 57 bytes of a record from its texts (an empty text is blank).
inline std::string Bytes(const Record &r) { return Area(r.f1, 20) + Area(r.f2, 20) + Area(r.f3, 10) + " "; }

// Splits a data file into records; false (with the reason) unless every
// record has its exact layout and the records are in key order.
inline bool Archivio(const std::string &dati, std::vector<Record> *out, std::string *perche) {
    if (dati.size() % LREC != 0) {
        if (perche) *perche = "length " + std::to_string(dati.size()) + " is not a multiple of 57";
        return false;
    }
    std::vector<Record> v;
    v.reserve(dati.size() / LREC);
    const auto *d = reinterpret_cast<const unsigned char *>(dati.data());
    for (size_t k = 0; k < dati.size() / LREC; ++k) {
        Record r;
        if (!Leggi(d + k * LREC, r)) {
            if (perche) *perche = "record " + std::to_string(k + 1) + " is not in its layout";
            return false;
        }
        if (!v.empty() && Confronta(v.back(), r) > 0) {
            if (perche) *perche = "record " + std::to_string(k + 1) + " sorts before record " + std::to_string(k);
            return false;
        }
        v.push_back(std::move(r));
    }
    if (out) *out = std::move(v);
    return true;
}

// Where a new record goes: after every record that does not sort after it.
inline size_t Posto(const std::vector<Record> &v, const Record &r) {
    size_t lo = 0, hi = v.size();
    while (lo < hi) {
        size_t m = (lo + hi) / 2;
        if (Confronta(v[m], r) <= 0) lo = m + 1;
        else hi = m;
    }
    return lo;
}

inline std::string Unisci(const std::vector<Record> &v) {
    std::string s;
    s.reserve(v.size() * LREC);
    for (const auto &r : v) s += Bytes(r);
    return s;
}

// The program's scramble table, written out again: the bytes of every options
// file already on disk depend on it, so it must never change.
constexpr int16_t ADDENDI[16] = {7, 11, 2, 253, 9, 4, 12, 250, 5, 13, 1, 255, 8, 3, 251, 6};

// The exact bytes of an options file: "%d %d ", then each of the 16 password
// positions plus its addend, every 10 written as 13 10.
inline std::string Opzioni(int backup, const std::string &parola, const int16_t code[16] = ADDENDI) {
    std::string s = std::to_string(backup) + " " + std::to_string(parola.size()) + " ";
    for (size_t i = 0; i < 16; ++i) {
        unsigned k = i < parola.size() ? static_cast<unsigned char>(parola[i]) : 0u;
        char c = static_cast<char>((static_cast<unsigned>(code[i]) + k) & 0xFF);
        if (c == '\n') s += '\r';
        s += c;
    }
    return s;
}

}  // namespace verifica
