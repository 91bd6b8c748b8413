// A server's card as the sync looks at it in place: its UID, whether it
// holds more than a record gives it, and its number changed for a contact
// that took another number here (the lines the contact is read from are
// rewritten, every other byte is left as it came, so that what the book
// does not keep, e-mails, addresses, a photo, other numbers, stays on it).
#include <strings.h>

#include <cstring>

#include <algorithm>
#include <string_view>

#include "scambio/scambio.h"

namespace {

// A property in the text: from the start of its first physical line to the
// end of its content, then its line end.
struct PROP {
    size_t da, fine, a;
};

int Piega(char c) { return c == ' ' || c == '\t'; }

// The property that begins on physical line riga (1 the first): its folded
// lines, and a quoted-printable value's soft-broken ones, with it.
PROP Trova(std::string_view t, const std::vector<size_t> &righe, long riga) {
    size_t k = static_cast<size_t>(riga - 1), da = righe[k];
    std::string_view testa = t.substr(da, t.find(':', da) - da);
    int qp = 0;
    for (size_t i = 0; i + 16 <= testa.size() && !qp; ++i) qp = strncasecmp(testa.data() + i, "QUOTED-PRINTABLE", 16) == 0;
    for (;; ++k) {
        size_t a = k + 1 < righe.size() ? righe[k + 1] : t.size(), fine = a;
        if (fine > righe[k] && t[fine - 1] == '\n') --fine;
        if (fine > righe[k] && t[fine - 1] == '\r') --fine;
        int segue = a < t.size() && (Piega(t[a]) || (qp && fine > righe[k] && t[fine - 1] == '='));
        if (!segue) return {da, fine, a};
    }
}

// Its content unfolded.
std::string Distesa(std::string_view t, const PROP &p) {
    std::string s;
    for (size_t i = p.da; i < p.fine; ++i) {
        if (t[i] == '\r' && i + 1 < p.fine && t[i + 1] == '\n') continue;
        if (t[i] == '\n') {
            if (i + 1 < p.fine && Piega(t[i + 1])) ++i;
            continue;
        }
        s += t[i];
    }
    return s;
}

// Where the value begins: past the first colon outside quotes.
size_t Valore(const std::string &riga) {
    int virgolette = 0;
    for (size_t i = 0; i < riga.size(); ++i) {
        if (riga[i] == '"') virgolette = !virgolette;
        else if (riga[i] == ':' && !virgolette) return i + 1;
    }
    return std::string::npos;
}

// A line folded at 75 octets, a UTF-8 character never split, each line ended by fine.
std::string Piegata(const std::string &riga, std::string_view fine) {
    std::string s;
    size_t colonna = 0;
    for (size_t i = 0; i < riga.size();) {
        unsigned char c = static_cast<unsigned char>(riga[i]);
        size_t l = std::min(riga.size() - i, static_cast<size_t>(c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1));
        if (colonna + l > 75) s.append(fine), s += ' ', colonna = 1;
        s.append(riga, i, l);
        colonna += l, i += l;
    }
    return s;
}

// The name of the property on a line, without its group, upper case.
std::string Nome(std::string_view t, size_t da) {
    size_t f = t.find_first_of(";:\r\n", da);
    std::string n(t.substr(da, (f == std::string_view::npos ? t.size() : f) - da));
    if (size_t punto = n.rfind('.'); punto != std::string::npos) n.erase(0, punto + 1);
    for (char &c : n)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return n;
}

// Where each physical line begins, the BOM part of the first.
std::vector<size_t> Righe(std::string_view t) {
    std::vector<size_t> righe;
    for (size_t i = 0; i < t.size(); i = t.find('\n', i) == std::string_view::npos ? t.size() : t.find('\n', i) + 1)
        righe.push_back(i);
    return righe;
}

// A line folded on from the one before, or blank.
int Seguito(std::string_view t, size_t da) { return Piega(t[da]) || t[da] == '\r' || t[da] == '\n'; }

}  // namespace

std::string UidScheda(const std::string &vcard) {
    const std::string_view t = vcard;
    const std::vector<size_t> righe = Righe(t);
    for (size_t k = 0; k < righe.size(); ++k) {
        if (Seguito(t, righe[k]) || Nome(t, righe[k]) != "UID") continue;
        std::string riga = Distesa(t, Trova(t, righe, static_cast<long>(k + 1)));
        size_t v = riga.find(':');
        if (v != std::string::npos) return riga.substr(v + 1);
    }
    return "";
}

int SoloNostri(const std::string &vcard) {
    static const char *const NOSTRE[] = {"BEGIN", "END", "VERSION", "N", "FN", "TEL", "UID", "PRODID", "REV"};
    const std::string_view t = vcard;
    int numeri = 0;
    for (size_t da : Righe(t)) {
        if (Seguito(t, da)) continue;
        const std::string nome = Nome(t, da);
        int nostra = 0;
        for (const char *n : NOSTRE) nostra |= nome == n;
        if (!nostra || (nome == "TEL" && ++numeri > 1)) return 0;
    }
    return 1;
}

