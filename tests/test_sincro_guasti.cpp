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

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <map>
#include <set>
#include <thread>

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

using carddav::UrlDietro;

// The sync of the current directory's book with url, in-process.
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
    STATO primo;
    ASSERT_EQ(LeggiStato(primo), 1);
    ASSERT_EQ(primo.rubriche.size(), 1u);
    ASSERT_EQ(primo.rubriche[0].coppie.size(), 300u);
    EXPECT_NE(primo.rubriche[0].token, "") << "a first sync whose changes all landed keeps the token";
    // The authentication the server took goes with the state, so that the
    // password goes with the first request of the next sync.
    EXPECT_EQ(primo.rubriche[0].metodo, radicale ? "basic" : "");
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
            STATO v;
            ASSERT_EQ(LeggiStato(v), 1);
            ASSERT_EQ(v.rubriche.size(), 1u);
            if (c.token) v.rubriche[0].token = c.token;
            if (c.metodo) v.rubriche[0].metodo = c.metodo;
            ASSERT_EQ(ScriviStato(v), 1);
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
        STATO v;
        ASSERT_EQ(LeggiStato(v), 1);
        ASSERT_EQ(v.rubriche.size(), 1u);
        EXPECT_EQ(v.rubriche[0].coppie.size(), 300u);
        EXPECT_NE(v.rubriche[0].token, "");
        if (radicale) { EXPECT_EQ(v.rubriche[0].metodo, "basic"); }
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

namespace {

// A multistatus answer as the real server gave it with its body rewritten
// by f; other answers as they came.
void Riscrivi207(Proxy::Scambio &x, const std::function<std::string(std::string)> &f) {
    if (Proxy::CodiceDi(x.risposta) == 207) x.risposta = Proxy::Fatta(207, f(Proxy::CorpoDi(x.risposta)));
}

// A response of a listing, in a namespace of its own, at href; of a
// multiget with the card's text.
std::string Risposta(const std::string &href, const std::string &carta = "") {
    const std::string dati =
        carta.empty() ? "" : "<address-data xmlns=\"urn:ietf:params:xml:ns:carddav\">" + carta + "</address-data>";
    return "<response xmlns=\"DAV:\"><href>" + href + "</href><propstat><prop><getetag>\"e1\"</getetag>" + dati +
           "</prop><status>HTTP/1.1 200 OK</status></propstat></response>";
}

// Every request through the proxy, head and body, kept by a lie that tells
// no lie itself before the real server answers.
struct Registro {
    std::mutex m;
    std::string tutto;
    void Tieni(const Proxy::Scambio &x) {
        std::lock_guard<std::mutex> l(m);
        if (x.risposta.empty()) tutto += x.testa + x.corpo + "\n";
    }
};

}  // namespace

