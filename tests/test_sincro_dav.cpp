// The CardDAV client against real servers of the tests' own (Radicale and
// Xandikos, each call on both), and the URLs it refuses before any request.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <set>

#include "server_carddav.h"
#include "sincro/sincro.h"

namespace {

using carddav::Server;
using carddav::Tipo;

std::string Scheda(const std::string &uid, const std::string &cognome, const std::string &tel) {
    return "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:" + uid + "\r\nN:" + cognome + ";Mario;;;\r\nFN:Mario " + cognome +
           "\r\nTEL;TYPE=CELL:" + tel + "\r\nEND:VCARD\r\n";
}

struct AttesaBreve {
    long prima;
    explicit AttesaBreve(long s) : prima(ImpostaAttesaSincro(s)) {}
    ~AttesaBreve() { ImpostaAttesaSincro(prima); }
};
struct LottoPiccolo {
    size_t prima;
    explicit LottoPiccolo(size_t n) : prima(ImpostaLottoSincro(n)) {}
    ~LottoPiccolo() { ImpostaLottoSincro(prima); }
};

class Dav : public ::testing::TestWithParam<Tipo> {
protected:
    std::unique_ptr<Server> server_;
    DAV d_;
    void SetUp() override { Avvia(0); }
    void TearDown() override { DavChiudi(d_); }
    void Avvia(int seconda) {
        server_ = std::make_unique<Server>(GetParam());
        if (seconda) server_->SecondaRubrica();
        std::string e = server_->Avvia();
        ASSERT_EQ(e, "");
    }
    int Apri(const std::string &url, const std::string &parola = Server::PAROLA) {
        int ok = DavApri(d_, url, parola);
        EXPECT_EQ(d_.errore, "");
        return ok;
    }
    std::string Href(const std::string &nome) const { return server_->Rubrica() + nome; }
    // The cards of the collection as the test's own listing (a PROPFIND of
    // its own, read as plain text) sees them: every href the server names.
    std::string ElencoGrezzo() const {
        return server_->Chiedi("PROPFIND", server_->Rubrica(), "", {"Depth: 1"}).corpo;
    }
};

}  // namespace

TEST(DavIndirizzo, RefusesWhatItMayNotUseAndTakesTheUserFromTheUrl) {
    struct Caso {
        const char *url;
        int ok;
        const char *errore, *utente, *percorso;
    } casi[] = {
        {"https://anna@dav.example.org/rubriche/", 1, "", "anna", "/rubriche/"},
        {"https://dav.example.org", 1, "", "", "/"},
        {"https://mario%40casa.it@dav.example.org/x", 1, "", "mario@casa.it", "/x"},
        // An e-mail as the user: the last '@' ends it.
        {"https://anna@example.org@dav.example.org/x", 1, "", "anna@example.org", "/x"},
        {"https://a@b@c.example@dav.example.org", 1, "", "a@b@c.example", "/"},
        {"http://anna@example.org@127.0.0.1:5232/a@b/", 1, "", "anna@example.org", "/a%40b/"},
        {"https://anna@example.org:segreta@dav.example.org/", 0, "l'indirizzo contiene una parola d'ordine", "", ""},
        {"http://127.0.0.1:5232/", 1, "", "", "/"},
        {"http://anna@127.9.8.7/", 1, "", "anna", "/"},
        {"http://[::1]:8080/a/", 1, "", "", "/a/"},
        {"http://localhost:8080/", 1, "", "", "/"},
        {"http://dav.example.org/", 0, "http:// senza cifratura solo verso questa macchina", "", ""},
        {"http://128.0.0.1/", 0, "http:// senza cifratura solo verso questa macchina", "", ""},
        {"http://localhost.example.org/", 0, "http:// senza cifratura solo verso questa macchina", "", ""},
        {"http://[::2]/", 0, "http:// senza cifratura solo verso questa macchina", "", ""},
        {"https://anna:segreta@dav.example.org/", 0, "l'indirizzo contiene una parola d'ordine", "", ""},
        {"https://anna:@dav.example.org/", 0, "l'indirizzo contiene una parola d'ordine", "", ""},
        {"http://anna:x@127.0.0.1/", 0, "l'indirizzo contiene una parola d'ordine", "", ""},
        {"ftp://dav.example.org/", 0, "indirizzo non valido", "", ""},
        {"dav.example.org/rubrica", 0, "indirizzo non valido", "", ""},
    };
    for (const Caso &c : casi) {
        SCOPED_TRACE(c.url);
        DAV d;
        EXPECT_EQ(DavApri(d, c.url, "p"), c.ok);
        EXPECT_EQ(d.errore.rfind(c.errore, 0), 0u) << d.errore;
        if (c.ok) {
            EXPECT_EQ(d.utente, c.utente);
            EXPECT_EQ(d.percorso, c.percorso);
            EXPECT_EQ(d.radice.find('@'), std::string::npos) << d.radice;
        }
        DavChiudi(d);
    }
}

