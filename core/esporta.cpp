// --export: every record, in file order, as vCard or CSV, to standard output
// or atomically to a file.
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "core/scambio.h"
#include "store/disco.h"
#include "store/interno.h"

namespace {

// Writing over one of the program's own files would destroy it.
int NomeDelProgramma(const char *uscita) {
    for (const char *n : {NOME_DATI, NOME_OPT, NOME_TMP, NOME_BAK, NOME_SCARTI, NOME_ORIG}) {
        std::error_code ec;
        if (std::filesystem::equivalent(uscita, n, ec)) return 1;
    }
    return 0;
}

}  // namespace

int Esporta(const char *formato, const char *uscita) {
    if (uscita && NomeDelProgramma(uscita)) {
        fprintf(stderr, "karnelio: %s: è un file del programma, non lo sovrascrivo\n", uscita);
        return 1;
    }
    LETTURA l;
    if (!ApriLettura(l)) {
        fprintf(stderr, "karnelio: %s: %s\n", NOME_DATI, strerror(errno));
        return 1;
    }
    int vcard = strcmp(formato, "vcard") == 0;
    Sostituzione s;
    int ok = !uscita || DiscoInizia(s, uscita, nullptr, 0644);
    std::string buf = vcard ? "" : INTESTAZIONE_CSV;
    long record = 0;
    auto Svuota = [&]() {
        if (!ok || buf.empty()) return;
        ok = uscita ? DiscoAggiungi(s, buf.data(), buf.size()) : fwrite(buf.data(), 1, buf.size(), stdout) == buf.size();
        buf.clear();
    };
    DATI r;
    while (ok) {
        const unsigned char *p = ProssimoRecord(l);
        if (!p) break;
        // A record out of its layout is still exported as the screens read it.
        if (!RecordBenFormato(p, &r)) {
            memset(&r, 0, sizeof r);
            LeggiBloccoMemoria(p, LUNGREC, &r);
        }
        if (vcard) VcardDi(&r, buf);
        else CsvDi(&r, buf);
        ++record;
        if (buf.size() >= (1u << 20)) Svuota();
    }
    Svuota();
    int errno_lettura = l.errore ? errno : 0;
    int coda = static_cast<int>(l.lunghezza % LUNGREC);
    ChiudiLettura(l);
    if (ok && l.errore) ok = 0;
    if (ok && uscita) ok = DiscoCompleta(s, nullptr);
    if (ok && !uscita) ok = fflush(stdout) == 0 && !ferror(stdout);
    if (!ok) {
        if (uscita) DiscoAnnulla(s);
        if (errno_lettura) fprintf(stderr, "karnelio: %s: %s\n", NOME_DATI, strerror(errno_lettura));
        else fprintf(stderr, "karnelio: %s: %s\n", uscita ? uscita : "standard output", strerror(errno));
        return 1;
    }
    if (coda) fprintf(stderr, "karnelio: %s: gli ultimi %d byte non sono un record intero e non sono esportati (karnelio --check)\n", NOME_DATI, coda);
    fprintf(stderr, "karnelio: %ld contatti esportati\n", record);
    return 0;
}
