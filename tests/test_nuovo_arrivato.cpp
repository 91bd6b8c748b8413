// What a newcomer's clone holds: the licence, and a .gitignore that keeps
// every file the program writes where it runs out of a commit.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "archivio.h"
#include "impostazioni.h"
#include "sessione.h"
#include "tmux.h"

namespace fs = std::filesystem;

namespace {

const fs::path SORGENTI = KARNELIO_SORGENTI;

std::string Testo(const fs::path &p) {
    std::ifstream f(p, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

}  // namespace

TEST(NuovoArrivato, TheLicenceIsMitAndTheReadmeSaysSo) {
    const std::string licenza = Testo(SORGENTI / "LICENSE");
    EXPECT_EQ(licenza.rfind("MIT License\n", 0), 0u);
    EXPECT_NE(licenza.find("Permission is hereby granted, free of charge"), std::string::npos);
    EXPECT_NE(Testo(SORGENTI / "README.md").find("[LICENSE](LICENSE)"), std::string::npos);
}

// The files a real run leaves (a repair of a torn book: the data file, the
// options file, the original kept and the bytes set aside) and the names the
// replace steps pass through: none shows in git status beside the sources.
TEST(NuovoArrivato, GitIgnoresEveryFileTheProgramWrites) {
    if (tmux::Esegui({"git", "--version"}).stato != 0) GTEST_SKIP() << "no git";
    char modello[] = "/tmp/karnelio-git-XXXXXX";
    ASSERT_NE(mkdtemp(modello), nullptr);
    const fs::path d = modello;
    ASSERT_EQ(tmux::Esegui({"git", "init", "-q", d.string()}).stato, 0);
    fs::copy_file(SORGENTI / ".gitignore", d / ".gitignore");
    std::ofstream(d / "nota.txt") << "mine\n";
    std::ofstream(d / "parola") << Minuscola(PREDEFINITA) << "\n";
    std::ofstream(d / "KARNELIO.DAT", std::ios::binary) << verifica::Unisci({{"ROSSI", "MARIO", "333"}}) << "coda";
    tmux::Esito e = tmux::Esegui({"sh", "-c", std::string(KARNELIO_BIN) + " --repair --password-fd=3 3<parola"}, d.string());
    ASSERT_EQ(e.stato, 0) << e.err;
    ASSERT_TRUE(fs::exists(d / "KARNELIO.DAT.ORIG"));
    ASSERT_TRUE(fs::exists(d / "KARNELIO.SCARTI"));
    fs::remove(d / "parola");
    for (const char *n : {"KARNELIO.OPT", "KARNELIO.TMP", "KARNELIO.BAK", "KARNELIO.DAT.PRIMA", "KARNELIO.DAT.NEW",
                          "KARNELIO.OPT.NEW", "KARNELIO.BAK.NEW", "KARNELIO.DAT.ORIG.1", "KARNELIO.DAT.ORIG.1.NEW",
                          "KARNELIO.DAT.ORIG.NEW"})
        std::ofstream(d / n) << "x";
    e = tmux::Esegui({"git", "-C", d.string(), "status", "--porcelain", "--untracked-files=all"});
    EXPECT_EQ(e.out, "?? .gitignore\n?? nota.txt\n");
    fs::remove_all(d);
}

// The program make pictures runs: the real one on a real terminal, its clock
// and free space fixed, so that the pictures show no machine and hold still.
TEST(NuovoArrivato, ThePicturesProgramShowsAFixedClockAndFreeSpace) {
    e2e::Sessione s(1, KARNELIO_VETRINA);
    ASSERT_TRUE(s.Avviata());
    s.Via();
    ASSERT_TRUE(s.Accedi(e2e::PAROLA));
    EXPECT_NE(s.Riga(21).find("[ Spazio su Hard Disk: 1500 MBytes ]"), std::string::npos) << s.Riga(21);
    EXPECT_NE(s.Riga(21).find("[ 5/3/2026 - 9:30:0 ]"), std::string::npos) << s.Riga(21);
    ASSERT_TRUE(s.EscSi(" Vuoi uscire veramente ? [S]i [N]o"));
    ASSERT_TRUE(s.Vede("Backup ultimato ! [Esc] esci"));
    s.Tasti({"Escape"});
    EXPECT_TRUE(s.Vede(e2e::Fine(1, 0)));
}