TEST_P(Dav, FindsTheAddressBookFromTheServerThePrincipalOrItself) {
    const std::string principale = GetParam() == carddav::RADICALE ? "anna/" : "user/";
    for (const std::string &url :
         {server_->Radice(), server_->Radice() + principale, server_->UrlRubrica(),
          server_->Radice().substr(0, server_->Radice().size() - 1)}) {
        SCOPED_TRACE(url);
        ASSERT_TRUE(Apri(url));
        std::string rubrica;
        std::vector<std::string> elenco;
        EXPECT_EQ(DavTrovaRubrica(d_, rubrica, elenco), 1) << d_.errore << "\n" << server_->Registro();
        EXPECT_EQ(rubrica, server_->Rubrica());
        EXPECT_EQ(elenco, std::vector<std::string>{server_->Rubrica()});
    }
}

TEST_P(Dav, SeveralAddressBooksAreListedAndNoneIsChosen) {
    std::string seconda;
    if (GetParam() == carddav::RADICALE) {
        Avvia(1);
        seconda = "/anna/lavoro/";
    } else {
        // Xandikos makes one on an extended MKCOL, as a client would.
        seconda = server_->AltraRubrica();
        ASSERT_EQ(server_->FaiAltraRubrica(), 201);
    }
    ASSERT_TRUE(Apri(server_->Radice()));
    std::string rubrica;
    std::vector<std::string> elenco;
    EXPECT_EQ(DavTrovaRubrica(d_, rubrica, elenco), 0);
    EXPECT_EQ(rubrica, "");
    std::sort(elenco.begin(), elenco.end());
    std::vector<std::string> attese = {server_->Rubrica(), seconda};
    std::sort(attese.begin(), attese.end());
    EXPECT_EQ(elenco, attese);
    EXPECT_NE(d_.errore.find("ci sono 2 rubriche"), std::string::npos) << d_.errore;
    // Each ready to paste: with the user where the server asks one.
    for (const auto &e : attese) EXPECT_NE((d_.errore + "\n").find("\n  " + server_->Radice() + e.substr(1) + "\n"), std::string::npos) << d_.errore;
    // Naming one of them settles it.
    DavChiudi(d_);
    ASSERT_TRUE(Apri(server_->Radice() + seconda.substr(1)));
    EXPECT_EQ(DavTrovaRubrica(d_, rubrica, elenco), 1) << d_.errore;
    EXPECT_EQ(rubrica, seconda);
}

