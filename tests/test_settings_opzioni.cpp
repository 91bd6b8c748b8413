// The options screen (F1 password change, F2 backup switch) and the backup
// on exit, on real files.
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <optional>
#include <vector>

#include "console/gui.h"
#include "impostazioni.h"
#include "prova.h"
#include "schermi.h"
#include "settings/extra.h"

namespace {

// Content window (2,4,79,21) and wide dialog (15,10,65,14) cells.

constexpr uint8_t BLU_SU_CIANO = 0x31, ROSSO_SU_CIANO = 0x34;

// Counts the replacements of KARNELIO.OPT (each save renames a new file over
// it). Creations are watched too: the kernel merges a repeated event with the
// one queued just before it, and these come in between.
struct Salvataggi {
    // The descriptor is non-blocking so that the reading loop in Quanti ends when the queue is
    // empty instead of waiting for another event.
    int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    // Events are recorded from this point on, so an object created after start-up does not count
    // the files start-up writes.
    Salvataggi() { inotify_add_watch(fd, ".", IN_MOVED_TO | IN_CREATE); }
    ~Salvataggi() { close(fd); }
    // Reading removes events from the kernel queue, so a second call would count only the saves
    // made since the first.
    int Quanti() const {
        int n = 0;
        // The bytes are read in place as inotify_event records, so the buffer needs their
        // alignment.
        alignas(inotify_event) char buf[4096];
        ssize_t r;
        while ((r = read(fd, buf, sizeof buf)) > 0)
            for (char *p = buf; p < buf + r;) {
                auto *e = reinterpret_cast<inotify_event *>(p);
                // The name field exists only when len is not zero, so len is tested before the
                // comparison.
                if ((e->mask & IN_MOVED_TO) && e->len && strcmp(e->name, NOME_OPT) == 0) ++n;
                // Records vary in size: len covers the name with its padding, and the next header
                // starts right after it.
                p += sizeof(inotify_event) + e->len;
            }
        return n;
    }
};

class Opz : public Prova {
protected:
    void SetUp() override {
        Prova::SetUp();
        SeamPremuti(true);
        Inizializza();
    }
    // The switch as the screen shows it, and in the file.
    static void Interruttore(const char *atteso, int backup) {
        EXPECT_EQ(TW(55, 5, 2), atteso);
        EXPECT_EQ(W(55, 5).attr, ROSSO_SU_CIANO);
        EXPECT_EQ(W(56, 5).attr, ROSSO_SU_CIANO);
        EXPECT_EQ(BACKUP, backup);
        // The expected file is built from the password in memory, so a save of the switch that
        // lost or altered the password would fail here too.
        EXPECT_EQ(Leggi(NOME_OPT), FileOpzioni(backup, PASSWORD));
    }
};

}  // namespace

TEST_F(Opz, TheScreenItemsAndTheirRedKeys) {
    SeamTasti({tasti::ESC});
    Opzioni();
    EXPECT_EQ(SeamTestoA(33, 2, 15), "*** Opzioni ***");
    EXPECT_EQ(SeamTestoA(6, 23, 57), "Premi [F1 F2] per scegliere o [Esc] per tornare al men\x97. ");
    struct {
        int riga;
        std::string testo, tasto;
    } voci[] = {{3, "[ F1 ]          Cambio parola d'ordine", "F1"},
                {5, "[ F2 ]          Backup dei dati <SI>", "F2"},
                {8, "[ Esc ]         Ritorna al men\x97", "Esc"}};
    for (const auto &v : voci) {
        EXPECT_EQ(TW(22, v.riga, static_cast<int>(v.testo.size())), v.testo);
        for (int i = 0; i < static_cast<int>(v.testo.size()); ++i) {
            // The key name starts at index 2, after the bracket and a space. In the F2 row the
            // switch value stands at indexes 33 and 34, which are columns 55 and 56, the cells
            // Interruttore reads.
            bool rosso = (i >= 2 && i < 2 + static_cast<int>(v.tasto.size())) || (v.riga == 5 && (i == 33 || i == 34));
            EXPECT_EQ(W(22 + i, v.riga).attr, rosso ? ROSSO_SU_CIANO : BLU_SU_CIANO) << v.riga << " " << i;
        }
    }
    EXPECT_EQ(SeamTastiInCoda(), 0u);
}

