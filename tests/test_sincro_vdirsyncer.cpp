// karnelio --sync and vdirsyncer (Debian's) as two clients of one address
// book on a server of the tests' own: what one changes reaches the other
// through the server, and what neither changed stays as it was.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>

#include "archivio.h"
#include "impostazioni.h"
#include "server_carddav.h"
#include "tmux.h"

namespace {

using carddav::Server;

class SyncVdirsyncer : public ::testing::TestWithParam<carddav::Tipo> {
protected:
    std::filesystem::path cartella_;
    std::unique_ptr<Server> server_;
    std::unique_ptr<carddav::Vdirsyncer> vdir_;
    void SetUp() override {
        ASSERT_NE(carddav::Comando("vdirsyncer"), "") << "vdirsyncer not found (make deps installs it)";
        char modello[] = "/tmp/karnelio-vdir-XXXXXX";
        ASSERT_NE(mkdtemp(modello), nullptr);
        cartella_ = modello;
        std::filesystem::create_directory(cartella_ / "libro");
        server_ = std::make_unique<Server>(GetParam());
        ASSERT_EQ(server_->Avvia(), "");
        vdir_ = std::make_unique<carddav::Vdirsyncer>(*server_, cartella_ / "vdirsyncer");
    }
    void TearDown() override {
        server_.reset();
        std::error_code ec;
        std::filesystem::remove_all(cartella_, ec);
    }
    void Scrivi(const std::string &nome, const std::string &s) const { carddav::Scrivi(cartella_ / "libro" / nome, s); }
    std::string Leggi(const std::string &nome) const { return carddav::LeggiTutto(cartella_ / "libro" / nome); }
    // karnelio --sync of the book here, the passwords on 3 and 4.
    tmux::Esito Sincronizza() const {
        Scrivi("parola", Minuscola(PREDEFINITA) + "\n");
        Scrivi("server", std::string(Server::PAROLA) + "\n");
        return tmux::Esegui({"sh", "-c", tmux::Quota(KARNELIO_BIN) + " --sync=" + server_->UrlRubrica() +
                                             " --password-fd=3 --server-password-fd=4 3<parola 4<server"},
                            (cartella_ / "libro").string());
    }
    // vdirsyncer's folder: each file's name and text.
    std::map<std::string, std::string> Cartella() const {
        std::map<std::string, std::string> v;
        for (const auto &e : std::filesystem::directory_iterator(vdir_->Cartella()))
            v[e.path().filename().string()] = carddav::LeggiTutto(e.path());
        return v;
    }
    // The one file of vdirsyncer's folder that holds testo, its lines ended
    // by LF ("" when none or several): vdirsyncer writes them so whatever
    // the server sent.
    std::string FileCon(const std::string &testo) const {
        std::string trovato;
        int quanti = 0;
        for (auto [nome, t] : Cartella()) {
            std::erase(t, '\r');
            if (t.find(testo) != std::string::npos) trovato = nome, ++quanti;
        }
        return quanti == 1 ? trovato : "";
    }
    // The folder as a failure shows it.
    std::string Mostra() const {
        std::string s;
        for (const auto &[nome, t] : Cartella()) s += "== " + nome + "\n" + t;
        return s;
    }
    void Vdirsyncer(const char *comando) const {
        int stato = vdir_->Esegui(comando);
        ASSERT_EQ(stato, 0) << "vdirsyncer " << comando << ":\n" << vdir_->Registro();
    }
};

// The report's lines in any order.
std::multiset<std::string> Righe(const std::string &s) {
    std::multiset<std::string> v;
    std::istringstream in(s);
    for (std::string r; std::getline(in, r);) v.insert(r);
    return v;
}

// A card as a phone keeps it: more than the book stores.
const std::string NERI = "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:neri-paola\r\nN:Neri;Paola;;;\r\nFN:Paola Neri\r\n"
                         "TEL;TYPE=CELL:0801\r\nTEL;TYPE=WORK:0805\r\nEMAIL;TYPE=INTERNET:paola@example.org\r\n"
                         "ADR;TYPE=HOME:;;Via Roma 1;Bari;;70100;Italia\r\nNOTE:vista a Bari\r\nEND:VCARD\r\n";

}  // namespace

