// The state belongs to a collection: a book synced with one address book
// and then another (of the same server, or another server) keeps each one's
// pairs, token and authentication apart, and a sync with a collection it
// has not synced with is a first sync with it. The state an older program
// wrote still read, one an editor gave CR LF line ends, any bytes a server
// puts in an ETag or a UID, and the collection's URL kept for a bare
// --sync. The real binary against the tests' own servers, some through the
// fault proxy.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <set>

#include "archivio.h"
#include "proxy_dav.h"
#include "sincro/sincro.h"
#include "sincro_modo.h"
#include "stato_campi.h"

namespace {

using carddav::Proxy;

// A card with nothing the book does not keep, so that a record deleted here takes it away.
std::string Sola(const std::string &uid, const std::string &n, const std::string &tel) {
    return "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:" + uid + "\r\nN:" + n + "\r\nFN:x\r\nTEL;TYPE=CELL:" + tel + "\r\nEND:VCARD\r\n";
}

class Rubriche : public ModoSync {
protected:
    std::unique_ptr<Proxy> proxy_;
    void SetUp() override {
        ModoSync::SetUp();
        proxy_ = std::make_unique<Proxy>(server_->Porta());
    }
    void TearDown() override {
        proxy_.reset();
        ModoSync::TearDown();
    }
    // A URL of the server spelled at the proxy's port.
    std::string Dietro(const std::string &url) const {
        const std::string porta = ":" + std::to_string(server_->Porta()) + "/";
        std::string u = url;
        return u.replace(u.find(porta), porta.size(), ":" + std::to_string(proxy_->Porta()) + "/");
    }
    STATO Stato() const {
        STATO s;
        EXPECT_EQ(LeggiTestoStato(Leggi("KARNELIO.STATO"), s), 1) << Leggi("KARNELIO.STATO");
        return s;
    }
    // The url line of KARNELIO.SYNC.
    std::string Kept() const {
        const std::string t = "\n" + Leggi("KARNELIO.SYNC");
        const size_t i = t.find("\nurl = ");
        return i == std::string::npos ? "" : t.substr(i + 7, t.find('\n', i + 1) - i - 7);
    }
    // The hrefs of the cards of the collection at percorso.
    std::set<std::string> Carte(const std::string &percorso) const {
        const std::string elenco = server_->Chiedi("PROPFIND", percorso, "", {"Depth: 1"}).corpo;
        std::set<std::string> h;
        for (size_t i = elenco.find(percorso); i != std::string::npos; i = elenco.find(percorso, i + 1)) {
            std::string x = elenco.substr(i, elenco.find('<', i) - i);
            if (x != percorso) h.insert(x);
        }
        return h;
    }
};

// The state as the form syncs wrote before: one collection's, raw fields.
std::string Vecchio(const STATO_RUBRICA &r) {
    std::string t = "KARNELIO.STATO 1";
    if (!r.token.empty() || !r.metodo.empty()) t += "\t" + r.token;
    if (!r.metodo.empty()) t += "\t" + r.metodo;
    t += "\n";
    for (const COPPIA &c : r.coppie) {
        t += c.href + "\t" + c.etag + "\t";
        for (unsigned char b : c.record) t += "0123456789abcdef"[b >> 4], t += "0123456789abcdef"[b & 15];
        t += "\t" + c.uid + "\n";
    }
    return t;
}

std::string ConCrLf(const std::string &s) {
    std::string r;
    for (char c : s) r += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return r;
}

}  // namespace

