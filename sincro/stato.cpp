// KARNELIO.STATO: which card each record of the book was paired with at the
// end of the last sync, so that a later one can tell what changed on which
// side. A line of text a pair, written whole through one replace.
#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "core/globali.h"
#include "sincro/sincro.h"
#include "store/disco.h"
#include "store/proc.h"

namespace {

// The first line; a state that a sync-collection may start from has the
// server's token after it, past a tab (a file without one is a state
// without a token, as every sync wrote before).
const char TESTA[] = "KARNELIO.STATO 1";
// Far more than any book's state: a line is some 250 bytes.
constexpr size_t MASSIMO = size_t(1) << 30;

int Esadecimale(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// A field of the line: no tab, no line end (hrefs and ETags are ASCII;
// a UID with one of those could not be read back as it was).
int Pulito(const std::string &s) { return s.find_first_of("\t\r\n") == std::string::npos; }

}  // namespace

int ScriviStato(const std::vector<COPPIA> &coppie, const std::string &token, const std::string &metodo) {
    static const char cifre[] = "0123456789abcdef";
    if (!Pulito(token) || !Pulito(metodo)) {
        errno = EINVAL;
        return 0;
    }
    std::string s = std::string(TESTA) + (token.empty() && metodo.empty() ? "" : "\t" + token) +
                    (metodo.empty() ? "" : "\t" + metodo) + "\n";
    for (const COPPIA &c : coppie) {
        if (!Pulito(c.href) || !Pulito(c.etag) || !Pulito(c.uid)) {
            errno = EINVAL;
            return 0;
        }
        s += c.href + '\t' + c.etag + '\t';
        for (unsigned char b : c.record) s += cifre[b >> 4], s += cifre[b & 15];
        s += '\t' + c.uid + '\n';
    }
    return DiscoSalva(NOME_STATO, s.data(), s.size(), 0600);
}

int LeggiStato(std::vector<COPPIA> &coppie, std::string *token, std::string *metodo) {
    coppie.clear();
    if (token) token->clear();
    if (metodo) metodo->clear();
    int c = DiscoStatoNome(NOME_STATO);
    if (c == N_ASSENTE) return 0;
    errno = 0;
    const std::string s = c == N_REGOLARE ? DiscoLeggiFile(NOME_STATO, MASSIMO) : "";
    if (c == N_REGOLARE && s.empty() && errno) return -2;   // not read: the disk's fault, not the file's
    const size_t testa = s.find('\n');
    if (testa == std::string::npos || s.compare(0, sizeof TESTA - 1, TESTA) != 0) return -1;
    if (testa > sizeof TESTA - 1) {
        // A tab, the token, and after another tab the server's authentication.
        if (s[sizeof TESTA - 1] != '\t' || testa == sizeof TESTA) return -1;
        std::string t = s.substr(sizeof TESTA, testa - sizeof TESTA), m;
        if (size_t tab = t.find('\t'); tab != std::string::npos) {
            m = t.substr(tab + 1), t.erase(tab);
            if (m != "basic" && m != "digest") return -1;
        }
        if (token) *token = t;
        if (metodo) *metodo = m;
    }
    for (size_t i = testa + 1; i < s.size();) {
        size_t fine = s.find('\n', i);
        if (fine == std::string::npos) return -1;
        std::string riga = s.substr(i, fine - i);
        i = fine + 1;
        size_t t1 = riga.find('\t'), t2 = t1 == std::string::npos ? t1 : riga.find('\t', t1 + 1),
               t3 = t2 == std::string::npos ? t2 : riga.find('\t', t2 + 1);
        if (t3 == std::string::npos || (t3 - t2 - 1 != 2 * LUNGREC && t3 != t2 + 1)) return -1;   // empty: a card skipped
        COPPIA p;
        p.href = riga.substr(0, t1);
        p.etag = riga.substr(t1 + 1, t2 - t1 - 1);
        p.uid = riga.substr(t3 + 1);
        for (size_t k = t2 + 1; k < t3; k += 2) {
            int a = Esadecimale(riga[k]), b = Esadecimale(riga[k + 1]);
            if (a < 0 || b < 0) return -1;
            p.record += static_cast<char>(a << 4 | b);
        }
        if (p.href.empty()) return -1;
        coppie.push_back(std::move(p));
    }
    return 1;
}
