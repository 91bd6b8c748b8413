// The address books of one attribute a line: LDIF (RFC 2849), as mail
// programs and directory servers export it, and abook's own file. Both are
// read a line at a time by one state machine that can stop at any byte.
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "scambio/scambio.h"

namespace {

// Where the reading stands between two bytes: at a line's start; inside a
// physical line; past its end, where the next byte tells whether an LDIF
// line is folded on.
enum { A_INIZIO, A_RIGA, A_ATTESA };

std::string_view Rifilato(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// The lengths are compared first: strncasecmp looks at a.size() bytes only, and alone would take
// "c" for "cn".
int Nome(std::string_view a, const char *b) { return a.size() == strlen(b) && strncasecmp(a.data(), b, a.size()) == 0; }

int Base64(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    return c == '+' ? 62 : c == '/' ? 63 : -1;
}

// 0 when v is not base64.
int DaBase64(std::string_view v, std::string &out) {
    // Each character adds six bits; once eight are held, the top eight go out as a byte and n
    // counts the rest. "TWE=" gives 19 and 22: twelve bits, 'M' out, four left; then 4: ten bits,
    // 'a' out. The last two bits are dropped.
    out.clear();
    unsigned bit = 0;
    int n = 0;
    for (char c : v) {
        if (c == '=' || c == ' ') continue;
        int x = Base64(c);
        if (x < 0) return 0;
        bit = bit << 6 | static_cast<unsigned>(x), n += 6;
        if (n >= 8) n -= 8, out += static_cast<char>(bit >> n & 0xFF);
    }
    return 1;
}

// A base64 value can carry line breaks and tabs; each becomes one space, so the length stays the
// same.
void Pulito(std::string &s) {
    for (auto &c : s)
        if (c == '\n' || c == '\r' || c == '\t') c = ' ';
}

// Keeps one number per contact, that of the lowest rango; on a tie the first stays, so a second
// mobile is ignored. A blank value does not take the place.
void Numero(SCHEDA &s, int rango, std::string_view v) {
    if (Rifilato(v).empty() || (s.tel && rango >= s.rango)) return;
    s.telefono.assign(v), s.tel = 1, s.rango = rango;
}

// l holds a single card, reused for record after record: without this reset a value or the lunga
// mark would pass to the next contact.
void Nuova(LETTORE &l, long riga) {
    SCHEDA &s = l.scheda;
    s.riga = riga;
    s.n = s.fn = s.org = s.tel = s.versione4 = s.lunga = 0;
    s.rango = T_ALTRO;
    for (std::string *t : {&s.cognome, &s.nome, &s.nomeintero, &s.ditta, &s.telefono}) t->clear();
    l.dentro = 1;
}

// The record under way is over: its contact, or its skip counted.
void Consegna(LETTORE &l, std::vector<CONTATTO> &contatti, size_t &dati) {
    // Called wherever a record may end, so it may find none open: two blank lines in a row deliver
    // once.
    if (!l.dentro) return;
    l.dentro = 0;
    // A skipped contact counts as well, so that quanti limits the records worked through, not only
    // those kept.
    ++dati;
    SCHEDA &s = l.scheda;
    if (s.lunga) {
        ++l.lunghi;
        return;
    }
    CONTATTO c{std::string(), std::string(), std::string(Rifilato(s.telefono)), s.riga};
    // Separate surname and name win over the full name; NomeDaUnCampo gets the full name and the
    // firm only when neither was given.
    if (s.n) c.cognome.assign(Rifilato(s.cognome)), c.nome.assign(Rifilato(s.nome));
    else NomeDaUnCampo(s.nomeintero, s.ditta, c.cognome, c.nome);
    Pulito(c.cognome), Pulito(c.nome), Pulito(c.telefono);
    contatti.push_back(std::move(c));
}

// One LDIF line, unfolded.
void RigaLdif(LETTORE &l, std::string_view riga, int lunga, std::vector<CONTATTO> &contatti, std::vector<NOTA> &note,
              size_t &dati) {
    if (riga.empty() && !lunga) {
        Consegna(l, contatti, dati);
        return;
    }
    if (riga[0] == '#') return;
    size_t due = riga.find(':');
    if (due == std::string_view::npos) {
        note.push_back({l.inizio, "riga ignorata, non è un attributo LDIF"});
        return;
    }
    std::string_view nome = riga.substr(0, due), v = riga.substr(due + 1);
    nome = nome.substr(0, nome.find(';'));   // its options (a language) matter not
    if (Nome(nome, "dn")) {
        Consegna(l, contatti, dati);   // a record not closed by a blank line
        Nuova(l, l.inizio);
        return;
    }
    // Before the first dn, or after a blank line, attributes belong to no contact: "version: 1" at
    // the head is passed over here.
    if (!l.dentro) return;
    SCHEDA &s = l.scheda;
    enum { NO, CN, SN, GN, O, TEL };
    int quale = NO, rango = T_ALTRO;
    if (Nome(nome, "cn") || Nome(nome, "commonName")) quale = CN;
    else if (Nome(nome, "sn") || Nome(nome, "surname")) quale = SN;
    else if (Nome(nome, "givenName") || Nome(nome, "gn")) quale = GN;
    else if (Nome(nome, "o") || Nome(nome, "organizationName")) quale = O;
    else if (Nome(nome, "mobile") || Nome(nome, "cellphone")) quale = TEL, rango = T_CELLULARE;
    else if (Nome(nome, "homePhone")) quale = TEL, rango = T_CASA;
    else if (Nome(nome, "telephoneNumber")) quale = TEL, rango = T_UFFICIO;
    else if (Nome(nome, "facsimileTelephoneNumber") || Nome(nome, "fax")) quale = TEL, rango = T_FAX;
    else if (Nome(nome, "pager")) quale = TEL, rango = T_CERCAPERSONE;
    if (quale == NO) return;   // a photo of megabytes too: nothing of a contact
    // Reached only by an attribute that would be used: a name or number cut at the limit must not
    // be stored, so the whole contact is given up and Consegna counts it.
    if (lunga) {
        note.push_back({l.inizio, RigaLunga(l.lunga, "contatto saltato")});
        s.lunga = 1;
        return;
    }
    // Declared out here because v may become a view of it, read down to the switch.
    std::string decodificato;
    // The split was at the first colon, so "cn:: TWE=" leaves v as ": TWE=", which decodes to
    // "Ma".
    if (!v.empty() && v[0] == ':') {
        if (!DaBase64(Rifilato(v.substr(1)), decodificato) || !Utf8Valido(decodificato)) {
            note.push_back({l.inizio, std::string(nome) + " ignorato, base64 non valido o non UTF-8"});
            return;
        }
        v = decodificato;
    } else if (!v.empty() && v[0] == '<') {
        return;   // a value at a URL is not fetched
    }
    v = Rifilato(v);
    if (v.empty()) return;
    // The first value of each kind stays, save for numbers, which go by rank. sn and givenName
    // share s.n, so each looks at its own string instead of a flag.
    switch (quale) {
    case CN:
        if (!s.fn) s.fn = 1, s.nomeintero.assign(v);
        break;
    case SN:
        if (s.cognome.empty()) s.n = 1, s.cognome.assign(v);
        break;
    case GN:
        if (s.nome.empty()) s.n = 1, s.nome.assign(v);
        break;
    case O:
        if (!s.org) s.org = 1, s.ditta.assign(v);
        break;
    case TEL: Numero(s, rango, v); break;
    }
}

// One line of abook's file: a section's heading or a key=value.
void RigaAbook(LETTORE &l, std::string_view riga, int lunga, std::vector<CONTATTO> &contatti, std::vector<NOTA> &note,
               size_t &dati) {
    riga = Rifilato(riga);
    if (riga.empty() || riga[0] == '#') return;
    if (riga[0] == '[') {
        Consegna(l, contatti, dati);
        // The numbered sections are the contacts; [format] is the file's own.
        std::string_view nome = riga.substr(1, riga.find(']') - 1);
        // "[12]" gives "12" and opens a contact; "[]" gives an empty name, which all_of alone
        // would accept. After any other heading l.dentro stays 0 and the fields under it are
        // passed over.
        if (!nome.empty() && std::all_of(nome.begin(), nome.end(), [](char c) { return c >= '0' && c <= '9'; }))
            Nuova(l, l.inizio);
        return;
    }
    size_t uguale = riga.find('=');
    if (uguale == std::string_view::npos) {
        note.push_back({l.inizio, "riga ignorata, non è un campo di abook"});
        return;
    }
    if (!l.dentro) return;
    std::string_view nome = Rifilato(riga.substr(0, uguale)), v = Rifilato(riga.substr(uguale + 1));
    SCHEDA &s = l.scheda;
    int tel = Nome(nome, "mobile") ? T_CELLULARE : Nome(nome, "phone") ? T_CASA : Nome(nome, "workphone") ? T_UFFICIO
              : Nome(nome, "fax") ? T_FAX : -1;
    // Tested before the length, so a long field that is not used does not cost the contact.
    if (!Nome(nome, "name") && tel < 0) return;
    if (lunga) {
        note.push_back({l.inizio, RigaLunga(l.lunga, "contatto saltato")});
        s.lunga = 1;
        return;
    }
    if (tel >= 0) Numero(s, tel, v);
    else if (!s.fn && !v.empty()) s.fn = 1, s.nomeintero.assign(v);
}

// The logical line under way is whole.
void Completa(LETTORE &l, int ldif, std::vector<CONTATTO> &contatti, std::vector<NOTA> &note, size_t &dati) {
    // l.lunga is the full length, while linea may hold only the start. That start lets RigaLdif
    // and RigaAbook find the attribute's name and decide whether the excess matters.
    int lunga = l.troncata || l.lunga > LIMITE_RIGA;
    std::string_view riga(l.linea.data(), std::min(l.linea.size(), LIMITE_RIGA));
    if (ldif) RigaLdif(l, riga, lunga, contatti, note, dati);
    else RigaAbook(l, riga, lunga, contatti, note, dati);
    l.linea.clear();
    l.lunga = 0, l.troncata = 0;
}

// Stores up to one byte past LIMITE_RIGA: a line of just that length may end in a CR, which is
// dropped later and must not make it too long. Beyond that only l.lunga grows, so a huge line does
// not fill memory.
void Aggiungi(LETTORE &l, const char *a, size_t n) {
    size_t posto = LIMITE_RIGA + 1 - std::min(l.linea.size(), LIMITE_RIGA + 1);
    if (n > posto) l.troncata = 1;
    l.linea.append(a, std::min(n, posto));
    l.lunga += n;
}

// Returns 0 when the input is over, 1 when quanti records are done and text remains, 2 when more
// text is needed. What is half read stays in l (state, line, card), so a later call can go on even
// inside a line or a record.
int Leggi(std::string_view testo, LETTORE &l, size_t quanti, std::vector<CONTATTO> &contatti,
          std::vector<NOTA> &note, int ldif) {
    if (l.finito) return 0;
    if (Avvia(testo, l)) return 2;
    const char *t = testo.data();
    size_t n = testo.size(), i = l.pos, dati = 0;
    while (i < n) {
        switch (l.stato) {
        case A_INIZIO:
            // Checked only between lines. The dn that closed the last contact may already have
            // opened the next one, which waits in l.scheda.
            if (dati >= quanti) {
                l.pos = i;
                return 1;
            }
            ++l.riga;
            l.inizio = l.riga;
            l.stato = A_RIGA;
            [[fallthrough]];
        case A_RIGA: {
            const void *q = memchr(t + i, '\n', n - i);
            size_t f = q ? static_cast<size_t>(static_cast<const char *>(q) - t) : n;
            Aggiungi(l, t + i, f - i);
            i = f;
            // The text ended inside the line: the state stays A_RIGA and the next call appends to
            // linea.
            if (i == n) break;
            ++i;
            // A CR before the LF is none of the line.
            if (l.lunga && !l.troncata && !l.linea.empty() && l.linea.back() == '\r') l.linea.pop_back(), --l.lunga;
            // An empty line is completed at once, as it closes the record and has nothing to fold
            // on. The lines of abook are not folded.
            if (ldif && !(l.linea.empty() && !l.troncata)) {
                l.stato = A_ATTESA;
            } else {
                Completa(l, ldif, contatti, note, dati);
                l.stato = A_INIZIO;
            }
            break;
        }
        case A_ATTESA:
            // A line that starts with one space goes on the one before.
            if (t[i] == ' ') {
                // Only the one space is dropped: "cn: Ma" and " rio" become "cn: Mario". l.inizio
                // stays on the first of the two, for the notes.
                ++i, ++l.riga;
                l.stato = A_RIGA;
            } else {
                // The byte at i is not consumed: it is the first of the next line, looked at again
                // from A_INIZIO.
                Completa(l, ldif, contatti, note, dati);
                l.stato = A_INIZIO;
            }
            break;
        }
    }
    l.pos = n;
    if (!l.fine) return 2;
    // A last line without LF, or one still waiting for a fold, is completed now; in A_RIGA its CR
    // has not been dropped yet.
    if (l.stato != A_INIZIO) {
        if (l.stato == A_RIGA && !l.troncata && !l.linea.empty() && l.linea.back() == '\r') l.linea.pop_back(), --l.lunga;
        Completa(l, ldif, contatti, note, dati);
    }
    Consegna(l, contatti, dati);
    l.stato = A_INIZIO;
    l.finito = 1;
    return 0;
}

}  // namespace

int LeggiLdif(std::string_view testo, LETTORE &l, size_t quanti, std::vector<CONTATTO> &contatti,
              std::vector<NOTA> &note) {
    return Leggi(testo, l, quanti, contatti, note, 1);
}

int LeggiAbook(std::string_view testo, LETTORE &l, size_t quanti, std::vector<CONTATTO> &contatti,
               std::vector<NOTA> &note) {
    return Leggi(testo, l, quanti, contatti, note, 0);
}
