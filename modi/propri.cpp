// The program's own files, by every name and path that reaches them: what
// the modes must neither read as an input nor write over as an output.
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <string>
#include <vector>

#include "core/globali.h"
#include "modi/modi.h"
#include "store/disco.h"

namespace {

std::string Cartella(const std::string &p) {
    size_t k = p.rfind('/');
    return k == std::string::npos ? "." : k == 0 ? "/" : p.substr(0, k);
}

std::string Base(const std::string &p) {
    size_t k = p.rfind('/');
    return k == std::string::npos ? p : p.substr(k + 1);
}

// radice itself, or one of the names a replace of it is written through, or
// with numerato a kept original of an earlier repair: radice.N, radice.N.NEW.
int Derivato(const std::string &p, const std::string &radice, int numerato) {
    if (p.compare(0, radice.size(), radice) != 0) return 0;
    std::string resto = p.substr(radice.size());
    if (resto.empty() || resto == ".NEW") return 1;
    if (!numerato || resto[0] != '.') return 0;
    size_t i = 1;
    while (i < resto.size() && isdigit(static_cast<unsigned char>(resto[i]))) ++i;
    return i > 1 && (i == resto.size() || resto.substr(i) == ".NEW");
}

struct RADICE {
    std::string percorso;
    int numerato;
};

// Every file the program keeps stands at one of these paths or a name
// derived from it: each of its names both as written in the current
// directory and where its links lead, and the data file's replacement,
// which is written beside the file a link leads to.
std::vector<RADICE> Radici() {
    std::vector<RADICE> r;
    const std::string qui = DiscoPercorso(".");
    for (const char *n : {NOME_DATI, NOME_OPT, NOME_TMP, NOME_BAK, NOME_SCARTI, NOME_ORIG, NOME_PRIMA, NOME_STATO, NOME_CONFLITTI,
                          NOME_SYNC}) {
        int numerato = n == std::string(NOME_ORIG);
        r.push_back({qui == "/" ? qui + n : qui + "/" + n, numerato});
        r.push_back({DiscoPercorso(n), numerato});
    }
    std::string dati = Cartella(DiscoPercorso(NOME_DATI));
    r.push_back({dati == "/" ? dati + NOME_TMP : dati + "/" + NOME_TMP, 0});
    std::sort(r.begin(), r.end(), [](const RADICE &a, const RADICE &b) {
        return a.percorso != b.percorso ? a.percorso < b.percorso : a.numerato > b.numerato;
    });
    r.erase(std::unique(r.begin(), r.end(), [](const RADICE &a, const RADICE &b) { return a.percorso == b.percorso; }),
            r.end());
    return r;
}

}  // namespace

int FileDelProgramma(const char *nome, const struct stat *st) {
    const std::vector<RADICE> radici = Radici();
    // By the path, so that a name is refused before any file stands there.
    const std::string p = DiscoPercorso(nome);
    for (const RADICE &r : radici)
        if (Derivato(p, r.percorso, r.numerato)) return 1;
    if (!st) return 0;
    // By identity: a hard link, or a path no name above spells.
    auto Stesso = [&](const std::string &n) {
        struct stat a;
        int c = DiscoIdentita(n.c_str(), &a);
        return c < 0 ? -1 : c == 1 && a.st_dev == st->st_dev && a.st_ino == st->st_ino;
    };
    for (const RADICE &r : radici) {
        std::vector<std::string> nomi = {r.percorso, r.percorso + ".NEW"};
        if (r.numerato) {
            std::vector<std::string> tutti;
            if (!DiscoElenco(Cartella(r.percorso), tutti) && errno != ENOENT && errno != ENOTDIR) return -1;
            const std::string base = Base(r.percorso);
            for (const std::string &n : tutti)
                if (n != base && n != base + ".NEW" && Derivato(n, base, 1)) nomi.push_back(Cartella(r.percorso) + "/" + n);
        }
        for (const std::string &n : nomi) {
            int s = Stesso(n);
            if (s) return s;
        }
    }
    return 0;
}
