// The password of the command-line modes: from a descriptor a script hands
// over, or typed on the controlling terminal with the echo off.
#include <fcntl.h>
#include <cerrno>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <string>

#include "core/globali.h"
#include "core/scambio.h"

namespace {

int terminale = -1;
struct termios modi_prima;
volatile sig_atomic_t modi_cambiati = 0;

// A signal while the echo is off must not leave the terminal without it.
void Ripristina(int segnale) {
    if (modi_cambiati) tcsetattr(terminale, TCSAFLUSH, &modi_prima);
    signal(segnale, SIG_DFL);
    raise(segnale);
}

// One line from h, without its line end; 0 at the end of the input with nothing read.
int LeggiRiga(int h, std::string &riga) {
    riga.clear();
    char c;
    int letto = 0;
    for (;;) {
        ssize_t n = read(h, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return letto;
        letto = 1;
        if (c == '\n') break;
        if (riga.size() < 4096) riga += c;
    }
    if (!riga.empty() && riga.back() == '\r') riga.pop_back();
    return 1;
}

int Giusta(std::string &riga) {
    std::string forma = FormaParola(riga);
    explicit_bzero(riga.data(), riga.size());
    int ok = forma == PASSWORD;
    explicit_bzero(forma.data(), forma.size());
    return ok;
}

// The prompt is a courtesy: a terminal that takes no output still gives the password.
void Scrivi(const char *s) { (void)!write(terminale, s, strlen(s)); }

}  // namespace

int ChiediPassword(int fd) {
    std::string riga;
    if (fd >= 0) {
        errno = 0;
        if (!LeggiRiga(fd, riga)) {
            fprintf(stderr, "karnelio: nessuna parola d'ordine dal descrittore %d%s%s\n", fd, errno ? ": " : "",
                    errno ? strerror(errno) : "");
            return 0;
        }
        if (Giusta(riga)) return 1;
        fprintf(stderr, "karnelio: parola d'ordine errata\n");
        return 0;
    }
    terminale = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (terminale < 0 || tcgetattr(terminale, &modi_prima) != 0) {
        if (terminale >= 0) close(terminale);
        terminale = -1;
        fprintf(stderr, "karnelio: nessun terminale per chiedere la parola d'ordine (usa --password-fd=N)\n");
        return 0;
    }
    struct termios muto = modi_prima;
    muto.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
    muto.c_lflag |= ICANON;
    void (*prima[3])(int);
    const int segnali[3] = {SIGINT, SIGTERM, SIGHUP};
    for (int k = 0; k < 3; ++k) prima[k] = signal(segnali[k], Ripristina);
    int ok = 0;
    for (int tentativo = 0; tentativo < 3 && !ok; ++tentativo) {
        Scrivi("Parola d'ordine: ");
        tcsetattr(terminale, TCSAFLUSH, &muto);
        modi_cambiati = 1;
        int letta = LeggiRiga(terminale, riga);
        tcsetattr(terminale, TCSAFLUSH, &modi_prima);
        modi_cambiati = 0;
        Scrivi("\n");
        if (!letta) break;
        ok = Giusta(riga);
        if (!ok && tentativo < 2) Scrivi("Parola d'ordine errata, riprova.\n");
    }
    for (int k = 0; k < 3; ++k) signal(segnali[k], prima[k]);
    close(terminale);
    terminale = -1;
    if (!ok) fprintf(stderr, "karnelio: accesso negato\n");
    return ok;
}
