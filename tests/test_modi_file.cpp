// What the modes take as their input and write as their output: never one
// of the program's own files, whatever the name or link; a FIFO or a device
// written in place, never replaced; an input that changes while it is read
// never half imported.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>

#include "archivio.h"
#include "impostazioni.h"
#include "modi/modi.h"
#include "settings/extra.h"
#include "store/guasti.h"
#include "tmux.h"

namespace {

namespace fs = std::filesystem;
const std::string PROGRAMMA = KARNELIO_BIN;
const std::vector<Terna> TRE = {{"BIANCHI", "ANNA", "0612"}, {"DE\xFFROSSI", FF20, "333\xFF" "1234"}, {"VERDI", "LUCA", FF10}};
const std::string CSV_TRE = "Cognome,Nome,Telefono\r\nBIANCHI,ANNA,0612\r\nDE ROSSI,,333 1234\r\nVERDI,LUCA,\r\n";
// A contact as a file any of the program's own could hold: imported, it would change the book.
const std::string UN_CONTATTO = "Cognome,Nome,Telefono\r\nZani,Ada,1\r\n";

class ModiFile : public Archivio {
protected:
    // The program with args in the current directory, the password on descriptor 3.
    tmux::Esito Esegui(const std::string &args, int limite_ms = 20000) {
        std::string parola = (cartella_ / "parola").string();
        Scrivi(parola, Minuscola(PREDEFINITA) + "\n");
        return tmux::Esegui({"sh", "-c", tmux::Quota(PROGRAMMA) + " " + args + " --password-fd=3 3<" + tmux::Quota(parola)},
                            fs::current_path().string(), -1, limite_ms);
    }
    // A fresh directory of its own for one case of a table, made current.
    void NuovaCartella(const std::string &nome) {
        fs::current_path(cartella_);
        fs::path c = cartella_ / nome;
        fs::remove_all(c);
        fs::create_directory(c);
        fs::current_path(c);
    }
    // Every file below the current directory, with its bytes (a link: where it leads).
    static std::map<std::string, std::string> Albero() {
        std::map<std::string, std::string> a;
        for (const auto &f : fs::recursive_directory_iterator(".")) {
            std::string n = f.path().string();
            a[n] = f.is_symlink() ? "-> " + fs::read_symlink(f.path()).string() : f.is_regular_file() ? Leggi(n) : "";
        }
        return a;
    }
    static struct stat Stat(const std::string &nome, int segui = 1) {
        struct stat st{};
        if ((segui ? stat(nome.c_str(), &st) : lstat(nome.c_str(), &st)) != 0) st.st_mode = 0;
        return st;
    }
};

int Righe(const std::string &s) { return static_cast<int>(std::count(s.begin(), s.end(), '\n')); }

}  // namespace

