// A contact whose name comes in one field: a formatted name, a full-name
// column, an LDIF cn, abook's name. Every reader splits it here, so that a
// name reads the same whatever file it came in.
#include <cstring>
#include <string_view>
#include <vector>

#include "scambio/scambio.h"

namespace {

std::string_view Rifilato(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

int UgualeAscii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return 0;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
        if (x != y) return 0;
    }
    return 1;
}

// The words that belong to the surname after them, as Italian, Spanish,
// French, Dutch and German names have them.
int Particella(std::string_view p) {
    static const char *const PARTICELLE[] = {"de",  "di",  "da", "del", "della", "dei", "degli", "lo",
                                             "la",  "van", "von", "d'", "d\xE2\x80\x99", "dal", "dalla", "delle"};
    for (const char *x : PARTICELLE)
        if (UgualeAscii(p, x)) return 1;
    return 0;
}

}  // namespace

void NomeDaUnCampo(std::string_view intero, std::string_view ditta, std::string &cognome, std::string &nome) {
    // A non-breaking space parts words as a space does.
    std::string spazi;
    if (intero.find("\xC2\xA0") != std::string_view::npos) {
        for (size_t i = 0; i < intero.size(); ++i) {
            if (intero.compare(i, 2, "\xC2\xA0") == 0) spazi += ' ', ++i;
            else spazi += intero[i];
        }
        intero = spazi;
    }
    intero = Rifilato(intero), ditta = Rifilato(ditta);
    cognome.clear(), nome.clear();
    // A business card: its name is the organisation's, never split.
    if (intero.empty() || UgualeAscii(intero, ditta)) {
        cognome.assign(ditta);
        return;
    }
    size_t virgola = intero.find(',');
    if (virgola != std::string_view::npos) {
        cognome.assign(Rifilato(intero.substr(0, virgola)));
        nome.assign(Rifilato(intero.substr(virgola + 1)));
        if (!cognome.empty()) return;
        intero = Rifilato(intero.substr(virgola + 1));   // ", Mario": no surname before the comma
        nome.clear();
    }
    std::vector<std::string_view> parole;
    for (size_t i = 0; i < intero.size();) {
        while (i < intero.size() && (intero[i] == ' ' || intero[i] == '\t')) ++i;
        size_t f = i;
        while (f < intero.size() && intero[f] != ' ' && intero[f] != '\t') ++f;
        if (f > i) parole.push_back(intero.substr(i, f - i));
        i = f;
    }
    if (parole.empty()) return;
    size_t k = parole.size() - 1;
    while (k > 0 && Particella(parole[k - 1])) --k;
    for (size_t i = 0; i < parole.size(); ++i) {
        std::string &a = i < k ? nome : cognome;
        if (!a.empty()) a += ' ';
        a.append(parole[i]);
    }
}
