// Fixture for the record store: a data file made of given bytes, open in FD,
// and the bytes of records built by hand from the file format.
#pragma once
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "prova.h"
#include "store/proc.h"

const std::string FF20(20, '\xFF'), FF10(10, '\xFF');

// One field area of width w.
inline std::string Area(const std::string &testo, size_t w) {
    if (testo.find_first_not_of('\xFF') == std::string::npos) return std::string(w, '\xFF') + "\r\n";
    return testo + "\r\n" + std::string(w - testo.size(), ' ');
}

// The 57 bytes of one record.
inline std::string Byte(const std::string &f1, const std::string &f2, const std::string &f3) {
    return Area(f1, 20) + Area(f2, 20) + Area(f3, 10) + " ";
}

inline DATI Rec(const std::string &f1, const std::string &f2 = "", const std::string &f3 = "") {
    DATI d;
    memset(&d, 0, sizeof d);
    memcpy(d.FIELD1, f1.data(), std::min<size_t>(f1.size(), 20));
    memcpy(d.FIELD2, f2.data(), std::min<size_t>(f2.size(), 20));
    memcpy(d.FIELD3, f3.data(), std::min<size_t>(f3.size(), 10));
    return d;
}

struct Terna {
    std::string f1, f2, f3;
    bool operator==(const Terna &) const = default;
};
inline std::ostream &operator<<(std::ostream &o, const Terna &t) {
    auto esc = [](const std::string &s) {
        std::string r;
        for (unsigned char c : s) {
            if (c >= 0x21 && c < 0x7F) r += static_cast<char>(c);
            else {
                char b[8];
                snprintf(b, sizeof b, "\\x%02X", c);
                r += b;
            }
        }
        return r;
    };
    return o << "{" << esc(t.f1) << "|" << esc(t.f2) << "|" << esc(t.f3) << "}";
}
inline Terna DiRec(const DATI &d) { return {d.FIELD1, d.FIELD2, d.FIELD3}; }

class Archivio : public Prova {
protected:
    // The data file with these bytes, open in FD as the program opens it.
    void Apri(const std::string &bytes) {
        Scrivi(NOME_DATI, bytes);
        FD = fopen(NOME_DATI, "r+b");
        ASSERT_NE(FD, nullptr);
    }
    void Apri(const std::vector<Terna> &recs) { Apri(File(recs)); }

    static std::string File(const std::vector<Terna> &recs) {
        std::string s;
        for (const Terna &t : recs) s += Byte(t.f1, t.f2, t.f3);
        return s;
    }

    // The next record read through FD, leaving the stream as LeggiBlocco does.
    static Terna Prossimo() {
        DATI d;
        memset(&d, 0, sizeof d);
        LeggiBlocco(FD, &d);
        return DiRec(d);
    }

    // Every record of the data file as the store reads it, from a stream of
    // its own (FD is not moved).
    static std::vector<Terna> Contenuto() {
        std::vector<Terna> v;
        FILE *f = fopen(NOME_DATI, "rb");
        if (!f) return v;
        for (;;) {
            DATI d;
            memset(&d, 0, sizeof d);
            LeggiBlocco(f, &d);
            if (feof(f)) break;
            v.push_back(DiRec(d));
        }
        fclose(f);
        return v;
    }

    static ino_t Inode(const char *nome) {
        struct stat st;
        return stat(nome, &st) == 0 ? st.st_ino : 0;
    }
};