// Hrefs a listing holds that lie outside the collection (another
// collection, above it by dot-segments plain or encoded, another path of
// the host, another scheme) are told once, never asked for and never
// deleted; the same card spelled otherwise (the host as localhost, an
// escape of a plain letter) is that card once.
TEST_P(SincroConta, HrefsOutsideTheCollectionAreToldAndNeverReachedAndAnotherSpellingIsTheSameCard) {
    Server s(GetParam());
    ASSERT_EQ(s.Avvia(), "");
    Proxy p(s.Porta());
    const std::string url = UrlDietro(s, p), r = s.Rubrica(), porta = std::to_string(p.Porta());
    carddav::Scrivi(NOME_OPT, FileOpzioni(1, PREDEFINITA));
    carddav::Scrivi(NOME_DATI, Disco({{"NERI", "PIA", "0644"}, {"ROSSI", "ANNA", "0611"}}));
    ASSERT_EQ(s.Metti(r + "gialli.vcf", Scheda("gialli", "Gialli;Ugo;;;", "0655")), 201);
    const std::vector<std::string> fuori = {"/other/collection/x.vcf", "../../x.vcf", "/etc/x.vcf",
                                            r + "%2e%2e/%2E%2e/x.vcf", "https://127.0.0.1:" + porta + r + "x.vcf"};
    Registro reg;
    p.Mente([&](Proxy::Scambio &x, int) {
        reg.Tieni(x);
        const int elenco = x.testa.find("Depth: 1") != std::string::npos || x.corpo.find("sync-collection") != std::string::npos;
        // A multiget answered with cards not asked for: at no href, at another.
        if (!x.risposta.empty() && x.corpo.find("addressbook-multiget") != std::string::npos)
            Riscrivi207(x, [&](std::string b) {
                const std::string carta = Scheda("intruso", "Intruso;Ivo;;;", "0999");
                return b.insert(b.rfind("</"), Risposta("", carta) + Risposta(r + "mai-chiesta.vcf", carta));
            });
        if (!x.risposta.empty() && elenco && x.corpo.find("addressbook-multiget") == std::string::npos)
            Riscrivi207(x, [&](std::string b) {
                std::string in;
                for (const std::string &h : fuori) in += Risposta(h);
                // The same card again, spelled otherwise.
                const size_t k = b.find(r + "gialli.vcf");
                if (k != std::string::npos) {
                    const size_t a = b.rfind('<', b.rfind('<', k) - 1), f = b.find("response>", k) + 9;
                    std::string doppia = b.substr(a, f - a);
                    doppia.replace(doppia.find(r + "gialli.vcf"), r.size() + 10, "http://localhost:" + porta + r + "gi%61lli.vcf");
                    in += doppia;
                }
                return b.insert(b.rfind("</"), in);
            });
        return 0;
    });
    for (int volta = 0; volta < 2; ++volta) {
        SCOPED_TRACE(volta ? "a later sync, a record deleted here" : "a first sync");
        if (volta) carddav::Scrivi(NOME_DATI, Disco({{"GIALLI", "UGO", "0655"}, {"NERI", "PIA", "0644"}}));
        p.Azzera();
        Esito e = Sincro(url, s);
        EXPECT_EQ(e.stato, 0) << e.err;
        for (const std::string &h : fuori)
            EXPECT_NE(e.out.find("qui: saltato " + h + ": fuori dalla rubrica\n"), std::string::npos) << e.out;
        EXPECT_EQ(reg.tutto.find("x.vcf"), std::string::npos) << reg.tutto;
        EXPECT_EQ(p.Conti()["DELETE"], volta ? 1 : 0);
        EXPECT_EQ(e.out.find("INTRUSO"), std::string::npos) << e.out;
        STATO stato;
        ASSERT_EQ(LeggiStato(stato), 1);
        ASSERT_EQ(stato.rubriche.size(), 1u);
        const std::vector<COPPIA> &coppie = stato.rubriche[0].coppie;
        EXPECT_EQ(coppie.size(), volta ? 2u : 3u);
        for (const COPPIA &c : coppie) {
            EXPECT_EQ(c.href.rfind(r, 0), 0u) << c.href;
            EXPECT_GT(c.href.size(), r.size() + 4) << c.href;
            EXPECT_EQ(c.href.find("mai-chiesta"), std::string::npos);
        }
        EXPECT_EQ(carddav::LeggiTutto(NOME_DATI),
                  Disco(volta ? std::vector<Rec>{{"GIALLI", "UGO", "0655"}, {"NERI", "PIA", "0644"}}
                              : std::vector<Rec>{{"GIALLI", "UGO", "0655"}, {"NERI", "PIA", "0644"}, {"ROSSI", "ANNA", "0611"}}));
    }
    EXPECT_EQ(Collezione(s).size(), 2u);
    // Every href of the answers spelled with the host as localhost: the
    // same cards, nothing deleted on either side by the next syncs.
    p.Mente([&](Proxy::Scambio &x, int) {
        if (!x.risposta.empty())
            Riscrivi207(x, [&](std::string b) {
                for (size_t k = b.find(">" + r); k != std::string::npos; k = b.find(">" + r, k + 1))
                    b.insert(k + 1, "http://localhost:" + porta);
                return b;
            });
        return 0;
    });
    carddav::Scrivi(NOME_DATI, Disco({{"GIALLI", "UGO", "0655"}, {"NERI", "PIA", "0644"}, {"VERDI", "ADA", "0633"}}));
    for (int volta = 0; volta < 2; ++volta) {
        SCOPED_TRACE(volta);
        p.Azzera();
        Esito e = Sincro(url, s);
        EXPECT_EQ(e.stato, 0) << e.err;
        EXPECT_EQ(e.out, volta ? "" : "server: aggiunto VERDI ADA 0633\n");
        EXPECT_EQ(p.Conti()["DELETE"], 0);
        EXPECT_EQ(Collezione(s).size(), 3u);
        EXPECT_EQ(carddav::LeggiTutto(NOME_DATI),
                  Disco({{"GIALLI", "UGO", "0655"}, {"NERI", "PIA", "0644"}, {"VERDI", "ADA", "0633"}}));
    }
}

