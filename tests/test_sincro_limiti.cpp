// The sync bounded whatever a server sends, run through the real binary
// (its shipped bounds, its own memory measured): answers the fault proxy
// makes itself or rewrites, in front of a real Radicale or Xandikos. An
// answer past a bound, or holding a DTD, is refused in one Italian line,
// in little memory, read once; a card past 16 MiB is skipped, the rest synced.
#include <poll.h>
#include <sys/socket.h>

#include <regex>

#include "proxy_dav.h"
#include "sincro_modo.h"
#include "sincro/sincro.h"

namespace {

using carddav::Proxy;

// The memory any sync may take, whatever it is sent (AddressSanitizer's
// own, its shadow and the freed memory it holds back, aside).
constexpr long TETTO_KB = tmux::SANITIZZATO ? 4096 * 1024 : 256 * 1024;

// An answer sent in chunks, as a server that does not know its length does.
struct Fiume {
    int fd;
    int ok = 1;
    explicit Fiume(int f) : fd(f) {
        Manda("HTTP/1.1 207 Multi-Status\r\nContent-Type: application/xml; charset=utf-8\r\n"
              "Transfer-Encoding: chunked\r\n\r\n");
    }
    void Manda(const std::string &s) {
        for (size_t i = 0; ok && i < s.size();) {
            ssize_t n = send(fd, s.data() + i, s.size() - i, MSG_NOSIGNAL);
            if (n <= 0) ok = 0;
            else i += static_cast<size_t>(n);
        }
    }
    void Pezzo(const std::string &s) {
        char n[20];
        snprintf(n, sizeof n, "%zx\r\n", s.size());
        Manda(n + s + "\r\n");
    }
    // unita repeated until about byte bytes went, or the client stopped reading.
    void Ripeti(const std::string &unita, size_t byte) {
        std::string blocco;
        while (blocco.size() < (size_t(1) << 20)) blocco += unita;
        for (size_t dati = 0; ok && dati < byte; dati += blocco.size()) Pezzo(blocco);
    }
    void Fine() { Manda("0\r\n\r\n"); }
};

const char APRE[] = "<?xml version=\"1.0\"?>\n";
const char MULTI[] = "<D:multistatus xmlns:D=\"DAV:\" xmlns:C=\"urn:ietf:params:xml:ns:carddav\">";

// Entities that would grow a thousand million times, one that would grow a
// 60 KB answer to hundreds of MB, and one that would read a file.
std::string Risate() {
    std::string d = "<!DOCTYPE m [<!ENTITY l0 \"ah\">";
    for (int i = 1; i < 10; ++i) {
        d += "<!ENTITY l" + std::to_string(i) + " \"";
        for (int k = 0; k < 10; ++k) d += "&l" + std::to_string(i - 1) + ";";
        d += "\">";
    }
    return APRE + d + "]>" + MULTI + "<D:response><D:href>&l9;</D:href></D:response></D:multistatus>";
}

std::string Grande() {
    std::string rif;
    for (int i = 0; i < 10000; ++i) rif += "&a;";
    return APRE + std::string("<!DOCTYPE m [<!ENTITY a \"") + std::string(30000, 'x') + "\">]>" + MULTI +
           "<D:response><D:href>" + rif + "</D:href></D:response></D:multistatus>";
}

std::string Esterna() {
    return APRE + std::string("<!DOCTYPE m [<!ENTITY e SYSTEM \"file:///etc/passwd\">]>") + MULTI +
           "<D:response><D:href>&e;</D:href></D:response></D:multistatus>";
}

const size_t GIGA = size_t(1) << 30;

struct Risposta {
    const char *nome;
    std::function<void(Fiume &)> manda;
    const char *detto;   // what the one line tells
};

const Risposta RISPOSTE[] = {
    {"billion laughs", [](Fiume &f) { f.Pezzo(Risate()), f.Fine(); }, "DTD"},
    {"one large entity", [](Fiume &f) { f.Pezzo(Grande()), f.Fine(); }, "DTD"},
    {"an external entity", [](Fiume &f) { f.Pezzo(Esterna()), f.Fine(); }, "DTD"},
    {"a 3 GB href",
     [](Fiume &f) {
         f.Pezzo(APRE + std::string(MULTI) + "<D:response><D:href>/");
         f.Ripeti("x", 3 * GIGA);
     },
     "oltre 8192 byte"},
    {"3 GB of responses",
     [](Fiume &f) {
         f.Pezzo(APRE + std::string(MULTI));
         f.Ripeti("<D:response><D:href>/a/b.vcf</D:href><D:propstat><D:prop><D:getetag>\"1\"</D:getetag></D:prop>"
                  "<D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>",
                  3 * GIGA);
     },
     "supera i 64 MiB"},
    {"a 3 GB attribute",
     [](Fiume &f) {
         f.Pezzo(APRE + std::string(MULTI) + "<D:response a=\"");
         f.Ripeti("x", 3 * GIGA);
     },
     "non leggibile"},
    {"a 3 GB comment",
     [](Fiume &f) {
         f.Pezzo(APRE + std::string(MULTI) + "<!--");
         f.Ripeti("x", 3 * GIGA);
     },
     "non leggibile"},
    {"3 GB between elements",
     [](Fiume &f) {
         f.Pezzo(APRE + std::string(MULTI) + "<D:response>");
         f.Ripeti(" ", 3 * GIGA);
         f.Fine();
     },
     "non leggibile"},
    {"not XML", [](Fiume &f) { f.Pezzo("<D:multistatus xmlns:D=\"DAV:\"><D:response>"), f.Fine(); }, "non leggibile"},
};

class ModoLimiti : public ModoSync {
protected:
    std::unique_ptr<Proxy> proxy_;
    void SetUp() override {
        ModoSync::SetUp();
        if (HasFatalFailure()) return;
        proxy_ = std::make_unique<Proxy>(server_->Porta());
        ASSERT_GT(proxy_->Porta(), 0);
        carddav::Scrivi(cartella_ / NOME_OPT, FileOpzioni(1, PREDEFINITA));
    }
    void TearDown() override {
        proxy_.reset();
        ModoSync::TearDown();
    }
    tmux::Esito Sincro(int limite_ms = 60000) const {
        return Esegui("--sync=" + carddav::UrlDietro(*server_, *proxy_), Server::PAROLA, "", limite_ms);
    }
};

int UnaRiga(const std::string &s) { return !s.empty() && s.find('\n') == s.size() - 1; }

// Every line the program's own, none of libxml2's.
int Nostre(const std::string &err) {
    std::istringstream in(err);
    for (std::string riga; std::getline(in, riga);)
        if (riga.rfind("karnelio: ", 0) != 0) return 0;
    return 1;
}

}  // namespace

