// The mode --sync run through the real binary against a server of the
// tests' own: the fixture and the helpers its tests share.
#pragma once
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <memory>
#include <set>
#include <sstream>
#include <thread>

#include "archivio.h"
#include "impostazioni.h"
#include "scambio/scambio.h"
#include "server_carddav.h"
#include "sincro/sincro.h"
#include "tmux.h"

namespace {

using carddav::Server;

// Rounds of a kill test: a few under make test, 50 under make crash-check.
inline int Giri(int pochi) {
    const char *e = getenv("KARNELIO_CADUTE");
    return e && std::string(e) == "tutte" ? 50 : pochi;
}

inline std::string Scheda(const std::string &n, const std::string &tel) {
    return "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:" + n + tel + "\r\nN:" + n + "\r\nFN:x\r\nTEL;TYPE=CELL:" + tel +
           "\r\nEMAIL:x@example.org\r\nEND:VCARD\r\n";
}

class ModoSync : public ::testing::TestWithParam<carddav::Tipo> {
protected:
    std::filesystem::path cartella_;
    std::unique_ptr<Server> server_;
    void SetUp() override {
        char modello[] = "/tmp/karnelio-sync-XXXXXX";
        ASSERT_NE(mkdtemp(modello), nullptr);
        cartella_ = modello;
        server_ = std::make_unique<Server>(GetParam());
        ASSERT_EQ(server_->Avvia(), "");
    }
    void TearDown() override {
        server_.reset();
        std::error_code ec;
        std::filesystem::remove_all(cartella_, ec);
    }
    void Scrivi(const std::string &nome, const std::string &s) const { carddav::Scrivi(cartella_ / nome, s); }
    std::string Leggi(const std::string &nome) const { return carddav::LeggiTutto(cartella_ / nome); }
    // The program with args here (or in the folder dove of it: another
    // device's book), the book's password on 3, the server's on 4. Killed
    // past limite_ms.
    tmux::Esito Esegui(const std::string &args, const std::string &parola = Server::PAROLA,
                       const std::string &dove = "", int limite_ms = 20000) const {
        std::filesystem::create_directories(cartella_ / dove);
        carddav::Scrivi(cartella_ / dove / "parola", Minuscola(PREDEFINITA) + "\n");
        carddav::Scrivi(cartella_ / dove / "server", parola + "\n");
        return tmux::Esegui({"sh", "-c", tmux::Quota(KARNELIO_BIN) + " " + args +
                                             " --password-fd=3 --server-password-fd=4 3<parola 4<server"},
                            (cartella_ / dove).string(), -1, limite_ms);
    }
    std::string Elenco() const { return server_->Chiedi("PROPFIND", server_->Rubrica(), "", {"Depth: 1"}).corpo; }
    // The hrefs of the collection's cards.
    std::set<std::string> Schede() const {
        const std::string r = server_->Rubrica(), elenco = Elenco();
        std::set<std::string> h;
        for (size_t i = elenco.find(r); i != std::string::npos; i = elenco.find(r, i + 1)) {
            std::string x = elenco.substr(i, elenco.find('<', i) - i);
            if (x != r) h.insert(x);
        }
        return h;
    }
    // A sync here killed (SIGKILL) ms after it starts (ms < 0: left to end),
    // the passwords in files parola and server; how long it ran, in ms.
    int Uccisa(int ms) const {
        const std::string comando = "exec " + tmux::Quota(KARNELIO_BIN) + " --sync=" + server_->UrlRubrica() +
                                    " --password-fd=3 --server-password-fd=4 3<parola 4<server >/dev/null 2>&1";
        auto t0 = std::chrono::steady_clock::now();
        pid_t pid = fork();
        EXPECT_GE(pid, 0);
        if (pid < 0) return 0;
        if (pid == 0) {
            if (chdir(cartella_.c_str()) != 0) _exit(127);
            execl("/bin/sh", "sh", "-c", comando.c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
        if (ms >= 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms)), kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count());
    }
};


// The href the sync puts a record at: the export's UID of its bytes and its
// place among identical records.
inline std::string HrefDi(const std::string &rubrica, const Rec &r, long n) {
    std::string b = Disco(r);
    char uid[40];
    return rubrica + std::string(uid, UidDi(reinterpret_cast<const unsigned char *>(b.data()), n, uid)) + ".vcf";
}

// KARNELIO.STATO of a book synced with one collection: each pair's href,
// ETag, record bytes and UID.
inline std::vector<std::array<std::string, 4>> StatoLetto(const std::string &testo) {
    std::vector<std::array<std::string, 4>> v;
    STATO s;
    EXPECT_EQ(LeggiTestoStato(testo, s), 1) << testo;
    EXPECT_EQ(s.rubriche.size(), 1u) << testo;
    for (const STATO_RUBRICA &r : s.rubriche)
        for (const COPPIA &c : r.coppie) {
            EXPECT_TRUE(c.record.size() == size_t(LUNGREC) || c.record.empty()) << c.href;   // empty: a card skipped
            v.push_back({c.href, c.etag, c.record, c.uid});
        }
    return v;
}

// The report's lines in any order (a later sync tells them by href).
inline std::multiset<std::string> Righe(const std::string &s) {
    std::multiset<std::string> v;
    std::istringstream in(s);
    for (std::string r; std::getline(in, r);) v.insert(r);
    return v;
}

}  // namespace
