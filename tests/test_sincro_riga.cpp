// karnelio --sync as a user runs it day to day: the URL kept in KARNELIO.SYNC
// and a bare --sync using it, the file refused when others may change it or
// read its password_command, and the server's password from that command or
// from ~/.netrc, never shown or written anywhere.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <filesystem>
#include <set>

#include "archivio.h"
#include "impostazioni.h"
#include "proxy_dav.h"
#include "server_carddav.h"
#include "tmux.h"

namespace {

namespace fs = std::filesystem;
using carddav::Server;

std::string Scheda(const std::string &n, const std::string &tel) {
    return "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:" + n + tel + "\r\nN:" + n + "\r\nFN:x\r\nTEL;TYPE=CELL:" + tel +
           "\r\nEND:VCARD\r\n";
}

int Righe(const std::string &s) { return static_cast<int>(std::count(s.begin(), s.end(), '\n')); }

class SyncRiga : public ::testing::Test {
protected:
    fs::path radice_, cartella_, casa_;
    Server server_{carddav::RADICALE};
    int caso_ = 0;
    std::string numero_;   // of the record of the case

    void SetUp() override {
        char modello[] = "/tmp/karnelio-riga-XXXXXX";
        ASSERT_NE(mkdtemp(modello), nullptr);
        radice_ = modello;
        ASSERT_EQ(server_.Avvia(), "");
        Nuova();
    }
    void TearDown() override {
        std::error_code ec;
        if (!radice_.empty()) fs::remove_all(radice_, ec);
    }
    // A fresh book of one record of its own (so that each run's card is told
    // apart on the server), and an empty home, where the next run works.
    void Nuova() {
        cartella_ = radice_ / ("caso" + std::to_string(caso_++));
        casa_ = cartella_ / "casa";
        fs::create_directories(casa_);
        numero_ = std::to_string(100 + caso_);
        Scrivi("KARNELIO.DAT", Disco({{"ROSSI", "CASO", numero_}}));
        Scrivi("parola", Minuscola(PREDEFINITA) + "\n");
        Scrivi("pw", std::string(Server::PAROLA) + "\nresto\n");
    }
    void Scrivi(const std::string &nome, const std::string &s, int modo = 0600) const {
        carddav::Scrivi(cartella_ / nome, s);
        fs::permissions(cartella_ / nome, static_cast<fs::perms>(modo));
    }
    std::string Leggi(const std::string &nome) const { return carddav::LeggiTutto(cartella_ / nome); }
    // The program here, HOME the case's own, the book's password on 3;
    // prima: shell words before it (a redirection, a variable).
    tmux::Esito Esegui(const std::string &args, const std::string &prima = "") const {
        tmux::Esito e = tmux::Esegui({"sh", "-c", "HOME=" + tmux::Quota(casa_.string()) + " " + prima + " " +
                                                      tmux::Quota(KARNELIO_BIN) + " " + args +
                                                      " --password-fd=3 3<parola 4<pw"},
                                     cartella_.string());
        // Whatever the run did, the server's password is nowhere it leaves.
        for (const auto &[dove, testo] : {std::pair<const char *, std::string>{"stdout", e.out},
                                          {"stderr", e.err},
                                          {"KARNELIO.SYNC", Leggi("KARNELIO.SYNC")},
                                          {"KARNELIO.STATO", Leggi("KARNELIO.STATO")},
                                          {"KARNELIO.DAT", Leggi("KARNELIO.DAT")}})
            EXPECT_EQ(testo.find(Server::PAROLA), std::string::npos) << "the password in " << dove << ":\n" << testo;
        return e;
    }
    std::string Url() const { return server_.UrlRubrica(); }
    std::string Elenco() const { return server_.Chiedi("PROPFIND", server_.Rubrica(), "", {"Depth: 1"}).corpo; }
    // Whether the card of this case's record is on the server.
    bool SuServer() const {
        for (const std::string &h : Schede())
            if (h != server_.Rubrica() && server_.Chiedi("GET", h).corpo.find(":" + numero_ + "\r\n") != std::string::npos)
                return true;
        return false;
    }
    // The server's cards, as names.
    std::set<std::string> Schede() const {
        const std::string r = server_.Rubrica(), elenco = Elenco();
        std::set<std::string> h;
        for (size_t i = elenco.find(r); i != std::string::npos; i = elenco.find(r, i + 1)) h.insert(elenco.substr(i, elenco.find('<', i) - i));
        return h;
    }
};

}  // namespace

