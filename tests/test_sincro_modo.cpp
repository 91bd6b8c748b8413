// karnelio --sync run as a user runs it, against servers of the tests' own:
// what a first sync would change on each side, told, and done.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "archivio.h"
#include "scambio/scambio.h"
#include "impostazioni.h"
#include "server_carddav.h"
#include "sincro_modo.h"
#include "tmux.h"

TEST_P(ModoSync, DryRunOfAFirstSyncPairsByStoredFormAndTellsTheRest) {
    Scrivi("KARNELIO.DAT", Disco({{"BIANCHI", "ANNA", "0612"},
                                  {"DE ROSSI", "MARIO", "3331234567"},
                                  {"DE ROSSI", "MARIO", "3331234567"},
                                  {"VERDI", "", "021234"}}));
    const std::string r = server_->Rubrica();
    // Paired with one of the two De Rossi: the import stores it so.
    ASSERT_EQ(server_->Metti(r + "a.vcf", Scheda("De Rossi;Mario;;;", "3331234567")), 201);
    ASSERT_EQ(server_->Metti(r + "b.vcf", Scheda("Neri;Paola;;;", "0801")), 201);
    // Verdi with no first name, but another number: not the record here.
    ASSERT_EQ(server_->Metti(r + "c.vcf", Scheda("Verdi;;;;", "021235")), 201);
    ASSERT_EQ(server_->Metti(r + "d.vcf", Scheda("Abcdefghijklmnopqrstuvwxyz;Ugo;;;", "1")), 201);
    const std::string libro = Leggi("KARNELIO.DAT"), prima = Elenco();
    tmux::Esito e = Esegui("--sync=" + server_->UrlRubrica() + " --dry-run");
    EXPECT_EQ(e.stato, 0) << e.err;
    // The cards in the order of their hrefs, then the records in the book's.
    const std::string saltato = "qui: saltato " + r + "d.vcf: cognome ";
    size_t s = e.out.find(saltato);
    ASSERT_NE(s, std::string::npos) << e.out;
    size_t fine = e.out.find('\n', s);
    ASSERT_NE(fine, std::string::npos);
    EXPECT_EQ(e.out.substr(0, s), "qui: aggiunto NERI PAOLA 0801\nqui: aggiunto VERDI 021235\n");
    EXPECT_EQ(e.out.substr(fine + 1),
              "server: aggiunto BIANCHI ANNA 0612\nserver: aggiunto DE ROSSI MARIO 3331234567\nserver: aggiunto VERDI 021234\n");
    EXPECT_GT(fine - s, saltato.size()) << "the reason is told";
    EXPECT_NE(e.err.find("karnelio: prova, nulla scritto: 3 da aggiungere al server, 2 da aggiungere qui, 1 già su "
                         "entrambi, 1 saltati\n"),
              std::string::npos)
        << e.err;
    EXPECT_EQ(Leggi("KARNELIO.DAT"), libro);
    EXPECT_EQ(Elenco(), prima);
}

TEST_P(ModoSync, AnEmptyBookAndAnEmptyServerHaveNothingToTell) {
    tmux::Esito e = Esegui("--sync=" + server_->Radice() + " --dry-run");
    EXPECT_EQ(e.stato, 0) << e.err;
    EXPECT_EQ(e.out, "");
    EXPECT_NE(e.err.find("0 da aggiungere al server, 0 da aggiungere qui, 0 già su entrambi"), std::string::npos) << e.err;
}

TEST_P(ModoSync, TheServersCardsComeIntoTheBookOnceAndARunAgainChangesNothing) {
    Scrivi("KARNELIO.DAT", Disco({{"DE ROSSI", "MARIO", "3331234567"}}));
    const std::string r = server_->Rubrica();
    ASSERT_EQ(server_->Metti(r + "a.vcf", Scheda("De Rossi;Mario;;;", "3331234567")), 201);
    ASSERT_EQ(server_->Metti(r + "b.vcf", Scheda("Neri;Paola;;;", "0801")), 201);
    ASSERT_EQ(server_->Metti(r + "c.vcf", Scheda("Verdi;;;;", "021235")), 201);
    ASSERT_EQ(server_->Metti(r + "d.vcf", Scheda("Bianchi;Anna;;;", "0612")), 201);
    // A file of that name left by a sync cut off is replaced, then removed.
    Scrivi("KARNELIO.SCHEDE", "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Vecchio;;;;\r\nEND:VCARD\r\n");
    const std::string prima = Elenco();
    tmux::Esito e = Esegui("--sync=" + server_->UrlRubrica());
    EXPECT_EQ(e.stato, 0) << e.err;
    EXPECT_EQ(e.out, "qui: aggiunto NERI PAOLA 0801\nqui: aggiunto VERDI 021235\nqui: aggiunto BIANCHI ANNA 0612\n");
    EXPECT_NE(e.err.find("3 importati"), std::string::npos) << e.err;
    const std::string atteso = Disco({{"BIANCHI", "ANNA", "0612"},
                                      {"DE ROSSI", "MARIO", "3331234567"},
                                      {"NERI", "PAOLA", "0801"},
                                      {"VERDI", "", "021235"}});
    EXPECT_EQ(Leggi("KARNELIO.DAT"), atteso);
    EXPECT_FALSE(std::filesystem::exists(cartella_ / "KARNELIO.SCHEDE"));
    EXPECT_EQ(Elenco(), prima);
    // Every card is paired now: nothing comes, nothing is written (but the
    // cards' file of a run cut off after its import goes).
    Scrivi("KARNELIO.SCHEDE", "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Vecchio;;;;\r\nEND:VCARD\r\n");
    tmux::Esito ancora = Esegui("--sync=" + server_->UrlRubrica());
    EXPECT_EQ(ancora.stato, 0) << ancora.err;
    EXPECT_EQ(ancora.out, "");
    EXPECT_NE(ancora.err.find("karnelio: 0 aggiunti al server, 0 cambiati sul server, 0 tolti dal server, 0 aggiunti qui, 0 cambiati qui, 0 "
                              "tolti qui, 0 conflitti, 4 invariati\n"),
              std::string::npos)
        << ancora.err;
    EXPECT_EQ(Leggi("KARNELIO.DAT"), atteso);
    EXPECT_FALSE(std::filesystem::exists(cartella_ / "KARNELIO.SCHEDE"));
}

