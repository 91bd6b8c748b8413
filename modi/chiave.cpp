// The password of the command-line modes: from a descriptor a script hands
// over, or typed on the controlling terminal with the echo off (as is a
// descriptor that is a terminal).
#include <fcntl.h>
#include <cerrno>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <string>

#include "core/globali.h"
#include "modi/modi.h"
#include "scambio/scambio.h"

namespace {

int terminale = -1;
struct termios modi_prima;
volatile sig_atomic_t modi_cambiati = 0;
struct termios modi_muti;
const int SEGNALI[5] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP};
constexpr int N_SEGNALI = 5;
void (*gestori_prima[N_SEGNALI])(int);

// A signal while the echo is off must not leave the terminal without it, nor
// the shell's next line after the prompt.
// A stop gives the shell its terminal as it was, and the echo goes off again
// once the prompt is back in the foreground.
void Ripristina(int segnale) {
    int e = errno;
    if (modi_cambiati) {
        tcsetattr(terminale, TCSAFLUSH, &modi_prima);
        (void)!write(terminale, "\n", 1);
    }
    signal(segnale, SIG_DFL);
    raise(segnale);
    if (segnale != SIGTSTP) return;
    // The stop is taken now, not once the handler returns.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &stop, nullptr);
    // Here only once continued.
    signal(SIGTSTP, Ripristina);
    if (modi_cambiati) {
        tcsetattr(terminale, TCSAFLUSH, &modi_muti);
        (void)!write(terminale, "Parola d'ordine: ", 17);
    }
    errno = e;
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

// Terminal h taken for the password: its modes kept, to be put back on every
// way out. 0 when h is no terminal.
int Prendi(int h) {
    if (!isatty(h) || tcgetattr(h, &modi_prima) != 0) return 0;
    terminale = h;
    for (int k = 0; k < N_SEGNALI; ++k) gestori_prima[k] = signal(SEGNALI[k], Ripristina);
    return 1;
}

void Rilascia() {
    for (int k = 0; k < N_SEGNALI; ++k) signal(SEGNALI[k], gestori_prima[k]);
    terminale = -1;
}

// One line typed on the terminal taken, without echo. The modes change
// before the prompt shows, so nothing typed after it is echoed or lost.
int LeggiMuta(std::string &riga) {
    modi_muti = modi_prima;
    modi_muti.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
    modi_muti.c_lflag |= ICANON;
    modi_cambiati = 1;
    tcsetattr(terminale, TCSAFLUSH, &modi_muti);
    Scrivi("Parola d'ordine: ");
    int letta = LeggiRiga(terminale, riga);
    tcsetattr(terminale, TCSAFLUSH, &modi_prima);
    modi_cambiati = 0;
    Scrivi("\n");
    return letta;
}

}  // namespace

int LeggiParola(int fd, std::string &riga) {
    // A descriptor that is a terminal is read as the prompt reads, once.
    int muta = Prendi(fd);
    errno = 0;
    int letta = muta ? LeggiMuta(riga) : LeggiRiga(fd, riga);
    int e = errno;
    if (muta) Rilascia();
    errno = e;
    return letta;
}

int ChiediPassword(int fd) {
    std::string riga;
    if (fd >= 0) {
        int letta = LeggiParola(fd, riga);
        int e = errno;
        if (!letta) {
            fprintf(stderr, "karnelio: nessuna parola d'ordine dal descrittore %d%s%s\n", fd, e ? ": " : "",
                    e ? strerror(e) : "");
            return 0;
        }
        if (Giusta(riga)) return 1;
        fprintf(stderr, "karnelio: parola d'ordine errata\n");
        return 0;
    }
    int h = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (h < 0 || !Prendi(h)) {
        if (h >= 0) close(h);
        fprintf(stderr, "karnelio: nessun terminale per chiedere la parola d'ordine (usa --password-fd=N)\n");
        return 0;
    }
    int ok = 0;
    for (int tentativo = 0; tentativo < 3 && !ok; ++tentativo) {
        if (!LeggiMuta(riga)) break;
        ok = Giusta(riga);
        if (!ok && tentativo < 2) Scrivi("Parola d'ordine errata, riprova.\n");
    }
    Rilascia();
    close(h);
    if (!ok) fprintf(stderr, "karnelio: accesso negato\n");
    return ok;
}
