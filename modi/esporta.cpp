// --export: every record, in file order, as vCard or CSV, to standard output,
// a FIFO or a device, or atomically to a file.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "modi/modi.h"
#include "scambio/scambio.h"
#include "store/disco.h"
#include "store/interno.h"

namespace {

// Where the export goes: a regular file (or none yet) is replaced whole; a
// FIFO or a character device is written in place, as standard output is,
// for replacing it would put a plain file where a device or a pipe stood; a
// directory gets a card a file. -1 with a message when it cannot be written
// at all: one of the program's own files (writing over it would destroy
// it), or anything else.
enum { U_SOSTITUISCI, U_FLUSSO, U_CARTELLA };
// modo receives the mode a replacement takes: the old file's, so that a
// private export does not come back readable by all.
int Uscita(const char *uscita, mode_t &modo) {
    struct stat st;
    int c = DiscoIdentita(uscita, &st), proprio = c < 0 ? -1 : FileDelProgramma(uscita, c ? &st : nullptr);
    if (proprio < 0) {
        fprintf(stderr, "karnelio: %s: %s\n", uscita, strerror(errno));
        return -1;
    }
    if (proprio) {
        fprintf(stderr, "karnelio: %s: è un file del programma, non lo sovrascrivo\n", uscita);
        return -1;
    }
    modo = c && S_ISREG(st.st_mode) ? (st.st_mode & 07777) : 0644;
    if (!c || S_ISREG(st.st_mode)) return U_SOSTITUISCI;
    if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)) return U_FLUSSO;
    if (S_ISDIR(st.st_mode)) return U_CARTELLA;
    fprintf(stderr, "karnelio: %s: non è un file regolare, una FIFO o un dispositivo a caratteri\n", uscita);
    return -1;
}

// The FIFO or device at uscita opened for writing; -1 with a message.
int ApriFlusso(const char *uscita) {
    int h = DiscoApriFlussoUscita(uscita);
    if (h < 0) {
        if (errno == ENXIO) fprintf(stderr, "karnelio: %s: nessun processo legge dalla FIFO\n", uscita);
        else fprintf(stderr, "karnelio: %s: %s\n", uscita, strerror(errno));
        return -1;
    }
    // What was looked at by name may have been swapped since: a plain file
    // is never written in place.
    struct stat st;
    int ok = DiscoStat(h, &st);
    if (!ok || !(S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode))) {
        if (ok) fprintf(stderr, "karnelio: %s: è cambiato mentre lo aprivo\n", uscita);
        else fprintf(stderr, "karnelio: %s: %s\n", uscita, strerror(errno));
        DiscoChiudi(h);
        return -1;
    }
    return h;
}

// The text is written out in pieces of about this size, as large as the
// blocks it is read in: a write then costs little beside the making of its
// bytes.
constexpr size_t PEZZO = 1 << 20;

// A vdir, as khard and vdirsyncer read one: a card a file, named by its
// UID. The names of the cards this program wrote there are kept beside them,
// so that the card of a record gone is removed and no other file is ever
// touched; a card already there as it would be written is left alone.
const char *const ELENCO = ".karnelio.elenco";

std::vector<std::string> Righe(const std::string &t) {
    std::vector<std::string> r;
    for (size_t i = 0, f; i < t.size(); i = f + 1) {
        f = t.find('\n', i);
        if (f == std::string::npos) f = t.size();
        if (f > i) r.emplace_back(t, i, f - i);
    }
    return r;
}

int SalvaElenco(const std::string &nome, const std::vector<std::string> &carte) {
    std::string t;
    for (const std::string &c : carte) t += c + "\n";
    return DiscoSalva(nome.c_str(), t.data(), t.size(), 0644);
}