TEST_P(ModoSync, RecordsTheServerLacksBecomeNewCardsOnceEachAndARunAgainChangesNothing) {
    Scrivi("KARNELIO.DAT", Disco({{"BIANCHI", "ANNA", "0612"},
                                  {"DE ROSSI", "MARIO", "3331234567"},
                                  {"DE ROSSI", "MARIO", "3331234567"}}));
    const std::string r = server_->Rubrica();
    ASSERT_EQ(server_->Metti(r + "a.vcf", Scheda("De Rossi;Mario;;;", "3331234567")), 201);
    ASSERT_EQ(server_->Metti(r + "b.vcf", Scheda("Neri;Paola;;;", "0801")), 201);
    tmux::Esito e = Esegui("--sync=" + server_->UrlRubrica());
    EXPECT_EQ(e.stato, 0) << e.err;
    EXPECT_EQ(e.out, "qui: aggiunto NERI PAOLA 0801\nserver: aggiunto BIANCHI ANNA 0612\n"
                     "server: aggiunto DE ROSSI MARIO 3331234567\n");
    // Each card as the export writes its record, the first of the two De Rossi as the first.
    for (const auto &[rec, n] : std::vector<std::pair<Rec, long>>{{{"BIANCHI", "ANNA", "0612"}, 1},
                                                                  {{"DE ROSSI", "MARIO", "3331234567"}, 1}}) {
        auto g = server_->Chiedi("GET", HrefDi(r, rec, n));
        EXPECT_EQ(g.codice, 200) << rec.cognome;
        EXPECT_NE(g.corpo.find(rec.tel), std::string::npos) << g.corpo;
        EXPECT_NE(g.corpo.find(HrefDi("", rec, n).substr(0, 36)), std::string::npos) << "its UID\n" << g.corpo;
    }
    EXPECT_EQ(Leggi("KARNELIO.DAT"), Disco({{"BIANCHI", "ANNA", "0612"},
                                            {"DE ROSSI", "MARIO", "3331234567"},
                                            {"DE ROSSI", "MARIO", "3331234567"},
                                            {"NERI", "PAOLA", "0801"}}));
    const std::string libro = Leggi("KARNELIO.DAT"), elenco = Elenco();
    tmux::Esito ancora = Esegui("--sync=" + server_->UrlRubrica());
    EXPECT_EQ(ancora.stato, 0) << ancora.err;
    EXPECT_EQ(ancora.out, "");
    EXPECT_NE(ancora.err.find("karnelio: 0 aggiunti al server, 0 cambiati sul server, 0 tolti dal server, 0 aggiunti qui, 0 cambiati qui, 0 "
                              "tolti qui, 0 conflitti, 4 invariati\n"),
              std::string::npos)
        << ancora.err;
    EXPECT_EQ(Leggi("KARNELIO.DAT"), libro);
    EXPECT_EQ(Elenco(), elenco);
}

TEST_P(ModoSync, ACardAlreadyWhereARecordWouldGoIsNeitherReplacedNorHidden) {
    Scrivi("KARNELIO.DAT", Disco({{"BIANCHI", "ANNA", "0612"}, {"VERDI", "LUCA", "0613"}}));
    const std::string r = server_->Rubrica(), h = HrefDi(r, {"BIANCHI", "ANNA", "0612"}, 1);
    // Another client's card at that href, another person's.
    const std::string altra = Scheda("Gialli;Ugo;;;", "0999");
    ASSERT_EQ(server_->Metti(h, altra), 201);
    const std::string prima = server_->Chiedi("GET", h).corpo;
    // The record goes to the next UID of its bytes instead, at every sync
    // after as well: never refused for a name another chose.
    for (int volta = 0; volta < 2; ++volta) {
        tmux::Esito e = Esegui("--sync=" + server_->UrlRubrica());
        EXPECT_EQ(e.stato, 0) << e.err;
        EXPECT_EQ(e.out.find("non aggiunto"), std::string::npos) << e.out;
        EXPECT_EQ(server_->Chiedi("GET", h).corpo, prima);
        const std::string accanto = HrefDi(r, {"BIANCHI", "ANNA", "0612"}, 2);
        EXPECT_NE(server_->Chiedi("GET", accanto).corpo.find("N:BIANCHI;ANNA;;;"), std::string::npos) << accanto;
        EXPECT_EQ(server_->Chiedi("GET", HrefDi(r, {"VERDI", "LUCA", "0613"}, 1)).codice, 200);
        EXPECT_EQ(Leggi("KARNELIO.DAT"),
                  Disco({{"BIANCHI", "ANNA", "0612"}, {"GIALLI", "UGO", "0999"}, {"VERDI", "LUCA", "0613"}}));
        EXPECT_EQ(Schede().size(), 3u);
    }
}

// A sync killed at a random point of its run, then one left to finish: both
// sides end as one uninterrupted sync leaves them, every record once on the
// server and every card once in the book. Each round from the same start.
TEST_P(ModoSync, ASyncKilledAnywhereAndRunAgainEndsAsOneUninterrupted) {
    std::vector<Rec> qui, tutti;
    const std::string r = server_->Rubrica();
    std::set<std::string> sue;   // the server's own cards, that no sync changes
    for (int i = 10; i < 25; ++i) {
        qui.push_back({"LIBRO" + std::to_string(i), "ANNA", "06" + std::to_string(i)});
        tutti.push_back(qui.back());
        const std::string h = r + "s" + std::to_string(i) + ".vcf";
        sue.insert(h);
        ASSERT_EQ(server_->Metti(h, Scheda("Server" + std::to_string(i) + ";Ugo;;;", "07" + std::to_string(i))), 201);
    }
    for (int i = 10; i < 25; ++i) tutti.push_back({"SERVER" + std::to_string(i), "UGO", "07" + std::to_string(i)});
    Scrivi("parola", Minuscola(PREDEFINITA) + "\n");
    Scrivi("server", std::string(Server::PAROLA) + "\n");
    // The book as it starts, the server with its own cards alone.
    auto Riparti = [&] {
        Scrivi("KARNELIO.DAT", Disco(qui));
        std::filesystem::remove(cartella_ / "KARNELIO.STATO");
        for (const auto &h : Schede()) {
            if (sue.count(h)) continue;
            ASSERT_EQ(server_->Chiedi("DELETE", h).codice / 100, 2) << h;
        }
    };
    // How long a whole sync takes here: the kills fall inside it.
    Riparti();
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(Esegui("--sync=" + server_->UrlRubrica()).stato, 0);
    const int durata = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count());
    std::mt19937 caso(GetParam() == carddav::RADICALE ? 23 : 42);
    int a_meta = 0;
    for (int giro = 0, giri = Giri(12); giro < giri; ++giro) {
        int ms = static_cast<int>(caso() % static_cast<unsigned>(durata + 1));
        SCOPED_TRACE("killed after " + std::to_string(ms) + " of " + std::to_string(durata) + " ms");
        Riparti();
        Uccisa(ms);
        size_t carte = Schede().size(), record = Leggi("KARNELIO.DAT").size() / LUNGREC;
        a_meta += !(carte == 15 && record == 15) && !(carte == 30 && record == 30);
        tmux::Esito e = Esegui("--sync=" + server_->UrlRubrica());
        EXPECT_EQ(e.stato, 0) << e.err;
        EXPECT_EQ(Leggi("KARNELIO.DAT"), Disco(tutti));
        EXPECT_FALSE(std::filesystem::exists(cartella_ / "KARNELIO.SCHEDE"));
        std::set<std::string> h = Schede();
        EXPECT_EQ(h.size(), 30u);
        std::map<std::string, int> numeri;
        for (const auto &x : h) {
            std::string c = server_->Chiedi("GET", x).corpo;
            for (const Rec &t : tutti)
                if (c.find(":" + t.tel + "\r\n") != std::string::npos) ++numeri[t.tel];
        }
        for (const Rec &t : tutti) EXPECT_EQ(numeri[t.tel], 1) << t.tel;
    }
    EXPECT_GT(a_meta, 0) << "no kill fell inside a sync";
}

