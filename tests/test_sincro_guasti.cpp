// Whole syncs against a server that fails: a real Radicale or Xandikos
// behind the fault proxy, which answers one chosen request with 412, 500 or
// 507, or stops answering from it on. The sync runs in-process, as Riga runs
// it once the book's password is given, so that its wait can be shortened.
// Each failure must be told (exit 1, a line with the reason), leave each
// side as before or as after, and the same sync run again with the proxy
// healthy must end in exactly the books an uninterrupted sync gives.
#include <gtest/gtest.h>
#include <unistd.h>

#include <strings.h>

#include <filesystem>
#include <map>
#include <set>

#include "archivio.h"
#include "core/avvio.h"
#include "core/globali.h"
#include "impostazioni.h"
#include "modi/modi.h"
#include "proxy_dav.h"
#include "scambio/scambio.h"
#include "server_carddav.h"
#include "settings/extra.h"
#include "sincro/sincro.h"
#include "store/disco.h"
#include "store/guasti.h"

namespace {

namespace fs = std::filesystem;
using carddav::Proxy;
using carddav::Server;

std::string Scheda(const std::string &uid, const std::string &n, const std::string &tel) {
    return "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:" + uid + "\r\nN:" + n + "\r\nFN:x\r\nTEL;TYPE=CELL:" + tel +
           "\r\nEMAIL:" + uid + "@example.org\r\nEND:VCARD\r\n";
}

struct Esito {
    int stato;
    std::string out, err;
};

// The sync of the current directory's book with url, in-process.
// The server's address book reached through the proxy, with the user
// where the server asks for one.
std::string UrlDietro(const Server &s, const Proxy &p) {
    return std::string(s.tipo() == carddav::RADICALE ? "http://anna@127.0.0.1:" : "http://127.0.0.1:") +
           std::to_string(p.Porta()) + s.Rubrica();
}

Esito Sincro(const std::string &url, const Server &s, GuastoDisco *g = nullptr) {
    AzzeraGlobali();
    EXPECT_EQ(PrendiCartella(), 1);
    ImpostaLimite();
    ImpostaCodici();
    int fd = -1;
    if (s.tipo() == carddav::RADICALE) {
        int p[2];
        EXPECT_EQ(pipe(p), 0);
        const std::string riga = std::string(Server::PAROLA) + "\n";
        EXPECT_EQ(write(p[1], riga.data(), riga.size()), static_cast<ssize_t>(riga.size()));
        close(p[1]);
        fd = p[0];
    }
    // No ~/.netrc of the machine's user may answer for the server.
    const char *casa = getenv("HOME");
    const std::string prima = casa ? casa : "";
    setenv("HOME", std::filesystem::current_path().c_str(), 1);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    DiscoGuasto(g);
    int stato = Sincronizza(url.c_str(), 0, fd);
    DiscoGuasto(nullptr);
    if (casa) setenv("HOME", prima.c_str(), 1);
    else unsetenv("HOME");
    Esito e{stato, testing::internal::GetCapturedStdout(), testing::internal::GetCapturedStderr()};
    if (fd >= 0) close(fd);
    RilasciaBlocchi();
    return e;
}

// A card's lines unfolded, in order: what two servers of a kind that were
// given the same cards serve alike.
std::string Righe(const std::string &v) {
    const std::string u = carddav::Spiegata(v);
    std::multiset<std::string> righe;
    for (size_t i = 0, f; i < u.size(); i = f + 1) {
        f = u.find('\n', i);
        if (f == std::string::npos) f = u.size();
        righe.insert(u.substr(i, f - i));
    }
    std::string r;
    for (const auto &x : righe) r += x + "\n";
    return r;
}

// The collection as the test's own requests see it: href → its card.
std::map<std::string, std::string> Collezione(const Server &s) {
    const std::string r = s.Rubrica(), elenco = s.Chiedi("PROPFIND", r, "", {"Depth: 1"}).corpo;
    std::map<std::string, std::string> c;
    for (size_t i = elenco.find(r); i != std::string::npos; i = elenco.find(r, i + 1)) {
        std::string h = elenco.substr(i, elenco.find('<', i) - i);
        if (h != r) c[h] = Righe(s.Chiedi("GET", h).corpo);
    }
    return c;
}

// The files of a book's directory that a sync may write.
std::map<std::string, std::string> Libro() {
    std::map<std::string, std::string> f;
    for (const char *n : {NOME_DATI, NOME_CONFLITTI, "KARNELIO.SCHEDE"})
        if (fs::exists(n)) f[n] = carddav::LeggiTutto(n);
    return f;
}

// The two books a sync may leave: one side as it was, or as it is after.
template <class M>
std::string OPrimaODopo(const M &ora, const M &prima, const M &dopo) {
    std::set<std::string> chiavi;
    for (const auto *m : {&ora, &prima, &dopo})
        for (const auto &[k, v] : *m) chiavi.insert(k);
    for (const std::string &k : chiavi) {
        auto Di = [&](const M &m) { auto i = m.find(k); return i == m.end() ? std::string("\x01") : i->second; };
        if (Di(ora) != Di(prima) && Di(ora) != Di(dopo)) return k + " is neither as before nor as after";
    }
    return "";
}

const char UNA_SYNC_INVARIATA[] = "0 aggiunti al server, 0 cambiati sul server, 0 tolti dal server, 0 aggiunti qui, 0 cambiati qui, 0 tolti "
                                  "qui, 0 conflitti";

// Where a sync stands when a fault is planted: before a first sync, or
// before a later one with changes on both sides since the first.
enum Fase { PRIMA, SEGUITO };

struct Caso {
    Fase fase;
    const char *metodo, *contiene;   // the request the proxy fails, the n-th of those
    long ennesima;
    int codice;                      // 0: no answer from it on
    const char *detto;               // what the sync's messages tell
};

std::string Nome(const Caso &c) {
    std::string n = std::string(c.fase == PRIMA ? "First" : "Later") + c.metodo + c.contiene + std::to_string(c.ennesima) +
                    "_" + (c.codice ? std::to_string(c.codice) : "silent");
    std::string r;
    for (char ch : n)
        if (isalnum(static_cast<unsigned char>(ch))) r += ch;
    return r;
}

void PrintTo(const Caso &c, std::ostream *o) { *o << Nome(c); }

std::vector<Caso> Casi() {
    struct Dove {
        Fase fase;
        const char *metodo, *contiene;
        long ennesima;
        const char *detto;
    } dove[] = {
        {PRIMA, "PUT", "", 2, "server: non aggiunto ROSSI ANNA 0611: "},
        {PRIMA, "REPORT", "addressbook-multiget", 1, "addressbook-multiget"},
        {PRIMA, "REPORT", "sync-collection", 1, "sync-collection"},
        {SEGUITO, "PUT", "", 2, "server: non aggiunto SALA IVO 0688: "},
        {SEGUITO, "DELETE", "", 1, "server: non tolto "},
        {SEGUITO, "PUT", "If-Match", 1, "server: non cambiato VERDI ADA 0634: "},
        {SEGUITO, "REPORT", "addressbook-multiget", 1, "addressbook-multiget"},
        {SEGUITO, "REPORT", "sync-collection", 1, "sync-collection"},
        {SEGUITO, "PROPFIND", "Depth: 1", 1, "PROPFIND"},
    };
    std::vector<Caso> v;
    for (const Dove &d : dove)
        for (int codice : {412, 500, 507, 0}) v.push_back({d.fase, d.metodo, d.contiene, d.ennesima, codice, d.detto});
    return v;
}

class Libri : public ::testing::Test {
protected:
    fs::path prima_, cartella_;
    void SetUp() override {
        prima_ = fs::current_path();
        char modello[] = "/tmp/karnelio-guasti-sync-XXXXXX";
        ASSERT_NE(mkdtemp(modello), nullptr);
        cartella_ = modello;
    }
    void TearDown() override {
        fs::current_path(prima_);
        AzzeraGlobali();
        std::error_code ec;
        fs::remove_all(cartella_, ec);
    }

