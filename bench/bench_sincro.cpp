// The sync (the real program, karnelio --sync) beside vdirsyncer syncing the
// same Radicale collection to a folder, in the same iteration: a first sync
// of 10^4 cards into an empty book, a first upload of 10^3 (and 10^2)
// records into an empty collection (beside also the same PUTs made by a
// plain libcurl loop: the server's floor, server_share its time / the
// program's), and an unchanged sync of 10^4. The server is the
// tests' own Radicale on loopback, its storage laid down directly; its log
// gives each client's requests and the server's own time for them.
//
// Counters are medians over the iterations: karnelio_s, vdirsyncer_s, ratio
// (karnelio / vdirsyncer of each iteration), *_req (requests the server
// answered), *_server_s (the time the server's log gives for them).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/globali.h"
#include "scambio/scambio.h"
#include "tests/server_carddav.h"

namespace {

namespace fs = std::filesystem;
using carddav::Server;
using Orologio = std::chrono::steady_clock;

double Secondi(Orologio::time_point t0) { return std::chrono::duration<double>(Orologio::now() - t0).count(); }

double Mediana(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

fs::path base;                    // the benchmark's temporary directory
std::unique_ptr<Server> server;   // Radicale, verbose

// The cards a phone or a mail account would hold: a name, a number, an
// e-mail and a note, which the book does not keep.
std::vector<std::pair<std::string, std::string>> Schede(int n) {
    std::vector<std::pair<std::string, std::string>> v;
    char uid[16];
    for (int i = 0; i < n; ++i) {
        snprintf(uid, sizeof uid, "c%06d", i);
        std::string k = std::to_string(i);
        v.push_back({std::string(uid) + ".vcf",
                     "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:" + std::string(uid) + "\r\nN:Cognome" + k + ";Nome" +
                         std::to_string(i % 1000) + ";;;\r\nFN:Nome" + std::to_string(i % 1000) + " Cognome" + k +
                         "\r\nTEL;TYPE=CELL:3" + std::to_string(100000000 + i) + "\r\nEMAIL;TYPE=INTERNET:n" + k +
                         "@example.org\r\nNOTE:scheda " + k + "\r\nEND:VCARD\r\n"});
    }
    return v;
}

// What the server's log says since the last call: requests answered and the
// seconds it spent on them.
struct Conto {
    double richieste = 0, secondi = 0;
};
size_t letto = 0;
Conto Registro() {
    std::string r = server->Registro();
    Conto c;
    for (size_t i = r.find("response status", letto); i != std::string::npos; i = r.find("response status", i + 1)) {
        size_t in = r.find(" in ", i), fine = r.find('\n', i);
        if (in == std::string::npos || in > fine) continue;
        c.richieste += 1;
        c.secondi += strtod(r.c_str() + in + 4, nullptr);
    }
    letto = r.size();
    return c;
}

// karnelio with args in dir, the book's password on 3 and, for a sync, the
// server's on 4; its output in dir/uscita and dir/errori: its exit status.
int Karnelio(const fs::path &dir, const std::string &args) {
    carddav::Scrivi(dir / "parola", KARNELIO_DEFAULT_PASSWORD "\n");
    carddav::Scrivi(dir / "server", std::string(Server::PAROLA) + "\n");
    const std::string comando = "exec '" KARNELIO_BIN "' " + args + " --password-fd=3" +
                                (args.rfind("--sync", 0) == 0 ? " --server-password-fd=4" : "") +
                                " 3<parola 4<server >uscita 2>errori </dev/null";
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(127);
        execl("/bin/sh", "sh", "-c", comando.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    int stato = 0;
    waitpid(pid, &stato, 0);
    return WIFEXITED(stato) ? WEXITSTATUS(stato) : 128 + WTERMSIG(stato);
}

std::string Sync() { return "--sync=" + server->UrlRubrica(); }

fs::path Nuova(const std::string &nome) {
    fs::path d = base / nome;
    fs::remove_all(d);
    fs::create_directories(d);
    return d;
}

size_t File(const fs::path &d, const char *estensione) {
    size_t n = 0;
    for (const auto &e : fs::directory_iterator(d)) n += e.path().extension() == estensione;
    return n;
}

// A run of a client, timed, with what the server's log tells of it; 0 when it
// failed (told to the benchmark as an error).
struct Giro {
    const char *nome;
    std::function<int()> fa;                  // 1 when it did its work
    std::function<void()> prepara = [] {};    // untimed, before it
};

// The runs of one iteration, taking turns at going first, and the counters.
struct Misure {
    benchmark::State &st;
    std::map<std::string, std::vector<double>> valori;
    int Iterazione(std::vector<Giro> giri) {
        size_t k = valori.empty() ? 0 : valori.begin()->second.size();
        std::rotate(giri.begin(), giri.begin() + static_cast<long>(k % giri.size()), giri.end());
        std::map<std::string, double> t;
        for (Giro &g : giri) {
            g.prepara();
            Registro();
            auto t0 = Orologio::now();
            int ok = g.fa();
            t[g.nome] = Secondi(t0);
            Conto c = Registro();
            if (!ok) {
                st.SkipWithError((std::string(g.nome) + " failed").c_str());
                return 0;
            }
            valori[std::string(g.nome) + "_s"].push_back(t[g.nome]);
            valori[std::string(g.nome) + "_req"].push_back(c.richieste);
            valori[std::string(g.nome) + "_server_s"].push_back(c.secondi);
        }
        st.SetIterationTime(t["karnelio"]);
        valori["ratio"].push_back(t["karnelio"] / t["vdirsyncer"]);
        if (t.count("floor")) valori["server_share"].push_back(t["floor"] / t["karnelio"]);
        return 1;
    }
    ~Misure() {
        for (const auto &[nome, v] : valori) st.counters[nome] = Mediana(v);
    }
};

// vdirsyncer's discover and sync of the pair in dir, as a user starts it.
int Vdirsyncer(const carddav::Vdirsyncer &v) { return v.Esegui("discover") == 0 && v.Esegui("sync") == 0; }

constexpr int DIECIMILA = 10000;

// The server's 10^4 cards laid down (the upload leaves other cards there),
// Radicale's cache of them made by a listing of its own (else the first
// client to come would pay for it).
void Diecimila() {
    server->PosaRubrica(Schede(DIECIMILA));
    const std::string corpo = "<?xml version=\"1.0\"?><D:sync-collection xmlns:D=\"DAV:\"><D:sync-token/>"
                              "<D:sync-level>1</D:sync-level><D:prop><D:getetag/></D:prop></D:sync-collection>";
    server->Chiedi("REPORT", server->Rubrica(), corpo, {"Depth: 0", "Content-Type: application/xml"});
}

void PrimaSincro(benchmark::State &st) {
    Diecimila();
    Misure m{st, {}};
    for (auto _ : st) {
        std::unique_ptr<carddav::Vdirsyncer> v;
        if (!m.Iterazione({{"karnelio",
                            [] {
                                fs::path k = Nuova("prima");
                                return Karnelio(k, Sync()) == 0 &&
                                       fs::file_size(k / NOME_DATI) == static_cast<uintmax_t>(DIECIMILA) * LUNGREC;
                            }},
                           {"vdirsyncer",
                            [&] { return Vdirsyncer(*v) && File(v->Cartella(), ".vcf") == DIECIMILA; },
                            [&] { v = std::make_unique<carddav::Vdirsyncer>(*server, Nuova("prima_vdir")); }}}))
            break;
    }
}

void Invariata(benchmark::State &st) {
    Diecimila();
    fs::path k = Nuova("invariata");
    carddav::Vdirsyncer v(*server, Nuova("invariata_vdir"));
    if (Karnelio(k, Sync()) != 0 || !Vdirsyncer(v)) {
        st.SkipWithError("the first syncs failed");
        return;
    }
    const std::string libro = carddav::LeggiTutto(k / NOME_DATI);
    Misure m{st, {}};
    for (auto _ : st)
        if (!m.Iterazione({{"karnelio", [&] { return Karnelio(k, Sync()) == 0 && carddav::LeggiTutto(k / NOME_DATI) == libro; }},
                           {"vdirsyncer", [&] { return v.Esegui("sync") == 0 && File(v.Cartella(), ".vcf") == DIECIMILA; }}}))
            break;
}

// The PUTs of the upload made by a loop of the benchmark's own: one libcurl
// handle kept alive, as the program keeps its own.
int Pavimento(const std::vector<std::pair<std::string, std::string>> &schede) {
    CURL *c = curl_easy_init();
    curl_slist *h = curl_slist_append(nullptr, "Content-Type: text/vcard; charset=utf-8");
    h = curl_slist_append(h, "If-None-Match: *");
    h = curl_slist_append(h, "Expect:");
    std::string corpo;
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, "PUT");
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, h);
    curl_easy_setopt(c, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
    curl_easy_setopt(c, CURLOPT_USERNAME, Server::UTENTE);
    curl_easy_setopt(c, CURLOPT_PASSWORD, Server::PAROLA);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, carddav::Raccogli);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &corpo);
    int tutte = 1;
    for (const auto &[nome, testo] : schede) {
        std::string url = "http://127.0.0.1:" + std::to_string(server->Porta()) + server->Rubrica() + nome;
        curl_easy_setopt(c, CURLOPT_URL, url.c_str());
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, testo.data());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(testo.size()));
        long codice = 0;
        tutte = tutte && curl_easy_perform(c) == CURLE_OK &&
                curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &codice) == CURLE_OK && codice == 201;
    }
    curl_slist_free_all(h);
    curl_easy_cleanup(c);
    return tutte;
}

