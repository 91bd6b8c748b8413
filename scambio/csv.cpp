// CSV (RFC 4180), read with a comma or a semicolon, the columns found from
// the header of the usual contact exports (uscita.cpp writes it).
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string_view>

#include "scambio/scambio.h"

namespace {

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

void Ripulisci(std::string &s) {
    for (auto &c : s)
        if (c == '\n' || c == '\r' || c == '\t') c = ' ';
}

}  // namespace

namespace {

// Where a record stands between two bytes: at its start (none begun), in a
// field outside quotes, inside quotes, or inside them just after a quote
// (a second one is a quote of the text).
enum { C_INIZIO, C_CAMPO, C_DENTRO, C_CHIUSA };

// n more bytes of the record: past the limit it keeps nothing more of it.
void Misura(LETTORE &l, size_t n) {
    l.lunga += n;
    if (l.lunga <= LIMITE_RIGA || l.lungo) return;
    l.lungo = 1, l.tenuto = 0;
    std::string().swap(l.campo);
    for (MIGLIORE &m : l.migliori) m.c = 0, std::string().swap(m.testo);
}

// A field begins: its text is kept only where its column may still give
// the contact a better one than the record has so far.
void NuovoCampo(LETTORE &l) {
    l.lcampo = 0, l.scritto = 0, l.tenuto = 0;
    l.campo.clear();
    if (l.lungo || l.campi >= l.mappa.size() || l.mappa[l.campi].lista < 0) return;
    const COLONNA &c = l.mappa[l.campi];
    const MIGLIORE &m = l.migliori[c.lista];
    l.tenuto = !m.c || c.rango < m.rango;
}

void FineCampo(LETTORE &l) {
    if (!l.tenuto || !l.scritto) return;
    const COLONNA &c = l.mappa[l.campi];
    MIGLIORE &m = l.migliori[c.lista];
    m.c = 1, m.rango = c.rango, m.colonna = l.campi;
    m.testo.swap(l.campo);
}

// n bytes of the field's text.
void Testo(LETTORE &l, const char *a, size_t n) {
    Misura(l, n);
    l.lcampo += n;
    for (size_t i = 0; i < n && !l.scritto; ++i) l.scritto = a[i] != ' ' && a[i] != '\t';
    if (l.tenuto) l.campo.append(a, n);
}

void FineRecord(LETTORE &l, int aperte, std::vector<CONTATTO> &contatti, std::vector<NOTA> &note) {
    l.stato = C_INIZIO;
    FineCampo(l);
    if (aperte) note.push_back({l.inizio, "virgolette aperte e mai chiuse fino alla fine del file"});
    if (l.lungo) {
        note.push_back({l.inizio, RigaLunga(l.lunga, "contatto saltato")});
        ++l.lunghi;
        return;
    }
    if (l.campi == 0 && l.lcampo == 0) return;   // a blank line ends no contact
    auto Primo = [&](int k) { return l.migliori[k].c ? std::move(l.migliori[k].testo) : std::string(); };
    const MIGLIORE &t = l.migliori[3];
    // A web service's "Phone 1 - Value" cell may hold several numbers: the first.
    size_t altri = t.c && l.intestata && l.testa[t.colonna].ends_with("- value") ? t.testo.find(" ::: ") : std::string::npos;
    CONTATTO c{Primo(0), Primo(1), Primo(3), l.inizio};
    if (altri != std::string::npos) c.telefono.resize(altri);
    std::string s = Primo(2);
    if (!s.empty()) c.nome += (c.nome.empty() ? "" : " ") + s;
    if (c.cognome.empty() && c.nome.empty()) {
        std::string intero = Primo(4);
        while (!intero.empty() && intero.back() == ' ') intero.pop_back();
        size_t sp = intero.rfind(' ');
        if (sp == std::string::npos) c.cognome = intero;
        else c.cognome = intero.substr(sp + 1), c.nome = intero.substr(0, sp);
        if (c.cognome.empty()) c.cognome = Primo(5);
    }
    Ripulisci(c.cognome), Ripulisci(c.nome), Ripulisci(c.telefono);
    contatti.push_back(std::move(c));
}

// The records of t from i on, until t ends or quanti of them are done:
// where it stopped.
size_t Macina(LETTORE &l, const char *t, size_t n, size_t i, size_t quanti, size_t &dati,
              std::vector<CONTATTO> &contatti, std::vector<NOTA> &note) {
    const char sep = l.sep;
    while (i < n) {
        switch (l.stato) {
        case C_INIZIO:
            if (l.cr) {   // the LF of a CRLF that ended the record before
                l.cr = 0;
                if (t[i] == '\n') {
                    ++i;
                    continue;
                }
            }
            if (dati >= quanti) return i;
            l.inizio = l.riga, l.lunga = 0, l.campi = 0, l.lungo = 0;
            for (MIGLIORE &m : l.migliori) m.c = 0;
            NuovoCampo(l);
            l.stato = C_CAMPO;
            [[fallthrough]];
        case C_CAMPO: {
            size_t a = i;
            while (i < n && t[i] != sep && t[i] != '"' && t[i] != '\n' && t[i] != '\r') ++i;
            if (i > a) Testo(l, t + a, i - a);
            if (i == n) break;
            char c = t[i++];
            if (c == '"') {
                Misura(l, 1);
                l.stato = C_DENTRO;
            } else if (c == sep) {
                Misura(l, 1);
                FineCampo(l);
                ++l.campi;
                NuovoCampo(l);
            } else {
                ++l.riga;
                l.cr = c == '\r';
                FineRecord(l, 0, contatti, note);
                ++dati;
            }
            break;
        }
        case C_DENTRO: {
            const void *q = memchr(t + i, '"', n - i);
            size_t f = q ? static_cast<size_t>(static_cast<const char *>(q) - t) : n;
            l.riga += std::count(t + i, t + f, '\n');
            Testo(l, t + i, f - i);
            i = f;
            if (i < n) {
                ++i;
                Misura(l, 1);
                l.stato = C_CHIUSA;
            }
            break;
        }
        case C_CHIUSA:
            if (t[i] == '"') {
                Testo(l, t + i++, 1);
                l.stato = C_DENTRO;
            } else {
                l.stato = C_CAMPO;   // the byte is read outside the quotes
            }
            break;
        }
    }
    return i;
}

// The first line is over (or the input): it tells the separator, and it is
// the header or the first contact.
void Testata(LETTORE &l, char termine, size_t &dati, std::vector<CONTATTO> &contatti, std::vector<NOTA> &note) {
    auto &[cognome, nome, secondo, telefono, intero, ditta] = l.colonne;
    const int chiusa = termine != 0;
    l.sep = l.punti > l.virgole ? ';' : ',';
    l.avviato = 2;
    std::string linea;
    linea.swap(l.linea);
    if (l.lunga > LIMITE_RIGA) {
        // Too long to be a header: read as a contact, and skipped.
        if (!chiusa && l.virgolette) note.push_back({1, "virgolette aperte e mai chiuse fino alla fine del file"});
        note.push_back({1, RigaLunga(l.lunga, "contatto saltato")});
        ++l.lunghi;
        l.riga = 1 + l.righetesta + (chiusa ? 1 : 0);
        l.cr = termine == '\r';
        l.testa.clear();
    } else {
        size_t k = 0;
        int aperte = 0, manca = 0;
        l.riga = 1;
        l.testa = Record(linea, k, l.sep, l.riga, aperte, 1, manca);
        for (auto &t : l.testa) t = Minuscolo(t);
        cognome = Colonne(l.testa, COGNOMI), nome = Colonne(l.testa, NOMI), secondo = Colonne(l.testa, SECONDI);
        telefono = Colonne(l.testa, TELEFONI), intero = Colonne(l.testa, INTERI), ditta = Colonne(l.testa, DITTE);
        l.intestata = !(cognome.empty() && nome.empty() && telefono.empty() && intero.empty() && ditta.empty());
        l.cr = l.intestata && termine == '\r';
    }
    if (!l.intestata) {
        // No header: the first line is a contact, in our own column order.
        for (auto &c : l.colonne) c.clear();
        cognome = {0}, nome = {1}, telefono = {2};
    }
    l.mappa.assign(l.intestata ? l.testa.size() : 3, COLONNA());
    for (int k = 0; k < 6; ++k)
        for (size_t r = 0; r < l.colonne[k].size(); ++r) l.mappa[l.colonne[k][r]] = {k, r};
    if (!l.intestata && l.lunga <= LIMITE_RIGA) {
        l.riga = 1;
        Macina(l, linea.data(), linea.size(), 0, SIZE_MAX, dati, contatti, note);
    }
}

}  // namespace

