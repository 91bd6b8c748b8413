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

// The header names of each column we read, the first found winning: the
// exports of the usual web, mail and phone services and of spreadsheets,
// in English and Italian. The numbers by kind, preferred first.
const char *const COGNOMI[] = {"cognome", "last name", "family name", "surname", "lastname", "last", "family", nullptr};
const char *const NOMI[] = {"nome", "first name", "given name", "firstname", "first", "given", nullptr};
const char *const SECONDI[] = {"middle name", "additional name", "secondo nome", nullptr};
struct NUMERO {
    const char *nome;
    int tipo;
};
const NUMERO TELEFONI[] = {
    {"primary phone", T_PREFERITO},      {"telefono principale", T_PREFERITO},
    {"mobile phone", T_CELLULARE},       {"mobile", T_CELLULARE},           {"mobile number", T_CELLULARE},
    {"cell phone", T_CELLULARE},         {"cellulare", T_CELLULARE},        {"telefono cellulare", T_CELLULARE},
    {"mobile phone 2", T_CELLULARE},
    {"home phone", T_CASA},              {"telefono casa", T_CASA},         {"telefono abitazione", T_CASA},
    {"home phone 2", T_CASA},
    {"business phone", T_UFFICIO},       {"work phone", T_UFFICIO},         {"telefono ufficio", T_UFFICIO},
    {"telefono lavoro", T_UFFICIO},      {"company main phone", T_UFFICIO}, {"business phone 2", T_UFFICIO},
    {"telefono", T_ALTRO},               {"phone", T_ALTRO},                {"telephone", T_ALTRO},
    {"phone number", T_ALTRO},           {"other phone", T_ALTRO},          {"altro telefono", T_ALTRO},
    {"phone 1 - value", T_ALTRO},        {"phone 2 - value", T_ALTRO},      {"phone 3 - value", T_ALTRO},
    {"phone 4 - value", T_ALTRO},        {"phone 5 - value", T_ALTRO},
    {"business fax", T_FAX},             {"home fax", T_FAX},               {"fax", T_FAX},
    {"other fax", T_FAX},                {"pager", T_CERCAPERSONE},
    {nullptr, 0}};
const char *const INTERI[] = {"name", "display name", "full name", "nome completo", "nome e cognome", nullptr};
const char *const DITTE[] = {"company", "organization", "organization name", "organization 1 - name",
                             "organizzazione", "azienda", "ditta", nullptr};

// The columns of the header that carry each list's names, in the list's order.
std::vector<size_t> Colonne(const std::vector<std::string> &testa, const char *const *nomi) {
    std::vector<size_t> r;
    for (; *nomi; ++nomi)
        for (size_t k = 0; k < testa.size(); ++k)
            if (testa[k] == *nomi) r.push_back(k);
    return r;
}

std::vector<size_t> ColonneNumeri(const std::vector<std::string> &testa) {
    std::vector<size_t> r;
    for (const NUMERO *x = TELEFONI; x->nome; ++x)
        for (size_t k = 0; k < testa.size(); ++k)
            if (testa[k] == x->nome) r.push_back(k);
    return r;
}

int TipoDi(const std::string &nome) {
    for (const NUMERO *x = TELEFONI; x->nome; ++x)
        if (nome == x->nome) return x->tipo;
    return T_ALTRO;
}

// The kind a "Phone n - Type" cell names ("* " marks the primary one).
int TipoScritto(const std::string &t) {
    std::string m;
    for (char c : t) m += static_cast<char>(tolower(static_cast<unsigned char>(c)));
    if (m.find("fax") != std::string::npos) return T_FAX;
    if (m.find("pager") != std::string::npos) return T_CERCAPERSONE;
    if (m.compare(0, 1, "*") == 0) return T_PREFERITO;
    if (m.find("mobile") != std::string::npos || m.find("cell") != std::string::npos) return T_CELLULARE;
    if (m.find("home") != std::string::npos || m.find("casa") != std::string::npos) return T_CASA;
    if (m.find("work") != std::string::npos || m.find("ufficio") != std::string::npos) return T_UFFICIO;
    return T_ALTRO;
}

