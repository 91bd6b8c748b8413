// Shared test fixture: every test runs in a fresh temporary directory with
// the console in test mode and the globals as at load; whole-file reads and
// writes, and a file-size limit that makes real writes fail.
#pragma once
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "celle.h"
#include "console/seam.h"
#include "core/avvio.h"
#include "core/globali.h"

// While it lives, files may grow to at most `byte` bytes: a write that would
// cross the limit fails with EFBIG (SIGXFSZ is ignored), a real failing write
// that works even for root.
class LimiteFile {
public:
    explicit LimiteFile(rlim_t byte) {
        segnale_ = signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &prima_);
        rlimit r = prima_;
        r.rlim_cur = byte;
        EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &r), 0);
    }
    ~LimiteFile() {
        setrlimit(RLIMIT_FSIZE, &prima_);
        signal(SIGXFSZ, segnale_);
    }
    LimiteFile(const LimiteFile &) = delete;
    LimiteFile &operator=(const LimiteFile &) = delete;

private:
    rlimit prima_{};
    void (*segnale_)(int);
};

class Prova : public ::testing::Test {
protected:
    std::filesystem::path cartella_, prima_;
    std::string server_stampa_;

    void SetUp() override {
        prima_ = std::filesystem::current_path();
        char modello[] = "/tmp/karnelio-test-XXXXXX";
        ASSERT_NE(mkdtemp(modello), nullptr);
        cartella_ = modello;
        std::filesystem::current_path(cartella_);
        AzzeraGlobali();
        SeamAttiva();
        // No test reaches the machine's own print service: one that prints
        // starts a service of its own.
        if (const char *s = getenv("CUPS_SERVER")) server_stampa_ = s;
        setenv("CUPS_SERVER", (cartella_ / "nessun-servizio-di-stampa").c_str(), 1);
    }
    void TearDown() override {
        server_stampa_.empty() ? unsetenv("CUPS_SERVER") : setenv("CUPS_SERVER", server_stampa_.c_str(), 1);
        AzzeraGlobali();
        SeamDisattiva();
        std::filesystem::current_path(prima_);
        std::error_code ec;
        std::filesystem::remove_all(cartella_, ec);
    }

    static std::string Leggi(const std::string &nome) {
        std::ifstream f(nome, std::ios::binary);
        return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
    }
    static void Scrivi(const std::string &nome, const std::string &dati) {
        std::ofstream f(nome, std::ios::binary | std::ios::trunc);
        f << dati;
    }
    static bool Esiste(const std::string &nome) { return std::filesystem::exists(nome); }
    // The whole screen, glyphs and colours, to tell whether anything changed.
    static std::string Celle() { return SchermoIntero(); }
};