TEST_P(ModoLimiti, AnAnswerPastItsBoundsOrHoldingADtdIsRefusedInOneLineInLittleMemoryAndAskedOnce) {
    Scrivi(NOME_DATI, Disco({{"ROSSI", "ANNA", "0611"}}));
    const std::string libro = Leggi(NOME_DATI);
    for (const Risposta &r : RISPOSTE) {
        SCOPED_TRACE(r.nome);
        int elenchi = 0;   // listings asked
        proxy_->Mente([&r, &elenchi](Proxy::Scambio &s, int fd) {
            elenchi += s.risposta.empty() && s.metodo == "PROPFIND" && s.testa.find("Depth: 1") != std::string::npos;
            if (s.metodo != "REPORT" || !s.risposta.empty()) return 0;
            Fiume f(fd);
            r.manda(f);
            return 1;
        });
        proxy_->Azzera();
        auto inizio = std::chrono::steady_clock::now();
        tmux::Esito e = Sincro();
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - inizio).count();
        EXPECT_EQ(e.stato, 1) << e.err;
        EXPECT_TRUE(UnaRiga(e.err)) << e.err;
        EXPECT_NE(e.err.find(r.detto), std::string::npos) << e.err;
        EXPECT_EQ(e.err.find("karnelio: "), 0u) << e.err;
        EXPECT_EQ(e.out, "");
        EXPECT_LT(e.kb, TETTO_KB);
        EXPECT_LT(s, 30.0);
        // The answer not asked for again, by a listing either.
        EXPECT_EQ(proxy_->Conti()["REPORT"], 1);
        EXPECT_EQ(elenchi, 0);
        EXPECT_EQ(Leggi(NOME_DATI), libro);
    }
}

namespace {

// The answer to a multiget with the card at href grown to n bytes, a
// photo put before its END.
std::string Gonfiata(const std::string &risposta, const std::string &href, size_t n) {
    std::string corpo = Proxy::CorpoDi(risposta);
    size_t h = corpo.find(href + "<");
    size_t fine = h == std::string::npos ? h : corpo.find("END:VCARD", h);
    if (fine == std::string::npos) return risposta;
    corpo.insert(fine, "PHOTO;ENCODING=b;TYPE=JPEG:" + std::string(n, 'A') + "\r\n");
    return Proxy::Fatta(207, corpo);
}

}  // namespace

