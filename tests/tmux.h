// Real-terminal test harness: runs a command in a detached tmux session of
// its own (own server socket, fresh temporary directory as the working
// directory), types keys into it and reads the screen back, text and colours.
// Also runs a program plainly, without a terminal, for its exit status and
// output. Each Tmux has a server of its own, so tests may run in parallel.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace tmux {

// Built with AddressSanitizer (the program too): its memory is not the program's own.
#if defined(__SANITIZE_ADDRESS__)
constexpr int SANITIZZATO = 1;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr int SANITIZZATO = 1;
#else
constexpr int SANITIZZATO = 0;
#endif
#else
constexpr int SANITIZZATO = 0;
#endif

struct Esito {
    int stato = -1;          // exit status, or 128 + signal
    std::string out, err;
    long kb = 0;             // the peak resident memory of the child and the children it waited for, KiB
};

// Runs argv[0] (found on PATH) in cartella (empty: here), stdin from
// /dev/null; with uid >= 0 the child runs as that user (possible only as
// root). Killed after limite_ms.
inline Esito Esegui(const std::vector<std::string> &argv, const std::string &cartella = "",
                    int uid = -1, int limite_ms = 20000) {
    Esito e;
    int po[2], pe[2];
    if (pipe2(po, O_CLOEXEC) != 0) return e;
    if (pipe2(pe, O_CLOEXEC) != 0) {
        close(po[0]), close(po[1]);
        return e;
    }
    std::vector<char *> args;
    for (auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int nulla = open("/dev/null", O_RDONLY);
        dup2(nulla, 0);
        dup2(po[1], 1);
        dup2(pe[1], 2);
        if (!cartella.empty() && chdir(cartella.c_str()) != 0) _exit(126);
        if (uid >= 0 && (setgid(static_cast<gid_t>(uid)) != 0 || setuid(static_cast<uid_t>(uid)) != 0)) _exit(126);
        execvp(args[0], args.data());
        _exit(127);
    }
    close(po[1]), close(pe[1]);
    if (pid < 0) {
        close(po[0]), close(pe[0]);
        return e;
    }
    auto fine = std::chrono::steady_clock::now() + std::chrono::milliseconds(limite_ms);
    pollfd fds[2] = {{po[0], POLLIN, 0}, {pe[0], POLLIN, 0}};
    std::string *dest[2] = {&e.out, &e.err};
    int aperti = 2;
    while (aperti > 0) {
        auto resta = std::chrono::duration_cast<std::chrono::milliseconds>(fine - std::chrono::steady_clock::now()).count();
        if (resta <= 0) {
            kill(pid, SIGKILL);
            break;
        }
        if (poll(fds, 2, static_cast<int>(resta)) < 0) continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
            char buf[4096];
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                dest[i]->append(buf, static_cast<size_t>(n));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                --aperti;
            }
        }
    }
    for (auto &f : fds)
        if (f.fd >= 0) close(f.fd);
    int st = 0;
    rusage uso{};
    wait4(pid, &st, 0, &uso);
    e.kb = uso.ru_maxrss;
    e.stato = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return e;
}