TEST_P(ModoSync, AFirstSyncLeavesTheStateOfEveryPairAndADryRunNone) {
    Scrivi("KARNELIO.DAT", Disco({{"BIANCHI", "ANNA", "0612"},
                                  {"DE ROSSI", "MARIO", "3331234567"},
                                  {"DE ROSSI", "MARIO", "3331234567"}}));
    const std::string r = server_->Rubrica();
    // UIDs that no server escapes or folds: the state keeps them as served.
    auto ConUid = [](std::string c, const std::string &uid) {
        size_t i = c.find("UID:") + 4;
        return c.replace(i, c.find('\r', i) - i, uid);
    };
    ASSERT_EQ(server_->Metti(r + "a.vcf", ConUid(Scheda("De Rossi;Mario;;;", "3331234567"), "uid-a@example.org")), 201);
    ASSERT_EQ(server_->Metti(r + "b.vcf", ConUid(Scheda("Neri;Paola;;;", "0801"), "uid-b")), 201);
    tmux::Esito prova = Esegui("--sync=" + server_->UrlRubrica() + " --dry-run");
    EXPECT_EQ(prova.stato, 0) << prova.err;
    EXPECT_FALSE(std::filesystem::exists(cartella_ / "KARNELIO.STATO"));
    tmux::Esito e = Esegui("--sync=" + server_->UrlRubrica());
    ASSERT_EQ(e.stato, 0) << e.err;
    const auto stato = StatoLetto(Leggi("KARNELIO.STATO"));
    // Each card of the server once, with the ETag it is served with now and
    // its UID, beside the bytes of a record of the book that it pairs.
    const Rec bianchi{"BIANCHI", "ANNA", "0612"}, derossi{"DE ROSSI", "MARIO", "3331234567"}, neri{"NERI", "PAOLA", "0801"};
    const std::map<std::string, std::pair<std::string, std::string>> atteso = {
        {r + "a.vcf", {"uid-a@example.org", Disco(derossi)}},
        {r + "b.vcf", {"uid-b", Disco(neri)}},
        {HrefDi(r, bianchi, 1), {HrefDi("", bianchi, 1).substr(0, 36), Disco(bianchi)}},
        {HrefDi(r, derossi, 1), {HrefDi("", derossi, 1).substr(0, 36), Disco(derossi)}},
    };
    std::map<std::string, std::pair<std::string, std::string>> visto;
    for (const auto &c : stato) {
        EXPECT_TRUE(visto.emplace(c[0], std::make_pair(c[3], c[2])).second) << "twice: " << c[0];
        auto g = server_->Chiedi("GET", c[0]);
        EXPECT_EQ(g.codice, 200) << c[0];
        EXPECT_FALSE(c[1].empty()) << c[0];
        EXPECT_NE(g.testate.find("ETag: " + c[1]), std::string::npos) << c[1] << "\n" << g.testate;
    }
    EXPECT_EQ(visto, atteso);
    std::multiset<std::string> libro, accoppiati;
    const std::string dati = Leggi("KARNELIO.DAT");
    for (size_t i = 0; i < dati.size(); i += LUNGREC) libro.insert(dati.substr(i, LUNGREC));
    for (const auto &c : stato) accoppiati.insert(c[2]);
    EXPECT_EQ(accoppiati, libro) << "every record of the book paired once";
    // A run again that changes nothing writes the same pairs.
    tmux::Esito ancora = Esegui("--sync=" + server_->UrlRubrica());
    EXPECT_EQ(ancora.stato, 0) << ancora.err;
    EXPECT_EQ(StatoLetto(Leggi("KARNELIO.STATO")).size(), 4u);
}

