// --repair: the original kept as KARNELIO.DAT.ORIG, every well-formed record
// written back in key order, the bytes that are no record set aside in
// KARNELIO.SCARTI.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <numeric>

#include "core/scambio.h"
#include "store/disco.h"
#include "store/interno.h"

namespace {

// Returns 0, so it can end a chain of || as the failed result; Ripara negates it into exit status
// 1.
int Fallito(const char *nome) {
    fprintf(stderr, "karnelio: %s: %s\n", nome, strerror(errno));
    return 0;
}

// Appended and made durable with its directory entry: a later repair or
// recovery adds its own bytes after these.
int AccodaScarti(const std::string &byte, mode_t mode) {
    return DiscoAccoda(NOME_SCARTI, byte.data(), byte.size(), mode) || Fallito(NOME_SCARTI);
}

}  // namespace

int Ripara() {
    // A second repair would otherwise put an already repaired file in the place of the first
    // original.
    if (DiscoStatoNome(NOME_ORIG) != N_ASSENTE) {
        fprintf(stderr, "karnelio: %s esiste già: spostalo altrove prima di riparare\n", NOME_ORIG);
        return 1;
    }
    LETTURA l;
    if (!ApriLettura(l)) return !Fallito(NOME_DATI);
    std::vector<DATI> buoni;
    std::string scarti;
    int64_t storti = 0;
    int ordinati = 1;
    DATI r;
    while (const unsigned char *p = ProssimoRecord(l)) {
        if (RecordBenFormato(p, &r)) {
            // Each good record is compared with the last good one, so bad records between them
            // don't count as disorder, nor do equal keys.
            if (!buoni.empty() && ConfrontaChiavi(&buoni.back(), &r) > 0) ordinati = 0;
            buoni.push_back(r);
        } else {
            ++storti;
            scarti.append(reinterpret_cast<const char *>(p), LUNGREC);
        }
    }
    // Coda can set l.errore too, so the check for read errors comes after it.
    std::string coda = l.errore ? "" : Coda(l);
    scarti += coda;
    struct stat st;
    // An absent data file leaves h at -1 and st unfilled; it reads as empty and returns as healthy
    // below, before anything is copied.
    int ok = !l.errore && (l.h < 0 || DiscoStat(l.h, &st));
    mode_t mode = l.h >= 0 ? (st.st_mode & 07777) : 0644;
    if (!ok) {
        Fallito(NOME_DATI);
        ChiudiLettura(l);
        return 1;
    }
    // Leftover bytes alone call for a repair: 120 bytes are two records of 57 and a tail of 6.
    if (scarti.empty() && ordinati) {
        ChiudiLettura(l);
        printf("%s: %zu record, il file è sano: niente da riparare\n", NOME_DATI, buoni.size());
        return 0;
    }

    Sostituzione s;
    // The copy takes the whole file, tail included, and must be complete before the data file is
    // replaced.
    ok = DiscoInizia(s, NOME_ORIG, nullptr, mode) && DiscoCopia(s, l.h, 0, l.lunghezza) && DiscoCompleta(s, nullptr);
    ChiudiLettura(l);
    if (!ok) {
        DiscoAnnulla(s);
        Fallito(NOME_ORIG);
        return 1;
    }

    // Twins keep their old order.
    std::vector<uint32_t> ordine(buoni.size());
    // Positions are sorted, not the records: keys C, A, B give 1, 2, 0.
    std::iota(ordine.begin(), ordine.end(), 0u);
    if (!ordinati)
        std::stable_sort(ordine.begin(), ordine.end(),
                         [&](uint32_t a, uint32_t b) { return ConfrontaChiavi(&buoni[a], &buoni[b]) < 0; });
    Sostituzione d;
    ok = DiscoInizia(d, NOME_DATI, NOME_TMP, mode);
    std::string buf;
    for (size_t i = 0; ok && i < ordine.size(); ++i) {
        unsigned char b[LUNGREC];
        FormattaBlocco(&buoni[ordine[i]], b);
        buf.append(reinterpret_cast<const char *>(b), LUNGREC);
        // Written out once 1048576 bytes are reached, which takes 18397 records, and again at the
        // last record for the remainder.
        if (buf.size() >= (1u << 20) || i + 1 == ordine.size()) {
            ok = DiscoAggiungi(d, buf.data(), buf.size());
            buf.clear();
        }
    }
    if (ok) ok = DiscoCompleta(d, nullptr);
    if (!ok) {
        DiscoAnnulla(d);
        Fallito(NOME_DATI);
        fprintf(stderr, "karnelio: %s è rimasto com'era\n", NOME_DATI);
        return 1;
    }
    // Done only once the new data file is in place, so a repair that fails earlier appends nothing
    // here.
    if (!scarti.empty() && !AccodaScarti(scarti, mode)) {
        fprintf(stderr, "karnelio: i byte messi da parte restano in %s\n", NOME_ORIG);
        return 1;
    }
    printf("%s: tenuti %zu record%s; originale in %s\n", NOME_DATI, buoni.size(), ordinati ? "" : ", riordinati", NOME_ORIG);
    if (!scarti.empty())
        printf("messi da parte in %s: %zu byte (%lld record non ben formati, %zu byte di coda)\n", NOME_SCARTI,
               scarti.size(), static_cast<long long>(storti), coda.size());
    return 0;
}
