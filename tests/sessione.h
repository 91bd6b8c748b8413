// Whole runs of build/karnelio on a real 80 x 25 terminal (tmux): a session
// in a fresh directory driven with the keys a user presses, and the data
// files the tests lay down before a run.
#pragma once
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "archivio.h"
#include "console/gui.h"
#include "console/mappe.h"
#include "impostazioni.h"
#include "settings/extra.h"
#include "tmux.h"

namespace e2e {

namespace fs = std::filesystem;
using ::testing::AssertionFailure;
using ::testing::AssertionResult;
using ::testing::AssertionSuccess;

const std::string PROGRAMMA = KARNELIO_BIN;
const std::string PAROLA = Minuscola(PREDEFINITA);   // the default password as a user types it
const std::string FORM_VUOTO = "COGNOME: [" + std::string(20, '_') + "]";

// What the shell writes after run i ended with stato, the terminal modes restored.
inline std::string Fine(int i, int stato) { return "FINE" + std::to_string(i) + " " + std::to_string(stato) + " MODI-RIPRISTINATI"; }

// The program run `volte` times, one run after the other, by a shell in a
// fresh directory on a terminal of colonne x righe; programma is the command
// line that starts it, so a limit may be set for it alone. The shell waits for Enter
// before the first run, so that a test may lay files down first, and after
// each run writes "FINE<i> <exit status> <modes>", where modes tell whether
// the terminal modes are those from before the first run.
class Sessione {
public:
    explicit Sessione(int volte = 1, const std::string &programma = PROGRAMMA, int colonne = 80, int righe = 25)
        : t_(Comando(volte, programma), colonne, righe) {}

    bool Avviata() const { return t_.Avviato(); }
    void Via() const { t_.Tasti({"Enter"}); }
    fs::path File(const std::string &nome) const { return t_.Cartella() / nome; }
    std::string Leggi(const std::string &nome) const {
        std::ifstream f(File(nome), std::ios::binary | std::ios::ate);
        std::string s(f ? static_cast<size_t>(f.tellg()) : 0, '\0');
        f.seekg(0);
        f.read(s.data(), static_cast<std::streamsize>(s.size()));
        return s;
    }
    void Deponi(const std::string &nome, const std::string &byte) const {
        std::ofstream(File(nome), std::ios::binary) << byte;
    }

    std::string Schermo() const { return t_.Schermo(); }
    std::string Colori() const { return t_.SchermoColori(); }
    tmux::Celle Griglia(int c = 80, int r = 25) const { return t_.Griglia(c, r); }
    std::string Formato(const std::string &f) const { return t_.Formato(f); }
    void Ridimensiona(int c, int r) const { t_.Ridimensiona(c, r); }
    void Tasti(const std::vector<std::string> &k) const { t_.Tasti(k); }
    void Scrivi(const std::string &s) const { t_.Scrivi(s); }
    void RegistraUscita() const { t_.RegistraUscita(); }
    std::string Uscita() const { return t_.Uscita(); }
    // The pane's scrollback and screen, as far back as tmux keeps them.
    std::string Storia() const { return t_.Comando({"capture-pane", "-p", "-S", "-", "-t", "s"}).out; }
    pid_t Programma() const { return tmux::Figlio(t_.Processo()); }

    AssertionResult Vede(const std::string &testo, int ms = 10000) const {
        if (t_.Attendi(testo, ms)) return AssertionSuccess();
        return AssertionFailure() << "never shown: " << testo << "\n" << Schermo();
    }
    template <class F>
    AssertionResult Finche(F pronto, const std::string &cosa) const {
        if (tmux::Finche(pronto)) return AssertionSuccess();
        return AssertionFailure() << "never came: " << cosa << "\n" << Schermo();
    }
    // Waits for a rewrite of the data file to be seen going on (the temporary
    // file is there) or done (the file is no longer prima bytes), for 10 s at
    // most. It sleeps on the directory's changes rather than polling, so that
    // it wakes at the first write and leaves the cores to the program.
    void InScrittura(uintmax_t prima) const {
        std::error_code ec;
        auto fatto = [&] {
            return fs::exists(File("KARNELIO.TMP"), ec) || fs::file_size(File("KARNELIO.DAT"), ec) != prima;
        };
        int avvisi = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        if (avvisi >= 0 && inotify_add_watch(avvisi, t_.Cartella().c_str(), IN_CREATE | IN_MODIFY | IN_MOVED_TO) < 0) {
            close(avvisi);
            avvisi = -1;
        }
        auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!fatto()) {
            auto resta = std::chrono::duration_cast<std::chrono::milliseconds>(limite - std::chrono::steady_clock::now()).count();
            if (resta <= 0) break;
            if (avvisi < 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            pollfd p{avvisi, POLLIN, 0};
            poll(&p, 1, static_cast<int>(resta));
            char buf[4096];
            while (read(avvisi, buf, sizeof buf) > 0) {
            }
        }
        if (avvisi >= 0) close(avvisi);
    }
    bool Mostra(const std::string &testo) const { return Schermo().find(testo) != std::string::npos; }

