#include "store/salva.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>

int SincronizzaCartella() {
    int d = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (d < 0) return 0;
    int ok = fsync(d) == 0;
    close(d);
    return ok;
}

int ScriviTutto(int h, const void *dati, size_t n) {
    const char *p = static_cast<const char *>(dati);
    while (n > 0) {
        ssize_t w = write(h, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return 0;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return 1;
}

int SalvaAtomico(const char *nome, const void *dati, size_t n, mode_t mode) {
    std::string tmp = std::string(nome) + ".NEW";
    // A leftover temporary file would keep its own mode (or be a link to
    // somewhere else): start from a file this call creates.
    unlink(tmp.c_str());
    int h = open(tmp.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, mode);
    if (h < 0) return 0;
    int ok = ScriviTutto(h, dati, n) && fsync(h) == 0;
    if (close(h) != 0) ok = 0;
    if (ok) ok = rename(tmp.c_str(), nome) == 0;
    if (!ok) {
        unlink(tmp.c_str());
        return 0;
    }
    SincronizzaCartella();
    return 1;
}

int CopiaBlocchi(int in, int64_t da, int64_t n, int out) {
    static constexpr int64_t BLOCCO = 1 << 20;
    if (n <= 0) return 1;
    // Only as large as the copy needs, and not cleared: every byte is read first.
    const size_t dim = static_cast<size_t>(std::min(n, BLOCCO));
    std::unique_ptr<char[]> buf(new char[dim]);
    while (n > 0) {
        size_t voglio = static_cast<size_t>(std::min<int64_t>(n, static_cast<int64_t>(dim)));
        ssize_t r = pread(in, buf.get(), voglio, da);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return 0;
        if (!ScriviTutto(out, buf.get(), static_cast<size_t>(r))) return 0;
        da += r;
        n -= r;
    }
    return 1;
}
