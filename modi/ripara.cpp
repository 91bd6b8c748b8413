// --repair: the original kept as KARNELIO.DAT.ORIG (or the first free one of
// KARNELIO.DAT.ORIG.1, .2, ...), every well-formed record written back in key
// order, the bytes that are no record set aside in KARNELIO.SCARTI.
//
// The steps run in the order that lets a repair cut off at any point be
// taken up by the next one: the original durable in its copy, then the
// set-aside bytes durable in KARNELIO.SCARTI, and only then the data file
// replaced. A repair that stopped before the replace leaves a copy identical
// to the data file: it is taken as the original, not made twice. With such a
// copy, set-aside bytes that KARNELIO.SCARTI already ends with are the ones
// the stopped repair appended, and are not appended again; were they there
// by chance, nothing is lost either, as the copy holds every byte of the file.
#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <numeric>

#include "modi/modi.h"
#include "store/disco.h"
#include "store/interno.h"

namespace {

constexpr int64_t BLOCCO = 1 << 20;
constexpr int MAX_ORIGINALI = 10000;

int Fallito(const char *nome) {
    fprintf(stderr, "karnelio: %s: %s\n", nome, strerror(errno));
    return 0;
}

int Intatto() {
    fprintf(stderr, "karnelio: %s è rimasto com'era\n", NOME_DATI);
    return 1;
}

std::string NomeOriginale(int k) { return k ? NOME_ORIG "." + std::to_string(k) : NOME_ORIG; }

// 1 when the regular file at nome is another file than the data file (open
// in h, with st) and holds the same n bytes; 0 when not; -1 when it cannot
// be read.
int StessoContenuto(const char *nome, int h, const struct stat &st, int64_t n) {
    int c = DiscoApri(nome, O_RDONLY | O_NONBLOCK, 0);
    if (c < 0) return -1;
    struct stat sc;
    int esito = DiscoStat(c, &sc) ? 0 : -1;
    if (esito == 0 && S_ISREG(sc.st_mode) && static_cast<int64_t>(sc.st_size) == n &&
        !(sc.st_dev == st.st_dev && sc.st_ino == st.st_ino)) {
        // A link to the data file would follow it into the replace.
        std::unique_ptr<char[]> a(new char[BLOCCO]), b(new char[BLOCCO]);
        esito = 1;
        for (int64_t da = 0; esito == 1 && da < n; da += BLOCCO) {
            size_t voglio = static_cast<size_t>(std::min(BLOCCO, n - da));
            int64_t ra = DiscoLeggi(h, a.get(), voglio, da), rb = DiscoLeggi(c, b.get(), voglio, da);
            if (ra < 0 || rb < 0) esito = -1;
            else if (ra != static_cast<int64_t>(voglio) || rb != ra || memcmp(a.get(), b.get(), voglio) != 0) esito = 0;
        }
    }
    int e = errno;
    DiscoChiudi(c);
    errno = e;
    return esito;
}

// Where the original is to be kept: among the names in use up to the first
// free one, a copy of the data file, else that free name (tenuto 0). 0 and
// a message when none can be had.
int Originale(int h, const struct stat &st, int64_t n, std::string &nome, int &tenuto) {
    for (int k = 0; k < MAX_ORIGINALI; ++k) {
        nome = NomeOriginale(k);
        int stato = DiscoStatoNome(nome.c_str());
        tenuto = 0;
        if (stato == N_ASSENTE) return 1;
        if (stato != N_REGOLARE) continue;
        int c = StessoContenuto(nome.c_str(), h, st, n);
        if (c < 0) return Fallito(nome.c_str());
        if (c) return tenuto = 1;
    }
    fprintf(stderr, "karnelio: nessun nome libero per l'originale fino a %s\n", nome.c_str());
    return 0;
}

// 1 when KARNELIO.SCARTI ends with the bytes s; -1 when it cannot be read.
int FiniscePer(const std::string &s) {
    if (DiscoStatoNome(NOME_SCARTI) != N_REGOLARE) return 0;
    int h = DiscoApri(NOME_SCARTI, O_RDONLY | O_NONBLOCK, 0);
    if (h < 0) return -1;
    const int64_t n = static_cast<int64_t>(s.size()), lung = DiscoLunghezza(h);
    int esito = lung < 0 ? -1 : lung >= n;
    std::unique_ptr<char[]> b(new char[static_cast<size_t>(std::min(BLOCCO, std::max<int64_t>(n, 1)))]);
    for (int64_t da = 0; esito == 1 && da < n; da += BLOCCO) {
        size_t voglio = static_cast<size_t>(std::min(BLOCCO, n - da));
        int64_t r = DiscoLeggi(h, b.get(), voglio, lung - n + da);
        if (r < 0) esito = -1;
        else if (r != static_cast<int64_t>(voglio) || memcmp(b.get(), s.data() + da, voglio) != 0) esito = 0;
    }
    int e = errno;
    DiscoChiudi(h);
    errno = e;
    return esito;
}

}  // namespace

