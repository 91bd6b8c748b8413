// What every fuzz target shares: a private working directory (on tmpfs when
// there is one, so the many fsyncs of the store cost nothing), whole-file
// reads and writes, and the check that stops the run with a report.
#pragma once
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fuzz {

struct Percorsi {
    std::string lavoro;   // private working directory of the runs
    std::string origine;  // where the fuzzer was started
};

inline Percorsi &Dove() {
    static Percorsi p;
    return p;
}

inline void Rimuovi() {
    std::error_code ec;
    std::filesystem::current_path(Dove().origine, ec);
    if (!Dove().lavoro.empty()) std::filesystem::remove_all(Dove().lavoro, ec);
}

// From LLVMFuzzerInitialize. Each run works in its own directory, but the
// fuzzer's own paths stay relative to where it was started: corpus files are
// read and written between runs, and crash or timeout inputs are written
// during a run, so unless told otherwise they go to the starting directory.
inline void Prepara(int *argc, char ***argv) {
    Dove().origine = std::filesystem::current_path().string();
    std::string modello = std::string(access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + "/karnelio-fuzz-XXXXXX";
    if (!mkdtemp(modello.data())) {
        perror("karnelio fuzz: working directory");
        abort();
    }
    Dove().lavoro = modello;
    atexit(Rimuovi);
    // Random keys press S too: their jobs must never reach a real printer.
    setenv("CUPS_SERVER", (Dove().lavoro + "/nessun-servizio-di-stampa").c_str(), 1);

    bool prefisso = false;
    for (int i = 1; i < *argc; ++i)
        if (std::string((*argv)[i]).rfind("-artifact_prefix=", 0) == 0) prefisso = true;
    if (prefisso) return;
    static std::string opzione = "-artifact_prefix=" + Dove().origine + "/";
    static std::vector<char *> nuovi;
    nuovi.assign(*argv, *argv + *argc);
    nuovi.insert(nuovi.begin() + 1, opzione.data());
    nuovi.push_back(nullptr);
    *argv = nuovi.data();
    ++*argc;
}

// The current directory of one run.
struct InCartella {
    InCartella() {
        if (chdir(Dove().lavoro.c_str()) != 0) abort();
    }
    ~InCartella() {
        if (chdir(Dove().origine.c_str()) != 0) abort();
    }
    InCartella(const InCartella &) = delete;
    InCartella &operator=(const InCartella &) = delete;
};

inline void Scrivi(const char *nome, const void *dati, size_t n) {
    std::ofstream f(nome, std::ios::binary | std::ios::trunc);
    f.write(static_cast<const char *>(dati), static_cast<std::streamsize>(n));
}

inline std::string Leggi(const char *nome) {
    std::ifstream f(nome, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

inline bool Esiste(const char *nome) { return access(nome, F_OK) == 0; }

inline void Verifica(bool ok, const std::string &cosa) {
    if (ok) return;
    fprintf(stderr, "karnelio fuzz: %s\n", cosa.c_str());
    abort();
}

}  // namespace fuzz
