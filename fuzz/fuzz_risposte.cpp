// Arbitrary bytes as a server's multistatus answer, read as the sync reads
// one as it arrives: no crash, no hang, and
// - handed over in pieces of random sizes (up to the size the first byte
//   chooses, see Pezzo) it reads exactly as handed over whole: refused
//   both ways, or the same entries and sync-token;
// - no entry's text is past its bound, and a card past its own is its size
//   alone;
// - the same answer behind a DOCTYPE is always refused, and gives no entry.
// 0x01 repeats the next byte (see Espandi), so that bounds are in reach.
#include <cstdint>

#include "fuzz/contatti.h"
#include "sincro/sincro.h"

namespace {

struct RISPOSTA {
    int ok = 0;
    std::vector<VOCE_DAV> voci;
    std::string token, errore;
};

RISPOSTA Leggi(const std::string &corpo, const std::vector<size_t> &pezzi) {
    RISPOSTA l;
    l.ok = LeggiMultistatus(corpo, pezzi, l.voci, &l.token, l.errore);
    return l;
}

bool Uguali(const VOCE_DAV &a, const VOCE_DAV &b) {
    return a.href == b.href && a.stato == b.stato && a.trovata == b.trovata && a.collezione == b.collezione &&
           a.rubrica == b.rubrica && a.sync == b.sync && a.etag == b.etag && a.principale == b.principale &&
           a.casa == b.casa && a.dati == b.dati && a.token == b.token && a.grande == b.grande;
}

void VerificaLimiti(const RISPOSTA &l) {
    fuzz::Verifica(l.ok == l.errore.empty(), "read, or refused with why: not both, not neither");
    fuzz::Verifica(l.token.size() <= TETTO_TESTO, "a sync-token past its bound");
    for (const VOCE_DAV &v : l.voci) {
        for (const std::string *t : {&v.href, &v.etag, &v.principale, &v.casa, &v.token})
            fuzz::Verifica(t->size() <= TETTO_TESTO, "a text past its bound");
        fuzz::Verifica(v.dati.size() <= TETTO_SCHEDA, "a card past its bound");
        fuzz::Verifica(!v.grande || (v.dati.empty() && v.grande > TETTO_SCHEDA), "a card past its bound kept, or not past it");
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    fuzz::Prepara(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *dati, size_t n) {
    if (n == 0) return 0;
    const std::string corpo = fuzz::Espandi(std::string(reinterpret_cast<const char *>(dati) + 1, n - 1));
    const RISPOSTA intera = Leggi(corpo, {});
    VerificaLimiti(intera);

    // Pieces of 1 to Pezzo(dati[0]) bytes, drawn from the input itself.
    std::vector<size_t> pezzi;
    uint32_t x = 2166136261u;
    for (uint8_t c : std::string_view(reinterpret_cast<const char *>(dati), n)) x = (x ^ c) * 16777619u;
    for (size_t dato = 0; dato < corpo.size();) {
        x = x * 1103515245u + 12345u;
        pezzi.push_back(1 + (x >> 8) % fuzz::Pezzo(dati[0]));
        dato += pezzi.back();
    }
    const RISPOSTA aPezzi = Leggi(corpo, pezzi);
    VerificaLimiti(aPezzi);
    // Refused either way (which fault libxml2 finds first may depend on the pieces), or read alike.
    fuzz::Verifica(aPezzi.ok == intera.ok, "read otherwise in pieces: " + aPezzi.errore + " / " + intera.errore);
    if (intera.ok) {
        fuzz::Verifica(aPezzi.token == intera.token && aPezzi.voci.size() == intera.voci.size(),
                       "other entries in pieces");
        for (size_t i = 0; i < intera.voci.size(); ++i)
            fuzz::Verifica(Uguali(aPezzi.voci[i], intera.voci[i]), "another entry in pieces");
    }

    // Behind a DOCTYPE, after the XML declaration when there is one.
    std::string dtd = corpo;
    const size_t dopo = corpo.compare(0, 5, "<?xml") == 0 ? corpo.find("?>") : std::string::npos;
    dtd.insert(dopo == std::string::npos ? 0 : dopo + 2, "<!DOCTYPE m [<!ENTITY a \"x\">]>");
    const RISPOSTA con = Leggi(dtd, pezzi);
    fuzz::Verifica(!con.ok && con.voci.empty(), "an answer with a DOCTYPE read");
    return 0;
}
