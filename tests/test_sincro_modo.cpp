// karnelio --sync run as a user runs it, against servers of the tests' own:
// what a first sync would change on each side, told, and done.
#include <gtest/gtest.h>

#include "archivio.h"
#include "scambio/scambio.h"
#include "impostazioni.h"
#include "server_carddav.h"
#include "tmux.h"

namespace {

using carddav::Server;

std::string Scheda(const std::string &n, const std::string &tel) {
    return "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:" + n + tel + "\r\nN:" + n + "\r\nFN:x\r\nTEL;TYPE=CELL:" + tel +
           "\r\nEMAIL:x@example.org\r\nEND:VCARD\r\n";
}

class ModoSync : public ::testing::TestWithParam<carddav::Tipo> {
protected:
    std::filesystem::path cartella_;
    std::unique_ptr<Server> server_;
    void SetUp() override {
        char modello[] = "/tmp/karnelio-sync-XXXXXX";
        ASSERT_NE(mkdtemp(modello), nullptr);
        cartella_ = modello;
        server_ = std::make_unique<Server>(GetParam());
        ASSERT_EQ(server_->Avvia(), "");
    }
    void TearDown() override {
        server_.reset();
        std::error_code ec;
        std::filesystem::remove_all(cartella_, ec);
    }
    void Scrivi(const std::string &nome, const std::string &s) const { carddav::Scrivi(cartella_ / nome, s); }
    std::string Leggi(const std::string &nome) const { return carddav::LeggiTutto(cartella_ / nome); }
    // The program with args here, the book's password on 3, the server's on 4.
    tmux::Esito Esegui(const std::string &args, const std::string &parola = Server::PAROLA) const {
        Scrivi("parola", Minuscola(PREDEFINITA) + "\n");
        Scrivi("server", parola + "\n");
        return tmux::Esegui({"sh", "-c", tmux::Quota(KARNELIO_BIN) + " " + args +
                                             " --password-fd=3 --server-password-fd=4 3<parola 4<server"},
                            cartella_.string());
    }
    std::string Elenco() const { return server_->Chiedi("PROPFIND", server_->Rubrica(), "", {"Depth: 1"}).corpo; }
};

}  // namespace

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
    EXPECT_NE(ancora.err.find("karnelio: 0 da aggiungere al server, 0 da aggiungere qui, 4 già su entrambi"),
              std::string::npos)
        << ancora.err;
    EXPECT_EQ(Leggi("KARNELIO.DAT"), atteso);
    EXPECT_FALSE(std::filesystem::exists(cartella_ / "KARNELIO.SCHEDE"));
}

// The href the sync puts a record at: the export's UID of its bytes and its
// place among identical records.
std::string HrefDi(const std::string &rubrica, const Rec &r, long n) {
    std::string b = Disco(r);
    char uid[40];
    return rubrica + std::string(uid, UidDi(reinterpret_cast<const unsigned char *>(b.data()), n, uid)) + ".vcf";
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
    EXPECT_NE(ancora.err.find("0 da aggiungere al server, 0 da aggiungere qui, 4 già su entrambi"), std::string::npos)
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
    tmux::Esito e = Esegui("--sync=" + server_->UrlRubrica());
    EXPECT_EQ(e.stato, 1) << e.err;
    EXPECT_NE(e.err.find("karnelio: server: non aggiunto BIANCHI ANNA 0612: scheda " + h), std::string::npos) << e.err;
    EXPECT_NE(e.err.find("karnelio: 1 record non aggiunti al server"), std::string::npos) << e.err;
    EXPECT_EQ(server_->Chiedi("GET", h).corpo, prima);
    // The rest is done: Verdi went, Gialli came.
    EXPECT_EQ(server_->Chiedi("GET", HrefDi(r, {"VERDI", "LUCA", "0613"}, 1)).codice, 200);
    EXPECT_EQ(Leggi("KARNELIO.DAT"),
              Disco({{"BIANCHI", "ANNA", "0612"}, {"GIALLI", "UGO", "0999"}, {"VERDI", "LUCA", "0613"}}));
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
