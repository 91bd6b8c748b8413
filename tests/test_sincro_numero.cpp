// A later sync that finds a record deleted here and one of the same name
// added: a change of number, made on the card where it stands, every other
// property of it kept.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "sincro_modo.h"

namespace {

// A card's properties, its lines unfolded, in any order: what Radicale
// keeps of a card it re-serialises.
std::multiset<std::string> Proprieta(const std::string &carta) {
    std::string t;
    for (size_t i = 0; i < carta.size(); ++i) {
        if (carta[i] == '\r' && i + 1 < carta.size() && carta[i + 1] == '\n') continue;
        if (carta[i] == '\n' && i + 1 < carta.size() && (carta[i + 1] == ' ' || carta[i + 1] == '\t')) {
            ++i;
            continue;
        }
        t += carta[i];
    }
    std::multiset<std::string> v;
    std::istringstream in(t);
    for (std::string r; std::getline(in, r);)
        if (!r.empty()) v.insert(r);
    return v;
}

// A card with much that the book does not keep: an e-mail, an address, a
// photo folded over many lines, a note, two more numbers with their
// parameters, properties of other programs, and the chosen number (the
// mobile) in a group.
std::string Ricca() {
    std::string foto;
    for (int i = 0; i < 240; ++i) foto += "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"[(i * 37 + 11) % 64];
    std::string righe = "PHOTO;ENCODING=b;TYPE=JPEG:" + foto, piegata;
    for (size_t i = 0; i < righe.size(); i += 74) piegata += (i ? "\r\n " : "") + righe.substr(i, 74);
    return "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:ricca-1@example.org\r\nN:Rossi;Mario;;;\r\nFN:Mario Rossi\r\n"
           "TEL;TYPE=HOME,VOICE:06 1234567\r\nTEL;TYPE=WORK,FAX:06 7654321\r\n"
           "item1.TEL;TYPE=CELL:333 1234567\r\nitem1.X-ABLabel:cellulare\r\n"
           "EMAIL;TYPE=INTERNET,HOME:mario.rossi@example.org\r\n"
           "ADR;TYPE=HOME:;;Via Roma 1;Roma;RM;00100;Italia\r\n" +
           piegata +
           "\r\nNOTE:Una nota\\, con una virgola e un accento: così.\r\nX-SKYPE:mario.rossi\r\n"
           "X-ANNIVERSARY:2001-05-12\r\nEND:VCARD\r\n";
}

class Numero : public ModoSync {};

}  // namespace

// Two cards whose records' numbers change here: one that another client made
// with much the book does not keep, and one the sync put from a record.
// Each is put back where it is with the new number in its chosen TEL, and
// nothing else of it changes.
TEST_P(Numero, ACardChangedByNumberOnlyKeepsEveryOtherPropertyAndItsHref) {
    const std::string r = server_->Rubrica(), ricca = r + "ricca.vcf";
    const Rec bianchi{"BIANCHI", "ANNA", "0612"};
    ASSERT_EQ(server_->Metti(ricca, Ricca()), 201);
    Scrivi("KARNELIO.DAT", Disco({bianchi}));
    tmux::Esito primo = Esegui("--sync=" + server_->UrlRubrica());
    ASSERT_EQ(primo.stato, 0) << primo.err;
    ASSERT_EQ(primo.out, "qui: aggiunto ROSSI MARIO 3331234567\nserver: aggiunto BIANCHI ANNA 0612\n");
    const std::string spoglia = HrefDi(r, bianchi, 1);
    const std::set<std::string> href = {ricca, spoglia};
    ASSERT_EQ(Schede(), href);

    const Rec bianchi2{"BIANCHI", "ANNA", "0699"}, rossi2{"ROSSI", "MARIO", "3339999999"};
    Scrivi("KARNELIO.DAT", Disco({bianchi2, rossi2}));
    struct Caso {
        std::string href, da, a, prima;
    } casi[] = {
        {ricca, "333 1234567", "3339999999", server_->Chiedi("GET", ricca).corpo},
        {spoglia, "TEL:0612", "TEL:0699", server_->Chiedi("GET", spoglia).corpo},
    };
    const std::multiset<std::string> righe = {"server: cambiato BIANCHI ANNA 0612 in BIANCHI ANNA 0699",
                                              "server: cambiato ROSSI MARIO 3331234567 in ROSSI MARIO 3339999999"};
    const std::string libro = Leggi("KARNELIO.DAT"), stato = Leggi("KARNELIO.STATO"), elenco = Elenco();
    tmux::Esito prova = Esegui("--sync=" + server_->UrlRubrica() + " --dry-run");
    EXPECT_EQ(prova.stato, 0) << prova.err;
    EXPECT_EQ(Righe(prova.out), righe);
    EXPECT_NE(prova.err.find("prova, nulla scritto: 0 aggiunti al server, 2 cambiati sul server, 0 tolti dal server"),
              std::string::npos)
        << prova.err;
    EXPECT_EQ(Elenco(), elenco);
    EXPECT_EQ(Leggi("KARNELIO.DAT"), libro);
    EXPECT_EQ(Leggi("KARNELIO.STATO"), stato);

    tmux::Esito s = Esegui("--sync=" + server_->UrlRubrica());
    EXPECT_EQ(s.stato, 0) << s.err;
    EXPECT_EQ(Righe(s.out), righe);
    EXPECT_NE(s.err.find("karnelio: 0 aggiunti al server, 2 cambiati sul server, 0 tolti dal server, 0 aggiunti qui, "
                         "0 cambiati qui, 0 tolti qui, 0 conflitti, 0 invariati\n"),
              std::string::npos)
        << s.err;
    EXPECT_EQ(Schede(), href) << "each card put back where it was, none deleted or added";
    for (const Caso &c : casi) {
        SCOPED_TRACE(c.href);
        std::string atteso = c.prima;
        size_t i = atteso.find(c.da);
        ASSERT_NE(i, std::string::npos) << atteso;
        ASSERT_EQ(atteso.find(c.da, i + 1), std::string::npos) << atteso;
        atteso.replace(i, c.da.size(), c.a);
        const std::string dopo = server_->Chiedi("GET", c.href).corpo;
        if (GetParam() == carddav::XANDIKOS) EXPECT_EQ(dopo, atteso);
        else EXPECT_EQ(Proprieta(dopo), Proprieta(atteso)) << dopo;
    }
    EXPECT_EQ(Leggi("KARNELIO.DAT"), libro) << "nothing changes here";
    // The new records are the cards' pairs now: a run again has nothing to do.
    std::set<std::pair<std::string, std::string>> coppie, attese = {{ricca, Disco(rossi2)}, {spoglia, Disco(bianchi2)}};
    for (const auto &c : StatoLetto(Leggi("KARNELIO.STATO"))) coppie.insert({c[0], c[2]});
    EXPECT_EQ(coppie, attese);
    const std::string dopo = Elenco();
    tmux::Esito ancora = Esegui("--sync=" + server_->UrlRubrica());
    EXPECT_EQ(ancora.stato, 0) << ancora.err;
    EXPECT_EQ(ancora.out, "");
    EXPECT_EQ(Elenco(), dopo);
    EXPECT_EQ(Leggi("KARNELIO.DAT"), libro);
}