    // A book in its own directory (made current) and the server's cards of
    // the phase; for a later phase, the first sync made and then each side
    // changed: here a record deleted (its card only what the book keeps),
    // two added and a number changed; there a card changed, one added, one
    // deleted; and one changed on both sides.
    void Prepara(const std::string &nome, Server &s, const std::string &url, Fase fase) {
        fs::create_directories(cartella_ / nome);
        fs::current_path(cartella_ / nome);
        carddav::Scrivi(NOME_OPT, FileOpzioni(1, PREDEFINITA));
        carddav::Scrivi(NOME_DATI, Disco({{"BIANCHI", "LUCA", "0622"},
                                          {"NERI", "PIA", "0644"},
                                          {"ROSSI", "ANNA", "0611"},
                                          {"VERDI", "ADA", "0633"}}));
        const std::string r = s.Rubrica();
        ASSERT_EQ(s.Metti(r + "neri.vcf", Scheda("neri", "Neri;Pia;;;", "0644")), 201);
        ASSERT_EQ(s.Metti(r + "gialli.vcf", Scheda("gialli", "Gialli;Ugo;;;", "0655")), 201);
        ASSERT_EQ(s.Metti(r + "bruni.vcf", Scheda("bruni", "Bruni;Eva;;;", "0666")), 201);
        if (fase == PRIMA) return;
        Esito e = Sincro(url, s);
        ASSERT_EQ(e.stato, 0) << e.err;
        carddav::Scrivi(NOME_DATI, Disco({{"BRUNI", "EVA", "0666"},
                                          {"GIALLI", "UGO", "0655"},
                                          {"MORI", "LEA", "0677"},
                                          {"NERI", "PIA", "0645"},
                                          {"ROSSI", "ANNA", "0611"},
                                          {"SALA", "IVO", "0688"},
                                          {"VERDI", "ADA", "0634"}}));
        const long cambiata = s.Metti(r + "gialli.vcf", Scheda("gialli", "Gialli;Ugo;;;", "0656"));
        ASSERT_TRUE(cambiata == 201 || cambiata == 204) << cambiata;
        ASSERT_EQ(s.Metti(r + "conti.vcf", Scheda("conti", "Conti;Rita;;;", "0699")), 201);
        const long conflitto = s.Metti(r + "neri.vcf", Scheda("neri", "Neri;Pia;;;", "0646"));
        ASSERT_TRUE(conflitto == 201 || conflitto == 204) << conflitto;
        const long tolta = s.Chiedi("DELETE", r + "bruni.vcf").codice;
        ASSERT_TRUE(tolta == 200 || tolta == 204) << tolta;
    }
};

class SincroGuasti : public Libri, public ::testing::WithParamInterface<std::tuple<carddav::Tipo, Caso>> {};

}  // namespace