int EsportaInCartella(const char *cartella) {
    std::string dir = cartella;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    const std::string elenco = dir + "/" + ELENCO;
    std::vector<std::string> vecchie = Righe(DiscoLeggiFile(elenco.c_str(), size_t{1} << 30));
    std::sort(vecchie.begin(), vecchie.end());
    LETTURA l;
    if (!ApriLettura(l)) {
        fprintf(stderr, "karnelio: %s: %s\n", NOME_DATI, strerror(errno));
        return 1;
    }
    // First the cards' names, each record's UID made unique among them (two
    // identical records apart in a file out of order would share one).
    std::vector<std::string> nuove;
    std::vector<long> volte;
    {
        std::unordered_set<std::string> prese;
        IDENTICI identici;
        for (size_t n; const unsigned char *p = ProssimiRecord(l, n);)
            for (const unsigned char *fine = p + n * LUNGREC; p < fine; p += LUNGREC) {
                long k = identici.N(p);
                char uid[40];
                std::string nome;
                do nome = std::string(uid, UidDi(p, k++, uid)) + ".vcf";
                while (!prese.insert(nome).second);
                nuove.push_back(nome);
                volte.push_back(k - 1);
            }
    }
    int ok = !l.errore;
    // A file of a card's name that the program did not write is not its own.
    std::vector<char> altrui(nuove.size());
    for (size_t k = 0; k < nuove.size(); ++k)
        altrui[k] = !std::binary_search(vecchie.begin(), vecchie.end(), nuove[k]) &&
                    DiscoStatoNome((dir + "/" + nuove[k]).c_str()) != N_ASSENTE;
    // The list names every card that may be written before any is, so that a
    // cut leaves none it does not know.
    std::vector<std::string> ordinate, tutte;
    for (size_t k = 0; k < nuove.size(); ++k)
        if (!altrui[k]) ordinate.push_back(nuove[k]);
    std::sort(ordinate.begin(), ordinate.end());
    std::set_union(vecchie.begin(), vecchie.end(), ordinate.begin(), ordinate.end(), std::back_inserter(tutte));
    ok = ok && SalvaElenco(elenco, tutte);
    long scritte = 0, uguali = 0, lasciate = 0, tolte = 0;
    Riavvolgi(l);
    size_t i = 0;
    char buf[USCITA_RECORD];
    for (size_t n; ok && i < nuove.size();) {
        const unsigned char *p = ProssimiRecord(l, n);
        if (!p) break;
        for (const unsigned char *fine = p + n * LUNGREC; ok && p < fine; p += LUNGREC, ++i) {
            std::string carta(buf, RecordInUscita(p, U_VCARD, volte[i], buf)), nome = dir + "/" + nuove[i];
            if (altrui[i]) {
                fprintf(stderr, "karnelio: %s: c'è già e non l'ha scritto karnelio, lasciato com'è\n", nome.c_str());
                ++lasciate;
            } else if (DiscoLeggiFile(nome.c_str(), USCITA_RECORD) == carta) {
                ++uguali;
            } else if ((ok = DiscoSalva(nome.c_str(), carta.data(), carta.size(), 0644))) {
                ++scritte;
            } else {
                fprintf(stderr, "karnelio: %s: %s\n", nome.c_str(), strerror(errno));
            }
        }
    }
    if (ok && l.errore) ok = 0, fprintf(stderr, "karnelio: %s: %s\n", NOME_DATI, strerror(errno ? errno : EIO));
    // The cards of records gone, once every other is written.
    for (const std::string &v : vecchie) {
        if (!ok) break;
        if (std::binary_search(ordinate.begin(), ordinate.end(), v)) continue;
        std::string nome = dir + "/" + v;
        if ((ok = DiscoRimuovi(nome.c_str()))) ++tolte;
        else fprintf(stderr, "karnelio: %s: %s\n", nome.c_str(), strerror(errno));
    }
    if (ok && !SalvaElenco(elenco, ordinate)) ok = 0, fprintf(stderr, "karnelio: %s: %s\n", elenco.c_str(), strerror(errno));
    int coda = static_cast<int>(l.lunghezza % LUNGREC);
    ChiudiLettura(l);
    if (!ok) return 1;
    if (coda) fprintf(stderr, "karnelio: %s: gli ultimi %d byte non sono un record intero e non sono esportati (karnelio --check)\n", NOME_DATI, coda);
    fprintf(stderr, "karnelio: %zu contatti esportati in %s: %ld scritti, %ld invariati, %ld tolti\n", nuove.size(), cartella, scritte,
            uguali, tolte);
    return lasciate ? 1 : 0;
}

}  // namespace

