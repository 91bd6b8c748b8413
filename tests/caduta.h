// The states a power cut can leave, worked out from the calls the disk room
// logged during one operation and the files before it, under what a
// journaling Linux file system in its default mode guarantees and no more:
// - what an fsync made durable stays;
// - a write or a truncate after its file's last fsync may be there or not,
//   and a write may be there in part, cut at a 4096-byte boundary of the file;
// - a create, rename or unlink is durable only once its directory has been
//   synced; the ones not yet synced survive as any prefix of their order.
#pragma once
#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "store/guasti.h"

namespace caduta {

constexpr int64_t PAGINA = 4096;

// What a directory holds: name → bytes.
using File = std::map<std::string, std::string>;

struct Disco {
    std::map<std::string, uint64_t> nomi;   // name → inode
    std::map<uint64_t, std::string> dati;   // inode → bytes
};

// The regular files of the current directory, all of them durable.
inline Disco Fotografa() {
    Disco d;
    DIR *c = opendir(".");
    if (!c) return d;
    while (dirent *e = readdir(c)) {
        struct stat st;
        if (lstat(e->d_name, &st) != 0 || !S_ISREG(st.st_mode)) continue;
        std::ifstream f(e->d_name, std::ios::binary);
        d.nomi[e->d_name] = st.st_ino;
        d.dati[st.st_ino] = {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
    }
    closedir(c);
    return d;
}

inline std::string Cartella(const std::string &nome) {
    size_t k = nome.rfind('/');
    return k == std::string::npos ? "." : nome.substr(0, k);
}

// The bytes of a write or a truncate applied to a file, the write cut at
// offset fine (its whole length when fine is past its end).
inline void Applica(std::string &b, const VoceDisco &v, int64_t fine) {
    if (v.op == R_TRONCA) {
        b.resize(static_cast<size_t>(v.da), '\0');
        return;
    }
    int64_t n = std::min<int64_t>(static_cast<int64_t>(v.byte.size()), fine - v.da);
    if (n <= 0) return;
    if (b.size() < static_cast<size_t>(v.da + n)) b.resize(static_cast<size_t>(v.da + n), '\0');
    b.replace(static_cast<size_t>(v.da), static_cast<size_t>(n), v.byte, 0, static_cast<size_t>(n));
}

inline void Rinomina(std::map<std::string, uint64_t> &nomi, const VoceDisco &v) {
    if (v.op == R_CREA) nomi[v.nome] = v.inode;
    else if (v.op == R_CANCELLA) nomi.erase(v.nome);
    else if (v.op == R_RINOMINA) {
        auto it = nomi.find(v.nome);
        if (it == nomi.end()) return;
        uint64_t i = it->second;
        nomi.erase(it);
        nomi[v.nuovo] = i;
    } else if (v.op == R_COLLEGA) {
        auto it = nomi.find(v.nome);
        if (it != nomi.end()) nomi[v.nuovo] = it->second;
    }
}

// One point of the log: what is durable there, and the changes not yet.
struct Punto {
    Disco durevole;
    std::vector<VoceDisco> dati;                              // writes and truncates not yet synced
    std::map<std::string, std::vector<VoceDisco>> cartelle;   // directory → entries not yet synced

    // The ways each pending change may have ended, in order: the data
    // changes (absent, whole, or cut at each page boundary inside a write),
    // then each directory's surviving prefix.
    std::vector<uint64_t> Scelte() const {
        std::vector<uint64_t> s;
        for (const VoceDisco &v : dati) {
            uint64_t tagli = 0;
            if (v.op == R_SCRIVI) {
                int64_t fine = v.da + static_cast<int64_t>(v.byte.size());
                for (int64_t c = (v.da / PAGINA + 1) * PAGINA; c < fine; c += PAGINA) ++tagli;
            }
            s.push_back(2 + tagli);
        }
        for (const auto &c : cartelle) s.push_back(c.second.size() + 1);
        return s;
    }

    // The files after the choice made for each pending change.
    File Stato(const std::vector<uint64_t> &scelta) const {
        std::map<std::string, uint64_t> nomi = durevole.nomi;
        size_t k = dati.size();
        for (const auto &c : cartelle) {
            for (uint64_t i = 0; i < scelta[k]; ++i) Rinomina(nomi, c.second[i]);
            ++k;
        }
        std::map<uint64_t, std::string> byte = durevole.dati;
        for (size_t i = 0; i < dati.size(); ++i) {
            const VoceDisco &v = dati[i];
            if (scelta[i] == 0) continue;
            int64_t fine = v.da + static_cast<int64_t>(v.byte.size());
            if (scelta[i] >= 2) fine = (v.da / PAGINA + static_cast<int64_t>(scelta[i]) - 1) * PAGINA;
            Applica(byte[v.inode], v, fine);
        }
        File f;
        for (const auto &[nome, inode] : nomi) f[nome] = byte[inode];
        return f;
    }
};

class Generatore {
public:
    Generatore(const Disco &prima, const std::vector<VoceDisco> &voci) : prima_(prima), voci_(voci) {}

    // Points 0 (before the first call) to the number of calls (after the last).
    size_t Punti() const { return voci_.size() + 1; }

    Punto A(size_t k) const {
        Punto p;
        p.durevole = prima_;
        for (size_t i = 0; i < k; ++i) {
            const VoceDisco &v = voci_[i];
            switch (v.op) {
            case R_SCRIVI:
            case R_TRONCA: p.dati.push_back(v); break;
            case R_SINCRONIZZA: {
                std::vector<VoceDisco> resto;
                for (const VoceDisco &d : p.dati) {
                    if (d.inode == v.inode) Applica(p.durevole.dati[d.inode], d, INT64_MAX);
                    else resto.push_back(d);
                }
                p.dati = resto;
                break;
            }
            case R_CREA:
            case R_CANCELLA:
            case R_RINOMINA:
            case R_COLLEGA: p.cartelle[Cartella(v.nuovo.empty() ? v.nome : v.nuovo)].push_back(v); break;
            case R_SINCRONIZZA_CARTELLA: {
                auto it = p.cartelle.find(v.nome);
                if (it == p.cartelle.end()) break;
                for (const VoceDisco &d : it->second) Rinomina(p.durevole.nomi, d);
                p.cartelle.erase(it);
                break;
            }
            default: break;   // a close changes nothing that a power cut could see
            }
        }
        return p;
    }

    // Every state at point k when there are at most limite ways to choose;
    // otherwise the extremes and `casuali` random choices; each handed to
    // visita in turn, duplicates dropped. One state is held at a time (a
    // large book's states are megabytes each): duplicates are told by a hash
    // of the names and bytes.
    template <class F>
    void Visita(size_t k, uint64_t limite, size_t casuali, std::mt19937_64 &g, F &&visita,
                uint64_t *modi = nullptr) const {
        const Punto p = A(k);
        const std::vector<uint64_t> scelte = p.Scelte();
        uint64_t totale = 1;
        for (uint64_t s : scelte) totale = totale > limite ? totale : totale * s;
        if (modi) *modi = totale;
        std::set<uint64_t> visti;
        auto Aggiungi = [&](const std::vector<uint64_t> &c) {
            File f = p.Stato(c);
            uint64_t h = 1469598103934665603ull;
            for (const auto &[nome, byte] : f)
                h = (h ^ std::hash<std::string>{}(nome)) * 1099511628211ull, h = (h ^ std::hash<std::string>{}(byte)) * 1099511628211ull;
            if (visti.insert(h).second) visita(f);
        };
        std::vector<uint64_t> c(scelte.size(), 0);
        if (totale <= limite) {
            for (;;) {
                Aggiungi(c);
                size_t i = 0;
                while (i < c.size() && ++c[i] == scelte[i]) c[i++] = 0;
                if (i == c.size()) break;
            }
            return;
        }
        // Nothing, everything, and each directory prefix over nothing and everything.
        const size_t nd = p.dati.size();
        for (uint64_t tutto : {0, 1}) {
            for (size_t i = 0; i < nd; ++i) c[i] = tutto;
            for (size_t i = nd; i < c.size(); ++i) c[i] = 0;
            Aggiungi(c);
            for (size_t i = nd; i < c.size(); ++i)
                for (uint64_t q = 1; q < scelte[i]; ++q) {
                    c[i] = q;
                    Aggiungi(c);
                }
        }
        for (size_t n = 0; n < casuali; ++n) {
            for (size_t i = 0; i < c.size(); ++i) c[i] = g() % scelte[i];
            Aggiungi(c);
        }
    }


    // The same, gathered.
    std::vector<File> Stati(size_t k, uint64_t limite, size_t casuali, std::mt19937_64 &g,
                            uint64_t *modi = nullptr) const {
        std::vector<File> v;
        Visita(k, limite, casuali, g, [&](const File &f) { v.push_back(f); }, modi);
        return v;
    }

private:
    Disco prima_;
    std::vector<VoceDisco> voci_;
};

}  // namespace caduta