TEST_P(ModoSync, ALaterSyncTakesEachSidesChangesSinceTheLastOne) {
    const Rec a{"BIANCHI", "ANNA", "0612"}, b{"DE ROSSI", "MARIO", "3331234567"}, c{"VERDI", "LUCA", "0613"},
        dd{"NERI", "PAOLA", "0801"}, e{"GIALLI", "UGO", "0901"}, f{"ROSA", "ADA", "0101"};
    Scrivi("KARNELIO.DAT", Disco({a, b, dd, e, f, c}));
    ASSERT_EQ(Esegui("--sync=" + server_->UrlRubrica()).stato, 0);
    const std::string r = server_->Rubrica();
    auto Card = [&](const Rec &x) { return server_->Chiedi("GET", HrefDi(r, x, 1)); };
    auto Cambia = [&](const Rec &x, const std::string &da, const std::string &a) {
        std::string t = Card(x).corpo;
        size_t i = t.find(da);
        ASSERT_NE(i, std::string::npos) << t;
        long codice = server_->Metti(HrefDi(r, x, 1), t.replace(i, da.size(), a));
        ASSERT_EQ(codice / 100, 2) << codice;
    };
    // Here: Bianchi deleted, Zeta added, Rosa's number changed. There:
    // Verdi's number changed, Neri deleted, Blu added, Gialli given an
    // e-mail that the book does not store, Rosa's number changed otherwise.
    const Rec zeta{"ZETA", "ZOE", "0999"}, verdi2{"VERDI", "LUCA", "0614"}, blu{"BLU", "BEA", "0555"},
        rosaqui{"ROSA", "ADA", "0102"}, rosali{"ROSA", "ADA", "0103"};
    Scrivi("KARNELIO.DAT", Disco({b, dd, e, rosaqui, c, zeta}));
    Cambia(c, "0613", "0614");
    Cambia(e, "END:VCARD", "EMAIL:ugo@example.org\r\nEND:VCARD");
    Cambia(f, "0101", "0103");
    ASSERT_EQ(server_->Chiedi("DELETE", HrefDi(r, dd, 1)).codice / 100, 2);
    ASSERT_EQ(server_->Metti(r + "blu.vcf", Scheda("Blu;Bea;;;", "0555")), 201);
    const std::string gialli = Card(e).corpo;

    const std::multiset<std::string> righe = {
        "server: tolto BIANCHI ANNA 0612",
        "server: aggiunto ZETA ZOE 0999",
        "qui: cambiato VERDI LUCA 0613 in VERDI LUCA 0614",
        "qui: tolto NERI PAOLA 0801",
        "qui: aggiunto BLU BEA 0555",
        "conflitto: ROSA ADA 0102; vince ROSA ADA 0103 del server, l'altro in KARNELIO.CONFLITTI",
    };
    const std::string totali = "karnelio: 1 aggiunti al server, 0 cambiati sul server, 1 tolti dal server, 1 aggiunti qui, 1 cambiati qui, "
                               "1 tolti qui, 1 conflitti, 2 invariati\n";
    const std::string libro = Leggi("KARNELIO.DAT"), stato = Leggi("KARNELIO.STATO"), elenco = Elenco();
    tmux::Esito prova = Esegui("--sync=" + server_->UrlRubrica() + " --dry-run");
    EXPECT_EQ(prova.stato, 0) << prova.err;
    EXPECT_EQ(Righe(prova.out), righe);
    EXPECT_NE(prova.err.find("karnelio: prova, nulla scritto: " + totali.substr(10)), std::string::npos) << prova.err;
    EXPECT_EQ(Leggi("KARNELIO.DAT"), libro);
    EXPECT_EQ(Leggi("KARNELIO.STATO"), stato);
    EXPECT_EQ(Elenco(), elenco);
    EXPECT_FALSE(std::filesystem::exists(cartella_ / "KARNELIO.CONFLITTI"));

    tmux::Esito s = Esegui("--sync=" + server_->UrlRubrica());
    EXPECT_EQ(s.stato, 0) << s.err;
    EXPECT_EQ(Righe(s.out), righe);
    EXPECT_NE(s.err.find(totali), std::string::npos) << s.err;
    const std::string atteso = Disco({blu, b, e, rosali, verdi2, zeta});
    EXPECT_EQ(Leggi("KARNELIO.DAT"), atteso);
    EXPECT_EQ(Card(a).codice, 404) << "deleted here, so there";
    EXPECT_EQ(Card(zeta).codice, 200);
    EXPECT_NE(Card(zeta).corpo.find("0999"), std::string::npos);
    EXPECT_EQ(Card(e).corpo, gialli) << "a card the sync did not change is never written";
    // The version that lost, as the export writes it.
    const std::string perso = Leggi("KARNELIO.CONFLITTI");
    EXPECT_NE(perso.find("BEGIN:VCARD"), std::string::npos) << perso;
    EXPECT_NE(perso.find("0102"), std::string::npos) << perso;
    EXPECT_NE(Card(f).corpo.find("0103"), std::string::npos) << "the server's version stays";
    // Every record of the book paired once in the new state.
    std::multiset<std::string> accoppiati, tutti;
    for (const auto &x : StatoLetto(Leggi("KARNELIO.STATO"))) accoppiati.insert(x[2]);
    for (size_t i = 0; i < atteso.size(); i += LUNGREC) tutti.insert(atteso.substr(i, LUNGREC));
    EXPECT_EQ(accoppiati, tutti);

    // A run again finds nothing to do and writes nothing on either side.
    const std::string dopo = Elenco();
    tmux::Esito ancora = Esegui("--sync=" + server_->UrlRubrica());
    EXPECT_EQ(ancora.stato, 0) << ancora.err;
    EXPECT_EQ(ancora.out, "");
    EXPECT_NE(ancora.err.find("0 conflitti, 6 invariati"), std::string::npos) << ancora.err;
    EXPECT_EQ(Leggi("KARNELIO.DAT"), atteso);
    EXPECT_EQ(Elenco(), dopo);
    EXPECT_EQ(Leggi("KARNELIO.CONFLITTI"), perso);
}

// Records deleted here whose cards hold what the book does not keep (an
// e-mail; a second number, and nothing else): the cards are never deleted,
// which would lose that; the records come back, told, and the books agree
// again.
TEST_P(ModoSync, ACardHoldingMoreThanTheBookKeepsIsNeverDeletedItsRecordComesBack) {
    const std::string r = server_->Rubrica();
    const struct {
        std::string href, carta;
    } carte[] = {
        {r + "rossi.vcf", Scheda("Rossi;Mario;;;", "333")},
        {r + "verdi.vcf", "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:verdi-1\r\nN:Verdi;Luca;;;\r\nFN:Luca Verdi\r\n"
                          "TEL;TYPE=CELL:0444\r\nTEL;TYPE=HOME:0612\r\nEND:VCARD\r\n"},
    };
    for (const auto &c : carte) ASSERT_EQ(server_->Metti(c.href, c.carta), 201);
    // Another that stays: a book emptied whole is another matter.
    ASSERT_EQ(server_->Metti(r + "bianchi.vcf", Scheda("Bianchi;Ada;;;", "0612")), 201);
    ASSERT_EQ(Esegui("--sync=" + server_->UrlRubrica()).stato, 0);
    const std::string libro = Leggi("KARNELIO.DAT");
    ASSERT_EQ(libro.size(), 3 * static_cast<size_t>(LUNGREC));
    std::vector<std::string> servite;
    for (const auto &c : carte) servite.push_back(server_->Chiedi("GET", c.href).corpo);
    Scrivi("KARNELIO.DAT", Disco({{"BIANCHI", "ADA", "0612"}}));
    tmux::Esito s = Esegui("--sync=" + server_->UrlRubrica());
    EXPECT_EQ(s.stato, 0) << s.err;
    EXPECT_EQ(Righe(s.out), (std::multiset<std::string>{
                                "qui: rimesso ROSSI MARIO 333: la sua scheda sul server ha dati che karnelio non tiene",
                                "qui: rimesso VERDI LUCA 0444: la sua scheda sul server ha dati che karnelio non tiene"}));
    for (size_t i = 0; i < std::size(carte); ++i) EXPECT_EQ(server_->Chiedi("GET", carte[i].href).corpo, servite[i]);
    EXPECT_EQ(Leggi("KARNELIO.DAT"), libro);
    tmux::Esito ancora = Esegui("--sync=" + server_->UrlRubrica());
    EXPECT_EQ(ancora.stato, 0) << ancora.err;
    EXPECT_EQ(ancora.out, "");
}

