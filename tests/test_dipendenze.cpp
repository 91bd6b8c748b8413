// scripts/deps.sh, the check that make build, test and bench run first: what
// it says on a machine that lacks everything, and its silence on this one.
// Its commands are run with a PATH of their own that never holds apt-get, so
// that the test can install nothing. And the dependencies between the
// program's own folders: which headers each may include.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tmux.h"

namespace {

namespace fs = std::filesystem;

const std::string SCRIPT = std::string(KARNELIO_SORGENTI) + "/scripts/deps.sh";

class Dipendenze : public ::testing::Test {
protected:
    fs::path cartella_;
    void SetUp() override {
        char modello[] = "/tmp/karnelio-deps-XXXXXX";
        ASSERT_NE(mkdtemp(modello), nullptr);
        cartella_ = modello;
        fs::create_directory(cartella_ / "radice");
        fs::create_directory(cartella_ / "bin");
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(cartella_, ec);
    }
    // The machine's own command nome in the private PATH.
    void Offri(const std::string &nome) {
        tmux::Esito e = tmux::Esegui({"/bin/sh", "-c", "command -v " + tmux::Quota(nome)});
        std::string dove = e.out.substr(0, e.out.find('\n'));
        ASSERT_FALSE(dove.empty()) << nome << " is not on this machine";
        fs::create_symlink(dove, cartella_ / "bin" / nome);
    }
    // The script with an empty environment but for PATH and, when radice, the
    // library root at an empty directory.
    tmux::Esito Esegui(bool radice) const {
        std::vector<std::string> a = {"/usr/bin/env", "-i", "PATH=" + (cartella_ / "bin").string()};
        if (radice) a.push_back("KARNELIO_DEPS_ROOT=" + (cartella_ / "radice").string());
        a.insert(a.end(), {"/bin/sh", SCRIPT});
        return tmux::Esegui(a);
    }
};

}  // namespace

TEST_F(Dipendenze, NothingThereNamesEveryPackageAndTheCommand) {
    struct Caso {
        const char *nome;
        std::vector<std::string> comandi, mancanti, presenti;
    } casi[] = {
        {"no tool, no library", {},
         {"g++", "cmake", "libncurses-dev", "libgtest-dev", "libbenchmark-dev", "clang", "libclang-rt-dev", "tmux",
          "nettle-dev", "pkg-config", "khard", "libcurl4-openssl-dev", "libxml2-dev", "radicale", "xandikos",
          "vdirsyncer", "abook", "openssl", "lighttpd"},
         {}},
        {"the tools but no library",
         {"g++", "cmake", "clang++", "tmux", "readlink", "pkg-config", "khard", "radicale", "xandikos", "vdirsyncer", "abook",
          "openssl", "lighttpd"},
         {"libncurses-dev", "libgtest-dev", "libbenchmark-dev", "libclang-rt-", "nettle-dev", "libcurl4-openssl-dev",
          "libxml2-dev"},
         {"g++", "cmake", "clang", "tmux", "pkg-config", "khard", "radicale", "xandikos", "vdirsyncer", "abook", "openssl",
          "lighttpd"}},
    };
    for (const Caso &c : casi) {
        SCOPED_TRACE(c.nome);
        for (auto &e : fs::directory_iterator(cartella_ / "bin")) fs::remove(e.path());
        for (const auto &k : c.comandi) Offri(k);
        tmux::Esito e = Esegui(true);
        EXPECT_EQ(e.stato, 1);
        EXPECT_EQ(e.out, "");
        size_t riga = e.err.find("apt-get install -y ");
        ASSERT_NE(riga, std::string::npos) << e.err;
        std::string comando = e.err.substr(riga, e.err.find('\n', riga) - riga) + " ";
        for (const auto &p : c.mancanti) EXPECT_NE(comando.find(" " + p), std::string::npos) << p << "\n" << e.err;
        for (const auto &p : c.presenti) EXPECT_EQ(comando.find(" " + p + " "), std::string::npos) << p << "\n" << e.err;
    }
}

TEST_F(Dipendenze, ThisMachineHasEverythingAndHearsNothing) {
    for (const char *k :
         {"g++", "cmake", "clang++", "tmux", "readlink", "pkg-config", "khard", "radicale", "xandikos", "vdirsyncer", "abook", "openssl",
          "lighttpd"})
        Offri(k);
    tmux::Esito e = Esegui(false);
    EXPECT_EQ(e.stato, 0) << e.err;
    EXPECT_EQ(e.out, "");
    EXPECT_EQ(e.err, "");
}

namespace {

// What each folder may include from the others: a folder (ending in a slash)
// or one header. core/ holds main and may use everything; its globals header
// is the one that runs up, and nothing below it includes modi/.
const std::map<std::string, std::vector<std::string>> PERMESSI = {
    {"store", {"core/globali.h"}},
    {"console", {"store/", "core/globali.h"}},
    {"scambio", {"store/", "console/cp437.h"}},
    {"settings", {"console/", "store/", "core/globali.h"}},
    {"screens", {"console/", "store/", "settings/", "core/globali.h"}},
    // console/console.h: the import asks the platform for the free space, as
    // the data-entry screen does, through the seam the tests set it by.
    {"modi", {"store/", "scambio/", "console/cp437.h", "console/console.h", "core/globali.h"}},
    // The sync is a mode: it runs behind modi.h's entry and reads as the import does.
    {"sincro", {"store/", "scambio/", "modi/modi.h", "console/console.h", "core/globali.h"}},
};

// The "cartella/nome.h" of every #include "..." in the file that names a folder.
std::vector<std::string> Inclusi(const fs::path &file) {
    std::vector<std::string> v;
    std::ifstream in(file);
    const std::string segno = "#include \"";
    for (std::string riga; std::getline(in, riga);) {
        if (riga.rfind(segno, 0) != 0) continue;
        std::string nome = riga.substr(segno.size(), riga.find('"', segno.size()) - segno.size());
        if (nome.find('/') != std::string::npos) v.push_back(nome);
    }
    return v;
}

int Permesso(const std::string &cartella, const std::string &incluso) {
    if (cartella == "core" || incluso.rfind(cartella + "/", 0) == 0) return 1;
    for (const auto &p : PERMESSI.at(cartella))
        if (p.back() == '/' ? incluso.rfind(p, 0) == 0 : incluso == p) return 1;
    return 0;
}

}  // namespace

TEST(Stanze, EachFolderIncludesOnlyWhatItMayUse) {
    const fs::path radice = KARNELIO_SORGENTI;
    std::set<std::string> cartelle;
    for (const auto &[c, p] : PERMESSI) cartelle.insert(c);
    cartelle.insert("core");
    size_t letti = 0;
    for (const auto &c : cartelle) {
        ASSERT_TRUE(fs::is_directory(radice / c)) << c;
        for (const auto &e : fs::directory_iterator(radice / c)) {
            std::string est = e.path().extension().string();
            if (est != ".cpp" && est != ".h") continue;
            ++letti;
            for (const auto &i : Inclusi(e.path())) {
                std::string cartella_inclusa = i.substr(0, i.find('/'));
                EXPECT_TRUE(cartelle.count(cartella_inclusa)) << e.path() << ": " << i;
                EXPECT_TRUE(Permesso(c, i)) << c << "/" << e.path().filename().string() << " includes " << i;
            }
        }
    }
    EXPECT_GT(letti, cartelle.size());
}
