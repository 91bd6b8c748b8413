// Arbitrary bytes as KARNELIO.SYNC through its reader. What it reads is what
// a model of the format gives (url, password_command and ca_file, each once,
// or the file refused), and a file it reads is a fixed point of the write
// of a new url: the text ScriviUrl writes reads back with that url, the same
// command and CA file, and every other line as it was, in its order.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/comune.h"
#include "sincro/sincro.h"

namespace {

std::string Spoglia(const std::string &s) {
    size_t a = s.find_first_not_of(" \t"), b = s.find_last_not_of(" \t");
    return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

// Its lines as they stand, the newline left out (a CR kept).
std::vector<std::string> Righe(const std::string &t) {
    std::vector<std::string> v;
    for (size_t i = 0; i < t.size();) {
        size_t f = t.find('\n', i);
        if (f == std::string::npos) f = t.size();
        v.push_back(t.substr(i, f - i));
        i = f + 1;
    }
    return v;
}

std::string Chiave(const std::string &riga) {
    std::string r = riga;
    if (!r.empty() && r.back() == '\r') r.pop_back();
    r = Spoglia(r);
    if (r.empty() || r[0] == '#' || r.find('=') == std::string::npos) return "";
    return Spoglia(r.substr(0, r.find('=')));
}

// The model: 1 with the three values, 0 when the text is refused.
int Modello(const std::string &t, std::string &url, std::string &comando, std::string &ca) {
    url.clear(), comando.clear(), ca.clear();
    if (t.find('\0') != std::string::npos) return 0;
    for (std::string riga : Righe(t)) {
        if (!riga.empty() && riga.back() == '\r') riga.pop_back();
        riga = Spoglia(riga);
        if (riga.empty() || riga[0] == '#') continue;
        const size_t u = riga.find('=');
        if (u == std::string::npos) return 0;
        const std::string k = Spoglia(riga.substr(0, u)), v = Spoglia(riga.substr(u + 1));
        std::string *d = k == "url" ? &url : k == "password_command" ? &comando : k == "ca_file" ? &ca : nullptr;
        if (!d || !d->empty() || v.empty()) return 0;
        *d = v;
    }
    return 1;
}

// The lines that are not the url's.
std::vector<std::string> Altre(const std::string &t) {
    std::vector<std::string> v;
    for (const std::string &r : Righe(t))
        if (Chiave(r) != "url") v.push_back(r);
    return v;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    fuzz::Prepara(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *dati, size_t n) {
    IMPOSTAZIONI_SYNC s;
    s.testo.assign(reinterpret_cast<const char *>(dati), n);
    std::string perche, url, comando, ca;
    const int letto = LeggiTestoImpostazioni(s, perche), atteso = Modello(s.testo, url, comando, ca);
    fuzz::Verifica(letto == atteso, "the settings read or refused unlike the model");
    if (!letto) {
        fuzz::Verifica(!perche.empty(), "a refusal without a reason");
        return 0;
    }
    fuzz::Verifica(s.url == url && s.comando == comando && s.ca == ca, "the settings read are not the model's");
    // A new url, an e-mail user in it, its length from the input.
    const std::string nuovo = "https://anna@example.org@dav" + std::to_string(n) + ".example/r/";
    IMPOSTAZIONI_SYNC r;
    r.testo = TestoConUrl(s, nuovo);
    fuzz::Verifica(LeggiTestoImpostazioni(r, perche) == 1, "the settings written do not read back: " + perche);
    fuzz::Verifica(r.url == nuovo, "the url written does not read back");
    fuzz::Verifica(r.comando == s.comando && r.ca == s.ca, "the other settings changed with the url");
    const std::vector<std::string> prima = Altre(s.testo), dopo = Altre(r.testo);
    // A new file gets its comment line; else every other line stays.
    fuzz::Verifica(s.testo.empty() ? dopo.size() == 1 && dopo[0][0] == '#' : dopo == prima,
                   "a line other than the url's changed");
    return 0;
}