TEST_P(SincroGuasti, AFailingServerIsToldLosesNothingAndTheSyncRunAgainEndsAsOneUninterrupted) {
    const auto [tipo, c] = GetParam();
    // The same books synced without a fault: what the sync run again must end in.
    Server pulito(tipo);
    ASSERT_EQ(pulito.Avvia(), "");
    Prepara("pulito", pulito, pulito.UrlRubrica(), c.fase);
    if (HasFatalFailure()) return;
    const auto libro_prima = Libro();
    const auto server_prima = Collezione(pulito);
    Esito e = Sincro(pulito.UrlRubrica(), pulito);
    ASSERT_EQ(e.stato, 0) << e.err;
    const auto libro_dopo = Libro(), server_dopo = Collezione(pulito);
    ASSERT_NE(libro_dopo, libro_prima);
    if (c.fase == SEGUITO) { ASSERT_EQ(libro_dopo.count(NOME_CONFLITTI), 1u); }
    ASSERT_NE(server_dopo, server_prima);

    Server s(tipo);
    ASSERT_EQ(s.Avvia(), "");
    Proxy p(s.Porta());
    ASSERT_GT(p.Porta(), 0);
    const std::string url = UrlDietro(s, p);
    Prepara("guasto", s, url, c.fase);
    if (HasFatalFailure()) return;
    ASSERT_EQ(Libro(), libro_prima);
    ASSERT_EQ(Collezione(s), server_prima);
    p.Imposta({c.metodo, c.contiene, c.ennesima, c.codice});
    long attesa = ImpostaAttesaSincro(2);
    e = Sincro(url, s);
    ImpostaAttesaSincro(attesa);
    p.Sano();
    const int cambiamenti = std::string(c.contiene) == "sync-collection";
    if (!p.Scattato()) {
        // A later sync asks what changed, where the server offers it: no listing.
        EXPECT_TRUE(c.fase == SEGUITO && std::string(c.metodo) == "PROPFIND") << e.err;
        EXPECT_EQ(e.stato, 0) << e.err;
    } else if (cambiamenti && c.codice) {
        // What changed refused: the listing instead, and the sync done.
        EXPECT_EQ(e.stato, 0) << e.err;
        EXPECT_EQ(Libro(), libro_dopo);
        EXPECT_EQ(Collezione(s), server_dopo);
    } else {
        EXPECT_EQ(e.stato, 1) << e.out << e.err;
        const std::string perche = c.codice ? std::to_string(c.codice) : "il server non risponde da 2 s";
        bool detto = false;
        for (size_t i = 0, f; i < e.err.size() && !detto; i = f + 1) {
            f = e.err.find('\n', i);
            const std::string riga = e.err.substr(i, f - i);
            // A request left without answer is named by its method and path.
            detto = (riga.find(c.detto) != std::string::npos || (!c.codice && riga.find(c.metodo) != std::string::npos)) &&
                    (riga.find(perche) != std::string::npos ||
                     (c.codice == 412 && riga.find("nel frattempo") != std::string::npos) ||
                     (c.codice == 412 && riga.find("ne ha già una") != std::string::npos));
        }
        EXPECT_TRUE(detto) << "no line tells " << c.detto << " and " << perche << ":\n" << e.err;
        // A server that has stopped answering is not waited on again.
        if (!c.codice) { EXPECT_EQ(p.DopoIlGuasto(), 1) << e.err; }
    }
    EXPECT_EQ(OPrimaODopo(Libro(), libro_prima, libro_dopo), "");
    EXPECT_EQ(OPrimaODopo(Collezione(s), server_prima, server_dopo), "");

    e = Sincro(url, s);
    EXPECT_EQ(e.stato, 0) << e.out << e.err;
    EXPECT_EQ(Libro(), libro_dopo);
    EXPECT_EQ(Collezione(s), server_dopo);
    // And the state it left is that of an uninterrupted sync: nothing more to do.
    p.Azzera();
    e = Sincro(url, s);
    EXPECT_EQ(e.stato, 0) << e.err;
    EXPECT_EQ(e.out, "");
    EXPECT_NE(e.err.find(UNA_SYNC_INVARIATA), std::string::npos) << e.err;
    EXPECT_EQ(Libro(), libro_dopo);
    EXPECT_EQ(p.Conti().count("PUT") + p.Conti().count("DELETE"), 0u);
}