TEST_P(SyncVdirsyncer, WhatVdirsyncerChangesAddsAndDeletesComesIntoTheBook) {
    Scrivi("KARNELIO.DAT", Disco({{"BIANCHI", "ANNA", "0612"}, {"VERDI", "LUCA", "0613"}}));
    ASSERT_EQ(server_->Metti(server_->Rubrica() + "neri.vcf", NERI), 201);
    tmux::Esito e = Sincronizza();
    ASSERT_EQ(e.stato, 0) << e.err;
    ASSERT_NO_FATAL_FAILURE(Vdirsyncer("discover"));
    ASSERT_NO_FATAL_FAILURE(Vdirsyncer("sync"));
    ASSERT_EQ(Cartella().size(), 3u);

    // In vdirsyncer's folder: Neri's number changed, Verdi's card deleted,
    // a card added; then up to the server.
    const std::string neri = FileCon("Neri"), verdi = FileCon(":0613\n");
    ASSERT_NE(neri, "");
    ASSERT_NE(verdi, "") << Mostra();
    std::string t = Cartella()[neri];
    size_t i = t.find(":0801");
    ASSERT_NE(i, std::string::npos) << t;
    carddav::Scrivi(vdir_->Cartella() / neri, t.replace(i, 5, ":0802"));
    std::filesystem::remove(vdir_->Cartella() / verdi);
    carddav::Scrivi(vdir_->Cartella() / "gialli.vcf",
                    "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:gialli-ugo\r\nN:Gialli;Ugo;;;\r\nFN:Ugo Gialli\r\n"
                    "TEL:0901\r\nEND:VCARD\r\n");
    ASSERT_NO_FATAL_FAILURE(Vdirsyncer("sync"));

    tmux::Esito s = Sincronizza();
    EXPECT_EQ(s.stato, 0) << s.err;
    EXPECT_EQ(Righe(s.out), (std::multiset<std::string>{"qui: cambiato NERI PAOLA 0801 in NERI PAOLA 0802",
                                                        "qui: tolto VERDI LUCA 0613", "qui: aggiunto GIALLI UGO 0901"}));
    const std::string atteso = Disco({{"BIANCHI", "ANNA", "0612"}, {"GIALLI", "UGO", "0901"}, {"NERI", "PAOLA", "0802"}});
    EXPECT_EQ(Leggi("KARNELIO.DAT"), atteso);
    // Nothing left to take on either side.
    const std::map<std::string, std::string> prima = Cartella();
    tmux::Esito ancora = Sincronizza();
    EXPECT_EQ(ancora.stato, 0) << ancora.err;
    EXPECT_EQ(ancora.out, "");
    EXPECT_EQ(Leggi("KARNELIO.DAT"), atteso);
    ASSERT_NO_FATAL_FAILURE(Vdirsyncer("sync"));
    EXPECT_EQ(Cartella(), prima);
}

TEST_P(SyncVdirsyncer, WhatTheBookChangesReachesVdirsyncersFolderAndTheRestStaysAsItWas) {
    Scrivi("KARNELIO.DAT", Disco({{"BIANCHI", "ANNA", "0612"}, {"VERDI", "LUCA", "0613"}}));
    ASSERT_EQ(server_->Metti(server_->Rubrica() + "neri.vcf", NERI), 201);
    ASSERT_EQ(Sincronizza().stato, 0);
    ASSERT_NO_FATAL_FAILURE(Vdirsyncer("discover"));
    ASSERT_NO_FATAL_FAILURE(Vdirsyncer("sync"));
    const std::map<std::string, std::string> prima = Cartella();
    const std::string neri = FileCon("Neri"), bianchi = FileCon(":0612\n");
    ASSERT_NE(neri, "");
    ASSERT_NE(bianchi, "") << Mostra();

    // Here: Verdi deleted, Zeta added.
    Scrivi("KARNELIO.DAT", Disco({{"BIANCHI", "ANNA", "0612"}, {"NERI", "PAOLA", "0801"}, {"ZETA", "ZOE", "0999"}}));
    tmux::Esito s = Sincronizza();
    EXPECT_EQ(s.stato, 0) << s.err;
    EXPECT_EQ(Righe(s.out), (std::multiset<std::string>{"server: tolto VERDI LUCA 0613", "server: aggiunto ZETA ZOE 0999"}));
    ASSERT_NO_FATAL_FAILURE(Vdirsyncer("sync"));
    std::map<std::string, std::string> dopo = Cartella();
    EXPECT_EQ(FileCon(":0613\n"), "") << "Verdi's card went";
    const std::string zeta = FileCon(":0999\n");
    ASSERT_NE(zeta, "") << "Zeta's card came";
    EXPECT_NE(dopo[zeta].find("ZETA"), std::string::npos) << dopo[zeta];
    // The cards the sync did not change, byte for byte: Neri's e-mail,
    // address, note and second number kept.
    EXPECT_EQ(dopo[neri], prima.at(neri));
    EXPECT_EQ(dopo[bianchi], prima.at(bianchi));
    EXPECT_EQ(dopo.size(), 3u);

    // Here: Bianchi's number changed; vdirsyncer's folder ends with her new
    // number and not the old one, and the rest as it was.
    Scrivi("KARNELIO.DAT", Disco({{"BIANCHI", "ANNA", "0622"}, {"NERI", "PAOLA", "0801"}, {"ZETA", "ZOE", "0999"}}));
    tmux::Esito n = Sincronizza();
    EXPECT_EQ(n.stato, 0) << n.err;
    ASSERT_NO_FATAL_FAILURE(Vdirsyncer("sync"));
    std::map<std::string, std::string> ultima = Cartella();
    EXPECT_EQ(FileCon(":0612\n"), "");
    const std::string nuova = FileCon(":0622\n");
    ASSERT_NE(nuova, "");
    EXPECT_NE(ultima[nuova].find("BIANCHI"), std::string::npos) << ultima[nuova];
    EXPECT_EQ(ultima[neri], prima.at(neri));
    EXPECT_EQ(ultima[zeta], dopo[zeta]);
    EXPECT_EQ(ultima.size(), 3u);
    // And the book as it was left here.
    tmux::Esito ancora = Sincronizza();
    EXPECT_EQ(ancora.stato, 0) << ancora.err;
    EXPECT_EQ(ancora.out, "");
    EXPECT_EQ(Leggi("KARNELIO.DAT"),
              Disco({{"BIANCHI", "ANNA", "0622"}, {"NERI", "PAOLA", "0801"}, {"ZETA", "ZOE", "0999"}}));
}

INSTANTIATE_TEST_SUITE_P(Server, SyncVdirsyncer, ::testing::Values(carddav::RADICALE, carddav::XANDIKOS),
                         [](const auto &i) { return std::string(carddav::NomeTipo(i.param)); });
