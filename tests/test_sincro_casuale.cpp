// Three books (three directories) syncing with one collection through the
// fault proxy, and another client writing straight to the server cards
// that carry an e-mail and a photo: random steps from a seed (records
// added, deleted, renumbered and renamed in a book; the other client's
// cards added, edited and deleted; syncs, syncs killed at a random moment,
// two books syncing at once), and at each quiet point (every book synced
// twice in turn, nothing else running) what must hold whatever came
// before: every book is what the server holds, as the import reads it; no
// name twice (no step makes one, but a record added in two books and
// changed in one before the other's came is two); every card of the other client still
// holds its e-mail and photo unless it deleted the card; every version a
// step wrote that no step replaced is on the server or in some book's
// KARNELIO.CONFLITTI; and a sync with nothing to do is the two requests and
// writes nothing. A failure names its seed: KARNELIO_SEME=N runs it again.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <thread>
#include <tuple>

#include "archivio.h"
#include "impostazioni.h"
#include "modi/modi.h"
#include "proxy_dav.h"
#include "scambio/scambio.h"
#include "server_carddav.h"
#include "tmux.h"

namespace {

namespace fs = std::filesystem;
using carddav::Proxy;
using carddav::Server;

int Tutte() {
    const char *e = getenv("KARNELIO_CADUTE");
    return e && std::string(e) == "tutte";
}

// A few dozen steps of one seed under make test; under make crash-check
// 400 steps of each of several seeds. KARNELIO_SEME=N: that seed alone.
int Passi() { return Tutte() || getenv("KARNELIO_SEME") ? 400 : 40; }
std::vector<unsigned> Semi(carddav::Tipo t) {
    if (const char *e = getenv("KARNELIO_SEME")) return {static_cast<unsigned>(strtoul(e, nullptr, 10))};
    const unsigned base = t == carddav::RADICALE ? 100 : 200;
    if (!Tutte()) return {base};
    return {base + 1, base + 2, base + 3};
}

// A card's contacts in their stored form, as the import stores them.
std::vector<Terna> Contatti(const std::string &testo) {
    std::vector<CONTATTO> contatti;
    std::vector<NOTA> note;
    LeggiVcard(testo, contatti, note);
    std::vector<Terna> v;
    for (const CONTATTO &c : contatti) {
        DATI d;
        std::string motivi;
        if (FormaContatto(c, 0, d, motivi) == F_LUNGO) continue;
        if (!SoloSpazi(d.FIELD1) || !SoloSpazi(d.FIELD2) || !SoloSpazi(d.FIELD3)) v.push_back(DiRec(d));
    }
    return v;
}

struct Ordine {
    bool operator()(const Terna &a, const Terna &b) const { return std::tie(a.f1, a.f2, a.f3) < std::tie(b.f1, b.f2, b.f3); }
};
using Versioni = std::multiset<Terna, Ordine>;

std::string Mostra(const Terna &t) {
    std::ostringstream o;
    o << t;
    return o.str();
}

// What the other client keeps in a card of its own beyond the book's fields.
struct Sua {
    std::string email, foto;   // the address, the photo's base64
};

// A file's identity and bytes: a sync that writes it changes one of them.
struct Impronta {
    ino_t inode = 0;
    long sec = 0, nsec = 0;
    std::string byte;
};
// What changed between two: "" when nothing.
std::string Differenza(const Impronta &a, const Impronta &b) {
    std::string d;
    if (a.inode != b.inode) d += " inode";
    if (a.sec != b.sec || a.nsec != b.nsec) d += " mtime";
    if (a.byte != b.byte) d += " bytes";
    return d;
}
Impronta ImprontaDi(const fs::path &p) {
    Impronta i;
    struct stat st;
    if (stat(p.c_str(), &st) == 0) i.inode = st.st_ino, i.sec = st.st_mtim.tv_sec, i.nsec = st.st_mtim.tv_nsec;
    i.byte = carddav::LeggiTutto(p);
    return i;
}

// The failures the running test has recorded so far.
int Fallimenti() { return testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count(); }

struct Fine {
    int stato;
    std::string out, err;
};

// The surname of a record added in two books at once.
const std::string DOPPIO = "DOPPIO";

class SincroCasuale : public ::testing::TestWithParam<carddav::Tipo> {
protected:
    static constexpr int LIBRI = 3;
    fs::path cartella_;
    std::unique_ptr<Server> server_;
    std::unique_ptr<Proxy> proxy_;
    std::string url_;
    std::mt19937 caso_;
    long prossimo_ = 0;                      // for fresh names
    std::set<std::string> numeri_;           // numbers given so far, never given again
    std::set<Terna, Ordine> vive_;           // versions steps wrote and no step replaced
    std::map<std::string, Sua> sue_;         // the other client's cards not deleted by it, by href
    std::string diario_;                     // the steps since the last quiet point
    std::set<std::string> detti_;            // how unchanged syncs failed, told once a seed
    int durata_ = 300;                       // ms a sync takes here, about
    long conflitti_ = 0, uccise_ = 0;        // what the steps came to: conflicts told, kills inside a sync

