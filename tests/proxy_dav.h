// A fault proxy in front of a real server of the fixture: an HTTP/1.1
// forwarder on a loopback port of its own that counts the requests by method
// and, when told, answers a chosen one itself with an error status, or from
// a chosen one on answers nothing at all (the connections taken and held
// silent). Everything else goes to the real server and its answer comes back
// byte for byte, unless a lie is set: a test's own function that may answer
// a request itself (anything, at any pace, through the client's socket) or
// rewrite the real server's answer. One thread takes connections, one more
// serves each.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server_carddav.h"

namespace carddav {

class Proxy {
public:
    // The ennesima-th request (from 1) of metodo whose head or body holds
    // contiene answered with codice; codice 0: that request and every one
    // after it, on any connection, left without an answer.
    struct Guasto {
        std::string metodo, contiene;
        long ennesima = 1;
        int codice = 0;
    };

    // A request as it came, and, once the real server has answered it, that
    // answer (whole: head and body as they came, chunks included).
    struct Scambio {
        std::string metodo, testa, corpo;
        std::string risposta;
    };
    // Before forwarding (risposta empty): return 1 when it answered through
    // fd itself (the connection is then closed), 0 to forward. After
    // (risposta set): it may rewrite risposta; its return is ignored.
    using Bugia = std::function<int(Scambio &s, int fd)>;

    // An answer with a body, its length told.
    static std::string Fatta(int codice, const std::string &corpo, const std::string &altre = "",
                             const std::string &tipo = "application/xml; charset=utf-8") {
        return "HTTP/1.1 " + std::to_string(codice) + " X\r\nContent-Type: " + tipo +
               "\r\nContent-Length: " + std::to_string(corpo.size()) + "\r\n" + altre + "\r\n" + corpo;
    }
    // The body of a whole answer as it came (chunks joined).
    static std::string CorpoDi(const std::string &risposta) {
        size_t f = risposta.find("\r\n\r\n");
        if (f == std::string::npos) return "";
        std::string testa = Minuscolo(risposta.substr(0, f + 2)), corpo = risposta.substr(f + 4), r;
        if (testa.find("\r\ntransfer-encoding: chunked") == std::string::npos) return corpo;
        for (size_t i = 0;;) {
            size_t e = corpo.find("\r\n", i);
            if (e == std::string::npos) return r;
            size_t n = strtoul(corpo.c_str() + i, nullptr, 16);
            if (n == 0) return r;
            r.append(corpo, e + 2, n);
            i = e + 2 + n + 2;
        }
    }

    // A whole answer with another body, its length told anew.
    static std::string ConCorpo(const std::string &risposta, const std::string &corpo) {
        std::string testa = risposta.substr(0, risposta.find("\r\n\r\n") + 2), t;
        for (size_t i = 0, f; i < testa.size(); i = f + 2) {
            f = testa.find("\r\n", i);
            std::string riga = testa.substr(i, f - i), m = riga;
            for (char &c : m) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
            if (m.rfind("content-length:", 0) != 0 && m.rfind("transfer-encoding:", 0) != 0) t += riga + "\r\n";
        }
        return t + "Content-Length: " + std::to_string(corpo.size()) + "\r\n\r\n" + corpo;
    }
    static long CodiceDi(const std::string &risposta) {
        size_t s = risposta.find(' ');
        return s == std::string::npos ? 0 : strtol(risposta.c_str() + s + 1, nullptr, 10);
    }

    void Mente(Bugia b) {
        std::lock_guard<std::mutex> l(m_);
        bugia_ = std::move(b);
    }

