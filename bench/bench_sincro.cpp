// The sync (the real program, karnelio --sync) beside vdirsyncer syncing the
// same Radicale collection to a folder, in the same iteration: a first sync
// of 10^4 cards into an empty book, a first upload of 10^3 (and 10^2)
// records into an empty collection (beside also the same PUTs made by a
// plain libcurl loop: the server's floor, server_share its time / the
// program's), and an unchanged sync of 10^4; and the program alone on 10^5
// cards, a first sync and an unchanged one (vdirsyncer would take too long
// there to be run beside it, and so would more than one iteration). The server is the
// tests' own Radicale on loopback, its storage laid down directly; its log
// gives each client's requests and the server's own time for them.
//
// Counters are medians over the iterations: karnelio_s, vdirsyncer_s, ratio
// (karnelio / vdirsyncer of each iteration), *_req (requests the server
// answered), *_server_s (the time the server's log gives for them),
// karnelio_rss_mb (the sync's peak resident memory, from its rusage).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/avvio.h"
#include "core/globali.h"
#include "scambio/scambio.h"
#include "sincro/sincro.h"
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

// The first argument that makes this executable the program's command line.
const char ATTESA[] = "--come-karnelio-paziente";

// The peak resident memory of the last run of the program, in KiB (the
// shell execs it, so the child's rusage is the program's).
long picco_kib = 0;

// karnelio with args in dir, the book's password on 3 and, for a sync, the
// server's on 4; its output in dir/uscita and dir/errori: its exit status.
// paziente: the program's own command line (Riga) run by this benchmark's
// executable afresh (/proc/self/exe, ATTESA below) with the wait for a
// silent server made 10 minutes: Radicale sends nothing of its answer to
// the first listing of 10^5 cards for longer than the shipped 30 s, and
// the program gives up (a later sync, from a token, is the program itself).
int Karnelio(const fs::path &dir, const std::string &args, int paziente = 0) {
    carddav::Scrivi(dir / "parola", KARNELIO_DEFAULT_PASSWORD "\n");
    carddav::Scrivi(dir / "server", std::string(Server::PAROLA) + "\n");
    static const std::string se = fs::read_symlink("/proc/self/exe").string();
    const std::string programma = paziente ? "'" + se + "' " + ATTESA : "'" KARNELIO_BIN "'";
    const std::string comando = "exec " + programma + " " + args + " --password-fd=3" +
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
    rusage uso{};
    if (wait4(pid, &stato, 0, &uso) != pid) return -1;
    picco_kib = uso.ru_maxrss;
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
            if (std::string(g.nome) == "karnelio") valori["karnelio_rss_mb"].push_back(picco_kib / 1024.0);
        }
        st.SetIterationTime(t["karnelio"]);
        if (t.count("vdirsyncer")) valori["ratio"].push_back(t["karnelio"] / t["vdirsyncer"]);
        if (t.count("floor")) valori["server_share"].push_back(t["floor"] / t["karnelio"]);
        return 1;
    }
    ~Misure() {
        for (const auto &[nome, v] : valori) st.counters[nome] = Mediana(v);
    }
};

// vdirsyncer's discover and sync of the pair in dir, as a user starts it.
int Vdirsyncer(const carddav::Vdirsyncer &v) { return v.Esegui("discover") == 0 && v.Esegui("sync") == 0; }

// The server's n cards laid down (the upload leaves other cards there),
// Radicale's cache of them made by a listing of its own (else the first
// client to come would pay for it). Radicale parses every card to make it,
// some minutes at 10^5: that listing is waited for to its end. Cards laid
// down already are not laid again.
int posate = 0;
int Posa(int n) {
    if (posate == n) return 1;
    posate = 0;
    server->PosaRubrica(Schede(n));
    const std::string corpo = "<?xml version=\"1.0\"?><D:sync-collection xmlns:D=\"DAV:\"><D:sync-token/>"
                              "<D:sync-level>1</D:sync-level><D:prop><D:getetag/></D:prop></D:sync-collection>",
                      url = "http://127.0.0.1:" + std::to_string(server->Porta()) + server->Rubrica();
    CURL *c = curl_easy_init();
    curl_slist *h = curl_slist_append(nullptr, "Depth: 0");
    h = curl_slist_append(h, "Content-Type: application/xml");
    std::string risposta;
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, "REPORT");
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, h);
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, corpo.c_str());
    curl_easy_setopt(c, CURLOPT_USERNAME, Server::UTENTE);
    curl_easy_setopt(c, CURLOPT_PASSWORD, Server::PAROLA);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, carddav::Raccogli);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &risposta);
    long codice = 0;
    int ok = curl_easy_perform(c) == CURLE_OK && curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &codice) == CURLE_OK &&
             codice == 207;
    curl_slist_free_all(h);
    curl_easy_cleanup(c);
    if (ok) posate = n;
    return ok;
}