TEST_P(ModoSync, AStateFileNotOfThisProgramStopsTheSyncBeforeAnyChange) {
    Scrivi("KARNELIO.DAT", Disco({{"BIANCHI", "ANNA", "0612"}}));
    ASSERT_EQ(server_->Metti(server_->Rubrica() + "b.vcf", Scheda("Neri;Paola;;;", "0801")), 201);
    Scrivi("KARNELIO.STATO", "KARNELIO.STATO 1\n/a.vcf\t\"1\"\tzz\tu\n");
    const std::string libro = Leggi("KARNELIO.DAT"), elenco = Elenco();
    tmux::Esito e = Esegui("--sync=" + server_->UrlRubrica());
    EXPECT_EQ(e.stato, 1);
    EXPECT_EQ(e.err, "karnelio: KARNELIO.STATO non è uno stato di questo programma, nulla sincronizzato\n");
    EXPECT_EQ(e.out, "");
    EXPECT_EQ(Leggi("KARNELIO.DAT"), libro);
    EXPECT_EQ(Elenco(), elenco);
}

TEST_P(ModoSync, ALaterSyncKilledAnywhereAndRunAgainEndsAsOneUninterrupted) {
    std::vector<Rec> base;
    for (int i = 10; i < 20; ++i) base.push_back({"LIBRO" + std::to_string(i), "ANNA", "06" + std::to_string(i)});
    const std::string r = server_->Rubrica();
    const Rec nuovo{"NUOVO", "NINO", "0500"}, cambiato{"LIBRO11", "ANNA", "0711"}, sua{"SERVER", "UGO", "0700"},
        numero{"LIBRO13", "ANNA", "0813"}, rimessa{"LIBRO14", "ANNA", "0914"};
    std::vector<Rec> qui = {base[1], base[2], numero, rimessa}, atteso = {cambiato, numero, rimessa};
    for (int i = 5; i < 10; ++i) qui.push_back(base[i]), atteso.push_back(base[i]);
    qui.push_back(nuovo);
    atteso.push_back(nuovo), atteso.push_back(sua);
    // More added here, so that the server's side takes a while.
    for (int i = 0; i < 8; ++i) {
        qui.push_back({"NUOVO" + std::to_string(i), "NINO", "051" + std::to_string(i)});
        atteso.push_back(qui.back());
    }
    std::sort(atteso.begin(), atteso.end(), [](const Rec &a, const Rec &b) { return a.cognome < b.cognome; });
    auto Href = [&](const Rec &x) { return HrefDi(r, x, 1); };
    // A first sync of the book alone, then the changes on each side since:
    // here LIBRO10 deleted, NUOVO added and LIBRO13's number changed (its
    // card edited where it is), on the server LIBRO11's number
    // changed, LIBRO12 deleted and a card of its own added, by requests of
    // the test's own; LIBRO14 deleted there and its number changed here (its
    // card put back).
    auto Riparti = [&] {
        for (const auto &h : Schede()) ASSERT_EQ(server_->Chiedi("DELETE", h).codice / 100, 2) << h;
        std::filesystem::remove(cartella_ / "KARNELIO.STATO");
        std::filesystem::remove(cartella_ / "KARNELIO.CONFLITTI");
        Scrivi("KARNELIO.DAT", Disco(base));
        ASSERT_EQ(Esegui("--sync=" + server_->UrlRubrica()).stato, 0);
        Scrivi("KARNELIO.DAT", Disco(qui));
        std::string t = server_->Chiedi("GET", Href(base[1])).corpo;
        size_t i = t.find("0611");
        ASSERT_NE(i, std::string::npos) << t;
        ASSERT_EQ(server_->Metti(Href(base[1]), t.replace(i, 4, "0711")) / 100, 2);
        ASSERT_EQ(server_->Chiedi("DELETE", Href(base[2])).codice / 100, 2);
        ASSERT_EQ(server_->Chiedi("DELETE", Href(base[4])).codice / 100, 2);
        ASSERT_EQ(server_->Metti(r + "sua.vcf", Scheda("Server;Ugo;;;", "0700")), 201);
    };
    auto Controlla = [&] {
        EXPECT_EQ(Leggi("KARNELIO.DAT"), Disco(atteso));
        EXPECT_FALSE(std::filesystem::exists(cartella_ / "KARNELIO.CONFLITTI")) << Leggi("KARNELIO.CONFLITTI");
        std::set<std::string> h = Schede();
        EXPECT_EQ(h.size(), atteso.size());
        std::map<std::string, int> numeri;
        for (const auto &x : h) {
            std::string c = server_->Chiedi("GET", x).corpo;
            for (const Rec &t : atteso)
                if (c.find(":" + t.tel + "\r\n") != std::string::npos) ++numeri[t.tel];
        }
        for (const Rec &t : atteso) EXPECT_EQ(numeri[t.tel], 1) << t.tel;
        EXPECT_NE(server_->Chiedi("GET", Href(base[3])).corpo.find(":0813\r\n"), std::string::npos)
            << "the changed number on the card it had";
        EXPECT_NE(server_->Chiedi("GET", Href(base[4])).corpo.find(":0914\r\n"), std::string::npos)
            << "put back at its own href";
        // And the state it leaves holds: a sync more changes nothing.
        tmux::Esito ancora = Esegui("--sync=" + server_->UrlRubrica());
        EXPECT_EQ(ancora.stato, 0) << ancora.err;
        EXPECT_EQ(ancora.out, "");
    };
    Scrivi("parola", Minuscola(PREDEFINITA) + "\n");
    Scrivi("server", std::string(Server::PAROLA) + "\n");
    // How long the later sync takes here, uninterrupted: the kills fall inside it.
    Riparti();
    const int durata = Uccisa(-1);
    Controlla();
    Riparti();
    tmux::Esito e = Esegui("--sync=" + server_->UrlRubrica());
    ASSERT_EQ(e.stato, 0) << e.err;
    std::multiset<std::string> righe = {"server: tolto LIBRO10 ANNA 0610", "server: aggiunto NUOVO NINO 0500",
                                        "qui: cambiato LIBRO11 ANNA 0611 in LIBRO11 ANNA 0711",
                                        "qui: tolto LIBRO12 ANNA 0612", "qui: aggiunto SERVER UGO 0700",
                                        "server: cambiato LIBRO13 ANNA 0613 in LIBRO13 ANNA 0813",
                                        "conflitto: LIBRO14 ANNA 0914 tolta sul server, cambiata qui: rimessa"};
    for (int i = 0; i < 8; ++i) righe.insert("server: aggiunto NUOVO" + std::to_string(i) + " NINO 051" + std::to_string(i));
    EXPECT_EQ(Righe(e.out), righe);
    Controlla();
    // Cut after the book's rebuild, before its state is replaced: a window
    // too narrow for a kill to find, so made by putting the old state back.
    Riparti();
    {
        const std::string vecchio = Leggi("KARNELIO.STATO");
        ASSERT_EQ(Esegui("--sync=" + server_->UrlRubrica()).stato, 0);
        Scrivi("KARNELIO.STATO", vecchio);
        tmux::Esito dopo = Esegui("--sync=" + server_->UrlRubrica());
        EXPECT_EQ(dopo.stato, 0) << dopo.err;
        EXPECT_EQ(dopo.out, "") << "each change found made on both sides";
        Controlla();
    }
    // The start (the book's password, the listing, the cards fetched) takes
    // most of it, and its length varies with the machine's load: each kill
    // falls at random between the latest one that came before any change and
    // the earliest one that came after the end, so that they close in on
    // where the changes are made.
    std::mt19937 caso(GetParam() == carddav::RADICALE ? 7 : 11);
    int a_meta = 0, prima_di = 0, dopo_di = durata * 6 / 5;
    for (int giro = 0, giri = Giri(16); giro < giri; ++giro) {
        if (dopo_di - prima_di < 4) prima_di = 0, dopo_di = durata * 6 / 5;
        int ms = prima_di + static_cast<int>(caso() % static_cast<unsigned>(dopo_di - prima_di + 1));
        SCOPED_TRACE("killed after " + std::to_string(ms) + " of " + std::to_string(durata) + " ms");
        Riparti();
        const std::string prima = Leggi("KARNELIO.STATO");
        const std::set<std::string> carte = Schede();
        Uccisa(ms);
        const int finita = Leggi("KARNELIO.STATO") != prima,
                  mossa = Schede() != carte || Leggi("KARNELIO.DAT") != Disco(qui);
        a_meta += !finita && mossa;
        if (finita) dopo_di = ms;
        else if (!mossa) prima_di = ms;
        tmux::Esito ancora = Esegui("--sync=" + server_->UrlRubrica());
        EXPECT_EQ(ancora.stato, 0) << ancora.err;
        Controlla();
    }
    EXPECT_GT(a_meta, 0) << "no kill fell inside a sync";
}