// A card whose href holds a space (listed as the server wrote it, the
// space raw) is brought, and deleted there once deleted here.
TEST_P(SincroConta, ACardWhoseHrefHoldsASpaceSyncs) {
    Server s(GetParam());
    ASSERT_EQ(s.Avvia(), "");
    Proxy p(s.Porta());
    const std::string url = UrlDietro(s, p), r = s.Rubrica();
    carddav::Scrivi(NOME_OPT, FileOpzioni(1, PREDEFINITA));
    carddav::Scrivi(NOME_DATI, Disco({{"NERI", "PIA", "0644"}}));
    // Only what the book keeps, so that a deletion here deletes it there.
    ASSERT_EQ(s.Metti(r + "con%20spazio.vcf",
                      "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:spazio\r\nN:Gialli;Ugo;;;\r\nFN:Ugo Gialli\r\nTEL;TYPE=CELL:0655\r\nEND:VCARD\r\n"),
              201);
    p.Mente([&](Proxy::Scambio &x, int) {
        if (!x.risposta.empty()) Riscrivi207(x, [&](std::string b) {
            for (size_t k; (k = b.find("con%20spazio")) != std::string::npos;) b.replace(k, 12, "con spazio");
            return b;
        });
        return 0;
    });
    Esito e = Sincro(url, s);
    EXPECT_EQ(e.stato, 0) << e.err;
    EXPECT_EQ(e.out, "qui: aggiunto GIALLI UGO 0655\nserver: aggiunto NERI PIA 0644\n");
    carddav::Scrivi(NOME_DATI, Disco({{"NERI", "PIA", "0644"}}));
    e = Sincro(url, s);
    EXPECT_EQ(e.stato, 0) << e.err;
    EXPECT_EQ(e.out, "server: tolto GIALLI UGO 0655\n");
    EXPECT_EQ(s.Chiedi("GET", r + "con%20spazio.vcf").codice, 404);
    EXPECT_EQ(Collezione(s).size(), 1u);
}

