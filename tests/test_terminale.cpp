// The terminal presenter: its pure mappings, then the console layer on a real
// 80 x 25 terminal (tmux) through the small program tests/terminale/.
#define NCURSES_NOMACROS
#include <curses.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <clocale>
#include <cwchar>
#include <string>

#include "console/cp437.h"
#include "console/mappe.h"
#include "tmux.h"

TEST(Mappe, EveryCp437ByteHasAOneColumnGlyph) {
    std::string prima = setlocale(LC_CTYPE, nullptr);
    ASSERT_NE(setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
    for (int b = 0; b < 256; ++b)
        EXPECT_EQ(wcwidth(static_cast<wchar_t>(cp437::GLIFI[b])), 1) << "byte " << b;
    setlocale(LC_CTYPE, prima.c_str());
    EXPECT_EQ(cp437::GLIFI[0x00], U' ');
    EXPECT_EQ(cp437::GLIFI[0xFF], U' ');
    EXPECT_EQ(cp437::GLIFI[0xC9], U'╔');
    EXPECT_EQ(cp437::GLIFI[0xB0], U'░');
    EXPECT_EQ(cp437::GLIFI[0x10], U'►');
    EXPECT_EQ(cp437::GLIFI[0x97], U'ù');
}

TEST(Mappe, TerminalKeysBecomePcKeys) {
    struct {
        int codice;
        uint32_t valore;
        int pc;
    } casi[] = {
        {1, KEY_F(1), 0x3B00},     {1, KEY_F(10), 0x4400},   {1, KEY_F(11), TASTO_INERTE},
        {1, KEY_F(12), TASTO_INERTE}, {1, KEY_UP, 0x4800},   {1, KEY_LEFT, 0x4B00},
        {1, KEY_RIGHT, 0x4D00},    {1, KEY_DOWN, 0x5000},    {1, KEY_HOME, TASTO_INERTE},
        {1, KEY_END, TASTO_INERTE}, {1, KEY_PPAGE, TASTO_INERTE}, {1, KEY_NPAGE, TASTO_INERTE},
        {1, KEY_IC, TASTO_INERTE}, {1, KEY_DC, TASTO_INERTE}, {1, KEY_ENTER, 13},
        {1, KEY_BACKSPACE, 8},     {0, 13, 13},              {0, 10, 13},
        {0, 8, 8},                 {0, 127, 8},              {0, 27, 27},
        {0, 3, 3},                 {0, 'a', 'a'},            {0, ' ', ' '},
        {0, '~', '~'},             {0, U'é', 0x82},          {0, U'à', 0x85},
        {0, U'ù', 0x97},           {0, U'Ç', 0x80},          {0, U'ß', 0xE1},
        {0, U'€', -1},             {0, U'☺', -1},            {0, U'⌂', -1},
        {0, 0, -1},                {0, 0xA0, -1},            {1, KEY_MOUSE, -1},
        {1, KEY_RESIZE, -1},       {1, KEY_F(13), TASTO_INERTE},
    };
    for (auto c : casi)
        EXPECT_EQ(TastoDaTerminale(c.codice, c.valore), c.pc) << c.codice << " " << c.valore;
}

TEST(Mappe, PcColoursInTerminalOrder) {
    const int ansi[16] = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};
    // Nearest fixed xterm colours of the VGA shades (cube levels 0/95/135/175/215/255, grey ramp).
    const int xterm[16] = {16, 19, 34, 37, 124, 127, 130, 248, 240, 63, 83, 87, 203, 207, 227, 231};
    for (int c = 0; c < 16; ++c) {
        EXPECT_EQ(ColoreAnsi(c), ansi[c]) << c;
        EXPECT_EQ(Colore256(c), xterm[c]) << c;
    }
}

namespace {

// Runs the test program in a shell that reports its exit status and whether
// the terminal modes came back exactly as they were, then keeps the pane
// alive (a dead pane's notice would scroll the screen and hide the cursor).
std::string Comando(const std::string &programma) {
    return "ulimit -c 0; s=$(stty -g); " + programma +
           "; echo FINE $?; [ \"$(stty -g)\" = \"$s\" ] && echo MODI-RIPRISTINATI; exec sleep 600";
}
const std::string PROGRAMMA = KARNELIO_PROVA_TERMINALE;

// The escape sequences written just before the first cell showing testo.
std::string ColoriPrima(const std::string &schermo, const std::string &testo) {
    size_t p = schermo.find(testo);
    if (p == std::string::npos) return "(" + testo + " non trovato)";
    size_t inizio = p;
    while (inizio > 0 && schermo[inizio - 1] == 'm') {
        size_t esc = schermo.rfind('\033', inizio - 1);
        if (esc == std::string::npos || schermo.compare(esc, 2, "\033[") != 0) break;
        inizio = esc;
    }
    return schermo.substr(inizio, p - inizio);
}

std::string Riga(const std::string &schermo, int n) {
    size_t p = 0;
    for (int i = 1; i < n && p != std::string::npos; ++i) p = schermo.find('\n', p) + 1;
    return schermo.substr(p, schermo.find('\n', p) - p);
}

std::string Ripeti(const std::string &s, int n) {
    std::string r;
    for (int i = 0; i < n; ++i) r += s;
    return r;
}

}  // namespace

