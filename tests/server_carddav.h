// CardDAV servers of the tests' own: Radicale and Xandikos, each in its own
// process group on a free loopback port, with their storage, configuration
// and log in a fresh temporary directory. Radicale asks for a user and a
// password (htpasswd, plain, in its own configuration); Xandikos has no
// authentication of its own and serves anyone who reaches its port, so
// authentication is tested against Radicale alone. Never the machine's own
// services: nothing here reads or touches their configuration or storage.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <curl/curl.h>
#include <nettle/md5.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace carddav {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

enum Tipo { RADICALE, XANDIKOS };

inline const char *NomeTipo(Tipo t) { return t == RADICALE ? "radicale" : "xandikos"; }

inline std::string LeggiTutto(const fs::path &p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

inline void Scrivi(const fs::path &p, const std::string &s) { std::ofstream(p, std::ios::binary) << s; }

// A card's lines unfolded and ended by LF, whatever folding and line ends
// the server gave it.
inline std::string Spiegata(const std::string &v) {
    std::string u;
    for (size_t i = 0; i < v.size(); ++i) {
        if (v[i] == '\r') continue;
        if (v[i] == '\n' && i + 1 < v.size() && (v[i + 1] == ' ' || v[i + 1] == '\t')) {
            ++i;
            continue;
        }
        u += v[i];
    }
    return u;
}

// The first of the usual places, or PATH, that holds nome.
inline std::string Comando(const std::string &nome) {
    std::string path = getenv("PATH") ? getenv("PATH") : "";
    path += ":/usr/bin:/usr/local/bin";
    for (size_t i = 0; i <= path.size();) {
        size_t j = path.find(':', i);
        if (j == std::string::npos) j = path.size();
        std::string c = path.substr(i, j - i) + "/" + nome;
        if (j > i && access(c.c_str(), X_OK) == 0) return c;
        i = j + 1;
    }
    return "";
}

// A loopback port that nothing listens on now (the kernel's pick).
inline int PortaLibera() {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    int porta = -1;
    if (bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr *>(&a), &n) == 0)
        porta = ntohs(a.sin_port);
    close(s);
    return porta;
}

inline bool Risponde(int porta) {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(porta));
    bool ok = connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    close(s);
    return ok;
}

// A plain WebDAV request of the test's own, straight through libcurl (not
// the program's client), as another client of the server would make it.
struct Risposta {
    long codice = 0;
    std::string corpo, testate;
};

inline size_t Raccogli(char *p, size_t n, size_t m, void *s) {
    static_cast<std::string *>(s)->append(p, n * m);
    return n * m;
}

inline Risposta Richiesta(const std::string &metodo, const std::string &url, const std::string &corpo = "",
                          std::vector<std::string> testate = {}, const char *utente = nullptr,
                          const char *parola = nullptr, const char *certificato = nullptr) {
    Risposta r;
    CURL *c = curl_easy_init();
    if (!c) return r;
    curl_slist *h = nullptr;
    for (const auto &t : testate) h = curl_slist_append(h, t.c_str());
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, metodo.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, h);
    if (!corpo.empty() || metodo == "PUT") {
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, corpo.data());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(corpo.size()));
    }
    if (utente) curl_easy_setopt(c, CURLOPT_USERNAME, utente);
    if (parola) curl_easy_setopt(c, CURLOPT_PASSWORD, parola);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, Raccogli);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &r.corpo);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, Raccogli);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &r.testate);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, 60L);
    if (certificato) curl_easy_setopt(c, CURLOPT_CAINFO, certificato);
    if (curl_easy_perform(c) == CURLE_OK) curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.codice);
    curl_slist_free_all(h);
    curl_easy_cleanup(c);
    return r;
}

// A certificate authority of the test's own in dir: ca.pem and its key
// ca.key. "" once made, or why not.
inline std::string FaiCa(const fs::path &dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    const std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj '/CN=karnelio test CA' -keyout '" +
                            (dir / "ca.key").string() + "' -out '" + (dir / "ca.pem").string() + "' >/dev/null 2>&1";
    return system(cmd.c_str()) == 0 ? "" : "openssl could not make a CA";
}