TEST_P(Dav, PutsNewCardsOnlyWhereNoneIsAndReplacesOnlyTheVersionItKnows) {
    ASSERT_TRUE(Apri(server_->UrlRubrica()));
    const std::string href = Href("rossi.vcf");
    std::string etag, etag2, altro;
    ASSERT_EQ(DavMetti(d_, href, Scheda("u-rossi", "Rossi", "3331234567"), "", etag), 1) << d_.errore;
    EXPECT_TRUE(d_.codice == 201 || d_.codice == 204) << d_.codice;
    EXPECT_FALSE(etag.empty());
    // If-None-Match: * where a card stands already.
    EXPECT_EQ(DavMetti(d_, href, Scheda("u-rossi", "Rossi", "3330000000"), "", altro), 0);
    EXPECT_EQ(d_.codice, 412);
    EXPECT_NE(d_.errore.find("ne ha già una"), std::string::npos) << d_.errore;
    // If-Match a version that is not the server's.
    EXPECT_EQ(DavMetti(d_, href, Scheda("u-rossi", "Rossi", "3330000000"), "\"non-questa\"", altro), 0);
    EXPECT_EQ(d_.codice, 412);
    EXPECT_NE(d_.errore.find("è cambiata sul server"), std::string::npos) << d_.errore;
    auto prima = server_->Chiedi("GET", href);
    EXPECT_NE(prima.corpo.find("3331234567"), std::string::npos) << prima.corpo;
    // If-Match the version it has.
    ASSERT_EQ(DavMetti(d_, href, Scheda("u-rossi", "Rossi", "3337654321"), etag, etag2), 1) << d_.errore;
    EXPECT_FALSE(etag2.empty());
    EXPECT_NE(etag2, etag);
    auto dopo = server_->Chiedi("GET", href);
    EXPECT_EQ(dopo.codice, 200);
    EXPECT_NE(dopo.corpo.find("3337654321"), std::string::npos) << dopo.corpo;
    EXPECT_EQ(dopo.corpo.find("3331234567"), std::string::npos) << dopo.corpo;
}

TEST_P(Dav, DeletesOnlyTheVersionItKnows) {
    ASSERT_TRUE(Apri(server_->UrlRubrica()));
    const std::string href = Href("verdi.vcf");
    ASSERT_EQ(server_->Metti(href, Scheda("u-verdi", "Verdi", "021234567")), 201);
    std::vector<SCHEDA_DAV> v;
    ASSERT_EQ(DavElenco(d_, server_->Rubrica(), v), 1) << d_.errore;
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(DavTogli(d_, href, "\"non-questa\""), 0);
    EXPECT_EQ(d_.codice, 412);
    EXPECT_EQ(server_->Chiedi("GET", href).codice, 200);
    EXPECT_EQ(DavTogli(d_, href, v[0].etag), 1) << d_.errore;
    EXPECT_EQ(server_->Chiedi("GET", href).codice, 404);
    EXPECT_EQ(DavTogli(d_, href, v[0].etag), 0);
    EXPECT_TRUE(d_.codice == 404 || d_.codice == 412) << d_.codice;
}

TEST_P(Dav, ListsEveryCardWithTheEtagTheServerServesItWith) {
    ASSERT_TRUE(Apri(server_->UrlRubrica()));
    std::vector<SCHEDA_DAV> v;
    ASSERT_EQ(DavElenco(d_, server_->Rubrica(), v), 1) << d_.errore;
    EXPECT_TRUE(v.empty());
    std::set<std::string> messe;
    for (int i = 0; i < 7; ++i) {
        std::string h = Href("c" + std::to_string(i) + ".vcf");
        ASSERT_EQ(server_->Metti(h, Scheda("u" + std::to_string(i), "Neri" + std::string(i, 'X'), "06" + std::to_string(i))), 201);
        messe.insert(h);
    }
    ASSERT_EQ(DavElenco(d_, server_->Rubrica(), v), 1) << d_.errore;
    std::set<std::string> viste;
    for (const auto &s : v) {
        viste.insert(s.href);
        // The ETag a GET of the test's own is answered with.
        auto g = server_->Chiedi("GET", s.href);
        EXPECT_NE(g.testate.find(s.etag), std::string::npos) << s.href << " " << s.etag << "\n" << g.testate;
        EXPECT_FALSE(s.etag.empty());
    }
    EXPECT_EQ(viste, messe);
    EXPECT_EQ(v.size(), messe.size());
}

