// The password handed over on --password-fd: every byte of its line counts,
// and a descriptor that is a terminal is read as the prompt reads it, the
// echo off and the modes given back however the reading ends.
#include <sys/syscall.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "archivio.h"
#include "impostazioni.h"
#include "tmux.h"

namespace {

const std::string PROGRAMMA = KARNELIO_BIN;

class Parola : public Archivio {};

// A child of the shell shell is the program, waiting in a read of its standard input.
bool AttendeLettura(pid_t shell) {
    std::ifstream figli("/proc/" + std::to_string(shell) + "/task/" + std::to_string(shell) + "/children");
    pid_t f;
    while (figli >> f) {
        std::string nome, chiamata, primo;
        std::ifstream("/proc/" + std::to_string(f) + "/comm") >> nome;
        std::ifstream("/proc/" + std::to_string(f) + "/syscall") >> chiamata >> primo;
        if (nome == "karnelio" && chiamata == std::to_string(SYS_read) && primo == "0x0") return true;
    }
    return false;
}

}  // namespace

TEST_F(Parola, ANulInTheLineIsPartOfIt) {
    Scrivi(NOME_DATI, File({{"BIANCHI", "ANNA", "0612"}}));
    const std::string giusta = Minuscola(PREDEFINITA);
    struct Caso {
        std::string riga;
        int stato;
    } casi[] = {
        {giusta + "\n", 0},
        {giusta, 0},
        {giusta.substr(0, 2) + std::string(1, '\0') + giusta.substr(2) + "\n", 1},
        {giusta + std::string(1, '\0') + "\n", 1},
        {std::string(1, '\0') + giusta + "\n", 1},
        {giusta + std::string(1, '\0'), 1},
    };
    for (const auto &c : casi) {
        std::string vista;
        for (char ch : c.riga) vista += ch == '\0' ? std::string("\\0") : ch == '\n' ? std::string("\\n") : std::string(1, ch);
        SCOPED_TRACE(vista);
        Scrivi("parola", c.riga);
        tmux::Esito e = tmux::Esegui({"sh", "-c", tmux::Quota(PROGRAMMA) + " --check --password-fd=3 3<parola"},
                                     cartella_.string());
        EXPECT_EQ(e.stato, c.stato) << e.err;
        if (c.stato == 0) {
            EXPECT_NE(e.out.find("il file è sano"), std::string::npos) << e.out;
        } else {
            EXPECT_EQ(e.err, "karnelio: parola d'ordine errata\n");
            EXPECT_TRUE(e.out.empty()) << e.out;
        }
    }
}

// Typed on the terminal that --password-fd=0 names: nothing typed shows, the
// mode runs, and the echo is back afterwards, also after a Ctrl+C at the prompt.
TEST(ParolaTerminale, ADescriptorThatIsATerminalIsReadWithoutEcho) {
    struct Caso {
        std::string battute;
        const char *fine;    // how the typing ends
        const char *esito;   // the shell's report
        int eseguito;        // 1 when the mode ran
    } casi[] = {
        {Minuscola(PREDEFINITA), "Enter", "FINE 0 ECO-SI MODI-RIPRISTINATI", 1},
        {"qwxz", "C-c", "FINE 130 ECO-SI MODI-RIPRISTINATI", 0},
        {"qwxz", "C-\\", "FINE 131 ECO-SI MODI-RIPRISTINATI", 0},
    };
    for (const auto &c : casi) {
        SCOPED_TRACE(c.fine);
        // The shell outlives a Ctrl+C that ends the program: a trap, not an ignored signal,
        // so that the program gets the signal's default as a user's shell gives it.
        tmux::Tmux t("trap true INT QUIT; s=$(stty -g); " + tmux::Quota(PROGRAMMA) +
                     " --check --password-fd=0; r=$?; stty -a | tr ' ;' '\\n\\n' | grep -qx echo && e=ECO-SI; "
                     "[ \"$(stty -g)\" = \"$s\" ] && m=MODI-RIPRISTINATI; echo FINE $r $e $m; exec sleep 600");
        ASSERT_TRUE(t.Avviato());
        pid_t shell = t.Processo();
        ASSERT_TRUE(tmux::Finche([&] { return AttendeLettura(shell); })) << t.Schermo();
        t.Scrivi(c.battute);
        t.Tasti({c.fine});
        ASSERT_TRUE(t.Attendi("FINE")) << t.Schermo();
        std::string s = t.Schermo();
        EXPECT_NE(s.find(c.esito), std::string::npos) << s;
        EXPECT_EQ(s.find(c.battute), std::string::npos) << c.battute << " shown:\n" << s;
        EXPECT_EQ(s.find("il file è sano") != std::string::npos, c.eseguito == 1) << s;
    }
}

// Stopped at the prompt (Ctrl+Z), the program hands the shell its terminal
// with the echo on; brought back, it reads without echo again.
TEST(ParolaTerminale, AStopAtThePromptGivesTheEchoBackUntilItGoesOn) {
    const std::string eco = "stty -a | tr ' ;' '\\n\\n' | grep -qx echo && ";
    const std::string copione = "set -m; s=$(stty -g); " + tmux::Quota(PROGRAMMA) + " --check --password-fd=0; r=$?; " +
                                eco + "z=FERMO-ECO; echo FERMO $r $z; fg >/dev/null; r=$?; " + eco +
                                "e=ECO-SI; [ \"$(stty -g)\" = \"$s\" ] && m=MODI-RIPRISTINATI; echo FINE $r $e $m; exec sleep 600";
    tmux::Tmux t("exec bash -c " + tmux::Quota(copione));
    ASSERT_TRUE(t.Avviato());
    pid_t shell = t.Processo();
    ASSERT_TRUE(tmux::Finche([&] { return AttendeLettura(shell); })) << t.Schermo();
    t.Scrivi("qw");
    t.Tasti({"C-z"});
    ASSERT_TRUE(t.Attendi("FERMO")) << t.Schermo();
    EXPECT_NE(t.Schermo().find("FERMO 148 FERMO-ECO"), std::string::npos) << t.Schermo();
    ASSERT_TRUE(tmux::Finche([&] { return AttendeLettura(shell); })) << t.Schermo();
    const std::string parola = Minuscola(PREDEFINITA);
    t.Scrivi(parola);
    t.Tasti({"Enter"});
    ASSERT_TRUE(t.Attendi("FINE")) << t.Schermo();
    std::string s = t.Schermo();
    EXPECT_NE(s.find("FINE 0 ECO-SI MODI-RIPRISTINATI"), std::string::npos) << s;
    EXPECT_NE(s.find("il file è sano"), std::string::npos) << s;
    EXPECT_EQ(s.find(parola), std::string::npos) << s;
    EXPECT_EQ(s.find("qw"), std::string::npos) << s;
}