INSTANTIATE_TEST_SUITE_P(Server, ModoSync, ::testing::Values(carddav::RADICALE, carddav::XANDIKOS),
                         [](const auto &i) { return std::string(carddav::NomeTipo(i.param)); });

TEST(ModoSyncRiga, WrongUsesAndAddressesAreToldAndTheBookStays) {
    Server s(carddav::RADICALE);
    ASSERT_EQ(s.Avvia(), "");
    char modello[] = "/tmp/karnelio-sync-XXXXXX";
    ASSERT_NE(mkdtemp(modello), nullptr);
    std::filesystem::path d = modello;
    carddav::Scrivi(d / "KARNELIO.DAT", Disco({{"BIANCHI", "ANNA", "0612"}}));
    carddav::Scrivi(d / "parola", Minuscola(PREDEFINITA) + "\n");
    struct Caso {
        std::string args, parola;
        int stato;
        std::string err;
    } casi[] = {
        {"--dry-run --server-password-fd=4", "", 2, "nessuna modalità indicata"},
        {"--check --server-password-fd=4", "", 2, "--server-password-fd vale solo con --sync"},
        {"--export=vcard --force-delete", "", 2, "--force-delete vale solo con --sync"},
        {"--sync=" + s.UrlRubrica() + " --dry-run --server-password-fd=x", "", 2, "descrittore non valido: x"},
        {"--sync=https://anna:segreta@dav.example.org/ --dry-run", "", 2, "l'indirizzo contiene una parola d'ordine"},
        {"--sync=http://dav.example.org/ --dry-run", "", 2, "http:// senza cifratura solo verso questa macchina"},
        {"--sync=" + s.UrlRubrica() + " --dry-run --export=vcard", "", 2, "una sola modalità per volta"},
        {"--sync=" + s.UrlRubrica() + " --dry-run --server-password-fd=4", "sbagliata", 1,
         "il server non accetta l'utente anna con quella parola d'ordine"},
        {"--sync=" + s.UrlRubrica() + " --dry-run --server-password-fd=5", "", 1,
         "nessuna parola d'ordine del server dal descrittore 5"},
    };
    const std::string libro = carddav::LeggiTutto(d / "KARNELIO.DAT");
    for (const Caso &c : casi) {
        SCOPED_TRACE(c.args);
        carddav::Scrivi(d / "server", c.parola + "\n");
        tmux::Esito e = tmux::Esegui(
            {"sh", "-c", tmux::Quota(KARNELIO_BIN) + " " + c.args + " --password-fd=3 3<parola 4<server"}, d.string());
        EXPECT_EQ(e.stato, c.stato) << e.err;
        EXPECT_NE(e.err.find(c.err), std::string::npos) << e.err;
        EXPECT_EQ(e.out, "");
        EXPECT_EQ(carddav::LeggiTutto(d / "KARNELIO.DAT"), libro);
    }
    std::error_code ec;
    std::filesystem::remove_all(d, ec);
}

// Cards and records pair one to one: a second card of a record's stored
// form is a second contact, which comes as an identical record, once.
TEST_P(ModoSync, TwoIdenticalCardsAgainstOneRecordBringTheSecondOnce) {
    const std::string uno = Disco({{"NERI", "PAOLA", "0801"}});
    Scrivi("KARNELIO.DAT", uno);
    const std::string r = server_->Rubrica();
    ASSERT_EQ(server_->Metti(r + "a.vcf", Scheda("Neri;Paola;;;", "0801")), 201);
    std::string b = Scheda("Neri;Paola;;;", "0801");
    b.replace(b.find("UID:") + 4, 0, "altra-");
    ASSERT_EQ(server_->Metti(r + "b.vcf", b), 201);
    tmux::Esito e = Esegui("--sync=" + server_->UrlRubrica());
    EXPECT_EQ(e.stato, 0) << e.err;
    EXPECT_EQ(e.out, "qui: aggiunto NERI PAOLA 0801\n");
    EXPECT_EQ(Leggi("KARNELIO.DAT"), uno + uno);
    for (int volta = 0; volta < 2; ++volta) {
        tmux::Esito ancora = Esegui("--sync=" + server_->UrlRubrica());
        EXPECT_EQ(ancora.stato, 0) << ancora.err;
        EXPECT_EQ(ancora.out, "") << volta;
        EXPECT_EQ(Leggi("KARNELIO.DAT"), uno + uno);
        EXPECT_EQ(Schede().size(), 2u);
    }
}

