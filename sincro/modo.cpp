// --sync: the book beside a CardDAV address book. A first sync pairs records
// and cards by their stored form, a card read as --import reads it; what is
// left unpaired on either side is what the sync adds to the other: records
// as new cards on the server, cards here through the import (one rebuild).
// A sync cut off and run again pairs what came and brings the rest. Each
// sync leaves the pairs in KARNELIO.STATO; a later one reads what changed on
// each side since from them (Seguito).

// The server's cards that pair no record, handed to the import beside the
// data file and removed after it; one left by a sync cut off is replaced.
#define NOME_SCHEDE "KARNELIO.SCHEDE"
#include <cerrno>
#include <cstdio>
#include <sys/prctl.h>
#include <strings.h>
#include <sys/stat.h>
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <map>
#include <set>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/globali.h"
#include "modi/modi.h"
#include "scambio/scambio.h"
#include "sincro/sincro.h"
#include "store/disco.h"
#include "store/interno.h"

namespace {

// Why the server last gave no answer at all (cut off, silent past the
// wait), once it has: the sync's writes after that are not asked of it,
// since each would wait as long, and are told failed with this reason.
std::string SENZA_RISPOSTA;

// Cards the sync fetched without their text, past TETTO_SCHEDA: each told
// as skipped, and the sync, done otherwise, ends with 1.
long GRANDI = 0;

void ContaGrandi(const std::vector<SCHEDA_DAV> &schede) {
    for (const SCHEDA_DAV &s : schede) GRANDI += s.grande != 0;
}

// A write of the sync made, unless the server has already left one
// without answer; 1 when it was done.
template <class F>
int Scrivendo(DAV &d, F richiesta) {
    if (!SENZA_RISPOSTA.empty()) {
        d.errore = SENZA_RISPOSTA, d.codice = 0;
        return 0;
    }
    int ok = richiesta();
    if (!ok && d.codice == 0) SENZA_RISPOSTA = d.errore;
    return ok;
}

// The hrefs the listings set aside, told once.
void Fuori(DAV &d) {
    for (const std::string &h : d.fuori) printf("qui: saltato %s: fuori dalla rubrica\n", Visibile(h).c_str());
    d.fuori.clear();
}

// The state as this sync read it, every collection's, and the URL of the
// collection it syncs with: what it writes back is that collection's part
// replaced, every other as it was.
STATO LETTO;
std::string CHIAVE;

int Tieni(const std::vector<COPPIA> &coppie, const std::string &token, const std::string &metodo) {
    return ScriviStato(LETTO, CHIAVE, coppie, token, metodo);
}

// The server of d as the state names it: scheme://host[:port], no user.
std::string Origine(const DAV &d) {
    static const std::string nessuno;
    return DavIndirizzo(d, "", &nessuno);
}

// The server of a collection's URL in the state, without the user.
std::string OrigineDi(const std::string &url) {
    const size_t s = url.find("://");
    if (s == std::string::npos) return "";
    const size_t f = std::min(url.find('/', s + 3), url.size()), u = url.rfind('@', f);
    const size_t h = u != std::string::npos && u > s ? u + 1 : s + 3;
    return url.substr(0, s + 3) + url.substr(h, f - h);
}

// The URL of the collection at percorso as the state names it: its server
// (Origine), the user d sends, the path ending in '/'. The user is part of
// it: a server may give each user another collection at the same path, and
// another's pairs taken for its own would delete here every card it lacks,
// while a collection not known is only a first sync with it.
std::string Indirizzo(const DAV &d, const std::string &percorso) {
    return DavIndirizzo(d, percorso.empty() || percorso.back() != '/' ? percorso + "/" : percorso);
}

// The deletions a side that now seems empty would make: made only when
// asked (--force-delete).
int FORZA = 0;

std::string Chiave(const DATI &d) { return std::string(d.FIELD1) + '\0' + d.FIELD2 + '\0' + d.FIELD3; }

// A record as the report shows it: its fields as the screen does, the
// blank ones left out; what came from a server's card escaped.
std::string Mostra(const DATI &d) {
    std::string s;
    for (const char *f : {d.FIELD1, d.FIELD2, d.FIELD3}) {
        std::string t = CampoInUtf8(f);
        if (!t.empty()) s += (s.empty() ? "" : " ") + t;
    }
    return Visibile(s);
}
// The same of a pair's 57 bytes.
std::string Mostra(const std::string &record) {
    DATI d;
    if (record.size() != LUNGREC || !RecordBenFormato(reinterpret_cast<const unsigned char *>(record.data()), &d)) return "";
    return Mostra(d);
}

// Each href once, its first answer: a listing that names one twice must not
// make its contacts twice.
void Uniche(std::vector<SCHEDA_DAV> &v) {
    std::set<std::string> visti;
    v.erase(std::remove_if(v.begin(), v.end(), [&](const SCHEDA_DAV &s) { return !visti.insert(s.href).second; }), v.end());
}
// Of the cards a multiget gave, those asked for, each once.
void Chieste(std::vector<SCHEDA_DAV> &v, const std::set<std::string> &chieste) {
    std::set<std::string> visti;
    v.erase(std::remove_if(v.begin(), v.end(),
                           [&](const SCHEDA_DAV &s) { return !chieste.count(s.href) || !visti.insert(s.href).second; }),
            v.end());
}

// 1 when a resource holds more than one vCard (Xandikos takes such a PUT):
// the sync never deletes nor rewrites it, which would touch the others.
int Multipla(const std::string &t) {
    int n = 0;
    for (size_t i = 0; i < t.size() && n < 2;) {
        n += strncasecmp(t.c_str() + i, "BEGIN:VCARD", 11) == 0;
        size_t f = t.find('\n', i);
        i = f == std::string::npos ? t.size() : f + 1;
    }
    return n > 1;
}

// A card of the export with the UID uid in place of its own ("": its own).
std::string ConUid(std::string carta, const std::string &uid) {
    size_t i = carta.find("\nUID:");
    if (uid.empty() || i == std::string::npos) return carta;
    i += 5;
    size_t f = carta.find_first_of("\r\n", i);
    return carta.replace(i, f - i, uid);
}

// Nothing wholesale unasked: a side that held what the last sync paired and
// now seems to hold nothing (a server that lost or hides its cards, or calls
// them all gone; a book emptied by mistake) would empty the other. 1 when the
// sync may go on; else told in one line, nothing done.
int Intero(const std::vector<COPPIA> &stato, const std::vector<SCHEDA_DAV> &voci, const std::vector<SCHEDA_DAV> &prese,
           const std::vector<DATI> &records) {
    if (FORZA) return 1;
    std::set<std::string> schede, uid;
    size_t contatti = 0;
    for (const COPPIA &c : stato)
        if (!c.record.empty()) schede.insert(c.href), uid.insert(c.uid), ++contatti;
    uid.erase("");
    // None of the cards paired at the last sync left, where they were or
    // moved (a new card of one's UID): a new or a skipped card beside them
    // does not make the collection any less emptied.
    size_t restano = 0;
    for (const SCHEDA_DAV &v : voci) restano += schede.count(v.href);
    for (const SCHEDA_DAV &v : prese) restano += !schede.count(v.href) && uid.count(UidScheda(v.dati));
    if (!schede.empty() && !restano) {
        fprintf(stderr,
                "karnelio: la rubrica sul server ora è vuota (aveva %zu schede all'ultima sincronizzazione): nulla tolto "
                "qui, nulla sincronizzato; per togliere qui i loro contatti, --force-delete\n",
                schede.size());
        return 0;
    }
    if (contatti && records.empty()) {
        fprintf(stderr,
                "karnelio: %s ora è vuoto (aveva %zu contatti all'ultima sincronizzazione): nulla tolto dal server, "
                "nulla sincronizzato; per togliere le loro schede dal server, --force-delete\n",
                NOME_DATI, contatti);
        return 0;
    }
    return 1;
}

// A card's contacts in their stored form, as --import would store them: the
// records in r, and for each one that would not be stored, why, in saltati.
void Leggi(const SCHEDA_DAV &s, std::vector<DATI> &r, std::vector<std::string> &saltati) {
    if (s.grande) {
        saltati.push_back("scheda di " + std::to_string(s.grande) + " byte, oltre i " + std::to_string(TETTO_SCHEDA >> 20) +
                          " MiB");
        return;
    }
    std::vector<CONTATTO> contatti;
    std::vector<NOTA> note;
    LeggiVcard(s.dati, contatti, note);
    for (const NOTA &n : note) saltati.push_back(n.testo);
    for (const CONTATTO &c : contatti) {
        DATI d;
        std::string motivi;
        if (FormaContatto(c, 0, d, motivi) == F_LUNGO) {
            saltati.push_back(motivi);
            continue;
        }
        if (!SoloSpazi(d.FIELD1) || !SoloSpazi(d.FIELD2) || !SoloSpazi(d.FIELD3)) r.push_back(d);
    }
}

// A record as a new card, at the href of its UID: the n-th of identical
// records with the UID of its bytes and n, as the export writes it. A card
// the listing showed there (412) is never replaced: another device put it
// from the same record and it changed since, or another program chose that
// name. The next UIDs of the record are tried instead, so that the record
// is not refused at every sync. A 412 at an href the listing did not show
// is told: what is there is not known.
template <class F>
int Nuova(DAV &d, const std::string &rubrica, const unsigned char *p, long n, F elencata, SCHEDA_DAV &s,
          std::string &uid) {
    char carta[USCITA_RECORD], u[40];
    for (long k = 0; k < 4; ++k) {
        s.dati.assign(carta, RecordInUscita(p, U_VCARD, n + k, carta));
        uid.assign(u, UidDi(p, n + k, u));
        s.href = rubrica + uid + ".vcf";
        if (Scrivendo(d, [&] { return DavMetti(d, s.href, s.dati, "", s.etag); })) return 1;
        if (d.codice != 412 || !elencata(s.href)) return 0;
    }
    return 0;
}

// The book's records in file order, and their bytes; 0 with a message.
int Records(std::vector<DATI> &v, std::string &byte) {
    LETTURA l;
    if (!ApriLettura(l)) {
        fprintf(stderr, "karnelio: %s: %s\n", NOME_DATI, strerror(errno));
        return 0;
    }
    int sano = l.lunghezza % LUNGREC == 0;
    for (size_t n; sano;) {
        const unsigned char *p = ProssimiRecord(l, n);
        if (!p) break;
        for (size_t i = 0; i < n && sano; ++i, p += LUNGREC) {
            DATI d;
            sano = RecordBenFormato(p, &d);
            v.push_back(d);
            byte.append(reinterpret_cast<const char *>(p), LUNGREC);
        }
    }
    int errore = l.errore;
    ChiudiLettura(l);
    if (errore) fprintf(stderr, "karnelio: %s: %s\n", NOME_DATI, strerror(errno ? errno : EIO));
    else if (!sano) fprintf(stderr, "karnelio: %s non è sano, nulla sincronizzato (karnelio --check, karnelio --repair)\n", NOME_DATI);
    return !errore && sano;
}

// The cards in text through the import, in one rebuild of the data file;
// its notes name the card (origini: the line each begins on, its href).
int Porta(const std::string &venute, const std::vector<std::pair<long, std::string>> &origini) {
    if (!DiscoSalva(NOME_SCHEDE, venute.data(), venute.size(), 0600)) {
        fprintf(stderr, "karnelio: %s: %s; nulla cambiato\n", NOME_SCHEDE, strerror(errno));
        return 1;
    }
    OPZIONI_IMPORT o;
    o.file = NOME_SCHEDE;
    o.formato = "vcard";
    o.tutti = 1;
    o.origini = &origini;
    int esito = Importa(o);
    if (!DiscoRimuovi(NOME_SCHEDE)) {
        fprintf(stderr, "karnelio: %s: %s\n", NOME_SCHEDE, strerror(errno));
        esito = 1;
    }
    return esito;
}

std::string Tenuto(DAV &d, const std::string &rubrica, const std::string &token, long falliti,
                   const std::vector<COPPIA> &stato, const std::vector<COPPIA> &nuovo, const std::vector<SCHEDA_DAV> &voci);

// Every card of the collection, its href and ETag, and the token that
// stands for them: by a sync-collection from no token where the server
// offers one, else by a listing. Radicale answers the listing by looking
// each card up among all the others (19 s at 10^4 cards), the
// sync-collection in one pass over them (1 s).
int Elenca(DAV &d, const std::string &rubrica, std::vector<SCHEDA_DAV> &voci, std::string &token) {
    int offre = d.offre_sync >= 0 ? d.offre_sync : DavOffreSync(d, rubrica);
    int ok = offre == 0 && DavElenco(d, rubrica, voci, &token);
    std::vector<std::string> tolte;
    if (offre > 0 && !(ok = DavSync(d, rubrica, "", voci, tolte, token))) {
        // Refused but answered: the listing, as a later sync does. An answer
        // given (207) that could not be read is not asked for again.
        if (d.codice == 0 || d.codice == 401 || d.codice == 207) return 0;
        voci.clear(), token.clear();
        ok = DavElenco(d, rubrica, voci, &token);
    }
    Uniche(voci);
    return ok;
}

// The state file after the changes on both sides: the book as it now
// stands paired again with the cards it was synced with (those it found and
// those it put), each card's contacts with the first unpaired records of
// their stored form in file order. A card whose new ETag the server did not
// give is listed for it. The token of the listing goes with it when it stands for it.
int Stato(DAV &d, const std::string &rubrica, std::vector<SCHEDA_DAV> &schede, const std::string &token,
          const std::vector<SCHEDA_DAV> &elencate) {
    int senza = 0;
    for (const SCHEDA_DAV &s : schede) senza |= s.etag.empty();
    if (senza) {
        std::vector<SCHEDA_DAV> voci;
        if (!Scrivendo(d, [&] { return DavElenco(d, rubrica, voci); })) {
            fprintf(stderr, "karnelio: %s; %s non scritto\n", d.errore.c_str(), NOME_STATO);
            return 0;
        }
        std::unordered_map<std::string, std::string> etag;
        for (const SCHEDA_DAV &v : voci) etag[v.href] = v.etag;
        for (SCHEDA_DAV &s : schede)
            if (s.etag.empty()) s.etag = etag[s.href];
    }
    std::vector<DATI> records;
    std::string byte;
    if (!Records(records, byte)) return 0;
    std::unordered_map<std::string, std::vector<size_t>> liberi;   // in file order, taken from the back
    for (size_t k = records.size(); k-- > 0;) liberi[Chiave(records[k])].push_back(k);
    std::sort(schede.begin(), schede.end(), [](const SCHEDA_DAV &a, const SCHEDA_DAV &b) { return a.href < b.href; });
    std::vector<COPPIA> coppie;
    int spaiate = 0;
    for (const SCHEDA_DAV &s : schede) {
        std::vector<DATI> c;
        std::vector<std::string> perche;
        Leggi(s, c, perche);
        const std::string uid = UidScheda(s.dati);
        // One that gives nothing (skipped for what it holds): kept with no
        // record, so that it is not read and told again while it stays so.
        // One too large was never read: it is asked for again next time.
        if (c.empty() && !perche.empty() && !s.grande) coppie.push_back({s.href, s.etag, uid, ""});
        for (const DATI &x : c) {
            auto i = liberi.find(Chiave(x));
            if (i == liberi.end() || i->second.empty()) {
                spaiate = 1;
                continue;
            }
            coppie.push_back({s.href, s.etag, uid, byte.substr(i->second.back() * LUNGREC, LUNGREC)});
            i->second.pop_back();
        }
    }
    // A card left in no pair must be seen again by the next sync, which a
    // token would hide from it while the card stays as it is.
    if (!Tieni(coppie, spaiate || GRANDI ? "" : Tenuto(d, rubrica, token, 0, {}, coppie, elencate), DavMetodo(d))) {
        fprintf(stderr, "karnelio: %s: %s\n", NOME_STATO, strerror(errno));
        return 0;
    }
    return 1;
}

// The book's records as they stand, some taken out and some put in, written
// in key order in one rebuild: the records kept stay in their order, and a
// new one goes after those of its key.
int Riscrivi(const std::vector<DATI> &records, const std::string &byte, const std::vector<int> &tolto,
             const std::vector<DATI> &nuovi) {
    struct VOCE {
        const DATI *d;
        std::string b;
    };
    std::vector<VOCE> v;
    for (size_t k = 0; k < records.size(); ++k)
        if (!tolto[k]) v.push_back({&records[k], byte.substr(k * LUNGREC, LUNGREC)});
    for (const DATI &d : nuovi) {
        unsigned char b[LUNGREC];
        FormattaBlocco(&d, b);
        v.push_back({&d, std::string(reinterpret_cast<const char *>(b), LUNGREC)});
    }
    std::stable_sort(v.begin(), v.end(), [](const VOCE &a, const VOCE &b) { return ConfrontaChiavi(a.d, b.d) < 0; });
    struct stat st;
    const int c = DiscoIdentita(NOME_DATI, &st);
    if (c < 0) {   // its mode unknown: a private book must not come back readable by all
        fprintf(stderr, "karnelio: %s: %s; nulla cambiato qui\n", NOME_DATI, strerror(errno));
        return 0;
    }
    mode_t mode = c == 1 ? st.st_mode & 07777 : 0644;
    Sostituzione s;
    int ok = DiscoInizia(s, NOME_DATI, NOME_TMP, mode);
    for (size_t i = 0; ok && i < v.size(); ++i) ok = DiscoAggiungi(s, v[i].b.data(), LUNGREC);
    ok = ok && DiscoCompleta(s, nullptr);
    if (!ok) {
        fprintf(stderr, "karnelio: %s: %s; nulla cambiato qui\n", NOME_DATI, strerror(errno));
        DiscoAnnulla(s);
    }
    return ok;
}

std::string Byte(const DATI &d) {
    unsigned char b[LUNGREC];
    FormattaBlocco(&d, b);
    return std::string(reinterpret_cast<const char *>(b), LUNGREC);
}

// Records here in no pair, by surname and first name as the key order
// tells them equal (the filler read as a space), the first in file order
// first: the one that may have taken a deleted record's place. Made at the
// first question, so that a sync with no deletion here pays nothing.
struct PER_NOME {
    std::unordered_map<std::string, std::vector<size_t>> v;
    int fatto = 0;
    static std::string Nome(const DATI &d) {
        std::string k = std::string(d.FIELD1) + '\0' + d.FIELD2;
        std::replace(k.begin(), k.end(), static_cast<char>(FILLER), ' ');
        return k;
    }
    long Trova(const std::vector<DATI> &records, const std::vector<int> &usato, const DATI &d) {
        if (!fatto)
            for (size_t k = records.size(); k-- > 0;)
                if (!usato[k]) v[Nome(records[k])].push_back(k);
        fatto = 1;
        auto i = v.find(Nome(d));
        if (i == v.end()) return -1;
        while (!i->second.empty() && usato[i->second.back()]) i->second.pop_back();
        return i->second.empty() ? -1 : static_cast<long>(i->second.back());
    }
};

// A change of number: the card as the server gave it, with the record's
// number in the TEL the import reads and, where the stored form of the
// name changes, its name; 1 when the card so edited reads back as the
// record (CambiaNumero leaves the rest of it as it was).
int Rinumerata(const SCHEDA_DAV &s, const DATI &r, std::string &testo) {
    std::vector<DATI> x;
    std::vector<std::string> perche;
    Leggi(s, x, perche);
    if (x.size() != 1) return 0;
    const int nome = strcmp(x[0].FIELD1, r.FIELD1) != 0 || strcmp(x[0].FIELD2, r.FIELD2) != 0;
    const std::string cognome = CampoInVcard(r.FIELD1), proprio = CampoInVcard(r.FIELD2);
    if (!CambiaNumero(s.dati, CampoInVcard(r.FIELD3), nome ? &cognome : nullptr, nome ? &proprio : nullptr, testo))
        return 0;
    std::vector<DATI> y;
    Leggi({s.href, s.etag, testo}, y, perche);
    return y.size() == 1 && Chiave(y[0]) == Chiave(r);
}

// The losers of conflicts appended to KARNELIO.CONFLITTI, each one that the
// file does not hold already: a sync cut off after appending them, run
// again, finds the same conflicts. 0 with a message.
int Conflitti(const std::string &perdenti) {
    if (perdenti.empty()) return 1;
    std::string gia, nuovi;
    if (DiscoStatoNome(NOME_CONFLITTI) != N_ASSENTE) {
        errno = 0;
        gia = DiscoLeggiFile(NOME_CONFLITTI, size_t(1) << 30);
        if (gia.empty() && errno) {
            fprintf(stderr, "karnelio: %s: %s; nulla cambiato qui\n", NOME_CONFLITTI, strerror(errno));
            return 0;
        }
    }
    static const std::string FINE = "END:VCARD\r\n";
    for (size_t i = 0, f; i < perdenti.size(); i = f) {
        f = perdenti.find(FINE, i);
        f = f == std::string::npos ? perdenti.size() : f + FINE.size();
        const std::string carta = perdenti.substr(i, f - i);
        if (gia.find(carta) == std::string::npos) nuovi += carta;
    }
    if (!nuovi.empty() && !DiscoAccoda(NOME_CONFLITTI, nuovi.data(), nuovi.size(), 0600)) {
        fprintf(stderr, "karnelio: %s: %s; nulla cambiato qui\n", NOME_CONFLITTI, strerror(errno));
        return 0;
    }
    return 1;
}

// The collection's cards as they stand, href and ETag, and the token that
// stands for them: what changed since the state's token, where the server
// offers sync-collection (the pairs it does not name are as the state has
// them), else every card as a first sync lists them.
int Carte(DAV &d, const std::string &rubrica, const std::vector<COPPIA> &stato, const std::string &token,
          std::vector<SCHEDA_DAV> &voci, std::string &nuovo) {
    voci.clear();
    if (!token.empty() && d.offre_sync != 0) {
        std::vector<SCHEDA_DAV> cambiate;
        std::vector<std::string> tolte;
        int ok = DavSync(d, rubrica, token, cambiate, tolte, nuovo);
        // Nothing changed, says the server, from a token that is not the
        // collection's own (an address book restored or made again, whose
        // server still answers to the old one): not believed, every card listed.
        const int sospetto = ok && cambiate.empty() && tolte.empty() && !d.segno.empty() && d.segno != token;
        if (ok && !sospetto) {
            std::map<std::string, std::string> e;
            for (const COPPIA &c : stato) e.emplace(c.href, c.etag);
            for (const std::string &h : tolte) e.erase(h);
            for (const SCHEDA_DAV &c : cambiate) e[c.href] = c.etag;
            for (const auto &[h, t] : e) voci.push_back({h, t, ""});
            return 1;
        }
        // Any refusal but silence or a password it does not take gives the
        // listing: a token it no longer takes is 403 or 409, and Xandikos
        // answers 500 to one it does not know. One given but not read (207)
        // would be read again as large in a listing.
        if (!ok && (d.codice == 0 || d.codice == 401 || d.codice == 207)) return 0;
        voci.clear(), nuovo.clear();
    }
    return Elenca(d, rubrica, voci, nuovo);
}

// The token written with the state only when it stands for it: every change
// of the sync landed, no card left to be looked at again (its pair kept at
// the ETag it had, another on the server), and what changed on the server
// since the token, taken before the sync's own writes, those writes alone:
// the token after them is then the one kept. Else none, and the next sync
// lists every card.
std::string Tenuto(DAV &d, const std::string &rubrica, const std::string &token, long falliti,
                   const std::vector<COPPIA> &stato, const std::vector<COPPIA> &nuovo, const std::vector<SCHEDA_DAV> &voci) {
    if (falliti || token.empty()) return "";
    // Views of the strings the caller holds: at 10^5 cards a copy of each
    // would be tens of MB more at the sync's peak.
    std::unordered_map<std::string_view, std::string_view> ora;
    ora.reserve(voci.size());
    for (const SCHEDA_DAV &v : voci) ora[v.href] = v.etag;
    std::unordered_multimap<std::string_view, std::string_view> prima;   // one href twice: a resource of several
    std::unordered_set<std::string_view> tolte;
    prima.reserve(stato.size()), tolte.reserve(stato.size());
    for (const COPPIA &c : stato) prima.emplace(c.href, c.etag), tolte.insert(c.href);
    auto Prima = [&](const COPPIA &c) {
        for (auto [a, b] = prima.equal_range(c.href); a != b; ++a)
            if (a->second == c.etag) return 1;
        return 0;
    };
    std::map<std::string, std::string> messe;
    for (const COPPIA &c : nuovo) {
        if (c.etag.empty()) return "";
        auto o = ora.find(c.href);
        if (o != ora.end() && o->second != c.etag && Prima(c)) return "";
        if (o == ora.end() || o->second != c.etag) messe[c.href] = c.etag;
        tolte.erase(c.href);
    }
    if (messe.empty() && tolte.empty()) return token;
    std::vector<SCHEDA_DAV> cambiate;
    std::vector<std::string> via;
    std::string dopo;
    if (d.offre_sync == 0 || !Scrivendo(d, [&] { return DavSync(d, rubrica, token, cambiate, via, dopo); })) return "";
    for (const SCHEDA_DAV &c : cambiate) {
        auto m = messe.find(c.href);
        if (m == messe.end() || m->second != c.etag) return "";
    }
    for (const std::string &h : via)
        if (!tolte.count(h)) return "";
    return dopo;
}

// A later sync: each side's changes since the state, by what the state's
// pairs have become here (their record still in the book or not) and on the
// server (their card's ETag the same, another, or the card gone). The
// server's side first, then the losers of conflicts kept, then the book in
// one rebuild, then the new state: a run cut off anywhere and run again
// finds each change it made already matched on both sides (a card put pairs
// the record it came from by stored form, a record brought pairs its card).
// A pair with no record is a card skipped for what it holds, looked at
// again only once its ETag changes.
int Seguito(DAV &d, const std::string &rubrica, std::vector<COPPIA> stato, const std::string &token, int prova) {
    // 1. What the server holds now, and the book.
    std::vector<SCHEDA_DAV> voci;
    std::string dopo;   // the token for the state this sync leaves
    if (!Carte(d, rubrica, stato, token, voci, dopo)) {
        fprintf(stderr, "karnelio: %s\n", d.errore.c_str());
        return 1;
    }
    Fuori(d);
    std::vector<DATI> records;
    std::string byte;
    if (!Records(records, byte)) return 1;
    PreparaTesto();
    std::unordered_map<std::string, std::string> etag;
    for (const SCHEDA_DAV &v : voci) etag[v.href] = v.etag;

    // 2. Here: each pair's record found in the book once, in file order.
    std::unordered_map<std::string, std::vector<size_t>> posti;
    for (size_t k = records.size(); k-- > 0;) posti[byte.substr(k * LUNGREC, LUNGREC)].push_back(k);
    std::vector<long> dove(stato.size(), -1);
    std::vector<int> usato(records.size(), 0), tolto(records.size(), 0);
    for (size_t i = 0; i < stato.size(); ++i) {
        auto p = posti.find(stato[i].record);
        if (p == posti.end() || p->second.empty()) continue;
        dove[i] = static_cast<long>(p->second.back());
        usato[p->second.back()] = 1;
        p->second.pop_back();
    }
    // A record added here (in no pair) with the key k, not taken yet: the
    // first in file order, from an index, so that many new cards against
    // many new records stay one pass.
    std::unordered_map<std::string, std::vector<size_t>> liberi;
    for (size_t k = records.size(); k-- > 0;)
        if (!usato[k]) liberi[Chiave(records[k])].push_back(k);
    auto Aggiunto = [&](const std::string &k) -> long {
        auto i = liberi.find(k);
        if (i == liberi.end()) return -1;
        while (!i->second.empty() && usato[i->second.back()]) i->second.pop_back();
        return i->second.empty() ? -1 : static_cast<long>(i->second.back());
    };

    // 3. The server: the cards of the pairs that changed, and the new ones;
    // and the cards whose record is gone from here, unchanged there: what
    // else they hold decides whether they may go.
    std::set<std::string> noti, prendi, rilette;   // rilette: skipped cards changed since
    for (const COPPIA &c : stato) {
        noti.insert(c.href);
        auto e = etag.find(c.href);
        if (e != etag.end() && e->second != c.etag) prendi.insert(c.href);
        if (e != etag.end() && e->second != c.etag && c.record.empty()) rilette.insert(c.href);
    }
    for (const SCHEDA_DAV &v : voci)
        if (!noti.count(v.href)) prendi.insert(v.href);
    for (size_t i = 0; i < stato.size(); ++i) {
        auto e = etag.find(stato[i].href);
        if (dove[i] < 0 && !stato[i].record.empty() && e != etag.end() && e->second == stato[i].etag)
            prendi.insert(stato[i].href);
    }
    std::vector<SCHEDA_DAV> prese;
    if (!prendi.empty() && !DavPrendi(d, rubrica, std::vector<std::string>(prendi.begin(), prendi.end()), prese)) {
        fprintf(stderr, "karnelio: %s\n", d.errore.c_str());
        return 1;
    }
    Chieste(prese, prendi);
    ContaGrandi(prese);
    if (!Intero(stato, voci, prese, records)) return 1;
    // A card the server moved (stored at another href than the one put, or
    // renamed) is one gone and one new of the same UID: its pairs follow it.
    {
        std::map<std::string, std::string> per_uid, mossa;   // a new card's href by its UID; old href → new
        for (const SCHEDA_DAV &s : prese)
            if (!noti.count(s.href))
                if (std::string u = UidScheda(s.dati); !u.empty()) per_uid.emplace(u, s.href);
        for (COPPIA &c : stato) {
            if (etag.count(c.href) || c.uid.empty()) continue;
            auto m = mossa.find(c.href);
            if (m == mossa.end()) {
                auto u = per_uid.find(c.uid);
                if (u == per_uid.end()) continue;
                m = mossa.emplace(c.href, u->second).first;
                per_uid.erase(u);
            }
            c.href = m->second;
            if (c.record.empty() && etag[c.href] != c.etag) rilette.insert(c.href);
        }
        for (const auto &[via, dove_ora] : mossa) noti.insert(dove_ora);
    }
    std::map<std::string, const SCHEDA_DAV *> scheda;
    for (const SCHEDA_DAV &s : prese) scheda[s.href] = &s;
    // Each card read once, what it skips told once; the contacts of a card
    // taken by its pairs one each.
    std::map<std::string, std::vector<DATI>> letti;
    std::map<std::string, std::vector<int>> preso;
    auto Contatti = [&](const SCHEDA_DAV &s) -> const std::vector<DATI> & {
        auto l = letti.find(s.href);
        if (l != letti.end()) return l->second;
        std::vector<DATI> c;
        std::vector<std::string> perche;
        Leggi(s, c, perche);
        for (const std::string &p : perche) printf("qui: saltato %s: %s\n", Visibile(s.href).c_str(), Visibile(p).c_str());
        preso[s.href].assign(c.size(), 0);
        return letti.emplace(s.href, std::move(c)).first->second;
    };
    // The first contact of the card no pair has taken, taken: -1 when none.
    auto Libero = [&](const SCHEDA_DAV &s) -> long {
        const std::vector<DATI> &x = Contatti(s);
        std::vector<int> &p = preso[s.href];
        for (size_t q = 0; q < x.size(); ++q)
            if (!p[q]) return p[q] = 1, static_cast<long>(q);
        return -1;
    };
    // Changed there, its contact still there as it was: taken first (suo),
    // so that the pair of a contact that did change takes another.
    std::vector<long> suo(stato.size(), -1);
    for (size_t i = 0; i < stato.size(); ++i) {
        auto e = etag.find(stato[i].href);
        auto f = scheda.find(stato[i].href);
        if (stato[i].record.empty() || e == etag.end() || e->second == stato[i].etag || f == scheda.end()) continue;
        DATI vecchio;
        RecordBenFormato(reinterpret_cast<const unsigned char *>(stato[i].record.data()), &vecchio);
        const std::vector<DATI> &x = Contatti(*f->second);
        std::vector<int> &p = preso[stato[i].href];
        for (size_t q = 0; q < x.size() && suo[i] < 0; ++q)
            if (!p[q] && Chiave(x[q]) == Chiave(vecchio)) p[q] = 1, suo[i] = static_cast<long>(q);
    }

    // 4. Each pair: what became of it on each side.
    std::vector<COPPIA> nuovo;         // the state after the sync
    std::vector<DATI> venuti;          // records that come here
    std::vector<size_t> da_togliere;   // pairs whose card goes from the server
    std::string perdenti;              // the losers of conflicts, as vCards
    struct RINUMERA {
        size_t i, k;                   // the pair, and the record here that takes its place
        std::string testo;             // its card with the record's number
    };
    std::vector<RINUMERA> rinumera;    // pairs whose card is put back changed
    std::vector<RINUMERA> rimetti;     // pairs whose card, gone there, goes back with the record changed here
    std::set<std::string> rimesse;     // their hrefs
    PER_NOME per_nome;
    long aggiunti_qui = 0, cambiati_qui = 0, tolti_qui = 0, conflitti = 0, invariati = 0;
    char carta[USCITA_RECORD];
    auto Carta = [&](const unsigned char *p) { return std::string(carta, RecordInUscita(p, U_VCARD, 1, carta)); };
    auto Di = [&](size_t k) { return reinterpret_cast<const unsigned char *>(byte.data()) + k * LUNGREC; };
    std::string testo;
    for (size_t i = 0; i < stato.size(); ++i) {
        const COPPIA &c = stato[i];
        auto e = etag.find(c.href);
        auto f = scheda.find(c.href);
        // Listed changed but not given by the multiget (gone meanwhile, or
        // given without its text): not read now, never taken as gone; the
        // pair kept at its old ETag makes the next sync look again.
        if (e != etag.end() && e->second != c.etag && f == scheda.end()) {
            nuovo.push_back(c);
            continue;
        }
        const int via = e == etag.end();
        const int cambiata = !via && e->second != c.etag;
        if (c.record.empty()) {   // skipped: kept while it stays as it was; read again, below, once it changed
            if (!via && !cambiata) nuovo.push_back(c);
            continue;
        }
        DATI vecchio;
        RecordBenFormato(reinterpret_cast<const unsigned char *>(c.record.data()), &vecchio);
        const int multipla = f != scheda.end() && Multipla(f->second->dati);
        if (dove[i] >= 0 && via) {   // gone from the server: it goes from here
            printf("qui: tolto %s\n", Mostra(vecchio).c_str()), ++tolti_qui;
            tolto[dove[i]] = 1;
        } else if (dove[i] >= 0 && cambiata) {
            const std::vector<DATI> &x = Contatti(*f->second);
            COPPIA n = c;
            n.etag = e->second;
            n.uid = UidScheda(f->second->dati);
            long q = suo[i] >= 0 ? -1 : Libero(*f->second);
            if (q >= 0) {
                printf("qui: cambiato %s in %s\n", Mostra(vecchio).c_str(), Mostra(x[q]).c_str()), ++cambiati_qui;
                tolto[dove[i]] = 1;
                venuti.push_back(x[q]);
                n.record = Byte(x[q]);
            } else if (suo[i] < 0 && !x.empty()) {   // its contact gone from a card that holds others
                printf("qui: tolto %s\n", Mostra(vecchio).c_str()), ++tolti_qui;
                tolto[dove[i]] = 1;
                continue;
            } else ++invariati;
            if (x.empty()) n.etag = c.etag;   // not read now: looked at again by the next sync
            nuovo.push_back(n);
        } else if (dove[i] >= 0) {
            ++invariati, nuovo.push_back(c);
        } else if (via) {
            // Gone there, and one of its name come here: the person changed
            // here is put back at the card's own href, as a new card there.
            // One card per href: of a resource of several contacts, the
            // others changed here go to the server as new cards.
            long k = per_nome.Trova(records, usato, vecchio);
            if (k >= 0 && rimesse.insert(c.href).second)
                usato[k] = 1, ++conflitti, rimetti.push_back({i, static_cast<size_t>(k), ""});
            // Else gone from both sides: nothing left to do.
        } else if (long k = !cambiata && f != scheda.end() ? per_nome.Trova(records, usato, vecchio) : -1; k >= 0) {
            // Gone from here, and one of its name come: a change of number.
            // Its card keeps all else it holds, put back where it is; one
            // the change cannot edit (one of several vCards, or lines it
            // cannot read) is a conflict the server wins.
            usato[k] = 1;
            if (Rinumerata(*f->second, records[k], testo) && !multipla) {
                if (testo == f->second->dati) {   // the number it already has: nothing to put
                    ++invariati, nuovo.push_back({c.href, c.etag, c.uid, byte.substr(k * LUNGREC, LUNGREC)});
                    continue;
                }
                rinumera.push_back({i, static_cast<size_t>(k), testo});
                continue;
            }
            printf("conflitto: %s; vince %s del server, l'altro in %s\n", Mostra(records[k]).c_str(),
                   Mostra(vecchio).c_str(), NOME_CONFLITTI);
            ++conflitti;
            tolto[k] = 1;
            perdenti += Carta(Di(k));
            venuti.push_back(vecchio);
            nuovo.push_back(c);
        } else if (!cambiata && (f == scheda.end() || f->second->grande || multipla || !SoloNostri(f->second->dati))) {
            // Gone from here, but its card holds what the book does not keep
            // (an e-mail, another number, a photo, other contacts): deleting
            // it would lose that, so the record comes back instead.
            printf("qui: rimesso %s: la sua scheda sul server ha dati che karnelio non tiene\n", Mostra(vecchio).c_str());
            ++aggiunti_qui;
            venuti.push_back(vecchio);
            nuovo.push_back(c);
        } else if (!cambiata && c.etag.empty()) {
            // A server that gives no ETag cannot be asked to delete only the
            // version seen here (If-Match): another client's change would go.
            printf("qui: rimesso %s: il server non dà l'ETag della sua scheda, che non si può togliere senza rischio\n",
                   Mostra(vecchio).c_str());
            ++aggiunti_qui;
            venuti.push_back(vecchio);
            nuovo.push_back(c);
        } else if (!cambiata) {   // gone from here, the card as it was and only what the book keeps: it goes
            da_togliere.push_back(i);
        } else {
            long q = suo[i] >= 0 ? suo[i] : Libero(*f->second);
            if (q < 0) continue;   // its contact gone from there too
            const DATI &x = Contatti(*f->second)[q];
            COPPIA n{c.href, e->second, UidScheda(f->second->dati), Byte(x)};
            long j = Aggiunto(Chiave(x));
            if (j >= 0) {   // the same change on both sides
                usato[j] = 1, ++invariati;
                nuovo.push_back(n);
                continue;
            }
            // Both changed it: the server's wins; the book's, the record put
            // in its place (one of the same name) or else its deletion, is kept.
            long k = -1;
            for (size_t r = 0; r < records.size() && k < 0; ++r)
                if (!usato[r] && ConfrontaChiavi(&records[r], &vecchio) == 0) k = static_cast<long>(r);
            const unsigned char *perde = k >= 0 ? Di(k) : reinterpret_cast<const unsigned char *>(c.record.data());
            if (k >= 0) usato[k] = 1, tolto[k] = 1;
            DATI p;
            RecordBenFormato(perde, &p);
            printf("conflitto: %s%s; vince %s del server, l'altro in %s\n", Mostra(p).c_str(),
                   k >= 0 ? "" : " (tolto qui)", Mostra(x).c_str(), NOME_CONFLITTI);
            ++conflitti;
            perdenti += Carta(perde);
            venuti.push_back(x);
            nuovo.push_back(n);
        }
    }
    // 5. The server's new cards, the contacts a changed card gained and
    // the skipped ones changed since: paired with a record added here of
    // their stored form, else brought here; one that gives nothing, kept
    // with no record so that it is not read again while it stays so.
    for (const SCHEDA_DAV &s : prese) {
        const int nuova = !noti.count(s.href) || rilette.count(s.href);
        if (!nuova && !letti.count(s.href)) continue;
        const std::string uid = UidScheda(s.dati);
        const std::vector<DATI> &x = Contatti(s);
        if (nuova && x.empty() && !s.grande) nuovo.push_back({s.href, s.etag, uid, ""});
        for (size_t q = 0; q < x.size(); ++q) {
            if (preso[s.href][q]) continue;
            long j = Aggiunto(Chiave(x[q]));
            if (j >= 0) {
                usato[j] = 1, ++invariati;
                nuovo.push_back({s.href, s.etag, uid, byte.substr(j * LUNGREC, LUNGREC)});
                continue;
            }
            printf("qui: aggiunto %s\n", Mostra(x[q]).c_str()), ++aggiunti_qui;
            venuti.push_back(x[q]);
            nuovo.push_back({s.href, s.etag, uid, Byte(x[q])});
        }
    }
    // The records added here that no card pairs become new cards.
    std::vector<std::pair<size_t, long>> vanno;
    IDENTICI identici;
    for (size_t k = 0; k < records.size(); ++k) {
        long n = identici.N(Di(k));
        if (!usato[k]) vanno.push_back({k, n});
    }
    // The server's changes are told as they are made; a dry run tells them all now.
    if (prova) {
        for (const auto &[k, n] : vanno) printf("server: aggiunto %s\n", Mostra(records[k]).c_str());
        for (size_t i : da_togliere) printf("server: tolto %s\n", Mostra(stato[i].record).c_str());
        for (const RINUMERA &r : rinumera)
            printf("server: cambiato %s in %s\n", Mostra(stato[r.i].record).c_str(), Mostra(records[r.k]).c_str());
        for (const RINUMERA &r : rimetti) printf("conflitto: %s tolta sul server, cambiata qui: rimessa\n", Mostra(records[r.k]).c_str());
    }
    if (fflush(stdout) != 0 || ferror(stdout)) {
        fprintf(stderr, "karnelio: resoconto non scritto: %s\n", strerror(errno));
        return 1;
    }
    size_t aggiunti_server = vanno.size(), cambiati_server = rinumera.size(), tolti_server = da_togliere.size();
    auto Totali = [&](const char *come) {
        fprintf(stderr,
                "karnelio: %s%zu aggiunti al server, %zu cambiati sul server, %zu tolti dal server, %ld aggiunti qui, "
                "%ld cambiati qui, %ld tolti qui, %ld conflitti, %ld invariati\n",
                come, aggiunti_server, cambiati_server, tolti_server, aggiunti_qui, cambiati_qui, tolti_qui, conflitti,
                invariati);
    };
    if (prova) {
        Totali("prova, nulla scritto: ");
        return 0;
    }

    // 6. The server's side: each change told once the server took it; one
    // it refused told as such, with its status, and counted apart.
    long falliti = 0;
    auto Rifiutato = [&](const char *cosa, const std::string &nome) {
        printf("server: non %s %s (%s)\n", cosa, nome.c_str(), d.codice ? std::to_string(d.codice).c_str() : "nessuna risposta");
        ++falliti;
    };
    aggiunti_server = cambiati_server = tolti_server = 0;
    for (const auto &[k, n] : vanno) {
        SCHEDA_DAV s;
        std::string u;
        if (Nuova(d, rubrica, Di(k), n, [&](const std::string &h) { return etag.count(h) > 0; }, s, u)) {
            printf("server: aggiunto %s\n", Mostra(records[k]).c_str()), ++aggiunti_server;
            nuovo.push_back({s.href, s.etag, u, byte.substr(k * LUNGREC, LUNGREC)});
            continue;
        }
        fprintf(stderr, "karnelio: server: non aggiunto %s: %s\n", Mostra(records[k]).c_str(), d.errore.c_str());
        Rifiutato("aggiunto", Mostra(records[k]));
    }
    for (size_t i : da_togliere) {
        if (Scrivendo(d, [&] { return DavTogli(d, stato[i].href, stato[i].etag); }) || d.codice == 404) {
            printf("server: tolto %s\n", Mostra(stato[i].record).c_str()), ++tolti_server;
            continue;
        }
        // Changed meanwhile: kept in the state, the next sync brings it back.
        fprintf(stderr, "karnelio: server: non tolto %s: %s\n", Visibile(stato[i].href).c_str(), d.errore.c_str());
        Rifiutato("tolto", Mostra(stato[i].record));
        nuovo.push_back(stato[i]);
    }
    for (const RINUMERA &r : rinumera) {
        const COPPIA &c = stato[r.i];
        // Edited as it is kept, so that its line ends stay; put over that
        // version alone.
        SCHEDA_DAV g;
        std::string e, messa;
        if (!Scrivendo(d, [&] { return DavLeggi(d, c.href, g); }) || !Rinumerata(g, records[r.k], messa)) messa = r.testo;
        if (Scrivendo(d, [&] { return DavMetti(d, c.href, messa, c.etag, e); })) {
            printf("server: cambiato %s in %s\n", Mostra(c.record).c_str(), Mostra(records[r.k]).c_str()), ++cambiati_server;
            nuovo.push_back({c.href, e, UidScheda(messa), byte.substr(r.k * LUNGREC, LUNGREC)});
            continue;
        }
        // Changed there meanwhile (412), or refused: the old pair is kept, so
        // that the next sync finds the server's change and the record here
        // still new beside it.
        fprintf(stderr, "karnelio: server: non cambiato %s: %s\n", Mostra(records[r.k]).c_str(), d.errore.c_str());
        Rifiutato("cambiato", Mostra(records[r.k]));
        nuovo.push_back(c);
    }
    for (const RINUMERA &r : rimetti) {
        const COPPIA &c = stato[r.i];
        // With the card's own UID, at its own href, only where none is: of
        // two devices that both do it, the second finds the first's.
        std::string messa = ConUid(Carta(Di(r.k)), c.uid), e;
        const std::string u = UidScheda(messa);
        if (Scrivendo(d, [&] { return DavMetti(d, c.href, messa, "", e); })) {
            printf("conflitto: %s tolta sul server, cambiata qui: rimessa\n", Mostra(records[r.k]).c_str());
            nuovo.push_back({c.href, e, u, byte.substr(r.k * LUNGREC, LUNGREC)});
            continue;
        }
        SCHEDA_DAV g;
        if (d.codice == 412 && Scrivendo(d, [&] { return DavLeggi(d, c.href, g); }) && !Contatti(g).empty()) {
            // Another device put it back first: the server's wins, the
            // version here kept with the other losers.
            const std::vector<DATI> &x = Contatti(g);
            printf("conflitto: %s tolta sul server, cambiata qui; vince %s del server, l'altro in %s\n",
                   Mostra(records[r.k]).c_str(), Mostra(x[0]).c_str(), NOME_CONFLITTI);
            tolto[r.k] = 1;
            perdenti += Carta(Di(r.k));
            for (const DATI &y : x) venuti.push_back(y), nuovo.push_back({c.href, g.etag, UidScheda(g.dati), Byte(y)});
            continue;
        }
        // The old pair kept: the next sync tries again.
        fprintf(stderr, "karnelio: server: non rimesso %s: %s\n", Mostra(records[r.k]).c_str(), d.errore.c_str());
        Rifiutato("rimesso", Mostra(records[r.k]));
        nuovo.push_back(c);
    }
    // 7. Here: the losers kept, then the book in one rebuild.
    // One left by a first sync cut off after its import has done its work.
    if (DiscoStatoNome(NOME_SCHEDE) != N_ASSENTE && !DiscoRimuovi(NOME_SCHEDE)) {
        fprintf(stderr, "karnelio: %s: %s; nulla cambiato qui\n", NOME_SCHEDE, strerror(errno));
        return 1;
    }
    if (!Conflitti(perdenti)) return 1;
    const int qui = !venuti.empty() || std::find(tolto.begin(), tolto.end(), 1) != tolto.end();
    if (qui && !Riscrivi(records, byte, tolto, venuti)) return 1;
    // 8. The new state. ETags a server did not give with its answer to a PUT.
    int senza = 0;
    for (const COPPIA &c : nuovo) senza |= c.etag.empty();
    std::vector<SCHEDA_DAV> ultime;
    if (senza && Scrivendo(d, [&] { return DavElenco(d, rubrica, ultime); })) {
        std::unordered_map<std::string, std::string> e2;
        for (const SCHEDA_DAV &v : ultime) e2[v.href] = v.etag;
        for (COPPIA &c : nuovo)
            if (c.etag.empty()) c.etag = e2[c.href];
    }
    std::sort(nuovo.begin(), nuovo.end(), [](const COPPIA &a, const COPPIA &b) { return a.href < b.href; });
    // A card too large to read is not in the state: no token may hide it from the next sync.
    if (!Tieni(nuovo, Tenuto(d, rubrica, dopo, falliti + GRANDI, stato, nuovo, voci), DavMetodo(d))) {
        fprintf(stderr, "karnelio: %s: %s\n", NOME_STATO, strerror(errno));
        return 1;
    }
    Totali("");
    if (falliti) fprintf(stderr, "karnelio: %ld schede non cambiate sul server\n", falliti);
    return falliti ? 1 : 0;
}

// An older state's part, the state of the last sync's URL (ultimo, as
// KARNELIO.SYNC kept it): named by that URL, with the user this session
// sends where it gives none.
void Attribuisci(STATO &s, const DAV &d, const std::string &ultimo) {
    if (!s.vecchio || s.rubriche.empty() || ultimo.empty()) return;
    DAV v;
    if (DavApri(v, ultimo, "")) {
        if (v.utente.empty()) v.utente = d.utente;
        s.rubriche[0].url = Indirizzo(v, v.percorso);
    }
    DavChiudi(v);
}

// The authentication kept for the server of the URL given (data): the one
// of that URL's part, else of another part on the same server (scheme,
// host and port), since it is the server's. Never one of another server:
// it would send it the password unasked.
std::string MetodoTenuto(const STATO &s, const DAV &d, const std::string &data) {
    for (const STATO_RUBRICA &r : s.rubriche)
        if (r.url == data) return r.metodo;
    for (const STATO_RUBRICA &r : s.rubriche)
        if (!r.metodo.empty() && OrigineDi(r.url) == Origine(d)) return r.metodo;
    return "";
}

// This collection's part of the state: the one of its URL; else an older
// file's, when the URL it was the state of is the one given now (a
// server's or a principal's that discovery takes to this collection), from
// now on under the collection's URL. None: a first sync with it.
STATO_RUBRICA *Sua(STATO &s, const std::string &data) {
    for (STATO_RUBRICA &r : s.rubriche)
        if (r.url == CHIAVE) return &r;
    if (!s.vecchio || s.rubriche.empty() || s.rubriche[0].url.empty() || s.rubriche[0].url != data) return nullptr;
    s.rubriche[0].url = CHIAVE;
    return &s.rubriche[0];
}

// The sync over a session open with its credentials: the exit status. The
// collection's URL, with the user of the URL given (utente), in trovata
// once discovery has found it.
int SincronizzaLibro(DAV &d, const std::string &ultimo, const std::string &utente, int prova, std::string &trovata) {
    SENZA_RISPOSTA.clear();
    GRANDI = 0;
    // The server first: a wrong address or password is told before the book is read.
    std::string rubrica;
    std::vector<std::string> elenco, href;
    std::vector<SCHEDA_DAV> voci, schede;
    std::string token;
    int c = LeggiStato(LETTO);
    const int e = errno;
    const std::string data = Indirizzo(d, d.percorso);
    if (c > 0) Attribuisci(LETTO, d, ultimo), DavRicorda(d, MetodoTenuto(LETTO, d, data));
    int ok = DavTrovaRubrica(d, rubrica, elenco);
    errno = e;
    if (ok && c == -2) {
        fprintf(stderr, "karnelio: %s: %s; nulla sincronizzato\n", NOME_STATO, strerror(errno));
        DavChiudi(d);
        return 1;
    }
    if (ok && c < 0) {
        fprintf(stderr, "karnelio: %s non è uno stato di questo programma, nulla sincronizzato\n", NOME_STATO);
        DavChiudi(d);
        return 1;
    }
    if (ok) {
        CHIAVE = Indirizzo(d, rubrica);
        trovata = DavIndirizzo(d, rubrica, &utente);
    }
    if (STATO_RUBRICA *sua = ok && c > 0 ? Sua(LETTO, data) : nullptr) {
        // A state edited by hand, or written by another program, is read as
        // a listing is: a pair outside the collection is dropped, told, and
        // never asked of the server; its record here is then a new one.
        // Its pairs are rewritten whole at the end: taken, not copied.
        std::vector<COPPIA> coppie = std::move(sua->coppie);
        coppie.erase(std::remove_if(coppie.begin(), coppie.end(),
                                    [&](const COPPIA &p) { return !DavDentro(d, rubrica, p.href); }),
                     coppie.end());
        Fuori(d);
        int esito = Seguito(d, rubrica, std::move(coppie), sua->token, prova);
        DavChiudi(d);
        return esito;
    }
    ok = ok && Elenca(d, rubrica, voci, token);
    if (ok) Fuori(d);
    for (const SCHEDA_DAV &v : voci) href.push_back(v.href);
    ok = ok && DavPrendi(d, rubrica, href, schede);
    Chieste(schede, std::set<std::string>(href.begin(), href.end()));
    ContaGrandi(schede);
    std::vector<DATI> records;
    std::string byte;
    if (!ok) fprintf(stderr, "karnelio: %s\n", d.errore.c_str());
    if (!ok || !Records(records, byte)) {
        DavChiudi(d);
        return 1;
    }

    PreparaTesto();
    std::unordered_map<std::string, long> qui;   // records not paired yet, by stored form
    for (const DATI &r : records) ++qui[Chiave(r)];
    long appaiati = 0, aggiunti_qui = 0, saltati = 0;
    std::sort(schede.begin(), schede.end(), [](const SCHEDA_DAV &a, const SCHEDA_DAV &b) { return a.href < b.href; });
    std::string venute;   // the cards that bring a record here
    std::vector<std::pair<long, std::string>> origini;
    long righe = 1;
    for (const SCHEDA_DAV &s : schede) {
        std::vector<DATI> c;
        std::vector<std::string> perche;
        Leggi(s, c, perche);
        for (const std::string &p : perche)
            printf("qui: saltato %s: %s\n", Visibile(s.href).c_str(), Visibile(p).c_str()), ++saltati;
        int viene = 0;
        for (const DATI &x : c) {
            auto i = qui.find(Chiave(x));
            if (i != qui.end() && i->second > 0) --i->second, ++appaiati;
            else printf("qui: aggiunto %s\n", Mostra(x).c_str()), ++aggiunti_qui, viene = 1;
        }
        if (!viene) continue;
        origini.push_back({righe, s.href});
        const size_t da = venute.size();
        venute += s.dati + (s.dati.empty() || s.dati.back() == '\n' ? "" : "\r\n");
        righe += static_cast<long>(std::count(venute.begin() + static_cast<long>(da), venute.end(), '\n'));
    }
    // The records the server lacks, each as the export writes it: the n-th of
    // identical records with the UID of its bytes and n, at the href of its UID.
    std::vector<std::pair<size_t, long>> vanno;
    IDENTICI identici;
    for (size_t k = 0; k < records.size(); ++k) {
        long n = identici.N(reinterpret_cast<const unsigned char *>(byte.data()) + k * LUNGREC);
        auto i = qui.find(Chiave(records[k]));
        if (i->second > 0) --i->second, vanno.push_back({k, n});
    }
    // What the server takes is told as it takes it; a dry run tells it all now.
    if (prova)
        for (const auto &[k, n] : vanno) printf("server: aggiunto %s\n", Mostra(records[k]).c_str());
    long aggiunti_server = static_cast<long>(vanno.size());
    if (fflush(stdout) != 0 || ferror(stdout)) {
        fprintf(stderr, "karnelio: resoconto non scritto: %s\n", strerror(errno));
        DavChiudi(d);
        return 1;
    }
    auto Totali = [&](const char *come) {
        fprintf(stderr,
                "karnelio: %s%ld da aggiungere al server, %ld da aggiungere qui, %ld già su entrambi, %ld saltati\n",
                come, aggiunti_server, aggiunti_qui, appaiati, saltati);
    };
    if (prova) {
        DavChiudi(d);
        Totali("prova, nulla scritto: ");
        return 0;
    }

    // The server's side first: a new card never replaces one (If-None-Match),
    // so one put by a sync cut off pairs its record on the next.
    long falliti = 0;
    aggiunti_server = 0;
    std::set<std::string> elencate;
    for (const SCHEDA_DAV &v : voci) elencate.insert(v.href);
    for (const auto &[k, n] : vanno) {
        SCHEDA_DAV s;
        std::string u;
        if (Nuova(d, rubrica, reinterpret_cast<const unsigned char *>(byte.data()) + k * LUNGREC, n,
                  [&](const std::string &h) { return elencate.count(h) > 0; }, s, u)) {
            printf("server: aggiunto %s\n", Mostra(records[k]).c_str()), ++aggiunti_server;
            schede.push_back(std::move(s));
            continue;
        }
        fprintf(stderr, "karnelio: server: non aggiunto %s: %s\n", Mostra(records[k]).c_str(), d.errore.c_str());
        printf("server: non aggiunto %s (%s)\n", Mostra(records[k]).c_str(),
               d.codice ? std::to_string(d.codice).c_str() : "nessuna risposta");
        ++falliti;
    }
    // One left by a sync cut off after its import has done its work.
    if (DiscoStatoNome(NOME_SCHEDE) != N_ASSENTE && !DiscoRimuovi(NOME_SCHEDE)) {
        fprintf(stderr, "karnelio: %s: %s; nessuna scheda portata qui\n", NOME_SCHEDE, strerror(errno));
        DavChiudi(d);
        return 1;
    }
    int esito = aggiunti_qui ? Porta(venute, origini) : 0;
    if (!aggiunti_qui) Totali("");
    if (falliti) fprintf(stderr, "karnelio: %ld record non aggiunti al server\n", falliti);
    if (!Stato(d, rubrica, schede, esito || falliti ? "" : token, voci)) esito = 1;
    DavChiudi(d);
    return esito || falliti ? 1 : 0;
}

}  // namespace

