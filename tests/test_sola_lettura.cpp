// A book one may only read: a data file that may be read while it, or the
// directory it lies in, may not be written. The program opens it for
// reading, every change is refused before it starts, and the command-line
// modes that write refuse with one line. Files that cannot be read at all
// end the start with one Italian line. Run for real: as nobody in a
// directory of root's when the tests run as root (root passes every
// permission check), else with the modes taken away.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "archivio.h"
#include "impostazioni.h"
#include "sessione.h"
#include "settings/extra.h"
#include "tmux.h"

using namespace e2e;

namespace {

const int NESSUNO = 65534;

// The program as the user without write permission runs it: a copy where
// anyone may execute it (the build tree may lie where nobody cannot go).
class Utente {
public:
    Utente() {
        if (geteuid() != 0) {
            programma_ = PROGRAMMA;
            return;
        }
        char bin[] = "/tmp/karnelio-bin-XXXXXX";
        if (!mkdtemp(bin)) return;
        copia_ = bin;
        chmod(bin, 0755);
        programma_ = (copia_ / "karnelio").string();
        fs::copy_file(PROGRAMMA, programma_);
        chmod(programma_.c_str(), 0755);
    }
    ~Utente() {
        std::error_code ec;
        if (!copia_.empty()) fs::remove_all(copia_, ec);
    }
    Utente(const Utente &) = delete;
    Utente &operator=(const Utente &) = delete;

