// CSV (RFC 4180): written with a comma; read with a comma or a semicolon,
// the columns found from the header of the usual contact exports.
#include <cctype>
#include <cstring>
#include <string_view>

#include "core/scambio.h"

namespace {

// A field, quoted only when it holds a comma or a quote (fields hold no line ends).
void Campo(const char *campo, std::string &out) {
    if (!strpbrk(campo, ",\"")) {
        AggiungiUtf8(campo, out);
        return;
    }
    std::string s = CampoInUtf8(campo);
    out += '"';
    for (char c : s) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

// The fields of one record from i on; i is left at the next record.
// aperte is set when the input ends inside quotes; manca, with fine 0, when
// the record would need a byte past t (then i and righe mean nothing).
std::vector<std::string> Record(std::string_view t, size_t &i, char sep, long &righe, int &aperte, int fine,
                                int &manca) {
    std::vector<std::string> r(1);
    int virgolette = 0;
    manca = 0;
    while (i < t.size()) {
        char c = t[i++];
        if (!fine && i == t.size() && (c == '"' || c == '\r')) break;   // what follows tells
        if (virgolette) {
            if (c == '"') {
                if (i < t.size() && t[i] == '"') r.back() += t[i++];
                else virgolette = 0;
            } else {
                if (c == '\n') ++righe;
                r.back() += c;
            }
        } else if (c == '"') {
            virgolette = 1;
        } else if (c == sep) {
            r.emplace_back();
        } else if (c == '\n' || c == '\r') {
            if (c == '\r' && i < t.size() && t[i] == '\n') ++i;
            ++righe;
            return r;
        } else {
            r.back() += c;
        }
    }
    manca = !fine;
    aperte = virgolette;
    return r;
}

std::string Minuscolo(std::string s) {
    size_t a = s.find_first_not_of(" \t"), b = s.find_last_not_of(" \t");
    s = a == std::string::npos ? "" : s.substr(a, b - a + 1);
    for (auto &c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return s;
}

// The header names of each column we read, the first found winning.
const char *const COGNOMI[] = {"cognome", "last name", "family name", "surname", "lastname", nullptr};
const char *const NOMI[] = {"nome", "first name", "given name", "firstname", nullptr};
const char *const SECONDI[] = {"middle name", "additional name", "secondo nome", nullptr};
const char *const TELEFONI[] = {"telefono", "phone 1 - value", "mobile phone", "cellulare", "home phone",
                                "business phone", "primary phone", "phone", "telephone", "phone number",
                                "mobile", "other phone", "phone 2 - value", "home phone 2",
                                "business phone 2", "telefono abitazione", "telefono ufficio", nullptr};
const char *const INTERI[] = {"name", "display name", "full name", "nome completo", nullptr};
const char *const DITTE[] = {"company", "organization", "organization 1 - name", "organizzazione", "azienda", nullptr};

// The columns of the header that carry each list's names, in the list's order.
std::vector<size_t> Colonne(const std::vector<std::string> &testa, const char *const *nomi) {
    std::vector<size_t> r;
    for (; *nomi; ++nomi)
        for (size_t k = 0; k < testa.size(); ++k)
            if (testa[k] == *nomi) r.push_back(k);
    return r;
}

std::string Primo(const std::vector<std::string> &f, const std::vector<size_t> &col) {
    for (size_t k : col)
        if (k < f.size() && f[k].find_first_not_of(" \t") != std::string::npos) return f[k];
    return "";
}

// A web service's "Phone 1 - Value" cell may hold several numbers: the first.
std::string PrimoNumero(const std::vector<std::string> &f, const std::vector<size_t> &col,
                        const std::vector<std::string> &testa) {
    for (size_t k : col)
        if (k < f.size() && f[k].find_first_not_of(" \t") != std::string::npos) {
            size_t sep = testa[k].ends_with("- value") ? f[k].find(" ::: ") : std::string::npos;
            return sep == std::string::npos ? f[k] : f[k].substr(0, sep);
        }
    return "";
}

void Ripulisci(std::string &s) {
    for (auto &c : s)
        if (c == '\n' || c == '\r' || c == '\t') c = ' ';
}

}  // namespace

void CsvDi(const DATI *r, std::string &out) {
    Campo(r->FIELD1, out);
    out += ',';
    Campo(r->FIELD2, out);
    out += ',';
    Campo(r->FIELD3, out);
    out += "\r\n";
}

int LeggiCsv(std::string_view testo, LETTORE &l, size_t quanti, std::vector<CONTATTO> &contatti,
             std::vector<NOTA> &note) {
    auto &[cognome, nome, secondo, telefono, intero, ditta] = l.colonne;
    int aperte = 0, manca = 0;
    if (!l.avviato) {
        if (!l.fine && testo.size() < 3) return 2;
        size_t i = testo.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
        // The separator is the more frequent of the two on the first line, outside quotes.
        int virgole = 0, punti = 0, dentro = 0;
        size_t k = i;
        for (; k < testo.size() && (dentro || (testo[k] != '\n' && testo[k] != '\r')); ++k) {
            if (testo[k] == '"') dentro = !dentro;
            else if (!dentro && testo[k] == ',') ++virgole;
            else if (!dentro && testo[k] == ';') ++punti;
        }
        if (!l.fine && k == testo.size()) return 2;
        l.sep = punti > virgole ? ';' : ',';
        l.pos = i;
        l.riga = 1;
        l.testa = Record(testo, l.pos, l.sep, l.riga, aperte, l.fine, manca);
        if (manca) {
            l.pos = 0, l.riga = 0;
            return 2;
        }
        l.avviato = 1;
        for (auto &t : l.testa) t = Minuscolo(t);
        cognome = Colonne(l.testa, COGNOMI), nome = Colonne(l.testa, NOMI), secondo = Colonne(l.testa, SECONDI);
        telefono = Colonne(l.testa, TELEFONI), intero = Colonne(l.testa, INTERI), ditta = Colonne(l.testa, DITTE);
        l.intestata = !(cognome.empty() && nome.empty() && telefono.empty() && intero.empty() && ditta.empty());
        if (!l.intestata) {
            // No header: the first line is a contact, in our own column order.
            l.pos = i;
            l.riga = 1;
            cognome = {0}, nome = {1}, telefono = {2};
        }
    }
    for (size_t dati = 0; l.pos < testo.size() || !l.fine; ++dati) {
        if (dati >= quanti) return 1;
        long inizio = l.riga;
        size_t da = l.pos;
        std::vector<std::string> f = Record(testo, l.pos, l.sep, l.riga, aperte, l.fine, manca);
        if (manca) {
            l.pos = da, l.riga = inizio;
            return 2;
        }
        if (aperte) note.push_back({inizio, "virgolette aperte e mai chiuse fino alla fine del file"});
        if (f.size() == 1 && f[0].empty()) continue;   // a blank line ends no contact
        CONTATTO c{Primo(f, cognome), Primo(f, nome),
                   l.intestata ? PrimoNumero(f, telefono, l.testa) : Primo(f, telefono), inizio};
        std::string s = Primo(f, secondo);
        if (!s.empty()) c.nome += (c.nome.empty() ? "" : " ") + s;
        if (c.cognome.empty() && c.nome.empty()) {
            std::string t = Primo(f, intero);
            while (!t.empty() && t.back() == ' ') t.pop_back();
            size_t sp = t.rfind(' ');
            if (sp == std::string::npos) c.cognome = t;
            else c.cognome = t.substr(sp + 1), c.nome = t.substr(0, sp);
            if (c.cognome.empty()) c.cognome = Primo(f, ditta);
        }
        Ripulisci(c.cognome), Ripulisci(c.nome), Ripulisci(c.telefono);
        contatti.push_back(std::move(c));
    }
    return 0;
}

void LeggiCsv(const std::string &testo, std::vector<CONTATTO> &contatti, std::vector<NOTA> &note) {
    LETTORE l;
    while (LeggiCsv(testo, l, SIZE_MAX, contatti, note)) {
    }
}