    explicit Proxy(int porta_server) : server_(porta_server) {
        ascolto_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        if (ascolto_ < 0 || bind(ascolto_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(ascolto_, 16) != 0 ||
            getsockname(ascolto_, reinterpret_cast<sockaddr *>(&a), &n) != 0)
            return;
        porta_ = ntohs(a.sin_port);
        accetta_ = std::thread([this] { Accetta(); });
    }
    ~Proxy() {
        fine_ = 1;
        if (accetta_.joinable()) accetta_.join();
        std::vector<std::thread> t;
        {
            std::lock_guard<std::mutex> l(m_);
            t.swap(fili_);
        }
        for (auto &f : t) f.join();
        if (ascolto_ >= 0) close(ascolto_);
    }
    Proxy(const Proxy &) = delete;
    Proxy &operator=(const Proxy &) = delete;

    int Porta() const { return porta_; }

    void Imposta(const Guasto &g) {
        std::lock_guard<std::mutex> l(m_);
        guasto_ = g, attivo_ = 1, visti_ = 0, muto_ = 0, scattato_ = 0, dopo_ = 0;
    }
    // Healthy again: every request from now on forwarded.
    void Sano() {
        std::lock_guard<std::mutex> l(m_);
        attivo_ = 0, muto_ = 0, bugia_ = nullptr;
    }
    int Scattato() const {
        std::lock_guard<std::mutex> l(m_);
        return scattato_;
    }
    // The requests that came since the fault's own, with it.
    long DopoIlGuasto() const {
        std::lock_guard<std::mutex> l(m_);
        return dopo_;
    }
    // The requests that reached the proxy since the last Azzera, by method.
    std::map<std::string, long> Conti() const {
        std::lock_guard<std::mutex> l(m_);
        return conti_;
    }
    long Totale() const {
        long n = 0;
        for (const auto &[m, c] : Conti()) n += c;
        return n;
    }
    void Azzera() {
        std::lock_guard<std::mutex> l(m_);
        conti_.clear();
    }

private:
    int server_, porta_ = -1, ascolto_ = -1;
    std::atomic<int> fine_{0};
    std::thread accetta_;
    mutable std::mutex m_;
    std::vector<std::thread> fili_;
    std::map<std::string, long> conti_;
    Guasto guasto_;
    Bugia bugia_;
    int attivo_ = 0, muto_ = 0, scattato_ = 0;
    long visti_ = 0, dopo_ = 0;

    // A socket read through a buffer; every wait bounded so that the end is seen.
    struct Flusso {
        int fd = -1;
        std::string b;
        size_t i = 0;
        const std::atomic<int> *fine = nullptr;
        int Riempi() {
            if (i > 0 && i == b.size()) b.clear(), i = 0;
            for (;;) {
                if (*fine) return 0;
                pollfd p{fd, POLLIN, 0};
                int r = poll(&p, 1, 100);
                if (r == 0) continue;
                if (r < 0) return errno == EINTR ? Riempi() : 0;
                char c[65536];
                ssize_t n = recv(fd, c, sizeof c, 0);
                if (n <= 0) return 0;
                b.append(c, static_cast<size_t>(n));
                return 1;
            }
        }
        // Up to and with the next CRLF; "" when the stream ended first.
        std::string Riga() {
            size_t f;
            while ((f = b.find("\r\n", i)) == std::string::npos)
                if (!Riempi()) return "";
            std::string r = b.substr(i, f + 2 - i);
            i = f + 2;
            return r;
        }
        int Byte(size_t n, std::string &fuori) {
            while (b.size() - i < n)
                if (!Riempi()) return 0;
            fuori.append(b, i, n);
            i += n;
            return 1;
        }
        // Whatever comes until the other side closes.
        void Tutto(std::string &fuori) {
            do fuori.append(b, i, std::string::npos), i = b.size();
            while (Riempi());
        }
    };

    static int Invia(int fd, const std::string &s) {
        for (size_t i = 0; i < s.size();) {
            ssize_t n = send(fd, s.data() + i, s.size() - i, MSG_NOSIGNAL);
            if (n <= 0) return 0;
            i += static_cast<size_t>(n);
        }
        return 1;
    }

    static std::string Minuscolo(std::string s) {
        for (char &c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        return s;
    }

    // A message's head, up to its blank line, in testa; its body as it came,
    // by Content-Length or in chunks, in corpo. libero: a body with neither
    // runs to the end of the connection (answers only). 0 when the stream ended.
    static int Messaggio(Flusso &f, std::string &testa, std::string &corpo, int senza_corpo, int libero, int &chiude) {
        testa.clear(), corpo.clear(), chiude = 0;
        for (;;) {
            std::string r = f.Riga();
            if (r.empty()) return 0;
            testa += r;
            if (r == "\r\n") break;
        }
        const std::string t = Minuscolo(testa);
        chiude = t.find("\r\nconnection: close") != std::string::npos;
        if (senza_corpo) return 1;
        if (libero) {   // an answer: these never have a body
            long k = strtol(testa.c_str() + testa.find(' ') + 1, nullptr, 10);
            if (k < 200 || k == 204 || k == 304) return 1;
        }
        if (t.find("\r\ntransfer-encoding: chunked") != std::string::npos) {
            for (;;) {
                std::string r = f.Riga();
                if (r.empty()) return 0;
                corpo += r;
                size_t n = strtoul(r.c_str(), nullptr, 16);
                if (n == 0) break;
                if (!f.Byte(n + 2, corpo)) return 0;
            }
            for (;;) {   // the trailers, to their blank line
                std::string r = f.Riga();
                if (r.empty()) return 0;
                corpo += r;
                if (r == "\r\n") return 1;
            }
        }
        size_t l = t.find("\r\ncontent-length:");
        if (l != std::string::npos) return f.Byte(strtoul(t.c_str() + l + 17, nullptr, 10), corpo);
        if (libero) f.Tutto(corpo), chiude = 1;
        return 1;
    }

    int Connetti() const {
        int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(server_));
        if (s >= 0 && connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) return s;
        if (s >= 0) close(s);
        return -1;
    }

    void Accetta() {
        while (!fine_) {
            pollfd p{ascolto_, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            int c = accept4(ascolto_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            std::lock_guard<std::mutex> l(m_);
            fili_.emplace_back([this, c] { Servi(c); });
        }
    }

    // What to do with a request: 0 forward, a status to answer, -1 silence.
    int Decidi(const std::string &metodo, const std::string &testa, const std::string &corpo) {
        std::lock_guard<std::mutex> l(m_);
        ++conti_[metodo];
        dopo_ += scattato_;
        if (muto_) return -1;
        if (!attivo_ || metodo != guasto_.metodo) return 0;
        if (!guasto_.contiene.empty() && testa.find(guasto_.contiene) == std::string::npos &&
            corpo.find(guasto_.contiene) == std::string::npos)
            return 0;
        if (++visti_ != guasto_.ennesima) return 0;
        scattato_ = 1, dopo_ = 1;
        if (guasto_.codice) return guasto_.codice;
        muto_ = 1;
        return -1;
    }

    int Muto() {
        std::lock_guard<std::mutex> l(m_);
        return muto_;
    }

    static std::string Risposta(int codice) {
        const char *perche = codice == 412 ? "Precondition Failed" : codice == 507 ? "Insufficient Storage"
                                                                                  : "Internal Server Error";
        return "HTTP/1.1 " + std::to_string(codice) + " " + perche + "\r\nContent-Type: text/plain\r\nContent-Length: " +
               std::to_string(strlen(perche)) + "\r\n\r\n" + perche;
    }

    void Servi(int c) {
        Flusso cliente{c, "", 0, &fine_};
        Flusso server{-1, "", 0, &fine_};
        for (;;) {
            std::string testa, corpo;
            int chiude;
            if (!Messaggio(cliente, testa, corpo, 0, 0, chiude)) break;
            const std::string metodo = testa.substr(0, testa.find(' '));
            int scelta = Decidi(metodo, testa, corpo);
            if (scelta < 0) {
                // Silent: what the client sends is taken and dropped, until it
                // gives up or the proxy is healthy again (then it is let go).
                while (!fine_ && Muto() && cliente.Riempi()) cliente.i = cliente.b.size();
                break;
            }
            if (scelta > 0) {
                if (!Invia(c, Risposta(scelta))) break;
                continue;
            }
            Bugia bugia;
            {
                std::lock_guard<std::mutex> l(m_);
                bugia = bugia_;
            }
            Scambio sc{metodo, testa, corpo, ""};
            if (bugia && bugia(sc, c)) break;
            std::string risposta;
            int fatto = 0;
            for (int prova = 0; prova < 2 && !fatto; ++prova) {
                if (server.fd < 0) server.fd = Connetti(), server.b.clear(), server.i = 0;
                if (server.fd < 0) break;
                std::string rt, rc;
                int rchiude;
                if (Invia(server.fd, testa + corpo) &&
                    Messaggio(server, rt, rc, metodo == "HEAD", 1, rchiude)) {
                    risposta = rt + rc, fatto = 1;
                    if (rchiude) close(server.fd), server.fd = -1;
                } else {
                    // The server closed a connection it had kept: once more on a new one.
                    close(server.fd), server.fd = -1;
                }
            }
            if (fatto && bugia) sc.risposta = risposta, bugia(sc, c), risposta = sc.risposta;
            if (!fatto || !Invia(c, risposta) || chiude) break;
        }
        if (server.fd >= 0) close(server.fd);
        close(c);
    }
};

// The server's address book reached through the proxy, with the user
// where the server asks for one.
inline std::string UrlDietro(const Server &s, const Proxy &p) {
    return std::string(s.tipo() == RADICALE ? "http://anna@127.0.0.1:" : "http://127.0.0.1:") +
           std::to_string(p.Porta()) + s.Rubrica();
}

}  // namespace carddav