// A sync that did everything keeps its URL; a dry run or a failed one keeps
// none; --sync alone then syncs with it.
TEST_F(SyncRiga, TheUrlOfASuccessfulSyncIsKeptAndABareSyncUsesIt) {
    tmux::Esito prova = Esegui("--sync=" + Url() + " --dry-run --server-password-fd=4");
    EXPECT_EQ(prova.stato, 0) << prova.err;
    EXPECT_FALSE(fs::exists(cartella_ / "KARNELIO.SYNC")) << "a dry run writes nothing";
    Scrivi("sbagliata", "sbagliata\n");
    tmux::Esito fallita = Esegui("--sync=" + Url() + " --server-password-fd=5 5<sbagliata");
    EXPECT_EQ(fallita.stato, 1) << fallita.err;
    EXPECT_FALSE(fs::exists(cartella_ / "KARNELIO.SYNC")) << "a failed sync keeps no URL";

    tmux::Esito e = Esegui("--sync=" + Url() + " --server-password-fd=4");
    ASSERT_EQ(e.stato, 0) << e.err;
    struct stat st;
    ASSERT_EQ(stat((cartella_ / "KARNELIO.SYNC").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // Its settings are the URL alone: comments aside, one line.
    const std::string t = Leggi("KARNELIO.SYNC");
    std::string impostazioni;
    for (size_t i = 0, f; i < t.size(); i = f + 1) {
        f = t.find('\n', i);
        if (f == std::string::npos) f = t.size();
        if (t[i] != '#') impostazioni += t.substr(i, f - i) + "\n";
    }
    EXPECT_EQ(impostazioni, "url = " + Url() + "\n");

    ASSERT_EQ(server_.Metti(server_.Rubrica() + "neri.vcf", Scheda("Neri;Paola;;;", "0801")), 201);
    const std::string kept = Leggi("KARNELIO.SYNC");
    tmux::Esito ancora = Esegui("--sync --server-password-fd=4");
    EXPECT_EQ(ancora.stato, 0) << ancora.err;
    EXPECT_EQ(ancora.out, "qui: aggiunto NERI PAOLA 0801\n");
    EXPECT_NE(Leggi("KARNELIO.DAT").find(Disco(Rec{"NERI", "PAOLA", "0801"})), std::string::npos);
    EXPECT_EQ(Leggi("KARNELIO.SYNC"), kept) << "the same URL is not written again";
}

// The URL's line is rewritten where it stands; every other line, a comment,
// a blank, the command, line ends, stays byte for byte. The command gives
// the password; the run has no other.
TEST_F(SyncRiga, RewritingTheUrlKeepsEveryOtherLineAsItWas) {
    const std::string url = Url();
    struct Caso {
        const char *nome;
        std::string prima, dopo;
    } casi[] = {
        {"another URL, in the middle",
         "# mia\n\n  url = http://anna@127.0.0.1:1/vecchia/  \r\n# da pass\npassword_command = cat pw\n",
         "# mia\n\nurl = " + url + "\r\n# da pass\npassword_command = cat pw\n"},
        {"no URL yet, no line end at the end", "password_command = cat pw\n# fine",
         "password_command = cat pw\n# fine\nurl = " + url + "\n"},
    };
    for (const Caso &c : casi) {
        SCOPED_TRACE(c.nome);
        Nuova();
        Scrivi("KARNELIO.SYNC", c.prima);
        tmux::Esito e = Esegui("--sync=" + url);
        EXPECT_EQ(e.stato, 0) << e.err;
        EXPECT_EQ(Leggi("KARNELIO.SYNC"), c.dopo);
        EXPECT_TRUE(SuServer()) << Elenco();
    }
}

// What cannot be a sync's URL is a wrong use, told before anything is asked.
TEST(SyncRigaUso, ASyncWithoutAUrlToUseIsAWrongUse) {
    char modello[] = "/tmp/karnelio-riga-XXXXXX";
    ASSERT_NE(mkdtemp(modello), nullptr);
    const fs::path d = modello;
    struct Caso {
        const char *args, *impostazioni;
        std::string err;
    } casi[] = {
        {"--sync", nullptr, "--sync senza URL e nessun KARNELIO.SYNC qui: la prima volta usa --sync=URL"},
        {"--sync", "# solo un commento\npassword_command = cat pw\n",
         "--sync senza URL e nessun url in KARNELIO.SYNC: la prima volta usa --sync=URL"},
        {"--sync=", nullptr, "--sync= senza URL"},
        {"--sync http://anna@127.0.0.1:5232/", nullptr, "argomento inatteso (l'URL va dato come --sync=URL)"},
    };
    for (const Caso &c : casi) {
        SCOPED_TRACE(c.args);
        std::error_code ec;
        fs::remove(d / "KARNELIO.SYNC", ec);
        if (c.impostazioni) carddav::Scrivi(d / "KARNELIO.SYNC", c.impostazioni), fs::permissions(d / "KARNELIO.SYNC", fs::perms(0600));
        carddav::Scrivi(d / "parola", Minuscola(PREDEFINITA) + "\n");
        tmux::Esito e = tmux::Esegui({"sh", "-c", tmux::Quota(KARNELIO_BIN) + " " + c.args + " --password-fd=3 3<parola"},
                                     d.string());
        EXPECT_EQ(e.stato, 2) << e.err;
        EXPECT_NE(e.err.find("karnelio: " + c.err), std::string::npos) << e.err;
        EXPECT_EQ(e.out, "");
        EXPECT_FALSE(fs::exists(d / "KARNELIO.STATO"));
    }
    std::error_code ec;
    fs::remove_all(d, ec);
}

// A settings file others may change, or read while it holds the command to
// the password, stops the sync before it starts: one line, nothing synced.
TEST_F(SyncRiga, ASettingsFileOthersMayChangeOrReadIsRefused) {
    const std::string url = "url = " + Url() + "\n", comando = url + "password_command = cat pw\n";
    struct Caso {
        const char *nome;
        std::string testo;
        int modo;
        uid_t utente;   // 0: the one running
        int stato;
        std::string err;
    } casi[] = {
        {"group-writable", url, 0620, 0, 1, "altri utenti possono scriverlo (chmod go-w KARNELIO.SYNC)"},
        {"other-writable", url, 0602, 0, 1, "altri utenti possono scriverlo"},
        {"a command, group-readable", comando, 0640, 0, 1, "ha un password_command e altri utenti possono leggerlo"},
        {"a command, other-readable", comando, 0604, 0, 1, "ha un password_command e altri utenti possono leggerlo"},
        {"another user's", url, 0600, 65534, 1, "è di un altro utente"},
        {"a line that is no setting", url + "parola = x\n", 0600, 0, 1, "riga 2: chiave sconosciuta «parola»"},
        {"a line without =", url + "password_command cat pw\n", 0600, 0, 1, "riga 2: manca «=»"},
        {"readable by all, without a command", url, 0644, 0, 0, ""},
    };
    for (const Caso &c : casi) {
        SCOPED_TRACE(c.nome);
        if (c.utente && geteuid() != 0) continue;   // only root may give a file away
        Nuova();
        Scrivi("KARNELIO.SYNC", c.testo, c.modo);
        if (c.utente) {
            ASSERT_EQ(chown((cartella_ / "KARNELIO.SYNC").c_str(), c.utente, c.utente), 0);
        }
        const std::string libro = Leggi("KARNELIO.DAT");
        const auto schede = Schede();
        tmux::Esito e = Esegui("--sync --server-password-fd=4");
        EXPECT_EQ(e.stato, c.stato) << e.err;
        if (c.stato == 0) {
            EXPECT_TRUE(SuServer());
            continue;
        }
        EXPECT_EQ(e.err.rfind("karnelio: KARNELIO.SYNC: ", 0), 0u) << e.err;
        EXPECT_NE(e.err.find(c.err), std::string::npos) << e.err;
        EXPECT_EQ(Righe(e.err), 1) << e.err;
        EXPECT_NE(e.err.find("nulla sincronizzato"), std::string::npos) << e.err;
        EXPECT_EQ(e.out, "");
        EXPECT_EQ(Leggi("KARNELIO.DAT"), libro);
        EXPECT_EQ(Schede(), schede);
        EXPECT_FALSE(fs::exists(cartella_ / "KARNELIO.STATO"));
    }
}

// The password from the settings' command: its first line, the user's
// standard input and error its own; one that fails or gives nothing is
// told, and nothing is synced.
TEST_F(SyncRiga, ThePasswordCommandsFirstLineIsThePassword) {
    struct Caso {
        const char *comando, *prima;
        int stato;
        const char *err;
    } casi[] = {
        {"cat pw", "", 0, ""},
        {"echo avviso >&2; cat pw", "", 0, "avviso\n"},
        {"read riga; echo \"$riga\"", "<pw", 0, ""},
        {"cat pw; exit 3", "", 1, "karnelio: password_command uscito con lo stato 3; nulla sincronizzato\n"},
        {"kill -9 $$", "", 1, "karnelio: password_command fermato dal segnale 9; nulla sincronizzato\n"},
        {"true", "", 1, "karnelio: password_command non ha dato nessuna parola d'ordine sulla prima riga; nulla sincronizzato\n"},
        {"echo; cat pw", "", 1, "karnelio: password_command non ha dato nessuna parola d'ordine sulla prima riga; nulla sincronizzato\n"},
        {"echo sbagliata", "", 1, "il server non accetta l'utente anna con quella parola d'ordine"},
        // The line is taken when it comes: neither the command going on
        // after it nor a child of its holding the output is waited for.
        {"cat pw; exec sleep 30 2>/dev/null", "", 0, ""},
        {"sleep 30 2>/dev/null & cat pw", "", 0, ""},
    };
    for (const Caso &c : casi) {
        SCOPED_TRACE(c.comando);
        Nuova();
        Scrivi("KARNELIO.SYNC", "url = " + Url() + "\npassword_command = " + c.comando + "\n");
        const std::string impostazioni = Leggi("KARNELIO.SYNC"), libro = Leggi("KARNELIO.DAT");
        const auto schede = Schede();
        const auto inizio = std::chrono::steady_clock::now();
        tmux::Esito e = Esegui("--sync", c.prima);
        EXPECT_LT(std::chrono::steady_clock::now() - inizio, std::chrono::seconds(10));
        EXPECT_EQ(e.stato, c.stato) << e.err;
        EXPECT_NE(e.err.find(c.err), std::string::npos) << e.err;
        EXPECT_EQ(Leggi("KARNELIO.SYNC"), impostazioni);
        if (c.stato == 0) {
            EXPECT_TRUE(SuServer()) << e.err;
            continue;
        }
        EXPECT_EQ(Schede(), schede);
        EXPECT_EQ(Leggi("KARNELIO.DAT"), libro);
        EXPECT_FALSE(fs::exists(cartella_ / "KARNELIO.STATO"));
    }
    // The descriptor comes first: the command is not run at all.
    Nuova();
    Scrivi("KARNELIO.SYNC", "url = " + Url() + "\npassword_command = echo eseguito >&2; exit 1\n");
    tmux::Esito e = Esegui("--sync --server-password-fd=4");
    EXPECT_EQ(e.stato, 0) << e.err;
    EXPECT_EQ(e.err.find("eseguito"), std::string::npos) << e.err;
}

// With neither, ~/.netrc: the entry of the URL's host and user, or the
// user it gives when the URL names none; one others may read is refused
// when it holds a password, as ftp refuses it.
TEST_F(SyncRiga, ThePasswordFromNetrcIsTheEntryOfTheHostAndUser) {
    const std::string pw = "\"segreta 42\"";
    const std::string senza_utente = "http://127.0.0.1:" + std::to_string(server_.Porta()) + server_.Rubrica();
    struct Caso {
        const char *nome;
        std::string netrc;
        int modo;
        std::string url;
        int stato;
        std::string err;
    } casi[] = {
        {"the host's entry", "machine 127.0.0.1 login anna password " + pw + "\n", 0600, Url(), 0, ""},
        {"its user among others of the host",
         "machine 127.0.0.1 login bruno password sbagliata\nmachine 127.0.0.1\n  login anna\n  password " + pw + "\n", 0600,
         Url(), 0, ""},
        {"the user from it, the URL naming none", "machine 127.0.0.1 login anna password " + pw + "\n", 0600,
         senza_utente, 0, ""},
        {"a default entry", "machine altro.example.org login anna password x\ndefault login anna password " + pw + "\n",
         0600, Url(), 0, ""},
        {"readable by others", "machine 127.0.0.1 login anna password " + pw + "\n", 0644, Url(), 1,
         "contiene parole d'ordine ed è accessibile ad altri utenti (chmod 600 "},
        {"another host's entry", "machine altro.example.org login anna password " + pw + "\n", 0600, Url(), 1,
         "il server chiede la parola d'ordine dell'utente anna"},
        {"another user's entry", "machine 127.0.0.1 login bruno password " + pw + "\n", 0600, Url(), 1,
         "il server chiede la parola d'ordine dell'utente anna"},
        {"readable by others, no password in it", "machine 127.0.0.1 login anna\n", 0644, Url(), 1,
         "il server chiede la parola d'ordine dell'utente anna"},
    };
    for (const Caso &c : casi) {
        SCOPED_TRACE(c.nome);
        Nuova();
        carddav::Scrivi(casa_ / ".netrc", c.netrc);
        fs::permissions(casa_ / ".netrc", static_cast<fs::perms>(c.modo));
        const auto schede = Schede();
        tmux::Esito e = Esegui("--sync=" + c.url);
        EXPECT_EQ(e.stato, c.stato) << e.err;
        EXPECT_NE(e.err.find(c.err), std::string::npos) << e.err;
        if (c.stato == 0) {
            EXPECT_TRUE(SuServer());
            EXPECT_EQ(Leggi("KARNELIO.SYNC").find("segreta"), std::string::npos);
            continue;
        }
        EXPECT_EQ(Righe(e.err), 1) << e.err;
        EXPECT_EQ(Schede(), schede);
        EXPECT_FALSE(fs::exists(cartella_ / "KARNELIO.SYNC"));
    }
    // The settings' command comes before it.
    Nuova();
    carddav::Scrivi(casa_ / ".netrc", "machine 127.0.0.1 login anna password sbagliata\n");
    fs::permissions(casa_ / ".netrc", fs::perms(0600));
    Scrivi("KARNELIO.SYNC", "password_command = cat pw\n");
    tmux::Esito e = Esegui("--sync=" + Url());
    EXPECT_EQ(e.stato, 0) << e.err;
}

// A proxy the environment names (as an office machine does) never sees a
// plain-http sync to this machine, and so never its password.
TEST_F(SyncRiga, APlainHttpSyncToThisMachineGoesThroughNoProxy) {
    carddav::Proxy proxy(server_.Porta());   // it would forward, so the sync works either way
    ASSERT_GT(proxy.Porta(), 0);
    const std::string p = "http://127.0.0.1:" + std::to_string(proxy.Porta());
    for (const char *variabile : {"http_proxy", "HTTP_PROXY", "ALL_PROXY", "all_proxy"}) {
        SCOPED_TRACE(variabile);
        Nuova();
        tmux::Esito e = Esegui("--sync=" + Url() + " --server-password-fd=4", std::string(variabile) + "=" + p);
        EXPECT_EQ(e.stato, 0) << e.err;
        EXPECT_TRUE(SuServer());
        EXPECT_EQ(proxy.Totale(), 0);
        proxy.Azzera();
    }
}

// A sync killed while it holds the server's password leaves no core file
// that holds it: the process is not dumpable from before it reads it.
TEST_F(SyncRiga, ASyncKilledWhileItHoldsThePasswordDumpsNoCoreWithIt) {
    const std::string schema = carddav::LeggiTutto("/proc/sys/kernel/core_pattern");
    if (schema.empty() || schema[0] == '|' || schema.find('/') != std::string::npos)
        GTEST_SKIP() << "core_pattern is not a plain file name: " << schema;
    server_.Sospendi();   // it takes the connection and says nothing
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const rlimit tutto{RLIM_INFINITY, RLIM_INFINITY};
        setrlimit(RLIMIT_CORE, &tutto);
        if (chdir(cartella_.c_str()) != 0) _exit(127);
        const int a = open("parola", O_RDONLY), b = open("pw", O_RDONLY);
        if (a < 0 || b < 0 || dup2(a, 3) != 3 || dup2(b, 4) != 4) _exit(127);
        const int nulla = open("/dev/null", O_WRONLY);
        dup2(nulla, 1), dup2(nulla, 2);
        const std::string url = "--sync=" + Url();
        execl(KARNELIO_BIN, "karnelio", url.c_str(), "--password-fd=3", "--server-password-fd=4", static_cast<char *>(nullptr));
        _exit(127);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));   // well into its first request
    kill(pid, SIGABRT);
    int stato = 0;
    waitpid(pid, &stato, 0);
    server_.Riprendi();
    ASSERT_TRUE(WIFSIGNALED(stato)) << stato;
    EXPECT_EQ(WTERMSIG(stato), SIGABRT);
    EXPECT_FALSE(WCOREDUMP(stato));
    // And whatever file a core would be: none with the password, plain or as Basic.
    for (const auto &f : fs::directory_iterator(cartella_)) {
        if (f.path().filename().string().rfind("core", 0) != 0) continue;
        const std::string c = carddav::LeggiTutto(f.path());
        EXPECT_EQ(c.find(Server::PAROLA), std::string::npos) << f.path();
        EXPECT_EQ(c.find("YW5uYTpzZWdyZXRhIDQy"), std::string::npos) << f.path();   // anna:segreta 42
    }
}