int Ripara() {
    // 1. The records read and judged.
    LETTURA l;
    if (!ApriLettura(l)) {
        Fallito(NOME_DATI);
        return Intatto();
    }
    std::vector<DATI> buoni;
    std::string scarti;
    int64_t storti = 0;
    int ordinati = 1;
    DATI r;
    while (const unsigned char *p = ProssimoRecord(l)) {
        if (RecordBenFormato(p, &r)) {
            if (!buoni.empty() && ConfrontaChiavi(&buoni.back(), &r) > 0) ordinati = 0;
            buoni.push_back(r);
        } else {
            ++storti;
            scarti.append(reinterpret_cast<const char *>(p), LUNGREC);
        }
    }
    std::string coda = l.errore ? "" : Coda(l);
    scarti += coda;
    struct stat st;
    int ok = !l.errore && (l.h < 0 || DiscoStat(l.h, &st));
    if (!ok) {
        Fallito(NOME_DATI);
        ChiudiLettura(l);
        return Intatto();
    }
    if (scarti.empty() && ordinati) {
        ChiudiLettura(l);
        printf("%s: %zu record, il file è sano: niente da riparare\n", NOME_DATI, buoni.size());
        return 0;
    }
    const mode_t mode = st.st_mode & 07777;

    // 2. The original, durable in its copy.
    std::string orig;
    int tenuto = 0;
    ok = Originale(l.h, st, l.lunghezza, orig, tenuto);
    if (ok && !tenuto) {
        Sostituzione s;
        ok = DiscoInizia(s, orig.c_str(), nullptr, mode) && DiscoCopia(s, l.h, 0, l.lunghezza) &&
             DiscoCompleta(s, nullptr);
        if (!ok) {
            Fallito(orig.c_str());
            DiscoAnnulla(s);
        }
    }
    if (ok && !(ok = DiscoRendiDurevole(orig.c_str()))) Fallito(orig.c_str());
    ChiudiLettura(l);
    if (!ok) return Intatto();

    // 3. The set-aside bytes, durable after what KARNELIO.SCARTI holds.
    int gia = 0;
    if (!scarti.empty() && tenuto && (gia = FiniscePer(scarti)) < 0) {
        Fallito(NOME_SCARTI);
        return Intatto();
    }
    if (!scarti.empty() && !gia && !DiscoAccoda(NOME_SCARTI, scarti.data(), scarti.size(), mode)) {
        Fallito(NOME_SCARTI);
        return Intatto();
    }

    // 4. The data file replaced. Twins keep their old order.
    std::vector<uint32_t> ordine(buoni.size());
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
        if (buf.size() >= (1u << 20) || i + 1 == ordine.size()) {
            ok = DiscoAggiungi(d, buf.data(), buf.size());
            buf.clear();
        }
    }
    if (ok) ok = DiscoCompleta(d, nullptr);
    if (!ok) {
        Fallito(NOME_DATI);
        DiscoAnnulla(d);
        return Intatto();
    }
    printf("%s: tenuti %zu record%s; originale in %s%s\n", NOME_DATI, buoni.size(), ordinati ? "" : ", riordinati",
           orig.c_str(), tenuto ? " (copia già presente)" : "");
    if (!scarti.empty())
        printf("%s in %s: %zu byte (%lld record non ben formati, %zu byte di coda)\n",
               gia ? "già messi da parte" : "messi da parte", NOME_SCARTI, scarti.size(),
               static_cast<long long>(storti), coda.size());
    return 0;
}