// The separator of a header: the most frequent of comma, semicolon and tab.
char Separatore(long virgole, long punti, long tab) {
    if (tab > virgole && tab > punti) return '\t';
    return punti > virgole ? ';' : ',';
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

// The rank of a number whose kind its row names, apart from the usual path.
[[gnu::noinline]] size_t RangoDelTipo(const LETTORE &l, const COLONNA &c) {
    return static_cast<size_t>(TipoScritto(l.tipi[static_cast<size_t>(c.tipo)])) * 256 + c.rango % 256;
}

// A field begins: its text is kept only where its column may still give
// the contact a better one than the record has so far.
[[gnu::always_inline]] inline void NuovoCampo(LETTORE &l) {
    l.lcampo = 0, l.scritto = 0, l.tenuto = 0;
    l.campo.clear();
    if (l.lungo || l.campi >= l.mappa.size() || l.mappa[l.campi].lista < 0) return;
    const COLONNA &c = l.mappa[l.campi];
    l.rangocampo = c.rango;
    if (c.tipo != -1) [[unlikely]] {
        if (c.lista == 6) {   // a number's kind: kept for the number after it
            l.tenuto = 1;
            return;
        }
        l.rangocampo = RangoDelTipo(l, c);
    }
    const MIGLIORE &m = l.migliori[c.lista];
    l.tenuto = !m.c || l.rangocampo < m.rango;
}

void FineCampo(LETTORE &l) {
    if (!l.tenuto) return;
    const COLONNA &c = l.mappa[l.campi];
    if (c.lista == 6) {
        l.tipi[l.campi].swap(l.campo);
        return;
    }
    if (!l.scritto) return;
    MIGLIORE &m = l.migliori[c.lista];
    m.c = 1, m.rango = l.rangocampo, m.colonna = l.campi;
    m.testo.swap(l.campo);
}

// The white space around a text taken off in place: spaces, tabs, form
// feeds and the no-break space some exports pad with, which the stored form
// would keep as a leading blank; most texts have none.
inline int Bianco(char c) { return c == ' ' || c == '\t' || c == '\f' || c == '\v'; }
inline void Rifila(std::string &s) {
    if (s.empty() || (!Bianco(s.front()) && !Bianco(s.back()) && s.front() != '\xC2' && s.back() != '\xA0')) return;
    size_t a = 0, z = s.size();
    for (;;) {
        if (a < z && Bianco(s[a])) ++a;
        else if (z - a >= 2 && s.compare(a, 2, "\xC2\xA0") == 0) a += 2;
        else break;
    }
    for (;;) {
        if (z > a && Bianco(s[z - 1])) --z;
        else if (z - a >= 2 && s.compare(z - 2, 2, "\xC2\xA0") == 0) z -= 2;
        else break;
    }
    s.erase(z);
    s.erase(0, a);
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
    Ripulisci(c.cognome), Ripulisci(c.nome), Ripulisci(c.telefono), Ripulisci(s);
    // Spaces around a cell are the spreadsheet's, not the name's.
    Rifila(c.cognome), Rifila(c.nome), Rifila(c.telefono), Rifila(s);
    if (!s.empty()) c.nome += (c.nome.empty() ? "" : " ") + s;
    if (c.cognome.empty() && c.nome.empty()) {
        std::string intero = Primo(4), ditta = Primo(5);
        Ripulisci(intero), Ripulisci(ditta);
        NomeDaUnCampo(intero, ditta, c.cognome, c.nome);
    }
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
            if (l.contipi)
                for (std::string &x : l.tipi) x.clear();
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

// The report's first line: which columns feed each field, and which none.
void Resoconto(const LETTORE &l, const std::vector<std::string> &scritta, std::vector<NOTA> &note) {
    static const char *const CAMPI[6] = {"Cognome", "Nome", "Secondo nome", "Telefono", "Nome intero", "Ditta"};
    std::string r = "colonne: ";
    std::vector<int> usata(scritta.size());
    for (int k : {0, 1, 2, 3, 4, 5}) {
        if (l.colonne[k].empty()) continue;
        if (r.size() > 9) r += ", ";
        r += CAMPI[k];
        r += " ←";
        for (size_t c : l.colonne[k]) r += " «" + scritta[c] + "»", usata[c] = 1;
    }
    std::string ignorate;
    for (size_t c = 0; c < scritta.size(); ++c)
        if (!usata[c] && !Minuscolo(scritta[c]).ends_with(" - type")) ignorate += (ignorate.empty() ? "" : " ") + ("«" + scritta[c] + "»");
    if (!ignorate.empty()) r += "; ignorate: " + ignorate;
    note.push_back({1, r});
}

// The first line is over (or the input): it tells the separator, and it is
// the header or the first contact.
void Testata(LETTORE &l, char termine, size_t &dati, std::vector<CONTATTO> &contatti, std::vector<NOTA> &note) {
    auto &[cognome, nome, secondo, telefono, intero, ditta] = l.colonne;
    const int chiusa = termine != 0;
    l.sep = Separatore(l.virgole, l.punti, l.tabulazioni);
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
        std::vector<std::string> scritta = l.testa;
        for (auto &t : l.testa) t = Minuscolo(t);
        cognome = Colonne(l.testa, COGNOMI), nome = Colonne(l.testa, NOMI), secondo = Colonne(l.testa, SECONDI);
        telefono = ColonneNumeri(l.testa), intero = Colonne(l.testa, INTERI), ditta = Colonne(l.testa, DITTE);
        l.intestata = !(cognome.empty() && nome.empty() && telefono.empty() && intero.empty() && ditta.empty());
        l.cr = l.intestata && termine == '\r';
        if (l.intestata) Resoconto(l, scritta, note);
    }
    if (!l.intestata) {
        // No header: the first line is a contact, in our own column order.
        for (auto &c : l.colonne) c.clear();
        cognome = {0}, nome = {1}, telefono = {2};
    }
    l.mappa.assign(l.intestata ? l.testa.size() : 3, COLONNA());
    for (int k = 0; k < 6; ++k)
        for (size_t r = 0; r < l.colonne[k].size(); ++r) l.mappa[l.colonne[k][r]] = {k, r, -1};
    // A number's rank is its kind, then its column's place in the list.
    l.contipi = 0;
    for (size_t r = 0; l.intestata && r < telefono.size(); ++r) {
        COLONNA &c = l.mappa[telefono[r]];
        const std::string &nome = l.testa[telefono[r]];
        c.rango = static_cast<size_t>(TipoDi(nome)) * 256 + r;
        // "Phone n - Value" is of the kind its row's "Phone n - Type" names.
        if (nome.ends_with(" - value")) {
            std::string t = nome.substr(0, nome.size() - 5) + "type";
            for (size_t k = 0; k < l.testa.size(); ++k)
                if (l.testa[k] == t && l.mappa[k].lista < 0) {
                    c.tipo = static_cast<long>(k);
                    l.mappa[k].lista = 6, l.mappa[k].tipo = -2;
                    l.contipi = 1;
                }
        }
    }
    l.tipi.assign(l.contipi ? l.mappa.size() : 0, std::string());
    if (!l.intestata && l.lunga <= LIMITE_RIGA) {
        l.riga = 1;
        Macina(l, linea.data(), linea.size(), 0, SIZE_MAX, dati, contatti, note);
    }
}

}  // namespace