// vdirsyncer beside the program up to this many cards.
constexpr int CON_VDIRSYNCER = 10000;

// The first sync of n cards into an empty book.
void PrimaSincro(benchmark::State &st, int n) {
    if (!Posa(n)) {
        st.SkipWithError("the server's listing failed");
        return;
    }
    Misure m{st, {}};
    for (auto _ : st) {
        std::unique_ptr<carddav::Vdirsyncer> v;
        std::vector<Giro> giri = {{"karnelio", [n] {
                                       fs::path k = Nuova("prima");
                                       return Karnelio(k, Sync(), n > CON_VDIRSYNCER) == 0 &&
                                              fs::file_size(k / NOME_DATI) == static_cast<uintmax_t>(n) * LUNGREC;
                                   }}};
        if (n <= CON_VDIRSYNCER)
            giri.push_back({"vdirsyncer", [&] { return Vdirsyncer(*v) && File(v->Cartella(), ".vcf") == static_cast<size_t>(n); },
                            [&] { v = std::make_unique<carddav::Vdirsyncer>(*server, Nuova("prima_vdir")); }});
        if (!m.Iterazione(giri)) break;
    }
}

// An unchanged sync of n cards, after a first one.
void Invariata(benchmark::State &st, int n) {
    if (!Posa(n)) {
        st.SkipWithError("the server's listing failed");
        return;
    }
    fs::path k = Nuova("invariata");
    std::unique_ptr<carddav::Vdirsyncer> v;
    if (n <= CON_VDIRSYNCER) v = std::make_unique<carddav::Vdirsyncer>(*server, Nuova("invariata_vdir"));
    if (Karnelio(k, Sync(), n > CON_VDIRSYNCER) != 0 || (v && !Vdirsyncer(*v))) {
        st.SkipWithError("the first syncs failed");
        return;
    }
    const std::string libro = carddav::LeggiTutto(k / NOME_DATI);
    Misure m{st, {}};
    for (auto _ : st) {
        std::vector<Giro> giri = {
            {"karnelio", [&] { return Karnelio(k, Sync()) == 0 && carddav::LeggiTutto(k / NOME_DATI) == libro; }}};
        if (v)
            giri.push_back({"vdirsyncer", [&] { return v->Esegui("sync") == 0 && File(v->Cartella(), ".vcf") == static_cast<size_t>(n); }});
        if (!m.Iterazione(giri)) break;
    }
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
    posate = 0;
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
    if (argc > 1 && strcmp(argv[1], ATTESA) == 0) {
        ImpostaAttesaSincro(600);
        argv[1] = argv[0];
        return Riga(argc - 1, argv + 1);
    }
    benchmark::RegisterBenchmark("PrimaSincro/1e4", PrimaSincro, 10000)->UseManualTime()->Iterations(3)->Unit(benchmark::kSecond);
    benchmark::RegisterBenchmark("Carica", Carica)->Arg(100)->Arg(1000)->UseManualTime()->Iterations(3)->Unit(benchmark::kSecond);
    benchmark::RegisterBenchmark("Invariata/1e4", Invariata, 10000)->UseManualTime()->Iterations(3)->Unit(benchmark::kSecond);
    benchmark::RegisterBenchmark("PrimaSincro/1e5", PrimaSincro, 100000)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
    benchmark::RegisterBenchmark("Invariata/1e5", Invariata, 100000)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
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