TEST_F(Opz, F2TwiceReturnsTheSwitchAndSavesEachTime) {
    Salvataggi salvataggi;
    SeamRegistra(true);
    SeamTasti({tasti::F2, tasti::F2, tasti::ESC});
    Opzioni();
    EXPECT_EQ(SW(1, 55, 5, 2), "NO");   // after the first F2
    // The second F2 restores the starting value, yet two replacements are expected: a save follows
    // every press, not just a net change.
    EXPECT_EQ(salvataggi.Quanti(), 2);
    Interruttore("SI", 1);
}

TEST_F(Opz, ASwitchOf5ShowsSIAndTheFirstF2MakesIt0) {
    // The fixture has already started up once, so the globals are cleared and start-up is repeated
    // with the new options file in place.
    AzzeraGlobali();
    ImpostaCodici();
    Scrivi(NOME_OPT, FileOpzioni(5, PREDEFINITA));
    Inizializza();
    SeamTasti({tasti::ESC});
    Opzioni();
    // Any non-zero switch is shown as SI, and merely visiting the screen keeps the 5 both in
    // memory and in the file. F2 then stores 0.
    Interruttore("SI", 5);
    SeamTasti({tasti::F2, tasti::ESC});
    Opzioni();
    Interruttore("NO", 0);
}

TEST_F(Opz, OtherKeysLeaveTheScreenAndTheFileAlone) {
    Salvataggi salvataggi;
    SeamRegistra(true);
    SeamTasti({tasti::F3, tasti::F10, 'a', 'S', tasti::ENTER, tasti::SU, tasti::GIU, tasti::BACKSPACE, tasti::ESC});
    Opzioni();
    for (size_t k = 1; k < SeamSchermate(); ++k)
        for (int y = 1; y <= RIGHE; ++y) EXPECT_EQ(SeamSchermataRiga(k, y), SeamSchermataRiga(0, y)) << k << " " << y;
    EXPECT_EQ(salvataggi.Quanti(), 0);
    EXPECT_EQ(BACKUP, 1);
}

TEST_F(Opz, AfterF1TheScreenIsDrawnAfreshWithTheSwitch) {
    auto login = Minuscola(PREDEFINITA) + "\r";
    struct Caso {
        const char *nome;
        std::string tasti;   // after F2 and F1, up to the Esc that closes the change
        std::string password;
    } casi[] = {
        {"changed", login + "nuova1\rnuova1\r", "NUOVA1"},
        {"not changed", login + "nuova1\rnuova2\r", PREDEFINITA},
        {"login failed", "a\rb\rc\r", PREDEFINITA},
    };
    for (const auto &c : casi) {
        // An earlier case may leave another password and leaves the switch off. Both are reset so
        // that the typed login is valid again and F2 goes from SI to NO.
        ImpostaPassword(PREDEFINITA);
        BACKUP = 1;
        SeamRegistra(true);
        SeamTasti({tasti::F2, tasti::F1});
        SeamTesto(c.tasti);
        // The first Esc closes the password change, the second leaves the options screen.
        SeamTasti({tasti::ESC, tasti::ESC});
        Opzioni();
        EXPECT_STREQ(PASSWORD, c.password.c_str()) << c.nome;
        size_t dopo = SeamSchermate() - 1;   // the screen as the last Esc was awaited
        EXPECT_EQ(SW(dopo, 22, 3, 38), "[ F1 ]          Cambio parola d'ordine") << c.nome;
        EXPECT_EQ(SW(dopo, 55, 5, 2), "NO") << c.nome;
        EXPECT_EQ(SeamSchermataRiga(dopo, 12), SeamSchermataRiga(0, 12)) << c.nome;   // no dialog left
        Interruttore("NO", 0);
    }
}

