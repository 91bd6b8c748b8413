// A print service of the tests' own: cupsd in the foreground with its own
// configuration in a fresh temporary directory, listening on a Unix socket
// there, with queues whose backend (a script of ours, found through
// ServerBin) writes each job to a file that the test reads back. While it
// runs, CUPS_SERVER points the program at it and PRINTER and LPDEST are unset.
// The benchmarks use it too.
#pragma once
#include <cups/cups.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace stampa {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Coda {
    std::string nome;
    bool predefinita = true;
    bool accetta = true;
};

// A job as the backend received it.
struct Lavoro {
    std::string titolo, testo;
};

inline std::string LeggiTutto(const fs::path &p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// The variable as it was, put back when this goes.
class Variabile {
public:
    Variabile(const char *nome, const char *valore) : nome_(nome) {
        if (const char *v = getenv(nome)) prima_ = v;
        valore ? setenv(nome, valore, 1) : unsetenv(nome);
    }
    ~Variabile() { prima_ ? setenv(nome_, prima_->c_str(), 1) : unsetenv(nome_); }
    Variabile(const Variabile &) = delete;
    Variabile &operator=(const Variabile &) = delete;

private:
    const char *nome_;
    std::optional<std::string> prima_;
};

// The first cupsd among the usual places and PATH.
inline std::string Cupsd() {
    for (const char *p : {"/usr/sbin/cupsd", "/usr/local/sbin/cupsd", "/sbin/cupsd"})
        if (access(p, X_OK) == 0) return p;
    if (const char *path = getenv("PATH")) {
        std::string s = path;
        for (size_t i = 0; i <= s.size();) {
            size_t j = s.find(':', i);
            if (j == std::string::npos) j = s.size();
            std::string c = s.substr(i, j - i) + "/cupsd";
            if (access(c.c_str(), X_OK) == 0) return c;
            i = j + 1;
        }
    }
    return "";
}

// 1 when something accepts connections on the Unix socket at p.
inline bool Risponde(const std::string &p) {
    int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return false;
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    snprintf(a.sun_path, sizeof a.sun_path, "%s", p.c_str());
    bool ok = connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    close(s);
    return ok;
}

class Servizio {
public:
    // limite: LimitRequestBody in bytes (0: none), so that a long job breaks off.
    // incompiuto: MultipleOperationTimeout in seconds (0: cupsd's own, 15
    // minutes), how long a job whose documents have not all come is held.
    explicit Servizio(std::vector<Coda> code = {{"karnelio"}}, long limite = 0, int incompiuto = 0)
        : code_(std::move(code)), limite_(limite), incompiuto_(incompiuto) {
        char modello[] = "/tmp/karnelio-cups-XXXXXX";
        if (mkdtemp(modello)) cartella_ = modello;
    }
    ~Servizio() {
        Ferma();
        std::error_code ec;
        if (!cartella_.empty()) fs::remove_all(cartella_, ec);
    }
    Servizio(const Servizio &) = delete;
    Servizio &operator=(const Servizio &) = delete;

    std::string Socket() const { return (cartella_ / "cups.sock").string(); }
    const fs::path &Cartella() const { return cartella_; }

    // Starts cupsd and waits until it takes connections: "", or why it did not.
    std::string Avvia() {
        if (cartella_.empty()) return "no temporary directory for cupsd";
        std::string cupsd = Cupsd();
        if (cupsd.empty()) return "cupsd not found (package cups; make deps installs it)";
        if (auto e = Prepara(); !e.empty()) return e;
        server_.emplace("CUPS_SERVER", Socket().c_str());
        printer_.emplace("PRINTER", nullptr);
        lpdest_.emplace("LPDEST", nullptr);
        std::string conf = (cartella_ / "cupsd.conf").string(), files = (cartella_ / "cups-files.conf").string();
        std::string uscita = (cartella_ / "log" / "cupsd.out").string();
        pid_ = fork();
        if (pid_ < 0) return "fork failed";
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);   // a test that crashes leaves no cupsd behind
            freopen(uscita.c_str(), "w", stdout);
            dup2(fileno(stdout), STDERR_FILENO);
            execl(cupsd.c_str(), "cupsd", "-F", "-c", conf.c_str(), "-s", files.c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
        auto fine = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < fine) {
            int stato;
            if (waitpid(pid_, &stato, WNOHANG) == pid_) {
                pid_ = -1;
                return cupsd + " ended at start (status " + std::to_string(stato) + "):\n" + Registro();
            }
            if (Risponde(Socket())) return "";
            std::this_thread::sleep_for(20ms);
        }
        Ferma();
        return cupsd + " took no connection within 20 s:\n" + Registro();
    }

    void Ferma() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        kill(pid_, SIGCONT);   // a frozen service takes the signal once it wakes
        for (int i = 0; i < 500; ++i) {
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                return;
            }
            std::this_thread::sleep_for(20ms);
        }
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

    // The service frozen as a stopped process is, and woken: its sockets stay
    // open, so a client's writes fill them and then wait.
    void Sospendi() const {
        if (pid_ > 0) kill(pid_, SIGSTOP);
    }
    void Riprendi() const {
        if (pid_ > 0) kill(pid_, SIGCONT);
    }

    // The jobs that the backend of coda has written, by job number; waits
    // (bounded) until there are at least n.
    std::vector<Lavoro> Lavori(const std::string &coda, size_t n = 1) const {
        std::vector<Lavoro> v;
        auto fine = std::chrono::steady_clock::now() + 30s;
        for (;;) {
            v.clear();
            for (int id = 1; id < 100; ++id) {
                fs::path p = cartella_ / "lavori" / coda / std::to_string(id);
                if (fs::exists(p)) v.push_back({LeggiTutto(p.string() + ".titolo"), LeggiTutto(p)});
            }
            if (v.size() >= n || std::chrono::steady_clock::now() > fine) return v;
            std::this_thread::sleep_for(20ms);
        }
    }

    // Every job the server knows of, whatever became of it: (state, title).
    std::vector<std::pair<ipp_jstate_t, std::string>> Richieste() const {
        std::vector<std::pair<ipp_jstate_t, std::string>> v;
        http_t *http = httpConnect2(Socket().c_str(), 0, nullptr, AF_UNSPEC, HTTP_ENCRYPTION_NEVER, 1, 5000, nullptr);
        if (!http) return v;
        cups_job_t *jobs = nullptr;
        int n = cupsGetJobs2(http, &jobs, nullptr, 0, CUPS_WHICHJOBS_ALL);
        for (int i = 0; i < n; ++i) v.push_back({jobs[i].state, jobs[i].title ? jobs[i].title : ""});
        cupsFreeJobs(n, jobs);
        httpClose(http);
        return v;
    }

    std::string Registro() const {
        return LeggiTutto(cartella_ / "log" / "cupsd.out") + LeggiTutto(cartella_ / "log" / "error_log");
    }