    void SetUp() override {
        PreparaTesto();
        char modello[] = "/tmp/karnelio-casuale-XXXXXX";
        ASSERT_NE(mkdtemp(modello), nullptr);
        cartella_ = modello;
    }
    void TearDown() override {
        proxy_.reset();
        server_.reset();
        std::error_code ec;
        fs::remove_all(cartella_, ec);
    }

    fs::path Libro(int b) const { return cartella_ / ("libro" + std::to_string(b)); }
    unsigned Caso(unsigned n) { return static_cast<unsigned>(caso_() % n); }
    // One of n in key order, half the time among the first few: the same
    // person taken on several sides, so that changes meet.
    size_t Scegli(size_t n) {
        return Caso(2) ? Caso(static_cast<unsigned>(std::min<size_t>(n, 4))) : Caso(static_cast<unsigned>(n));
    }
    void Diario(const std::string &s) { diario_ += "  " + s + "\n"; }

    // A fresh world for a seed: the server, the proxy before it, three empty directories.
    void Mondo(unsigned seme) {
        proxy_.reset();
        server_ = std::make_unique<Server>(GetParam());
        ASSERT_EQ(server_->Avvia(), "");
        proxy_ = std::make_unique<Proxy>(server_->Porta());
        ASSERT_GT(proxy_->Porta(), 0);
        url_ = std::string(GetParam() == carddav::RADICALE ? "http://anna@127.0.0.1:" : "http://127.0.0.1:") +
               std::to_string(proxy_->Porta()) + server_->Rubrica();
        caso_.seed(seme);
        prossimo_ = 0, numeri_.clear(), vive_.clear(), sue_.clear(), diario_.clear(), detti_.clear();
        for (int b = 0; b < LIBRI; ++b) {
            fs::remove_all(Libro(b));
            fs::create_directories(Libro(b));
            carddav::Scrivi(Libro(b) / "parola", Minuscola(PREDEFINITA) + "\n");
            carddav::Scrivi(Libro(b) / "server", std::string(Server::PAROLA) + "\n");
        }
    }

    // The book's records in file order.
    std::vector<Terna> Records(int b) const {
        const std::string d = carddav::LeggiTutto(Libro(b) / NOME_DATI);
        std::vector<Terna> v;
        for (size_t i = 0; i + LUNGREC <= d.size(); i += LUNGREC) {
            Terna t;
            EXPECT_TRUE(verifica::Leggi(reinterpret_cast<const unsigned char *>(d.data()) + i, t)) << b << " at " << i;
            v.push_back(t);
        }
        return v;
    }
    // Written back in key order, as the program keeps it.
    void Metti(int b, std::vector<Terna> v) const {
        std::stable_sort(v.begin(), v.end(), [](const Terna &x, const Terna &y) { return verifica::Confronta(x, y) < 0; });
        carddav::Scrivi(Libro(b) / NOME_DATI, verifica::Unisci(v));
    }

    std::string Numero() {
        for (;;) {
            std::string n = "3" + std::to_string(100000000 + Caso(900000000)).substr(1);
            if (numeri_.insert(n).second) return n;
        }
    }
    std::string Nome() {
        static const char *const NOMI[] = {"ANNA", "LUCA", "ADA", "UGO", "IVO", "PIA", "EVA", "LEA"};
        return NOMI[Caso(8)];
    }