TEST_P(Dav, FetchesCardsInBatchesAndLeavesOutOnesGone) {
    LottoPiccolo lotto(2);
    ASSERT_TRUE(Apri(server_->UrlRubrica()));
    std::vector<std::string> href;
    for (int i = 0; i < 5; ++i) {
        href.push_back(Href("b" + std::to_string(i) + ".vcf"));
        ASSERT_EQ(server_->Metti(href.back(), Scheda("uid-b" + std::to_string(i), "Bianchi", "011" + std::to_string(i))), 201);
    }
    href.push_back(Href("mai-stata.vcf"));
    std::vector<SCHEDA_DAV> v;
    ASSERT_EQ(DavPrendi(d_, server_->Rubrica(), href, v), 1) << d_.errore;
    ASSERT_EQ(v.size(), 5u);
    std::map<std::string, SCHEDA_DAV> per;
    for (auto &s : v) per[s.href] = s;
    for (int i = 0; i < 5; ++i) {
        const SCHEDA_DAV &s = per[href[static_cast<size_t>(i)]];
        EXPECT_NE(s.dati.find("UID:uid-b" + std::to_string(i)), std::string::npos) << s.dati;
        EXPECT_NE(s.dati.find("011" + std::to_string(i)), std::string::npos) << s.dati;
        EXPECT_FALSE(s.etag.empty());
    }
}

TEST_P(Dav, SyncCollectionTellsWhatChangedSinceItsToken) {
    ASSERT_TRUE(Apri(server_->UrlRubrica()));
    EXPECT_EQ(DavOffreSync(d_, server_->Rubrica()), 1) << d_.errore;
    for (const char *n : {"a", "b", "c"})
        ASSERT_EQ(server_->Metti(Href(std::string(n) + ".vcf"), Scheda(std::string("u-") + n, n, "0801")), 201);
    std::vector<SCHEDA_DAV> cambiate;
    std::vector<std::string> tolte;
    std::string token;
    ASSERT_EQ(DavSync(d_, server_->Rubrica(), "", cambiate, tolte, token), 1) << d_.errore;
    EXPECT_FALSE(token.empty());
    EXPECT_TRUE(tolte.empty());
    std::set<std::string> h;
    for (const auto &s : cambiate) {
        h.insert(s.href);
        EXPECT_FALSE(s.etag.empty());
    }
    EXPECT_EQ(h, (std::set<std::string>{Href("a.vcf"), Href("b.vcf"), Href("c.vcf")}));
    // Another client changes one card, removes one and adds one.
    ASSERT_EQ(server_->Chiedi("PUT", Href("a.vcf"), Scheda("u-a", "a", "0802"), {"Content-Type: text/vcard"}).codice / 100, 2);
    ASSERT_EQ(server_->Chiedi("DELETE", Href("b.vcf")).codice / 100, 2);
    ASSERT_EQ(server_->Metti(Href("d.vcf"), Scheda("u-d", "d", "0803")), 201);
    std::vector<SCHEDA_DAV> poi;
    std::vector<std::string> via;
    std::string dopo;
    ASSERT_EQ(DavSync(d_, server_->Rubrica(), token, poi, via, dopo), 1) << d_.errore;
    EXPECT_NE(dopo, token);
    h.clear();
    for (const auto &s : poi) h.insert(s.href);
    EXPECT_EQ(h, (std::set<std::string>{Href("a.vcf"), Href("d.vcf")}));
    EXPECT_EQ(via, std::vector<std::string>{Href("b.vcf")});
    // Nothing since: nothing told.
    poi.clear(), via.clear();
    std::string ancora;
    ASSERT_EQ(DavSync(d_, server_->Rubrica(), dopo, poi, via, ancora), 1) << d_.errore;
    EXPECT_TRUE(poi.empty());
    EXPECT_TRUE(via.empty());
    // A token the server never gave is refused (Radicale: 403 or 409 as RFC
    // 6578 has it; Xandikos: 500), and nothing is told.
    poi.clear(), via.clear();
    EXPECT_EQ(DavSync(d_, server_->Rubrica(), "http://karnelio.invalid/ns/sync/nessuno", poi, via, ancora), 0);
    EXPECT_GE(d_.codice, 400) << d_.errore;
    EXPECT_TRUE(poi.empty());
    EXPECT_TRUE(via.empty());
}