// Radicale looks a new card's UID up among all the cards it holds, so its
// own cost of a PUT grows with the collection (some 6 ms a PUT on average
// up to 10^2, 17 ms up to 10^3, here): the floor tells how much of the
// program's time is the server's.
void Carica(benchmark::State &st) {
    const size_t quante = static_cast<size_t>(st.range(0));
    // A book of that many records made by the program's import, and the cards
    // its sync puts for them (the export's card at the href of its UID).
    fs::path libro = Nuova("libro");
    {
        std::string vcf;
        for (const auto &[nome, testo] : Schede(static_cast<int>(quante))) vcf += testo;
        carddav::Scrivi(libro / "libro.vcf", vcf);
    }
    if (Karnelio(libro, "--import=libro.vcf") != 0) {
        st.SkipWithError("the import failed");
        return;
    }
    const std::string dati = carddav::LeggiTutto(libro / NOME_DATI);
    std::vector<std::pair<std::string, std::string>> carte;
    IDENTICI identici;
    char carta[USCITA_RECORD], uid[40];
    for (size_t i = 0; i + LUNGREC <= dati.size(); i += LUNGREC) {
        const unsigned char *p = reinterpret_cast<const unsigned char *>(dati.data()) + i;
        long n = identici.N(p);
        carte.push_back({std::string(uid, UidDi(p, n, uid)) + ".vcf", std::string(carta, RecordInUscita(p, U_VCARD, n, carta))});
    }
    auto Piena = [&] { return File(server->CartellaRubrica(), ".vcf") == quante; };
    Misure m{st, {}};
    for (auto _ : st) {
        std::unique_ptr<carddav::Vdirsyncer> v;
        fs::path k;
        if (!m.Iterazione(
                {{"karnelio", [&] { return Karnelio(k, Sync()) == 0 && Piena(); },
                  [&] {
                      server->PosaRubrica({});
                      k = Nuova("carica");
                      fs::copy_file(libro / NOME_DATI, k / NOME_DATI);
                  }},
                 {"vdirsyncer", [&] { return Vdirsyncer(*v) && Piena(); },
                  [&] {
                      server->PosaRubrica({});
                      v = std::make_unique<carddav::Vdirsyncer>(*server, Nuova("carica_vdir"));
                      for (const auto &[nome, testo] : carte) carddav::Scrivi(v->Cartella() / nome, testo);
                  }},
                 {"floor", [&] { return Pavimento(carte) && Piena(); }, [] { server->PosaRubrica({}); }}}))
            break;
    }
}

}  // namespace

int main(int argc, char **argv) {
    benchmark::RegisterBenchmark("PrimaSincro/1e4", PrimaSincro)->UseManualTime()->Iterations(3)->Unit(benchmark::kSecond);
    benchmark::RegisterBenchmark("Carica", Carica)->Arg(100)->Arg(1000)->UseManualTime()->Iterations(3)->Unit(benchmark::kSecond);
    benchmark::RegisterBenchmark("Invariata/1e4", Invariata)->UseManualTime()->Iterations(3)->Unit(benchmark::kSecond);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    char modello[] = "/tmp/karnelio-bench-sincro-XXXXXX";
    if (!mkdtemp(modello)) return 1;
    base = modello;
    PreparaTesto();
    curl_global_init(CURL_GLOBAL_DEFAULT);
    server = std::make_unique<Server>(carddav::RADICALE);
    server->Verboso();
    if (std::string e = server->Avvia(); !e.empty()) {
        fprintf(stderr, "karnelio_bench_sincro: %s\n", e.c_str());
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    server.reset();
    fs::remove_all(base);
    benchmark::Shutdown();
    return 0;
}