namespace {

class Bak : public Prova {
protected:
    std::string dati_;
    void SetUp() override {
        Prova::SetUp();
        SeamPremuti(true);
        for (int i = 0; i < 100; ++i) {
            // A record is 57 bytes: 0xFF filler, a six-character name at the front and CR LF at
            // the end. A hundred of them make 5700 bytes.
            std::string r(57, '\xFF');
            r.replace(0, 6, "ROSSI" + std::to_string(i % 10));
            r[55] = '\r';
            r[56] = '\n';
            dati_ += r;
        }
        Scrivi(NOME_DATI, dati_);
        // An explicit mode lets the tests check that the backup takes over the permissions of the
        // data file.
        chmod(NOME_DATI, 0640);
        Inizializza();
    }
    static std::vector<std::string> Cartella() {
        std::vector<std::string> v;
        for (auto &e : std::filesystem::directory_iterator(".")) v.push_back(e.path().filename());
        // Directory iteration has no defined order, so the names are sorted before they are
        // compared.
        std::sort(v.begin(), v.end());
        return v;
    }
};

const std::string ULTIMATO = "Backup ultimato ! [Esc] esci";
const std::string NON_RIUSCITO = "Backup non riuscito ! [Esc] esci";
const std::string PIENO = "Disco pieno, backup non fatto ! [Esc] esci";

}  // namespace

TEST_F(Bak, RoomEqualToTheFileIsEnoughOneByteLessIsNot) {
    struct Caso {
        const char *nome;
        int64_t libero;   // relative to the data file's length
        bool vecchio;     // a backup exists before
        // The start column in the dialog depends on the message: the longer disk-full text begins
        // at 4, the success text at 12.
        int x;
        std::string testo;
    } casi[] = {
        {"equal room", 0, false, 12, ULTIMATO},
        {"an old backup is replaced", 0, true, 12, ULTIMATO},
        {"one byte less", -1, false, 4, PIENO},
        {"one byte less keeps the old backup", -1, true, 4, PIENO},
    };
    for (const auto &c : casi) {
        // The previous case may have left a backup, which would hide whether this one creates its
        // own.
        std::filesystem::remove(NOME_BAK);
        if (c.vecchio) Scrivi(NOME_BAK, "vecchio backup");
        // Free space is set relative to the 5700 bytes of data: an offset of -1 gives 5699, one
        // byte too few.
        SeamSpazioLibero(static_cast<uint64_t>(static_cast<int64_t>(dati_.size()) + c.libero));
        SeamTasti({'x', tasti::ENTER, tasti::F1, tasti::ESC});
        Backup();
        EXPECT_EQ(SeamTastiInCoda(), 0u) << c.nome;
        EXPECT_EQ(TestoIn(LARGA, c.x, 3, static_cast<int>(c.testo.size())), c.testo) << c.nome;
        // The rest of the line up to column 48 must be blank. The success text has 28 characters
        // from column 12, which leaves nine cells, 40 to 48.
        EXPECT_EQ(TestoIn(LARGA, c.x + static_cast<int>(c.testo.size()), 3, 49 - c.x - static_cast<int>(c.testo.size())),
                  std::string(static_cast<size_t>(49 - c.x) - c.testo.size(), ' ')) << c.nome;
        EXPECT_EQ(SeamCella(c.x + 14, 12).attr, 0x4E) << c.nome;
        if (c.libero >= 0) {
            EXPECT_EQ(Leggi(NOME_BAK), dati_) << c.nome;
            struct stat st {};
            stat(NOME_BAK, &st);
            EXPECT_EQ(st.st_mode & 0777, 0640u) << c.nome;
        } else {
            EXPECT_EQ(Esiste(NOME_BAK), c.vecchio) << c.nome;
            if (c.vecchio) {
                EXPECT_EQ(Leggi(NOME_BAK), "vecchio backup") << c.nome;
            }
        }
        std::vector<std::string> file = {NOME_DATI, NOME_OPT};
        if (c.libero >= 0 || c.vecchio) file.insert(file.begin(), NOME_BAK);
        // The complete listing also catches a temporary or partial file left behind.
        EXPECT_EQ(Cartella(), file) << c.nome;
        EXPECT_EQ(ftell(FD), 0) << c.nome;   // the data file stays open, untouched
    }
}

TEST_F(Bak, WritesNotYetFlushedAreInTheCopy) {
    // The text goes through the C stream and stays in its buffer without an explicit flush. The
    // copy can contain it only if Backup flushes the stream before reading the file.
    fseek(FD, 0, SEEK_END);
    fputs("IN CODA", FD);
    SeamSpazioLibero(1 << 20);
    SeamTasti({tasti::ESC});
    Backup();
    EXPECT_EQ(Leggi(NOME_BAK), dati_ + "IN CODA");
}

