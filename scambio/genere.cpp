// What an input to import is, told from its start: an address book of a
// kind we read, or something else, refused whole with what it looks like.
#include <strings.h>

#include <cstring>
#include <string_view>

#include "scambio/scambio.h"

namespace {

int Inizia(std::string_view riga, const char *con) {
    size_t n = strlen(con);
    return riga.size() >= n && strncasecmp(riga.data(), con, n) == 0;
}

// The first characters of a line, whole UTF-8 characters, for a message.
std::string Assaggio(std::string_view riga) {
    size_t n = std::min<size_t>(riga.size(), 40);
    while (n < riga.size() && n > 0 && (static_cast<unsigned char>(riga[n]) & 0xC0) == 0x80) --n;
    std::string r(riga.substr(0, n));
    if (n < riga.size()) r += "…";
    return r;
}

}  // namespace

int Genere(std::string_view testa, int fine, std::string &come) {
    while (testa.compare(0, 3, "\xEF\xBB\xBF") == 0) testa.remove_prefix(3);
    size_t i = 0;
    while (i < testa.size() && (testa[i] == ' ' || testa[i] == '\t' || testa[i] == '\r' || testa[i] == '\n')) ++i;
    if (i == testa.size() && fine) {
        come = "è vuoto";
        return G_NESSUNO;
    }
    if (Inizia(testa.substr(i), "BEGIN:VCARD")) return G_VCARD;
    // Text has few controls; a file of other bytes is no book.
    size_t controlli = 0, quanti = std::min<size_t>(testa.size(), 4096);
    for (size_t k = 0; k < quanti; ++k) {
        unsigned char c = static_cast<unsigned char>(testa[k]);
        controlli += c == 0 || (c < 0x20 && c != '\n' && c != '\r' && c != '\t') || c == 0x7F;
    }
    if (controlli * 100 > quanti) {
        come = "sembra un file binario, non una rubrica";
        return G_NESSUNO;
    }
    // LDIF and abook's file open with comments; then their first line says.
    for (size_t j = i; j < testa.size();) {
        size_t f = testa.find('\n', j);
        std::string_view riga = testa.substr(j, f == std::string_view::npos ? std::string_view::npos : f - j);
        if (!riga.empty() && riga.back() == '\r') riga.remove_suffix(1);
        if (Inizia(riga, "# abook addressbook file") || Inizia(riga, "[format]")) return G_ABOOK;
        if (!riga.empty() && riga[0] != '#') {
            if (Inizia(riga, "dn:") || Inizia(riga, "version:")) return G_LDIF;
            break;
        }
        if (f == std::string_view::npos) break;
        j = f + 1;
    }
    size_t f = testa.find_first_of("\r\n");
    std::string_view prima = testa.substr(0, f);
    if (TestaCsvNota(prima)) return G_CSV;
    come = "non è vCard, LDIF né il file di abook, e la prima riga non è un'intestazione CSV che conosco: «" +
           Assaggio(prima) + "»";
    return G_NESSUNO;
}

int GenereDetto(std::string_view testa, int fine, const char *formato, std::string &come) {
    int genere = Genere(testa, fine, come);
    if (!formato) return genere;
    static const char *const NOMI[] = {"", "vcard", "csv", "ldif", "abook"};
    int detto = G_NESSUNO;
    for (int k = G_VCARD; k <= G_ABOOK; ++k)
        if (strcasecmp(formato, NOMI[k]) == 0) detto = k;
    if (detto != G_CSV || genere == G_CSV) return detto;
    // A CSV without a header we know would store its header as a contact.
    while (testa.compare(0, 3, "\xEF\xBB\xBF") == 0) testa.remove_prefix(3);
    if (TestaCsvNota(testa.substr(0, testa.find_first_of("\r\n")))) return G_CSV;
    if (genere != G_NESSUNO) come = "la prima riga non è un'intestazione CSV che conosco";
    return G_NESSUNO;
}