TEST(Terminale, DrawsGlyphsColoursAndCursor) {
    tmux::Tmux t(Comando(PROGRAMMA));
    ASSERT_TRUE(t.Avviato());
    ASSERT_TRUE(t.Attendi("╔═"));
    std::string s = t.Schermo();
    EXPECT_EQ(Riga(s, 1), "╔" + Ripeti("═", 78) + "╗");
    EXPECT_EQ(Riga(s, 2), "║" + std::string(78, ' ') + "║");
    EXPECT_EQ(Riga(s, 24), "╚" + Ripeti("═", 78) + "╝");
    EXPECT_EQ(Riga(s, 3).rfind("║ Menù àèéìòù ░▒▓█ ", 0), 0u) << Riga(s, 3);
    EXPECT_EQ(t.Formato("#{alternate_on} #{cursor_flag} #{cursor_x},#{cursor_y}"), "1 1 2,6");

    std::string e = t.SchermoColori();
    std::string cornice = ColoriPrima(e, "╔");
    EXPECT_NE(cornice.find("\033[38;5;231m"), std::string::npos) << cornice;  // white
    EXPECT_NE(cornice.find("\033[48;5;19m"), std::string::npos) << cornice;   // on VGA blue
    std::string rosso = ColoriPrima(e, "ROSSO");
    EXPECT_NE(rosso.find("\033[38;5;124m"), std::string::npos) << rosso;
    EXPECT_NE(rosso.find("\033[48;5;37m"), std::string::npos) << rosso;
    std::string lampeggia = ColoriPrima(e, " LAMPEGGIA");
    EXPECT_NE(lampeggia.find("5m"), std::string::npos) << lampeggia;
    EXPECT_NE(lampeggia.find("\033[38;5;227m"), std::string::npos) << lampeggia;
}

// Without a UTF-8 locale ncursesw would print no glyph at all; the terminal
// under a plain C locale is all but always a UTF-8 one.
TEST(Terminale, APlainCLocaleStillShowsTheGlyphs) {
    tmux::Tmux t("LC_ALL=C LANG= " + PROGRAMMA);
    ASSERT_TRUE(t.Avviato());
    ASSERT_TRUE(t.Attendi("╔═")) << t.Schermo();
    EXPECT_NE(t.Schermo().find("║ Menù àèéìòù ░▒▓█ "), std::string::npos);
    t.Scrivi("é");
    EXPECT_TRUE(t.Attendi("TASTO 1: 0082 "));
}

TEST(Terminale, FewerColoursFallBackToTheAnsiOnes) {
    struct {
        const char *term;
        std::vector<std::string> cornice, rosso;
    } casi[] = {
        {"rxvt-unicode", {"\033[38;5;15m", "\033[48;5;4m"}, {"\033[38;5;1m", "\033[48;5;6m"}},  // 88 colours
        {"screen", {"\033[1m", "\033[37m", "\033[44m"}, {"\033[31m", "\033[46m"}},             // 8, bold for bright
        {"xterm-mono", {"1;7m"}, {"7m"}},                                                    // none: reverse, bold
    };
    for (auto &c : casi) {
        tmux::Tmux t(PROGRAMMA, 80, 25, c.term);
        ASSERT_TRUE(t.Avviato());
        ASSERT_TRUE(t.Attendi("ROSSO")) << c.term;
        std::string e = t.SchermoColori();
        std::string cornice = ColoriPrima(e, "╔"), rosso = ColoriPrima(e, "ROSSO");
        for (auto &q : c.cornice) EXPECT_NE(cornice.find(q), std::string::npos) << c.term << cornice;
        for (auto &q : c.rosso) EXPECT_NE(rosso.find(q), std::string::npos) << c.term << rosso;
        EXPECT_EQ(rosso.find("\033[1m"), std::string::npos) << c.term << rosso;
    }
}

