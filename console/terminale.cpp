// The ncursesw presenter. All terminal set-up and restore is here, so that
// every way out (normal end, termination signal, fatal signal, exit) gives
// the terminal back through the same few steps.
#include "console/terminale.h"

#include <curses.h>
#include <langinfo.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

#include "console/cp437.h"
#include "console/mappe.h"

namespace {

volatile sig_atomic_t attivo = 0;      // curses owns the terminal
volatile sig_atomic_t segnale = 0;     // SIGTERM / SIGHUP / SIGINT received
int lasciato = -1;                     // the exit status asked for from the size notice
SCREEN *schermo_nc = nullptr;
termios salvato{};
bool salvato_ok = false;

// What a fatal-signal handler writes to give the terminal back: the
// terminal's own strings for leaving the alternate screen, showing the
// cursor, plain attributes and normal keypad, taken while all was well.
char ripristino[256];
size_t ripristino_lun = 0;

const int TERMINAZIONE[] = {SIGTERM, SIGHUP, SIGINT};
const int FATALI[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGQUIT};
struct sigaction prima_term[std::size(TERMINAZIONE)], prima_fatali[std::size(FATALI)];

// 256: fixed xterm colours of the VGA palette; 16 / 8: the ANSI colours;
// 0: no colour at all.
int colori = 0;
short coppie[16 * 8];                  // colour pair of each foreground/background, 0: not made yet
int prossima_coppia = 1;

Cella ultimo[RIGHE][COLONNE];
int ultimo_col = 1, ultimo_riga = 1;
bool piccolo = false;                  // the notice stands in for the screen
// Most terminals open at 80 x 24: the last row, which holds only the footer,
// is then left out rather than the whole screen.
constexpr int RIGHE_MINIME = RIGHE - 1;
int righe_mostrate = RIGHE;

// A key read while the rest of an escape sequence was awaited: it belongs
// to no sequence and is the next key.
bool in_sospeso = false;
int sospeso_r = 0;
wint_t sospeso_w = 0;
// The rest of a sequence arrives in the same write as its Esc; this only
// covers a slow link.
constexpr int ATTESA_SEGUITO_MS = 50;

void Aggiungi(const char *s) {
    if (!s || s == reinterpret_cast<const char *>(-1)) return;
    size_t n = strlen(s);
    if (ripristino_lun + n >= sizeof ripristino) return;
    memcpy(ripristino + ripristino_lun, s, n);
    ripristino_lun += n;
}

void PreparaRipristino() {
    ripristino_lun = 0;
    Aggiungi(tigetstr("sgr0"));
    Aggiungi(tigetstr("cnorm"));
    Aggiungi(tigetstr("rmkx"));
    Aggiungi(tigetstr("rmcup"));
}

void AllaTerminazione(int sig) { segnale = sig; }

// Async-signal-safe only: the saved modes back, the reset strings out, then
// the signal's own default action.
void AllaFine(int sig) {
    if (attivo) {
        attivo = 0;
        if (salvato_ok) tcsetattr(STDIN_FILENO, TCSANOW, &salvato);
        ssize_t r = write(STDOUT_FILENO, ripristino, ripristino_lun);
        (void)r;
    }
    signal(sig, SIG_DFL);
    raise(sig);
}

void Installa() {
    struct sigaction sa {};
    sigemptyset(&sa.sa_mask);
    sa.sa_handler = AllaTerminazione;
    for (size_t i = 0; i < std::size(TERMINAZIONE); ++i) sigaction(TERMINAZIONE[i], &sa, &prima_term[i]);
    sa.sa_handler = AllaFine;
    sa.sa_flags = SA_RESETHAND | SA_NODEFER;
    for (size_t i = 0; i < std::size(FATALI); ++i) sigaction(FATALI[i], &sa, &prima_fatali[i]);
}

void Disinstalla() {
    for (size_t i = 0; i < std::size(TERMINAZIONE); ++i) sigaction(TERMINAZIONE[i], &prima_term[i], nullptr);
    for (size_t i = 0; i < std::size(FATALI); ++i) sigaction(FATALI[i], &prima_fatali[i], nullptr);
}

// The glyphs are Unicode: without a UTF-8 locale ncursesw would print none
// of them. A plain C locale almost always sits on a UTF-8 terminal.
void ScegliLocale() {
    setlocale(LC_ALL, "");
    if (strcmp(nl_langinfo(CODESET), "UTF-8") != 0) setlocale(LC_CTYPE, "C.UTF-8");
}

void ScegliColori() {
    colori = 0;
    for (short &c : coppie) c = 0;
    prossima_coppia = 1;
    if (!has_colors() || start_color() != OK) return;
    if (COLORS >= 256) colori = 256;
    else if (COLORS >= 16) colori = 16;
    else if (COLORS >= 8) colori = 8;
}

// Attributes and colour pair of a PC attribute byte. Pairs are made the
// first time a combination is shown: a screen uses a handful, and some
// terminals offer no more than 64.
void Aspetto(uint8_t attr, attr_t &a, short &coppia) {
    int fg = attr & 15, bg = attr >> 4 & 7;
    a = (attr & 0x80) ? A_BLINK : A_NORMAL;
    coppia = 0;
    if (colori == 0) {
        if (bg != 0) a |= A_REVERSE;
        if (fg & 8) a |= A_BOLD;
        return;
    }
    if (colori == 8) {
        if (fg & 8) a |= A_BOLD;
        fg &= 7;
    }
    short &c = coppie[fg + 16 * bg];
    if (c == 0 && prossima_coppia < COLOR_PAIRS) {
        int cfg = colori == 256 ? Colore256(fg) : ColoreAnsi(fg);
        int cbg = colori == 256 ? Colore256(bg) : ColoreAnsi(bg);
        c = static_cast<short>(prossima_coppia++);
        init_pair(c, static_cast<short>(cfg), static_cast<short>(cbg));
    }
    coppia = c;
}

void Centrata(int y, const char *testo) {
    int lun = static_cast<int>(strlen(testo));
    mvaddstr(y, COLS > lun ? (COLS - lun) / 2 : 0, testo);
}

void AvvisoTroppoPiccolo() {
    char misura[64];
    snprintf(misura, sizeof misura, "%d x %d minimo, ora %d x %d", COLONNE, RIGHE_MINIME, COLS, LINES);
    int y = LINES > 1 ? (LINES - 1) / 2 : 0;
    Centrata(y, misura);
    if (y + 1 < LINES) Centrata(y + 1, "[Esc] esci");
    curs_set(0);
}

// The background that erase() leaves: black round the screen, as a PC text
// screen sits in its monitor; the terminal's own colours under the notice.
void Sfondo(bool nero) {
    attr_t a = A_NORMAL;
    short coppia = 0;
    if (nero) Aspetto(0x00, a, coppia);
    cchar_t c;
    setcchar(&c, L" ", a, coppia, nullptr);
    bkgrndset(&c);
}

// The 80 x 25 screen centred, an odd spare column or row going right or down;
// on 24 rows, without its footer row.
void DisegnaTutto() {
    piccolo = LINES < RIGHE_MINIME || COLS < COLONNE;
    Sfondo(!piccolo);
    erase();
    if (piccolo) {
        AvvisoTroppoPiccolo();
        return;
    }
    righe_mostrate = LINES < RIGHE ? RIGHE_MINIME : RIGHE;
    int sx = (COLS - COLONNE) / 2, sy = (LINES - righe_mostrate) / 2;
    for (int y = 0; y < righe_mostrate; ++y)
        for (int x = 0; x < COLONNE; ++x) {
            attr_t a;
            short coppia;
            Aspetto(ultimo[y][x].attr, a, coppia);
            wchar_t glifo[2] = {static_cast<wchar_t>(cp437::GLIFI[ultimo[y][x].car]), 0};
            cchar_t c;
            setcchar(&c, glifo, a, coppia, nullptr);
            mvadd_wch(sy + y, sx + x, &c);
        }
    move(sy + (ultimo_riga < righe_mostrate ? ultimo_riga : righe_mostrate) - 1, sx + ultimo_col - 1);
    curs_set(1);
}

// One key from ncurses, or the one put aside while a sequence was read.
int Leggi(wint_t &w) {
    if (in_sospeso) {
        in_sospeso = false;
        w = sospeso_w;
        return sospeso_r;
    }
    return get_wch(&w);
}

// After an Esc that ncurses handed over alone: the rest of an escape sequence
// its terminal description does not know, read whole so that none of it is
// taken for keys of its own. Nothing after it: the Esc key.
int DopoEsc() {
    std::u32string seguito;
    while (!SequenzaCompleta(seguito)) {
        timeout(seguito.empty() ? 0 : ATTESA_SEGUITO_MS);
        wint_t w;
        int r = get_wch(&w);
        if (r == ERR) break;
        // A key of the description, or a second Esc: no part of this sequence.
        if (r == KEY_CODE_YES || (seguito.empty() && w == 27)) {
            in_sospeso = true;
            sospeso_r = r, sospeso_w = w;
            break;
        }
        seguito += static_cast<char32_t>(w);
    }
    return TastoDaSequenza(seguito);
}

// A terminal gone without a hang-up signal would make every read fail at
// once; it is treated as the hang-up it is.
void ControllaTerminale() {
    termios t;
    if (tcgetattr(STDIN_FILENO, &t) != 0) segnale = SIGHUP;
}

}  // namespace