INSTANTIATE_TEST_SUITE_P(Server, SincroGuasti,
                         ::testing::Combine(::testing::Values(carddav::RADICALE, carddav::XANDIKOS),
                                            ::testing::ValuesIn(Casi())),
                         [](const auto &i) {
                             return std::string(carddav::NomeTipo(std::get<0>(i.param))) + "_" +
                                    Nome(std::get<1>(i.param));
                         });

namespace {

// Libri, in its directory from the start.
class SincroConta : public Libri, public ::testing::WithParamInterface<carddav::Tipo> {
protected:
    void SetUp() override {
        Libri::SetUp();
        fs::current_path(cartella_);
    }
};

}  // namespace

// What an unchanged later sync asks of the server, whatever the state it
// starts from: the discovery's one PROPFIND of the collection, with the
// password the server took last time, then what changed since the state's
// token, one REPORT; from a state without a token, or one the server no
// longer takes, every card listed instead, after which the token is kept
// again; without the authentication kept, libcurl's first try without the
// password too (answered 401 by Radicale).
TEST_P(SincroConta, AnUnchangedLaterSyncOfSomeHundredCardsIsTheDiscoveryAndOneReport) {
    Server s(GetParam());
    ASSERT_EQ(s.Avvia(), "");
    Proxy p(s.Porta());
    const std::string url = UrlDietro(s, p);
    carddav::Scrivi(NOME_OPT, FileOpzioni(1, PREDEFINITA));
    carddav::Scrivi(NOME_DATI, Disco(Numerati(300)));
    Esito e = Sincro(url, s);
    ASSERT_EQ(e.stato, 0) << e.err;
    ASSERT_EQ(p.Conti()["PUT"], 300);
    const int radicale = GetParam() == carddav::RADICALE;
    std::vector<COPPIA> coppie;
    std::string token, metodo;
    ASSERT_EQ(LeggiStato(coppie, &token, &metodo), 1);
    ASSERT_EQ(coppie.size(), 300u);
    EXPECT_NE(token, "") << "a first sync whose changes all landed keeps the token";
    // The authentication the server took goes with the state, so that the
    // password goes with the first request of the next sync.
    EXPECT_EQ(metodo, radicale ? "basic" : "");
    const struct {
        const char *caso, *token, *metodo;   // the state's: nullptr as the last sync left it
        std::map<std::string, long> richieste;
    } casi[] = {
        {"the token the last sync left", nullptr, nullptr, {{"PROPFIND", 1}, {"REPORT", 1}}},
        // Every card listed by a sync-collection from no token, Radicale's
        // listing being a look-up of each card among all the others.
        {"a state without a token", "", nullptr, {{"PROPFIND", 1}, {"REPORT", 1}}},
        {"a token the server does not know", "http://karnelio.invalid/ns/sync/1", nullptr, {{"PROPFIND", 1}, {"REPORT", 2}}},
        // Not told which: libcurl's first try without the password, answered 401.
        {"no authentication kept", nullptr, "", {{"PROPFIND", radicale ? 2 : 1}, {"REPORT", 1}}},
        // Refused (Radicale takes Basic alone): asked again, the try
        // without the password included.
        {"an authentication the server no longer takes", nullptr, "digest", {{"PROPFIND", radicale ? 3 : 1}, {"REPORT", 1}}},
    };
    for (const auto &c : casi) {
        SCOPED_TRACE(c.caso);
        if (c.token || c.metodo) {
            std::vector<COPPIA> v;
            std::string t, m;
            ASSERT_EQ(LeggiStato(v, &t, &m), 1);
            ASSERT_EQ(ScriviStato(coppie, c.token ? c.token : t, c.metodo ? c.metodo : m), 1);
        }
        const std::string libro = Libro()[NOME_DATI];
        p.Azzera();
        e = Sincro(url, s);
        EXPECT_EQ(e.stato, 0) << e.err;
        EXPECT_EQ(e.out, "");
        EXPECT_NE(e.err.find(UNA_SYNC_INVARIATA), std::string::npos) << e.err;
        EXPECT_EQ(p.Conti(), c.richieste);
        EXPECT_EQ(Libro()[NOME_DATI], libro);
        // And the next one is the two requests again.
        p.Azzera();
        e = Sincro(url, s);
        EXPECT_EQ(e.stato, 0) << e.err;
        EXPECT_EQ(p.Conti(), (std::map<std::string, long>{{"PROPFIND", 1}, {"REPORT", 1}}));
        std::vector<COPPIA> v;
        ASSERT_EQ(LeggiStato(v, &token, &metodo), 1);
        EXPECT_EQ(v.size(), 300u);
        EXPECT_NE(token, "");
        if (radicale) { EXPECT_EQ(metodo, "basic"); }
    }
}