// A shell word for text: single-quoted.
inline std::string Quota(const std::string &s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// The first child process of pid (the program a pane's shell is running), 0 when none.
inline pid_t Figlio(pid_t pid) {
    std::string nome = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children";
    for (int i = 0; i < 100; ++i) {
        pid_t f = 0;
        std::ifstream(nome) >> f;
        if (f > 0) return f;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return 0;
}

// One cell as the terminal shows it: its glyph and the colours it got, as
// terminal colour numbers (-1: the terminal's default).
struct Cella {
    std::string glifo = " ";   // UTF-8
    int fg = -1, bg = -1;
    bool grassetto = false, lampeggio = false, inverso = false;
};
using Celle = std::vector<std::vector<Cella>>;   // [row][column], both from 0

// The text of capture-pane -e into cells. The attributes run on from one
// line to the next, as tmux writes them. Cells it leaves out stay blank.
inline Celle Analizza(const std::string &s, int colonne, int righe) {
    Celle c(static_cast<size_t>(righe), std::vector<Cella>(static_cast<size_t>(colonne)));
    Cella stato;
    int x = 0, y = 0;
    for (size_t i = 0; i < s.size();) {
        auto b = static_cast<unsigned char>(s[i]);
        if (b == '\n') {
            ++y, x = 0, ++i;
            continue;
        }
        if (b == 0x1B && i + 1 < s.size() && s[i + 1] == '[') {
            size_t fine = s.find_first_not_of("0123456789;:?", i + 2);
            if (fine == std::string::npos) break;
            if (s[fine] == 'm') {
                std::vector<int> p;
                std::string numeri = s.substr(i + 2, fine - i - 2);
                for (size_t a = 0; a <= numeri.size();) {
                    size_t z = numeri.find(';', a);
                    if (z == std::string::npos) z = numeri.size();
                    p.push_back(z > a ? std::atoi(numeri.substr(a, z - a).c_str()) : 0);
                    a = z + 1;
                }
                for (size_t k = 0; k < p.size(); ++k) {
                    int v = p[k];
                    if (v == 0) stato = Cella{};
                    else if (v == 1) stato.grassetto = true;
                    else if (v == 5) stato.lampeggio = true;
                    else if (v == 7) stato.inverso = true;
                    else if (v == 22) stato.grassetto = false;
                    else if (v == 25) stato.lampeggio = false;
                    else if (v == 27) stato.inverso = false;
                    else if (v >= 30 && v <= 37) stato.fg = v - 30;
                    else if (v >= 40 && v <= 47) stato.bg = v - 40;
                    else if (v >= 90 && v <= 97) stato.fg = v - 90 + 8;
                    else if (v >= 100 && v <= 107) stato.bg = v - 100 + 8;
                    else if (v == 39) stato.fg = -1;
                    else if (v == 49) stato.bg = -1;
                    else if ((v == 38 || v == 48) && k + 2 < p.size() && p[k + 1] == 5) {
                        (v == 38 ? stato.fg : stato.bg) = p[k + 2];
                        k += 2;
                    }
                }
            }
            i = fine + 1;
            continue;
        }
        size_t lun = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : 4;
        if (y < righe && x < colonne) {
            Cella &d = c[static_cast<size_t>(y)][static_cast<size_t>(x)];
            d = stato;
            d.glifo = s.substr(i, lun);
        }
        ++x, i += lun;
    }
    return c;
}

// Polls until pronto() holds; false after limite_ms.
template <class F>
bool Finche(F pronto, int limite_ms = 10000) {
    auto fine = std::chrono::steady_clock::now() + std::chrono::milliseconds(limite_ms);
    for (;;) {
        if (pronto()) return true;
        if (std::chrono::steady_clock::now() >= fine) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

class Tmux {
public:
    // comando is a shell command line, run with cwd = Cartella(). The pane
    // stays after the command ends, so its last screen can be read.
    explicit Tmux(const std::string &comando, int colonne = 80, int righe = 25,
                  const std::string &term = "tmux-256color") {
        static int numero = 0;
        char modello[] = "/tmp/karnelio-tmux-XXXXXX";
        if (!mkdtemp(modello)) return;
        cartella_ = modello;
        socket_ = "karnelio-" + std::to_string(getpid()) + "-" + std::to_string(++numero);
        conf_ = cartella_.string() + ".conf";
        std::ofstream(conf_) << "set -g default-terminal " << term << "\n"
                             << "set -g remain-on-exit on\n"
                             << "set -g status off\n";
        Esito e = Esegui({"tmux", "-u", "-L", socket_, "-f", conf_, "new-session", "-d", "-s", "s",
                          "-x", std::to_string(colonne), "-y", std::to_string(righe), "-c",
                          cartella_.string(), "-e", "LC_ALL=C.UTF-8", comando});
        avviato_ = e.stato == 0;
        if (avviato_) presa_ = Formato("#{socket_path}");
        uscita_ = cartella_.string() + ".uscita";
    }
    ~Tmux() {
        Comando({"kill-server"});
        std::error_code ec;
        if (!presa_.empty()) std::filesystem::remove(presa_, ec);  // the server leaves it behind
        std::filesystem::remove(conf_, ec);
        std::filesystem::remove(uscita_, ec);
        std::filesystem::remove_all(cartella_, ec);
    }
    Tmux(const Tmux &) = delete;
    Tmux &operator=(const Tmux &) = delete;

    bool Avviato() const { return avviato_; }
    const std::filesystem::path &Cartella() const { return cartella_; }

    Esito Comando(std::vector<std::string> args) const {
        args.insert(args.begin(), {"tmux", "-u", "-L", socket_});
        return Esegui(args);
    }
    // tmux key names: "F1", "Up", "BSpace", "Enter", "Escape", "C-h" ...
    void Tasti(const std::vector<std::string> &nomi) const {
        std::vector<std::string> a = {"send-keys", "-t", "s"};
        a.insert(a.end(), nomi.begin(), nomi.end());
        Comando(a);
    }
    // Literal text, typed as UTF-8.
    void Scrivi(const std::string &testo) const { Comando({"send-keys", "-t", "s", "-l", testo}); }
    // The visible screen as text (UTF-8), one line per row.
    std::string Schermo() const { return Comando({"capture-pane", "-p", "-t", "s"}).out; }
    // The same with the colours and attributes as escape sequences.
    std::string SchermoColori() const { return Comando({"capture-pane", "-p", "-e", "-t", "s"}).out; }
    // A tmux format of the pane, e.g. "#{alternate_on}", "#{cursor_x}".
    std::string Formato(const std::string &f) const {
        std::string s = Comando({"display-message", "-p", "-t", "s", f}).out;
        while (!s.empty() && s.back() == '\n') s.pop_back();
        return s;
    }
    void Ridimensiona(int colonne, int righe) const {
        Comando({"resize-window", "-t", "s", "-x", std::to_string(colonne), "-y", std::to_string(righe)});
    }
    // The visible screen as cells, glyphs and colours (trailing blanks kept).
    Celle Griglia(int colonne = 80, int righe = 25) const {
        return Analizza(Comando({"capture-pane", "-p", "-e", "-N", "-t", "s"}).out, colonne, righe);
    }
    // Waits until the screen shows testo; false after limite_ms.
    bool Attendi(const std::string &testo, int limite_ms = 10000) const {
        return Finche([&] { return Schermo().find(testo) != std::string::npos; }, limite_ms);
    }
    // From now on every byte the pane's programs write to the terminal is kept.
    void RegistraUscita() const { Comando({"pipe-pane", "-t", "s", "cat >> " + Quota(uscita_)}); }
    // What was written since RegistraUscita, escape sequences and all.
    std::string Uscita() const {
        std::ifstream f(uscita_, std::ios::binary);
        return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
    }
    // The process id of the command running in the pane.
    pid_t Processo() const { return static_cast<pid_t>(std::atoi(Formato("#{pane_pid}").c_str())); }

private:
    std::filesystem::path cartella_;
    std::string socket_, conf_, presa_, uscita_;
    bool avviato_ = false;
};

}  // namespace tmux