// Every name and link that leads to one of the program's own files is
// refused as an input, and nothing is written: the data file itself would
// come back as its own bytes read as contacts.
TEST_F(ModiFile, ImportOfTheProgramsOwnFilesIsRefused) {
    struct Caso {
        const char *nome, *ingresso;
        std::function<void()> prepara;
    } casi[] = {
        {"the data file", NOME_DATI, [] {}},
        {"the data file through ./", "./" NOME_DATI, [] {}},
        {"the data file through a detour", "sotto/../" NOME_DATI, [] { fs::create_directory("sotto"); }},
        {"the data file by its absolute path", "", [] {}},
        {"a symbolic link to the data file", "collegamento", [] { fs::create_symlink(NOME_DATI, "collegamento"); }},
        {"a chain of links", "a", [] { fs::create_symlink(NOME_DATI, "b"), fs::create_symlink("b", "a"); }},
        {"a hard link to the data file", "gemello", [] { fs::create_hard_link(NOME_DATI, "gemello"); }},
        {"the options file", NOME_OPT, [] { Scrivi(NOME_OPT, FileOpzioni(1, PREDEFINITA)); }},
        {"the temporary file", NOME_TMP, [] { Scrivi(NOME_TMP, UN_CONTATTO); }},
        {"the backup", NOME_BAK, [] { Scrivi(NOME_BAK, UN_CONTATTO); }},
        {"the set-aside bytes", NOME_SCARTI, [] { Scrivi(NOME_SCARTI, UN_CONTATTO); }},
        {"a hard link to the set-aside bytes", "scarti.csv", [] { Scrivi(NOME_SCARTI, UN_CONTATTO), fs::create_hard_link(NOME_SCARTI, "scarti.csv"); }},
        {"the original kept by a repair", NOME_ORIG, [] { Scrivi(NOME_ORIG, UN_CONTATTO); }},
        {"the data file an import replaced", NOME_PRIMA, [] { Scrivi(NOME_PRIMA, UN_CONTATTO); }},
        {"the state of the last sync", NOME_STATO, [] { Scrivi(NOME_STATO, UN_CONTATTO); }},
        {"the versions that lost a sync's conflicts", NOME_CONFLITTI, [] { Scrivi(NOME_CONFLITTI, UN_CONTATTO); }},
        {"the sync's settings", NOME_SYNC, [] { Scrivi(NOME_SYNC, UN_CONTATTO); }},
        {"a replacement of the sync's settings", NOME_SYNC ".NEW", [] { Scrivi(NOME_SYNC ".NEW", UN_CONTATTO); }},
        {"a numbered original", NOME_ORIG ".1", [] { Scrivi(NOME_ORIG ".1", UN_CONTATTO); }},
        {"a hard link to a numbered original", "vecchio.csv", [] { Scrivi(NOME_ORIG ".12", UN_CONTATTO), fs::create_hard_link(NOME_ORIG ".12", "vecchio.csv"); }},
        {"a replacement of the options file", NOME_OPT ".NEW", [] { Scrivi(NOME_OPT ".NEW", UN_CONTATTO); }},
        {"a replacement of the original", NOME_ORIG ".NEW", [] { Scrivi(NOME_ORIG ".NEW", UN_CONTATTO); }},
        {"the data file where its link leads", "altrove/dati", [] {
             fs::create_directory("altrove"), fs::rename(NOME_DATI, "altrove/dati"), fs::create_symlink("altrove/dati", NOME_DATI);
         }},
        {"the temporary file beside where the data file's link leads", "altrove/" NOME_TMP, [] {
             fs::create_directory("altrove"), fs::rename(NOME_DATI, "altrove/dati"), fs::create_symlink("altrove/dati", NOME_DATI);
             Scrivi("altrove/" NOME_TMP, UN_CONTATTO);
         }},
    };
    int i = 0;
    for (const auto &c : casi) {
        SCOPED_TRACE(c.nome);
        NuovaCartella("caso" + std::to_string(i++));
        Scrivi(NOME_DATI, File(TRE));
        c.prepara();
        std::string ingresso = *c.ingresso ? c.ingresso : (fs::current_path() / NOME_DATI).string();
        const auto prima = Albero();
        tmux::Esito e = Esegui("--import=" + tmux::Quota(ingresso));
        EXPECT_EQ(e.stato, 1);
        EXPECT_EQ(e.err, "karnelio: " + ingresso + ": è un file del programma, non lo importo\n");
        EXPECT_TRUE(Albero() == prima);   // nothing written, nothing left beside
    }
    // Not a false alarm: a plain copy of the data file is read as any other input.
    NuovaCartella("copia");
    Scrivi(NOME_DATI, File(TRE));
    Scrivi("copia.csv", UN_CONTATTO);
    tmux::Esito e = Esegui("--import=copia.csv");
    EXPECT_EQ(e.stato, 0) << e.err;
    EXPECT_EQ(Leggi(NOME_DATI).size(), 4u * LUNGREC);
}

