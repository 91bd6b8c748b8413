// Crash consistency: child processes run inserts, deletions, options saves and
// backups on an address book of a few thousand records, and are killed with
// SIGKILL at random moments. After every kill each file must be exactly its
// state before or after the step that was running (KARNELIO.DAT complete,
// well-formed and sorted; KARNELIO.OPT and KARNELIO.BAK whole), whatever
// partial temporary file the kill left behind; the next child starts from
// what the kill left, temporary files included.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include "prova.h"
#include "settings/extra.h"
#include "store/proc.h"
#include "verifica.h"

namespace {

using verifica::Record;

// The three files at one moment (no backup file: nullopt).
struct Stato {
    std::string dat, opt;
    std::optional<std::string> bak;
    bool operator==(const Stato &) const = default;
};

enum Tipo { INSERISCI, CANCELLA, OPZIONI, COPIA };

struct Passo {
    Tipo tipo = INSERISCI;
    Record r{};         // INSERISCI
    int32_t p = 0;      // CANCELLA
    int16_t backup = 1; // OPZIONI
    std::string parola;
};

std::string Lettere(std::mt19937 &g, size_t da, size_t a, const char *alfabeto) {
    size_t l = std::uniform_int_distribution<size_t>(da, a)(g);
    std::string s;
    size_t n = strlen(alfabeto);
    for (size_t i = 0; i < l; ++i) s += alfabeto[g() % n];
    return s;
}

// As the record reads back from the file (a blank field is the full run).
Record Normale(const Record &r) {
    std::string b = verifica::Bytes(r);
    Record letto;
    verifica::Leggi(reinterpret_cast<const unsigned char *>(b.data()), letto);
    return letto;
}

Record Casuale(std::mt19937 &g) {
    static const char nome[] = "ABCDEFGHILMNOPRSTUVZ\xff";
    return Normale({Lettere(g, 0, 20, nome), Lettere(g, 0, 20, nome), Lettere(g, 0, 10, "0123456789")});
}

std::optional<std::string> Contenuto(const char *nome) {
    int h = open(nome, O_RDONLY | O_CLOEXEC);
    if (h < 0) return std::nullopt;
    std::string s;
    char buf[1 << 16];
    for (ssize_t r; (r = read(h, buf, sizeof buf)) > 0;) s.append(buf, static_cast<size_t>(r));
    close(h);
    return s;
}

// One step on the list and on the files' state.
void Applica(std::vector<Record> &lista, Stato &s, const Passo &p) {
    switch (p.tipo) {
    case INSERISCI: {
        size_t k = verifica::Posto(lista, p.r);
        lista.insert(lista.begin() + static_cast<long>(k), p.r);
        s.dat.insert(k * verifica::LREC, verifica::Bytes(p.r));
        break;
    }
    case CANCELLA:
        lista.erase(lista.begin() + (p.p - 1));
        s.dat.erase(static_cast<size_t>(p.p - 1) * verifica::LREC, verifica::LREC);
        break;
    case OPZIONI:
        s.opt = verifica::Opzioni(p.backup, p.parola, CODE);
        break;
    case COPIA:
        s.bak = s.dat;
        break;
    }
}

// A run of steps from s: inserts that sort first (a full rebuild), last (an
// append) or anywhere, deletions of the first, the last or any record,
// options saves and backups.
std::vector<Passo> Passi(std::mt19937 &g, int32_t n, int quanti) {
    std::vector<Passo> v;
    for (int i = 0; i < quanti; ++i) {
        Passo p;
        p.r = Casuale(g);
        switch (g() % 10) {
        case 0: p.r.f1 = std::string(20, '\xff'); break;   // blank surname: sorts first
        case 1: p.r.f1 = "ZZZZZZZZZZZZZZZZZZZZ"; break;     // sorts last
        case 2: case 3: break;
        case 4: case 5: case 6:
            if (n > 1) {
                p.tipo = CANCELLA;
                uint32_t c = g() % 3;
                p.p = c == 0 ? 1 : c == 1 ? n : 1 + static_cast<int32_t>(g() % static_cast<uint32_t>(n));
            }
            break;
        case 7: case 8:
            p.tipo = OPZIONI;
            p.backup = static_cast<int16_t>(g() % 2);
            p.parola = Lettere(g, 0, 16, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789\xff");
            break;
        default: p.tipo = COPIA; break;
        }
        if (p.tipo == INSERISCI) ++n;
        if (p.tipo == CANCELLA) --n;
        v.push_back(p);
    }
    return v;
}

[[noreturn]] void Figlio(const std::vector<Passo> &passi, int pronto) {
    AzzeraGlobali();
    Inizializza();
    if (write(pronto, "x", 1) != 1) _exit(3);
    auto inizio = std::chrono::steady_clock::now();
    for (const Passo &p : passi) {
        switch (p.tipo) {
        case INSERISCI: {
            DATI *b = ResetDati();
            memcpy(b->FIELD1, p.r.f1.c_str(), p.r.f1.size() + 1);
            memcpy(b->FIELD2, p.r.f2.c_str(), p.r.f2.size() + 1);
            memcpy(b->FIELD3, p.r.f3.c_str(), p.r.f3.size() + 1);
            int ok = Insert(b);
            free(b);
            if (!ok) _exit(2);
            break;
        }
        case CANCELLA:
            if (!Delete(p.p)) _exit(2);
            break;
        case OPZIONI:
            BACKUP = p.backup;
            memset(PASSWORD, 0, sizeof PASSWORD);
            memcpy(PASSWORD, p.parola.data(), p.parola.size());
            ScriviOpt();
            break;
        case COPIA:
            SeamTasti({tasti::ESC});
            Backup();
            break;
        }
    }
    double durata = std::chrono::duration<double>(std::chrono::steady_clock::now() - inizio).count();
    if (write(pronto, &durata, sizeof durata) != sizeof durata) _exit(3);
    _exit(0);
}

struct Esito {
    bool ucciso;     // the kill came before the child had finished
    int uscita;      // the child's exit status when it finished
    double durata;   // seconds the steps took, when the child finished them
};

Esito Esegui(const std::vector<Passo> &passi, std::optional<std::chrono::microseconds> attesa) {
    int tubo[2];
    if (pipe(tubo) != 0) return {false, -1, 0};
    pid_t pid = fork();
    if (pid == 0) {
        close(tubo[0]);
        Figlio(passi, tubo[1]);
    }
    close(tubo[1]);
    char c;
    bool pronto = read(tubo[0], &c, 1) == 1;
    if (pronto && attesa) {
        std::this_thread::sleep_for(*attesa);
        kill(pid, SIGKILL);
    }
    int stato = 0;
    waitpid(pid, &stato, 0);
    double durata = 0;
    if (read(tubo[0], &durata, sizeof durata) != sizeof durata) durata = 0;
    close(tubo[0]);
    if (!pronto) return {false, -1, 0};
    if (WIFSIGNALED(stato)) return {true, 0, 0};
    return {false, WIFEXITED(stato) ? WEXITSTATUS(stato) : -1, durata};
}

Stato Osserva() {
    return {Contenuto(NOME_DATI).value_or(""), Contenuto(NOME_OPT).value_or(""), Contenuto(NOME_BAK)};
}

// The step j (0 = none done) such that every file is in its state after step
// j or after step j + 1, the one that was running; -1 when there is none.
int Accordo(const Stato &v, const std::vector<Stato> &stati) {
    for (size_t j = 0; j < stati.size(); ++j) {
        const Stato &a = stati[j], &b = stati[j + 1 < stati.size() ? j + 1 : j];
        if ((v.dat == a.dat || v.dat == b.dat) && (v.opt == a.opt || v.opt == b.opt) && (v.bak == a.bak || v.bak == b.bak))
            return static_cast<int>(j);
    }
    return -1;
}

// Which file matches no state at all, for the report.
std::string Quale(const Stato &v, const std::vector<Stato> &stati) {
    bool d = false, o = false, b = false;
    for (const Stato &x : stati) {
        d |= v.dat == x.dat;
        o |= v.opt == x.opt;
        b |= v.bak == x.bak;
    }
    std::string s;
    if (!d) s += " " NOME_DATI;
    if (!o) s += " " NOME_OPT;
    if (!b) s += " " NOME_BAK;
    return s.empty() ? " each matches some state, but not one moment" : s;
}

}  // namespace

using Interruzioni = Prova;

TEST_F(Interruzioni, EveryFileIsWholeOldOrNewAfterAKillAtAnyMoment) {
    std::mt19937 g(20260101);
    ImpostaCodici();
    std::vector<Record> lista;
    for (int i = 0; i < 3000; ++i) lista.push_back(Casuale(g));
    std::stable_sort(lista.begin(), lista.end(),
                     [](const Record &a, const Record &b) { return verifica::Confronta(a, b) < 0; });
    Stato s{verifica::Unisci(lista), verifica::Opzioni(1, KARNELIO_DEFAULT_PASSWORD, CODE), std::nullopt};
    Scrivi(NOME_DATI, s.dat);
    Scrivi(NOME_OPT, s.opt);

    constexpr int PASSI = 12, GIRI = 60;
    double durata = 0;
    int uccisi = 0, avanzi = 0, a_meta = 0;
    for (int giro = 0; giro <= GIRI; ++giro) {
        std::vector<Passo> passi = Passi(g, static_cast<int32_t>(lista.size()), PASSI);
        std::vector<Stato> stati{s};
        std::vector<Record> l = lista;
        for (const Passo &p : passi) {
            stati.push_back(stati.back());
            Applica(l, stati.back(), p);
        }

        // The first run goes to the end; the last finished run gives the
        // span in which to kill.
        std::optional<std::chrono::microseconds> attesa;
        if (giro > 0)
            attesa = std::chrono::microseconds(std::uniform_int_distribution<long>(0, static_cast<long>(durata * 1e6))(g));
        Esito e = Esegui(passi, attesa);
        if (!e.ucciso) durata = e.durata;
        ASSERT_TRUE(e.ucciso || e.uscita == 0) << "round " << giro << ": the child ended with " << e.uscita;
        uccisi += e.ucciso;

        ASSERT_TRUE(Esiste(NOME_DATI) && Esiste(NOME_OPT)) << "round " << giro << ": a file is missing";
        Stato v = Osserva();
        std::string perche;
        ASSERT_TRUE(verifica::Archivio(v.dat, nullptr, &perche)) << "round " << giro << ": " << perche;
        int j = Accordo(v, stati);
        if (e.ucciso) {
            ASSERT_GE(j, 0) << "round " << giro << ": the files match no state of the steps:" << Quale(v, stati);
        } else {
            ASSERT_EQ(v, stati.back()) << "round " << giro << ": a finished run left other files than its last step";
            j = PASSI;
        }
        avanzi += std::filesystem::exists(NOME_TMP);
        a_meta += j > 0 && j < PASSI;

        // The next child starts from what this kill left, temporary files included.
        size_t fatti = static_cast<size_t>(v.dat == stati[static_cast<size_t>(j)].dat ? j : j + 1);
        Stato scarto = stati[0];
        for (size_t k = 0; k < fatti; ++k) Applica(lista, scarto, passi[k]);
        s = v;
    }
    std::cout << "  " << GIRI << " kills within " << durata * 1000 << " ms runs: " << uccisi
              << " before the end, " << a_meta << " in the middle, " << avanzi << " leaving a KARNELIO.TMP\n";
    EXPECT_GT(a_meta, 0) << "no kill landed between the first and the last step";

    // A partial temporary file from a killed rebuild is simply overwritten.
    Scrivi(NOME_TMP, std::string(1000, 'x'));
    Passo ins, del;
    ins.r = Normale({std::string(20, '\xff'), "PRIMO", "1"});
    del.tipo = CANCELLA;
    del.p = static_cast<int32_t>(lista.size() / 2);
    Esito e = Esegui({ins, del}, std::nullopt);
    ASSERT_EQ(e.uscita, 0);
    Applica(lista, s, ins);
    Applica(lista, s, del);
    EXPECT_EQ(Contenuto(NOME_DATI), s.dat);
    EXPECT_FALSE(Esiste(NOME_TMP));
}
