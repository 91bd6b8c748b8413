// --export: every record, in file order, as vCard or CSV, to standard output,
// a FIFO or a device, or atomically to a file.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "modi/modi.h"
#include "scambio/scambio.h"
#include "store/disco.h"
#include "store/interno.h"

namespace {

// Where the export goes: a regular file (or none yet) is replaced whole; a
// FIFO or a character device is written in place, as standard output is,
// for replacing it would put a plain file where a device or a pipe stood.
// -1 with a message when it cannot be written at all: one of the
// program's own files (writing over it would destroy it), a directory, or
// anything else.
enum { U_SOSTITUISCI, U_FLUSSO };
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
    if (S_ISDIR(st.st_mode)) fprintf(stderr, "karnelio: %s: è una cartella, non un file\n", uscita);
    else fprintf(stderr, "karnelio: %s: non è un file regolare, una FIFO o un dispositivo a caratteri\n", uscita);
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

constexpr int64_t PER = (1 << 19) / LUNGREC;   // records of a block of the export

struct BLOCCO {
    std::vector<unsigned char> dentro;
    std::vector<char> fuori;
    size_t n = 0;           // bytes of fuori made
    int errore = 0;         // errno of a read that failed
    int esaurita = 0;       // memory ran out while a thread made it
    int64_t indice = -1;    // the block it holds, made; -1: free
};

// The quanti records from record da on, read and made into text in b.
void Fai(int h, int64_t da, int64_t quanti, int vcard, BLOCCO &b) {
    b.dentro.resize(static_cast<size_t>(quanti * LUNGREC));
    b.n = 0, b.errore = 0;
    errno = 0;
    if (DiscoLeggi(h, b.dentro.data(), b.dentro.size(), da * LUNGREC) != quanti * LUNGREC) {
        b.errore = errno ? errno : EIO;
        return;
    }
    for (int64_t i = 0; i < quanti; ++i) {
        if (b.fuori.size() - b.n < USCITA_RECORD) b.fuori.resize(b.fuori.size() + (1 << 19));
        b.n = static_cast<size_t>(RecordInUscita(b.dentro.data() + i * LUNGREC, vcard, b.fuori.data() + b.n) - b.fuori.data());
    }
}

// The slots the threads make blocks in and the writer takes them from.
struct CODA {
    explicit CODA(int n) : posti(static_cast<size_t>(n)) {}
    int64_t Posti() const { return static_cast<int64_t>(posti.size()); }
    // A thread's wait for its slot to be written; 0 when the export stops.
    int Libero(BLOCCO &b) {
        std::unique_lock<std::mutex> g(m);
        cv.wait(g, [&] { return fermo || b.indice < 0; });
        return !fermo;
    }
    void Pronto(BLOCCO &b, int64_t i) {
        {
            std::lock_guard<std::mutex> g(m);
            b.indice = i;
        }
        cv.notify_all();
    }
    void Atteso(BLOCCO &b, int64_t i) {
        std::unique_lock<std::mutex> g(m);
        cv.wait(g, [&] { return b.indice == i; });
    }
    void Scritto(BLOCCO &b) {
        {
            std::lock_guard<std::mutex> g(m);
            b.indice = -1;
        }
        cv.notify_all();
    }
    void Ferma() {
        {
            std::lock_guard<std::mutex> g(m);
            fermo = 1;
        }
        cv.notify_all();
    }
    std::vector<BLOCCO> posti;
    std::mutex m;
    std::condition_variable cv;
    int fermo = 0;
};

}  // namespace

int Esporta(const char *formato, const char *uscita) {
    mode_t permessi = 0644;
    int modo = uscita ? Uscita(uscita, permessi) : U_FLUSSO;
    if (modo < 0) return 1;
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
    int vcard = strcmp(formato, "vcard") == 0;
    Sostituzione s;
    int ok = !sostituisci || DiscoInizia(s, uscita, nullptr, permessi);
    long record = 0;
    fflush(stdout);
    auto Scrivi = [&](const char *p, size_t n) {
        if (ok && n) ok = sostituisci ? DiscoAggiungi(s, p, n) : DiscoScriviFlusso(flusso, p, n);
    };
    if (!vcard) Scrivi(INTESTAZIONE_CSV, strlen(INTESTAZIONE_CSV));
    // Blocks of records read and made into text by a few threads, each
    // block i by thread i % fili into its slot i % posti, while this one
    // writes them out in file order: no thread waits on the others except
    // for a slot to be written or a block to be made.
    const int64_t totale = l.lunghezza / LUNGREC, blocchi = (totale + PER - 1) / PER;
    const int fili = static_cast<int>(std::clamp<int64_t>(std::thread::hardware_concurrency(), 1, std::min<int64_t>(4, std::max<int64_t>(blocchi, 1))));
    CODA banco(2 * fili);
    PreparaTesto();
    auto Lavora = [&](int f) {
        for (int64_t i = f; i < blocchi; i += fili) {
            BLOCCO &b = banco.posti[static_cast<size_t>(i % banco.Posti())];
            if (!banco.Libero(b)) return;
            int64_t da = i * PER, quanti = std::min(PER, totale - da);
            // Thrown on this thread it would end the program: the writer throws it instead.
            b.esaurita = 0;
            try {
                Fai(l.h, da, quanti, vcard, b);
            } catch (const std::bad_alloc &) {
                b.esaurita = 1;
            }
            banco.Pronto(b, i);
        }
    };
    std::vector<std::thread> lavoratori;
    try {
        for (int f = 0; f < fili; ++f) lavoratori.emplace_back(Lavora, f);
    } catch (const std::exception &) {
        // No thread (or no room for one) to be had: the blocks not taken are made here, in turn.
        banco.Ferma();
        for (auto &t : lavoratori) t.join();
        lavoratori.clear();
    }
    int esaurita = 0;
    for (int64_t i = 0; ok && i < blocchi; ++i) {
        BLOCCO &b = banco.posti[static_cast<size_t>(i % banco.Posti())];
        if (lavoratori.empty()) Fai(l.h, i * PER, std::min(PER, totale - i * PER), vcard, b);
        else banco.Atteso(b, i);
        if ((esaurita = b.esaurita)) break;
        if (b.errore) {
            l.errore = 1, errno = b.errore;
            ok = 0;
            break;
        }
        Scrivi(b.fuori.data(), b.n);
        record += static_cast<long>(std::min(PER, totale - i * PER));
        if (!lavoratori.empty()) banco.Scritto(b);
    }
    int e = errno;
    banco.Ferma();
    for (auto &t : lavoratori) t.join();
    if (esaurita) throw std::bad_alloc();   // the output's temporary file goes with s
    errno = e;
    int errno_lettura = l.errore ? errno : 0;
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