class Server {
public:
    static constexpr const char *UTENTE = "anna";
    static constexpr const char *PAROLA = "segreta 42";

    explicit Server(Tipo tipo) : tipo_(tipo) {
        char modello[] = "/tmp/karnelio-dav-XXXXXX";
        if (mkdtemp(modello)) cartella_ = modello;
    }
    ~Server() {
        Ferma();
        std::error_code ec;
        if (!cartella_.empty()) fs::remove_all(cartella_, ec);
    }
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;

    Tipo tipo() const { return tipo_; }
    int Porta() const { return porta_; }
    const fs::path &Cartella() const { return cartella_; }
    // The server's root, with the user where the server asks for one.
    std::string Radice() const {
        return std::string(cifrato_ ? "https://" : "http://") + (tipo_ == RADICALE ? std::string(UTENTE) + "@" : "") + "127.0.0.1:" +
               std::to_string(porta_) + "/";
    }
    // The path of the address book the server starts with.
    std::string Rubrica() const {
        return tipo_ == RADICALE ? std::string("/") + UTENTE + "/rubrica/" : "/user/contacts/addressbook/";
    }
    std::string UrlRubrica() const { return Radice() + Rubrica().substr(1); }

    // Radicale: over TLS with a certificate of its own, that no system store
    // holds (Certificato() is its file, for the test's own requests).
    // With ca (a directory FaiCa made), a certificate signed by that CA for
    // nome (a subjectAltName: IP:127.0.0.1, DNS:altro.example.org).
    void Cifrato(const fs::path &ca = {}, const std::string &nome = "IP:127.0.0.1") { cifrato_ = 1, ca_ = ca, nome_ = nome; }
    fs::path Certificato() const { return cartella_ / "cert.pem"; }

    // Radicale: a second address book laid down beside the first before it
    // starts (Xandikos: make one with an extended MKCOL once it runs).
    void SecondaRubrica() { seconda_ = 1; }

    // Radicale: another user, of the same password, before it starts.
    void AltroUtente(const std::string &u) { altri_ += u + ":" + PAROLA + "\n"; }
    // A second address book beside the first: its path, and its URL.
    std::string AltraRubrica() const {
        return tipo_ == RADICALE ? std::string("/") + UTENTE + "/lavoro/" : "/user/contacts/lavoro/";
    }
    std::string UrlAltraRubrica() const { return Radice() + AltraRubrica().substr(1); }
    // That book made once the server runs, as a client makes one: an
    // extended MKCOL (RFC 5689). Its HTTP status.
    long FaiAltraRubrica() const {
        return Chiedi("MKCOL", AltraRubrica(),
                      "<?xml version=\"1.0\"?><D:mkcol xmlns:D=\"DAV:\" xmlns:C=\"urn:ietf:params:xml:ns:carddav\">"
                      "<D:set><D:prop><D:resourcetype><D:collection/><C:addressbook/></D:resourcetype></D:prop></D:set>"
                      "</D:mkcol>",
                      {"Content-Type: application/xml"})
            .codice;
    }

    // Radicale: its log tells each request and how long it took (level info).
    void Verboso() { verboso_ = 1; }
    // Radicale: the folder of the address book it starts with, one .vcf file
    // a card, named as its href.
    fs::path CartellaRubrica() const { return cartella_ / "archivio" / "collection-root" / UTENTE / "rubrica"; }
    // Radicale: that folder laid down directly with these cards (name, text),
    // and nothing else but its props file: what a server holds after many
    // clients' PUTs, made in a moment. The server reads its storage afresh at
    // each request.
    void PosaRubrica(const std::vector<std::pair<std::string, std::string>> &schede) const {
        std::error_code ec;
        for (const auto &e : fs::directory_iterator(CartellaRubrica(), ec))
            if (e.path().filename() != ".Radicale.props") fs::remove_all(e.path(), ec);
        for (const auto &[nome, testo] : schede) Scrivi(CartellaRubrica() / nome, testo);
    }

