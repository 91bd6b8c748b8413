#include "store/disco.h"
#include "store/guasti.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <memory>

namespace {

GuastoDisco *guasto = nullptr;
RegistroDisco *registro = nullptr;
// Directories and files held under an exclusive lock, one descriptor each:
// two open file descriptions of one file conflict even within one process.
struct Tenuta {
    int h = -1;
    dev_t dev = 0;
    ino_t ino = 0;
};
std::vector<Tenuta> tenute;
// The names whose files the replace step keeps locked: the directory that
// holds the resolved name, and its last component.
struct Nome {
    dev_t dev;
    ino_t ino;
    std::string base;
};
std::vector<Nome> bloccati;

// base in the directory cartella is a locked name, however it was spelt.
int Bloccato(const struct stat &cartella, const std::string &base) {
    for (const Nome &n : bloccati)
        if (n.dev == cartella.st_dev && n.ino == cartella.st_ino && n.base == base) return 1;
    return 0;
}

// Counts the call; 1 when it is the one to fail, with errno set.
int Scatta(int tipo) {
    long n = __atomic_add_fetch(&guasto->conta[tipo], 1, __ATOMIC_RELAXED);
    if (guasto->tipo != tipo || n != guasto->ennesima) return 0;
    guasto->scattato = 1;
    errno = guasto->err;
    return 1;
}

inline int Guasto(int tipo) { return guasto && Scatta(tipo); }

// The name an open file has now, relative to the current directory when it
// lies below it.
std::string NomeDi(int h) {
    char buf[4096];
    ssize_t l = readlink(("/proc/self/fd/" + std::to_string(h)).c_str(), buf, sizeof buf - 1);
    if (l <= 0) return "";
    std::string p(buf, static_cast<size_t>(l));
    char qui[4096];
    if (getcwd(qui, sizeof qui)) {
        std::string c = std::string(qui) + "/";
        if (p.compare(0, c.size(), c) == 0) p.erase(0, c.size());
    }
    return p;
}

void Registra(int op, int h, int64_t da = 0, const void *p = nullptr, size_t n = 0) {
    VoceDisco v;
    v.op = op;
    v.nome = NomeDi(h);
    struct stat st;
    if (fstat(h, &st) == 0) v.inode = static_cast<uint64_t>(st.st_ino);
    v.da = da;
    if (p) v.byte.assign(static_cast<const char *>(p), n);
    registro->voci.push_back(std::move(v));
}

void RegistraNomi(int op, const std::string &nome, const std::string &nuovo = "") {
    VoceDisco v;
    v.op = op;
    v.nome = nome;
    v.nuovo = nuovo;
    registro->voci.push_back(std::move(v));
}

// The clean-up steps below leave errno as the failure they follow left it:
// that is the reason the caller prints, not one of theirs.
struct TieniErrno {
    int e = errno;
    ~TieniErrno() { errno = e; }
};

// perche, when given, gets the reason of a removal that failed.
int Cancella(const std::string &nome, int *perche = nullptr) {
    TieniErrno tieni;
    int ok = unlink(nome.c_str()) == 0;
    if (!ok && perche) *perche = errno;
    if (ok && registro) RegistraNomi(R_CANCELLA, nome);
    return ok;
}

// Closes a file the room wrote.
void Chiudi(int h) {
    TieniErrno tieni;
    if (registro) Registra(R_CHIUDI, h);
    close(h);
}

// Closes a file only read, or one whose failure is already told.
void Lascia(int h) {
    TieniErrno tieni;
    close(h);
}

// The directory part of a path ("." for a bare name) and the path with its
// last component removed ("" for a bare name).
void Dividi(const std::string &p, std::string &cartella, std::string &prefisso) {
    size_t k = p.rfind('/');
    if (k == std::string::npos) {
        cartella = ".";
        prefisso.clear();
    } else {
        cartella = k == 0 ? "/" : p.substr(0, k);
        prefisso = p.substr(0, k + 1);
    }
}

std::string Base(const std::string &p) {
    size_t k = p.rfind('/');
    return k == std::string::npos ? p : p.substr(k + 1);
}

// A rename is durable only once the directory holding it has been synced.
int SincronizzaCartella(const std::string &cartella) {
    if (Guasto(D_DIRSYNC)) return guasto->finto;
    int d = open(cartella.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (d < 0) return 0;
    int ok = fsync(d) == 0;
    Lascia(d);
    if (ok && registro) RegistraNomi(R_SINCRONIZZA_CARTELLA, cartella);
    return ok;
}

// Locks h, an open directory or file (st: its status), unless this process
// holds it already (then h is closed). 0 when another process holds it.
int Tieni(int h, struct stat &st) {
    if (fstat(h, &st) != 0) {
        close(h);
        return 0;
    }
    for (const Tenuta &t : tenute)
        if (t.dev == st.st_dev && t.ino == st.st_ino) {
            close(h);
            return 1;
        }
    if (flock(h, LOCK_EX | LOCK_NB) != 0) {
        close(h);
        return 0;
    }
    tenute.push_back({h, st.st_dev, st.st_ino});
    return 1;
}

// Lets go of every lock taken from the da-th on.
void LasciaTenute(size_t da) {
    while (tenute.size() > da) {
        close(tenute.back().h);
        tenute.pop_back();
    }
}

// A replacement of a locked file is locked itself before it takes the name,
// so that no other copy can take the file in between, and vecchia tells
// which lock held the file it replaces (-1: none, the file is new); nuova.h
// stays -1 for any other file. 0 when it cannot be locked.
int BloccaNuovo(const Sostituzione &s, Tenuta &nuova, int &vecchia) {
    vecchia = -1;
    if (bloccati.empty()) return 1;
    struct stat c;
    if (stat(s.cartella.c_str(), &c) != 0 || !Bloccato(c, Base(s.finale))) return 1;
    struct stat prima;
    if (stat(s.finale.c_str(), &prima) == 0)
        for (size_t i = 0; i < tenute.size(); ++i)
            if (tenute[i].dev == prima.st_dev && tenute[i].ino == prima.st_ino) vecchia = static_cast<int>(i);
    int h = DiscoApri(s.tmp.c_str(), O_RDONLY, 0);
    if (h < 0) return 0;
    struct stat st;
    if (fstat(h, &st) != 0 || flock(h, LOCK_EX | LOCK_NB) != 0) {
        int e = errno;
        close(h);
        errno = e;
        return 0;
    }
    nuova = {h, st.st_dev, st.st_ino};
    return 1;
}

// The renamed file's lock takes the place of the one it replaced, so that
// however many rebuilds a run makes, it holds one lock per file.
void Subentra(const Tenuta &nuova, int vecchia) {
    if (vecchia < 0) {
        tenute.push_back(nuova);
        return;
    }
    close(tenute[static_cast<size_t>(vecchia)].h);
    tenute[static_cast<size_t>(vecchia)] = nuova;
}

}  // namespace

void DiscoGuasto(GuastoDisco *g) { guasto = g; }

void DiscoRegistra(RegistroDisco *r) { registro = r; }

void DiscoPrepara() { signal(SIGXFSZ, SIG_IGN); }

int DiscoPermesso(const char *nome, int scrittura) {
    return faccessat(AT_FDCWD, nome, scrittura ? W_OK : R_OK, AT_EACCESS) == 0;
}

std::string DiscoCartellaDi(const char *nome) {
    std::string cartella, prefisso;
    Dividi(DiscoRisolvi(nome), cartella, prefisso);
    // Named in full: "." tells a user nothing.
    char buf[PATH_MAX];
    return realpath(cartella.c_str(), buf) ? std::string(buf) : cartella;
}

const char *DiscoErrore(int e) {
    switch (e) {
    case EACCES: case EPERM: return "permesso negato";
    case EROFS: return "il file system è in sola lettura";
    case ENOENT: return "non esiste";
    case ENOTDIR: return "una parte del percorso non è una cartella";
    case EISDIR: return "è una cartella";
    case ELOOP: return "troppi collegamenti simbolici";
    case ENAMETOOLONG: return "nome troppo lungo";
    case ENOSPC: return "spazio su disco esaurito";
    case EDQUOT: return "quota del disco esaurita";
    case EFBIG: return "file troppo grande";
    case EIO: return "errore di lettura o scrittura del disco";
    case EMFILE: case ENFILE: return "troppi file aperti";
    case ENOMEM: return "memoria esaurita";
    case EBUSY: case ETXTBSY: return "in uso";
    case EINVAL: return "non è un file regolare";
    default: break;
    }
    static char altro[40];
    snprintf(altro, sizeof altro, "errore di sistema %d", e);
    return altro;
}

int DiscoStatoNome(const char *nome) {
    struct stat st;
    if (stat(nome, &st) == 0) return S_ISREG(st.st_mode) ? N_REGOLARE : N_NON_REGOLARE;
    if (lstat(nome, &st) == 0 && S_ISLNK(st.st_mode)) return N_LINK_ROTTO;
    return N_ASSENTE;
}

std::string DiscoRisolvi(const char *nome) {
    std::string p = nome;
    for (int salti = 0; salti < 40; ++salti) {
        struct stat st;
        if (lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
        char buf[4096];
        ssize_t l = readlink(p.c_str(), buf, sizeof buf - 1);
        if (l <= 0) break;
        std::string dest(buf, static_cast<size_t>(l));
        std::string cartella, prefisso;
        Dividi(p, cartella, prefisso);
        p = dest[0] == '/' ? dest : prefisso + dest;
    }
    return p;
}

int DiscoIdentita(const char *nome, struct stat *st) {
    if (Guasto(D_FSTAT)) return -1;
    if (stat(nome, st) == 0) return 1;
    // A link that leads nowhere, or round in a loop, names nothing that can be opened.
    return errno == ENOENT || errno == ENOTDIR || errno == ELOOP ? 0 : -1;
}

std::string DiscoPercorso(const char *nome) {
    std::string p = DiscoRisolvi(nome), cartella, prefisso;
    Dividi(p, cartella, prefisso);
    std::string base = Base(p);
    // A name that is itself a directory's ("sub/", "..") is made canonical whole.
    if (base.empty() || base == "." || base == "..") cartella = p, base.clear();
    char buf[PATH_MAX];
    if (realpath(cartella.c_str(), buf)) {
        std::string c = buf;
        if (base.empty()) return c;
        return c == "/" ? c + base : c + "/" + base;
    }
    if (!p.empty() && p[0] == '/') return p;
    char qui[PATH_MAX];
    return getcwd(qui, sizeof qui) ? std::string(qui) + "/" + p : p;
}

int DiscoElenco(const std::string &cartella, std::vector<std::string> &nomi) {
    if (Guasto(D_OPEN)) return 0;
    DIR *d = opendir(cartella.c_str());
    if (!d) return 0;
    nomi.clear();
    errno = 0;
    for (struct dirent *e; (e = readdir(d));) {
        std::string n = e->d_name;
        if (n != "." && n != "..") nomi.push_back(std::move(n));
    }
    int ok = errno == 0;
    int err = errno;
    closedir(d);
    errno = err;
    return ok;
}

int DiscoApri(const char *nome, int flags, mode_t mode) {
    if (Guasto(D_OPEN)) return -1;
    int esisteva = 1;
    if (registro && (flags & O_CREAT)) esisteva = access(nome, F_OK) == 0;
    int h;
    do h = open(nome, flags | O_CLOEXEC, mode);
    while (h < 0 && errno == EINTR);
    if (h >= 0 && registro) {
        if (!esisteva) Registra(R_CREA, h);
        else if (flags & O_TRUNC) Registra(R_TRONCA, h);
    }
    return h;
}

int DiscoChiudi(int h) {
    if (Guasto(D_CLOSE)) {
        Chiudi(h);
        return 0;
    }
    if (registro) Registra(R_CHIUDI, h);
    return close(h) == 0;
}

int DiscoStat(int h, struct stat *st) {
    if (Guasto(D_FSTAT)) return 0;
    return fstat(h, st) == 0;
}

int64_t DiscoLunghezza(int h) {
    struct stat st;
    return DiscoStat(h, &st) ? static_cast<int64_t>(st.st_size) : -1;
}

int64_t DiscoLeggi(int h, void *p, size_t n, int64_t da) {
    if (Guasto(D_READ)) return -1;
    char *c = static_cast<char *>(p);
    size_t fatti = 0;
    while (fatti < n) {
        ssize_t r = pread(h, c + fatti, n - fatti, static_cast<off_t>(da + static_cast<int64_t>(fatti)));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return -1;
        if (r == 0) break;
        fatti += static_cast<size_t>(r);
    }
    return static_cast<int64_t>(fatti);
}

int64_t DiscoLeggiFlusso(int h, void *p, size_t n) {
    if (Guasto(D_READ)) return -1;
    char *c = static_cast<char *>(p);
    size_t fatti = 0;
    while (fatti < n) {
        ssize_t r = read(h, c + fatti, n - fatti);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return -1;
        if (r == 0) break;
        fatti += static_cast<size_t>(r);
    }
    return static_cast<int64_t>(fatti);
}

int DiscoScrivi(int h, const void *p, size_t n, int64_t a) {
    const char *c = static_cast<const char *>(p);
    if (guasto && Scatta(D_WRITE)) {
        // A failing write may still have put part of its bytes on disk.
        int e = errno;
        if (n > 1 && pwrite(h, c, n / 2, static_cast<off_t>(a)) == static_cast<ssize_t>(n / 2) && registro)
            Registra(R_SCRIVI, h, a, c, n / 2);
        errno = e;
        return 0;
    }
    while (n > 0) {
        ssize_t w = pwrite(h, c, n, static_cast<off_t>(a));
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) return 0;
        if (w == 0) {
            errno = ENOSPC;
            return 0;
        }
        if (registro) Registra(R_SCRIVI, h, a, c, static_cast<size_t>(w));
        c += w;
        a += w;
        n -= static_cast<size_t>(w);
    }
    return 1;
}

int DiscoSincronizza(int h) {
    if (Guasto(D_FSYNC)) return guasto->finto;
    int ok = fsync(h) == 0;
    if (ok && registro) Registra(R_SINCRONIZZA, h);
    return ok;
}

int DiscoTronca(int h, int64_t lunghezza) {
    if (Guasto(D_TRUNCATE)) return 0;
    int ok = ftruncate(h, static_cast<off_t>(lunghezza)) == 0;
    if (ok && registro) Registra(R_TRONCA, h, lunghezza);
    return ok;
}

FILE *DiscoApriFlusso(const char *nome, int scrittura) {
    if (Guasto(D_REOPEN)) return nullptr;
    // Not blocking on the open: a FIFO at the name must not hang the program.
    int h = open(nome, (scrittura ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_CLOEXEC);
    if (h < 0) return nullptr;
    struct stat st;
    int regolare = fstat(h, &st) == 0;
    if (regolare && !S_ISREG(st.st_mode)) {
        regolare = 0;
        errno = EINVAL;
    }
    if (!regolare) {
        Lascia(h);
        return nullptr;
    }
    fcntl(h, F_SETFL, fcntl(h, F_GETFL) & ~O_NONBLOCK);
    FILE *f = fdopen(h, scrittura ? "r+b" : "rb");
    if (!f) Lascia(h);
    return f;
}

int DiscoApriFlussoUscita(const char *nome) {
    int h = DiscoApri(nome, O_WRONLY | O_NONBLOCK | O_NOCTTY, 0);
    if (h < 0) return -1;
    // Non-blocking only for the open: a reader slower than the writer is waited for.
    int f = fcntl(h, F_GETFL);
    if (f < 0 || fcntl(h, F_SETFL, f & ~O_NONBLOCK) != 0) {
        int e = errno;
        close(h);
        errno = e;
        return -1;
    }
    return h;
}

int DiscoScriviFlusso(int h, const void *p, size_t n) {
    const char *c = static_cast<const char *>(p);
    if (guasto && Scatta(D_WRITE)) {
        // As a real failing write, part of the bytes may have gone out.
        int e = errno;
        if (n > 1) (void)!write(h, c, n / 2);
        errno = e;
        return 0;
    }
    // Not logged for a power cut: what a stream takes is not kept on this disk.
    while (n > 0) {
        ssize_t w = write(h, c, n);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) return 0;
        if (w == 0) {
            errno = ENOSPC;
            return 0;
        }
        c += w;
        n -= static_cast<size_t>(w);
    }
    return 1;
}

std::string DiscoLeggiFile(const char *nome, size_t max) {
    std::string s;
    int h = DiscoApri(nome, O_RDONLY | O_NONBLOCK, 0);
    if (h < 0) return s;
    struct stat st;
    if (DiscoStat(h, &st) && S_ISREG(st.st_mode)) {
        // Room for what it holds and a byte (max is a bound, not a size to
        // fill), grown while a file that grows meanwhile fills it.
        size_t n = std::min(max, static_cast<size_t>(st.st_size) + 1), letti = 0;
        for (;;) {
            s.resize(n);
            int64_t r = DiscoLeggi(h, s.data() + letti, n - letti, static_cast<int64_t>(letti));
            if (r < 0) {
                letti = 0;
                break;
            }
            letti += static_cast<size_t>(r);
            if (letti < n || n == max) break;
            n = std::min(max, n * 2);
        }
        s.resize(letti);
    }
    close(h);
    return s;
}

int DiscoLeggiConStato(const char *nome, size_t max, std::string &s, struct stat *st) {
    s.clear();
    int h = DiscoApri(nome, O_RDONLY | O_NONBLOCK | O_NOCTTY, 0);
    if (h < 0) return errno == ENOENT ? 0 : -1;
    int ok = DiscoStat(h, st);
    if (ok && !S_ISREG(st->st_mode)) ok = 0, errno = EINVAL;
    if (ok && static_cast<uint64_t>(st->st_size) > max) ok = 0, errno = EFBIG;
    if (ok) {
        // One byte more than its size: a file growing meanwhile is told, not cut.
        s.resize(static_cast<size_t>(st->st_size) + 1);
        int64_t r = DiscoLeggi(h, s.data(), s.size(), 0);
        if (r < 0) ok = 0;
        else if (static_cast<uint64_t>(r) > max) ok = 0, errno = EFBIG;
        s.resize(r > 0 ? static_cast<size_t>(r) : 0);
    }
    Lascia(h);
    return ok ? 1 : -1;
}

int DiscoCrea(const char *nome, mode_t mode) {
    int h = DiscoApri(nome, O_CREAT | O_EXCL | O_WRONLY, mode);
    if (h < 0) return errno == EEXIST;
    Chiudi(h);
    // Records appended later are synced in the file alone: without this the
    // file itself, and they with it, could vanish in a power cut. A directory
    // that cannot be synced still holds the file, as after a replace.
    std::string cartella, prefisso;
    Dividi(DiscoRisolvi(nome), cartella, prefisso);
    SincronizzaCartella(cartella);
    return 1;
}

int DiscoInizia(Sostituzione &s, const char *nome, const char *tmp, mode_t mode) {
    s.finale = DiscoRisolvi(nome);
    std::string prefisso;
    Dividi(s.finale, s.cartella, prefisso);
    s.tmp = prefisso + (tmp ? Base(tmp) : Base(s.finale) + ".NEW");
    s.scritti = s.avviati = 0;
    // A leftover would keep its own mode, or be a link to somewhere else:
    // the new file is always one this call creates.
    int perche = 0;
    Cancella(s.tmp, &perche);
    s.h = DiscoApri(s.tmp.c_str(), O_CREAT | O_EXCL | O_WRONLY, mode);
    if (s.h >= 0) return 1;
    // A name still taken: why it could not be freed tells more than EEXIST.
    if (errno == EEXIST && perche && perche != ENOENT) errno = perche;
    // What stands there is not ours: no clean-up removes it.
    s.tmp.clear();
    return 0;
}

int DiscoAggiungi(Sostituzione &s, const void *p, size_t n) {
    if (!DiscoScrivi(s.h, p, n, s.scritti)) return 0;
    s.scritti += static_cast<int64_t>(n);
    // The disk starts on what is written while more is being made, so that
    // the closing fsync has little left to wait for. Only a hint: nothing
    // is promised until that fsync.
    constexpr int64_t AVVIO = 8 << 20;
    if (s.scritti - s.avviati >= AVVIO) {
        sync_file_range(s.h, s.avviati, s.scritti - s.avviati, SYNC_FILE_RANGE_WRITE);
        s.avviati = s.scritti;
    }
    return 1;
}

int DiscoCopia(Sostituzione &s, int in, int64_t da, int64_t n) {
    static constexpr int64_t BLOCCO = 1 << 20;
    if (n <= 0) return 1;
    // Only as large as the copy needs, and not cleared: every byte is read first.
    const size_t dim = static_cast<size_t>(std::min(n, BLOCCO));
    std::unique_ptr<char[]> buf(new char[dim]);
    while (n > 0) {
        size_t voglio = static_cast<size_t>(std::min<int64_t>(n, static_cast<int64_t>(dim)));
        int64_t r = DiscoLeggi(in, buf.get(), voglio, da);
        if (r <= 0) {
            if (r == 0) errno = EIO;   // the source ended before its length
            return 0;
        }
        if (!DiscoAggiungi(s, buf.get(), static_cast<size_t>(r))) return 0;
        da += r;
        n -= r;
    }
    return 1;
}

int DiscoCompleta(Sostituzione &s, FILE **flusso) {
    int ok = DiscoSincronizza(s.h);
    if (!DiscoChiudi(s.h)) ok = 0;
    s.h = -1;
    FILE *f = nullptr;
    if (ok && flusso) ok = (f = DiscoApriFlusso(s.tmp.c_str())) != nullptr;
    Tenuta nuova;
    int vecchia = -1;
    if (ok) ok = BloccaNuovo(s, nuova, vecchia);
    if (ok && guasto && guasto->cancella_prima) Cancella(s.finale);
    if (ok) ok = !Guasto(D_RENAME) && rename(s.tmp.c_str(), s.finale.c_str()) == 0;
    if (ok && registro) RegistraNomi(R_RINOMINA, s.tmp, s.finale);
    if (!ok) {
        if (nuova.h >= 0) close(nuova.h);
        if (f) fclose(f);
        DiscoAnnulla(s);
        return 0;
    }
    if (nuova.h >= 0) Subentra(nuova, vecchia);
    SincronizzaCartella(s.cartella);
    if (flusso) *flusso = f;
    return 1;
}

Sostituzione::~Sostituzione() {
    if (h >= 0) DiscoAnnulla(*this);
}

void DiscoAnnulla(Sostituzione &s) {
    TieniErrno tieni;
    if (s.h >= 0) Chiudi(s.h);
    s.h = -1;
    // Once only: a second call must not remove a name another process took since.
    if (!s.tmp.empty()) Cancella(s.tmp);
    s.tmp.clear();
}

int DiscoAccoda(const char *nome, const void *p, size_t n, mode_t mode) {
    int h = DiscoApri(nome, O_WRONLY | O_CREAT | O_NONBLOCK, mode);
    if (h < 0) return 0;
    struct stat st;
    int regolare = DiscoStat(h, &st);
    if (regolare && !S_ISREG(st.st_mode)) {
        regolare = 0;
        errno = EINVAL;
    }
    if (!regolare) {
        int e = errno;
        Chiudi(h);
        errno = e;
        return 0;
    }
    std::string cartella, prefisso;
    Dividi(DiscoRisolvi(nome), cartella, prefisso);
    const int64_t prima = static_cast<int64_t>(st.st_size);
    // The entry of a file just created is durable only with its directory.
    int ok = DiscoScrivi(h, p, n, prima) && DiscoSincronizza(h) && SincronizzaCartella(cartella);
    if (!ok) {
        int e = errno;
        if (DiscoTronca(h, prima)) DiscoSincronizza(h);
        errno = e;
    }
    // Once synced the bytes stand whatever the close says; after a failure
    // its reason is the one told.
    int e = errno;
    DiscoChiudi(h);
    if (!ok) errno = e;
    return ok;
}

int DiscoRendiDurevole(const char *nome) {
    int h = DiscoApri(nome, O_RDONLY | O_NONBLOCK, 0);
    if (h < 0) return 0;
    std::string cartella, prefisso;
    Dividi(DiscoRisolvi(nome), cartella, prefisso);
    int ok = DiscoSincronizza(h) && SincronizzaCartella(cartella);
    int e = errno;
    close(h);
    errno = e;
    return ok;
}

int DiscoCollega(const char *nome, const char *nuovo) {
    const std::string finale = DiscoRisolvi(nome);
    int perche = 0;
    if (!Cancella(nuovo, &perche) && perche != ENOENT) {
        errno = perche;
        return 0;
    }
    if (Guasto(D_RENAME) || link(finale.c_str(), nuovo) != 0) return 0;
    if (registro) RegistraNomi(R_COLLEGA, finale, nuovo);
    std::string cartella, prefisso;
    Dividi(nuovo, cartella, prefisso);
    return SincronizzaCartella(cartella);
}

int DiscoRimuovi(const char *nome) {
    int perche = 0;
    if (!Cancella(nome, &perche)) {
        errno = perche;
        return perche == ENOENT;
    }
    std::string cartella, prefisso;
    Dividi(nome, cartella, prefisso);
    return SincronizzaCartella(cartella);
}

int DiscoSalva(const char *nome, const void *dati, size_t n, mode_t mode) {
    Sostituzione s;
    if (DiscoInizia(s, nome, nullptr, mode) && DiscoAggiungi(s, dati, n) && DiscoCompleta(s, nullptr))
        return 1;
    DiscoAnnulla(s);
    return 0;
}

int BloccaFile(const char *nome) {
    // A name the resolving and the locking raced with (a file renamed over
    // it, a link turned elsewhere) is resolved and locked again.
    for (int prove = 0; prove < 8; ++prove) {
        const size_t prima = tenute.size();
        std::string finale = DiscoRisolvi(nome), cartella, prefisso;
        Dividi(finale, cartella, prefisso);
        // No directory, no file can be written there: the start says why.
        struct stat sc, st;
        int d = open(cartella.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (d < 0 && errno != ENOENT && errno != ENOTDIR) return 0;
        if (d >= 0 && !Tieni(d, sc)) return 0;
        // What is no regular file, or cannot be read, the start refuses.
        int f = open(finale.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        int assente = f < 0 && errno == ENOENT;
        if (f >= 0 && (fstat(f, &st) != 0 || !S_ISREG(st.st_mode))) {
            close(f);
            f = -1;
        }
        if (f >= 0 && !Tieni(f, st)) {
            LasciaTenute(prima);
            return 0;
        }
        struct stat ora;
        int fermo = DiscoRisolvi(nome) == finale;
        if (fermo && f >= 0)
            fermo = stat(finale.c_str(), &ora) == 0 && ora.st_dev == st.st_dev && ora.st_ino == st.st_ino;
        else if (fermo && assente)
            fermo = stat(finale.c_str(), &ora) != 0;
        if (fermo) {
            if (d >= 0 && !Bloccato(sc, Base(finale))) bloccati.push_back({sc.st_dev, sc.st_ino, Base(finale)});
            return 1;
        }
        LasciaTenute(prima);
    }
    return 0;
}

void RilasciaBlocchi() {
    LasciaTenute(0);
    bloccati.clear();
}
