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
#include <sys/stat.h>
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <map>
#include <set>
#include <unordered_map>
#include <vector>

#include "core/globali.h"
#include "modi/modi.h"
#include "scambio/scambio.h"
#include "sincro/sincro.h"
#include "store/disco.h"
#include "store/interno.h"

namespace {

std::string Chiave(const DATI &d) { return std::string(d.FIELD1) + '\0' + d.FIELD2 + '\0' + d.FIELD3; }

// A record as the report shows it: its fields as the screen does, the blank ones left out.
std::string Mostra(const DATI &d) {
    std::string s;
    for (const char *f : {d.FIELD1, d.FIELD2, d.FIELD3}) {
        std::string t = CampoInUtf8(f);
        if (!t.empty()) s += (s.empty() ? "" : " ") + t;
    }
    return s;
}

// A card's contacts in their stored form, as --import would store them: the
// records in r, and for each one that would not be stored, why, in saltati.
void Leggi(const SCHEDA_DAV &s, std::vector<DATI> &r, std::vector<std::string> &saltati) {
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

// The cards in text through the import, in one rebuild of the data file.
int Porta(const std::string &venute) {
    if (!DiscoSalva(NOME_SCHEDE, venute.data(), venute.size(), 0600)) {
        fprintf(stderr, "karnelio: %s: %s; nulla cambiato\n", NOME_SCHEDE, strerror(errno));
        return 1;
    }
    OPZIONI_IMPORT o;
    o.file = NOME_SCHEDE;
    o.formato = "vcard";
    int esito = Importa(o);
    if (!DiscoRimuovi(NOME_SCHEDE)) {
        fprintf(stderr, "karnelio: %s: %s\n", NOME_SCHEDE, strerror(errno));
        esito = 1;
    }
    return esito;
}

// Every card of the collection, its href and ETag: by a sync-collection from
// no token where the server offers one, else by a listing. Radicale answers
// the listing by looking each card up among all the others (19 s at 10^4
// cards), the sync-collection in one pass over them (1 s).
int Elenca(DAV &d, const std::string &rubrica, std::vector<SCHEDA_DAV> &voci) {
    int offre = DavOffreSync(d, rubrica);
    if (offre <= 0) return offre == 0 && DavElenco(d, rubrica, voci);
    std::vector<std::string> tolte;
    std::string token;
    return DavSync(d, rubrica, "", voci, tolte, token);
}

// The state file after the changes on both sides: the book as it now
// stands paired again with the cards it was synced with (those it found and
// those it put), each card's contacts with the first unpaired records of
// their stored form in file order. A card whose new ETag the server did not
// give is listed for it.
int Stato(DAV &d, const std::string &rubrica, std::vector<SCHEDA_DAV> &schede) {
    int senza = 0;
    for (const SCHEDA_DAV &s : schede) senza |= s.etag.empty();
    if (senza) {
        std::vector<SCHEDA_DAV> voci;
        if (!DavElenco(d, rubrica, voci)) {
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
    for (const SCHEDA_DAV &s : schede) {
        std::vector<DATI> c;
        std::vector<std::string> perche;
        Leggi(s, c, perche);
        const std::string uid = UidScheda(s.dati);
        for (const DATI &x : c) {
            auto i = liberi.find(Chiave(x));
            if (i == liberi.end() || i->second.empty()) continue;
            coppie.push_back({s.href, s.etag, uid, byte.substr(i->second.back() * LUNGREC, LUNGREC)});
            i->second.pop_back();
        }
    }
    if (!ScriviStato(coppie)) {
        fprintf(stderr, "karnelio: %s: %s\n", NOME_STATO, strerror(errno));
        return 0;
    }
    return 1;
}

// 1 when a card holds nothing but what a record gives it: its name, one
// number, its UID and the lines every card has. Property names are read from
// the unfolded lines, without their group, in any case.
int SoloNostri(const std::string &vcard) {
    static const char *const NOSTRE[] = {"BEGIN", "END", "VERSION", "N", "FN", "TEL", "UID", "PRODID", "REV"};
    int numeri = 0;
    for (size_t i = 0, f; i < vcard.size(); i = f + 1) {
        f = vcard.find('\n', i);
        if (f == std::string::npos) f = vcard.size();
        if (vcard[i] == ' ' || vcard[i] == '\t' || vcard[i] == '\r' || vcard[i] == '\n') continue;   // folded on, or blank
        size_t fine = vcard.find_first_of(";:\r\n", i);
        std::string nome = vcard.substr(i, (fine == std::string::npos ? f : std::min(fine, f)) - i);
        if (size_t punto = nome.rfind('.'); punto != std::string::npos) nome.erase(0, punto + 1);
        for (char &c : nome) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
        int nostra = 0;
        for (const char *n : NOSTRE) nostra |= nome == n;
        if (!nostra || (nome == "TEL" && ++numeri > 1)) return 0;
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
    mode_t mode = DiscoIdentita(NOME_DATI, &st) == 1 ? st.st_mode & 07777 : 0644;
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

// A later sync: each side's changes since the state, by what the state's
// pairs have become here (their record still in the book or not) and on the
// server (their card's ETag the same, another, or the card gone). The
// server's side first, then the losers of conflicts kept, then the book in
// one rebuild, then the new state: a run cut off anywhere and run again
// finds each change it made already matched on both sides (a card put pairs
// the record it came from by stored form, a record brought pairs its card).
int Seguito(DAV &d, const std::string &rubrica, const std::vector<COPPIA> &stato, int prova) {
    std::vector<SCHEDA_DAV> voci;
    if (!DavElenco(d, rubrica, voci)) {
        fprintf(stderr, "karnelio: %s\n", d.errore.c_str());
        return 1;
    }
    std::vector<DATI> records;
    std::string byte;
    if (!Records(records, byte)) return 1;
    PreparaTesto();
    std::unordered_map<std::string, std::string> etag;
    for (const SCHEDA_DAV &v : voci) etag[v.href] = v.etag;

    // Here: each pair's record found in the book once, in file order.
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

    // The server: the cards of the pairs that changed, and the new ones.
    std::set<std::string> noti, prendi;
    for (const COPPIA &c : stato) {
        noti.insert(c.href);
        auto e = etag.find(c.href);
        if (e != etag.end() && e->second != c.etag) prendi.insert(c.href);
    }
    for (const SCHEDA_DAV &v : voci)
        if (!noti.count(v.href)) prendi.insert(v.href);
    // And the cards whose record is gone from here, unchanged there: what
    // else they hold decides whether they may go.
    for (size_t i = 0; i < stato.size(); ++i) {
        auto e = etag.find(stato[i].href);
        if (dove[i] < 0 && e != etag.end() && e->second == stato[i].etag) prendi.insert(stato[i].href);
    }
    std::vector<SCHEDA_DAV> prese;
    if (!prendi.empty() && !DavPrendi(d, rubrica, std::vector<std::string>(prendi.begin(), prendi.end()), prese)) {
        fprintf(stderr, "karnelio: %s\n", d.errore.c_str());
        return 1;
    }
    std::map<std::string, const SCHEDA_DAV *> scheda;
    for (const SCHEDA_DAV &s : prese) scheda[s.href] = &s;
    auto Contatti = [&](const SCHEDA_DAV &s) {
        std::vector<DATI> c;
        std::vector<std::string> perche;
        Leggi(s, c, perche);
        for (const std::string &p : perche) printf("qui: saltato %s: %s\n", s.href.c_str(), p.c_str());
        return c;
    };

    std::vector<COPPIA> nuovo;         // the state after the sync
    std::vector<DATI> venuti;          // records that come here
    std::vector<size_t> da_togliere;   // pairs whose card goes from the server
    std::string perdenti;              // the losers of conflicts, as vCards
    long aggiunti_qui = 0, cambiati_qui = 0, tolti_qui = 0, conflitti = 0, invariati = 0;
    char carta[USCITA_RECORD];
    auto Carta = [&](const unsigned char *p) { return std::string(carta, RecordInUscita(p, U_VCARD, 1, carta)); };
    for (size_t i = 0; i < stato.size(); ++i) {
        const COPPIA &c = stato[i];
        DATI vecchio;
        RecordBenFormato(reinterpret_cast<const unsigned char *>(c.record.data()), &vecchio);
        auto e = etag.find(c.href);
        auto f = scheda.find(c.href);
        const int via = e == etag.end() || (e->second != c.etag && f == scheda.end());
        const int cambiata = !via && e->second != c.etag;
        if (dove[i] >= 0 && via) {   // gone from the server: it goes from here
            printf("qui: tolto %s\n", Mostra(vecchio).c_str()), ++tolti_qui;
            tolto[dove[i]] = 1;
        } else if (dove[i] >= 0 && cambiata) {
            std::vector<DATI> x = Contatti(*f->second);
            int uguale = 0;
            for (const DATI &y : x) uguale |= Chiave(y) == Chiave(vecchio);
            COPPIA n = c;
            n.etag = e->second;
            n.uid = UidScheda(f->second->dati);
            if (!uguale && !x.empty()) {
                printf("qui: cambiato %s in %s\n", Mostra(vecchio).c_str(), Mostra(x[0]).c_str()), ++cambiati_qui;
                tolto[dove[i]] = 1;
                venuti.push_back(x[0]);
                n.record = Byte(x[0]);
            } else ++invariati;
            if (x.empty()) n.etag = c.etag;   // not read now: looked at again by the next sync
            nuovo.push_back(n);
        } else if (dove[i] >= 0) {
            ++invariati, nuovo.push_back(c);
        } else if (!via && !cambiata && (f == scheda.end() || !SoloNostri(f->second->dati))) {
            // Gone from here, but its card holds what the book does not keep
            // (an e-mail, another number, a photo): deleting it would lose
            // that, so the record comes back instead.
            printf("qui: rimesso %s: la sua scheda sul server ha dati che karnelio non tiene\n", Mostra(vecchio).c_str());
            ++aggiunti_qui;
            venuti.push_back(vecchio);
            nuovo.push_back(c);
        } else if (!via && !cambiata) {   // gone from here, the card as it was and only what the book keeps: it goes
            printf("server: tolto %s\n", Mostra(vecchio).c_str());
            da_togliere.push_back(i);
        } else if (cambiata) {
            std::vector<DATI> x = Contatti(*f->second);
            if (x.empty()) continue;
            COPPIA n{c.href, e->second, UidScheda(f->second->dati), Byte(x[0])};
            long j = Aggiunto(Chiave(x[0]));
            if (j >= 0) {   // the same change on both sides
                usato[j] = 1, ++invariati;
                nuovo.push_back(n);
                continue;
            }
            // Both changed it: the server's wins; the book's, the record put
            // in its place (one of the same name) or else its deletion, is kept.
            long k = -1;
            for (size_t q = 0; q < records.size() && k < 0; ++q)
                if (!usato[q] && ConfrontaChiavi(&records[q], &vecchio) == 0) k = static_cast<long>(q);
            const unsigned char *perde = reinterpret_cast<const unsigned char *>(
                k >= 0 ? byte.data() + k * LUNGREC : c.record.data());
            if (k >= 0) usato[k] = 1, tolto[k] = 1;
            DATI p;
            RecordBenFormato(perde, &p);
            printf("conflitto: %s%s; vince %s del server, l'altro in %s\n", Mostra(p).c_str(),
                   k >= 0 ? "" : " (tolto qui)", Mostra(x[0]).c_str(), NOME_CONFLITTI);
            ++conflitti;
            perdenti += Carta(perde);
            venuti.push_back(x[0]);
            nuovo.push_back(n);
        }
        // Gone from both sides: nothing left to do.
    }
    // The server's new cards: paired with a record added here of their
    // stored form, else brought here.
    for (const SCHEDA_DAV &s : prese) {
        if (noti.count(s.href)) continue;
        const std::string uid = UidScheda(s.dati);
        for (const DATI &x : Contatti(s)) {
            long j = Aggiunto(Chiave(x));
            if (j >= 0) {
                usato[j] = 1, ++invariati;
                nuovo.push_back({s.href, s.etag, uid, byte.substr(j * LUNGREC, LUNGREC)});
                continue;
            }
            printf("qui: aggiunto %s\n", Mostra(x).c_str()), ++aggiunti_qui;
            venuti.push_back(x);
            nuovo.push_back({s.href, s.etag, uid, Byte(x)});
        }
    }
    // The records added here that no card pairs become new cards.
    std::vector<std::pair<size_t, long>> vanno;
    IDENTICI identici;
    for (size_t k = 0; k < records.size(); ++k) {
        long n = identici.N(reinterpret_cast<const unsigned char *>(byte.data()) + k * LUNGREC);
        if (!usato[k]) printf("server: aggiunto %s\n", Mostra(records[k]).c_str()), vanno.push_back({k, n});
    }
    if (fflush(stdout) != 0 || ferror(stdout)) {
        fprintf(stderr, "karnelio: resoconto non scritto: %s\n", strerror(errno));
        return 1;
    }
    auto Totali = [&](const char *come) {
        fprintf(stderr,
                "karnelio: %s%zu aggiunti al server, %zu tolti dal server, %ld aggiunti qui, %ld cambiati qui, "
                "%ld tolti qui, %ld conflitti, %ld invariati\n",
                come, vanno.size(), da_togliere.size(), aggiunti_qui, cambiati_qui, tolti_qui, conflitti, invariati);
    };
    if (prova) {
        Totali("prova, nulla scritto: ");
        return 0;
    }

    long falliti = 0;
    char uid[40];
    for (const auto &[k, n] : vanno) {
        const unsigned char *p = reinterpret_cast<const unsigned char *>(byte.data()) + k * LUNGREC;
        std::string testo(carta, RecordInUscita(p, U_VCARD, n, carta)), e;
        std::string u(uid, UidDi(p, n, uid)), h = rubrica + u + ".vcf";
        if (!DavMetti(d, h, testo, "", e))
            fprintf(stderr, "karnelio: server: non aggiunto %s: %s\n", Mostra(records[k]).c_str(), d.errore.c_str()),
                ++falliti;
        else nuovo.push_back({h, e, u, byte.substr(k * LUNGREC, LUNGREC)});
    }
    for (size_t i : da_togliere)
        if (!DavTogli(d, stato[i].href, stato[i].etag) && d.codice != 404) {
            // Changed meanwhile: kept in the state, the next sync brings it back.
            fprintf(stderr, "karnelio: server: non tolto %s: %s\n", stato[i].href.c_str(), d.errore.c_str()), ++falliti;
            nuovo.push_back(stato[i]);
        }
    // One left by a first sync cut off after its import has done its work.
    if (DiscoStatoNome(NOME_SCHEDE) != N_ASSENTE && !DiscoRimuovi(NOME_SCHEDE)) {
        fprintf(stderr, "karnelio: %s: %s; nulla cambiato qui\n", NOME_SCHEDE, strerror(errno));
        return 1;
    }
    if (!perdenti.empty() && !DiscoAccoda(NOME_CONFLITTI, perdenti.data(), perdenti.size(), 0600)) {
        fprintf(stderr, "karnelio: %s: %s; nulla cambiato qui\n", NOME_CONFLITTI, strerror(errno));
        return 1;
    }
    const int qui = !venuti.empty() || std::find(tolto.begin(), tolto.end(), 1) != tolto.end();
    if (qui && !Riscrivi(records, byte, tolto, venuti)) return 1;
    // ETags a server did not give with its answer to a PUT.
    int senza = 0;
    for (const COPPIA &c : nuovo) senza |= c.etag.empty();
    std::vector<SCHEDA_DAV> dopo;
    if (senza && DavElenco(d, rubrica, dopo)) {
        std::unordered_map<std::string, std::string> e2;
        for (const SCHEDA_DAV &v : dopo) e2[v.href] = v.etag;
        for (COPPIA &c : nuovo)
            if (c.etag.empty()) c.etag = e2[c.href];
    }
    std::sort(nuovo.begin(), nuovo.end(), [](const COPPIA &a, const COPPIA &b) { return a.href < b.href; });
    if (!ScriviStato(nuovo)) {
        fprintf(stderr, "karnelio: %s: %s\n", NOME_STATO, strerror(errno));
        return 1;
    }
    Totali("");
    if (falliti) fprintf(stderr, "karnelio: %ld schede non cambiate sul server\n", falliti);
    return falliti ? 1 : 0;
}

}  // namespace

int Sincronizza(const char *url, int prova, int fd_server) {
    std::string parola;
    if (fd_server >= 0 && !LeggiParola(fd_server, parola)) {
        int e = errno;
        fprintf(stderr, "karnelio: nessuna parola d'ordine del server dal descrittore %d%s%s\n", fd_server, e ? ": " : "",
                e ? strerror(e) : "");
        return 1;
    }
    DAV d;
    if (!DavApri(d, url, parola)) {
        explicit_bzero(parola.data(), parola.size());
        fprintf(stderr, "karnelio: %s\n", d.errore.c_str());
        DavChiudi(d);
        return 2;
    }
    explicit_bzero(parola.data(), parola.size());
    // The server first: a wrong address or password is told before the book is read.
    std::string rubrica;
    std::vector<std::string> elenco, href;
    std::vector<SCHEDA_DAV> voci, schede;
    std::vector<COPPIA> stato;
    int ok = DavTrovaRubrica(d, rubrica, elenco);
    int c = LeggiStato(stato);
    if (ok && c < 0) {
        fprintf(stderr, "karnelio: %s non è uno stato di questo programma, nulla sincronizzato\n", NOME_STATO);
        DavChiudi(d);
        return 1;
    }
    if (ok && c > 0) {
        int esito = Seguito(d, rubrica, stato, prova);
        DavChiudi(d);
        return esito;
    }
    ok = ok && Elenca(d, rubrica, voci);
    for (const SCHEDA_DAV &v : voci) href.push_back(v.href);
    ok = ok && DavPrendi(d, rubrica, href, schede);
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
    for (const SCHEDA_DAV &s : schede) {
        std::vector<DATI> c;
        std::vector<std::string> perche;
        Leggi(s, c, perche);
        for (const std::string &p : perche) printf("qui: saltato %s: %s\n", s.href.c_str(), p.c_str()), ++saltati;
        int viene = 0;
        for (const DATI &x : c) {
            auto i = qui.find(Chiave(x));
            if (i != qui.end() && i->second > 0) --i->second, ++appaiati;
            else printf("qui: aggiunto %s\n", Mostra(x).c_str()), ++aggiunti_qui, viene = 1;
        }
        if (viene) venute += s.dati + (s.dati.empty() || s.dati.back() == '\n' ? "" : "\r\n");
    }
    // The records the server lacks, each as the export writes it: the n-th of
    // identical records with the UID of its bytes and n, at the href of its UID.
    std::vector<std::pair<size_t, long>> vanno;
    IDENTICI identici;
    for (size_t k = 0; k < records.size(); ++k) {
        long n = identici.N(reinterpret_cast<const unsigned char *>(byte.data()) + k * LUNGREC);
        auto i = qui.find(Chiave(records[k]));
        if (i->second > 0) --i->second, printf("server: aggiunto %s\n", Mostra(records[k]).c_str()), vanno.push_back({k, n});
    }
    const long aggiunti_server = static_cast<long>(vanno.size());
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
    char carta[USCITA_RECORD], uid[40];
    for (const auto &[k, n] : vanno) {
        const unsigned char *p = reinterpret_cast<const unsigned char *>(byte.data()) + k * LUNGREC;
        std::string testo(carta, RecordInUscita(p, U_VCARD, n, carta)), etag;
        std::string h = rubrica + std::string(uid, UidDi(p, n, uid)) + ".vcf";
        if (!DavMetti(d, h, testo, "", etag))
            fprintf(stderr, "karnelio: server: non aggiunto %s: %s\n", Mostra(records[k]).c_str(), d.errore.c_str()),
                ++falliti;
        else schede.push_back({h, etag, testo});
    }
    // One left by a sync cut off after its import has done its work.
    if (DiscoStatoNome(NOME_SCHEDE) != N_ASSENTE && !DiscoRimuovi(NOME_SCHEDE)) {
        fprintf(stderr, "karnelio: %s: %s; nessuna scheda portata qui\n", NOME_SCHEDE, strerror(errno));
        DavChiudi(d);
        return 1;
    }
    int esito = aggiunti_qui ? Porta(venute) : 0;
    if (!aggiunti_qui) Totali("");
    if (falliti) fprintf(stderr, "karnelio: %ld record non aggiunti al server\n", falliti);
    if (!Stato(d, rubrica, schede)) esito = 1;
    DavChiudi(d);
    return esito || falliti ? 1 : 0;
}