std::string RigaLunga(size_t n, const char *esito) {
    return "riga di " + std::to_string(n) + " byte, oltre il limite di " + std::to_string(LIMITE_RIGA) + ": " + esito;
}

int LeggiCsv(std::string_view testo, LETTORE &l, size_t quanti, std::vector<CONTATTO> &contatti,
             std::vector<NOTA> &note) {
    if (l.finito) return 0;
    const char *t = testo.data();
    size_t n = testo.size(), dati = 0;
    if (!l.avviato) {
        if (!l.fine && n < 3) return 2;
        l.pos = testo.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
        l.avviato = 1;
    }
    size_t i = l.pos;
    if (l.avviato == 1) {
        // The first line is kept whole (up to the limit) until its end tells
        // the separator: the more frequent of the two outside quotes.
        size_t da = i;
        for (; i < n; ++i) {
            char c = t[i];
            if (c == '"') l.virgolette = !l.virgolette;
            else if (l.virgolette) l.righetesta += c == '\n';
            else if (c == ',') ++l.virgole;
            else if (c == ';') ++l.punti;
            else if (c == '\n' || c == '\r') break;
        }
        int chiusa = i < n;
        size_t fino = i + chiusa;
        l.linea.append(t + da, std::min(fino - da, LIMITE_RIGA + 2 - std::min(l.linea.size(), LIMITE_RIGA + 2)));
        l.lunga += i - da;
        i = fino;
        if (!chiusa && !l.fine) {
            l.pos = n;
            return 2;
        }
        Testata(l, chiusa ? t[i - 1] : 0, dati, contatti, note);
    }
    i = Macina(l, t, n, i, quanti, dati, contatti, note);
    l.pos = i;
    if (i < n) return 1;
    if (!l.fine) return 2;
    if (l.stato != C_INIZIO) FineRecord(l, l.stato == C_DENTRO, contatti, note);
    l.finito = 1;
    return 0;
}

void LeggiCsv(const std::string &testo, std::vector<CONTATTO> &contatti, std::vector<NOTA> &note) {
    LETTORE l;
    while (LeggiCsv(testo, l, SIZE_MAX, contatti, note)) {
    }
}