// A first sync lists the collection by a sync-collection where the server
// offers one: Radicale answers a listing (a PROPFIND of Depth 1) by looking
// each card up among all the others, seconds at thousands of cards.
TEST(ModoSyncElenco, AFirstSyncListsTheCollectionBySyncCollectionWhereTheServerOffersIt) {
    Server s(carddav::RADICALE);
    s.Verboso();
    ASSERT_EQ(s.Avvia(), "");
    s.PosaRubrica({{"a.vcf", Scheda("Neri;Paola;;;", "0801")}, {"b.vcf", Scheda("Verdi;;;;", "021235")}});
    char modello[] = "/tmp/karnelio-sync-XXXXXX";
    ASSERT_NE(mkdtemp(modello), nullptr);
    std::filesystem::path d = modello;
    carddav::Scrivi(d / "parola", Minuscola(PREDEFINITA) + "\n");
    carddav::Scrivi(d / "server", std::string(Server::PAROLA) + "\n");
    tmux::Esito e = tmux::Esegui({"sh", "-c", tmux::Quota(KARNELIO_BIN) + " --sync=" + s.UrlRubrica() +
                                                  " --password-fd=3 --server-password-fd=4 3<parola 4<server"},
                                 d.string());
    EXPECT_EQ(e.stato, 0) << e.err;
    EXPECT_EQ(e.out, "qui: aggiunto NERI PAOLA 0801\nqui: aggiunto VERDI 021235\n");
    EXPECT_EQ(carddav::LeggiTutto(d / "KARNELIO.DAT"), Disco({{"NERI", "PAOLA", "0801"}, {"VERDI", "", "021235"}}));
    const std::string registro = s.Registro();
    EXPECT_NE(registro.find("REPORT request for '" + s.Rubrica() + "' with depth '0'"), std::string::npos) << registro;
    EXPECT_EQ(registro.find("PROPFIND request for '" + s.Rubrica() + "' with depth '1'"), std::string::npos) << registro;
    std::error_code ec;
    std::filesystem::remove_all(d, ec);
}

// The program's own files (the state, the conflicts, an export's list of
// cards) are read by the room they take, not by the bound set on them: a
// gigabyte each time before.
TEST_P(ModoSync, ItsOwnFilesAreReadByTheirSizeNotByTheirBound) {
    Scrivi("KARNELIO.DAT", Disco({{"NERI", "PAOLA", "0801"}, {"VERDI", "", "021235"}}));
    Scrivi("KARNELIO.CONFLITTI", "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Vecchio;;;;\r\nEND:VCARD\r\n");
    for (int volta = 0; volta < 2; ++volta) {
        tmux::Esito e = Esegui("--sync=" + server_->UrlRubrica());
        EXPECT_EQ(e.stato, 0) << e.err;
        tmux::Esito x = tmux::Esegui(
            {"sh", "-c", tmux::Quota(KARNELIO_BIN) + " --export=vcard --output=carte --password-fd=3 3<parola"},
            cartella_.string());
        EXPECT_EQ(x.stato, 0) << x.err;
    }
    ASSERT_TRUE(std::filesystem::exists(cartella_ / "KARNELIO.STATO"));
    rusage r{};
    ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &r), 0);
    EXPECT_LT(r.ru_maxrss, 200L * 1024) << "kB at the most of a process run";
}

// Digest authentication, asked by lighttpd in front of Xandikos: the sync
// takes it, keeps it for the next, and a wrong password is told.
TEST(ModoSyncDigest, ASyncThroughDigestAuthenticationTakesItAndAWrongPasswordIsTold) {
    Server s(carddav::XANDIKOS);
    ASSERT_EQ(s.Avvia(), "");
    carddav::PortaDigest porta(s);
    ASSERT_EQ(porta.Avvia(), "");
    char modello[] = "/tmp/karnelio-sync-XXXXXX";
    ASSERT_NE(mkdtemp(modello), nullptr);
    const std::filesystem::path d = modello;
    carddav::Scrivi(d / "KARNELIO.DAT", Disco({{"NERI", "PIA", "0644"}}));
    carddav::Scrivi(d / "parola", Minuscola(PREDEFINITA) + "\n");
    auto Sync = [&](const std::string &parola) {
        carddav::Scrivi(d / "server", parola + "\n");
        return tmux::Esegui({"sh", "-c", tmux::Quota(KARNELIO_BIN) + " --sync=" + porta.UrlRubrica() +
                                             " --password-fd=3 --server-password-fd=4 3<parola 4<server"},
                            d.string());
    };
    // Not the server's own check: without the password, the gate refuses.
    EXPECT_EQ(carddav::Richiesta("PROPFIND", porta.UrlRubrica(), "", {"Depth: 0"}).codice, 401);
    tmux::Esito e = Sync(Server::PAROLA);
    EXPECT_EQ(e.stato, 0) << e.err;
    EXPECT_EQ(e.out, "server: aggiunto NERI PIA 0644\n");
    const std::string elenco = s.Chiedi("PROPFIND", s.Rubrica(), "", {"Depth: 1"}).corpo;
    EXPECT_NE(elenco.find(".vcf"), std::string::npos) << "the card reached the server behind:\n" << elenco;
    STATO stato;
    ASSERT_EQ(LeggiTestoStato(carddav::LeggiTutto(d / "KARNELIO.STATO"), stato), 1);
    ASSERT_EQ(stato.rubriche.size(), 1u);
    EXPECT_EQ(stato.rubriche[0].metodo, "digest");
    tmux::Esito ancora = Sync(Server::PAROLA);
    EXPECT_EQ(ancora.stato, 0) << ancora.err;
    EXPECT_EQ(ancora.out, "");
    // A server that asked Basic at the last sync and now asks Digest at the
    // same URL is asked again with what it offers, and that is kept.
    for (int volta = 0; volta < 2; ++volta) {
        std::string basic = carddav::LeggiTutto(d / "KARNELIO.STATO");
        const size_t t = basic.find("\tdigest\n");
        ASSERT_NE(t, std::string::npos) << basic;
        carddav::Scrivi(d / "KARNELIO.STATO", basic.replace(t, 8, "\tbasic\n"));
        tmux::Esito mutato = Sync(Server::PAROLA);
        EXPECT_EQ(mutato.stato, 0) << mutato.err;
        EXPECT_EQ(mutato.out, "");
        STATO dopo;
        ASSERT_EQ(LeggiTestoStato(carddav::LeggiTutto(d / "KARNELIO.STATO"), dopo), 1);
        ASSERT_EQ(dopo.rubriche.size(), 1u);
        EXPECT_EQ(dopo.rubriche[0].metodo, "digest");
    }
    tmux::Esito sbagliata = Sync("non questa");
    EXPECT_EQ(sbagliata.stato, 1);
    EXPECT_NE(sbagliata.err.find("il server non accetta l'utente anna con quella parola d'ordine"), std::string::npos)
        << sbagliata.err;
    EXPECT_EQ(sbagliata.err.find("non questa"), std::string::npos);
    std::error_code ec;
    std::filesystem::remove_all(d, ec);
}