    static bool Root() { return geteuid() == 0; }
    int Uid() const { return Root() ? NESSUNO : -1; }
    const std::string &Programma() const { return programma_; }
    // The command line that runs it as that user, for a shell.
    std::string Riga() const {
        return Root() ? "setpriv --reuid=" + std::to_string(NESSUNO) + " --regid=" + std::to_string(NESSUNO) +
                            " --clear-groups " + programma_
                      : programma_;
    }
    // A directory and the modes of the files in it as that user sees them:
    // scrivibile says whether the file may be written; the directory may not.
    static void SolaLettura(const fs::path &d, const std::vector<std::string> &file, bool scrivibile) {
        for (const std::string &f : file) chmod((d / f).c_str(), scrivibile ? 0666 : (Root() ? 0644 : 0444));
        chmod(d.c_str(), Root() ? 0755 : 0555);
    }
    // A file that user may not read.
    static void Illeggibile(const fs::path &p) { chmod(p.c_str(), Root() ? 0600 : 0000); }

private:
    fs::path copia_;
    std::string programma_;
};

std::string Leggi(const fs::path &p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// The notice in the wide dialog, then Esc, then what must show again.
AssertionResult Rifiutato(const Sessione &s, const std::string &dopo) {
    if (auto r = s.Vede(AVVISO_SOLA_LETTURA); !r) return r;
    if (auto r = s.Cella(16, 10, "╔", GIALLO, ROSSO); !r) return r;
    if (auto r = s.Cella(21, 12, " ", GIALLO, ROSSO); !r) return r;
    if (auto r = s.Cella(22, 12, "A", GIALLO, ROSSO); !r) return r;
    s.Tasti({"Escape"});
    return s.Finche([&] { return !s.Mostra("sola lettura") && s.Mostra(dopo); }, dopo);
}

}  // namespace

// Login, the page list, the viewer and the search work; data entry, both
// deletions, both options and the backup on exit say so and change nothing.
// With the data file writable in a read-only directory too: today a record
// that sorted last would be appended there.
TEST(SolaLettura, TheBookIsReadAndNothingChanges) {
    for (bool scrivibile : {false, true}) {
        SCOPED_TRACE(scrivibile ? "writable file, read-only directory" : "read-only file and directory");
        Utente u;
        Sessione s(1, u.Riga());
        ASSERT_TRUE(s.Avviata());
        const std::string dati = Elenco(3), opzioni = OPZIONI(1, PREDEFINITA);
        s.Deponi("KARNELIO.DAT", dati);
        s.Deponi("KARNELIO.OPT", opzioni);
        Utente::SolaLettura(s.File(""), {"KARNELIO.DAT", "KARNELIO.OPT"}, scrivibile);
        s.Via();
        ASSERT_TRUE(s.Accedi(PAROLA));

        s.Tasti({"F1"});
        ASSERT_TRUE(Rifiutato(s, "*** Menù Principale ***"));
        s.Tasti({"F2"});
        ASSERT_TRUE(s.Vede("[ Pagina: 1 ]"));
        ASSERT_TRUE(s.Vede(" COGNOME000003"));
        s.Tasti({"Down", "Enter"});
        ASSERT_TRUE(s.Vede("COGNOME: [COGNOME000002"));
        s.Scrivi("c");
        ASSERT_TRUE(Rifiutato(s, "COGNOME: [COGNOME000002"));
        s.Tasti({"Right"});
        ASSERT_TRUE(s.Vede("COGNOME: [COGNOME000003"));
        s.Scrivi("t");
        ASSERT_TRUE(s.Vede("[ Pagina: 1 ]"));
        s.Scrivi("t");
        ASSERT_TRUE(s.Vede("*** Menù Principale ***"));

        s.Tasti({"F3"});
        ASSERT_TRUE(s.Vede("*** Ricerca/Cancella Dati ***"));
        ASSERT_TRUE(s.Campo("cognome000002"));
        ASSERT_TRUE(s.Vede("[◄ RECORD ►] [R]icerca [C]ancella [S]tampa [T]orna al menù"));
        ASSERT_TRUE(s.Vede("NOME:    [NOME000002"));
        s.Scrivi("c");
        // As after a No to the question: a new search.
        ASSERT_TRUE(Rifiutato(s, FORM_VUOTO));
        ASSERT_TRUE(s.EscSi(" Vuoi tornare al menù ? [S]i [N]o"));
        ASSERT_TRUE(s.Vede("*** Menù Principale ***"));

        s.Tasti({"F4"});
        ASSERT_TRUE(s.Vede("[ F2 ]          Backup dei dati <SI>"));
        s.Tasti({"F1"});
        ASSERT_TRUE(Rifiutato(s, "[ F2 ]          Backup dei dati <SI>"));
        s.Tasti({"F2"});
        ASSERT_TRUE(Rifiutato(s, "[ F2 ]          Backup dei dati <SI>"));
        s.Tasti({"Escape"});
        ASSERT_TRUE(s.Vede("*** Menù Principale ***"));

        ASSERT_TRUE(s.EscSi(" Vuoi uscire veramente ? [S]i [N]o"));
        ASSERT_TRUE(s.Vede(AVVISO_SOLA_LETTURA));
        s.Tasti({"Escape"});
        ASSERT_TRUE(s.Vede(Fine(1, 0)));
        EXPECT_TRUE(TerminaleRestituito(s));

        chmod(s.File("").c_str(), 0700);
        EXPECT_EQ(s.Leggi("KARNELIO.DAT"), dati);
        EXPECT_EQ(s.Leggi("KARNELIO.OPT"), opzioni);
        for (const char *n : {"KARNELIO.BAK", "KARNELIO.TMP", "KARNELIO.SCARTI"})
            EXPECT_FALSE(fs::exists(s.File(n))) << n;
    }
}

// A read-only book without an options file: the default password is in
// force and no options file is made.
TEST(SolaLettura, NoOptionsFileIsMadeForIt) {
    Utente u;
    Sessione s(1, u.Riga());
    ASSERT_TRUE(s.Avviata());
    s.Deponi("KARNELIO.DAT", Elenco(2));
    Utente::SolaLettura(s.File(""), {"KARNELIO.DAT"}, false);
    s.Via();
    ASSERT_TRUE(s.Accedi(PAROLA));
    s.Tasti({"F2"});
    ASSERT_TRUE(s.Vede(" COGNOME000002"));
    s.Scrivi("t");
    ASSERT_TRUE(s.EscSi(" Vuoi uscire veramente ? [S]i [N]o"));
    ASSERT_TRUE(s.Vede(AVVISO_SOLA_LETTURA));
    s.Tasti({"Escape"});
    ASSERT_TRUE(s.Vede(Fine(1, 0)));
    chmod(s.File("").c_str(), 0700);
    EXPECT_FALSE(fs::exists(s.File("KARNELIO.OPT")));
    EXPECT_EQ(s.Leggi("KARNELIO.DAT"), Elenco(2));
}

// Files that cannot be read, or made: one Italian line naming the file or
// directory and why, status 1, nothing made.
TEST(SolaLettura, WhatCannotBeReadOrMadeIsNamedInItalian) {
    struct {
        const char *nome;
        bool dati, opzioni;          // laid down first
        const char *illeggibile;     // made unreadable; null: none
        std::vector<std::string> nel_messaggio;
        std::string coda = "";       // a torn tail after the records
    } casi[] = {
        {"data file unreadable", true, true, "KARNELIO.DAT", {"karnelio: KARNELIO.DAT: permesso negato"}},
        {"options file unreadable", true, true, "KARNELIO.OPT", {"karnelio: KARNELIO.OPT: permesso negato"}},
        {"no data file, read-only directory", false, false, nullptr,
         {"karnelio: KARNELIO.DAT: non si può creare nella cartella /", ": permesso negato"}},
        // Where it could not be moved out, a torn tail would show as a record.
        {"torn tail in a read-only book", true, true, nullptr,
         {"karnelio: KARNELIO.DAT: la coda incompleta non si può spostare in KARNELIO.SCARTI: KARNELIO.DAT: permesso negato"},
         "ZZZ"},
    };
    for (auto &c : casi) {
        Utente u;
        char modello[] = "/tmp/karnelio-test-XXXXXX";
        ASSERT_NE(mkdtemp(modello), nullptr);
        fs::path d = modello;
        std::vector<std::string> file;
        if (c.dati) std::ofstream(d / "KARNELIO.DAT", std::ios::binary) << Elenco(2) << c.coda, file.push_back("KARNELIO.DAT");
        if (c.opzioni) std::ofstream(d / "KARNELIO.OPT", std::ios::binary) << OPZIONI(1, PREDEFINITA), file.push_back("KARNELIO.OPT");
        Utente::SolaLettura(d, file, false);
        if (c.illeggibile) Utente::Illeggibile(d / c.illeggibile);
        tmux::Esito e = tmux::Esegui({u.Programma()}, d.string(), u.Uid(), 5000);
        EXPECT_EQ(e.stato, 1) << c.nome << ": " << e.err;
        EXPECT_EQ(std::count(e.err.begin(), e.err.end(), '\n'), 1) << c.nome << ": " << e.err;
        for (const std::string &p : c.nel_messaggio)
            EXPECT_NE(e.err.find(p), std::string::npos) << c.nome << ": no \"" << p << "\" in: " << e.err;
        EXPECT_EQ(e.err.find("denied"), std::string::npos) << c.nome << ": " << e.err;
        chmod(d.c_str(), 0700);
        EXPECT_EQ(fs::exists(d / "KARNELIO.DAT"), c.dati) << c.nome;
        EXPECT_EQ(fs::exists(d / "KARNELIO.OPT"), c.opzioni) << c.nome;
        if (c.dati) {
            EXPECT_EQ(Leggi(d / "KARNELIO.DAT"), Elenco(2) + c.coda) << c.nome;
        }
        EXPECT_FALSE(fs::exists(d / "KARNELIO.SCARTI")) << c.nome;
        fs::remove_all(d);
    }
}

// The command-line modes on a read-only book: --export, --check and a dry
// run read it; --import and --repair refuse with one line that names what
// must be writable, and leave the book as it was.
TEST(SolaLettura, ModesThatOnlyReadWorkTheOthersRefuse) {
    struct {
        std::string opzioni;
        int stato;
        std::vector<std::string> nell_uscita, nell_errore;
    } casi[] = {
        {"--export=csv", 0, {"COGNOME000001,NOME000001,1000001"}, {}},
        {"--check", 0, {}, {}},
        {"--import=nuovi.csv --dry-run", 0, {}, {}},
        {"--import=nuovi.csv", 1, {}, {"--import deve poter scrivere KARNELIO.DAT e la sua cartella"}},
        {"--repair", 1, {}, {"--repair deve poter scrivere KARNELIO.DAT e la sua cartella"}},
    };
    for (bool scrivibile : {false, true})
        for (auto &c : casi) {
            SCOPED_TRACE(c.opzioni + (scrivibile ? ", writable file" : ""));
            Utente u;
            char modello[] = "/tmp/karnelio-test-XXXXXX";
            ASSERT_NE(mkdtemp(modello), nullptr);
            fs::path d = modello;
            const std::string dati = Elenco(3), opzioni = OPZIONI(1, PREDEFINITA);
            std::ofstream(d / "KARNELIO.DAT", std::ios::binary) << dati;
            std::ofstream(d / "KARNELIO.OPT", std::ios::binary) << opzioni;
            std::ofstream(d / "nuovi.csv", std::ios::binary) << "Cognome,Nome,Telefono\r\nZeta,Anna,0612\r\n";
            std::ofstream(d / "parola", std::ios::binary) << PAROLA << "\n";
            Utente::SolaLettura(d, {"KARNELIO.DAT", "KARNELIO.OPT", "nuovi.csv", "parola"}, false);
            chmod((d / "KARNELIO.DAT").c_str(), scrivibile ? 0666 : (Utente::Root() ? 0644 : 0444));
            tmux::Esito e = tmux::Esegui(
                {"sh", "-c", "exec " + tmux::Quota(u.Programma()) + " " + c.opzioni + " --password-fd=3 3<parola"},
                d.string(), u.Uid(), 10000);
            EXPECT_EQ(e.stato, c.stato) << e.err;
            for (const std::string &p : c.nell_uscita) EXPECT_NE(e.out.find(p), std::string::npos) << e.out;
            for (const std::string &p : c.nell_errore) EXPECT_NE(e.err.find(p), std::string::npos) << e.err;
            if (c.stato != 0) {
                // What may not be written is named: the file, else its directory.
                EXPECT_EQ(std::count(e.err.begin(), e.err.end(), '\n'), 1) << e.err;
                const std::string cosa = scrivibile ? "karnelio: la cartella " + fs::canonical(d).string() + ": permesso negato;"
                                                    : "karnelio: KARNELIO.DAT: permesso negato;";
                EXPECT_EQ(e.err.rfind(cosa, 0), 0u) << e.err;
            }
            chmod(d.c_str(), 0700);
            EXPECT_EQ(Leggi(d / "KARNELIO.DAT"), dati);
            EXPECT_EQ(Leggi(d / "KARNELIO.OPT"), opzioni);
            EXPECT_FALSE(fs::exists(d / "KARNELIO.DAT.ORIG"));
            EXPECT_FALSE(fs::exists(d / "KARNELIO.SCARTI"));
            fs::remove_all(d);
        }
}
