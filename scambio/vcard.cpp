// vCard, read in 2.1, 3.0 and 4.0 (uscita.cpp writes 3.0, RFC 2426). No
// Debian library reads all three versions, so the reader is our own.
#include <strings.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <string_view>

#include "scambio/scambio.h"

using namespace std::string_view_literals;

namespace {

// ASCII letters in either case, as the names of vCard are.
int Uguale(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return 0;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
        if (x != y) return 0;
    }
    return 1;
}

std::string Maiuscolo(std::string s) {
    for (auto &c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return s;
}

int Param(const PROPRIETA &p, const char *nome, std::string *valore) {
    size_t l = strlen(nome);
    for (const auto &x : p.param)
        if (x.compare(0, l, nome) == 0 && (x.size() == l || x[l] == '=')) {
            if (valore) *valore = x.size() > l ? x.substr(l + 1) : "";
            return 1;
        }
    return 0;
}

int QuotedPrintable(const PROPRIETA &p) {
    if (p.param.empty()) return 0;
    std::string v;
    return Param(p, "QUOTED-PRINTABLE", nullptr) || (Param(p, "ENCODING", &v) && (v == "QUOTED-PRINTABLE" || v == "QP"));
}

std::string DaQuotedPrintable(const std::string &s) {
    std::string r;
    for (size_t i = 0; i < s.size(); ++i) {
        int a, b;
        if (s[i] == '=' && i + 2 < s.size() + 0 && (a = Esadecimale(s[i + 1])) >= 0 && (b = Esadecimale(s[i + 2])) >= 0) {
            r += static_cast<char>(a * 16 + b);
            i += 2;
        } else {
            r += s[i];
        }
    }
    return r;
}

// The components of a structured value, split at unescaped c, escapes undone.
std::vector<std::string> Componenti(const std::string &v, char sep) {
    std::vector<std::string> r(1);
    for (size_t i = 0; i < v.size(); ++i) {
        char c = v[i];
        if (c == '\\' && i + 1 < v.size()) {
            char d = v[++i];
            r.back() += (d == 'n' || d == 'N') ? '\n' : d;
        } else if (c == sep) {
            r.emplace_back();
        } else {
            r.back() += c;
        }
    }
    return r;
}

std::string Testo(const std::string &v) { return Componenti(v, '\0')[0]; }

// The values of one component (a list separated by commas) as words.
std::string Parole(const std::string &componente) {
    std::string r;
    for (const auto &p : Componenti(componente, ',')) {
        if (p.find_first_not_of(' ') == std::string::npos) continue;
        if (!r.empty()) r += ' ';
        r += p;
    }
    return r;
}

void Ripulisci(std::string &s) {
    for (auto &c : s)
        if (c == '\n' || c == '\r' || c == '\t') c = ' ';
}

// One property line: group, name, parameters and the raw value.
int Analizza(std::string_view riga, long n, PROPRIETA &p) {
    // Quotes matter only before the first colon: without any, it ends the name.
    size_t due = riga.find(':');
    int virgolette = 0;
    if (due != std::string_view::npos && riga.substr(0, due).find('"') != std::string_view::npos) {
        due = std::string::npos;
        for (size_t i = 0; i < riga.size(); ++i) {
            if (riga[i] == '"') virgolette = !virgolette;
            else if (riga[i] == ':' && !virgolette) {
                due = i;
                break;
            }
        }
    }
    if (due == std::string::npos) return 0;
    p.riga = n;
    // The usual line, a name without parameters or quotes: no parts to split.
    std::string_view testa = riga.substr(0, due);
    if (testa.find(';') == std::string_view::npos && testa.find('"') == std::string_view::npos) {
        size_t punto = testa.rfind('.');
        if (punto != std::string_view::npos) testa.remove_prefix(punto + 1);
        p.nome.assign(testa);
        for (auto &c : p.nome)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
        p.param.clear();
        p.valore.assign(riga.substr(due + 1));
        return 1;
    }
    std::vector<std::string> parti;
    std::string cur;
    virgolette = 0;
    for (size_t i = 0; i < due; ++i) {
        char c = riga[i];
        if (c == '"') virgolette = !virgolette;
        else if (c == ';' && !virgolette) {
            parti.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    parti.push_back(cur);
    std::string nome = Maiuscolo(std::move(parti[0]));
    size_t punto = nome.rfind('.');
    if (punto != std::string::npos) nome.erase(0, punto + 1);
    p.nome = nome;
    p.param.clear();
    for (size_t i = 1; i < parti.size(); ++i) {
        // TYPE=HOME,PREF and the bare words of 2.1 become one entry each.
        std::string x = Maiuscolo(parti[i]);
        size_t uguale = x.find('=');
        if (uguale != std::string::npos && x.compare(0, uguale, "TYPE") == 0) {
            for (const auto &t : Componenti(x.substr(uguale + 1), ',')) {
                p.param.push_back("TYPE=" + t);
                p.param.push_back(t);
            }
        } else {
            p.param.push_back(x);
        }
    }
    p.valore = riga.substr(due + 1);
    p.riga = n;
    return 1;
}

int Parola(std::string_view riga, const char *parola) {
    size_t n = strlen(parola);
    return riga.size() == n && Uguale(riga, std::string_view(parola, n));
}

// The properties a contact is read from, by their names without group.
enum { P_ALTRA, P_BEGIN, P_END, P_VERSION, P_N, P_FN, P_ORG, P_TEL };
int Quale(std::string_view nome) {
    switch (nome.size()) {
    case 1: return Uguale(nome, "N") ? P_N : P_ALTRA;
    case 2: return Uguale(nome, "FN") ? P_FN : P_ALTRA;
    case 3: return Uguale(nome, "END") ? P_END : Uguale(nome, "ORG") ? P_ORG : Uguale(nome, "TEL") ? P_TEL : P_ALTRA;
    case 5: return Uguale(nome, "BEGIN") ? P_BEGIN : P_ALTRA;
    case 7: return Uguale(nome, "VERSION") ? P_VERSION : P_ALTRA;
    default: return P_ALTRA;
    }
}

// The name of the property of a line, up to its parameters or value: its
// end; npos when there is no property at all.
size_t FineNome(std::string_view riga) {
    size_t fine = 0;
    while (fine < riga.size() && riga[fine] != ';' && riga[fine] != ':') ++fine;
    return fine == riga.size() ? std::string_view::npos : fine;
}

std::string_view SenzaGruppo(std::string_view nome) {
    size_t punto = nome.rfind('.');
    return punto == std::string_view::npos ? nome : nome.substr(punto + 1);
}

// The properties a contact is read from; the others are passed over unparsed.
int Utile(std::string_view riga) {
    size_t fine = FineNome(riga);
    if (fine == std::string_view::npos) return 1;   // no property at all: Analizza reports it
    return Quale(SenzaGruppo(riga.substr(0, fine))) != P_ALTRA;
}

// 1 when the parameters before the value name quoted-printable.
int ParametriQp(std::string_view riga) {
    std::string_view testa = riga.substr(0, riga.find(':'));
    for (size_t i = 0; i + 16 <= testa.size(); ++i)
        if (strncasecmp(testa.data() + i, "QUOTED-PRINTABLE", 16) == 0) return 1;
    return 0;
}

void Chiudi(LETTORE &l, std::vector<CONTATTO> &contatti) {
    SCHEDA &s = l.scheda;
    // The card is done with: its texts are moved, not copied.
    contatti.push_back({std::move(s.cognome), std::move(s.nome), std::move(s.telefono), s.riga});
    if (l.posti) l.posti->push_back(s.posti);
    CONTATTO &c = contatti.back();
    // A card without a name is known by its number, which is no name.
    const int fn = s.fn && !(s.tel && s.nomeintero == c.telefono);
    if (!s.n && (fn || s.org))
        NomeDaUnCampo(fn ? std::string_view(s.nomeintero) : std::string_view(),
                      s.org ? std::string_view(s.ditta) : std::string_view(), c.cognome, c.nome);
}

// The rank of a TEL by its types: a fax or a pager never before a voice
// number, even when preferred.
int RangoTel(const PROPRIETA &p) {
    if (p.param.empty()) return T_ALTRO;
    std::string pv;
    if (Param(p, "FAX", nullptr)) return T_FAX;
    if (Param(p, "PAGER", nullptr)) return T_CERCAPERSONE;
    if (Param(p, "PREF", &pv) && (pv.empty() || pv == "1")) return T_PREFERITO;
    if (Param(p, "CELL", nullptr) || Param(p, "MOBILE", nullptr) || Param(p, "IPHONE", nullptr)) return T_CELLULARE;
    if (Param(p, "HOME", nullptr)) return T_CASA;
    if (Param(p, "WORK", nullptr)) return T_UFFICIO;
    return T_ALTRO;
}

// What a value holds that its plain reading would change: bytes past ASCII
// (to decode), an escape or a NUL (for Testo), a comma (a list), a line end
// or tab (for Ripulisci). Found in one pass.
enum { K_ALTO = 1, K_ESCAPE = 2, K_VIRGOLA = 4, K_CONTROLLO = 8 };
// Comparisons, not a table: a loop of them runs on whole vectors.
int Classi(std::string_view v) {
    unsigned alto = 0, escape = 0, virgola = 0, controllo = 0;
    for (char x : v) {
        unsigned char c = static_cast<unsigned char>(x);
        alto |= c >> 7;
        escape |= (c == '\\') | (c == 0);
        virgola |= c == ',';
        controllo |= (c == '\n') | (c == '\r') | (c == '\t');
    }
    return static_cast<int>(alto * K_ALTO | escape * K_ESCAPE | virgola * K_VIRGOLA | controllo * K_CONTROLLO);
}

// Some byte that Ripulisci would not make a space.
int Scritto(std::string_view v) {
    for (char c : v)
        if (c != ' ' && c != '\n' && c != '\r' && c != '\t') return 1;
    return 0;
}

// A component that Parole would give back unchanged, or as nothing.
std::string_view ParolaLetterale(std::string_view c) {
    return c.find_first_not_of(' ') == std::string_view::npos ? std::string_view() : c;
}

// An N value without escapes or lists: each component is its own words.
// 1 when it gave the card its name.
int NomeLetterale(std::string_view v, SCHEDA &s) {
    std::string_view c[3], resto = v;
    for (int k = 0; k < 3 && !resto.empty(); ++k) {
        size_t f = resto.find(';');
        c[k] = resto.substr(0, f);
        resto = f == std::string_view::npos ? std::string_view() : resto.substr(f + 1);
    }
    std::string_view cognome = ParolaLetterale(c[0]), nome = ParolaLetterale(c[1]), altri = ParolaLetterale(c[2]);
    if (s.n || !(Scritto(cognome) || Scritto(nome) || Scritto(altri))) return 0;
    s.n = 1;
    s.cognome.assign(cognome);
    s.nome.assign(nome);
    if (!altri.empty()) {
        if (!nome.empty()) s.nome += ' ';
        s.nome += altri;
    }
    return 1;
}

void Proprieta(PROPRIETA &p, SCHEDA &s, std::vector<NOTA> &note) {
    std::string charset, decodificato;
    int qp = QuotedPrintable(p);
    if (!p.param.empty()) Param(p, "CHARSET", &charset);
    // ASCII in no named charset decodes to itself: the value is used in place.
    const std::string *pv = &p.valore;
    int classi = Classi(p.valore);
    if (qp || !charset.empty() || (classi & K_ALTO)) {
        std::string byte = qp ? DaQuotedPrintable(p.valore) : p.valore;
        if (!DecodificaTesto(byte, charset, decodificato)) {
            std::string u = Maiuscolo(charset);
            int nota = u == "UTF-8" || u == "UTF8";   // known, but the bytes are not in it
            note.push_back({p.riga, p.nome + " ignorato, " + (nota ? "testo non valido in " + charset : "codifica " + charset + " sconosciuta")});
            return;
        }
        pv = &decodificato;
        classi = Classi(decodificato);
    }
    const std::string &v = *pv;
    int letterale = !(classi & K_ESCAPE), pulito = letterale && !(classi & K_CONTROLLO);
    if (p.nome == "VERSION"sv) {
        s.versione4 = letterale ? v.compare(0, 1, "4") == 0 : Testo(v).compare(0, 1, "4") == 0;
    } else if (p.nome == "N"sv && letterale && !(classi & K_VIRGOLA)) {
        if (NomeLetterale(v, s) && !pulito) Ripulisci(s.cognome), Ripulisci(s.nome);
    } else if (p.nome == "N"sv) {
        // Split raw, so that each component keeps its escaped commas.
        std::vector<std::string> grezzi(1);
        for (size_t i = 0; i < v.size(); ++i) {
            if (v[i] == '\\' && i + 1 < v.size()) grezzi.back() += v.substr(i++, 2);
            else if (v[i] == ';') grezzi.emplace_back();
            else grezzi.back() += v[i];
        }
        grezzi.resize(std::max<size_t>(grezzi.size(), 3));
        std::string cognome = Parole(grezzi[0]), nome = Parole(grezzi[1]), altri = Parole(grezzi[2]);
        if (!altri.empty()) nome += (nome.empty() ? "" : " ") + altri;
        Ripulisci(cognome), Ripulisci(nome);
        if (!s.n && (cognome.find_first_not_of(' ') != std::string::npos || nome.find_first_not_of(' ') != std::string::npos)) {
            s.n = 1;
            s.cognome = cognome;
            s.nome = nome;
        }
    } else if (p.nome == "FN"sv && !s.fn) {
        std::string t = pulito ? std::string() : letterale ? v : Testo(v);
        if (!pulito) Ripulisci(t);
        const std::string &testo = pulito ? v : t;
        if (testo.find_first_not_of(' ') != std::string::npos) {
            s.fn = 1;
            s.nomeintero = testo;
        }
    } else if (p.nome == "ORG"sv && !s.org) {
        std::string t = Componenti(v, ';')[0];
        Ripulisci(t);
        if (t.find_first_not_of(' ') != std::string::npos) {
            s.org = 1;
            s.ditta = t;
        }
    } else if (p.nome == "TEL"sv) {
        int rango = RangoTel(p);
        if (!s.tel || rango < s.rango) {
            // A tel: URI (4.0) gives its number without the scheme and its
            // parameters; as text, "tel:" may be part of the number itself.
            std::string tipo;
            int uri = (Param(p, "VALUE", &tipo) && tipo == "URI") || s.versione4;
            s.posti.uri = uri && v.size() >= 4 && strncasecmp(v.c_str(), "tel:", 4) == 0;
            if (s.posti.uri)
                s.telefono = v.substr(4, v.find(';') == std::string::npos ? std::string::npos : v.find(';') - 4);
            else
                s.telefono = letterale ? v : Testo(v);
            if (!pulito) Ripulisci(s.telefono);
            s.tel = 1;
            s.rango = rango;
            s.posti.tel = {p.riga, p.ultima};
        }
    }
}

}  // namespace

int SembraVcard(const std::string &testo) {
    size_t i = 0;
    if (testo.compare(0, 3, "\xEF\xBB\xBF") == 0) i = 3;
    while (i < testo.size() && isspace(static_cast<unsigned char>(testo[i]))) ++i;
    return strncasecmp(testo.c_str() + i, "BEGIN:VCARD", 11) == 0;
}

namespace {

// Where the reading stands between two bytes: at a line's start with none
// pending; inside a physical line of the line under way; past its end,
// where the next byte tells whether it is folded on; at the start of, or
// inside, a line that goes on a quoted-printable value.
enum { V_INIZIO, V_RIGA, V_ATTESA, V_SEGUITO_INIZIO, V_SEGUITO };

// n bytes of a physical line; with tieni, of the line under way too, kept up
// to one past the limit and all counted.
void Aggiungi(LETTORE &l, const char *a, size_t n, int tieni) {
    if (tieni) {
        size_t posto = LIMITE_RIGA + 1 - std::min(l.linea.size(), LIMITE_RIGA + 1);
        if (n > posto) l.troncata = 1;
        l.linea.append(a, std::min(n, posto));
        l.lunga += n;
    }
    if (n >= 2) l.c2 = a[n - 2], l.c1 = a[n - 1];
    else if (n == 1) l.c2 = l.c1, l.c1 = a[0];
    l.fisica += n;
}

// A physical line has ended: a CR before its LF is none of it.
void FineFisica(LETTORE &l, int tieni) {
    if (l.fisica && l.c1 == '\r') {
        if (tieni) {
            if (!l.troncata) l.linea.pop_back();
            --l.lunga;
        }
        --l.fisica, l.c1 = l.c2;
    }
    if (tieni && l.fisica) l.ultimo = l.c1;
}

int Lunga(const LETTORE &l) { return l.troncata || l.lunga > LIMITE_RIGA; }

std::string_view Tenuta(const LETTORE &l) { return std::string_view(l.linea.data(), std::min(l.linea.size(), LIMITE_RIGA)); }

// A line past the limit: when a contact would be read from it, its card is skipped.
void RigaTroppoLunga(LETTORE &l, std::vector<NOTA> &note) {
    std::string_view nome(l.linea.data(), std::min(l.linea.size(), LIMITE_RIGA));
    nome = nome.substr(0, nome.find_first_of(";:"));
    size_t punto = nome.rfind('.');
    if (punto != std::string_view::npos) nome.remove_prefix(punto + 1);
    int campo = l.dentro && (Uguale(nome, "N") || Uguale(nome, "FN") || Uguale(nome, "ORG") || Uguale(nome, "TEL"));
    if (campo) l.scheda.lunga = 1;
    note.push_back({l.inizio, RigaLunga(l.lunga, campo ? "contatto saltato" : "ignorata")});
}

// A card begins: what the last one gave is cleared, field by field, so that
// the texts keep their room.
void Nuova(SCHEDA &s) {
    s.riga = 0;
    s.n = s.fn = s.org = s.tel = s.versione4 = s.lunga = 0;
    s.posti = POSTI{};
    s.rango = T_ALTRO;
    for (std::string *t : {&s.cognome, &s.nome, &s.nomeintero, &s.ditta, &s.telefono}) t->clear();
}

void Consegna(LETTORE &l, std::vector<CONTATTO> &contatti) {
    if (l.scheda.lunga) ++l.lunghi;
    else Chiudi(l, contatti);
}

// Where the card's first N and FN stand, and how many numbers it holds.
void Segna(POSTI &s, const PROPRIETA &p) {
    if (p.nome == "N"sv && !s.n.da) s.n = {p.riga, p.ultima};
    else if (p.nome == "FN"sv && !s.fn.da) s.fn = {p.riga, p.ultima};
    else if (p.nome == "TEL"sv) ++s.telefoni;
}

// A property read whole (the line under way its last): what it does to the card.
void Esegui(LETTORE &l, std::vector<CONTATTO> &contatti, std::vector<NOTA> &note, size_t &dati) {
    PROPRIETA &p = l.p;
    p.ultima = l.riga;
    int scheda = Uguale(p.valore, "VCARD");
    if (p.nome == "BEGIN"sv && scheda) {
        if (l.dentro) note.push_back({l.scheda.riga, "vCard senza END:VCARD"}), Consegna(l, contatti);
        Nuova(l.scheda);
        l.scheda.riga = p.riga;
        l.dentro = 1;
    } else if (p.nome == "END"sv && scheda) {
        if (l.dentro) l.scheda.posti.fine = {p.riga, p.ultima}, Consegna(l, contatti), ++dati;
        l.dentro = 0;
    } else if (l.dentro) {
        if (l.posti) Segna(l.scheda.posti, p);
        Proprieta(p, l.scheda, note);
    }
}

// The line under way is whole, but for the lines a quoted-printable value
// may go on on: the state the reading goes on in. riga is what is kept of it.
int Completa(LETTORE &l, std::string_view riga, std::vector<CONTATTO> &contatti, std::vector<NOTA> &note,
             size_t &dati) {
    const int lunga = Lunga(l);
    if (!lunga) {
        size_t pieno = 0;
        while (pieno < riga.size() && (riga[pieno] == ' ' || riga[pieno] == '\t')) ++pieno;
        if (pieno == riga.size()) return V_INIZIO;
    }
    char ultimo = lunga ? l.ultimo : riga.back();
    if (!Utile(riga) || lunga) {
        // Its quoted-printable soft line breaks still hold the lines after it.
        if (ultimo == '=' && ParametriQp(riga)) {
            l.seguito = Utile(riga) ? 1 : 2;
            return V_SEGUITO_INIZIO;
        }
        if (Utile(riga)) RigaTroppoLunga(l, note);
        return V_INIZIO;
    }
    PROPRIETA &p = l.p;
    if (Parola(riga, "BEGIN:VCARD") || Parola(riga, "END:VCARD")) {   // the usual form, without parameters
        p.nome = riga[0] == 'B' || riga[0] == 'b' ? "BEGIN" : "END";
        p.param.clear();
        p.valore = "VCARD";
        p.riga = l.inizio;
    } else if (!Analizza(riga, l.inizio, p)) {
        note.push_back({l.inizio, "riga ignorata, non è una proprietà vCard"});
        return V_INIZIO;
    }
    // A quoted-printable value that ends in "=" goes on on the next line.
    if (QuotedPrintable(p) && !p.valore.empty() && p.valore.back() == '=') {
        l.seguito = 1;
        return V_SEGUITO_INIZIO;
    }
    Esegui(l, contatti, note, dati);
    return V_INIZIO;
}

// The soft-broken value of a property a contact is read from has ended.
void Finale(LETTORE &l, std::vector<CONTATTO> &contatti, std::vector<NOTA> &note, size_t &dati) {
    if (Lunga(l)) {
        RigaTroppoLunga(l, note);
        return;
    }
    // Read once already before its value went on: the name and parameters stand.
    if (Analizza(l.linea, l.inizio, l.p)) Esegui(l, contatti, note, dati);
}

// Bytes that a value read in place needs nothing done to: ASCII, without
// an escape, a NUL, a tab or a CR. Comparisons, not a table: the loop runs
// on whole vectors.
int Liscia(std::string_view v) {
    unsigned no = 0;
    for (char x : v) {
        unsigned char c = static_cast<unsigned char>(x);
        no |= (c >> 7) | (c == '\\') | (c == 0) | (c == '\t') | (c == '\r');
    }
    return !no;
}

// A card of the usual shape read at once, from its BEGIN line at i: every
// line whole, short and not folded; each property a contact is read from
// without group or parameters, its value plain as Liscia has it; the others
// passed over as the reading line by line passes them. Its contact is the
// one that reading gives, for no line of such a card takes a turn there
// that this one does not follow. npos for any other card, which that
// reading then takes: nothing of the reader has changed but its card, which
// no reading between cards looks at.
size_t CartaSemplice(LETTORE &l, const char *t, size_t n, size_t i, std::vector<CONTATTO> &contatti) {
    constexpr size_t NO = std::string_view::npos;
    SCHEDA &s = l.scheda;
    Nuova(s);
    s.riga = l.riga + 1;
    for (long righe = 1;; ++righe) {
        const void *q = memchr(t + i, '\n', n - i);
        if (!q) return NO;
        size_t f = static_cast<size_t>(static_cast<const char *>(q) - t);
        // The byte after the line tells that it is not folded on.
        if (f + 1 >= n || t[f + 1] == ' ' || t[f + 1] == '\t' || f - i > LIMITE_RIGA) return NO;
        std::string_view riga(t + i, f - i);
        if (!riga.empty() && riga.back() == '\r') riga.remove_suffix(1);
        i = f + 1;
        if (righe == 1) {
            if (!Parola(riga, "BEGIN:VCARD")) return NO;
            continue;
        }
        size_t due = FineNome(riga);
        if (due == NO) return NO;
        std::string_view nome = riga.substr(0, due), v = riga.substr(due + 1);
        int quale = Quale(nome);
        if (quale == P_ALTRA) {
            // Passed over, unless its group hides a property a contact is
            // read from or its name may ask for a soft-broken value.
            if (Quale(SenzaGruppo(nome)) != P_ALTRA || riga.back() == '=') return NO;
            continue;
        }
        if (riga[due] != ':' || !Liscia(v)) return NO;
        switch (quale) {
        case P_END:
            if (!Uguale(v, "VCARD")) return NO;
            l.riga += righe;
            l.inizio = l.riga;
            Chiudi(l, contatti);
            return i;
        case P_BEGIN: return NO;
        case P_VERSION: s.versione4 = v.compare(0, 1, "4") == 0; break;
        case P_N:
            if (v.find(',') != NO) return NO;
            NomeLetterale(v, s);
            break;
        case P_FN:
            if (!s.fn && v.find_first_not_of(' ') != NO) s.fn = 1, s.nomeintero.assign(v);
            break;
        case P_ORG: {
            std::string_view ditta = v.substr(0, v.find(';'));
            if (!s.org && ditta.find_first_not_of(' ') != NO) s.org = 1, s.ditta.assign(ditta);
            break;
        }
        case P_TEL:
            // Without types every number is of one kind: the first stands.
            if (s.tel) break;
            s.tel = 1, s.rango = T_ALTRO;
            // A tel: URI (4.0) gives its number without the scheme and its parameters.
            if (s.versione4 && v.size() >= 4 && strncasecmp(v.data(), "tel:", 4) == 0) {
                v.remove_prefix(4);
                s.telefono.assign(v.substr(0, v.find(';')));
            } else {
                s.telefono.assign(v);
            }
            break;
        }
    }
}

}  // namespace

int LeggiVcard(std::string_view testo, LETTORE &l, size_t quanti, std::vector<CONTATTO> &contatti,
               std::vector<NOTA> &note) {
    l.aperta = 0;
    if (l.finito) return 0;
    if (Avvia(testo, l)) return 2;
    const char *t = testo.data();
    size_t n = testo.size(), i = l.pos, dati = 0;
    while (i < n) {
        switch (l.stato) {
        case V_INIZIO: {
            // Between two cards nothing of the reading is pending.
            if (dati >= quanti) {
                l.pos = i;
                return 1;
            }
            // Where a card's properties stand is read line by line only.
            if (!l.dentro && !l.posti && (t[i] == 'B' || t[i] == 'b')) {
                size_t f = CartaSemplice(l, t, n, i, contatti);
                if (f != std::string_view::npos) {
                    i = f, ++dati;
                    break;
                }
            }
            ++l.riga;
            l.inizio = l.riga;
            l.lunga = l.fisica = 0;
            l.troncata = 0, l.ultimo = 0, l.seguito = 0;
            // The usual line, whole here with the byte after it that tells it
            // is not folded on, is read where it stands.
            const void *q = memchr(t + i, '\n', n - i);
            size_t f = q ? static_cast<size_t>(static_cast<const char *>(q) - t) : n;
            if (f + 1 < n && f - i <= LIMITE_RIGA && t[f + 1] != ' ' && t[f + 1] != '\t') {
                std::string_view riga(t + i, f - i);
                if (!riga.empty() && riga.back() == '\r') riga.remove_suffix(1);
                l.lunga = riga.size();
                i = f + 1;
                l.stato = Completa(l, riga, contatti, note, dati);
                if (l.seguito == 1) l.linea.assign(riga);   // the soft-broken value goes on from it
                break;
            }
            l.linea.clear();
            l.stato = V_RIGA;
            [[fallthrough]];
        }
        case V_RIGA:
        case V_SEGUITO: {
            int tieni = l.stato == V_RIGA || l.seguito == 1;
            const void *q = memchr(t + i, '\n', n - i);
            size_t f = q ? static_cast<size_t>(static_cast<const char *>(q) - t) : n;
            Aggiungi(l, t + i, f - i, tieni);
            i = f;
            if (i == n) break;
            ++i;
            FineFisica(l, tieni);
            if (l.stato == V_RIGA) {
                l.stato = V_ATTESA;
                break;
            }
            // Another line of the value when this one too ends in "=".
            int ancora = l.seguito == 2 ? l.fisica && l.c1 == '='
                         : l.troncata   ? l.ultimo == '='
                                        : !l.linea.empty() && l.linea.back() == '=';
            l.stato = ancora ? V_SEGUITO_INIZIO : V_INIZIO;
            if (!ancora && l.seguito == 1) Finale(l, contatti, note, dati);
            break;
        }
        case V_ATTESA:
            // Folded lines continue after one space or tab.
            if (t[i] == ' ' || t[i] == '\t') {
                ++i;
                ++l.riga;
                l.fisica = 0;
                l.stato = V_RIGA;
            } else {
                l.stato = Completa(l, Tenuta(l), contatti, note, dati);
            }
            break;
        case V_SEGUITO_INIZIO:
            ++l.riga;
            l.fisica = 0;
            if (l.seguito == 1) {
                if (!l.troncata) l.linea.pop_back();   // the "=" that held the line
                --l.lunga;
            }
            l.stato = V_SEGUITO;
            break;
        }
    }
    l.pos = n;
    if (!l.fine) return 2;
    // The end of the input ends the line under way, and the card.
    switch (l.stato) {
    case V_RIGA:
        FineFisica(l, 1);
        [[fallthrough]];
    case V_ATTESA:
        if (Completa(l, Tenuta(l), contatti, note, dati) == V_SEGUITO_INIZIO && l.seguito == 1) Finale(l, contatti, note, dati);
        break;
    case V_SEGUITO:
        FineFisica(l, l.seguito == 1);
        [[fallthrough]];
    case V_SEGUITO_INIZIO:
        if (l.seguito == 1) Finale(l, contatti, note, dati);
        break;
    }
    // A card the end cuts off may have lost any of its lines: not a contact.
    if (l.dentro) {
        note.push_back({l.scheda.riga, "vCard senza END:VCARD, tagliata dalla fine del file: saltata"});
        ++l.lunghi;
    }
    l.aperta = l.dentro;
    l.dentro = 0;
    l.stato = V_INIZIO;
    l.finito = 1;
    return 0;
}

void SpostaLettore(LETTORE &l, long righe) {
    l.riga += righe, l.inizio += righe, l.scheda.riga += righe, l.p.riga += righe, l.p.ultima += righe;
    for (POSTO *d : {&l.scheda.posti.tel, &l.scheda.posti.n, &l.scheda.posti.fn, &l.scheda.posti.fine})
        if (d->da) d->da += righe, d->a += righe;
}

void LeggiVcard(const std::string &testo, std::vector<CONTATTO> &contatti, std::vector<NOTA> &note,
                std::vector<POSTI> *posti) {
    LETTORE l;
    l.posti = posti;
    while (LeggiVcard(testo, l, SIZE_MAX, contatti, note)) {
    }
}