TEST(Terminale, KeysArriveAsPcValues) {
    tmux::Tmux t(PROGRAMMA);
    ASSERT_TRUE(t.Avviato());
    ASSERT_TRUE(t.Attendi("╔═"));
    struct {
        const char *tasto;
        bool testo;       // typed as text rather than named
        const char *valore;
    } casi[] = {
        {"F1", false, "3B00"},   {"F10", false, "4400"},  {"F12", false, "FF00"}, {"Up", false, "4800"},
        {"Left", false, "4B00"}, {"Right", false, "4D00"}, {"Down", false, "5000"}, {"Home", false, "FF00"},
        {"End", false, "FF00"},  {"PPage", false, "FF00"}, {"NPage", false, "FF00"}, {"IC", false, "FF00"},
        {"DC", false, "FF00"},   {"BSpace", false, "0008"}, {"C-h", false, "0008"}, {"Enter", false, "000D"},
        {"C-j", false, "000D"},  {"Escape", false, "001B"}, {"C-c", false, "0003"}, {"é", true, "0082"},
        {"€", true, "(none)"},   {"ù", true, "0097"},      {"a", true, "0061"},
    };
    int n = 0;
    for (auto &c : casi) {
        if (c.testo) t.Scrivi(c.tasto);
        else t.Tasti({c.tasto});
        if (std::string(c.valore) == "(none)") continue;  // dropped: the next key takes its number
        std::string atteso = "TASTO " + std::to_string(++n) + ": " + c.valore + " ";
        EXPECT_TRUE(t.Attendi(atteso)) << c.tasto << "\n" << t.Schermo();
    }
}

TEST(Terminale, TooSmallShowsANoticeUntilLargeEnough) {
    tmux::Tmux t(PROGRAMMA, 60, 20);
    ASSERT_TRUE(t.Avviato());
    ASSERT_TRUE(t.Attendi("80 x 24 minimo, ora 60 x 20"));
    EXPECT_EQ(t.Schermo().find("═"), std::string::npos);
    t.Ridimensiona(80, 25);
    ASSERT_TRUE(t.Attendi("╔═"));
    EXPECT_EQ(t.Schermo().find("minimo"), std::string::npos);
    t.Tasti({"F2"});
    ASSERT_TRUE(t.Attendi("TASTO 1: 3C00"));
    t.Ridimensiona(79, 25);
    ASSERT_TRUE(t.Attendi("80 x 24 minimo, ora 79 x 25"));
    t.Tasti({"F3"});                       // typed blind: not taken
    t.Ridimensiona(100, 30);
    ASSERT_TRUE(t.Attendi("TASTO 1: 3C00"));
    EXPECT_EQ(t.Formato("#{cursor_x},#{cursor_y}"), "12,8");   // centred: 10 columns and 2 rows in
    t.Tasti({"F4"});                       // neither the resizes nor F3 were keys
    EXPECT_TRUE(t.Attendi("TASTO 2: 3E00")) << t.Schermo();
}

TEST(Terminale, EveryEndingGivesTheTerminalBack) {
    struct {
        int segnale;      // 0: the program's own end on "q"
        int stato;
    } casi[] = {{0, 0}, {SIGTERM, 128 + SIGTERM}, {SIGHUP, 128 + SIGHUP}, {SIGINT, 128 + SIGINT},
                {SIGABRT, 128 + SIGABRT}, {SIGSEGV, 128 + SIGSEGV}};
    for (auto c : casi) {
        tmux::Tmux t(Comando(PROGRAMMA));
        ASSERT_TRUE(t.Avviato());
        ASSERT_TRUE(t.Attendi("╔═"));
        EXPECT_EQ(t.Formato("#{alternate_on}"), "1");
        if (c.segnale) {
            pid_t figlio = tmux::Figlio(t.Processo());
            ASSERT_GT(figlio, 0);
            kill(figlio, c.segnale);
        } else {
            t.Scrivi("q");
        }
        std::string fine = "FINE " + std::to_string(c.stato);
        ASSERT_TRUE(t.Attendi(fine)) << c.segnale << "\n" << t.Schermo();
        EXPECT_TRUE(t.Attendi("MODI-RIPRISTINATI")) << c.segnale << "\n" << t.Schermo();
        std::string s = t.Schermo();
        EXPECT_EQ(s.find("═"), std::string::npos) << c.segnale << "\n" << s;  // back on the normal screen
        EXPECT_EQ(t.Formato("#{alternate_on} #{cursor_flag}"), "0 1") << c.segnale;
    }
}

// A terminal that goes away without a hang-up signal reaching the program
// (it is in a session of its own) makes every read fail at once: the
// program must end rather than spin.
TEST(Terminale, AVanishedTerminalEndsTheProgram) {
    pid_t programma = 0;
    {
        tmux::Tmux t("setsid " + PROGRAMMA + "; exec sleep 600");
        ASSERT_TRUE(t.Avviato());
        ASSERT_TRUE(t.Attendi("╔═"));
        programma = tmux::Figlio(t.Processo());
        ASSERT_GT(programma, 0);
    }  // the server goes, and the terminal with it
    auto finito = [programma] {
        std::ifstream f("/proc/" + std::to_string(programma) + "/stat");
        std::string pid, nome, stato;
        return !(f >> pid >> nome >> stato) || stato == "Z";
    };
    for (int i = 0; i < 250 && !finito(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(finito());
    if (!finito()) kill(programma, SIGKILL);
}