// A later sync from a token, with changes on both sides (a card changed,
// one added and one deleted by another client; a record added and one
// deleted here): each side's changes found from what changed alone, and the
// sync after it is again the two requests, its own writes not taken for
// another client's.
TEST_P(SincroConta, ALaterSyncFromATokenFindsEachSidesChangesAndTheNextIsUnchanged) {
    Server s(GetParam());
    ASSERT_EQ(s.Avvia(), "");
    Proxy p(s.Porta());
    const std::string url = UrlDietro(s, p);
    carddav::Scrivi(NOME_OPT, FileOpzioni(1, PREDEFINITA));
    const std::vector<Rec> libro = Numerati(20);
    carddav::Scrivi(NOME_DATI, Disco(libro));
    ASSERT_EQ(Sincro(url, s).stato, 0);
    const std::string r = s.Rubrica();
    auto HrefDi = [&](const Rec &x) {
        std::string b = Disco(x);
        char uid[40];
        return r + std::string(uid, UidDi(reinterpret_cast<const unsigned char *>(b.data()), 1, uid)) + ".vcf";
    };
    // There: the 3rd record's number changed, the 5th's card gone, a card added.
    std::string t = s.Chiedi("GET", HrefDi(libro[2])).corpo;
    ASSERT_NE(t.find("1003"), std::string::npos) << t;
    const long cambiata = s.Metti(HrefDi(libro[2]), t.replace(t.find("1003"), 4, "2003"));
    ASSERT_TRUE(cambiata == 201 || cambiata == 204) << cambiata;
    const long tolta = s.Chiedi("DELETE", HrefDi(libro[4])).codice;
    ASSERT_TRUE(tolta == 200 || tolta == 204) << tolta;
    ASSERT_EQ(s.Metti(r + "nuova.vcf", Scheda("nuova", "Nuova;Lia;;;", "0999")), 201);
    // Here: the 8th deleted, one added.
    std::vector<Rec> qui = libro;
    qui.erase(qui.begin() + 7);
    qui.push_back({"ZETA", "ZOE", "0777"});
    carddav::Scrivi(NOME_DATI, Disco(qui));
    p.Azzera();
    Esito e = Sincro(url, s);
    EXPECT_EQ(e.stato, 0) << e.err;
    std::multiset<std::string> righe;
    for (size_t i = 0, f; i < e.out.size(); i = f + 1) righe.insert(e.out.substr(i, (f = e.out.find('\n', i)) - i));
    EXPECT_EQ(righe, (std::multiset<std::string>{"qui: cambiato COGNOME003 NOME003 1003 in COGNOME003 NOME003 2003",
                                                 "qui: tolto COGNOME005 NOME005 1005", "qui: aggiunto NUOVA LIA 0999",
                                                 "server: tolto COGNOME008 NOME008 1008",
                                                 "server: aggiunto ZETA ZOE 0777"}))
        << e.out;
    EXPECT_EQ(p.Conti()["PROPFIND"], 1) << "no listing: the discovery alone";
    p.Azzera();
    e = Sincro(url, s);
    EXPECT_EQ(e.stato, 0) << e.err;
    EXPECT_EQ(e.out, "");
    EXPECT_NE(e.err.find(UNA_SYNC_INVARIATA), std::string::npos) << e.err;
    EXPECT_EQ(p.Conti(), (std::map<std::string, long>{{"PROPFIND", 1}, {"REPORT", 1}}));
}