    // Starts the server and waits until it takes connections: "", or why not.
    std::string Avvia() {
        if (cartella_.empty()) return "no temporary directory";
        std::string cmd = Comando(NomeTipo(tipo_));
        if (cmd.empty()) return std::string(NomeTipo(tipo_)) + " not found (make deps installs it)";
        for (int prova = 0; prova < 3; ++prova) {
            porta_ = PortaLibera();
            if (porta_ < 0) return "no free loopback port";
            if (auto e = Prepara(); !e.empty()) return e;
            std::string esito = Lancia(cmd);
            if (esito.empty()) return "";
            // Another process may have taken the port in between: a new one.
            if (esito != "ended") return esito;
        }
        return cmd + " ended at start three times:\n" + Registro();
    }

    void Ferma() {
        if (pid_ <= 0) return;
        kill(-pid_, SIGCONT);
        kill(-pid_, SIGTERM);
        for (int i = 0; i < 250; ++i) {
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                kill(-pid_, SIGKILL);   // whatever of its group is still there
                pid_ = -1;
                return;
            }
            std::this_thread::sleep_for(20ms);
        }
        kill(-pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

    // Frozen: its socket still takes connections into the backlog, nothing answers.
    void Sospendi() const {
        if (pid_ > 0) kill(-pid_, SIGSTOP);
    }
    void Riprendi() const {
        if (pid_ > 0) kill(-pid_, SIGCONT);
    }

    std::string Registro() const { return LeggiTutto(cartella_ / "registro"); }

    // A request of the test's own to a path of this server, as its user.
    Risposta Chiedi(const std::string &metodo, const std::string &percorso, const std::string &corpo = "",
                    std::vector<std::string> testate = {}) const {
        std::string url = "http://127.0.0.1:" + std::to_string(porta_) + percorso;
        return Richiesta(metodo, url, corpo, std::move(testate), UTENTE, PAROLA);
    }
    // A card put at percorso as another client would: the HTTP status.
    long Metti(const std::string &percorso, const std::string &vcard) const {
        return Chiedi("PUT", percorso, vcard, {"Content-Type: text/vcard; charset=utf-8"}).codice;
    }

private:
    Tipo tipo_;
    fs::path cartella_;
    int porta_ = -1;
    pid_t pid_ = -1;
    int seconda_ = 0, cifrato_ = 0, verboso_ = 0;
    std::string altri_, nome_;
    fs::path ca_;

    std::string Prepara() {
        std::error_code ec;
        const fs::path &d = cartella_;
        if (tipo_ == XANDIKOS) return "";
        fs::path libro = CartellaRubrica();
        fs::create_directories(libro, ec);
        if (ec) return libro.string() + ": " + ec.message();
        Scrivi(libro / ".Radicale.props", "{\"tag\": \"VADDRESSBOOK\", \"D:displayname\": \"rubrica\"}");
        if (seconda_) {
            fs::create_directories(libro.parent_path() / "lavoro", ec);
            Scrivi(libro.parent_path() / "lavoro" / ".Radicale.props", "{\"tag\": \"VADDRESSBOOK\"}");
        }
        Scrivi(d / "utenti", std::string(UTENTE) + ":" + PAROLA + "\n" + altri_);
        std::string tls;
        if (cifrato_) {
            const std::string chiave = "' -keyout '" + (d / "key.pem").string() + "' -out '";
            std::string cmd = ca_.empty() ? "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1"
                                            " -addext 'subjectAltName=IP:127.0.0.1" + chiave + Certificato().string() +
                                                "' >/dev/null 2>&1"
                                          : "openssl req -newkey rsa:2048 -nodes -subj /CN=karnelio -addext 'subjectAltName=" +
                                                nome_ + chiave + (d / "cert.csr").string() +
                                                "' >/dev/null 2>&1 && openssl x509 -req -days 2 -copy_extensions copy -in '" +
                                                (d / "cert.csr").string() + "' -CA '" + (ca_ / "ca.pem").string() +
                                                "' -CAkey '" + (ca_ / "ca.key").string() + "' -CAcreateserial -out '" +
                                                Certificato().string() + "' >/dev/null 2>&1";
            if (system(cmd.c_str()) != 0) return "openssl could not make a certificate";
            tls = "ssl = True\ncertificate = " + Certificato().string() + "\nkey = " + (d / "key.pem").string() + "\n";
        }
        Scrivi(d / "config", "[server]\nhosts = 127.0.0.1:" + std::to_string(porta_) + "\n" + tls +
                                 "[auth]\ntype = htpasswd\nhtpasswd_filename = " + (d / "utenti").string() +
                                 "\nhtpasswd_encryption = plain\ndelay = 0\n[rights]\ntype = owner_only\n"
                                 "[storage]\nfilesystem_folder = " + (d / "archivio").string() +
                                 "\n[web]\ntype = none\n[logging]\nlevel = " + (verboso_ ? "info" : "warning") + "\n");
        return "";
    }

    // "" once it answers, "ended" when it stopped at start, or another fault.
    std::string Lancia(const std::string &cmd) {
        std::string registro = (cartella_ / "registro").string(), porta = std::to_string(porta_);
        std::string config = (cartella_ / "config").string(), dati = (cartella_ / "dati").string();
        pid_ = fork();
        if (pid_ < 0) return "fork failed";
        if (pid_ == 0) {
            setpgid(0, 0);
            prctl(PR_SET_PDEATHSIG, SIGKILL);   // a test that crashes leaves no server behind
            if (!freopen(registro.c_str(), "a", stdout)) _exit(127);
            dup2(fileno(stdout), STDERR_FILENO);
            if (tipo_ == RADICALE)
                execl(cmd.c_str(), "radicale", "-C", config.c_str(), static_cast<char *>(nullptr));
            else
                execl(cmd.c_str(), "xandikos", "-d", dati.c_str(), "--defaults", "-l", "127.0.0.1", "-p", porta.c_str(),
                      static_cast<char *>(nullptr));
            _exit(127);
        }
        setpgid(pid_, pid_);
        auto fine = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < fine) {
            int stato;
            if (waitpid(pid_, &stato, WNOHANG) == pid_) {
                pid_ = -1;
                return "ended";
            }
            if (Risponde(porta_)) return "";
            std::this_thread::sleep_for(20ms);
        }
        Ferma();
        return cmd + " took no connection within 30 s:\n" + Registro();
    }
};