// The number changed here while the card changed on the server: both sides
// changed the contact, so the server's version wins and the book's is kept
// in KARNELIO.CONFLITTI; the card is not written.
TEST_P(Numero, ANumberChangedHereOfACardChangedThereIsAConflictTheServerWins) {
    const std::string r = server_->Rubrica(), ricca = r + "ricca.vcf";
    ASSERT_EQ(server_->Metti(ricca, Ricca()), 201);
    ASSERT_EQ(Esegui("--sync=" + server_->UrlRubrica()).stato, 0);
    ASSERT_EQ(Leggi("KARNELIO.DAT"), Disco({{"ROSSI", "MARIO", "3331234567"}}));
    // There: the mobile changed by another client; here: the number changed otherwise.
    std::string t = server_->Chiedi("GET", ricca).corpo;
    size_t i = t.find("333 1234567");
    ASSERT_NE(i, std::string::npos) << t;
    ASSERT_EQ(server_->Metti(ricca, t.replace(i, 11, "333 7777777")) / 100, 2);
    const std::string servita = server_->Chiedi("GET", ricca).corpo;
    Scrivi("KARNELIO.DAT", Disco({{"ROSSI", "MARIO", "3339999999"}}));
    tmux::Esito s = Esegui("--sync=" + server_->UrlRubrica());
    EXPECT_EQ(s.stato, 0) << s.err;
    EXPECT_EQ(s.out, "conflitto: ROSSI MARIO 3339999999; vince ROSSI MARIO 3337777777 del server, l'altro in "
                     "KARNELIO.CONFLITTI\n");
    EXPECT_EQ(Leggi("KARNELIO.DAT"), Disco({{"ROSSI", "MARIO", "3337777777"}}));
    EXPECT_EQ(server_->Chiedi("GET", ricca).corpo, servita);
    const std::string perso = Leggi("KARNELIO.CONFLITTI");
    EXPECT_NE(perso.find("TEL:3339999999\r\n"), std::string::npos) << perso;
    tmux::Esito ancora = Esegui("--sync=" + server_->UrlRubrica());
    EXPECT_EQ(ancora.stato, 0) << ancora.err;
    EXPECT_EQ(ancora.out, "");
    EXPECT_EQ(server_->Chiedi("GET", ricca).corpo, servita);
}

INSTANTIATE_TEST_SUITE_P(Server, Numero, ::testing::Values(carddav::RADICALE, carddav::XANDIKOS),
                         [](const auto &i) { return std::string(carddav::NomeTipo(i.param)); });
