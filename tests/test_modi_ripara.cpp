// --repair held to the screens' standard, over each damaged file of the
// table of riparazioni.h: every call of the disk room failing in turn, every
// state a power cut could leave, and the real binary killed at each of its
// system calls. Whatever stops it, the data file and the copies beside it
// hold every byte of the original, and the next repair finishes the work:
// the data file the well-formed records in order, KARNELIO.SCARTI the
// set-aside bytes once after what it held, no original ever lost.
//
// make test judges a bounded set of power-cut states, the small files only;
// KARNELIO_CADUTE=tutte (make crash-check) the full set and the large file.
#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <random>
#include <set>

#include "caduta.h"
#include "impostazioni.h"
#include "modi/modi.h"
#include "operazioni.h"
#include "riparazioni.h"
#include "settings/extra.h"
#include "store/disco.h"
#include "store/guasti.h"
#include "tmux.h"

namespace {

namespace fs = std::filesystem;

const std::string VECCHIO = "originale di una riparazione finita";
const std::string ORIG1 = NOME_ORIG ".1";

bool Tutte() {
    const char *e = getenv("KARNELIO_CADUTE");
    return e && std::string(e) == "tutte";
}

// One damaged file and the directory it is repaired in: KARNELIO.SCARTI
// holding prima; with vecchio, an earlier repair's original at
// KARNELIO.DAT.ORIG, so that the new one must go to KARNELIO.DAT.ORIG.1.
struct Scena {
    const CasoRiparazione *caso;
    bool vecchio;
    std::string prima = "prima|";
    std::string Nuovo() const { return vecchio ? ORIG1 : NOME_ORIG; }
    std::string Nome() const {
        return std::string(caso->nome) + (vecchio ? ", beside an earlier original" : "") +
               (prima.size() > 100 ? ", after " + std::to_string(prima.size()) + " bytes of discards" : "");
    }
    // Every name the repair may leave or have under way.
    std::set<std::string> Noti() const {
        return {NOME_DATI, NOME_SCARTI, NOME_ORIG, ORIG1, NOME_TMP, Nuovo() + ".NEW"};
    }
    std::set<std::string> Finiti() const { return {NOME_DATI, NOME_SCARTI, NOME_ORIG, Nuovo()}; }
};

// Each damaged file of the table, also beside an earlier original and (with
// lunghe) after discards that make its set-aside bytes cross a page.
std::vector<Scena> Scene(bool grandi, bool lunghe) {
    static const std::vector<CasoRiparazione> casi = CasiRiparazione();
    std::vector<Scena> v;
    for (const CasoRiparazione &c : casi) {
        if (c.riparato.empty() || (c.grande && !grandi)) continue;
        v.push_back({&c, false});
        v.push_back({&c, true});
        if (lunghe && !c.scarti.empty()) v.push_back({&c, false, std::string(4090, 'x') + "|"});
    }
    return v;
}

const CasoRiparazione &Caso(const std::vector<CasoRiparazione> &casi, const std::string &nome) {
    for (const CasoRiparazione &c : casi)
        if (c.nome == nome) return c;
    throw std::runtime_error("no case " + nome);
}

struct Esito {
    int stato = -1;
    std::string out, err;
};

std::set<std::string> Nomi() {
    std::set<std::string> s;
    for (const auto &e : fs::directory_iterator(".")) s.insert(e.path().filename().string());
    return s;
}

std::string Leggi(const std::string &nome) {
    std::ifstream f(nome, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

bool Esiste(const std::string &nome) { return fs::exists(nome); }

// "" when the files here are those of a finished repair of the scene; the
// discards may hold a cut first copy of the set-aside bytes (from a repair
// stopped inside its append) before the whole one.
std::string Finita(const Scena &s, bool cut_ammesso) {
    const CasoRiparazione &c = *s.caso;
    if (Leggi(NOME_DATI) != c.riparato) return "the data file is not repaired";
    if (Leggi(s.Nuovo()) != c.file) return "the original is not in " + s.Nuovo();
    if (s.vecchio && Leggi(NOME_ORIG) != VECCHIO) return "the earlier original is gone";
    const std::string d = Leggi(NOME_SCARTI);
    if (d != s.prima + c.scarti) {
        const size_t cut = d.size() - std::min(d.size(), s.prima.size() + c.scarti.size());
        bool primo_tronco = cut_ammesso && cut > 0 && cut < c.scarti.size() && d.compare(0, s.prima.size(), s.prima) == 0 &&
                            d.compare(s.prima.size(), cut, c.scarti, 0, cut) == 0 &&
                            d.compare(s.prima.size() + cut, std::string::npos, c.scarti) == 0;
        if (!primo_tronco) return "the discards hold " + std::to_string(d.size()) + " bytes, not the set-aside ones once";
    }
    if (Nomi() != s.Finiti()) return "other files beside them: " + ::testing::PrintToString(Nomi());
    return "";
}

// "" when the files here, as a stopped repair left them, still hold every
// byte: the data file as it was, or repaired with the original and the
// set-aside bytes in their places; copies whole or absent; nothing unknown.
std::string Intatta(const Scena &s) {
    const CasoRiparazione &c = *s.caso;
    for (const std::string &n : Nomi())
        if (!s.Noti().count(n)) return "an unknown file " + n;
    if (s.vecchio && Leggi(NOME_ORIG) != VECCHIO) return "the earlier original is gone";
    if (Esiste(s.Nuovo()) && Leggi(s.Nuovo()) != c.file) return "a copy of the original that is not it";
    const std::string d = Leggi(NOME_SCARTI), dat = Leggi(NOME_DATI);
    if (d.compare(0, s.prima.size(), s.prima) != 0 || d.size() > s.prima.size() + c.scarti.size() ||
        c.scarti.compare(0, d.size() - s.prima.size(), d, s.prima.size()) != 0)
        return "the discards are not what they held and part of the set-aside bytes";
    if (dat == c.file) return "";
    if (dat != c.riparato) return "the data file is neither old nor repaired (" + std::to_string(dat.size()) + " bytes)";
    if (!Esiste(s.Nuovo())) return "the data file is replaced, its original lost";
    if (d != s.prima + c.scarti) return "the data file is replaced, the set-aside bytes not kept";
    return "";
}

}  // namespace

class ModoRipara : public Archivio {
protected:
    void TearDown() override {
        DiscoGuasto(nullptr);
        DiscoRegistra(nullptr);
        fs::current_path(cartella_);
        Archivio::TearDown();
    }

    // The files of the scene before its repair, in the current directory.
    static void Disponi(const Scena &s) {
        for (const auto &e : fs::directory_iterator(".")) fs::remove_all(e.path());
        Scrivi(NOME_DATI, s.caso->file);
        Scrivi(NOME_SCARTI, s.prima);
        if (s.vecchio) Scrivi(NOME_ORIG, VECCHIO);
    }

    // The repair as the command line runs it once the password is given.
    static Esito Ripara1() {
        Esito e;
        AzzeraGlobali();
        ImpostaLimite();
        ImpostaCodici();
        EXPECT_EQ(PrendiCartella(), 1);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        e.stato = Ripara();
        fflush(stdout);
        e.err = testing::internal::GetCapturedStderr();
        e.out = testing::internal::GetCapturedStdout();
        RilasciaBlocchi();
        return e;
    }
};

// Every call of every kind made to fail in turn. A failure that stops the
// repair is told (exit 1, the reason, and that the data file is as it was)
// and loses nothing; one that cannot (a close of a file only read, a
// directory sync made again later or after the rename) leaves the repair
// done. Either way the next repair finishes it.
TEST_F(ModoRipara, EveryCallOfTheRepairFailsInTurn) {
    for (const Scena &s : Scene(true, true)) {
        SCOPED_TRACE(s.Nome());
        Disponi(s);
        GuastoDisco conta;
        DiscoGuasto(&conta);
        Esito e = Ripara1();
        DiscoGuasto(nullptr);
        ASSERT_EQ(e.stato, 0) << e.err;
        ASSERT_EQ(Finita(s, false), "");
        EXPECT_NE(e.out.find("originale in " + s.Nuovo() + "\n"), std::string::npos) << e.out;
        int detti = 0;
        std::string taciuti;
        for (int tipo = 0; tipo < D_TIPI; ++tipo)
            for (long n = 1; n <= conta.conta[tipo]; ++n) {
                SCOPED_TRACE(std::string(NOMI_TIPI[tipo]) + " #" + std::to_string(n));
                Disponi(s);
                GuastoDisco g;
                g.tipo = tipo, g.ennesima = n, g.err = tipo == D_WRITE ? ENOSPC : EIO;
                DiscoGuasto(&g);
                e = Ripara1();
                DiscoGuasto(nullptr);
                EXPECT_TRUE(g.scattato);
                if (e.stato == 0) {
                    taciuti += std::string(" ") + NOMI_TIPI[tipo] + " #" + std::to_string(n);
                    EXPECT_TRUE(tipo == D_CLOSE || tipo == D_DIRSYNC);
                    EXPECT_EQ(Finita(s, false), "");
                    EXPECT_EQ(e.err, "");
                } else {
                    ++detti;
                    EXPECT_EQ(e.stato, 1);
                    EXPECT_EQ(Intatta(s), "");
                    EXPECT_EQ(Leggi(NOME_DATI), s.caso->file);
                    // Nothing under way is left behind.
                    EXPECT_FALSE(Esiste(NOME_TMP));
                    EXPECT_FALSE(Esiste(s.Nuovo() + ".NEW"));
                    EXPECT_NE(e.err.find(strerror(g.err)), std::string::npos) << e.err;
                    EXPECT_NE(e.err.find(NOME_DATI " è rimasto com'era\n"), std::string::npos) << e.err;
                    EXPECT_EQ(e.out, "");
                }
                Esito poi = Ripara1();
                EXPECT_EQ(poi.stato, 0) << poi.err;
                EXPECT_EQ(Finita(s, false), "");
            }
        std::cout << "[ guasti  ] " << s.Nome() << ": " << detti << " failures told; the repair done despite"
                  << taciuti << "\n";
        EXPECT_GT(detti, 10);
    }
}

// Every state a power cut could leave at each point of the repair's log,
// laid down alone in a directory of its own; judged as it stands (every
// byte kept), then repaired again (the repair finished, whatever the cut
// left). After the last call only the finished repair will do.
class CaduteRipara : public ModoRipara {
protected:
    fs::path giudizio_;

    void SetUp() override {
        ModoRipara::SetUp();
        giudizio_ = cartella_ / "giudizio";
        fs::create_directory(giudizio_);
        fs::create_directory(cartella_ / "prova");
    }

    struct Conto {
        std::string nome;
        size_t punti = 0, stati = 0, vulnerabili = 0;
        std::vector<std::string> perche;
    };

    static void Nota(const Conto &c) {
        std::cout << "[ caduta  ] " << c.nome << ": " << c.punti << " points logged, " << c.stati
                  << " states judged, " << c.vulnerabili << " vulnerable\n";
        for (const std::string &p : c.perche) std::cout << "             " << p << "\n";
    }

    Conto Verifica(const Scena &s, GuastoDisco *piantato = nullptr) {
        Conto c;
        c.nome = s.Nome();
        fs::current_path(cartella_ / "prova");
        Disponi(s);
        const caduta::Disco disco = caduta::Fotografa();
        RegistroDisco registro;
        DiscoRegistra(&registro);
        DiscoGuasto(piantato);
        Esito e = Ripara1();
        DiscoGuasto(nullptr);
        DiscoRegistra(nullptr);
        EXPECT_EQ(e.stato, 0) << e.err;
        EXPECT_EQ(Finita(s, false), "") << c.nome;
        c.punti = registro.voci.size();

        const bool tutte = Tutte();
        const uint64_t limite = tutte ? 4096 : 256;
        const size_t casuali = tutte ? 3000 : 64;
        std::mt19937_64 caso(19);
        const caduta::Generatore g(disco, registro.voci);
        for (size_t k = 0; k < g.Punti(); ++k) {
            for (const caduta::File &f : g.Stati(k, limite, casuali, caso)) {
                ++c.stati;
                fs::current_path(giudizio_);
                for (const auto &x : fs::directory_iterator(".")) fs::remove_all(x.path());
                for (const auto &[nome, byte] : f) Scrivi(nome, byte);
                std::string perche = Intatta(s);
                if (perche.empty() && k + 1 == g.Punti()) {
                    perche = Finita(s, false);
                    if (!perche.empty()) perche = "after the last call: " + perche;
                }
                if (perche.empty()) {
                    Esito poi = Ripara1();
                    if (poi.stato != 0) perche = "the next repair fails: " + poi.err;
                    else if (std::string p = Finita(s, true); !p.empty()) perche = "after the next repair " + p;
                }
                if (perche.empty()) continue;
                ++c.vulnerabili;
                if (c.perche.size() < 3) c.perche.push_back("after call " + std::to_string(k) + ": " + perche);
            }
        }
        fs::current_path(cartella_);
        return c;
    }
};

TEST_F(CaduteRipara, NoStateOfARepairIsVulnerable) {
    for (const Scena &s : Scene(Tutte(), true)) {
        Conto c = Verifica(s);
        Nota(c);
        EXPECT_GT(c.punti, 0u) << c.nome;
        EXPECT_EQ(c.vulnerabili, 0u) << c.nome;
    }
}

// The judge can fail: the replace step of old that removed the data file
// before renaming the new one over it.
TEST_F(CaduteRipara, APlantedFaultIsCaught) {
    const Scena s = Scene(false, false)[0];
    GuastoDisco g;
    g.cancella_prima = 1;
    Conto c = Verifica(s, &g);
    c.nome += ", delete then rename";
    Nota(c);
    EXPECT_GT(c.vulnerabili, 0u);
}

// A copy that is the data file itself, through a link, is no original:
// the replace would take it along.
TEST_F(ModoRipara, ALinkToTheDataFileIsNoOriginal) {
    const std::vector<CasoRiparazione> casi = CasiRiparazione();
    const Scena s = {&Caso(casi, "torn tail"), true};
    for (bool simbolico : {true, false}) {
        SCOPED_TRACE(simbolico ? "symbolic link" : "hard link");
        Disponi(s);
        fs::remove(NOME_ORIG);
        simbolico ? fs::create_symlink(NOME_DATI, NOME_ORIG) : fs::create_hard_link(NOME_DATI, NOME_ORIG);
        Esito e = Ripara1();
        EXPECT_EQ(e.stato, 0) << e.err;
        EXPECT_EQ(Leggi(NOME_DATI), s.caso->riparato);
        EXPECT_EQ(Leggi(ORIG1), s.caso->file);
        EXPECT_EQ(Leggi(NOME_SCARTI), s.prima + s.caso->scarti);
    }
}

namespace {

constexpr int NON_TRACCIABILE = 125;   // the system refuses to trace the program

// The number of the system call a traced process is stopped in.
long Chiamata(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/syscall");
    long n = -1;
    f >> n;
    return n;
}

// The binary's --repair in cartella, the password on descriptor 3 from
// parola, its output thrown away. With alla > 0 it runs traced and is
// killed (SIGKILL) as it enters its system call number alla; entrate gets
// how many it entered, blocco the number of the one that took the directory
// lock (where the work on the files begins). The exit status, or 128 + the
// signal.
int Avvia(const std::string &cartella, const std::string &parola, long alla, long &entrate, long *blocco = nullptr) {
    entrate = 0;
    // Made before the fork: the child only calls what is safe there. The
    // leak check of a sanitised build cannot run under a tracer.
    char *argv[] = {const_cast<char *>(KARNELIO_BIN), const_cast<char *>("--repair"),
                    const_cast<char *>("--password-fd=3"), nullptr};
    std::vector<std::string> ambiente;
    std::string asan = "ASAN_OPTIONS=detect_leaks=0";
    for (char **e = environ; *e; ++e) {
        if (strncmp(*e, "ASAN_OPTIONS=", 13) == 0) asan = std::string(*e) + ":detect_leaks=0";
        else ambiente.push_back(*e);
    }
    ambiente.push_back(asan);
    std::vector<char *> tracciato;
    for (std::string &e : ambiente) tracciato.push_back(e.data());
    tracciato.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int nulla = open("/dev/null", O_RDWR);
        int p = open(parola.c_str(), O_RDONLY);
        if (nulla < 0 || p < 0 || chdir(cartella.c_str()) != 0) _exit(126);
        dup2(nulla, 0), dup2(nulla, 1), dup2(nulla, 2), dup2(p, 3);
        if (alla > 0) {
            if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(NON_TRACCIABILE);
            raise(SIGSTOP);
        }
        execve(KARNELIO_BIN, argv, alla > 0 ? tracciato.data() : environ);
        _exit(127);
    }
    if (pid < 0) return -1;
    int st = 0;
    if (alla > 0) {
        waitpid(pid, &st, 0);
        ptrace(PTRACE_SETOPTIONS, pid, nullptr, reinterpret_cast<void *>(PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL));
        bool dentro = false;   // stopped at a call's entry, not its exit
        long segnale = 0;
        for (;;) {
            if (ptrace(PTRACE_SYSCALL, pid, nullptr, reinterpret_cast<void *>(segnale)) != 0) break;
            segnale = 0;
            if (waitpid(pid, &st, 0) < 0 || WIFEXITED(st) || WIFSIGNALED(st)) break;
            if (!WIFSTOPPED(st)) continue;
            if (WSTOPSIG(st) == (SIGTRAP | 0x80)) {
                dentro = !dentro;
                if (dentro && ++entrate && blocco && !*blocco && Chiamata(pid) == SYS_flock) *blocco = entrate;
                if (dentro && entrate == alla) {
                    kill(pid, SIGKILL);
                    waitpid(pid, &st, 0);
                    break;
                }
            } else if (WSTOPSIG(st) != SIGTRAP) {
                segnale = WSTOPSIG(st);   // the program's own signal, handed on
            }
        }
        if (!WIFEXITED(st) && !WIFSIGNALED(st)) waitpid(pid, &st, 0);
    } else {
        waitpid(pid, &st, 0);
    }
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

}  // namespace

// The real binary killed at the entry of each of its system calls in turn,
// from the one that takes the directory lock to its exit, each time on the
// damaged file as it was; after every kill the files hold
// every byte, and --repair run again finishes the repair.
TEST_F(ModoRipara, RepairedAfterAKillAtEverySystemCall) {
    const std::string parola = (cartella_ / "parola").string(), dove = (cartella_ / "rubrica").string();
    Scrivi(parola, Minuscola(PREDEFINITA) + "\n");
    fs::create_directory(dove);
    fs::current_path(dove);
    const std::vector<CasoRiparazione> casi = CasiRiparazione();
    const Scena scene[] = {{&Caso(casi, "all at once"), true}, {&Caso(casi, "across the reading's blocks"), false}};
    for (const Scena &s : scene) {
        SCOPED_TRACE(s.Nome());
        Disponi(s);
        long tutte = 0, blocco = 0;
        int stato = Avvia(dove, parola, LONG_MAX, tutte, &blocco);
        if (stato == NON_TRACCIABILE) GTEST_SKIP() << "this system does not let a test trace a program";
        ASSERT_EQ(stato, 0);
        ASSERT_EQ(Finita(s, false), "");
        // What comes before the lock (the loader, the libraries) touches no file of ours.
        ASSERT_GT(blocco, 0);
        ASSERT_GT(tutte - blocco, 20);
        long riparati = 0, uccisi = 0;
        for (long n = blocco; n <= tutte; ++n) {
            SCOPED_TRACE("killed at system call " + std::to_string(n));
            Disponi(s);
            long entrate = 0;
            ASSERT_EQ(Avvia(dove, parola, n, entrate), 128 + SIGKILL);
            ++uccisi;
            EXPECT_EQ(Intatta(s), "");
            long nessuna;
            int poi = Avvia(dove, parola, 0, nessuna);
            std::string perche = Finita(s, false);
            EXPECT_EQ(poi, 0);
            EXPECT_EQ(perche, "");
            riparati += poi == 0 && perche.empty();
        }
        std::cout << "[ uccisi  ] " << s.Nome() << ": repaired after the kill " << riparati << " of " << uccisi
                  << "\n";
    }
}