// vdirsyncer (Debian's) as another client of a server of the tests' own: one
// pair, the server's address book (with its user and password where it asks
// for them) beside a folder of .vcf files, its configuration and status in a
// directory of its own. Conflicts are not resolved: one fails the command.
class Vdirsyncer {
public:
    Vdirsyncer(const Server &s, const fs::path &cartella) : dir_(cartella) {
        std::error_code ec;
        fs::create_directories(Cartella(), ec);
        std::string url = "http://127.0.0.1:" + std::to_string(s.Porta()) + s.Rubrica();
        std::string chi = s.tipo() == RADICALE ? std::string("username = \"") + Server::UTENTE + "\"\npassword = \"" +
                                                     Server::PAROLA + "\"\n"
                                               : "";
        Scrivi(dir_ / "config", "[general]\nstatus_path = \"" + (dir_ / "stato").string() +
                                    "/\"\n[pair p]\na = \"server\"\nb = \"cartella\"\ncollections = null\n"
                                    "[storage server]\ntype = \"carddav\"\nurl = \"" + url + "\"\n" + chi +
                                    "[storage cartella]\ntype = \"filesystem\"\npath = \"" + Cartella().string() +
                                    "/\"\nfileext = \".vcf\"\n");
    }
    // The folder it keeps the cards in, one file a card.
    fs::path Cartella() const { return dir_ / "cartella"; }
    // vdirsyncer discover, sync...: its exit status; what it said is in Registro().
    int Esegui(const char *comando) const {
        std::string cmd = Comando("vdirsyncer"), config = (dir_ / "config").string(),
                    registro = (dir_ / "registro").string();
        if (cmd.empty()) return -1;
        pid_t pid = fork();
        if (pid < 0) return -1;
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (!freopen("/dev/null", "r", stdin) || !freopen(registro.c_str(), "a", stdout)) _exit(127);
            dup2(fileno(stdout), STDERR_FILENO);
            execl(cmd.c_str(), "vdirsyncer", "-c", config.c_str(), comando, static_cast<char *>(nullptr));
            _exit(127);
        }
        int stato = 0;
        if (waitpid(pid, &stato, 0) != pid) return -1;
        return WIFEXITED(stato) ? WEXITSTATUS(stato) : 128 + WTERMSIG(stato);
    }
    std::string Registro() const { return LeggiTutto(dir_ / "registro"); }