// A, then B, then A, then B again: each sync with a collection it has not
// synced with pairs by stored form and uploads the rest, deleting nothing
// here; each later sync with one takes only that one's changes since its
// own last sync; the state keeps both, under their URLs.
TEST_P(Rubriche, SwitchingCollectionsBothWaysDeletesNothingAndEachTakesOnlyItsOwnChanges) {
    ASSERT_EQ(server_->FaiAltraRubrica(), 201);
    const std::string a = server_->Rubrica(), b = server_->AltraRubrica();
    const std::string url_a = server_->UrlRubrica(), url_b = server_->UrlAltraRubrica();
    ASSERT_EQ(server_->Metti(a + "rossi.vcf", Scheda("Rossi;Mario;;;", "0101")), 201);
    ASSERT_EQ(server_->Metti(a + "verdi.vcf", Scheda("Verdi;Ada;;;", "0202")), 201);
    Scrivi("KARNELIO.DAT", Disco({{"BIANCHI", "LUCA", "0303"}}));
    tmux::Esito e = Esegui("--sync=" + url_a);
    ASSERT_EQ(e.stato, 0) << e.err;
    // B holds Rossi too, at another href with another UID, and Neri.
    ASSERT_EQ(server_->Metti(b + "r.vcf", Scheda("Rossi;Mario;;;", "0101")), 201);
    ASSERT_EQ(server_->Metti(b + "neri.vcf", Scheda("Neri;Pia;;;", "0404")), 201);
    const Rec rossi{"ROSSI", "MARIO", "0101"}, verdi{"VERDI", "ADA", "0202"}, bianchi{"BIANCHI", "LUCA", "0303"},
        neri{"NERI", "PIA", "0404"}, gialli{"GIALLI", "UGO", "0505"}, mori{"MORI", "LEA", "0606"};
    const struct {
        std::string url;
        std::function<void()> prima;   // what others change before it
        std::multiset<std::string> righe;
        std::vector<Rec> libro;
        size_t carte_a, carte_b;
    } passi[] = {
        {url_b, [] {},
         {"qui: aggiunto NERI PIA 0404", "server: aggiunto BIANCHI LUCA 0303", "server: aggiunto VERDI ADA 0202"},
         {bianchi, neri, rossi, verdi}, 3, 4},
        // Meanwhile on A: Gialli added; on B: Mori added. Back to A: Gialli
        // comes, Neri (come from B) goes there; Mori is not A's.
        {url_a,
         [&] {
             ASSERT_EQ(server_->Metti(a + "gialli.vcf", Scheda("Gialli;Ugo;;;", "0505")), 201);
             ASSERT_EQ(server_->Metti(b + "mori.vcf", Scheda("Mori;Lea;;;", "0606")), 201);
         },
         {"qui: aggiunto GIALLI UGO 0505", "server: aggiunto NERI PIA 0404"},
         {bianchi, gialli, neri, rossi, verdi}, 5, 5},
        // And to B: Mori, added there since B's last sync, and Gialli, added here since.
        {url_b, [] {}, {"qui: aggiunto MORI LEA 0606", "server: aggiunto GIALLI UGO 0505"},
         {bianchi, gialli, mori, neri, rossi, verdi}, 5, 6},
        {url_a, [] {}, {"server: aggiunto MORI LEA 0606"}, {bianchi, gialli, mori, neri, rossi, verdi}, 6, 6},
        {url_b, [] {}, {}, {bianchi, gialli, mori, neri, rossi, verdi}, 6, 6},
        {url_a, [] {}, {}, {bianchi, gialli, mori, neri, rossi, verdi}, 6, 6},
    };
    for (const auto &p : passi) {
        SCOPED_TRACE(p.url + " after " + std::to_string(&p - passi));
        p.prima();
        // The other collection's part, to be written back as it was.
        STATO altra = Stato();
        std::erase_if(altra.rubriche, [&](const STATO_RUBRICA &r) { return r.url == p.url; });
        e = Esegui("--sync=" + p.url);
        EXPECT_EQ(e.stato, 0) << e.err;
        EXPECT_EQ(Righe(e.out), p.righe) << e.out;
        EXPECT_EQ(Leggi("KARNELIO.DAT"), Disco(p.libro));
        EXPECT_EQ(Carte(a).size(), p.carte_a);
        EXPECT_EQ(Carte(b).size(), p.carte_b);
        EXPECT_EQ(Kept(), p.url);
        // Both collections in the state, each under its URL, each with its
        // own pairs: every record paired once with each, once it synced.
        const STATO s = Stato();
        std::map<std::string, size_t> coppie;
        for (const STATO_RUBRICA &r : s.rubriche) coppie[r.url] = r.coppie.size();
        EXPECT_EQ(coppie.count(url_a), 1u);
        EXPECT_EQ(coppie[p.url], p.libro.size());
        EXPECT_EQ(coppie.size(), 2u);
        STATO ora = s;
        std::erase_if(ora.rubriche, [&](const STATO_RUBRICA &r) { return r.url == p.url; });
        EXPECT_EQ(CampiStato(ora), CampiStato(altra));
    }
}

