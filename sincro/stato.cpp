// KARNELIO.STATO: for each collection the book has synced with, which card
// each record was paired with at the end of the last sync with it, so that
// a later one can tell what changed on which side. A line of text a
// collection and a pair, written whole through one replace.
#include <nettle/sha2.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "core/globali.h"
#include "scambio/scambio.h"
#include "sincro/sincro.h"
#include "store/disco.h"
#include "store/proc.h"

namespace {

// The form of one collection's state, as syncs wrote it before a book
// could sync with several: the first line, the server's token and
// authentication after it past tabs, then the pairs, their fields raw.
const char TESTA_1[] = "KARNELIO.STATO 1";
// Today's: the first line alone, then for each collection a line "*", its
// URL, token and authentication, followed by its pairs; every field
// escaped (Campo), so that any bytes a server sends come back as they were.
const char TESTA[] = "KARNELIO.STATO 2";
// Far more than any book's state: a line is some 250 bytes.
constexpr size_t MASSIMO = size_t(1) << 30;
const char CIFRE[] = "0123456789abcdef";

// A field as the file keeps it: as %XX each byte that could end it or its
// line, or that an editor could turn into another (controls, bytes past
// ASCII), '%' itself, and '*', which alone marks a collection's line.
void Campo(std::string &t, const std::string &v) {
    for (unsigned char b : v) {
        if (b < 0x20 || b >= 0x7f || b == '%' || b == '*') t += '%', t += CIFRE[b >> 4], t += CIFRE[b & 15];
        else t += static_cast<char>(b);
    }
}

// A field read back; 0 when a '%' is not followed by two hex digits.
int Letto(const std::string &s, size_t da, size_t a, std::string &v) {
    v.clear();
    for (size_t i = da; i < a; ++i) {
        if (s[i] != '%') {
            v += s[i];
            continue;
        }
        int x = i + 2 < a ? Esadecimale(s[i + 1]) : -1, y = x < 0 ? -1 : Esadecimale(s[i + 2]);
        if (y < 0) return 0;
        v += static_cast<char>(x << 4 | y);
        i += 2;
    }
    return 1;
}

// The record's 57 bytes in hex, or none: a card that gave no record.
int Record(const std::string &s, size_t da, size_t a, std::string &r) {
    r.clear();
    if (a - da != 0 && a - da != 2 * LUNGREC) return 0;
    for (size_t k = da; k < a; k += 2) {
        int x = Esadecimale(s[k]), y = Esadecimale(s[k + 1]);
        if (x < 0 || y < 0) return 0;
        r += static_cast<char>(x << 4 | y);
    }
    return 1;
}

int Metodo(const std::string &m) { return m.empty() || m == "basic" || m == "digest"; }

// What a line of the file cannot hold, or the reader refuses.
int Scrivibile(const std::string &metodo, const std::vector<COPPIA> &coppie) {
    if (!Metodo(metodo)) return 0;
    for (const COPPIA &c : coppie)
        if (c.href.empty() || (!c.record.empty() && c.record.size() != LUNGREC)) return 0;
    return 1;
}

void Sezione(std::string &t, const std::string &url, const std::string &token, const std::string &metodo,
             const std::vector<COPPIA> &coppie) {
    t += "*\t", Campo(t, url), t += '\t', Campo(t, token), t += '\t', t += metodo, t += '\n';
    for (const COPPIA &c : coppie) {
        Campo(t, c.href), t += '\t', Campo(t, c.etag), t += '\t';
        for (unsigned char b : c.record) t += CIFRE[b >> 4], t += CIFRE[b & 15];
        t += '\t', Campo(t, c.uid), t += '\n';
    }
}

// The text of s, with the part of url (when given) that of coppie, token
// and metodo, added at the end when s has none; 0 and EINVAL when a field
// is one the reader would refuse.
int Testo(const STATO &s, const std::string *url, const std::vector<COPPIA> *coppie, const std::string &token,
          const std::string &metodo, std::string &t) {
    t = std::string(TESTA) + "\n";
    std::set<std::string> visti;
    int ok = !url || Scrivibile(metodo, *coppie), messa = !url;
    for (size_t i = 0; ok && i < s.rubriche.size(); ++i) {
        const STATO_RUBRICA &r = s.rubriche[i];
        const int questa = url && r.url == *url;
        ok = visti.insert(r.url).second && (questa || Scrivibile(r.metodo, r.coppie));
        if (questa) Sezione(t, r.url, token, metodo, *coppie), messa = 1;
        else Sezione(t, r.url, r.token, r.metodo, r.coppie);
    }
    if (!ok) {
        errno = EINVAL;
        return 0;
    }
    if (!messa) Sezione(t, *url, token, metodo, *coppie);
    return 1;
}

// The next line of s from i, from da to a, without its line end (LF, or
// CR LF as an editor or a copy through Windows leaves it); 0 at the end,
// -1 when the last line has no end (a file cut short).
int Riga(const std::string &s, size_t &i, size_t &da, size_t &a) {
    if (i >= s.size()) return 0;
    size_t f = s.find('\n', i);
    if (f == std::string::npos) return -1;
    da = i, a = f > i && s[f - 1] == '\r' ? f - 1 : f;
    i = f + 1;
    return 1;
}

// The older form: one collection, its URL not told.
int Vecchio(const std::string &s, size_t testa, size_t i, STATO &stato) {
    STATO_RUBRICA r;
    if (testa > sizeof TESTA_1 - 1) {
        // A tab, the token, and after another tab the server's authentication.
        if (s[sizeof TESTA_1 - 1] != '\t' || testa == sizeof TESTA_1) return -1;
        std::string t = s.substr(sizeof TESTA_1, testa - sizeof TESTA_1), m;
        if (size_t tab = t.find('\t'); tab != std::string::npos) {
            m = t.substr(tab + 1), t.erase(tab);
            if (m != "basic" && m != "digest") return -1;
        }
        r.token = t, r.metodo = m;
    }
    size_t da = 0, a = 0;
    for (int c; (c = Riga(s, i, da, a)) != 0;) {
        if (c < 0) return -1;
        size_t t1 = s.find('\t', da), t2 = t1 < a ? s.find('\t', t1 + 1) : a, t3 = t2 < a ? s.find('\t', t2 + 1) : a;
        if (t3 >= a) return -1;
        COPPIA p;
        p.href = s.substr(da, t1 - da);
        p.etag = s.substr(t1 + 1, t2 - t1 - 1);
        p.uid = s.substr(t3 + 1, a - t3 - 1);
        if (p.href.empty() || !Record(s, t2 + 1, t3, p.record)) return -1;
        r.coppie.push_back(std::move(p));
    }
    stato.rubriche.push_back(std::move(r));
    stato.vecchio = 1;
    return 1;
}

}  // namespace