INSTANTIATE_TEST_SUITE_P(Server, SincroConta, ::testing::Values(carddav::RADICALE, carddav::XANDIKOS),
                         [](const auto &i) { return std::string(carddav::NomeTipo(i.param)); });

namespace {

class SincroDisco : public Libri, public ::testing::WithParamInterface<std::tuple<carddav::Tipo, Fase>> {};

const char *const TIPI[] = {"open", "read", "write", "fsync", "rename", "dirsync", "close", "fstat", "reopen", "truncate"};
static_assert(std::size(TIPI) == D_TIPI);

// Every file of the current directory, name → bytes.
std::map<std::string, std::string> Cartella() {
    std::map<std::string, std::string> f;
    for (const auto &e : fs::directory_iterator(fs::current_path()))
        if (e.is_regular_file()) f[e.path().filename().string()] = carddav::LeggiTutto(e.path());
    return f;
}

void Deponi(const std::map<std::string, std::string> &f) {
    for (const auto &e : fs::directory_iterator(fs::current_path())) fs::remove_all(e.path());
    for (const auto &[n, b] : f) carddav::Scrivi(n, b);
}

// The collection's cards as served, each with its ETag.
std::map<std::string, std::pair<std::string, std::string>> Grezza(const Server &s) {
    std::map<std::string, std::pair<std::string, std::string>> g;
    for (const auto &[h, righe] : Collezione(s)) {
        carddav::Risposta r = s.Chiedi("GET", h);
        std::string etag;
        for (size_t i = 0, f; i < r.testate.size(); i = f + 1) {
            f = r.testate.find('\n', i);
            std::string t = r.testate.substr(i, f - i);
            if (strncasecmp(t.c_str(), "etag:", 5) == 0) etag = t.substr(5);
        }
        g[h] = {r.corpo, etag};
    }
    return g;
}

// The collection laid back as it was: what came since removed, what
// changed put back as it was served (the ETag follows the text on both servers).
void Ripristina(const Server &s, const std::map<std::string, std::pair<std::string, std::string>> &prima) {
    auto ora = Grezza(s);
    for (const auto &[h, c] : ora)
        if (!prima.count(h)) { ASSERT_EQ(s.Chiedi("DELETE", h).codice / 100, 2) << h; }
    for (const auto &[h, c] : prima)
        if (!ora.count(h) || ora.at(h) != c) { ASSERT_EQ(s.Metti(h, c.first) / 100, 2) << h; }
    ASSERT_EQ(Grezza(s), prima);
}

// A line of the messages that names a file of the book and gives the reason.
bool Detto(const std::string &err, int e) {
    // The reason as the system or as the disk room words it.
    const std::string perche = strerror(e), detto = DiscoErrore(e);
    for (size_t i = 0, f; i < err.size(); i = f + 1) {
        f = err.find('\n', i);
        const std::string riga = err.substr(i, f - i);
        if ((riga.find(perche) != std::string::npos || riga.find(detto) != std::string::npos) &&
            (riga.find("KARNELIO.") != std::string::npos || riga.find("/.netrc:") != std::string::npos))
            return true;
    }
    return false;
}

}  // namespace