int TestaCsvNota(std::string_view riga) {
    long virgole = 0, punti = 0, tab = 0;
    int virgolette = 0;
    for (char c : riga) {
        if (c == '"') virgolette = !virgolette;
        else if (!virgolette) virgole += c == ',', punti += c == ';', tab += c == '\t';
    }
    size_t k = 0;
    long righe = 0;
    int aperte = 0, manca = 0;
    std::vector<std::string> testa = Record(riga, k, Separatore(virgole, punti, tab), righe, aperte, 1, manca);
    for (auto &t : testa) t = Minuscolo(t);
    for (const char *const *lista : {COGNOMI, NOMI, INTERI, DITTE})
        if (!Colonne(testa, lista).empty()) return 1;
    return !ColonneNumeri(testa).empty();
}

std::string RigaLunga(size_t n, const char *esito) {
    return "riga di " + std::to_string(n) + " byte, oltre il limite di " + std::to_string(LIMITE_RIGA) + ": " + esito;
}

int LeggiCsv(std::string_view testo, LETTORE &l, size_t quanti, std::vector<CONTATTO> &contatti,
             std::vector<NOTA> &note) {
    if (l.finito) return 0;
    const char *t = testo.data();
    size_t n = testo.size(), dati = 0;
    if (Avvia(testo, l)) return 2;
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
            else if (c == '\t') ++l.tabulazioni;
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