// A state an older program wrote (one collection's, its URL the one
// KARNELIO.SYNC kept: the server's, or the collection's), or one an editor
// gave CR LF line ends: read as that collection's, the sync after it takes
// only the changes since, and the state is written back in today's form
// under the collection's URL. An older state of another collection is not
// this one's: a first sync, nothing deleted here.
TEST_P(Rubriche, AnOlderOrCrLfStateIsReadAsTheStateOfItsCollection) {
    const std::string a = server_->Rubrica();
    const Rec rossi{"ROSSI", "MARIO", "0101"}, bianchi{"BIANCHI", "LUCA", "0303"};
    const struct {
        const char *caso;
        std::string kept, args;   // KARNELIO.SYNC's url, and how the sync is run
        int vecchio, crlf, sua;   // the older form; CR LF line ends; the state is A's
    } casi[] = {
        {"older, the server's URL kept, a bare --sync", server_->Radice(), "--sync", 1, 0, 1},
        {"older, the server's URL kept and given", server_->Radice(), "--sync=" + server_->Radice(), 1, 0, 1},
        {"older, the collection's URL kept, a bare --sync", server_->UrlRubrica(), "--sync", 1, 0, 1},
        {"older, the collection's URL kept and given", server_->UrlRubrica(), "--sync=" + server_->UrlRubrica(), 1, 0, 1},
        {"older with CR LF", server_->Radice(), "--sync", 1, 1, 1},
        {"today's with CR LF", server_->UrlRubrica(), "--sync", 0, 1, 1},
        // (B need not exist: the sync only reads its URL.)
        {"older, of another collection", server_->UrlAltraRubrica(), "--sync=" + server_->UrlRubrica(), 1, 0, 0},
    };
    for (const auto &c : casi) {
        SCOPED_TRACE(c.caso);
        for (const std::string &h : Carte(a)) ASSERT_EQ(server_->Chiedi("DELETE", h).codice / 100, 2);
        std::filesystem::remove(cartella_ / "KARNELIO.STATO");
        std::filesystem::remove(cartella_ / "KARNELIO.SYNC");
        ASSERT_EQ(server_->Metti(a + "rossi.vcf", Sola("rossi", "Rossi;Mario;;;", "0101")), 201);
        Scrivi("KARNELIO.DAT", Disco({bianchi}));
        tmux::Esito e = Esegui("--sync=" + server_->UrlRubrica());
        ASSERT_EQ(e.stato, 0) << e.err;
        STATO s = Stato();
        ASSERT_EQ(s.rubriche.size(), 1u);
        const STATO_RUBRICA prima = s.rubriche[0];
        std::string t;
        ASSERT_EQ(TestoStato(s, t), 1);
        if (c.vecchio) t = Vecchio(prima);
        if (c.crlf) t = ConCrLf(t);
        Scrivi("KARNELIO.STATO", t);
        Scrivi("KARNELIO.SYNC", "url = " + c.kept + "\n");
        std::filesystem::permissions(cartella_ / "KARNELIO.SYNC", std::filesystem::perms(0600));
        // Since: Rossi's card deleted there, Gialli added; here Mori added.
        ASSERT_EQ(server_->Chiedi("DELETE", a + "rossi.vcf").codice / 100, 2);
        ASSERT_EQ(server_->Metti(a + "gialli.vcf", Sola("gialli", "Gialli;Ugo;;;", "0505")), 201);
        Scrivi("KARNELIO.DAT", Disco({bianchi, {"MORI", "LEA", "0606"}, rossi}));
        e = Esegui(c.args);
        EXPECT_EQ(e.stato, 0) << e.err;
        const std::multiset<std::string> dopo =
            c.sua ? std::multiset<std::string>{"qui: tolto ROSSI MARIO 0101", "qui: aggiunto GIALLI UGO 0505",
                                               "server: aggiunto MORI LEA 0606"}
                  // Not A's state: Rossi, in no pair with A, goes there again.
                  : std::multiset<std::string>{"qui: aggiunto GIALLI UGO 0505", "server: aggiunto MORI LEA 0606",
                                               "server: aggiunto ROSSI MARIO 0101"};
        EXPECT_EQ(Righe(e.out), dopo) << e.out;
        EXPECT_EQ(Leggi("KARNELIO.STATO").rfind("KARNELIO.STATO 2\n", 0), 0u) << "written back in today's form";
        s = Stato();
        std::set<std::string> url;
        for (const STATO_RUBRICA &r : s.rubriche) url.insert(r.url);
        // The older state of another collection kept under that one's URL.
        std::set<std::string> attese = {server_->UrlRubrica()};
        if (!c.sua) attese.insert(server_->UrlAltraRubrica());
        EXPECT_EQ(url, attese);
        EXPECT_EQ(Kept(), server_->UrlRubrica());
    }
}