int Sincronizza(const char *url, int prova, int fd_server, int forza) {
    FORZA = forza;
    IMPOSTAZIONI_SYNC imp;
    if (LeggiImpostazioni(imp) < 0) return 1;
    const std::string indirizzo = *url ? url : imp.url;
    if (indirizzo.empty()) {
        fprintf(stderr, "karnelio: --sync senza URL e nessun url in %s: la prima volta usa --sync=URL\n", NOME_SYNC);
        return 2;
    }
    DAV d;
    if (!DavApri(d, indirizzo, "")) {
        fprintf(stderr, "karnelio: %s\n", d.errore.c_str());
        DavChiudi(d);
        return 2;
    }
    if (!DavFidati(d, imp.ca)) {
        fprintf(stderr, "karnelio: ca_file = %s: libcurl non lo accetta\n", imp.ca.c_str());
        DavChiudi(d);
        return 2;
    }
    // The server's password: from the descriptor, else the settings'
    // command, else ~/.netrc (which may also give the user). No core dump
    // may hold it from here on.
    prctl(PR_SET_DUMPABLE, 0);
    const std::string dato = d.utente;   // the URL's user, kept with the collection's URL
    std::string parola, utente = d.utente;
    int ok = 1;
    if (fd_server >= 0) {
        parola.reserve(4096);
        if (!LeggiParola(fd_server, parola)) {
            int e = errno;
            fprintf(stderr, "karnelio: nessuna parola d'ordine del server dal descrittore %d%s%s\n", fd_server,
                    e ? ": " : "", e ? strerror(e) : "");
            ok = 0;
        }
    } else if (!imp.comando.empty()) {
        ok = ParolaDaComando(imp.comando, parola);
    } else {
        std::string login;
        int n = ParolaDaNetrc(d.host, d.utente, login, parola);
        if (n > 0) utente = login;
        ok = n >= 0;
        explicit_bzero(login.data(), login.size());
    }
    if (ok) DavCredenziali(d, utente, parola);
    parola.resize(parola.capacity());
    explicit_bzero(parola.data(), parola.size());
    std::string trovata;
    int esito = ok ? SincronizzaLibro(d, imp.url, dato, prova, trovata) : 1;
    DavChiudi(d);
    // Only a sync that did all it had to is the one the next --sync repeats,
    // at the collection discovery found: no discovery again.
    if (esito == 0 && !prova && !ScriviUrl(imp, trovata.empty() ? indirizzo : trovata)) {
        fprintf(stderr, "karnelio: %s: %s; l'indirizzo non è stato tenuto\n", NOME_SYNC, strerror(errno));
        esito = 1;
    }
    if (esito == 0 && GRANDI) {
        fprintf(stderr, "karnelio: %ld schede saltate, oltre i %zu MiB\n", GRANDI, TETTO_SCHEDA >> 20);
        esito = 1;
    }
    return esito;
}