namespace {

// The word, in any case.
int Detta(std::string_view x, const char *parola) {
    return strlen(parola) == x.size() && strncasecmp(x.data(), parola, x.size()) == 0;
}

// A line's head (group, name, parameters) without the parameters that tell
// how its old value was written: what takes their place is plain UTF-8.
std::string SenzaCodifica(std::string_view testa) {
    std::string s;
    int virgolette = 0;
    for (size_t i = 0, da = 0; i <= testa.size(); ++i) {
        if (i < testa.size() && testa[i] == '"') virgolette = !virgolette;
        if (i < testa.size() && (testa[i] != ';' || virgolette)) continue;
        std::string_view parte = testa.substr(da, i - da);
        // A parameter by its name, or 2.1's bare word of an encoding.
        std::string_view nome = parte.substr(0, parte.find('='));
        int via = 0;
        for (const char *p : {"CHARSET", "ENCODING"}) via |= Detta(nome, p);
        if (nome.size() == parte.size())
            for (const char *p : {"QUOTED-PRINTABLE", "BASE64", "8BIT", "7BIT"}) via |= Detta(parte, p);
        if (!da || !via) s.append(da ? ";" : "").append(parte);
        da = i + 1;
    }
    return s;
}

}  // namespace

int CambiaNumero(const std::string &vcard, const std::string &numero, const std::string *cognome,
                 const std::string *nome, std::string &fuori) {
    std::vector<CONTATTO> contatti;
    std::vector<NOTA> note;
    std::vector<POSTI> posti;
    LeggiVcard(vcard, contatti, note, &posti);
    if (contatti.size() != 1) return 0;
    // Where the reader found the card's properties: nothing outside it is
    // looked at. A card not closed by its END, or holding a number the
    // reader could not read, is left as it is rather than given another.
    const POSTI &c = posti[0];
    if (!c.fine.da || (c.telefoni && !c.tel.da)) return 0;
    const std::string_view t = vcard;
    const std::vector<size_t> righe = Righe(t);   // as the reader counts them
    if (c.fine.a > static_cast<long>(righe.size())) return 0;
    // The card's own line end for what it gains.
    const std::string_view a_capo = t.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
    struct CAMBIO {
        POSTO dove;
        int nuova;   // a line put before it, not in its place
        std::string valore, testa;
    };
    std::vector<CAMBIO> cambi;
    // The number as the reader took it: a tel: URI stays one, any other
    // value (a 3.0 card's "tel:..." is text) becomes the number alone.
    if (c.tel.da) cambi.push_back({c.tel, 0, (c.uri ? "tel:" : "") + numero, ""});
    else if (!numero.empty()) cambi.push_back({c.fine, 1, numero, "TEL:"});
    if (cognome && nome) {
        std::string intero = *nome + (nome->empty() || cognome->empty() ? "" : " ") + *cognome;
        cambi.push_back({c.n.da ? c.n : c.fine, !c.n.da, *cognome + ";" + *nome + ";;;", "N:"});
        cambi.push_back({c.fn.da ? c.fn : c.fine, !c.fn.da, intero.empty() ? numero : intero, "FN:"});
    }
    // From the bottom up, so that each place still stands where it was (the
    // lines put before END in the order above, the last put first).
    std::reverse(cambi.begin(), cambi.end());
    std::stable_sort(cambi.begin(), cambi.end(), [](const CAMBIO &x, const CAMBIO &y) { return x.dove.da > y.dove.da; });
    fuori = vcard;
    for (const CAMBIO &k : cambi) {
        if (k.nuova) {
            fuori.insert(righe[static_cast<size_t>(k.dove.da - 1)], Piegata(k.testa + k.valore, a_capo) + std::string(a_capo));
            continue;
        }
        // Its lines, folded or soft-broken, from the first to the end of the last.
        const size_t da = righe[static_cast<size_t>(k.dove.da - 1)];
        const size_t a = static_cast<size_t>(k.dove.a) < righe.size() ? righe[static_cast<size_t>(k.dove.a)] : t.size();
        // A soft-broken value's next line may begin with a blank, which
        // would fold it onto the plain value written in its place.
        if (a < t.size() && Piega(t[a])) return 0;
        size_t fine = a;
        if (fine > da && t[fine - 1] == '\n') --fine;
        if (fine > da && t[fine - 1] == '\r') --fine;
        std::string riga = Distesa(t, {da, fine, a});
        size_t v = Valore(riga);
        if (v == std::string::npos) return 0;
        riga = SenzaCodifica(std::string_view(riga).substr(0, v - 1)) + ":" + k.valore;
        // Past the reader's limit it would skip the card; begun with a blank
        // (a blank line folded on) it would fold onto the line before.
        if (riga.size() > LIMITE_RIGA || Piega(riga[0])) return 0;
        std::string_view chiusa = t.substr(fine, a - fine);
        fuori.replace(da, fine - da, Piegata(riga, chiusa.empty() ? a_capo : chiusa));
    }
    return 1;
}
