// Two copies of the program writing one file undo each other's rebuilds,
// however they reach it: the same directory, a symbolic or a hard link to the
// data or options file, a linked directory. While one copy holds the files,
// every other program and mode is refused, through any name, and the lock
// stays with the file as the holder replaces it.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "archivio.h"
#include "impostazioni.h"
#include "modi/modi.h"
#include "sessione.h"
#include "settings/extra.h"
#include "store/disco.h"
#include "tmux.h"

namespace {

namespace fs = std::filesystem;
const std::string PROGRAMMA = KARNELIO_BIN;
const std::string IN_USO = "karnelio: questa cartella è già in uso da un'altra copia del programma\n";
const std::vector<Terna> TRE = {{"BIANCHI", "ANNA", "0612"}, {"ROSSI", "LUCA", "333"}, {"VERDI", "UGO", "9"}};

std::string Letto(const fs::path &p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

void Deponi(const fs::path &p, const std::string &byte) { std::ofstream(p, std::ios::binary) << byte; }

ino_t InodeDi(const fs::path &p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Every name in the directories and the bytes behind it: a file written,
// created or left behind shows.
std::map<std::string, std::string> Istantanea(const std::vector<fs::path> &cartelle) {
    std::map<std::string, std::string> m;
    for (const fs::path &c : cartelle)
        for (const auto &e : fs::directory_iterator(c)) m[e.path().string()] = Letto(e.path());
    return m;
}

// The directory a holds the files; the layout makes the directory, under
// radice, where the other copy runs, and returns it.
struct Disposizione {
    const char *nome;
    fs::path (*prepara)(const fs::path &radice);
};

fs::path Nuova(const fs::path &radice, const char *tenuto) {
    fs::path b = radice / "b";
    fs::create_directory(b);
    for (const char *n : {NOME_DATI, NOME_OPT})
        if (strcmp(n, tenuto) != 0) fs::copy_file(radice / "a" / n, b / n);
    return b;
}

const Disposizione DISPOSIZIONI[] = {
    {"the same directory", [](const fs::path &r) { return r / "a"; }},
    {"the directory a symbolic link to it",
     [](const fs::path &r) {
         fs::create_directory_symlink("a", r / "b");
         return r / "b";
     }},
    {"the data file a symbolic link",
     [](const fs::path &r) {
         fs::path b = Nuova(r, NOME_DATI);
         fs::create_symlink("../a/" NOME_DATI, b / NOME_DATI);
         return b;
     }},
    {"the data file a hard link",
     [](const fs::path &r) {
         fs::path b = Nuova(r, NOME_DATI);
         fs::create_hard_link(r / "a" / NOME_DATI, b / NOME_DATI);
         return b;
     }},
    {"the data file reached through a linked directory",
     [](const fs::path &r) {
         fs::create_directory_symlink("a", r / "l");
         fs::path b = Nuova(r, NOME_DATI);
         fs::create_symlink(r / "l" / NOME_DATI, b / NOME_DATI);
         return b;
     }},
    {"the options file a symbolic link",
     [](const fs::path &r) {
         fs::path b = Nuova(r, NOME_OPT);
         fs::create_symlink("../a/" NOME_OPT, b / NOME_OPT);
         return b;
     }},
    {"the options file a hard link",
     [](const fs::path &r) {
         fs::path b = Nuova(r, NOME_OPT);
         fs::create_hard_link(r / "a" / NOME_OPT, b / NOME_OPT);
         return b;
     }},
};

// Every program that would write or read the files: the four modes and the
// screen program (no arguments; without a terminal it would stop after the
// start, which already writes).
const char *const RIVALI[] = {"--import=", "--repair", "--check", "--export=csv", ""};

// One of them run in cartella, the password on descriptor 3.
tmux::Esito Corri(const fs::path &radice, const fs::path &cartella, const std::string &rivale) {
    if (rivale.empty()) return tmux::Esegui({PROGRAMMA}, cartella.string());
    std::string args = rivale == "--import=" ? rivale + (radice / "in.csv").string() : rivale;
    Deponi(radice / "parola", Minuscola(PREDEFINITA) + "\n");
    return tmux::Esegui({"sh", "-c", tmux::Quota(PROGRAMMA) + " " + args + " --password-fd=3 3<" +
                                         tmux::Quota((radice / "parola").string())},
                        cartella.string());
}

// Each program through cartella refused as another copy's, the files as
// they were.
void Rifiutati(const fs::path &radice, const fs::path &cartella, const std::vector<fs::path> &guardate) {
    for (const char *r : RIVALI) {
        SCOPED_TRACE(*r ? r : "the screen program");
        auto prima = Istantanea(guardate);
        tmux::Esito e = Corri(radice, cartella, r);
        EXPECT_EQ(e.stato, 1);
        EXPECT_EQ(e.err, IN_USO);
        EXPECT_EQ(e.out, "");
        EXPECT_EQ(Istantanea(guardate), prima);
    }
}

// The locks the kernel shows for process pid.
int Blocchi(pid_t pid) {
    std::ifstream f("/proc/locks");
    std::string riga;
    int n = 0;
    while (std::getline(f, riga)) {
        std::istringstream r(riga);
        std::string num, tipo, modo, rw, chi;
        r >> num >> tipo >> modo >> rw >> chi;
        n += tipo == "FLOCK" && chi == std::to_string(pid);
    }
    return n;
}

// The other copy, holding the files of a directory while it lives.
struct Presa {
    virtual ~Presa() = default;
    bool pronta = false;
};

// This process, as the program takes its files at its start.
struct PresaInterna : Presa {
    explicit PresaInterna(const fs::path &cartella) {
        fs::path qui = fs::current_path();
        fs::current_path(cartella);
        pronta = PrendiCartella() == 1;
        fs::current_path(qui);
    }
    ~PresaInterna() override { AzzeraGlobali(); }
};

// An import that has taken its files and waits for its password.
struct PresaModo : Presa {
    explicit PresaModo(const fs::path &radice, const fs::path &cartella) {
        int p[2];
        if (pipe2(p, O_CLOEXEC) != 0) return;
        std::string in = "--import=" + (radice / "in.csv").string();
        pid_ = fork();
        if (pid_ == 0) {
            int nulla = open("/dev/null", O_RDWR);
            dup2(nulla, 0), dup2(nulla, 1), dup2(nulla, 2), dup2(p[0], 3);
            fcntl(3, F_SETFD, 0);   // kept across the exec even if the pipe was 3 already
            if (chdir(cartella.c_str()) != 0) _exit(126);
            execl(PROGRAMMA.c_str(), PROGRAMMA.c_str(), in.c_str(), "--password-fd=3", static_cast<char *>(nullptr));
            _exit(127);
        }
        close(p[0]);
        parola_ = p[1];
        pronta = pid_ > 0 && tmux::Finche([&] { return Blocchi(pid_) > 0; });
    }
    ~PresaModo() override {
        if (parola_ >= 0) close(parola_);   // end of file for the password: the import gives up
        if (pid_ > 0) waitpid(pid_, nullptr, 0);
    }

private:
    pid_t pid_ = -1;
    int parola_ = -1;
};

// The screen program at its login.
struct PresaSchermo : Presa {
    explicit PresaSchermo(const fs::path &cartella)
        : s_(std::make_unique<e2e::Sessione>(1, "cd " + tmux::Quota(cartella.string()) + " && " + tmux::Quota(PROGRAMMA))) {
        if (!s_->Avviata()) return;
        s_->Via();
        pronta = bool(s_->Vede("Inserisci parola d'ordine: [________________]"));
        programma_ = s_->Programma();
    }
    // Gone with its terminal, and its locks with it.
    ~PresaSchermo() override {
        s_.reset();
        if (programma_ > 0) tmux::Finche([&] { return Blocchi(programma_) == 0; });
    }

private:
    std::unique_ptr<e2e::Sessione> s_;
    pid_t programma_ = 0;
};

enum { P_INTERNA, P_MODO, P_SCHERMO };

class Blocco : public Archivio {
protected:
    // Every layout, each way round: one copy holds the files in one
    // directory while every program is run through the other.
    void Tabella(int presa) {
        int n = 0;
        for (const Disposizione &d : DISPOSIZIONI)
            for (int verso = 0; verso < 2; ++verso) {
                SCOPED_TRACE(std::string(d.nome) + (verso ? ", held through the other name" : ", held in a"));
                fs::path radice = cartella_ / ("caso" + std::to_string(++n));
                fs::create_directories(radice / "a");
                Deponi(radice / "a" / NOME_DATI, File(TRE));
                Deponi(radice / "a" / NOME_OPT, FileOpzioni(1, PREDEFINITA));
                Deponi(radice / "in.csv", "Cognome,Nome,Telefono\nABATE,UGO,1\n");   // sorts first: a rebuild
                fs::path b = d.prepara(radice), tiene = verso ? b : radice / "a", altra = verso ? radice / "a" : b;
                {
                    std::unique_ptr<Presa> p;
                    if (presa == P_INTERNA) p = std::make_unique<PresaInterna>(tiene);
                    else if (presa == P_MODO) p = std::make_unique<PresaModo>(radice, tiene);
                    else p = std::make_unique<PresaSchermo>(tiene);
                    ASSERT_TRUE(p->pronta);
                    Rifiutati(radice, altra, {radice / "a", b});
                }
                // Let go, the same program runs: it was the lock that refused it.
                tmux::Esito e = Corri(radice, altra, "--check");
                EXPECT_EQ(e.stato, 0) << e.err;
            }
    }
};

}  // namespace

TEST_F(Blocco, FilesHeldInThisProcessRefuseEveryProgramThroughAnyName) { Tabella(P_INTERNA); }

TEST_F(Blocco, FilesHeldByAModeRefuseEveryProgramThroughAnyName) { Tabella(P_MODO); }

TEST_F(Blocco, FilesHeldByTheScreenProgramRefuseEveryProgramThroughAnyName) { Tabella(P_SCHERMO); }

// Every replace of a held file (a rebuild for a record that sorts first, an
// import, the options written anew, a replace through "./") passes the lock on to the new file: a
// hard link made to it afterwards, or a symbolic one, still finds it held.
// However many replaces, the process keeps one descriptor per file.
TEST_F(Blocco, TheLockFollowsAFileThroughEveryReplace) {
    struct Caso {
        const char *nome, *file;
        void (*sostituisci)(const fs::path &radice, int i);
    } casi[] = {
        {"a record that sorts first", NOME_DATI,
         [](const fs::path &, int i) {
             char cognome[16];
             snprintf(cognome, sizeof cognome, "A%03d", 900 - i);   // before every record so far
             DATI d = Rec(cognome, "X", "1");
             ASSERT_EQ(Insert(&d), 1);
         }},
        {"an import", NOME_DATI,
         [](const fs::path &radice, int i) {
             fs::path in = radice / "in.csv";
             char riga[24];
             snprintf(riga, sizeof riga, "A%03d,Y,2\n", 900 - i);
             Deponi(in, std::string("Cognome,Nome,Telefono\n") + riga);
             OPZIONI_IMPORT o;
             std::string nome = in.string();
             o.file = nome.c_str();
             testing::internal::CaptureStderr();
             int stato = Importa(o);
             std::string err = testing::internal::GetCapturedStderr();
             ASSERT_EQ(stato, 0) << err;
         }},
        {"the options written anew", NOME_OPT,
         [](const fs::path &, int) { ASSERT_EQ(ScriviOpt(), 1); }},
        {"the data file replaced through another spelling of its name", NOME_DATI,
         [](const fs::path &, int) {
             std::string byte = File(TRE);
             ASSERT_EQ(DiscoSalva("./" NOME_DATI, byte.data(), byte.size(), 0644), 1);
         }},
    };
    auto Descrittori = [] { return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()); };
    int n = 0;
    for (const Caso &c : casi) {
        SCOPED_TRACE(c.nome);
        fs::path radice = cartella_ / ("caso" + std::to_string(++n)), a = radice / "a";
        fs::create_directories(a);
        Deponi(a / NOME_DATI, File(TRE));
        Deponi(a / NOME_OPT, FileOpzioni(1, PREDEFINITA));
        Deponi(radice / "in.csv", "Cognome,Nome,Telefono\nABATE,UGO,1\n");
        // Kept by a name of its own, the first file's inode is not used again.
        fs::create_hard_link(a / c.file, radice / "primo");
        const ino_t prima = InodeDi(a / c.file);
        fs::current_path(a);
        ImpostaLimite();
        ImpostaCodici();
        ASSERT_EQ(PrendiCartella(), 1);
        FD = DiscoApriFlusso(NOME_DATI);
        ASSERT_NE(FD, nullptr);
        c.sostituisci(radice, 0);
        const auto descrittori = Descrittori();
        for (int i = 1; i < 30; ++i) c.sostituisci(radice, i);
        EXPECT_EQ(Descrittori(), descrittori);
        fs::current_path(cartella_);
        ASSERT_NE(InodeDi(a / c.file), prima);   // the name is a new file now
        // Made now, to the file that stands at the name.
        fs::path duro = Nuova(radice, c.file);
        fs::create_hard_link(a / c.file, duro / c.file);
        fs::rename(duro, radice / "duro");
        fs::path molle = Nuova(radice, c.file);
        fs::create_symlink(a / c.file, molle / c.file);
        for (const fs::path &altra : {radice / "duro", molle}) {
            SCOPED_TRACE(altra.filename().string());
            Rifiutati(radice, altra, {a, radice / "duro", molle});
        }
        AzzeraGlobali();
        tmux::Esito e = Corri(radice, radice / "duro", "--check");
        EXPECT_EQ(e.stato, 0) << e.err;
    }
}

// The screen program's files, held from its start: the two it makes at the
// first start, and the data file it rebuilds for a record that sorts first.
TEST_F(Blocco, TheScreenProgramHoldsTheFilesItMakesAndRebuilds) {
    fs::path a = cartella_ / "a";
    fs::create_directory(a);
    Deponi(cartella_ / "in.csv", "Cognome,Nome,Telefono\nABATE,UGO,1\n");
    e2e::Sessione s(1, "cd " + tmux::Quota(a.string()) + " && " + tmux::Quota(PROGRAMMA));
    ASSERT_TRUE(s.Avviata());
    s.Via();
    ASSERT_TRUE(s.Vede("Inserisci parola d'ordine: [________________]"));
    ASSERT_TRUE(fs::exists(a / NOME_DATI) && fs::exists(a / NOME_OPT));
    // A directory reaching one of the files by a hard link made now, the
    // other a copy of its own.
    auto Collegata = [&](const std::string &nome, const char *file) {
        fs::path c = cartella_ / nome;
        fs::create_directory(c);
        for (const char *f : {NOME_DATI, NOME_OPT})
            if (strcmp(f, file) == 0) fs::create_hard_link(a / f, c / f);
            else fs::copy_file(a / f, c / f);
        return c;
    };
    for (const char *f : {NOME_DATI, NOME_OPT}) {
        SCOPED_TRACE(std::string(f) + " made at the first start");
        fs::path c = Collegata(std::string("creato-") + f, f);
        Rifiutati(cartella_, c, {a, c});
    }

    ASSERT_TRUE(s.Accedi(e2e::PAROLA));
    s.Tasti({"F1"});
    ASSERT_TRUE(s.Vede("*** Inserimento Dati ***"));
    ASSERT_TRUE(s.Record("Rossi", "Anna", "1"));
    const ino_t prima = InodeDi(a / NOME_DATI);
    ASSERT_TRUE(s.Record("Bianchi", "Ugo", "2"));   // sorts first: the file is rebuilt
    ASSERT_NE(InodeDi(a / NOME_DATI), prima);
    fs::path dopo = Collegata("ricostruito", NOME_DATI);
    Rifiutati(cartella_, dopo, {a, dopo});
    ASSERT_TRUE(s.Record("Verdi", "Ada", "3"));
    EXPECT_EQ(Letto(a / NOME_DATI), Byte("BIANCHI", "UGO", "2") + Byte("ROSSI", "ANNA", "1") + Byte("VERDI", "ADA", "3"));

    ASSERT_TRUE(s.EscSi(" Vuoi tornare al menù ? [S]i [N]o"));
    ASSERT_TRUE(s.EsciConBackup());
    tmux::Esito e = Corri(cartella_, dopo, "--check");
    EXPECT_EQ(e.stato, 0) << e.err;
}