TEST_P(ModoLimiti, ACardPastSixteenMebibytesIsSkippedWithOneLineTheRestSyncsAndItIsNeverReadAsGone) {
    const std::string r = server_->Rubrica();
    ASSERT_EQ(server_->Metti(r + "a.vcf", Scheda("Alfa;Ugo;;;", "0611")), 201);
    ASSERT_EQ(server_->Metti(r + "b.vcf", Scheda("Beta;Ugo;;;", "0622")), 201);
    ASSERT_EQ(server_->Metti(r + "c.vcf", Scheda("Gamma;Ugo;;;", "0633")), 201);
    std::string grande;
    proxy_->Mente([&grande](Proxy::Scambio &s, int) {
        if (!s.risposta.empty() && !grande.empty() && s.corpo.find("addressbook-multiget") != std::string::npos)
            s.risposta = Gonfiata(s.risposta, grande, 50u << 20);
        return 0;
    });
    const std::regex saltato("qui: saltato (\\S+): scheda di ([0-9]+) byte, oltre i 16 MiB");
    auto Saltata = [&](const tmux::Esito &e, const std::string &href) {
        std::smatch m;
        int righe = 0;
        std::istringstream in(e.out);
        for (std::string riga; std::getline(in, riga);)
            if (std::regex_search(riga, m, saltato)) {
                ++righe;
                EXPECT_EQ(m[1].str(), href);
                EXPECT_GE(std::stoul(m[2].str()), 50ul << 20);
            }
        EXPECT_EQ(righe, 1) << e.out;
    };

    // A first sync: the two others come, the large one is told.
    grande = r + "b.vcf";
    tmux::Esito e = Sincro();
    EXPECT_EQ(e.stato, 1) << e.out << e.err;
    EXPECT_TRUE(Nostre(e.err)) << e.err;
    Saltata(e, grande);
    EXPECT_EQ(Righe(e.out).count("qui: aggiunto ALFA UGO 0611"), 1u) << e.out;
    EXPECT_EQ(Righe(e.out).count("qui: aggiunto GAMMA UGO 0633"), 1u) << e.out;
    EXPECT_EQ(e.out.find("BETA"), std::string::npos) << e.out;
    EXPECT_LT(e.kb, TETTO_KB);
    EXPECT_EQ(Leggi(NOME_DATI), Disco({{"ALFA", "UGO", "0611"}, {"GAMMA", "UGO", "0633"}}));

    // A later sync, a paired card changed there and now too large: told,
    // its record kept here, the change taken once it can be read.
    grande = r + "a.vcf";
    std::string nuova = Scheda("Alfa;Ugo;;;", "0611");
    nuova.replace(nuova.find("CELL:0611"), 9, "CELL:0612");
    const long cambiata = server_->Metti(grande, nuova);
    ASSERT_TRUE(cambiata == 201 || cambiata == 204) << cambiata;
    e = Sincro();
    EXPECT_EQ(e.stato, 1) << e.out << e.err;
    EXPECT_TRUE(Nostre(e.err)) << e.err;
    Saltata(e, grande);
    EXPECT_EQ(e.out.find("qui: tolto"), std::string::npos) << e.out;
    EXPECT_EQ(e.out.find("server: tolto"), std::string::npos) << e.out;
    EXPECT_LT(e.kb, TETTO_KB);
    // The one skipped before was never read, so it was asked for again: it now comes.
    EXPECT_EQ(Righe(e.out).count("qui: aggiunto BETA UGO 0622"), 1u) << e.out;
    EXPECT_EQ(Leggi(NOME_DATI), Disco({{"ALFA", "UGO", "0611"}, {"BETA", "UGO", "0622"}, {"GAMMA", "UGO", "0633"}}));
    EXPECT_EQ(Schede().count(grande), 1u);

    grande.clear();
    e = Sincro();
    EXPECT_EQ(e.stato, 0) << e.out << e.err;
    EXPECT_EQ(Righe(e.out).count("qui: cambiato ALFA UGO 0611 in ALFA UGO 0612"), 1u) << e.out;

    // A record deleted here whose card, unchanged there, is too large to be
    // read: what it holds unknown, the card stays and the record comes back.
    const std::string libro = Leggi(NOME_DATI);
    ASSERT_EQ(libro, Disco({{"ALFA", "UGO", "0612"}, {"BETA", "UGO", "0622"}, {"GAMMA", "UGO", "0633"}}));
    Scrivi(NOME_DATI, Disco({{"ALFA", "UGO", "0612"}, {"BETA", "UGO", "0622"}}));
    grande = r + "c.vcf";
    e = Sincro();
    EXPECT_EQ(e.stato, 1) << e.out << e.err;
    EXPECT_EQ(e.out, "qui: rimesso GAMMA UGO 0633: la sua scheda sul server ha dati che karnelio non tiene\n");
    EXPECT_EQ(Schede().count(grande), 1u);
    EXPECT_EQ(Leggi(NOME_DATI), libro);
}

