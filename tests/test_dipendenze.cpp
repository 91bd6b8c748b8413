// scripts/deps.sh, the check that make build, test and bench run first: what
// it says on a machine that lacks everything, and its silence on this one.
// Its commands are run with a PATH of their own that never holds apt-get, so
// that the test can install nothing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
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
         {"g++", "cmake", "libncurses-dev", "libgtest-dev", "libbenchmark-dev", "clang", "libclang-rt-dev", "tmux"},
         {}},
        {"the tools but no library", {"g++", "cmake", "clang++", "tmux", "readlink"},
         {"libncurses-dev", "libgtest-dev", "libbenchmark-dev", "libclang-rt-"},
         {"g++", "cmake", "clang", "tmux"}},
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
    for (const char *k : {"g++", "cmake", "clang++", "tmux", "readlink"}) Offri(k);
    tmux::Esito e = Esegui(false);
    EXPECT_EQ(e.stato, 0) << e.err;
    EXPECT_EQ(e.out, "");
    EXPECT_EQ(e.err, "");
}