// The disk room fails each call of the sync in turn, every kind and every
// count the sync reaches: the writes of a first sync (the cards that come
// handed to the import, its rebuild, the state) and of a later one with
// changes on both sides (the conflicts file, the rebuild, the state). Each
// failure told, the data file as before or as after, and the sync run again
// ends in the books of one uninterrupted sync.
TEST_P(SincroDisco, EveryDiskCallOfTheSyncFailsInTurnAndTheSyncRunAgainEndsAsOneUninterrupted) {
    const auto [tipo, fase] = GetParam();
    Server pulito(tipo);
    ASSERT_EQ(pulito.Avvia(), "");
    Prepara("pulito", pulito, pulito.UrlRubrica(), fase);
    if (HasFatalFailure()) return;
    ASSERT_EQ(Sincro(pulito.UrlRubrica(), pulito).stato, 0);
    const auto libro_dopo = Libro();
    const auto server_dopo = Collezione(pulito);

    Server s(tipo);
    ASSERT_EQ(s.Avvia(), "");
    const std::string url = s.UrlRubrica();
    Prepara("guasto", s, url, fase);
    if (HasFatalFailure()) return;
    const auto cartella = Cartella();
    const auto grezza = Grezza(s);
    const std::map<std::string, std::string> dati_prima = {{NOME_DATI, cartella.at(NOME_DATI)}},
                                             dati_dopo = {{NOME_DATI, libro_dopo.at(NOME_DATI)}};
    GuastoDisco conta;
    Esito e = Sincro(url, s, &conta);
    ASSERT_EQ(e.stato, 0) << e.err;
    ASSERT_EQ(Libro(), libro_dopo);
    ASSERT_GT(conta.conta[D_WRITE], 0);
    long casi = 0;
    for (int t = 0; t < D_TIPI; ++t) {
        for (long n = 1; n <= conta.conta[t]; ++n, ++casi) {
            SCOPED_TRACE(std::string(TIPI[t]) + " #" + std::to_string(n));
            Ripristina(s, grezza);
            if (HasFatalFailure()) return;
            Deponi(cartella);
            GuastoDisco g;
            g.tipo = t, g.ennesima = n, g.err = t == D_WRITE ? ENOSPC : EIO;
            e = Sincro(url, s, &g);
            EXPECT_TRUE(g.scattato);
            if (e.stato == 0) {
                // Only what cannot undo the work may pass unsaid.
                EXPECT_TRUE(t == D_CLOSE || t == D_DIRSYNC) << "the failure is not told:\n" << e.err;
            } else {
                EXPECT_EQ(e.stato, 1);
                EXPECT_TRUE(Detto(e.err, g.err)) << "no line names the file and says " << strerror(g.err) << ":\n"
                                                 << e.err;
            }
            const std::map<std::string, std::string> dati = {{NOME_DATI, Libro()[NOME_DATI]}};
            EXPECT_EQ(OPrimaODopo(dati, dati_prima, dati_dopo), "");
            e = Sincro(url, s);
            EXPECT_EQ(e.stato, 0) << e.err;
            EXPECT_EQ(Libro(), libro_dopo);
            EXPECT_EQ(Collezione(s), server_dopo);
            e = Sincro(url, s);
            EXPECT_NE(e.err.find(UNA_SYNC_INVARIATA), std::string::npos) << e.out << e.err;
        }
    }
    std::cout << "[ guasti  ] " << casi << " calls failed in turn\n";
}

INSTANTIATE_TEST_SUITE_P(Server, SincroDisco,
                         ::testing::Combine(::testing::Values(carddav::RADICALE, carddav::XANDIKOS),
                                            ::testing::Values(PRIMA, SEGUITO)),
                         [](const auto &i) {
                             return std::string(carddav::NomeTipo(std::get<0>(i.param))) +
                                    (std::get<1>(i.param) == PRIMA ? "_First" : "_Later");
                         });