int TestoStato(const STATO &s, std::string &testo) { return Testo(s, nullptr, nullptr, "", "", testo); }

int LeggiTestoStato(const std::string &s, STATO &stato) {
    stato = STATO();
    size_t i = 0, da = 0, a = 0;
    if (Riga(s, i, da, a) <= 0) return -1;
    const size_t testa = a;
    if (s.compare(0, sizeof TESTA_1 - 1, TESTA_1) == 0 && (testa == sizeof TESTA_1 - 1 || s[sizeof TESTA_1 - 1] == '\t'))
        return Vecchio(s, testa, i, stato) > 0 ? 1 : (stato = STATO(), -1);
    if (s.compare(0, testa, TESTA) != 0 || testa != sizeof TESTA - 1) return -1;
    std::set<std::string> visti;
    for (int c; (c = Riga(s, i, da, a)) != 0;) {
        if (c < 0) return stato = STATO(), -1;
        size_t t[3], n = 0;
        for (size_t k = da; k < a && n < 4; ++k)
            if (s[k] == '\t' && n++ < 3) t[n - 1] = k;
        if (n != 3) return stato = STATO(), -1;
        if (t[0] == da + 1 && s[da] == '*') {
            STATO_RUBRICA r;
            r.metodo = s.substr(t[2] + 1, a - t[2] - 1);
            if (!Letto(s, da + 2, t[1], r.url) || !Letto(s, t[1] + 1, t[2], r.token) || !Metodo(r.metodo) ||
                !visti.insert(r.url).second)
                return stato = STATO(), -1;
            stato.rubriche.push_back(std::move(r));
            continue;
        }
        COPPIA p;
        if (stato.rubriche.empty() || !Letto(s, da, t[0], p.href) || p.href.empty() || !Letto(s, t[0] + 1, t[1], p.etag) ||
            !Record(s, t[1] + 1, t[2], p.record) || !Letto(s, t[2] + 1, a, p.uid))
            return stato = STATO(), -1;
        stato.rubriche.back().coppie.push_back(std::move(p));
    }
    return 1;
}

namespace {

std::array<unsigned char, 32> Impronta(const std::string &t) {
    std::array<unsigned char, 32> r;
    sha256_ctx c;
    sha256_init(&c);
    sha256_update(&c, t.size(), reinterpret_cast<const uint8_t *>(t.data()));
    sha256_digest(&c, r.size(), r.data());
    return r;
}

// A sync that changed nothing writes nothing: the file as it was read stays.
int Salva(const STATO &s, const std::string &t) {
    return (s.letto && Impronta(t) == s.impronta) || DiscoSalva(NOME_STATO, t.data(), t.size(), 0600);
}

}  // namespace

int ScriviStato(const STATO &s) {
    std::string t;
    return Testo(s, nullptr, nullptr, "", "", t) && Salva(s, t);
}

int ScriviStato(const STATO &s, const std::string &url, const std::vector<COPPIA> &coppie, const std::string &token,
                const std::string &metodo) {
    std::string t;
    return Testo(s, &url, &coppie, token, metodo, t) && Salva(s, t);
}

int LeggiStato(STATO &stato) {
    stato = STATO();
    int c = DiscoStatoNome(NOME_STATO);
    if (c == N_ASSENTE) return 0;
    errno = 0;
    const std::string s = c == N_REGOLARE ? DiscoLeggiFile(NOME_STATO, MASSIMO) : "";
    if (c == N_REGOLARE && s.empty() && errno) return -2;   // not read: the disk's fault, not the file's
    const int r = LeggiTestoStato(s, stato);
    stato.impronta = Impronta(s), stato.letto = 1;
    return r;
}
