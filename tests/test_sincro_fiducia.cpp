// A later sync that believes no answer blindly: a side that seems emptied,
// a resource of several vCards, a card deleted there and changed here (on
// two devices), a token the server answers "no changes" to while its
// collection changed, a card the server moved, requests it refused, a card
// skipped for what it holds. Against the real servers where they show it,
// and through the fault proxy's lies where only a lie shows it.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <functional>
#include <filesystem>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "proxy_dav.h"
#include "sincro_modo.h"

namespace {

using carddav::Proxy;

// A card of another client holding only what a record gives: a name and
// numbers (none, one or more), no e-mail.
std::string Nuda(const std::string &uid, const std::string &n, const std::vector<std::string> &tel) {
    std::string t = "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:" + uid + "\r\nN:" + n + "\r\nFN:x\r\n";
    for (const std::string &x : tel) t += "TEL:" + x + "\r\n";
    return t + "END:VCARD\r\n";
}

int Manda(int fd, const std::string &s) { return send(fd, s.data(), s.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(s.size()); }

// A multistatus body's responses, whatever prefix the server gives DAV:.
std::vector<std::string> Risposte(const std::string &corpo) {
    std::vector<std::string> v;
    std::regex apre("<([A-Za-z0-9]+:)?response[ >]");
    for (std::sregex_iterator i(corpo.begin(), corpo.end(), apre), fine; i != fine; ++i) {
        const std::string chiude = "</" + (*i)[1].str() + "response>";
        size_t f = corpo.find(chiude, i->position());
        if (f != std::string::npos) v.push_back(corpo.substr(i->position(), f + chiude.size() - i->position()));
    }
    return v;
}

class Fiducia : public ModoSync {
protected:
    std::unique_ptr<Proxy> proxy_;
    // The collection through the fault proxy, with the user where the server asks for one.
    std::string Dietro() {
        if (!proxy_) proxy_ = std::make_unique<Proxy>(server_->Porta());
        return std::string(GetParam() == carddav::RADICALE ? "http://anna@127.0.0.1:" : "http://127.0.0.1:") +
               std::to_string(proxy_->Porta()) + server_->Rubrica();
    }
    std::string Sync() const { return "--sync=" + server_->UrlRubrica(); }
    // Every card of the collection deleted, as another client would.
    void Svuota() const {
        for (const std::string &h : Schede()) ASSERT_EQ(server_->Chiedi("DELETE", h).codice / 100, 2) << h;
    }
};

}  // namespace

// A book emptied (by mistake, or another program) deletes nothing on the
// server: told in one line, status 1, nothing changed; asked for, it does.
TEST_P(Fiducia, ABookEmptiedDeletesNothingOnTheServerUnlessAsked) {
    Scrivi("KARNELIO.DAT", Disco({{"BIANCHI", "ANNA", "0612"}, {"VERDI", "LUCA", "0613"}}));
    ASSERT_EQ(Esegui(Sync()).stato, 0);
    const std::string elenco = Elenco(), stato = Leggi("KARNELIO.STATO");
    ASSERT_EQ(Schede().size(), 2u);
    Scrivi("KARNELIO.DAT", "");
    for (const char *prova : {" --dry-run", ""}) {
        tmux::Esito e = Esegui(Sync() + prova);
        EXPECT_EQ(e.stato, 1) << e.out << e.err;
        EXPECT_EQ(e.out, "");
        EXPECT_NE(e.err.find("KARNELIO.DAT ora è vuoto (aveva 2 contatti all'ultima sincronizzazione): nulla tolto dal "
                             "server, nulla sincronizzato; per togliere le loro schede dal server, --force-delete\n"),
                  std::string::npos)
            << e.err;
        EXPECT_EQ(Elenco(), elenco);
        EXPECT_EQ(Leggi("KARNELIO.STATO"), stato);
        EXPECT_EQ(Leggi("KARNELIO.DAT"), "");
    }
    tmux::Esito f = Esegui(Sync() + " --force-delete");
    EXPECT_EQ(f.stato, 0) << f.err;
    EXPECT_EQ(Righe(f.out), (std::multiset<std::string>{"server: tolto BIANCHI ANNA 0612", "server: tolto VERDI LUCA 0613"}));
    EXPECT_TRUE(Schede().empty());
}

// The server, which held cards at the last sync, seems to hold none: because
// another client deleted them all, because its changes since the token call
// every card gone (a lie), or because it answered 201 to every card and kept
// none (a lie, on a server without sync-collection). Nothing deleted here,
// told, status 1; with --force-delete the records go.
TEST_P(Fiducia, AServerThatSeemsEmptiedDeletesNothingHereUnlessAsked) {
    enum Come { TOLTE, SYNC_404, PUT_FINTI };
    for (Come come : {PUT_FINTI, SYNC_404, TOLTE}) {
        SCOPED_TRACE(come);
        Svuota();
        const std::string dove = "libro" + std::to_string(come);
        std::filesystem::create_directories(cartella_ / dove);
        Scrivi(dove + "/KARNELIO.DAT", Disco({{"BIANCHI", "ANNA", "0612"}, {"VERDI", "LUCA", "0613"}}));
        const std::string url = "--sync=" + Dietro();
        proxy_->Sano();
        if (come == PUT_FINTI)
            proxy_->Mente([](Proxy::Scambio &s, int fd) -> int {
                // No sync-collection offered (the same length, so the answer stays whole) ...
                if (!s.risposta.empty()) {
                    for (size_t i; (i = s.risposta.find("sync-collection")) != std::string::npos;)
                        s.risposta.replace(i, 15, "nosy-collection");
                    return 0;
                }
                // ... and every card taken, none kept.
                return s.metodo == "PUT" && Manda(fd, Proxy::Fatta(201, "", "ETag: \"finta\"\r\n"));
            });
        ASSERT_EQ(Esegui(url, Server::PAROLA, dove).stato, 0);
        const std::string libro = Leggi(dove + "/KARNELIO.DAT");
        ASSERT_EQ(libro.size(), 2u * LUNGREC);
        if (come == TOLTE) Svuota();
        if (come == SYNC_404) {
            std::string corpo = "<?xml version=\"1.0\"?><D:multistatus xmlns:D=\"DAV:\">";
            for (const auto &c : StatoLetto(Leggi(dove + "/KARNELIO.STATO")))
                corpo += "<D:response><D:href>" + c[0] + "</D:href><D:status>HTTP/1.1 404 Not Found</D:status></D:response>";
            corpo += "<D:sync-token>http://example.org/ns/sync/99</D:sync-token></D:multistatus>";
            proxy_->Mente([corpo](Proxy::Scambio &s, int fd) -> int {
                const int da_token = s.corpo.find("sync-collection") != std::string::npos &&
                                     s.corpo.find("<D:sync-token></D:sync-token>") == std::string::npos;
                return s.risposta.empty() && da_token && Manda(fd, Proxy::Fatta(207, corpo));
            });
        }
        tmux::Esito e = Esegui(url, Server::PAROLA, dove);
        EXPECT_EQ(e.stato, 1) << e.out << e.err;
        EXPECT_EQ(e.out, "");
        EXPECT_NE(e.err.find("la rubrica sul server ora è vuota (aveva 2 schede all'ultima sincronizzazione): nulla tolto "
                             "qui, nulla sincronizzato; per togliere qui i loro contatti, --force-delete\n"),
                  std::string::npos)
            << e.err;
        EXPECT_EQ(Leggi(dove + "/KARNELIO.DAT"), libro);
        tmux::Esito f = Esegui(url + " --force-delete", Server::PAROLA, dove);
        EXPECT_EQ(f.stato, 0) << f.err;
        EXPECT_EQ(Righe(f.out), (std::multiset<std::string>{"qui: tolto BIANCHI ANNA 0612", "qui: tolto VERDI LUCA 0613"}));
        EXPECT_EQ(Leggi(dove + "/KARNELIO.DAT"), "");
    }
}

// A resource holding two vCards (Xandikos takes one): read as both its contacts, and never deleted nor rewritten: a
// contact of it deleted here comes back, a number changed here is a
// conflict the server wins.
TEST_P(Fiducia, AResourceOfTwoVcardsIsBothItsContactsAndIsNeverDeletedNorRewritten) {
    if (GetParam() == carddav::RADICALE) GTEST_SKIP() << "Radicale refuses a resource of two vCards (\"Item contains 2 components\")";
    const std::string r = server_->Rubrica(), h = r + "coppia.vcf";
    // One number between them: each alone holds only what a record gives.
    const std::string coppia = Nuda("coppia-1", "Rossi;Mario;;;", {"0611"}) + Nuda("coppia-2", "Verdi;Ada;;;", {});
    ASSERT_EQ(server_->Metti(h, coppia) / 100, 2);
    tmux::Esito s = Esegui(Sync());
    ASSERT_EQ(s.stato, 0) << s.err;
    EXPECT_EQ(Righe(s.out), (std::multiset<std::string>{"qui: aggiunto ROSSI MARIO 0611", "qui: aggiunto VERDI ADA"}));
    const std::string libro = Leggi("KARNELIO.DAT"), servita = server_->Chiedi("GET", h).corpo;
    ASSERT_EQ(libro, Disco({{"ROSSI", "MARIO", "0611"}, {"VERDI", "ADA", ""}}));

    Scrivi("KARNELIO.DAT", Disco({{"VERDI", "ADA", ""}}));
    tmux::Esito t = Esegui(Sync());
    EXPECT_EQ(t.stato, 0) << t.err;
    EXPECT_EQ(t.out, "qui: rimesso ROSSI MARIO 0611: la sua scheda sul server ha dati che karnelio non tiene\n");
    EXPECT_EQ(server_->Chiedi("GET", h).corpo, servita);
    EXPECT_EQ(Leggi("KARNELIO.DAT"), libro);

    Scrivi("KARNELIO.DAT", Disco({{"ROSSI", "MARIO", "0611"}, {"VERDI", "ADA", "0622"}}));
    tmux::Esito c = Esegui(Sync());
    EXPECT_EQ(c.stato, 0) << c.err;
    EXPECT_EQ(c.out, "conflitto: VERDI ADA 0622; vince VERDI ADA del server, l'altro in KARNELIO.CONFLITTI\n");
    EXPECT_EQ(server_->Chiedi("GET", h).corpo, servita);
    EXPECT_EQ(Schede(), std::set<std::string>{h}) << "no second card";
    EXPECT_EQ(Leggi("KARNELIO.DAT"), libro);
    EXPECT_NE(Leggi("KARNELIO.CONFLITTI").find("0622"), std::string::npos);

    tmux::Esito ancora = Esegui(Sync());
    EXPECT_EQ(ancora.stato, 0) << ancora.err;
    EXPECT_EQ(ancora.out, "");
    EXPECT_EQ(server_->Chiedi("GET", h).corpo, servita);

    // Changed there, its vCards in another order: each pair keeps its own
    // contact, one that changed is changed here, one added is added, one
    // taken out goes.
    struct Passo {
        std::string testo;
        std::multiset<std::string> righe;
        std::vector<Rec> libro;
    } passi[] = {
        {Nuda("coppia-2", "Verdi;Ada;;;", {"0633"}) + Nuda("coppia-1", "Rossi;Mario;;;", {"0611"}) +
             Nuda("coppia-3", "Neri;Pia;;;", {"0655"}),
         {"qui: cambiato VERDI ADA in VERDI ADA 0633", "qui: aggiunto NERI PIA 0655"},
         {{"NERI", "PIA", "0655"}, {"ROSSI", "MARIO", "0611"}, {"VERDI", "ADA", "0633"}}},
        {Nuda("coppia-1", "Rossi;Mario;;;", {"0611"}) + Nuda("coppia-2", "Verdi;Ada;;;", {"0633"}),
         {"qui: tolto NERI PIA 0655"},
         {{"ROSSI", "MARIO", "0611"}, {"VERDI", "ADA", "0633"}}},
    };
    for (const Passo &p : passi) {
        ASSERT_EQ(server_->Metti(h, p.testo) / 100, 2);
        const std::string ora = server_->Chiedi("GET", h).corpo;
        tmux::Esito e = Esegui(Sync());
        EXPECT_EQ(e.stato, 0) << e.err;
        EXPECT_EQ(Righe(e.out), p.righe);
        EXPECT_EQ(Leggi("KARNELIO.DAT"), Disco(p.libro));
        EXPECT_EQ(server_->Chiedi("GET", h).corpo, ora);
        tmux::Esito di_nuovo = Esegui(Sync());
        EXPECT_EQ(di_nuovo.stato, 0) << di_nuovo.err;
        EXPECT_EQ(di_nuovo.out, "");
    }
}

// A record deleted here whose card changed there, its contact as it was (a
// note added): both changed it, the server's wins, the record comes back.
TEST_P(Fiducia, ARecordDeletedHereWhoseCardChangedThereComesBack) {
    const std::string h = server_->Rubrica() + "neri.vcf";
    ASSERT_EQ(server_->Metti(h, Nuda("neri-1", "Neri;Pia;;;", {"0644"})), 201);
    Scrivi("KARNELIO.DAT", Disco({{"BIANCHI", "ANNA", "0612"}}));
    ASSERT_EQ(Esegui(Sync()).stato, 0);
    const std::string libro = Leggi("KARNELIO.DAT");
    std::string carta = Nuda("neri-1", "Neri;Pia;;;", {"0644"});
    ASSERT_EQ(server_->Metti(h, carta.insert(carta.find("END:"), "NOTE:una nota\r\n")) / 100, 2);
    Scrivi("KARNELIO.DAT", Disco({{"BIANCHI", "ANNA", "0612"}}));
    tmux::Esito s = Esegui(Sync());
    EXPECT_EQ(s.stato, 0) << s.err;
    EXPECT_EQ(s.out, "conflitto: NERI PIA 0644 (tolto qui); vince NERI PIA 0644 del server, l'altro in KARNELIO.CONFLITTI\n");
    EXPECT_EQ(Leggi("KARNELIO.DAT"), libro);
    EXPECT_EQ(server_->Chiedi("GET", h).codice, 200);
}

// A card with a second number and nothing else holds what the book does not
// keep: its record deleted here never deletes it; the record comes back.
TEST_P(Fiducia, ACardWithASecondNumberAndNoEmailIsNeverDeleted) {
    const std::string h = server_->Rubrica() + "due.vcf";
    ASSERT_EQ(server_->Metti(h, Nuda("due-1", "Neri;Pia;;;", {"0644", "0645"})), 201);
    Scrivi("KARNELIO.DAT", Disco({{"BIANCHI", "ANNA", "0612"}}));
    ASSERT_EQ(Esegui(Sync()).stato, 0);
    const std::string libro = Leggi("KARNELIO.DAT"), servita = server_->Chiedi("GET", h).corpo;
    ASSERT_EQ(libro.size(), 2u * LUNGREC);
    Scrivi("KARNELIO.DAT", Disco({{"BIANCHI", "ANNA", "0612"}}));
    tmux::Esito s = Esegui(Sync());
    EXPECT_EQ(s.stato, 0) << s.err;
    EXPECT_EQ(s.out, "qui: rimesso NERI PIA 0644: la sua scheda sul server ha dati che karnelio non tiene\n");
    EXPECT_EQ(server_->Chiedi("GET", h).corpo, servita);
    EXPECT_EQ(Leggi("KARNELIO.DAT"), libro);
}

// A card deleted on the server whose record changed its number here, on two
// devices: the first puts it back at its own href with its own UID; the
// second, after it or racing it (its put-back answered 412), loses to it, its
// version kept in its KARNELIO.CONFLITTI. One person, one card, both books alike.
TEST_P(Fiducia, ACardDeletedThereAndChangedHereOnTwoDevicesIsPutBackOnce) {
    const std::string r = server_->Rubrica();
    struct Caso {
        const char *cognome, *uid;
        int insieme;   // the second device's put-back made while the first puts its own
    } casi[] = {{"Rossi", "rossi-1", 0}, {"Verdi", "verdi-1", 1}};
    // One that stays: a collection emptied is another matter.
    ASSERT_EQ(server_->Metti(r + "bianchi.vcf", Scheda("Bianchi;Anna;;;", "0612")), 201);
    for (const Caso &c : casi) {
        SCOPED_TRACE(c.cognome);
        const std::string h = r + c.uid + ".vcf";
        std::string nome = c.cognome;
        for (char &ch : nome) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
        ASSERT_EQ(server_->Metti(h, Nuda(c.uid, std::string(c.cognome) + ";Mario;;;", {"0611"})), 201);
        const std::string a = std::string("a") + c.uid, b = std::string("b") + c.uid;
        ASSERT_EQ(Esegui(Sync(), Server::PAROLA, a).stato, 0);
        ASSERT_EQ(Esegui("--sync=" + Dietro(), Server::PAROLA, b).stato, 0);
        ASSERT_EQ(server_->Chiedi("DELETE", h).codice / 100, 2);
        const std::string bianchi = Disco({{"BIANCHI", "ANNA", "0612"}});
        auto Libro = [&](const char *tel) {   // the records in key order, the case before's too
            return c.insieme ? bianchi + Disco({{"ROSSI", "MARIO", "0622"}}) + Disco({{nome, "MARIO", tel}})
                             : bianchi + Disco({{nome, "MARIO", tel}});
        };
        ASSERT_EQ(Leggi(a + "/KARNELIO.DAT"), Libro("0611"));
        Scrivi(a + "/KARNELIO.DAT", Libro("0622"));
        Scrivi(b + "/KARNELIO.DAT", Libro("0633"));
        std::atomic<int> prima{0};
        tmux::Esito ea;
        auto PrimoDispositivo = [&] { ea = Esegui(Sync(), Server::PAROLA, a); };
        if (c.insieme)
            proxy_->Mente([&](Proxy::Scambio &s, int) -> int {
                if (s.risposta.empty() && s.metodo == "PUT" && s.testa.find("If-None-Match") != std::string::npos &&
                    !prima.exchange(1))
                    PrimoDispositivo();
                return 0;
            });
        else PrimoDispositivo();
        tmux::Esito eb = Esegui("--sync=" + Dietro(), Server::PAROLA, b);
        proxy_->Sano();
        EXPECT_EQ(ea.stato, 0) << ea.err;
        EXPECT_EQ(ea.out, "conflitto: " + nome + " MARIO 0622 tolta sul server, cambiata qui: rimessa\n");
        EXPECT_EQ(eb.stato, 0) << eb.err;
        EXPECT_EQ(eb.out, c.insieme ? "conflitto: " + nome + " MARIO 0633 tolta sul server, cambiata qui; vince " + nome +
                                          " MARIO 0622 del server, l'altro in KARNELIO.CONFLITTI\n"
                                    : "conflitto: " + nome + " MARIO 0633; vince " + nome +
                                          " MARIO 0622 del server, l'altro in KARNELIO.CONFLITTI\n");
        // One card of that person, at its href, with its UID and the first device's number.
        int sue = 0;
        for (const std::string &x : Schede()) {
            std::string t = server_->Chiedi("GET", x).corpo;
            for (char &ch : t) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
            sue += t.find("N:" + nome + ";") != std::string::npos;
        }
        EXPECT_EQ(sue, 1);
        const std::string carta = server_->Chiedi("GET", h).corpo;
        EXPECT_NE(carta.find(std::string("UID:") + c.uid + "\r\n"), std::string::npos) << carta;
        EXPECT_NE(carta.find("0622"), std::string::npos) << carta;
        EXPECT_EQ(Leggi(a + "/KARNELIO.DAT"), Libro("0622"));
        EXPECT_EQ(Leggi(b + "/KARNELIO.DAT"), Libro("0622"));
        EXPECT_NE(Leggi(b + "/KARNELIO.CONFLITTI").find("0633"), std::string::npos);
        for (const std::string &libro : {a, b}) {
            tmux::Esito ancora = Esegui(Sync(), Server::PAROLA, libro);
            EXPECT_EQ(ancora.stato, 0) << ancora.err;
            EXPECT_EQ(ancora.out, "") << libro;
        }
    }
}

// A server that answers the changes since the state's token with "none"
// while its collection's own token is another (an address book restored or
// made again): not believed, every card listed, the change found.
TEST_P(Fiducia, NoChangesFromATokenThatIsNotTheCollectionsOwnIsNotBelieved) {
    Scrivi("KARNELIO.DAT", Disco({{"BIANCHI", "ANNA", "0612"}}));
    const std::string url = "--sync=" + Dietro();
    ASSERT_EQ(Esegui(url).stato, 0);
    ASSERT_EQ(server_->Metti(server_->Rubrica() + "blu.vcf", Scheda("Blu;Bea;;;", "0555")), 201);
    proxy_->Mente([](Proxy::Scambio &s, int fd) -> int {
        const size_t t = s.corpo.find("<D:sync-token>"), f = s.corpo.find("</D:sync-token>");
        if (!s.risposta.empty() || s.corpo.find("sync-collection") == std::string::npos || t == std::string::npos ||
            f == t + 14)
            return 0;
        const std::string token = s.corpo.substr(t + 14, f - t - 14);
        return Manda(fd, Proxy::Fatta(207, "<?xml version=\"1.0\"?><D:multistatus xmlns:D=\"DAV:\"><D:sync-token>" + token +
                                               "</D:sync-token></D:multistatus>"));
    });
    tmux::Esito e = Esegui(url);
    EXPECT_EQ(e.stato, 0) << e.err;
    EXPECT_EQ(e.out, "qui: aggiunto BLU BEA 0555\n");
    proxy_->Sano();
    tmux::Esito ancora = Esegui(url);
    EXPECT_EQ(ancora.stato, 0) << ancora.err;
    EXPECT_EQ(ancora.out, "");
}

// A card the server moved (stored at another href than the one put, as a
// server keeping cards by UID does, or renamed) is paired by its UID: not a
// deletion here and an addition, and a deletion made here meanwhile reaches
// it at its new href.
TEST_P(Fiducia, ACardTheServerMovedIsPairedByItsUid) {
    const Rec x{"BIANCHI", "ANNA", "0612"}, y{"VERDI", "LUCA", "0613"};
    Scrivi("KARNELIO.DAT", Disco({x, y}));
    ASSERT_EQ(Esegui(Sync()).stato, 0);
    const std::string r = server_->Rubrica();
    for (const Rec &z : {x, y}) {
        const std::string h = HrefDi(r, z, 1), carta = server_->Chiedi("GET", h).corpo;
        ASSERT_EQ(server_->Chiedi("DELETE", h).codice / 100, 2);
        ASSERT_EQ(server_->Metti(r + "altrove-" + z.cognome + ".vcf", carta), 201);
    }
    Scrivi("KARNELIO.DAT", Disco({x}));
    tmux::Esito e = Esegui(Sync());
    EXPECT_EQ(e.stato, 0) << e.err;
    EXPECT_EQ(e.out, "server: tolto VERDI LUCA 0613\n");
    EXPECT_EQ(Schede(), std::set<std::string>{r + "altrove-BIANCHI.vcf"});
    EXPECT_EQ(Leggi("KARNELIO.DAT"), Disco({x}));
    tmux::Esito ancora = Esegui(Sync());
    EXPECT_EQ(ancora.stato, 0) << ancora.err;
    EXPECT_EQ(ancora.out, "");
}

// Requests the server refuses (a read-only share: 403) are told as refused,
// with their status, never as done, and counted apart.
TEST_P(Fiducia, WhatTheServerRefusesIsToldRefusedNotDone) {
    const Rec a{"BIANCHI", "ANNA", "0612"}, b{"VERDI", "LUCA", "0613"}, c{"NERI", "PIA", "0644"};
    Scrivi("KARNELIO.DAT", Disco({a, b}));
    const std::string url = "--sync=" + Dietro();
    proxy_->Mente([](Proxy::Scambio &s, int fd) -> int {
        return s.risposta.empty() && (s.metodo == "PUT" || s.metodo == "DELETE") &&
               s.corpo.find("VERDI") == std::string::npos && Manda(fd, Proxy::Fatta(403, "", "", "text/plain"));
    });
    tmux::Esito prima = Esegui(url);
    EXPECT_EQ(prima.stato, 1);
    EXPECT_EQ(Righe(prima.out), (std::multiset<std::string>{"server: non aggiunto BIANCHI ANNA 0612 (403)",
                                                             "server: aggiunto VERDI LUCA 0613"}));
    proxy_->Sano();
    ASSERT_EQ(Esegui(url).stato, 0);
    // Later: one added, one deleted, one number changed, all refused.
    proxy_->Mente([](Proxy::Scambio &s, int fd) -> int {
        return s.risposta.empty() && (s.metodo == "PUT" || s.metodo == "DELETE") &&
               Manda(fd, Proxy::Fatta(403, "", "", "text/plain"));
    });
    Scrivi("KARNELIO.DAT", Disco({{"BIANCHI", "ANNA", "0699"}, c}));
    tmux::Esito e = Esegui(url);
    EXPECT_EQ(e.stato, 1);
    EXPECT_EQ(Righe(e.out), (std::multiset<std::string>{"server: non aggiunto NERI PIA 0644 (403)",
                                                         "server: non tolto VERDI LUCA 0613 (403)",
                                                         "server: non cambiato BIANCHI ANNA 0699 (403)"}));
    EXPECT_NE(e.err.find("karnelio: 0 aggiunti al server, 0 cambiati sul server, 0 tolti dal server, "), std::string::npos)
        << e.err;
    EXPECT_NE(e.err.find("karnelio: 3 schede non cambiate sul server\n"), std::string::npos) << e.err;
}

// A card skipped for what it holds, on a server without sync-collection
// (every sync lists the cards): told once, not fetched again while its ETag
// stays; changed, read again.
TEST_P(Fiducia, ACardSkippedIsToldOnceAndNotFetchedAgainWhileItStays) {
    const std::string r = server_->Rubrica(), h = r + "lungo.vcf";
    ASSERT_EQ(server_->Metti(h, Nuda("lungo-1", "Abcdefghijklmnopqrstuvwxyz;Ugo;;;", {"1"})), 201);
    Scrivi("KARNELIO.DAT", Disco({{"BIANCHI", "ANNA", "0612"}}));
    const std::string url = "--sync=" + Dietro();
    proxy_->Mente([](Proxy::Scambio &s, int) -> int {
        for (size_t i; (i = s.risposta.find("sync-collection")) != std::string::npos;) s.risposta.replace(i, 15, "nosy-collection");
        return 0;
    });
    tmux::Esito e = Esegui(url);
    ASSERT_EQ(e.stato, 0) << e.err;
    EXPECT_EQ(e.out.find("qui: saltato " + h + ": cognome "), 0u) << e.out;
    int senza_record = 0;   // its pair in the state: no record
    for (const auto &c : StatoLetto(Leggi("KARNELIO.STATO"))) senza_record += c[0] == h && c[2].empty();
    EXPECT_EQ(senza_record, 1) << Leggi("KARNELIO.STATO");
    for (int giro = 0; giro < 2; ++giro) {
        proxy_->Azzera();
        tmux::Esito ancora = Esegui(url);
        EXPECT_EQ(ancora.stato, 0) << ancora.err;
        EXPECT_EQ(ancora.out, "");
        EXPECT_EQ(proxy_->Conti().count("REPORT"), 0u) << "nothing fetched";
    }
    ASSERT_EQ(server_->Metti(h, Nuda("lungo-1", "Abcdefghijklmnopqrstuvwxyzz;Ugo;;;", {"1"})) / 100, 2);
    tmux::Esito cambiata = Esegui(url);
    EXPECT_EQ(cambiata.stato, 0) << cambiata.err;
    EXPECT_EQ(cambiata.out.find("qui: saltato " + h + ": cognome "), 0u) << cambiata.out;
    ASSERT_EQ(server_->Metti(h, Nuda("lungo-1", "Lungo;Ugo;;;", {"1"})) / 100, 2);
    tmux::Esito letta = Esegui(url);
    EXPECT_EQ(letta.stato, 0) << letta.err;
    EXPECT_EQ(letta.out, "qui: aggiunto LUNGO UGO 1\n");
}

// A listing that names a card twice, a multiget that gives it twice or gives
// a card not asked for: each card one record, on a first sync and a later one.
TEST_P(Fiducia, AnHrefListedTwiceOrACardNotAskedForMakesNoSecondRecord) {
    const std::string r = server_->Rubrica();
    ASSERT_EQ(server_->Metti(r + "a.vcf", Scheda("Rossi;Mario;;;", "0611")), 201);
    const std::string url = "--sync=" + Dietro();
    proxy_->Mente([](Proxy::Scambio &s, int) -> int {
        if (s.risposta.empty() || Proxy::CodiceDi(s.risposta) != 207 ||
            (s.metodo == "PROPFIND" && s.testa.find("Depth: 0") != std::string::npos))
            return 0;
        std::string corpo = Proxy::CorpoDi(s.risposta), piu;
        for (const std::string &x : Risposte(corpo)) {
            std::string altra = x;
            for (size_t i = 0; (i = altra.find(".vcf", i)) != std::string::npos; i += 12) altra.insert(i, "-intrusa");
            piu += x + (s.corpo.find("multiget") != std::string::npos ? altra : "");
        }
        const std::vector<std::string> v = Risposte(corpo);
        if (v.empty()) return 0;
        corpo.insert(corpo.find(v.back()) + v.back().size(), piu);
        s.risposta = Proxy::ConCorpo(s.risposta, corpo);
        return 0;
    });
    tmux::Esito e = Esegui(url);
    ASSERT_EQ(e.stato, 0) << e.err;
    EXPECT_EQ(e.out, "qui: aggiunto ROSSI MARIO 0611\n");
    EXPECT_EQ(Leggi("KARNELIO.DAT"), Disco({{"ROSSI", "MARIO", "0611"}}));
    ASSERT_EQ(server_->Metti(r + "b.vcf", Scheda("Verdi;Ada;;;", "0622")), 201);
    tmux::Esito s = Esegui(url);
    ASSERT_EQ(s.stato, 0) << s.err;
    EXPECT_EQ(s.out, "qui: aggiunto VERDI ADA 0622\n");
    EXPECT_EQ(Leggi("KARNELIO.DAT"), Disco({{"ROSSI", "MARIO", "0611"}, {"VERDI", "ADA", "0622"}}));
}

// What a first sync tells of a card comes from the server: shown escaped
// (XML carries no C0 control, but DEL and the C1 ones, CSI among them), and the import's notes name the card, not the
// file the sync gathered the cards in.
TEST_P(Fiducia, AFirstSyncTellsOfACardByItsHrefEscaped) {
    const std::string h = server_->Rubrica() + "ditta.vcf";
    const long messa = server_->Metti(h, "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:ditta-1\r\nN:Neri;Pia;;;\r\nFN:Pia Neri\r\n"
                                         "TEL:0644\r\nORG;CHARSET=X-\xc2\x9b" "2J\x7f:Ditta\r\nEND:VCARD\r\n");
    if (messa / 100 != 2) GTEST_SKIP() << "the server refuses a control character in a parameter (" << messa << ")";
    tmux::Esito e = Esegui(Sync());
    EXPECT_EQ(e.stato, 0) << e.err;
    EXPECT_EQ(Righe(e.out), (std::multiset<std::string>{"qui: saltato " + h + ": ORG ignorato, codifica X-\\xc2\\x9b2J\\x7f sconosciuta",
                                                         "qui: aggiunto NERI PIA 0644"}));
    EXPECT_EQ(e.err.find("KARNELIO.SCHEDE"), std::string::npos) << e.err;
    EXPECT_NE(e.err.find(h + ":"), std::string::npos) << e.err;
    for (const std::string *t : {&e.out, &e.err}) {
        EXPECT_EQ(t->find("\xc2\x9b"), std::string::npos) << *t;
        EXPECT_EQ(t->find('\x7f'), std::string::npos) << *t;
    }
}

INSTANTIATE_TEST_SUITE_P(Server, Fiducia, ::testing::Values(carddav::RADICALE, carddav::XANDIKOS),
                         [](const auto &i) { return std::string(carddav::NomeTipo(i.param)); });


// Answers that leave cards out, each a lie of its own over a book synced
// with three cards: a sync-collection the server cut short (the collection
// 507), a changed card listed but not given by the multiget, every paired
// card gone but a new one beside, an href whose encoded slash hides a "..".
// None deletes anything here, and a lie taken away brings what it hid.
TEST_P(Fiducia, AnAnswerThatLeavesCardsOutDeletesNothingHere) {
    const std::string r = server_->Rubrica();
    const Rec a{"BIANCHI", "ANNA", "0612"}, b{"VERDI", "LUCA", "0613"}, c{"NERI", "PIA", "0614"};
    const std::string hb = HrefDi(r, b, 1);
    auto SenzaB = [hb](std::string corpo) {
        for (const std::string &x : Risposte(corpo))
            if (x.find(hb) != std::string::npos) corpo.erase(corpo.find(x), x.size());
        return corpo;
    };
    struct Caso {
        const char *nome;
        std::function<void()> prima;   // what changes on the server before the sync
        Proxy::Bugia bugia;
        int esito;
    };
    std::atomic<int> verso_lavoro{0};
    const std::string troncata =
        "<response xmlns=\"DAV:\"><href>" + r + "</href><status>HTTP/1.1 507 Insufficient Storage</status></response>";
    const Caso casi[] = {
        {"a full sync-collection cut short (507), the later one refused",
         [] {},
         [&](Proxy::Scambio &s, int fd) -> int {
             if (s.corpo.find("sync-collection") == std::string::npos) return 0;
             const int da_token = s.corpo.find("<D:sync-token></D:sync-token>") == std::string::npos;
             if (s.risposta.empty()) return da_token && Manda(fd, Proxy::Fatta(403, "", "", "text/plain"));
             std::string corpo = SenzaB(Proxy::CorpoDi(s.risposta));
             corpo.insert(corpo.rfind("</"), troncata);
             s.risposta = Proxy::ConCorpo(s.risposta, corpo);
             return 0;
         },
         1},
        {"a changed card listed, not given by the multiget",
         [&] {
             std::string carta = server_->Chiedi("GET", hb).corpo;
             carta.replace(carta.find("0613"), 4, "0699");
             ASSERT_EQ(server_->Chiedi("PUT", hb, carta, {"Content-Type: text/vcard"}).codice / 100, 2);
         },
         [&](Proxy::Scambio &s, int) {
             if (!s.risposta.empty() && s.corpo.find("addressbook-multiget") != std::string::npos)
                 s.risposta = Proxy::ConCorpo(s.risposta, SenzaB(Proxy::CorpoDi(s.risposta)));
             return 0;
         },
         0},
        {"every paired card gone, a new one beside",
         [&] {
             Svuota();
             ASSERT_EQ(server_->Metti(r + "nuova.vcf", Nuda("nuova", "Gialli;Ugo;;;", {"0655"})), 201);
         },
         nullptr, 1},
        {"an href whose encoded slash hides a dot-segment",
         [&] { ASSERT_EQ(server_->Metti(r + "nuova.vcf", Nuda("nuova", "Gialli;Ugo;;;", {"0655"})), 201); },
         [&](Proxy::Scambio &s, int) {
             if (s.risposta.empty() && (s.testa + s.corpo).find("lavoro") != std::string::npos) ++verso_lavoro;
             if (!s.risposta.empty() && s.metodo == "REPORT") {
                 std::string corpo = Proxy::CorpoDi(s.risposta);
                 const std::vector<std::string> v = Risposte(corpo);
                 if (v.empty()) return 0;
                 std::string falsa = v[0];
                 falsa.replace(falsa.find(r), r.size(), r + "..%2Flavoro%2F");
                 corpo.insert(corpo.find(v[0]), falsa);
                 s.risposta = Proxy::ConCorpo(s.risposta, corpo);
             }
             return 0;
         },
         1},
    };
    for (const Caso &k : casi) {
        SCOPED_TRACE(k.nome);
        for (const std::string &h : Schede()) server_->Chiedi("DELETE", h);
        std::filesystem::remove(cartella_ / "KARNELIO.STATO");
        Scrivi("KARNELIO.DAT", Disco({a, b, c}));
        ASSERT_EQ(Esegui("--sync=" + Dietro()).stato, 0);
        const std::string libro = Leggi("KARNELIO.DAT");
        k.prima();
        if (k.bugia) proxy_->Mente(k.bugia);
        tmux::Esito e = Esegui("--sync=" + Dietro());
        proxy_->Sano();
        EXPECT_EQ(e.stato, k.esito) << e.out << e.err;
        EXPECT_EQ(e.out.find("qui: tolto"), std::string::npos) << e.out;
        EXPECT_EQ(Leggi("KARNELIO.DAT"), libro);
    }
    EXPECT_EQ(verso_lavoro, 0) << "the href outside was asked for";
    // The last lie gone: the card it hid comes, as changed.
    tmux::Esito dopo = Esegui("--sync=" + Dietro());
    EXPECT_EQ(dopo.stato, 0) << dopo.err;
}

// A resource of two contacts deleted on the server while both changed here:
// one goes back to its href, the other to the server as a card of its own;
// each person once in the book, none taken for a loser.
TEST_P(Fiducia, AResourceOfTwoDeletedThereBothChangedHereComesBackOnceEach) {
    if (GetParam() == carddav::RADICALE) GTEST_SKIP() << "Radicale refuses a resource of two vCards (\"Item contains 2 components\")";
    const std::string r = server_->Rubrica(), h = r + "coppia.vcf";
    ASSERT_EQ(server_->Metti(h, Nuda("c1", "Rossi;Mario;;;", {"0611"}) + Nuda("c2", "Bianchi;Anna;;;", {"0612"})) / 100, 2);
    ASSERT_EQ(server_->Metti(r + "altra.vcf", Nuda("c3", "Neri;Pia;;;", {"0644"})), 201);
    ASSERT_EQ(Esegui(Sync()).stato, 0);
    ASSERT_EQ(server_->Chiedi("DELETE", h).codice / 100, 2);
    const std::vector<Rec> libro{{"BIANCHI", "ANNA", "0633"}, {"NERI", "PIA", "0644"}, {"ROSSI", "MARIO", "0622"}};
    Scrivi("KARNELIO.DAT", Disco(libro));
    tmux::Esito e = Esegui(Sync());
    EXPECT_EQ(e.stato, 0) << e.out << e.err;
    EXPECT_EQ(Leggi("KARNELIO.DAT"), Disco(libro));
    EXPECT_EQ(Leggi("KARNELIO.CONFLITTI").find("BIANCHI"), std::string::npos);
    EXPECT_EQ(Schede().size(), 3u);
    tmux::Esito ancora = Esegui(Sync());
    EXPECT_EQ(ancora.stato, 0) << ancora.err;
    EXPECT_EQ(ancora.out, "");
    EXPECT_EQ(Leggi("KARNELIO.DAT"), Disco(libro));
}

// A state whose pair names an href outside the collection (edited by hand,
// or by another program): the pair is told and dropped, never asked of the
// server, deleted there or fetched, whatever its record here does.
TEST_P(Fiducia, AStatesHrefOutsideTheCollectionIsNeverAskedFor) {
    const Rec a{"BIANCHI", "ANNA", "0612"}, b{"VERDI", "LUCA", "0613"};
    Scrivi("KARNELIO.DAT", Disco({a, b}));
    ASSERT_EQ(Esegui("--sync=" + Dietro()).stato, 0);
    std::string stato = Leggi("KARNELIO.STATO");
    const std::string hb = HrefDi(server_->Rubrica(), b, 1), altrove = "/altrove/x.vcf";
    ASSERT_NE(stato.find("\n" + hb + "\t"), std::string::npos) << stato;
    stato.replace(stato.find("\n" + hb + "\t") + 1, hb.size(), altrove);
    Scrivi("KARNELIO.STATO", stato);
    Scrivi("KARNELIO.DAT", Disco({a}));
    std::atomic<int> chieste{0};
    proxy_->Mente([&](Proxy::Scambio &s, int) {
        if (s.risposta.empty() && (s.testa + s.corpo).find("altrove") != std::string::npos) ++chieste;
        return 0;
    });
    tmux::Esito e = Esegui("--sync=" + Dietro());
    EXPECT_EQ(e.stato, 0) << e.err;
    EXPECT_NE(e.out.find("qui: saltato " + altrove + ": fuori dalla rubrica\n"), std::string::npos) << e.out;
    EXPECT_EQ(chieste, 0);
    EXPECT_EQ(Leggi("KARNELIO.DAT"), Disco({a}));
    EXPECT_EQ(Leggi("KARNELIO.STATO").find("altrove"), std::string::npos);
}

// A server that gives no ETags: a card cannot be deleted only as it was
// seen (If-Match), so a record deleted here comes back instead of taking
// with it what another client may have changed there.
TEST_P(Fiducia, WithoutETagsNoCardIsDeleted) {
    const Rec a{"BIANCHI", "ANNA", "0612"}, b{"VERDI", "LUCA", "0613"};
    auto Senza = [](Proxy::Scambio &s, int) {
        if (s.risposta.empty()) return 0;
        std::string r = s.risposta;
        for (size_t i; (i = r.find("\r\nETag:")) != std::string::npos || (i = r.find("\r\netag:")) != std::string::npos;)
            r.erase(i, r.find("\r\n", i + 2) - i);
        if (Proxy::CodiceDi(r) == 207) {
            std::string corpo = Proxy::CorpoDi(r);
            static const std::regex etag("<([A-Za-z0-9]+:)?getetag>[^<]*</([A-Za-z0-9]+:)?getetag>");
            r = Proxy::ConCorpo(r, std::regex_replace(corpo, etag, ""));
        }
        s.risposta = r;
        return 0;
    };
    proxy_ = std::make_unique<Proxy>(server_->Porta());
    proxy_->Mente(Senza);
    Scrivi("KARNELIO.DAT", Disco({a, b}));
    ASSERT_EQ(Esegui("--sync=" + Dietro()).stato, 0);
    ASSERT_EQ(StatoLetto(Leggi("KARNELIO.STATO")).size(), 2u);
    for (const auto &p : StatoLetto(Leggi("KARNELIO.STATO"))) ASSERT_EQ(p[1], "") << p[0];
    Scrivi("KARNELIO.DAT", Disco({a}));
    proxy_->Azzera();
    tmux::Esito e = Esegui("--sync=" + Dietro());
    EXPECT_EQ(e.stato, 0) << e.err;
    EXPECT_NE(e.out.find("qui: rimesso VERDI LUCA 0613: il server non dà l'ETag"), std::string::npos) << e.out;
    EXPECT_EQ(proxy_->Conti()["DELETE"], 0);
    EXPECT_EQ(Schede().size(), 2u);
    EXPECT_EQ(Leggi("KARNELIO.DAT"), Disco({a, b}));
}