private:
    fs::path dir_;
};

// lighttpd in front of a server of the tests' own, asking Digest
// authentication (mod_auth, an htdigest file) of Server::UTENTE with
// Server::PAROLA before it passes a request on: neither Radicale nor
// Xandikos offers Digest. Its own process group, port, configuration and
// log in the server's directory.
class PortaDigest {
public:
    static constexpr const char *REGNO = "karnelio";
    explicit PortaDigest(const Server &s) : server_(s) {}
    ~PortaDigest() {
        if (pid_ <= 0) return;
        kill(-pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    PortaDigest(const PortaDigest &) = delete;
    PortaDigest &operator=(const PortaDigest &) = delete;

    // "" once it answers, or why not.
    std::string Avvia() {
        const std::string cmd = Comando("lighttpd");
        if (cmd.empty()) return "lighttpd not found (make deps installs it)";
        const fs::path d = server_.Cartella() / "porta";
        std::error_code ec;
        fs::create_directories(d, ec);
        if (ec) return d.string() + ": " + ec.message();
        const std::string a1 = std::string(Server::UTENTE) + ":" + REGNO + ":" + Server::PAROLA;
        uint8_t h[MD5_DIGEST_SIZE];
        md5_ctx c;
        md5_init(&c);
        md5_update(&c, a1.size(), reinterpret_cast<const uint8_t *>(a1.data()));
        md5_digest(&c, sizeof h, h);
        std::string esa;
        for (uint8_t b : h) esa += "0123456789abcdef"[b >> 4], esa += "0123456789abcdef"[b & 15];
        Scrivi(d / "utenti", std::string(Server::UTENTE) + ":" + REGNO + ":" + esa + "\n");
        porta_ = PortaLibera();
        if (porta_ < 0) return "no free loopback port";
        Scrivi(d / "config", "server.port = " + std::to_string(porta_) + "\nserver.bind = \"127.0.0.1\"\n"
                             "server.document-root = \"" + d.string() + "\"\nserver.errorlog = \"" +
                             (d / "registro").string() + "\"\n"
                             "server.modules = (\"mod_auth\", \"mod_authn_file\", \"mod_proxy\")\n"
                             "auth.backend = \"htdigest\"\nauth.backend.htdigest.userfile = \"" +
                             (d / "utenti").string() + "\"\n"
                             "auth.require = (\"\" => (\"method\" => \"digest\", \"realm\" => \"" + REGNO +
                             "\", \"require\" => \"valid-user\"))\n"
                             "proxy.server = (\"\" => ((\"host\" => \"127.0.0.1\", \"port\" => " +
                             std::to_string(server_.Porta()) + ")))\n");
        const std::string config = (d / "config").string();
        pid_ = fork();
        if (pid_ < 0) return "fork failed";
        if (pid_ == 0) {
            setpgid(0, 0);
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (!freopen("/dev/null", "r", stdin) || !freopen((d / "uscita").c_str(), "a", stdout)) _exit(127);
            dup2(fileno(stdout), STDERR_FILENO);
            execl(cmd.c_str(), "lighttpd", "-D", "-f", config.c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
        setpgid(pid_, pid_);
        for (auto fine = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < fine;) {
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                return "lighttpd ended at start:\n" + LeggiTutto(d / "uscita") + LeggiTutto(d / "registro");
            }
            if (Risponde(porta_)) return "";
            std::this_thread::sleep_for(20ms);
        }
        return "lighttpd does not answer";
    }
    // The address book behind it, with the user.
    std::string UrlRubrica() const {
        return "http://" + std::string(Server::UTENTE) + "@127.0.0.1:" + std::to_string(porta_) + server_.Rubrica();
    }

private:
    const Server &server_;
    int porta_ = -1;
    pid_t pid_ = -1;
};

}  // namespace carddav