namespace {

// A process reading a FIFO to its end, into a file: it holds the FIFO open
// before the test goes on, so that a writer finds it there, and gives up
// after a few seconds if no writer ever comes.
struct Lettore {
    pid_t pid = -1;
    Lettore(const std::string &fifo, const std::string &dove) {
        int pronto[2];
        if (pipe2(pronto, O_CLOEXEC) != 0) return;
        pid = fork();
        if (pid == 0) {
            close(pronto[0]);
            int h = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
            (void)!write(pronto[1], "x", 1);
            std::string letto;
            auto fine = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (h >= 0 && std::chrono::steady_clock::now() < fine) {
                char buf[65536];
                ssize_t n = read(h, buf, sizeof buf);
                if (n > 0) letto.append(buf, static_cast<size_t>(n));
                else if (n == 0 && !letto.empty()) break;   // the writer closed it
                else usleep(1000);                           // no writer yet, or nothing to read yet
            }
            int f = open(dove.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            (void)!write(f, letto.data(), letto.size());
            _exit(0);
        }
        close(pronto[1]);
        char x;
        (void)!read(pronto[0], &x, 1);
        close(pronto[0]);
    }
    ~Lettore() { Attendi(); }
    // With ferma, a reader still waiting for a writer is stopped at once.
    void Attendi(int ferma = 0) {
        if (pid <= 0) return;
        if (ferma) kill(pid, SIGKILL);
        int st;
        waitpid(pid, &st, 0);
        pid = -1;
    }
};

}  // namespace

// --output on what is not a regular file: a FIFO is written in place to its
// reader (also beyond what the pipe holds at once, and through a link), one
// with no reader is told at once instead of waited on; a directory is
// refused; standard output is a stream as it always was; a regular file is
// still replaced whole. Nothing is ever put in the place of what stood there.
TEST_F(ModiFile, OutputThatIsNotARegularFileIsNeverReplaced) {
    std::vector<Terna> molti;
    std::string csv_molti = "Cognome,Nome,Telefono\r\n";
    for (int k = 0; k < 20000; ++k) {
        char c[16];
        snprintf(c, sizeof c, "C%06d", k);
        molti.push_back({c, "N", std::to_string(k % 1000)});
        csv_molti += std::string(c) + ",N," + std::to_string(k % 1000) + "\r\n";
    }
    struct Caso {
        const char *nome;
        std::vector<Terna> dati;
        std::function<void()> prepara;
        const char *args;
        int stato;
        std::string err, letto;   // all of stderr; what the FIFO's reader got
        int tipo, segue;          // what stands at the name afterwards, and where its links lead
    } casi[] = {
        {"a FIFO with a reader", TRE, [] { mkfifo("p", 0644); }, "--output=p", 0,
         "karnelio: 3 contatti esportati\n", CSV_TRE, S_IFIFO, S_IFIFO},
        {"a FIFO with a reader, more than the pipe holds", molti, [] { mkfifo("p", 0644); }, "--output=p", 0,
         "karnelio: 20000 contatti esportati\n", csv_molti, S_IFIFO, S_IFIFO},
        {"a link to a FIFO with a reader", TRE, [] { mkfifo("p", 0644), fs::create_symlink("p", "verso"); }, "--output=verso", 0,
         "karnelio: 3 contatti esportati\n", CSV_TRE, S_IFLNK, S_IFIFO},
        {"a FIFO with no reader", TRE, [] { mkfifo("q", 0644); }, "--output=q", 1,
         "karnelio: q: nessun processo legge dalla FIFO\n", "", S_IFIFO, S_IFIFO},
        {"a directory", TRE, [] { fs::create_directory("cartella"); }, "--output=cartella", 1,
         "karnelio: cartella: è una cartella: vi si esporta una scheda per file, solo con --export=vcard\n", "", S_IFDIR, S_IFDIR},
        {"a directory, with a slash", TRE, [] { fs::create_directory("cartella"); }, "--output=cartella/", 1,
         "karnelio: cartella/: è una cartella: vi si esporta una scheda per file, solo con --export=vcard\n", "", S_IFDIR, S_IFDIR},
        {"a link to a directory", TRE, [] { fs::create_directory("cartella"), fs::create_symlink("cartella", "verso"); }, "--output=verso", 1,
         "karnelio: verso: è una cartella: vi si esporta una scheda per file, solo con --export=vcard\n", "", S_IFLNK, S_IFDIR},
        {"standard output that cannot be written", TRE, [] {}, ">/dev/full", 1,
         "karnelio: standard output: " + std::string(strerror(ENOSPC)) + "\n", "", 0, 0},
        {"a regular file", TRE, [] { Scrivi("uscita.csv", "vecchio"); }, "--output=uscita.csv", 0,
         "karnelio: 3 contatti esportati\n", "", S_IFREG, S_IFREG},
    };
    int i = 0;
    for (const auto &c : casi) {
        SCOPED_TRACE(c.nome);
        NuovaCartella("caso" + std::to_string(i++));
        Scrivi(NOME_DATI, File(c.dati));
        c.prepara();
        std::string nome = c.args[0] == '-' ? std::string(c.args).substr(9) : "";
        while (!nome.empty() && nome.back() == '/') nome.pop_back();
        const struct stat prima = Stat(nome, 0);
        std::unique_ptr<Lettore> lettore;
        if (!c.letto.empty()) lettore = std::make_unique<Lettore>("p", (cartella_ / "letto").string());
        auto t0 = std::chrono::steady_clock::now();
        tmux::Esito e = Esegui(std::string("--export=csv ") + c.args, 10000);
        auto durata = std::chrono::steady_clock::now() - t0;
        if (lettore) lettore->Attendi();
        EXPECT_EQ(e.stato, c.stato) << e.err;
        EXPECT_EQ(e.err, c.err);
        EXPECT_EQ(Righe(e.err), 1);
        EXPECT_LT(durata, std::chrono::seconds(5));   // no wait for a reader that never comes
        if (!c.letto.empty()) {
            std::string letto = Leggi((cartella_ / "letto").string());
            EXPECT_TRUE(letto == c.letto) << letto.size() << " bytes read, not " << c.letto.size();
            EXPECT_TRUE(e.out.empty());
        }
        if (nome.empty()) continue;
        const struct stat dopo = Stat(nome, 0);
        EXPECT_EQ(dopo.st_mode & S_IFMT, static_cast<mode_t>(c.tipo));
        EXPECT_FALSE(Esiste(nome + ".NEW"));
        if (c.tipo == S_IFREG) {
            // Replaced whole, as before.
            EXPECT_NE(dopo.st_ino, prima.st_ino);
            EXPECT_EQ(Leggi(nome), CSV_TRE);
        } else {
            EXPECT_EQ(dopo.st_ino, prima.st_ino);
            EXPECT_EQ(Stat(nome).st_mode & S_IFMT, static_cast<mode_t>(c.segue));
            if (c.segue == S_IFDIR) {
                EXPECT_TRUE(fs::is_empty(nome));
            }
        }
    }
}

// A character device, made here as the machine's /dev/null and /dev/full
// are made: written in place, the device node never replaced by a file;
// a device that refuses the bytes is a failure.
TEST_F(ModiFile, OutputToACharacterDeviceIsWrittenInPlace) {
    if (geteuid() != 0) GTEST_SKIP() << "making a device node needs root";
    struct Caso {
        const char *nome;
        unsigned minore;   // of the memory devices: 3 null, 7 full
        int stato;
        std::string err;   // after the name written
    } casi[] = {
        {"null", 3, 0, ""},
        {"full", 7, 1, ": " + std::string(strerror(ENOSPC))},
    };
    Scrivi(NOME_DATI, File(TRE));
    for (const auto &c : casi) {
        SCOPED_TRACE(c.nome);
        ASSERT_EQ(mknod(c.nome, S_IFCHR | 0666, makedev(1, c.minore)), 0) << strerror(errno);
        for (std::string via : {std::string(c.nome), "./" + std::string(c.nome), "verso-" + std::string(c.nome)}) {
            SCOPED_TRACE(via);
            if (via[0] == 'v') fs::create_symlink(c.nome, via);
            const struct stat prima = Stat(c.nome, 0);
            tmux::Esito e = Esegui("--export=vcard --output=" + via);
            EXPECT_EQ(e.stato, c.stato);
            EXPECT_EQ(e.err, c.stato ? "karnelio: " + via + c.err + "\n" : "karnelio: 3 contatti esportati\n");
            const struct stat dopo = Stat(c.nome, 0);
            EXPECT_TRUE(S_ISCHR(dopo.st_mode));
            EXPECT_EQ(dopo.st_rdev, makedev(1, c.minore));
            EXPECT_EQ(dopo.st_ino, prima.st_ino);
            EXPECT_FALSE(Esiste(std::string(c.nome) + ".NEW"));
            if (via[0] == 'v') {
                EXPECT_TRUE(fs::is_symlink(via));
            }
        }
    }
    EXPECT_EQ(Leggi(NOME_DATI), File(TRE));
}

// The program's own names are never an output, whether a file stands there
// now or not: by the name as written, by where it leads, and by identity.
TEST_F(ModiFile, OwnFilesAreNeverAnOutputExistingOrNot) {
    struct Caso {
        const char *uscita;   // "" : the absolute path of the first own file below
        const char *proprio;  // the own file the name reaches
        std::function<void()> prepara;
    } casi[] = {
        {NOME_DATI, NOME_DATI, [] {}},
        {NOME_OPT, NOME_OPT, [] {}},
        {NOME_TMP, NOME_TMP, [] {}},
        {NOME_BAK, NOME_BAK, [] {}},
        {NOME_SCARTI, NOME_SCARTI, [] {}},
        {NOME_ORIG, NOME_ORIG, [] {}},
        {NOME_ORIG ".1", NOME_ORIG ".1", [] {}},
        {NOME_ORIG ".27", NOME_ORIG ".27", [] {}},
        {NOME_ORIG ".NEW", NOME_ORIG ".NEW", [] {}},
        {NOME_ORIG ".3.NEW", NOME_ORIG ".3.NEW", [] {}},
        {NOME_OPT ".NEW", NOME_OPT ".NEW", [] {}},
        {NOME_BAK ".NEW", NOME_BAK ".NEW", [] {}},
        {NOME_SYNC, NOME_SYNC, [] {}},
        {"verso", NOME_SYNC, [] { fs::create_symlink(NOME_SYNC, "verso"); }},
        {NOME_DATI ".NEW", NOME_DATI ".NEW", [] {}},
        {"./" NOME_TMP, NOME_TMP, [] {}},
        {"sotto/../" NOME_SCARTI, NOME_SCARTI, [] { fs::create_directory("sotto"); }},
        {"", NOME_BAK, [] {}},
        {"verso", NOME_TMP, [] { fs::create_symlink(NOME_TMP, "verso"); }},
        {"verso", NOME_ORIG ".2", [] { fs::create_symlink(NOME_ORIG ".2", "verso"); }},
        {"altrove/" NOME_TMP, "altrove/" NOME_TMP, [] {
             fs::create_directory("altrove"), fs::rename(NOME_DATI, "altrove/dati"), fs::create_symlink("altrove/dati", NOME_DATI);
         }},
    };
    int i = 0;
    for (int esiste : {0, 1}) {
        for (const auto &c : casi) {
            SCOPED_TRACE(std::string(c.uscita) + " to " + c.proprio + (esiste ? ", there" : ", not there"));
            NuovaCartella("caso" + std::to_string(i++));
            Scrivi(NOME_DATI, File(TRE));
            c.prepara();
            std::string uscita = *c.uscita ? c.uscita : (fs::current_path() / c.proprio).string();
            std::string proprio = c.proprio;
            if (proprio == NOME_DATI && !esiste) fs::remove(NOME_DATI);
            if (esiste && proprio != NOME_DATI) Scrivi(proprio, proprio == NOME_OPT ? FileOpzioni(1, PREDEFINITA) : "mio");
            const std::string prima = Leggi(proprio);
            const ino_t inode = Inode(proprio.c_str());
            tmux::Esito e = Esegui("--export=vcard --output=" + tmux::Quota(uscita));
            EXPECT_EQ(e.stato, 1);
            EXPECT_EQ(e.err, "karnelio: " + uscita + ": è un file del programma, non lo sovrascrivo\n");
            EXPECT_EQ(Esiste(proprio), esiste == 1);
            EXPECT_EQ(Leggi(proprio), prima);
            EXPECT_EQ(Inode(proprio.c_str()), inode);
        }
    }
    // And by identity alone: a hard link to a numbered original under a name of the user's.
    NuovaCartella("gemello");
    Scrivi(NOME_DATI, File(TRE));
    Scrivi(NOME_ORIG ".4", "mio");
    fs::create_hard_link(NOME_ORIG ".4", "gemello.vcf");
    tmux::Esito e = Esegui("--export=vcard --output=gemello.vcf");
    EXPECT_EQ(e.stato, 1);
    EXPECT_EQ(e.err, "karnelio: gemello.vcf: è un file del programma, non lo sovrascrivo\n");
    EXPECT_EQ(Leggi(NOME_ORIG ".4"), "mio");
    EXPECT_EQ(fs::hard_link_count(NOME_ORIG ".4"), 2u);
}

namespace {

// What the hook does to the input on the chosen read.
std::function<void()> cambio;
long letture = 0, al = 0;
void Letto(int64_t) {
    if (++letture == al && cambio) cambio();
}

}  // namespace

// An input cut short, grown, rewritten or replaced at its name while it is
// read, on its first read, one in the middle or the last: nothing is
// imported, one line says why. The same input left alone is imported.
TEST_F(ModiFile, InputThatChangesWhileReadIsNotImported) {
    std::string csv = "Cognome,Nome,Telefono\r\n", vcf;
    for (int k = 0; k < 40; ++k) {
        csv += "Rossi" + std::to_string(k) + ",Mario," + std::to_string(1000 + k) + "\r\n";
        vcf += "BEGIN:VCARD\r\nN:Rossi" + std::to_string(k) + ";Mario;;;\r\nTEL:" + std::to_string(1000 + k) + "\r\nEND:VCARD\r\n";
    }
    // Old, as inputs are: any write now gives it a time of its own.
    auto Metti = [](const std::string &nome, const std::string &testo) {
        Scrivi(nome, testo);
        struct timespec t[2] = {{1000000000, 0}, {1000000000, 0}};
        utimensat(AT_FDCWD, nome.c_str(), t, 0);
    };
    struct Cambio {
        const char *nome;
        std::function<void(const std::string &)> fai;   // given the input's text
    } cambi[] = {
        {"nothing", nullptr},
        {"cut to half", [](const std::string &t) { EXPECT_EQ(truncate("in", static_cast<off_t>(t.size() / 2)), 0); }},
        {"cut to nothing", [](const std::string &) { EXPECT_EQ(truncate("in", 0), 0); }},
        {"grown by a contact", [](const std::string &) {
             std::ofstream("in", std::ios::binary | std::ios::app) << "Zani,Ada,1\r\n";
         }},
        {"rewritten in place, the same length", [](const std::string &) {
             int h = open("in", O_WRONLY);
             EXPECT_EQ(pwrite(h, "Q", 1, 30), 1);
             close(h);
         }},
        {"replaced at its name by the same text", [Metti](const std::string &t) {
             Metti("in.nuovo", t);
             EXPECT_EQ(rename("in.nuovo", "in"), 0);
         }},
    };
    MAXBLOCCHI = 2000000000 / LUNGREC;
    OPZIONI_IMPORT o;
    o.file = "in";
    o.blocco = 100;
    o.letto = Letto;
    for (const std::string *testo : {&csv, &vcf}) {
        // How many reads the import makes of this input, left alone.
        Metti("in", *testo);
        std::filesystem::remove(NOME_DATI);
        letture = 0, al = 0, cambio = nullptr;
        testing::internal::CaptureStderr();
        ASSERT_EQ(Importa(o), 0);
        testing::internal::GetCapturedStderr();
        const long tutte = letture;
        ASSERT_GT(tutte, 10);
        for (const Cambio &c : cambi) {
            for (long quando : {1L, tutte / 2, tutte - 1, tutte}) {
                SCOPED_TRACE(testing::Message() << (testo == &csv ? "CSV, " : "vCard, ") << c.nome << " at read " << quando << " of " << tutte);
                Metti("in", *testo);
                Scrivi(NOME_DATI, File(TRE));
                letture = 0, al = quando;
                cambio = c.fai ? std::function<void()>([&] { c.fai(*testo); }) : nullptr;
                testing::internal::CaptureStderr();
                int stato = Importa(o);
                std::string err = testing::internal::GetCapturedStderr();
                cambio = nullptr;
                EXPECT_FALSE(Esiste(NOME_TMP));
                if (!c.fai) {
                    EXPECT_EQ(stato, 0) << err;
                    EXPECT_EQ(Leggi(NOME_DATI).size(), (3u + 40u) * LUNGREC);
                    continue;
                }
                EXPECT_EQ(stato, 1);
                EXPECT_EQ(err, "karnelio: in: il file è cambiato mentre lo leggevo, nessun contatto importato\n");
                EXPECT_EQ(Leggi(NOME_DATI), File(TRE));
            }
        }
    }
}

namespace {

const char *const TIPI[] = {"open", "read", "write", "fsync", "rename", "dirsync", "close", "fstat", "reopen", "truncate"};
static_assert(std::size(TIPI) == D_TIPI);

}  // namespace

// Every call the disk room makes for an export to a file, a FIFO or a name
// not yet taken, and for an import, failing in turn: each failure is told in
// one line and leaves the output and the data file as they were; the only
// ones that may not stop the work come after the point where it stands
// complete (the directory synced after the rename) or on a file only read.
TEST_F(ModiFile, EveryFailingCallOfTheModesIsTold) {
    Scrivi(NOME_DATI, File(TRE));
    const std::string dati = File(TRE);
    struct Caso {
        const char *nome, *uscita;
        int fifo;
    } casi[] = {
        {"over a regular file", "uscita.csv", 0},
        {"to a name not yet taken", "nuova.csv", 0},
        {"to a FIFO", "p", 1},
        {"an import", nullptr, 0},
    };
    mkfifo("p", 0644);
    Scrivi("in.csv", UN_CONTATTO);
    MAXBLOCCHI = 2000000000 / LUNGREC;
    OPZIONI_IMPORT o;
    o.file = "in.csv";
    for (const auto &c : casi) {
        SCOPED_TRACE(c.nome);
        auto Prepara = [&] {
            Scrivi(NOME_DATI, dati);
            std::filesystem::remove("letto");
            if (c.uscita && !c.fifo) std::filesystem::remove(c.uscita);
            if (std::string(c.nome) == "over a regular file") Scrivi(c.uscita, "vecchio");
        };
        auto Esegui = [&](GuastoDisco *g, std::string &err) {
            std::unique_ptr<Lettore> lettore;
            if (c.fifo) lettore = std::make_unique<Lettore>("p", "letto");
            DiscoGuasto(g);
            testing::internal::CaptureStderr();
            int stato = c.uscita ? Esporta("csv", c.uscita) : Importa(o);
            err = testing::internal::GetCapturedStderr();
            DiscoGuasto(nullptr);
            if (lettore) lettore->Attendi(stato != 0);
            return stato;
        };
        // What the mode changes: the output file, what the FIFO's reader got, the data file.
        auto Ora = [&] { return c.fifo ? Leggi("letto") : c.uscita ? Leggi(c.uscita) : Leggi(NOME_DATI); };
        Prepara();
        const std::string prima = c.fifo ? "" : Ora();
        GuastoDisco conta;
        std::string err;
        ASSERT_EQ(Esegui(&conta, err), 0) << err;
        const std::string dopo = Ora();
        ASSERT_NE(dopo, prima);
        ASSERT_GT(conta.conta[D_WRITE], 0);
        for (int tipo = 0; tipo < D_TIPI; ++tipo) {
            for (long n = 1; n <= conta.conta[tipo]; ++n) {
                SCOPED_TRACE(std::string(TIPI[tipo]) + " #" + std::to_string(n));
                Prepara();
                GuastoDisco g;
                g.tipo = tipo, g.ennesima = n, g.err = tipo == D_WRITE ? ENOSPC : EIO;
                int stato = Esegui(&g, err);
                EXPECT_TRUE(g.scattato);
                const std::string ora = Ora();
                EXPECT_EQ(Leggi(NOME_DATI), c.uscita ? dati : ora);
                EXPECT_FALSE(Esiste(NOME_TMP));
                if (c.uscita) {
                    EXPECT_FALSE(Esiste(std::string(c.uscita) + ".NEW"));
                }
                if (stato == 0) {
                    // Closes of the files only read: the input, the data file.
                    EXPECT_TRUE(tipo == D_DIRSYNC || (tipo == D_CLOSE && n <= (c.uscita ? 1 : 2))) << err;
                    EXPECT_EQ(ora, dopo);
                    continue;
                }
                EXPECT_EQ(stato, 1);
                // A stream cannot take back what it was given: only a file stands unchanged.
                if (!c.fifo) {
                    EXPECT_EQ(ora, prima);
                }
                EXPECT_EQ(Righe(err), 1) << err;
                EXPECT_EQ(err.rfind("karnelio: ", 0), 0u) << err;
            }
        }
    }
}
