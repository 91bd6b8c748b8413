// What the vCard and CSV fuzz targets check on every contact a reader gives:
// its stored form fits the record, holds no byte that would split a field,
// and goes out through both writers and back unchanged.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/comune.h"
#include "scambio/scambio.h"
#include "store/interno.h"

namespace fuzz {

inline bool Pulito(const std::string &s) {
    for (unsigned char c : s)
        if (c == 0 || c == ' ' || (c >= 9 && c <= 13)) return false;
    return true;
}

// The one contact a writer's output gives back, in stored form.
inline DATI Riletto(const std::string &testo, int vcard) {
    std::vector<CONTATTO> c;
    std::vector<NOTA> note;
    if (vcard) LeggiVcard(testo, c, note);
    else LeggiCsv(testo, c, note);
    Verifica(c.size() == 1, "a writer's record does not read back as one contact");
    std::string f[3], perche;
    Verifica(FormaNome(c[0].cognome, 20, 0, f[0], perche) == F_UGUALE, "a written surname reads back changed");
    Verifica(FormaNome(c[0].nome, 20, 0, f[1], perche) == F_UGUALE, "a written first name reads back changed");
    Verifica(FormaTelefono(c[0].telefono, 0, f[2], perche) == F_UGUALE, "a written number reads back changed");
    DATI d;
    memset(&d, 0, sizeof d);
    memcpy(d.FIELD1, f[0].data(), f[0].size());
    memcpy(d.FIELD2, f[1].data(), f[1].size());
    memcpy(d.FIELD3, f[2].data(), f[2].size());
    return d;
}

inline void VerificaContatti(const std::vector<CONTATTO> &contatti, int taglia) {
    for (const CONTATTO &c : contatti) {
        // Each field its own reason: one call's clearing of it must not hide another's.
        std::string f[3], perche[3];
        int e[3] = {FormaNome(c.cognome, 20, taglia, f[0], perche[0]), FormaNome(c.nome, 20, taglia, f[1], perche[1]),
                    FormaTelefono(c.telefono, taglia, f[2], perche[2])};
        const size_t w[3] = {20, 20, 10};
        int ok = 1;
        for (int k = 0; k < 3; ++k) {
            if (e[k] == F_INTRADUCIBILE || e[k] == F_LUNGO) {
                Verifica(!taglia || e[k] != F_LUNGO, "--truncate left a field too long");
                Verifica(!perche[k].empty(), "a skipped contact has no reason");
                ok = 0;
                continue;
            }
            Verifica(f[k].size() <= w[k], "a stored field is wider than the record");
            Verifica(Pulito(f[k]), "a stored field holds white space or NUL");
        }
        if (!ok) continue;
        DATI d;
        memset(&d, 0, sizeof d);
        memcpy(d.FIELD1, f[0].data(), f[0].size());
        memcpy(d.FIELD2, f[1].data(), f[1].size());
        memcpy(d.FIELD3, f[2].data(), f[2].size());
        unsigned char b[LUNGREC], v[LUNGREC], s[LUNGREC];
        if (SoloSpazi(d.FIELD1) && SoloSpazi(d.FIELD2) && SoloSpazi(d.FIELD3)) continue;   // empty: never written
        // A trailing space is dropped on the way out, as the screen drops it.
        for (char *campo : {d.FIELD1, d.FIELD2, d.FIELD3}) {
            size_t l = strlen(campo);
            while (l && static_cast<unsigned char>(campo[l - 1]) == FILLER) campo[--l] = 0;
        }
        if (!d.FIELD1[0] && !d.FIELD2[0] && !d.FIELD3[0]) continue;
        FormattaBlocco(&d, b);
        char buf[USCITA_RECORD];
        std::string come_vcard(buf, RecordInUscita(b, U_VCARD, 1, buf)), come_csv = INTESTAZIONE_CSV;
        come_csv.append(buf, RecordInUscita(b, U_CSV, 1, buf));
        DATI x = Riletto(come_vcard, 1), y = Riletto(come_csv, 0);
        FormattaBlocco(&x, v);
        FormattaBlocco(&y, s);
        Verifica(memcmp(b, v, LUNGREC) == 0, "a record does not come back through vCard");
        // CSV cells are read trimmed: its leading blanks do not come back.
        for (char *campo : {d.FIELD1, d.FIELD2, d.FIELD3}) {
            size_t l = strspn(campo, "\xFF");
            memmove(campo, campo + l, strlen(campo) - l + 1);
        }
        if (!d.FIELD1[0] && !d.FIELD2[0] && !d.FIELD3[0]) continue;
        FormattaBlocco(&d, b);
        Verifica(memcmp(b, s, LUNGREC) == 0, "a record does not come back through CSV");
    }
}

// The input as the readers take it: a byte 0x01 and the one after it stand
// for 2^14 of the latter, so that a short input reaches lines on either side
// of the readers' limit.
inline std::string Espandi(const std::string &dati) {
    std::string t;
    for (size_t i = 0; i < dati.size(); ++i) {
        if (dati[i] == '\x01' && i + 1 < dati.size()) t.append(size_t{1} << 14, dati[++i]);
        else t += dati[i];
    }
    return t;
}

// The controls in the first byte: --truncate (bit 0), the batch of contacts
// (bits 1-3) and, apart from it, the size of the pieces the input is handed
// over in (bits 4-7).
inline size_t Partita(uint8_t b) { return 1 + ((b >> 1) & 7) % 5; }
inline size_t Pezzo(uint8_t b) {
    static const size_t PEZZI[16] = {1, 2, 3, 5, 7, 11, 16, 31, 64, 100, 257, 1000, 4093, 16384, 65536, size_t{1} << 20};
    return PEZZI[b >> 4];
}

inline bool Stesso(const POSTO &a, const POSTO &b) { return a.da == b.da && a.a == b.a; }

// Read a few contacts at a time, the input gives what it gives read whole.
inline void VerificaPezzi(const std::string &testo, int vcard, size_t quanti, size_t pezzo,
                          const std::vector<CONTATTO> &tutti, const std::vector<NOTA> &note) {
    // Also with the input handed over pezzo bytes at a time, as an import
    // reads it in blocks, the bytes already taken dropped.
    long lunghi = 0;
    std::vector<POSTI> posti_tutti, posti;
    if (vcard) {
        std::vector<CONTATTO> c;
        std::vector<NOTA> n;
        LeggiVcard(testo, c, n, &posti_tutti);
        Verifica(posti_tutti.size() == tutti.size(), "the places of a card's properties not one for each contact");
    }
    for (int flusso : {0, 1}) {
        LETTORE l;
        l.fine = !flusso;
        posti.clear();
        if (vcard) l.posti = &posti;
        std::string pezzi;
        size_t dato = 0;
        std::vector<CONTATTO> c;
        std::vector<NOTA> n;
        for (int ancora = 1; ancora;) {
            size_t prima = c.size();
            const std::string &t = flusso ? pezzi : testo;
            ancora = vcard ? LeggiVcard(t, l, quanti, c, n) : LeggiCsv(t, l, quanti, c, n);
            // A vCard batch ends only after an END: cards cut short by the next BEGIN may add to it.
            Verifica(vcard || c.size() - prima <= quanti, "a batch holds more contacts than asked for");
            Verifica(flusso || ancora != 2, "more input asked for past its end");
            if (ancora == 2) {
                // What a reader has taken it never needs again: only a BOM's first bytes stay.
                Verifica(l.pos == pezzi.size() || (!l.avviato && pezzi.size() < 3), "a reader asks to be given back what it took");
                pezzi.erase(0, l.pos);
                l.pos = 0;
                pezzi += testo.substr(dato, pezzo);
                dato = std::min(testo.size(), dato + pezzo);
                l.fine = dato == testo.size();
            }
        }
        if (!flusso) lunghi = l.lunghi;
        Verifica(l.lunghi == lunghi, "batches skip other contacts for their length than the whole");
        Verifica(c.size() == tutti.size() && n.size() == note.size(), "batches give other contacts or notes than the whole");
        for (size_t i = 0; i < c.size(); ++i)
            Verifica(c[i].cognome == tutti[i].cognome && c[i].nome == tutti[i].nome && c[i].telefono == tutti[i].telefono &&
                         c[i].riga == tutti[i].riga,
                     "a contact read in batches differs from the one read whole");
        Verifica(posti.size() == posti_tutti.size(), "batches give the places of other cards than the whole");
        for (size_t i = 0; i < posti.size(); ++i) {
            const POSTI &a = posti[i], &b = posti_tutti[i];
            Verifica(Stesso(a.tel, b.tel) && Stesso(a.n, b.n) && Stesso(a.fn, b.fn) && Stesso(a.fine, b.fine) &&
                         a.telefoni == b.telefoni && a.uri == b.uri,
                     "a card's properties read in batches stand elsewhere than read whole");
        }
        for (size_t i = 0; i < n.size(); ++i)
            Verifica(n[i].riga == note[i].riga && n[i].testo == note[i].testo, "a note read in batches differs");
    }
}

}  // namespace fuzz
