// --sync: the book beside a CardDAV address book. A first sync pairs records
// and cards by their stored form, a card read as --import reads it; what is
// left unpaired on either side is what the sync adds to the other: records
// as new cards on the server, cards here through the import (one rebuild).
// A sync cut off and run again pairs what came and brings the rest.

// The server's cards that pair no record, handed to the import beside the
// data file and removed after it; one left by a sync cut off is replaced.
#define NOME_SCHEDE "KARNELIO.SCHEDE"
#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <string>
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
    int ok = DavTrovaRubrica(d, rubrica, elenco) && DavElenco(d, rubrica, voci);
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
