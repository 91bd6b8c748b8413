// The program itself, build/karnelio, as a user starts it: on a real
// terminal, and in the directories where it must refuse to run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tmux.h"

namespace {

const std::string PROGRAMMA = KARNELIO_BIN;

bool UnaRiga(const std::string &s) { return !s.empty() && s.back() == '\n' && std::count(s.begin(), s.end(), '\n') == 1; }

}  // namespace

// A login refused three times ends the program at once, with no menu and no
// backup, and the terminal is as it was. (Whole runs: test_e2e.cpp.)
TEST(Eseguibile, ARefusedLoginEndsAndLeavesTheTerminalClean) {
    tmux::Tmux t("s=$(stty -g); " + PROGRAMMA +
                 "; echo FINE $?; [ \"$(stty -g)\" = \"$s\" ] && echo MODI-RIPRISTINATI; exec sleep 600");
    ASSERT_TRUE(t.Avviato());
    for (int i = 1; i <= 3; ++i) {
        // A letter typed first tells the next attempt's empty field from this one.
        ASSERT_TRUE(t.Attendi("Inserisci parola d'ordine: [________________]")) << i << "\n" << t.Schermo();
        t.Scrivi("x");
        ASSERT_TRUE(t.Attendi("[ _______________]")) << i << "\n" << t.Schermo();   // a blank, not the letter
        t.Tasti({"Escape"});                 // ends the attempt as Enter would
    }
    ASSERT_TRUE(t.Attendi("Accesso Negato ! Premi [Esc] per uscire")) << t.Schermo();
    t.Tasti({"Escape"});
    ASSERT_TRUE(t.Attendi("MODI-RIPRISTINATI")) << t.Schermo();
    EXPECT_NE(t.Schermo().find("FINE 0\n"), std::string::npos) << t.Schermo();
    EXPECT_EQ(t.Formato("#{alternate_on} #{cursor_flag}"), "0 1");
    EXPECT_EQ(std::filesystem::file_size(t.Cartella() / "KARNELIO.DAT"), 0u);
    EXPECT_TRUE(std::filesystem::exists(t.Cartella() / "KARNELIO.OPT"));
    EXPECT_FALSE(std::filesystem::exists(t.Cartella() / "KARNELIO.BAK"));
}

// Refusals come before any terminal set-up: one line on standard error and status 1.
TEST(Eseguibile, RefusesWithOneLineAndStatusOne) {
    struct Caso {
        const char *nome;
        std::function<int(const std::filesystem::path &)> prepara;  // gives the uid to run as, -1: ours
        std::vector<std::string> nel_messaggio;   // each in the one line
        std::optional<bool> crea_dati;            // KARNELIO.DAT comes to exist anyway; unset: either
    };
    int tenuta = -1;
    Caso casi[] = {
        {"read-only directory",
         [](const std::filesystem::path &d) {
             // root writes anywhere: the program runs as nobody in a directory of root's instead.
             if (geteuid() == 0) {
                 chmod(d.c_str(), 0755);
                 return 65534;
             }
             chmod(d.c_str(), 0555);
             return -1;
         },
         {"KARNELIO.DAT"}, false},
        {"data file that is a directory",
         [](const std::filesystem::path &d) {
             std::filesystem::create_directory(d / "KARNELIO.DAT");
             return -1;
         },
         {"KARNELIO.DAT", "non è un file regolare"}, true},
        // A pipe or a device holds no records; a link counts as what it names.
        {"data file that is a pipe",
         [](const std::filesystem::path &d) {
             mkfifo((d / "KARNELIO.DAT").c_str(), 0644);
             return -1;
         },
         {"KARNELIO.DAT", "non è un file regolare"}, true},
        {"options file that is a pipe",
         [](const std::filesystem::path &d) {
             mkfifo((d / "KARNELIO.OPT").c_str(), 0600);
             return -1;
         },
         {"KARNELIO.OPT", "non è un file regolare"}, std::nullopt},
        {"data file linked to a device",
         [](const std::filesystem::path &d) {
             std::filesystem::create_symlink("/dev/null", d / "KARNELIO.DAT");
             return -1;
         },
         {"KARNELIO.DAT", "non è un file regolare"}, true},
        // A link to nothing is a file the user keeps elsewhere and lost, not one to make anew.
        {"data file linked to nothing",
         [](const std::filesystem::path &d) {
             std::filesystem::create_directory(d / "altrove");
             std::filesystem::create_symlink("altrove/rubrica.dat", d / "KARNELIO.DAT");
             return -1;
         },
         {"KARNELIO.DAT", "non esiste"}, false},
        {"options file linked to nothing",
         [](const std::filesystem::path &d) {
             std::filesystem::create_directory(d / "altrove");
             std::filesystem::create_symlink(d / "altrove" / "opzioni", d / "KARNELIO.OPT");
             return -1;
         },
         {"KARNELIO.OPT", "non esiste"}, std::nullopt},
        {"directory held by another copy",
         [&tenuta](const std::filesystem::path &d) {
             tenuta = open(d.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
             flock(tenuta, LOCK_EX);
             return -1;
         },
         {}, false},
        {"no terminal", [](const std::filesystem::path &) { return -1; }, {}, true},
    };
    for (auto &c : casi) {
        char modello[] = "/tmp/karnelio-test-XXXXXX";
        ASSERT_NE(mkdtemp(modello), nullptr);
        std::filesystem::path d = modello;
        int uid = c.prepara(d);
        std::vector<std::filesystem::path> sospesi;   // links to nothing, which must stay so
        for (const char *n : {"KARNELIO.DAT", "KARNELIO.OPT"})
            if (std::filesystem::is_symlink(std::filesystem::symlink_status(d / n)) && !std::filesystem::exists(d / n))
                sospesi.push_back(d / n);
        // Another user may not reach the build tree (a clone inside a 0700
        // directory): it runs a copy placed where anyone can execute it.
        std::filesystem::path copia;
        std::string programma = PROGRAMMA;
        if (uid >= 0) {
            char bin[] = "/tmp/karnelio-bin-XXXXXX";
            ASSERT_NE(mkdtemp(bin), nullptr);
            copia = bin;
            chmod(bin, 0755);
            programma = (copia / "karnelio").string();
            std::filesystem::copy_file(PROGRAMMA, programma);
            chmod(programma.c_str(), 0755);
        }
        // A short limit: a refusal is prompt, and a hang fails here instead of blocking.
        tmux::Esito e = tmux::Esegui({programma}, d.string(), uid, 5000);
        if (!copia.empty()) std::filesystem::remove_all(copia);
        EXPECT_EQ(e.stato, 1) << c.nome << ": " << e.err;
        EXPECT_TRUE(UnaRiga(e.err)) << c.nome << ": " << e.err;
        for (const std::string &parola : c.nel_messaggio)
            EXPECT_TRUE(e.err.find(parola) != std::string::npos) << c.nome << ": no \"" << parola << "\" in: " << e.err;
        EXPECT_EQ(e.out, "") << c.nome;
        if (c.crea_dati) {
            EXPECT_EQ(std::filesystem::exists(d / "KARNELIO.DAT"), *c.crea_dati) << c.nome;
        }
        for (const auto &p : sospesi)
            EXPECT_TRUE(std::filesystem::is_symlink(std::filesystem::symlink_status(p)) && !std::filesystem::exists(p))
                << c.nome << ": " << p << " no longer a link to nothing";
        if (tenuta >= 0) close(tenuta);
        tenuta = -1;
        chmod(d.c_str(), 0700);
        std::filesystem::remove_all(d);
    }
}