// A listing holding an href the sync cannot read (a bad escape) stops it
// before any change on either side: never read as the card gone.
TEST_P(SincroConta, AListingWithAnHrefThatCannotBeReadChangesNothing) {
    Server s(GetParam());
    ASSERT_EQ(s.Avvia(), "");
    Proxy p(s.Porta());
    const std::string url = UrlDietro(s, p), r = s.Rubrica();
    carddav::Scrivi(NOME_OPT, FileOpzioni(1, PREDEFINITA));
    carddav::Scrivi(NOME_DATI, Disco({{"NERI", "PIA", "0644"}}));
    ASSERT_EQ(s.Metti(r + "gialli.vcf", Scheda("gialli", "Gialli;Ugo;;;", "0655")), 201);
    ASSERT_EQ(Sincro(url, s).stato, 0);
    // Changed there, so that what changed lists it; a record deleted here.
    const long cambiata = s.Metti(r + "gialli.vcf", Scheda("gialli", "Gialli;Ugo;;;", "0656"));
    ASSERT_TRUE(cambiata == 201 || cambiata == 204) << cambiata;
    carddav::Scrivi(NOME_DATI, Disco({{"GIALLI", "UGO", "0655"}}));
    const auto server = Collezione(s);
    p.Mente([&](Proxy::Scambio &x, int) {
        if (!x.risposta.empty()) Riscrivi207(x, [&](std::string b) {
            for (size_t k = b.find(r + "gialli.vcf"); k != std::string::npos; k = b.find(r + "gialli.vcf", k + 1))
                b.replace(k + r.size(), 1, "%zz&#x9b;2J");   // and a C1 control: CSI
            return b;
        });
        return 0;
    });
    p.Azzera();
    Esito e = Sincro(url, s);
    EXPECT_EQ(e.stato, 1);
    EXPECT_NE(e.err.find("un indirizzo che non si può usare"), std::string::npos) << e.err;
    EXPECT_EQ(e.err.find("\xc2\x9b"), std::string::npos) << "escaped: " << e.err;
    EXPECT_NE(e.err.find("%zz\\xc2\\x9b2J"), std::string::npos) << e.err;
    EXPECT_EQ(e.out, "");
    EXPECT_EQ(p.Conti()["DELETE"] + p.Conti()["PUT"], 0);
    EXPECT_EQ(carddav::LeggiTutto(NOME_DATI), Disco({{"GIALLI", "UGO", "0655"}}));
    EXPECT_EQ(Collezione(s), server);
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

namespace {

// An answer of n bytes sent at per_s bytes a second, for at most 40 s (a
// wait not bounded then fails a test's own bound, not ctest's): its length
// told, so that only the client's bounds end it sooner.
void Goccia(int fd, size_t n, size_t per_s) {
    const std::string testa = "HTTP/1.1 207 Multi-Status\r\nContent-Type: application/xml\r\nContent-Length: " +
                              std::to_string(n) + "\r\n\r\n";
    if (send(fd, testa.data(), testa.size(), MSG_NOSIGNAL) <= 0) return;
    const std::string dieci(per_s / 10 ? per_s / 10 : 1, ' ');
    const int passo_ms = per_s >= 10 ? 100 : static_cast<int>(1000 / per_s);
    for (auto fine = std::chrono::steady_clock::now() + std::chrono::seconds(40); std::chrono::steady_clock::now() < fine;) {
        if (send(fd, dieci.data(), dieci.size(), MSG_NOSIGNAL) <= 0) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(passo_ms));
    }
}

class SincroLimiti : public Libri {};

}  // namespace