private:
    std::vector<Coda> code_;
    long limite_;
    int incompiuto_;
    fs::path cartella_;
    pid_t pid_ = -1;
    std::optional<Variabile> server_, printer_, lpdest_;

    static void Scrivi(const fs::path &p, const std::string &s) { std::ofstream(p, std::ios::binary) << s; }

    // Configuration, the backend and the queues; "" or what went wrong.
    std::string Prepara() {
        std::error_code ec;
        std::string guasto;
        auto Bada = [&](const fs::path &p) {
            if (ec && guasto.empty()) guasto = p.string() + ": " + ec.message();
            ec.clear();
        };
        const fs::path &d = cartella_;
        fs::permissions(d, fs::perms(0755), ec);   // the backend runs as lp
        Bada(d);
        for (const char *s : {"bin/backend", "spool", "cache", "state", "tmp", "log", "ssl", "ppd", "lavori"}) {
            fs::create_directories(d / s, ec);
            Bada(d / s);
        }
        // The system's filters and helpers beside our backend.
        for (const char *s : {"filter", "daemon", "notifier", "cgi-bin", "monitor", "driver"})
            if (fs::exists(fs::path("/usr/lib/cups") / s)) {
                fs::create_directory_symlink(fs::path("/usr/lib/cups") / s, d / "bin" / s, ec);
                Bada(d / "bin" / s);
            }
        Scrivi(d / "bin/backend/cattura",
               "#!/bin/sh\n"
               "[ $# -eq 0 ] && { echo 'direct cattura \"Karnelio\" \"Karnelio test queue\"'; exit 0; }\n"
               "d=${DEVICE_URI#cattura:}\n"
               "if [ -n \"$6\" ]; then cat -- \"$6\"; else cat; fi > \"$d/$1.tmp\" || exit 1\n"
               "printf '%s' \"$3\" > \"$d/$1.titolo\" && mv \"$d/$1.tmp\" \"$d/$1\"\n");
        fs::permissions(d / "bin/backend/cattura", fs::perms(0755), ec);
        Bada(d / "bin/backend/cattura");
        std::string conf = "Listen " + Socket() +
                           "\nLogLevel info\nBrowsing No\nWebInterface No\nDefaultAuthType None\n"
                           "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                           "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n";
        if (limite_) conf += "LimitRequestBody " + std::to_string(limite_) + "\n";
        if (incompiuto_) conf += "MultipleOperationTimeout " + std::to_string(incompiuto_) + "\n";
        Scrivi(d / "cupsd.conf", conf);
        std::string files = "ServerRoot " + d.string() + "\nServerBin " + (d / "bin").string() +
                            "\nRequestRoot " + (d / "spool").string() + "\nCacheDir " + (d / "cache").string() +
                            "\nStateDir " + (d / "state").string() + "\nTempDir " + (d / "tmp").string() +
                            "\nErrorLog " + (d / "log/error_log").string() + "\nAccessLog " +
                            (d / "log/access_log").string() + "\nPageLog " + (d / "log/page_log").string() +
                            "\nServerKeychain " + (d / "ssl").string() + "\n";
        // cupsd refuses to run its jobs as root: as root, they run as lp.
        if (getuid() == 0) files += "User lp\nGroup lp\nSystemGroup root\n";
        Scrivi(d / "cups-files.conf", files);
        std::string printers;
        for (const Coda &c : code_) {
            fs::path lavori = d / "lavori" / c.nome;
            fs::create_directories(lavori, ec);
            Bada(lavori);
            fs::permissions(lavori, fs::perms(0777), ec);
            Bada(lavori);
            const char *tag = c.predefinita ? "DefaultPrinter" : "Printer";
            printers += std::string("<") + tag + " " + c.nome + ">\nDeviceURI cattura:" + lavori.string() +
                        "\nState Idle\nAccepting " + (c.accetta ? "Yes" : "No") + "\nShared No\n</" + tag + ">\n";
        }
        Scrivi(d / "printers.conf", printers);
        return guasto.empty() ? "" : "cannot lay out the cupsd directory: " + guasto;
    }
};

}  // namespace stampa
