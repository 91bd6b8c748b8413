// Records for the tests: a record as the user types it, its stored form and
// its 57 bytes (one encoder, from verifica.h), and the fixture of the record
// store, a data file made of given bytes and open in FD.
#pragma once
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "prova.h"
#include "store/proc.h"
#include "verifica.h"

const std::string FF20(20, '\xFF'), FF10(10, '\xFF');

// The three texts of a record as they are stored (0xFF for a space).
using Terna = verifica::Record;

// One field area of width w.
inline std::string Area(const std::string &testo, size_t w) { return verifica::Area(testo, w); }

// The 57 bytes of one record, its texts as they are.
inline std::string Byte(const std::string &f1, const std::string &f2, const std::string &f3) {
    return verifica::Bytes({f1, f2, f3});
}

// Stored form: upper case, spaces as the blank filler.
inline std::string Memorizzato(std::string s) {
    for (char &c : s) {
        if (c == ' ') c = '\xFF';
        else if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return s;
}

// Copies a text into a record field, cut at the field's width.
template <size_t N>
void Copia(char (&campo)[N], const std::string &testo) {
    size_t n = std::min(testo.size(), N - 1);
    memcpy(campo, testo.data(), n);
    campo[n] = 0;
}

// A record as the user types it on the screens: letters in any case, spaces
// as spaces. As a DATI (DATI d = Rec("ROSSI", "", "5551234")) it carries the
// texts as they are, cut at the widths: the store's tests hand it stored
// forms, and white space that the store must deal with itself.
struct Rec {
    std::string cognome, nome, tel;
    Rec(std::string c = "", std::string n = "", std::string t = "")
        : cognome(std::move(c)), nome(std::move(n)), tel(std::move(t)) {}
    operator DATI() const {
        DATI d;
        memset(&d, 0, sizeof d);
        Copia(d.FIELD1, cognome);
        Copia(d.FIELD2, nome);
        Copia(d.FIELD3, tel);
        return d;
    }
};

// The 57 bytes of a typed record in the data file.
inline std::string Disco(const Rec &r) { return Byte(Memorizzato(r.cognome), Memorizzato(r.nome), Memorizzato(r.tel)); }

inline std::string Disco(const std::vector<Rec> &v) {
    std::string s;
    for (const Rec &r : v) s += Disco(r);
    return s;
}

// Record k of the numbered archive: COGNOME001, NOME001, 1001 ...
inline Rec Numerato(int k) {
    std::string n = std::to_string(1000 + k).substr(1);
    return {"COGNOME" + n, "NOME" + n, std::to_string(1000 + k)};
}

inline std::vector<Rec> Numerati(int n) {
    std::vector<Rec> v;
    for (int k = 1; k <= n; ++k) v.push_back(Numerato(k));
    return v;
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

    static std::string File(const std::vector<Terna> &recs) { return verifica::Unisci(recs); }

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
