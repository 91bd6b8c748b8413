// The program itself, build/karnelio, as a user starts it: on a real
// terminal, and in the directories where it must refuse to run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tmux.h"

namespace {

const std::string PROGRAMMA = KARNELIO_BIN;

bool UnaRiga(const std::string &s) { return !s.empty() && s.back() == '\n' && std::count(s.begin(), s.end(), '\n') == 1; }

}  // namespace

// Two runs in one directory, as a user: first start, login, one record stored,
// leaving with the backup on; then a restart that finds the record.
TEST(Eseguibile, AWholeRunOnARealTerminal) {
    const std::string p = PROGRAMMA;
    tmux::Tmux t("s=$(stty -g); " + p + "; echo FINE1 $?; " + p + "; echo FINE2 $?; " +
                 "[ \"$(stty -g)\" = \"$s\" ] && echo MODI-RIPRISTINATI; exec sleep 600");
    ASSERT_TRUE(t.Avviato());
    std::string parola = KARNELIO_DEFAULT_PASSWORD;
    for (char &c : parola) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    // Waits for a text on the screen, then types.
    auto Passo = [&](const std::string &atteso, const std::vector<std::string> &tasti, const std::string &testo = "") {
        if (!t.Attendi(atteso)) {
            ADD_FAILURE() << atteso << "\n" << t.Schermo();
            return false;
        }
        if (!testo.empty()) t.Scrivi(testo);
        if (!tasti.empty()) t.Tasti(tasti);
        return true;
    };
    auto dati = t.Cartella() / "KARNELIO.DAT";
    auto Leggi = [](const std::filesystem::path &f) {
        std::ifstream in(f, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };

    ASSERT_TRUE(Passo("Inserisci parola d'ordine", {"Enter"}, parola));
    ASSERT_TRUE(Passo("Principale", {"F1"}));
    ASSERT_TRUE(Passo("Inserimento Dati", {"Enter"}, "rossi"));
    t.Scrivi("mario");
    t.Tasti({"Enter"});
    t.Scrivi("0612345");
    t.Tasti({"Enter"});
    ASSERT_TRUE(Passo("Memorizzo ?", {}, "s"));
    // The screen is shown only when a key is awaited: the question gone means
    // the record is stored and the empty form waits (keys typed earlier are dropped).
    for (int i = 0; i < 500 && t.Schermo().find("Memorizzo ?") != std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(std::filesystem::file_size(dati), 57u);
    t.Tasti({"Escape"});
    ASSERT_TRUE(Passo("Vuoi tornare", {}, "s"));
    ASSERT_TRUE(Passo("Principale", {"Escape"}));
    ASSERT_TRUE(Passo("Vuoi uscire", {}, "s"));
    ASSERT_TRUE(Passo("Backup ultimato", {"Escape"}));

    // The restart: the page list shows the record.
    ASSERT_TRUE(Passo("Inserisci parola d'ordine", {"Enter"}, parola));
    ASSERT_TRUE(Passo("Principale", {"F2"}));
    ASSERT_TRUE(t.Attendi("MARIO")) << t.Schermo();
    EXPECT_NE(t.Schermo().find("ROSSI"), std::string::npos) << t.Schermo();
    t.Scrivi("t");
    ASSERT_TRUE(Passo("Principale", {"Escape"}));
    ASSERT_TRUE(Passo("Vuoi uscire", {}, "s"));
    ASSERT_TRUE(Passo("Backup ultimato", {"Escape"}));

    ASSERT_TRUE(t.Attendi("MODI-RIPRISTINATI")) << t.Schermo();
    EXPECT_NE(t.Schermo().find("FINE1 0\n"), std::string::npos) << t.Schermo();
    EXPECT_NE(t.Schermo().find("FINE2 0\n"), std::string::npos) << t.Schermo();
    EXPECT_EQ(t.Formato("#{alternate_on} #{cursor_flag}"), "0 1");
    std::string record = Leggi(dati);
    EXPECT_EQ(record.substr(0, 5), "ROSSI");
    EXPECT_EQ(Leggi(t.Cartella() / "KARNELIO.BAK"), record);
    EXPECT_TRUE(std::filesystem::exists(t.Cartella() / "KARNELIO.OPT"));
}

// Refusals come before any terminal set-up: one line on standard error and status 1.
TEST(Eseguibile, RefusesWithOneLineAndStatusOne) {
    struct Caso {
        const char *nome;
        std::function<int(const std::filesystem::path &)> prepara;  // gives the uid to run as, -1: ours
        const char *nel_messaggio;
        bool crea_dati;             // KARNELIO.DAT comes to exist anyway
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
         "KARNELIO.DAT", false},
        {"data file that cannot be opened",
         [](const std::filesystem::path &d) {
             std::filesystem::create_directory(d / "KARNELIO.DAT");
             return -1;
         },
         "KARNELIO.DAT", true},
        {"directory held by another copy",
         [&tenuta](const std::filesystem::path &d) {
             tenuta = open(d.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
             flock(tenuta, LOCK_EX);
             return -1;
         },
         "", false},
        {"no terminal", [](const std::filesystem::path &) { return -1; }, "", true},
    };
    for (auto &c : casi) {
        char modello[] = "/tmp/karnelio-test-XXXXXX";
        ASSERT_NE(mkdtemp(modello), nullptr);
        std::filesystem::path d = modello;
        int uid = c.prepara(d);
        tmux::Esito e = tmux::Esegui({PROGRAMMA}, d.string(), uid);
        EXPECT_EQ(e.stato, 1) << c.nome << ": " << e.err;
        EXPECT_TRUE(UnaRiga(e.err)) << c.nome << ": " << e.err;
        EXPECT_NE(e.err.find(c.nel_messaggio), std::string::npos) << c.nome << ": " << e.err;
        EXPECT_EQ(e.out, "") << c.nome;
        EXPECT_EQ(std::filesystem::exists(d / "KARNELIO.DAT"), c.crea_dati) << c.nome;
        if (tenuta >= 0) close(tenuta);
        tenuta = -1;
        chmod(d.c_str(), 0700);
        std::filesystem::remove_all(d);
    }
}