// Whatever bytes a server puts in an ETag (a tab) or a UID (a tab, a CR, a
// letter past ASCII): the state is written, an unchanged sync after it
// fetches nothing, and the ETag goes back exactly in the If-Match of the
// card's deletion. The proxy lies with the server's answers, the real
// ETag of the card becoming one with a tab; a deletion naming that one it
// makes itself with the real ETag.
TEST_P(Rubriche, AnEtagOrUidOfAnyBytesIsKeptAndSentBackExactly) {
    const std::string h = server_->Rubrica() + "rossi.vcf";
    ASSERT_EQ(server_->Metti(h, Sola("rossi-uid", "Rossi;Mario;;;", "0101")), 201);
    const std::string testate = server_->Chiedi("GET", h).testate;
    const size_t i = testate.find("ETag: ");
    ASSERT_NE(i, std::string::npos) << testate;
    const std::string vera = testate.substr(i + 6, testate.find('\r', i) - i - 6);
    const std::string falsa = "\"\t" + vera.substr(1), uid = "a\tb\rc\xc3\xa8";
    std::mutex m;
    std::string if_match;
    proxy_->Mente([&](Proxy::Scambio &s, int fd) {
        if (s.risposta.empty()) {
            if (s.metodo != "DELETE") return 0;
            const size_t k = s.testa.find("If-Match: ");
            {
                std::lock_guard<std::mutex> l(m);
                if (k != std::string::npos) if_match = s.testa.substr(k + 10, s.testa.find("\r\n", k) - k - 10);
            }
            const long codice = server_->Chiedi("DELETE", h, "", {"If-Match: " + vera}).codice;
            const std::string r = Proxy::Fatta(codice, "");
            return static_cast<int>(send(fd, r.data(), r.size(), MSG_NOSIGNAL) > 0);
        }
        std::string corpo = Proxy::CorpoDi(s.risposta);
        for (const std::string &e : {vera, "&quot;" + vera.substr(1, vera.size() - 2) + "&quot;"})
            for (size_t k; (k = corpo.find(e)) != std::string::npos;) corpo.replace(k, e.size(), "\"&#9;" + vera.substr(1));
        for (size_t k; (k = corpo.find("UID:rossi-uid")) != std::string::npos;)
            corpo.replace(k, 13, "UID:a&#9;b&#13;c\xc3\xa8");
        if (Proxy::CodiceDi(s.risposta) == 207) s.risposta = Proxy::Fatta(207, corpo);
        return 0;
    });
    // Another record beside it, so that deleting it is no deletion of all.
    const Rec bianchi{"BIANCHI", "LUCA", "0303"};
    Scrivi("KARNELIO.DAT", Disco({bianchi}));
    const std::string url = Dietro(server_->UrlRubrica());
    tmux::Esito e = Esegui("--sync=" + url);
    ASSERT_EQ(e.stato, 0) << e.err;
    EXPECT_EQ(Righe(e.out), (std::multiset<std::string>{"qui: aggiunto ROSSI MARIO 0101", "server: aggiunto BIANCHI LUCA 0303"}));
    STATO s = Stato();
    ASSERT_EQ(s.rubriche.size(), 1u);
    ASSERT_EQ(s.rubriche[0].coppie.size(), 2u);
    const auto r = std::find_if(s.rubriche[0].coppie.begin(), s.rubriche[0].coppie.end(),
                                [&](const COPPIA &c) { return c.href == h; });
    ASSERT_NE(r, s.rubriche[0].coppie.end());
    EXPECT_EQ(r->etag, falsa);
    EXPECT_EQ(r->uid, uid);
    // Without its token, the next sync lists every card: the ETag listed
    // is the one kept, nothing is fetched.
    s.rubriche[0].token.clear();
    std::string t;
    ASSERT_EQ(TestoStato(s, t), 1);
    Scrivi("KARNELIO.STATO", t);
    const std::string libro = Leggi("KARNELIO.DAT");
    proxy_->Azzera();
    e = Esegui("--sync=" + url);
    EXPECT_EQ(e.stato, 0) << e.err;
    EXPECT_EQ(e.out, "");
    EXPECT_EQ(Leggi("KARNELIO.DAT"), libro);
    EXPECT_EQ(proxy_->Conti()["REPORT"], 1) << "one listing, no card fetched";
    // Deleted here: deleted there, if it is still the version of that ETag.
    Scrivi("KARNELIO.DAT", Disco({bianchi}));
    e = Esegui("--sync=" + url);
    EXPECT_EQ(e.stato, 0) << e.err;
    EXPECT_EQ(e.out, "server: tolto ROSSI MARIO 0101\n");
    {
        std::lock_guard<std::mutex> l(m);
        EXPECT_EQ(if_match, falsa);
    }
    EXPECT_EQ(server_->Chiedi("GET", h).codice, 404);
}