// Cards each within the bound but more together than one answer may hold:
// asked for fewer at a time, all of them come.
TEST_P(ModoLimiti, CardsTooLargeForOneAnswerTogetherComeInSmallerBatches) {
    const std::string r = server_->Rubrica();
    std::vector<Rec> tutti;
    for (int i = 0; i < 5; ++i) {
        const std::string n = "Nome" + std::string(1, static_cast<char>('A' + i));
        ASSERT_EQ(server_->Metti(r + n + ".vcf", Scheda(n + ";Ugo;;;", "061" + std::to_string(i))), 201);
        tutti.push_back({"NOME" + std::string(1, static_cast<char>('A' + i)), "UGO", "061" + std::to_string(i)});
    }
    int multiget = 0;
    proxy_->Mente([&](Proxy::Scambio &s, int) {
        if (s.risposta.empty() || s.corpo.find("addressbook-multiget") == std::string::npos) return 0;
        ++multiget;
        for (int i = 0; i < 5; ++i)
            s.risposta = Gonfiata(s.risposta, r + "Nome" + std::string(1, static_cast<char>('A' + i)) + ".vcf", 15u << 20);
        return 0;
    });
    tmux::Esito e = Sincro();
    EXPECT_EQ(e.stato, 0) << e.out << e.err;
    EXPECT_TRUE(Nostre(e.err)) << e.err;
    EXPECT_EQ(Leggi(NOME_DATI), Disco(tutti));
    EXPECT_GT(multiget, 1);
}

// A multiget answer of 2.5 GB, its one card past the bound: read as it
// comes, the card told by its size and skipped, in little memory, asked once.
TEST_P(ModoLimiti, AMultiGigabyteCardIsReadAsItComesAndSkippedInLittleMemory) {
    const std::string href = server_->Rubrica() + "b.vcf";
    ASSERT_EQ(server_->Metti(href, Scheda("Beta;Ugo;;;", "0622")), 201);
    const size_t n = 5 * GIGA / 2;
    int multiget = 0;
    proxy_->Mente([&](Proxy::Scambio &s, int fd) {
        if (!s.risposta.empty() || s.corpo.find("addressbook-multiget") == std::string::npos) return 0;
        ++multiget;
        Fiume f(fd);
        f.Pezzo(APRE + std::string(MULTI) + "<D:response><D:href>" + href +
                "</D:href><D:propstat><D:prop><D:getetag>\"1\"</D:getetag><C:address-data>BEGIN:VCARD\r\nPHOTO:");
        f.Ripeti("A", n);
        f.Pezzo("\r\nEND:VCARD\r\n</C:address-data></D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat>"
                "</D:response></D:multistatus>");
        f.Fine();
        return 1;
    });
    tmux::Esito e = Sincro(120000);
    EXPECT_EQ(e.stato, 1) << e.out << e.err;
    EXPECT_NE(e.out.find("qui: saltato " + href + ": scheda di "), std::string::npos) << e.out;
    EXPECT_TRUE(Nostre(e.err)) << e.err;
    EXPECT_LT(e.kb, TETTO_KB);
    EXPECT_EQ(multiget, 1);
}

// Under make crash-check: the wait the program ships with (no test
// shortens a child's), against a server that takes the request and never
// answers. Given up within it, told, and the book free again at once.
TEST_P(ModoLimiti, TheShippedWaitGivesUpASilentServerAndFreesTheBook) {
    if (Giri(0) == 0) GTEST_SKIP() << "30 s: under make crash-check";
    Scrivi(NOME_DATI, Disco({{"ROSSI", "ANNA", "0611"}}));
    std::atomic<int> muto{1};
    proxy_->Mente([&muto](Proxy::Scambio &s, int fd) {
        if (!muto || s.metodo != "REPORT" || !s.risposta.empty()) return 0;
        // Held until the client lets go (or 90 s, so that the test ends).
        for (int i = 0; i < 900; ++i) {
            pollfd p{fd, POLLIN, 0};
            char c[4096];
            if (poll(&p, 1, 100) > 0 && recv(fd, c, sizeof c, 0) <= 0) break;
        }
        return 1;
    });
    auto inizio = std::chrono::steady_clock::now();
    tmux::Esito e = Sincro(120000);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - inizio).count();
    EXPECT_EQ(e.stato, 1) << e.err;
    EXPECT_NE(e.err.find("il server non risponde da 30 s (REPORT "), std::string::npos) << e.err;
    EXPECT_TRUE(UnaRiga(e.err)) << e.err;
    // libcurl judges progress over its last five seconds.
    EXPECT_GE(s, 29.0);
    EXPECT_LT(s, 30 + 5 + 10.0);
    muto = 0;
    e = Sincro();
    EXPECT_EQ(e.stato, 0) << e.err;
}

INSTANTIATE_TEST_SUITE_P(Server, ModoLimiti, ::testing::Values(carddav::RADICALE, carddav::XANDIKOS),
                         [](const auto &i) { return std::string(carddav::NomeTipo(i.param)); });