bool TerminaleAvvia() {
    if (attivo) return true;
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) return false;
    ScegliLocale();
    salvato_ok = tcgetattr(STDIN_FILENO, &salvato) == 0;
    // Installed before ncurses starts, so that it keeps its hands off them.
    Installa();
    schermo_nc = newterm(nullptr, stdout, stdin);
    if (!schermo_nc) {
        Disinstalla();
        return false;
    }
    set_term(schermo_nc);
    raw();
    noecho();
    nonl();
    keypad(stdscr, TRUE);
    set_escdelay(25);
    ScegliColori();
    PreparaRipristino();
    for (auto &riga : ultimo)
        for (auto &c : riga) c = {' ', 0x07};
    attivo = 1;
    static bool registrato = false;
    if (!registrato) atexit(TerminaleChiudi);
    registrato = true;
    return true;
}

void TerminaleChiudi() {
    if (!attivo) return;
    attivo = 0;
    endwin();
    if (salvato_ok) tcsetattr(STDIN_FILENO, TCSANOW, &salvato);
    delscreen(schermo_nc);
    schermo_nc = nullptr;
    Disinstalla();
}

void TerminaleMostra(const Cella schermo[RIGHE][COLONNE], int cursore_col, int cursore_riga) {
    if (!attivo) return;
    memcpy(ultimo, schermo, sizeof ultimo);
    ultimo_col = cursore_col, ultimo_riga = cursore_riga;
    DisegnaTutto();
    refresh();
}