// A sync from the server's URL keeps the collection's, with the user: a
// bare --sync with nothing changed is then the discovery's one PROPFIND of
// the collection and one REPORT. And the authentication kept is its
// server's: a sync with another server (here the same one at another port)
// sends no password before it is asked.
TEST_P(Rubriche, ABareSyncIsTwoRequestsAndThePasswordGoesToNoOtherServerUnasked) {
    ASSERT_EQ(server_->Metti(server_->Rubrica() + "rossi.vcf", Scheda("Rossi;Mario;;;", "0101")), 201);
    Scrivi("KARNELIO.DAT", Disco({{"BIANCHI", "LUCA", "0303"}}));
    tmux::Esito e = Esegui("--sync=" + Dietro(server_->Radice()));
    ASSERT_EQ(e.stato, 0) << e.err;
    EXPECT_EQ(Kept(), Dietro(server_->UrlRubrica()));
    proxy_->Azzera();
    e = Esegui("--sync");
    EXPECT_EQ(e.stato, 0) << e.err;
    EXPECT_EQ(e.out, "");
    EXPECT_EQ(proxy_->Conti(), (std::map<std::string, long>{{"PROPFIND", 1}, {"REPORT", 1}}));

    // The state now holds the authentication of the server at the proxy's
    // port; the same server at another port (a second proxy's) is another.
    if (GetParam() != carddav::RADICALE) return;   // Xandikos asks for none
    std::mutex m;
    std::vector<int> con_parola;
    Proxy altro(server_->Porta());
    altro.Mente([&](Proxy::Scambio &s, int) {
        std::lock_guard<std::mutex> l(m);
        if (s.risposta.empty()) con_parola.push_back(s.testa.find("\r\nAuthorization:") != std::string::npos);
        return 0;
    });
    std::string u = server_->UrlRubrica();
    const std::string porta = ":" + std::to_string(server_->Porta()) + "/";
    u.replace(u.find(porta), porta.size(), ":" + std::to_string(altro.Porta()) + "/");
    e = Esegui("--sync=" + u);
    EXPECT_EQ(e.stato, 0) << e.err;
    EXPECT_EQ(e.out, "") << "a first sync with it, every record paired by stored form";
    std::lock_guard<std::mutex> l(m);
    ASSERT_FALSE(con_parola.empty());
    EXPECT_EQ(con_parola[0], 0) << "the first request to another server carries no password";
    EXPECT_NE(std::find(con_parola.begin(), con_parola.end(), 1), con_parola.end()) << "and once asked, it does";
}

INSTANTIATE_TEST_SUITE_P(Server, Rubriche, ::testing::Values(carddav::RADICALE, carddav::XANDIKOS),
                         [](const auto &i) { return std::string(carddav::NomeTipo(i.param)); });
