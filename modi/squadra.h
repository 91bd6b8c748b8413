// Threads kept for the whole of a mode's work: Esegui runs f(0) .. f(n - 1)
// at once, thread i taking i, i + Quanti(), ..., the caller being thread 0,
// and returns when all are done. Fewer threads than asked for when the
// system has no more to give. What f throws on any thread (memory running
// out) Esegui throws on the caller's, once all are done.
#pragma once
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

class SQUADRA {
  public:
    explicit SQUADRA(size_t quanti) {
        try {
            for (size_t i = 1; i < quanti; ++i) fili.emplace_back([this, i] { Lavora(i); });
        } catch (const std::system_error &) {
        }
    }
    ~SQUADRA() {
        {
            std::lock_guard<std::mutex> g(m);
            chiusa = 1;
        }
        via.notify_all();
        for (auto &f : fili) f.join();
    }
    size_t Quanti() const { return fili.size() + 1; }
    void Esegui(size_t n, const std::function<void(size_t)> &f) {
        {
            std::lock_guard<std::mutex> g(m);
            lavoro = &f, compiti = n, fatti = 0, ++turno;
        }
        via.notify_all();
        Fai(f, 0, n);
        std::unique_lock<std::mutex> g(m);
        finito.wait(g, [&] { return fatti == fili.size(); });
        lavoro = nullptr;
        if (errore) {
            std::exception_ptr e = errore;
            errore = nullptr;
            std::rethrow_exception(e);
        }
    }

  private:
    void Fai(const std::function<void(size_t)> &f, size_t i, size_t n) {
        try {
            for (size_t j = i; j < n; j += Quanti()) f(j);
        } catch (...) {
            std::lock_guard<std::mutex> g(m);
            if (!errore) errore = std::current_exception();
        }
    }
    void Lavora(size_t i) {
        unsigned visto = 0;
        for (;;) {
            std::unique_lock<std::mutex> g(m);
            via.wait(g, [&] { return chiusa || turno != visto; });
            if (chiusa) return;
            visto = turno;
            const std::function<void(size_t)> *f = lavoro;
            size_t n = compiti;
            g.unlock();
            Fai(*f, i, n);
            g.lock();
            if (++fatti == fili.size()) finito.notify_one();
        }
    }
    std::vector<std::thread> fili;
    std::mutex m;
    std::condition_variable via, finito;
    const std::function<void(size_t)> *lavoro = nullptr;
    size_t compiti = 0, fatti = 0;
    unsigned turno = 0;
    int chiusa = 0;
    std::exception_ptr errore;
};