int Esporta(const char *formato, const char *uscita) {
    if (uscita && strcmp(uscita, "-") == 0) uscita = nullptr;   // standard output, as the usual tools have it
    mode_t permessi = 0644;
    int modo = uscita ? Uscita(uscita, permessi) : U_FLUSSO;
    if (modo < 0) return 1;
    const int tipo = FormatoUscitaDi(formato);
    if (modo == U_CARTELLA) {
        if (tipo == U_VCARD) return EsportaInCartella(uscita);
        fprintf(stderr, "karnelio: %s: è una cartella: vi si esporta una scheda per file, solo con --export=vcard\n", uscita);
        return 1;
    }
    const int sostituisci = modo == U_SOSTITUISCI;
    LETTURA l;
    if (!ApriLettura(l)) {
        fprintf(stderr, "karnelio: %s: %s\n", NOME_DATI, strerror(errno));
        return 1;
    }
    int flusso = 1;   // standard output
    if (uscita && !sostituisci && (flusso = ApriFlusso(uscita)) < 0) {
        ChiudiLettura(l);
        return 1;
    }
    Sostituzione s;
    int ok = !sostituisci || DiscoInizia(s, uscita, nullptr, permessi);
    long record = 0;
    fflush(stdout);
    auto Scrivi = [&](const char *p, size_t n) {
        if (ok && n) ok = sostituisci ? DiscoAggiungi(s, p, n) : DiscoScriviFlusso(flusso, p, n);
    };
    Scrivi(Intestazione(tipo), strlen(Intestazione(tipo)));
    IDENTICI identici;
    // The records in file order, a block read at a time, their text made
    // into one buffer and written out each time it fills.
    std::unique_ptr<char[]> fuori(new char[PEZZO + USCITA_RECORD]);
    char *o = fuori.get();
    auto Svuota = [&] {
        Scrivi(fuori.get(), static_cast<size_t>(o - fuori.get()));
        o = fuori.get();
    };
    for (size_t n; ok;) {
        errno = 0;
        const unsigned char *p = ProssimiRecord(l, n);
        if (!p) break;
        for (const unsigned char *fine = p + n * LUNGREC; ok && p < fine; p += LUNGREC) {
            o = RecordInUscita(p, tipo, tipo == U_VCARD ? identici.N(p) : 1, o);
            if (static_cast<size_t>(o - fuori.get()) >= PEZZO) Svuota();
        }
        record += static_cast<long>(n);
    }
    // A read that came short of the file's length without a reason of its own.
    if (l.errore && !errno) errno = EIO;
    if (!l.errore) Svuota();
    int errno_lettura = l.errore ? errno : 0, e = 0;
    int coda = static_cast<int>(l.lunghezza % LUNGREC);
    ChiudiLettura(l);
    if (ok && l.errore) ok = 0;
    if (ok && sostituisci) ok = DiscoCompleta(s, nullptr);
    if (uscita && !sostituisci) {
        e = errno;
        // A device may tell of a failed write only when it is closed.
        if (!DiscoChiudi(flusso) && ok) ok = 0, e = errno;
        errno = e;
    }
    if (!ok) {
        e = errno;
        if (sostituisci) DiscoAnnulla(s);
        if (errno_lettura) fprintf(stderr, "karnelio: %s: %s\n", NOME_DATI, strerror(errno_lettura));
        else fprintf(stderr, "karnelio: %s: %s\n", uscita ? uscita : "standard output", strerror(e));
        return 1;
    }
    if (coda) fprintf(stderr, "karnelio: %s: gli ultimi %d byte non sono un record intero e non sono esportati (karnelio --check)\n", NOME_DATI, coda);
    fprintf(stderr, "karnelio: %ld contatti esportati\n", record);
    return 0;
}