TEST_P(Dav, ASilentServerIsGivenUpAfterTheWait) {
    AttesaBreve attesa(2);
    ASSERT_TRUE(Apri(server_->UrlRubrica()));
    server_->Sospendi();
    auto inizio = std::chrono::steady_clock::now();
    std::vector<SCHEDA_DAV> v;
    EXPECT_EQ(DavElenco(d_, server_->Rubrica(), v), 0);
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - inizio).count();
    server_->Riprendi();
    // libcurl judges progress over its last five seconds: the request's own
    // upload counts as progress until it is out of them.
    EXPECT_GE(s, 1.5);
    EXPECT_LT(s, 2 + 5 + 3.0);
    EXPECT_NE(d_.errore.find("il server non risponde da 2 s"), std::string::npos) << d_.errore;
    // Awake again, the same session goes on.
    v.clear();
    EXPECT_EQ(DavElenco(d_, server_->Rubrica(), v), 1) << d_.errore;
}

INSTANTIATE_TEST_SUITE_P(Server, Dav, ::testing::Values(carddav::RADICALE, carddav::XANDIKOS),
                         [](const auto &i) { return std::string(carddav::NomeTipo(i.param)); });

// Xandikos has no authentication of its own: the user and password are
// tested against Radicale.
TEST(DavAccesso, AWrongPasswordOrNoUserIsToldAndNothingIsRead) {
    Server s(carddav::RADICALE);
    ASSERT_EQ(s.Avvia(), "");
    ASSERT_EQ(s.Metti(s.Rubrica() + "x.vcf", Scheda("u-x", "X", "1")), 201);
    struct Caso {
        std::string url, parola, errore;
    } casi[] = {
        {s.UrlRubrica(), "sbagliata", "il server non accetta l'utente anna con quella parola d'ordine"},
        // No password at all: where one may come from.
        {s.UrlRubrica(), "",
         "il server chiede la parola d'ordine dell'utente anna: dalla con --server-password-fd=N, password_command in "
         "KARNELIO.SYNC o ~/.netrc"},
        {"http://127.0.0.1:" + std::to_string(s.Porta()) + s.Rubrica(), Server::PAROLA,
         "il server chiede un utente: mettilo nell'indirizzo (https://utente@server/...)"},
    };
    for (const Caso &c : casi) {
        SCOPED_TRACE(c.url + " " + c.parola);
        DAV d;
        ASSERT_EQ(DavApri(d, c.url, c.parola), 1) << d.errore;
        std::vector<SCHEDA_DAV> v;
        EXPECT_EQ(DavElenco(d, s.Rubrica(), v), 0);
        EXPECT_EQ(d.codice, 401);
        EXPECT_TRUE(v.empty());
        EXPECT_EQ(d.errore, c.errore);
        DavChiudi(d);
    }
    DAV d;
    ASSERT_EQ(DavApri(d, s.UrlRubrica(), Server::PAROLA), 1);
    std::vector<SCHEDA_DAV> v;
    EXPECT_EQ(DavElenco(d, s.Rubrica(), v), 1) << d.errore;
    EXPECT_EQ(v.size(), 1u);
    DavChiudi(d);
}

TEST(DavAccesso, HttpsVerifiesTheServerAgainstTheSystemStore) {
    Server s(carddav::RADICALE);
    s.Cifrato();
    ASSERT_EQ(s.Avvia(), "");
    // The server is sound: a client that trusts its certificate reads it.
    auto r = carddav::Richiesta("PROPFIND", "https://127.0.0.1:" + std::to_string(s.Porta()) + s.Rubrica(), "",
                                {"Depth: 1"}, Server::UTENTE, Server::PAROLA, s.Certificato().c_str());
    ASSERT_EQ(r.codice, 207) << s.Registro();
    DAV d;
    ASSERT_EQ(DavApri(d, s.UrlRubrica(), Server::PAROLA), 1) << d.errore;
    EXPECT_EQ(s.UrlRubrica().rfind("https://anna@127.0.0.1:", 0), 0u);
    std::vector<SCHEDA_DAV> v;
    EXPECT_EQ(DavElenco(d, s.Rubrica(), v), 0);
    EXPECT_EQ(d.codice, 0);
    EXPECT_EQ(d.errore.rfind("connessione sicura non verificata con https://127.0.0.1:", 0), 0u) << d.errore;
    DavChiudi(d);
}