// A listing that trickles, or that comes fast enough but never ends: given
// up within the bound (shortened here), told which, the book as it was.
TEST_F(SincroLimiti, AnAnswerThatTricklesOrNeverEndsIsGivenUpWithinItsBound) {
    Server s(carddav::XANDIKOS);
    ASSERT_EQ(s.Avvia(), "");
    Proxy p(s.Porta());
    fs::current_path(cartella_);
    carddav::Scrivi(NOME_OPT, FileOpzioni(1, PREDEFINITA));
    carddav::Scrivi(NOME_DATI, Disco({{"ROSSI", "ANNA", "0611"}}));
    const struct {
        size_t per_s;
        long attesa, durata;
        std::string detto;
        double entro;
    } casi[] = {
        {1, 2, 300, "il server manda meno di 1 KiB in 2 s (REPORT ", 2 + 5 + 5.0},
        {8192, 30, 4, "il server non ha finito di rispondere in 4 s (REPORT ", 4 + 5.0},
    };
    for (const auto &c : casi) {
        SCOPED_TRACE(c.detto);
        p.Mente([&c](Proxy::Scambio &x, int fd) {
            if (x.metodo != "REPORT" || !x.risposta.empty()) return 0;
            Goccia(fd, size_t(1) << 30, c.per_s);
            return 1;
        });
        const long attesa = ImpostaAttesaSincro(c.attesa), durata = ImpostaDurataSincro(c.durata);
        auto inizio = std::chrono::steady_clock::now();
        Esito e = Sincro(UrlDietro(s, p), s);
        const double secondi = std::chrono::duration<double>(std::chrono::steady_clock::now() - inizio).count();
        ImpostaAttesaSincro(attesa), ImpostaDurataSincro(durata);
        EXPECT_EQ(e.stato, 1) << e.err;
        EXPECT_LT(secondi, c.entro);
        EXPECT_EQ(e.err.find("karnelio: " + c.detto), 0u) << e.err;
        EXPECT_EQ(e.out, "");
        EXPECT_EQ(Libro()[NOME_DATI], Disco({{"ROSSI", "ANNA", "0611"}}));
    }
}

// A card by GET (as a change of number reads it) past its bound: its size
// alone, told or counted, and no more of it read; an error body likewise
// cut short. At the bound, the card whole.
TEST_F(SincroLimiti, ACardByGetPastItsBoundIsItsSizeAloneAndAnErrorBodyIsCutShort) {
    Server s(carddav::XANDIKOS);
    ASSERT_EQ(s.Avvia(), "");
    Proxy p(s.Porta());
    const struct {
        int codice;
        size_t n;
        int detta;             // its length told
        int ok;
        size_t grande;         // what DavLeggi tells of it
    } casi[] = {
        {200, TETTO_SCHEDA, 1, 1, 0},
        {200, 50u << 20, 1, 1, 50u << 20},
        {200, size_t(3) << 30, 0, 1, TETTO_SCHEDA + 1},   // at least past it
        {404, size_t(3) << 30, 0, 0, 0},
    };
    for (const auto &c : casi) {
        SCOPED_TRACE(std::to_string(c.codice) + " " + std::to_string(c.n));
        p.Mente([&c](Proxy::Scambio &x, int fd) {
            if (x.metodo != "GET" || !x.risposta.empty()) return 0;
            std::string testa = "HTTP/1.1 " + std::to_string(c.codice) + " X\r\nContent-Type: text/vcard\r\nETag: \"1\"\r\n" +
                                (c.detta ? "Content-Length: " + std::to_string(c.n) + "\r\n" : "Connection: close\r\n") +
                                "\r\n";
            std::string blocco(1 << 20, 'A');
            int ok = send(fd, testa.data(), testa.size(), MSG_NOSIGNAL) > 0;
            for (size_t i = 0; ok && i < c.n; i += blocco.size())
                ok = send(fd, blocco.data(), std::min(blocco.size(), c.n - i), MSG_NOSIGNAL) > 0;
            return 1;
        });
        DAV d;
        ASSERT_EQ(DavApri(d, UrlDietro(s, p), ""), 1) << d.errore;
        SCHEDA_DAV carta;
        auto inizio = std::chrono::steady_clock::now();
        EXPECT_EQ(DavLeggi(d, s.Rubrica() + "a.vcf", carta), c.ok) << d.errore;
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - inizio).count(), 5.0);
        if (!c.ok) { EXPECT_NE(d.errore.find("404"), std::string::npos) << d.errore; }
        if (c.ok && !c.grande) { EXPECT_EQ(carta.dati.size(), c.n); }
        if (c.ok && c.grande) { EXPECT_TRUE(carta.dati.empty()) << carta.dati.size(); }
        if (c.ok && c.detta) { EXPECT_EQ(carta.grande, c.grande); }
        if (c.ok && !c.detta) { EXPECT_GE(carta.grande, c.grande); }
        DavChiudi(d);
    }
}