TEST_F(Bak, AFailedCopySaysSoAndKeepsTheOldBackup) {
    Scrivi(NOME_BAK, "vecchio backup");
    SeamSpazioLibero(1 << 20);
    SeamTasti({tasti::ENTER, tasti::ESC});
    {
        LimiteFile limite(1000);   // the copy of 5700 bytes cannot be written
        Backup();
    }
    EXPECT_EQ(TestoIn(LARGA, 12, 3, static_cast<int>(NON_RIUSCITO.size())), NON_RIUSCITO);
    EXPECT_EQ(TestoIn(LARGA, 12 + static_cast<int>(NON_RIUSCITO.size()), 3, 5), "     ");
    // The old content must survive a copy that breaks off partway, so the backup cannot be
    // overwritten in place.
    EXPECT_EQ(Leggi(NOME_BAK), "vecchio backup");
    EXPECT_EQ(Cartella(), (std::vector<std::string>{NOME_BAK, NOME_DATI, NOME_OPT}));
    EXPECT_EQ(SeamTastiInCoda(), 0u);
}

// A save that cannot be made (the temporary file's name taken by a directory,
// or no byte may be written) changes neither the file nor what is in force:
// the screen says so, and the next start reads what the screen shows.
TEST_F(Opz, ASaveThatFailsIsShownAsFailedAndChangesNothing) {
    struct Caso {
        const char *nome;
        bool cartella;   // KARNELIO.OPT.NEW is a directory
        rlim_t limite;   // else: the file-size limit
    } casi[] = {{"temporary name taken", true, 0}, {"nothing may be written", false, 0}};
    const std::string prima = Leggi(NOME_OPT);
    const std::string parola = Minuscola(PREDEFINITA) + "\r";
    for (const Caso &c : casi) {
        SCOPED_TRACE(c.nome);
        // Screens are looked up below by fixed index, so recording has to start again from 0 for
        // each case.
        SeamAttiva();
        SeamPremuti(true);
        SeamRegistra(true);
        if (c.cartella) std::filesystem::create_directory(NOME_OPT ".NEW");
        // Waits: 0 options, 1 notice, 2 notice again because 'x' does not close it, 3 options
        // redrawn. F1 is pressed at wait 3.
        SeamTasti({tasti::F2, 'x', tasti::ESC, tasti::F1});
        SeamTesto(parola + "segreto\rsegreto\r");
        SeamTasti({'x', tasti::ESC, tasti::ESC});
        {
            // The limit is created only for the second case. It ends with the block, before the
            // files are compared and the options read again.
            std::optional<LimiteFile> limite;
            if (!c.cartella) limite.emplace(c.limite);
            Opzioni();
        }
        EXPECT_EQ(SeamTastiInCoda(), 0u);
        // F2: the notice, then the screen drawn again with the switch as it was.
        EXPECT_EQ(SeamSchermataRiga(1, 12).substr(22, 34), " Errore di scrittura ! [Esc] Torna");
        EXPECT_EQ(SW(3, 55, 5, 2), "SI");
        // The password change: its own text where success would stand.
        const std::string testo = " Parola d'ordine non salvata ! [Esc] torna  ";
        bool visto = false;
        // The whole recording is searched, so the check does not depend on how many key waits the
        // login and the two entries take.
        for (size_t k = 0; k < SeamSchermate(); ++k)
            visto = visto || SeamSchermataRiga(k, 12).substr(17, testo.size()) == testo;
        EXPECT_TRUE(visto);
        EXPECT_EQ(BACKUP, 1);
        EXPECT_STREQ(PASSWORD, PREDEFINITA.c_str());
        EXPECT_EQ(Leggi(NOME_OPT), prima);
        // Removes the blocking directory of the first case. In the second, a name that does not
        // exist is simply ignored.
        std::filesystem::remove(NOME_OPT ".NEW");
        std::vector<std::string> file;
        for (auto &e : std::filesystem::directory_iterator(".")) file.push_back(e.path().filename().string());
        std::sort(file.begin(), file.end());
        EXPECT_EQ(file, (std::vector<std::string>{NOME_DATI, NOME_OPT}));
        // Reading the options again must give the values already in memory, which shows that the
        // failed saves left file and program in agreement.
        LeggiOpt();
        EXPECT_STREQ(PASSWORD, PREDEFINITA.c_str());
        EXPECT_EQ(BACKUP, 1);
    }
}