int TerminaleTasto(int attesa_ms) {
    if (!attivo) return -1;
    using orologio = std::chrono::steady_clock;
    auto fine = orologio::now() + std::chrono::milliseconds(attesa_ms);
    for (;;) {
        auto resta = std::chrono::duration_cast<std::chrono::milliseconds>(fine - orologio::now()).count();
        timeout(resta > 0 ? static_cast<int>(resta) : 0);
        wint_t w;
        int r = Leggi(w);
        if (r == ERR) {
            ControllaTerminale();
            return -1;
        }
        if (r == KEY_CODE_YES && w == KEY_RESIZE) {
            DisegnaTutto();
            refresh();
            continue;
        }
        int k = r == OK && w == 27 ? DopoEsc() : TastoDaTerminale(r == KEY_CODE_YES, w);
        // Keys typed while the screen cannot be seen would act blindly; only
        // the way out is taken there.
        if (piccolo && (k == 27 || k == 3)) {
            lasciato = k == 27 ? 0 : 128 + SIGINT;
            return -1;
        }
        if (k >= 0 && !piccolo) return k;
        if (resta <= 0) return -1;
    }
}

void TerminaleCampanello() {
    if (attivo) beep();
}

int TerminaleSegnale() { return segnale; }

int TerminaleLasciato() { return lasciato; }