// The reader of multistatus answers, as it reads every answer: what it
// takes from the shapes servers give (any prefix, the status after the
// properties, entities of XML itself and character references, CDATA, a
// propstat not found), the same in pieces of one byte, and what it refuses.
TEST(DavRisposte, AMultistatusIsReadAsServersWriteItAndAnyOtherIsRefused) {
    const std::string m = "<?xml version=\"1.0\"?><x:multistatus xmlns:x=\"DAV:\" xmlns:c=\"urn:ietf:params:xml:ns:carddav\">";
    const std::string corpo =
        m + "<x:response><x:href> /r/a%20b&amp;c.vcf </x:href><x:propstat><x:prop><x:getetag>\"&#x31;&lt;\"</x:getetag>"
            "<c:address-data><![CDATA[BEGIN:VCARD\r\n]]>N:A&amp;B\nEND:VCARD\n</c:address-data></x:prop>"
            "<x:status>HTTP/1.1 200 OK</x:status></x:propstat>"
            "<x:propstat><x:prop><x:getetag>perso</x:getetag></x:prop><x:status>HTTP/1.1 404 Not Found</x:status></x:propstat>"
            "</x:response>"
            "<x:response><x:href>/r/</x:href><x:propstat><x:status>HTTP/1.1 200 OK</x:status><x:prop><x:resourcetype>"
            "<x:collection/><c:addressbook/></x:resourcetype><x:supported-report-set><x:supported-report><x:report>"
            "<x:sync-collection/></x:report></x:supported-report></x:supported-report-set>"
            "<x:current-user-principal><x:href>/p/</x:href></x:current-user-principal></x:prop></x:propstat></x:response>"
            "<x:response><x:href>/r/via.vcf</x:href><x:href>/r/altra.vcf</x:href><x:status>HTTP/1.1 404 Not Found</x:status>"
            "</x:response><x:sync-token> http://s/1 </x:sync-token></x:multistatus>";
    for (size_t pezzo : {corpo.size(), size_t(1)}) {
        SCOPED_TRACE(pezzo);
        std::vector<VOCE_DAV> v;
        std::string token, errore;
        ASSERT_EQ(LeggiMultistatus(corpo, std::vector<size_t>(corpo.size() / pezzo, pezzo), v, &token, errore), 1) << errore;
        ASSERT_EQ(v.size(), 3u);
        EXPECT_EQ(token, "http://s/1");
        EXPECT_EQ(v[0].href, "/r/a%20b&c.vcf");
        EXPECT_EQ(v[0].etag, "\"1<\"");
        EXPECT_EQ(v[0].dati, "BEGIN:VCARD\r\nN:A&B\nEND:VCARD\n");
        EXPECT_EQ(v[0].trovata, 1);
        EXPECT_EQ(v[0].collezione + v[0].rubrica + v[0].sync, 0);
        EXPECT_EQ(v[1].href, "/r/");
        EXPECT_EQ(v[1].collezione + v[1].rubrica + v[1].sync, 3);
        EXPECT_EQ(v[1].principale, "/p/");
        EXPECT_EQ(v[2].href, "/r/via.vcf");
        EXPECT_EQ(v[2].stato, 404);
        EXPECT_EQ(v[2].trovata, 0);
    }
    const struct {
        std::string corpo, detto;
    } rifiutate[] = {
        {"<?xml version=\"1.0\"?><propfind xmlns=\"DAV:\"/>", "non è un multistatus"},
        {m + "<x:response>", "non leggibile"},
        {"", "non leggibile"},
        {m + "<x:response><x:href>&nessuna;</x:href></x:response></x:multistatus>", "non leggibile"},
        {"<!DOCTYPE x:multistatus>" + m + "</x:multistatus>", "DTD"},
        {m + "<x:sync-token>" + std::string(TETTO_TESTO + 1, 't') + "</x:sync-token></x:multistatus>", "8192 byte"},
    };
    for (const auto &r : rifiutate) {
        std::vector<VOCE_DAV> v;
        std::string errore;
        EXPECT_EQ(LeggiMultistatus(r.corpo, {}, v, nullptr, errore), 0) << r.corpo.substr(0, 200);
        EXPECT_NE(errore.find(r.detto), std::string::npos) << errore;
    }
}