    // Row r of the screen as text (from 1).
    std::string Riga(int r) const {
        std::string s = Schermo();
        size_t p = 0;
        for (int i = 1; i < r && p != std::string::npos; ++i) p = s.find('\n', p) + 1;
        return s.substr(p, s.find('\n', p) - p);
    }
    // Cell (c, r) of the screen (from 1) holds glifo in PC colours fg on bg.
    AssertionResult Cella(int c, int r, const std::string &glifo, int fg, int bg, bool lampeggio = false) const {
        tmux::Cella x = t_.Griglia()[static_cast<size_t>(r - 1)][static_cast<size_t>(c - 1)];
        if (x.glifo == glifo && x.fg == Colore256(fg) && x.bg == Colore256(bg) && x.lampeggio == lampeggio)
            return AssertionSuccess();
        return AssertionFailure() << "cell " << c << "," << r << ": '" << x.glifo << "' " << x.fg << " on " << x.bg
                                  << (x.lampeggio ? " blinking" : "") << ", wanted '" << glifo << "' "
                                  << Colore256(fg) << " on " << Colore256(bg) << "\n"
                                  << Schermo();
    }

    // Types a field's text, waits for its echo at the field's start, then Enter.
    AssertionResult Campo(const std::string &testo) const {
        if (!testo.empty()) {
            Scrivi(testo);
            if (auto r = Vede("[" + testo); !r) return r;
        }
        Tasti({"Enter"});
        return AssertionSuccess();
    }
    // The store question answered yes: the record is stored when the empty form is back.
    AssertionResult Memorizza() const {
        if (auto r = Vede("Memorizzo ?"); !r) return r;
        Scrivi("s");
        return Finche([&] {
            std::string s = Schermo();
            return s.find("Memorizzo ?") == std::string::npos && s.find(FORM_VUOTO) != std::string::npos;
        }, "the empty form after storing");
    }
    // One record typed on the data entry screen and stored.
    AssertionResult Record(const std::string &cognome, const std::string &nome, const std::string &tel) const {
        for (const std::string *f : {&cognome, &nome, &tel})
            if (auto r = Campo(*f); !r) return r;
        return Memorizza();
    }
    // Esc, then yes to the question that comes.
    AssertionResult EscSi(const std::string &domanda) const {
        Tasti({"Escape"});
        if (auto r = Vede(domanda); !r) return r;
        Scrivi("s");
        return AssertionSuccess();
    }
    // Types a password field's text, which shows as blanks: waits for the
    // cursor to have moved past it, then Enter.
    AssertionResult Segreto(const std::string &testo) const {
        int n = 0;
        for (unsigned char c : testo) n += (c & 0xC0) != 0x80;
        const std::string dopo = std::to_string(std::stoi(Formato("#{cursor_x}")) + n);
        Scrivi(testo);
        if (auto r = Finche([&] { return Formato("#{cursor_x}") == dopo; }, "the cursor past " + testo); !r) return r;
        Tasti({"Enter"});
        return AssertionSuccess();
    }
    AssertionResult Accedi(const std::string &parola) const {
        if (auto r = Vede("Inserisci parola d'ordine: [________________]"); !r) return r;
        if (auto r = Segreto(parola); !r) return r;
        return Vede("*** Menù Principale ***");
    }

    // From the menu: leave with the backup on; the run ends with status 0.
    AssertionResult EsciConBackup() const {
        if (auto r = Vede("*** Menù Principale ***"); !r) return r;
        if (auto r = EscSi(" Vuoi uscire veramente ? [S]i [N]o"); !r) return r;
        if (auto r = Vede("Backup ultimato ! [Esc] esci"); !r) return r;
        Tasti({"Escape"});
        return Vede(Fine(1, 0));
    }

private:
    static std::string Comando(int volte, const std::string &programma) {
        std::string c = "ulimit -c 0; read _; s=$(stty -g); for i in";
        for (int i = 1; i <= volte; ++i) c.append(" ").append(std::to_string(i));
        return c + "; do " + programma +
               "; r=$?; if [ \"$(stty -g)\" = \"$s\" ]; then m=MODI-RIPRISTINATI; else m=MODI-CAMBIATI; fi; "
               "echo \"FINE$i $r $m\"; done; exec sleep 600";
    }
    tmux::Tmux t_;
};

// What a user expects once the program is gone: the normal screen, cursor shown.
inline AssertionResult TerminaleRestituito(const Sessione &s) {
    std::string f = s.Formato("#{alternate_on} #{cursor_flag}");
    if (f == "0 1" && !s.Mostra("═")) return AssertionSuccess();
    return AssertionFailure() << "alternate screen, cursor: " << f << "\n" << s.Schermo();
}

// A data file of n records, in order: COGNOME000001 NOME000001 1000001 ...
inline std::string Elenco(int n) {
    const std::string modello = Byte("COGNOME000000", "NOME000000", "1000000");
    std::string s;
    s.reserve(modello.size() * static_cast<size_t>(n));
    for (int k = 1; k <= n; ++k) {
        std::string r = modello, c = std::to_string(1000000 + k).substr(1);
        for (size_t da : {7, 22 + 4, 44 + 1}) r.replace(da, 6, c);
        s += r;
    }
    return s;
}

inline std::string OPZIONI(int backup, const std::string &parola) { return FileOpzioni(backup, parola); }

}  // namespace e2e