// A user that is an e-mail address, written as a person writes it (the
// last '@' ends it) or with %40: a sync from the server's root finds its
// book, and the list of two books gives URLs that work when pasted.
TEST(ModoSyncUtente, AnEmailAddressAsTheUserSyncsAndIsListedReadyToPaste) {
    const std::string chi = "anna@example.org";
    Server s(carddav::RADICALE);
    s.AltroUtente(chi);
    ASSERT_EQ(s.Avvia(), "");
    const std::string radice = "http://127.0.0.1:" + std::to_string(s.Porta());
    // Its book made as another client would, as that user.
    const std::string mkcol =
        "<?xml version=\"1.0\"?><D:mkcol xmlns:D=\"DAV:\" xmlns:C=\"urn:ietf:params:xml:ns:carddav\"><D:set><D:prop>"
        "<D:resourcetype><D:collection/><C:addressbook/></D:resourcetype></D:prop></D:set></D:mkcol>";
    auto Libro = [&](const std::string &nome) {
        return carddav::Richiesta("MKCOL", radice + "/anna%40example.org/" + nome + "/", mkcol,
                                  {"Content-Type: application/xml"}, chi.c_str(), Server::PAROLA)
            .codice;
    };
    ASSERT_EQ(Libro("rubrica"), 201);
    char modello[] = "/tmp/karnelio-sync-XXXXXX";
    ASSERT_NE(mkdtemp(modello), nullptr);
    const std::filesystem::path d = modello;
    carddav::Scrivi(d / "parola", Minuscola(PREDEFINITA) + "\n");
    carddav::Scrivi(d / "server", std::string(Server::PAROLA) + "\n");
    auto Sync = [&](const std::string &url) {
        return tmux::Esegui({"sh", "-c", tmux::Quota(KARNELIO_BIN) + " --sync=" + tmux::Quota(url) +
                                             " --password-fd=3 --server-password-fd=4 3<parola 4<server"},
                            d.string());
    };
    int n = 0;
    for (const std::string &url : {"http://" + chi + "@127.0.0.1:" + std::to_string(s.Porta()) + "/",
                                   "http://anna%40example.org@127.0.0.1:" + std::to_string(s.Porta()) + "/"}) {
        SCOPED_TRACE(url);
        const std::string numero = "064" + std::to_string(n++);
        carddav::Scrivi(d / "KARNELIO.DAT", Disco({{"NERI", "PIA", numero}}));
        std::filesystem::remove(d / "KARNELIO.STATO");
        tmux::Esito e = Sync(url);
        EXPECT_EQ(e.stato, 0) << e.err;
        // The second finds the first's card there.
        EXPECT_EQ(e.out, (n == 2 ? "qui: aggiunto NERI PIA 0640\n" : "") + std::string("server: aggiunto NERI PIA ") + numero + "\n");
        const std::string elenco = carddav::Richiesta("PROPFIND", radice + "/anna%40example.org/rubrica/", "", {"Depth: 1"},
                                                      chi.c_str(), Server::PAROLA).corpo;
        EXPECT_NE(elenco.find(".vcf"), std::string::npos) << elenco;
    }
    ASSERT_EQ(Libro("lavoro"), 201);
    tmux::Esito e = Sync("http://" + chi + "@127.0.0.1:" + std::to_string(s.Porta()) + "/");
    EXPECT_EQ(e.stato, 1);
    const std::string incolla = "http://anna%40example.org@127.0.0.1:" + std::to_string(s.Porta()) + "/anna%40example.org/lavoro/";
    EXPECT_NE(e.err.find("\n  " + incolla), std::string::npos) << e.err;
    carddav::Scrivi(d / "KARNELIO.DAT", Disco({{"NERI", "PIA", "0777"}}));
    std::filesystem::remove(d / "KARNELIO.STATO");
    tmux::Esito pasted = Sync(incolla);
    EXPECT_EQ(pasted.stato, 0) << pasted.err;
    EXPECT_EQ(pasted.out, "server: aggiunto NERI PIA 0777\n");
    std::error_code ec;
    std::filesystem::remove_all(d, ec);
}

// A server with a CA of its own, trusted through ca_file in KARNELIO.SYNC
// besides the system's store: its certificate for this address syncs; one
// of the same CA for another host name, or any without ca_file, or with
// another CA's file, is refused.
TEST(ModoSyncCa, ACaFileTrustsItsCertificatesForTheirOwnNameOnly) {
    char modello[] = "/tmp/karnelio-ca-XXXXXX";
    ASSERT_NE(mkdtemp(modello), nullptr);
    const std::filesystem::path d = modello;
    ASSERT_EQ(carddav::FaiCa(d / "ca"), "");
    ASSERT_EQ(carddav::FaiCa(d / "altra"), "");
    const struct {
        const char *nome, *ca;
        int stato;
    } casi[] = {
        {"IP:127.0.0.1", "ca", 0},
        {"DNS:altro.example.org", "ca", 1},   // the CA's, but not this host's
        {"IP:127.0.0.1", nullptr, 1},
        {"IP:127.0.0.1", "altra", 1},
    };
    for (const auto &c : casi) {
        SCOPED_TRACE(std::string(c.nome) + " " + (c.ca ? c.ca : "no ca_file"));
        Server s(carddav::RADICALE);
        s.Cifrato(d / "ca", c.nome);
        ASSERT_EQ(s.Avvia(), "");
        const std::filesystem::path b = d / "libro";
        std::filesystem::remove_all(b);
        std::filesystem::create_directories(b);
        carddav::Scrivi(b / "KARNELIO.DAT", Disco({{"NERI", "PIA", "0644"}}));
        carddav::Scrivi(b / "parola", Minuscola(PREDEFINITA) + "\n");
        carddav::Scrivi(b / "server", std::string(Server::PAROLA) + "\n");
        if (c.ca) carddav::Scrivi(b / "KARNELIO.SYNC", "ca_file = " + (d / c.ca / "ca.pem").string() + "\n");
        tmux::Esito e = tmux::Esegui({"sh", "-c", tmux::Quota(KARNELIO_BIN) + " --sync=" + s.UrlRubrica() +
                                                      " --password-fd=3 --server-password-fd=4 3<parola 4<server"},
                                     b.string());
        EXPECT_EQ(e.stato, c.stato) << e.err;
        if (c.stato == 0) {
            EXPECT_EQ(e.out, "server: aggiunto NERI PIA 0644\n");
            continue;
        }
        EXPECT_EQ(e.out, "");
        EXPECT_NE(e.err.find("connessione sicura non verificata con https://127.0.0.1:"), std::string::npos) << e.err;
    }
    std::error_code ec;
    std::filesystem::remove_all(d, ec);
}