    // The collection as the test's own requests see it: href → card.
    std::map<std::string, std::string> Collezione() const {
        const std::string r = server_->Rubrica(), elenco = server_->Chiedi("PROPFIND", r, "", {"Depth: 1"}).corpo;
        std::map<std::string, std::string> c;
        for (size_t i = elenco.find(r); i != std::string::npos; i = elenco.find(r, i + 1)) {
            std::string h = elenco.substr(i, elenco.find('<', i) - i);
            if (h != r) c[h] = server_->Chiedi("GET", h).corpo;
        }
        return c;
    }

    // A sync of book b started; its end waited for.
    pid_t Avvia(int b) const {
        const std::string comando = "exec " + tmux::Quota(KARNELIO_BIN) + " --sync=" + url_ +
                                    " --password-fd=3 --server-password-fd=4 3<parola 4<server >uscita 2>errori </dev/null";
        pid_t pid = fork();
        if (pid == 0) {
            if (chdir(Libro(b).c_str()) != 0) _exit(127);
            execl("/bin/sh", "sh", "-c", comando.c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
        EXPECT_GT(pid, 0);
        return pid;
    }
    Fine Attendi(int b, pid_t pid) {
        int stato = 0;
        if (pid <= 0 || waitpid(pid, &stato, 0) != pid) return {-1, "", ""};
        Fine f{WIFEXITED(stato) ? WEXITSTATUS(stato) : 128 + WTERMSIG(stato), carddav::LeggiTutto(Libro(b) / "uscita"),
               carddav::LeggiTutto(Libro(b) / "errori")};
        for (size_t i = f.out.find("conflitto:"); i != std::string::npos; i = f.out.find("conflitto:", i + 1)) ++conflitti_;
        return f;
    }
    Fine Sincronizza(int b) {
        auto t0 = std::chrono::steady_clock::now();
        Fine f = Attendi(b, Avvia(b));
        int ms = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count());
        durata_ = (3 * durata_ + ms) / 4;
        return f;
    }
    // A sync that ended by itself: its status 0 or 1, never a crash.
    void Finita(const char *come, int b, const Fine &f) {
        Diario(std::string(come) + " of book " + std::to_string(b) + ": " + std::to_string(f.stato));
        EXPECT_TRUE(f.stato == 0 || f.stato == 1) << come << " of book " << b << ": " << f.stato << "\n" << f.err;
    }

    // The steps.
    void Aggiungi(int b) {
        Terna t{"LIBRO" + std::to_string(++prossimo_), Nome(), Numero()};
        std::vector<Terna> v = Records(b);
        v.push_back(t);
        Metti(b, v);
        vive_.insert(t);
        Diario("book " + std::to_string(b) + " adds " + Mostra(t));
    }
    void AggiungiInDue() {
        int a = static_cast<int>(Caso(LIBRI)), b = (a + 1 + static_cast<int>(Caso(LIBRI - 1))) % LIBRI;
        Terna t{DOPPIO + std::to_string(++prossimo_), Nome(), Numero()};
        for (int x : {a, b}) {
            std::vector<Terna> v = Records(x);
            v.push_back(t);
            Metti(x, v);
        }
        vive_.insert(t);
        Diario("books " + std::to_string(a) + " and " + std::to_string(b) + " both add " + Mostra(t));
    }
    // A record of book b replaced by what cambia makes of it, or deleted.
    template <class F>
    void Cambia(int b, const char *come, F cambia, int togli = 0) {
        std::vector<Terna> v = Records(b);
        if (v.size() < (togli ? 6u : 1u)) return;
        size_t i = Scegli(v.size());
        const Terna prima = v[i];
        vive_.erase(prima);
        if (togli) {
            v.erase(v.begin() + static_cast<long>(i));
            Diario("book " + std::to_string(b) + " deletes " + Mostra(prima));
        } else {
            cambia(v[i]);
            vive_.insert(v[i]);
            Diario("book " + std::to_string(b) + " " + come + " " + Mostra(prima) + " to " + Mostra(v[i]));
        }
        Metti(b, v);
    }

    // The other client: a card of its own, with an e-mail and a photo of a few KB.
    void AltroAggiunge() {
        const std::string k = std::to_string(++prossimo_), nome = Nome(), tel = Numero();
        std::string byte(1024 + Caso(3072), '\0');
        for (char &c : byte) c = static_cast<char>(Caso(256));
        byte[0] = '\xFF', byte[1] = '\xD8';   // as a JPEG starts
        static const char B64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::string foto;
        for (size_t i = 0; i < byte.size(); i += 3) {
            unsigned n = static_cast<unsigned char>(byte[i]) << 16;
            if (i + 1 < byte.size()) n |= static_cast<unsigned char>(byte[i + 1]) << 8;
            if (i + 2 < byte.size()) n |= static_cast<unsigned char>(byte[i + 2]);
            foto += B64[n >> 18], foto += B64[(n >> 12) & 63];
            foto += i + 1 < byte.size() ? B64[(n >> 6) & 63] : '=';
            foto += i + 2 < byte.size() ? B64[n & 63] : '=';
        }
        std::string riga = "PHOTO;ENCODING=b;TYPE=JPEG:" + foto, piegata;
        for (size_t i = 0; i < riga.size(); i += 74) piegata += (i ? " " : "") + riga.substr(i, 74) + "\r\n";
        const std::string email = nome + k + "@example.org";
        const std::string href = server_->Rubrica() + "altro-" + k + ".vcf";
        const std::string carta = "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:altro-" + k + "\r\nN:Orsi" + k + ";" + nome +
                                  ";;;\r\nFN:" + nome + " Orsi" + k + "\r\nTEL;TYPE=CELL:" + tel +
                                  "\r\nEMAIL;TYPE=INTERNET:" + email + "\r\n" + piegata + "END:VCARD\r\n";
        ASSERT_EQ(server_->Metti(href, carta), 201) << href;
        for (const Terna &t : Contatti(carta)) vive_.insert(t);
        sue_[href] = {email, foto};
        Diario("the other client adds " + href);
    }
    // Any card of the collection: its number changed, and for one of its
    // own sometimes its e-mail too.
    // A card of the collection chosen as Scegli does, by its contact's key.
    std::map<std::string, std::string>::const_iterator Carta(const std::map<std::string, std::string> &c) {
        std::vector<std::pair<Terna, std::map<std::string, std::string>::const_iterator>> v;
        for (auto i = c.begin(); i != c.end(); ++i) {
            std::vector<Terna> t = Contatti(i->second);
            v.push_back({t.empty() ? Terna{} : t[0], i});
        }
        std::stable_sort(v.begin(), v.end(), [](const auto &x, const auto &y) { return verifica::Confronta(x.first, y.first) < 0; });
        return v[Scegli(v.size())].second;
    }
    void AltroCambia() {
        const auto c = Collezione();
        if (c.empty()) return;
        auto it = Carta(c);
        std::string testo = it->second;
        size_t t = testo.find("\nTEL");
        if (t == std::string::npos) return;
        size_t due = testo.find(':', t), fine = testo.find_first_of("\r\n", t + 1);
        if (due == std::string::npos || due > fine) return;
        testo.replace(due + 1, fine - due - 1, Numero());
        auto s = sue_.find(it->first);
        if (s != sue_.end() && Caso(2)) {
            size_t e = testo.find(s->second.email);
            if (e != std::string::npos) {
                const std::string nuova = "nuova" + std::to_string(++prossimo_) + "@example.org";
                testo.replace(e, s->second.email.size(), nuova);
                s->second.email = nuova;
            }
        }
        const long codice = server_->Metti(it->first, testo);
        ASSERT_TRUE(codice == 201 || codice == 204) << it->first << ": " << codice;
        for (const Terna &x : Contatti(it->second)) vive_.erase(x);
        for (const Terna &x : Contatti(testo)) vive_.insert(x);
        Diario("the other client edits " + it->first);
    }
    void AltroToglie() {
        const auto c = Collezione();
        if (c.size() < 7) return;
        auto it = Carta(c);
        const long codice = server_->Chiedi("DELETE", it->first).codice;
        ASSERT_TRUE(codice == 200 || codice == 204) << it->first << ": " << codice;
        for (const Terna &x : Contatti(it->second)) vive_.erase(x);
        sue_.erase(it->first);
        Diario("the other client deletes " + it->first);
    }

    void Uccidi(int b) {
        const int ms = static_cast<int>(Caso(static_cast<unsigned>(durata_ + durata_ / 4 + 1)));
        pid_t pid = Avvia(b);
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        kill(pid, SIGKILL);
        Fine f = Attendi(b, pid);
        uccise_ += f.stato == 128 + SIGKILL;
        Diario("sync of book " + std::to_string(b) + " killed after " + std::to_string(ms) + " ms: " +
               std::to_string(f.stato));
    }
    void DueInsieme() {
        int a = static_cast<int>(Caso(LIBRI)), b = (a + 1 + static_cast<int>(Caso(LIBRI - 1))) % LIBRI;
        pid_t pa = Avvia(a), pb = Avvia(b);
        Fine fa = Attendi(a, pa), fb = Attendi(b, pb);
        Finita("sync at once", a, fa);
        Finita("sync at once", b, fb);
    }

    void Passo() {
        const int b = static_cast<int>(Caso(LIBRI));
        const unsigned p = Caso(100);
        if (p < 14) Aggiungi(b);
        else if (p < 22) Cambia(b, "", [](Terna &) {}, 1);
        else if (p < 34) Cambia(b, "renumbers", [this](Terna &t) { t.f3 = Numero(); });
        else if (p < 39) Cambia(b, "renames", [this](Terna &t) { t.f1 = "NUOVO" + std::to_string(++prossimo_); });
        else if (p < 42) AggiungiInDue();
        else if (p < 50) AltroAggiunge();
        else if (p < 60) AltroCambia();
        else if (p < 65) AltroToglie();
        else if (p < 80) Finita("sync", b, Sincronizza(b));
        else if (p < 90) Uccidi(b);
        else DueInsieme();
    }

    // Every book synced twice in turn, then what must hold of the books.
    void Quiete() {
        for (int giro = 0; giro < 2; ++giro)
            for (int b = 0; b < LIBRI; ++b) {
                Fine f = Sincronizza(b);
                EXPECT_EQ(f.stato, 0) << "quiet sync " << giro << " of book " << b << ":\n" << f.out << f.err;
            }
        const auto c = Collezione();
        Versioni server;
        std::map<std::pair<std::string, std::string>, std::vector<std::string>> nomi;
        for (const auto &[h, testo] : c)
            for (const Terna &t : Contatti(testo)) server.insert(t), nomi[{t.f1, t.f2}].push_back(h);
        // Every book is the server.
        for (int b = 0; b < LIBRI; ++b) {
            const std::vector<Terna> r = Records(b);
            const Versioni libro(r.begin(), r.end());
            std::string diversi;
            for (const Terna &t : libro)
                if (libro.count(t) != server.count(t)) diversi += " " + Mostra(t) + " here " + std::to_string(libro.count(t));
            for (const Terna &t : server)
                if (libro.count(t) != server.count(t)) diversi += " " + Mostra(t) + " on the server " + std::to_string(server.count(t));
            EXPECT_EQ(diversi, "") << "book " << b << " is not the server";
        }
        // No name twice, but one added in two books: changed in one before
        // the other's came, they are two.
        for (const auto &[n, h] : nomi) {
            std::string dove;
            for (const auto &x : h) dove += " " + x;
            EXPECT_LE(h.size(), n.first.rfind(DOPPIO, 0) == 0 ? 2u : 1u) << n.first << " " << n.second << " too often:" << dove;
        }
        // The other client's cards keep what the book does not.
        for (const auto &[h, s] : sue_) {
            auto i = c.find(h);
            if (i == c.end()) {
                ADD_FAILURE() << h << ", never deleted by the other client, is gone";
                continue;
            }
            const std::string u = carddav::Spiegata(i->second);
            EXPECT_NE(u.find(":" + s.email + "\n"), std::string::npos) << h << " lost its e-mail:\n" << u;
            EXPECT_NE(u.find(":" + s.foto + "\n"), std::string::npos) << h << " lost its photo";
        }
        // Every live version is on the server, or a loser kept.
        Versioni perse;
        for (int b = 0; b < LIBRI; ++b)
            for (const Terna &t : Contatti(carddav::LeggiTutto(Libro(b) / NOME_CONFLITTI))) perse.insert(t);
        for (const Terna &t : vive_)
            EXPECT_TRUE(server.count(t) || perse.count(t)) << Mostra(t) << " is neither on the server nor in a "
                                                           << NOME_CONFLITTI;
    }

    // A sync of each book with nothing to do: the two requests, and nothing
    // written. Each way it fails is told once a seed: it leaves the books
    // as they were, and the seed goes on.
    void Invariate() {
        for (int b = 0; b < LIBRI; ++b) {
            const Impronta dati = ImprontaDi(Libro(b) / NOME_DATI), stato = ImprontaDi(Libro(b) / NOME_STATO);
            proxy_->Azzera();
            const Fine f = Sincronizza(b);
            const std::pair<std::string, std::string> come[] = {
                {f.stato ? "exit " + std::to_string(f.stato) : "", f.err},
                {f.out.empty() ? "" : "a report", f.out},
                {proxy_->Totale() == 2 ? "" : "requests " + testing::PrintToString(proxy_->Conti()), ""},
                {Differenza(dati, ImprontaDi(Libro(b) / NOME_DATI)).empty() ? "" : std::string(NOME_DATI) + " written:" +
                                                                                      Differenza(dati, ImprontaDi(Libro(b) / NOME_DATI)), ""},
                {Differenza(stato, ImprontaDi(Libro(b) / NOME_STATO)).empty() ? "" : std::string(NOME_STATO) + " written:" +
                                                                                       Differenza(stato, ImprontaDi(Libro(b) / NOME_STATO)), ""},
            };
            for (const auto &[perche, testo] : come)
                if (!perche.empty() && detti_.insert(perche).second)
                    ADD_FAILURE() << "a sync of book " << b << " with nothing to do: " << perche << "\n" << testo;
        }
    }

    // The start: the other client's cards, a book holding some records and
    // another some of the same, the third empty, before their first syncs
    // (which the first quiet point makes: a first sync pairs by stored form
    // alone, so a record changed before it would rightly come twice).
    void Inizio() {
        for (int i = 0; i < 6; ++i) ASSERT_NO_FATAL_FAILURE(AltroAggiunge());
        for (int i = 0; i < 6; ++i) Aggiungi(0);
        std::vector<Terna> v = Records(0);
        v.resize(3);
        Metti(1, v);
        Aggiungi(1);
    }
};

}  // namespace

TEST_P(SincroCasuale, ThreeBooksAndAnotherClientAtRandomAgreeAtEveryQuietPoint) {
    ASSERT_TRUE(fs::exists(KARNELIO_BIN));
    int quiete = 0, passi = 0;
    for (unsigned seme : Semi(GetParam())) {
        SCOPED_TRACE("seed " + std::to_string(seme) + " (again: KARNELIO_SEME=" + std::to_string(seme) +
                     " build/karnelio_tests --gtest_filter='*SincroCasuale*" + carddav::NomeTipo(GetParam()) + "*')");
        ASSERT_NO_FATAL_FAILURE(Mondo(seme));
        ASSERT_NO_FATAL_FAILURE(Inizio());
        for (int passo = -1, n = Passi(); passo <= n; ++passo) {
            if (passo >= 0 && passo < n) {
                ASSERT_NO_FATAL_FAILURE(Passo());
                ++passi;
                if (Caso(10)) continue;
            }
            SCOPED_TRACE((passo < 0 ? std::string("the first syncs") : "quiet point after step " + std::to_string(passo)) +
                         "; the steps since the last:\n" + diario_);
            const int prima = Fallimenti();
            ASSERT_NO_FATAL_FAILURE(Quiete());
            ++quiete;
            diario_.clear();
            if (Fallimenti() > prima) break;   // what follows books that disagree tells nothing more
            Invariate();
        }
    }
    std::cout << "[ casuale  ] " << passi << " steps, " << quiete << " quiet points, " << conflitti_ << " conflicts, "
              << uccise_ << " syncs killed inside\n";
}

INSTANTIATE_TEST_SUITE_P(Server, SincroCasuale, ::testing::Values(carddav::RADICALE, carddav::XANDIKOS),
                         [](const auto &i) { return std::string(carddav::NomeTipo(i.param)); });
