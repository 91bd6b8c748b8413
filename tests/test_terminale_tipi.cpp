// The terminals people have: the 80 x 24 default, the notice below it that
// Esc leaves, and the key sequences of every common terminal type, read
// whole. Real terminals (tmux) under several TERM values.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "console/gui.h"
#include "console/mappe.h"
#include "sessione.h"
#include "tmux.h"

using namespace e2e;

namespace {

const char *const TIPI[] = {"xterm-256color", "screen", "tmux-256color", "linux", "vt100"};

// A key as a test sends it: a tmux key name, or raw bytes in hex (send-keys -H).
struct Invio {
    const char *nome;
    const char *esadecimale = nullptr;   // null: nome is a tmux key name
};

void Invia(const tmux::Tmux &t, const Invio &i) {
    if (!i.esadecimale) {
        t.Tasti({i.nome});
        return;
    }
    std::vector<std::string> a = {"send-keys", "-t", "s", "-H"};
    std::string h = i.esadecimale;
    for (size_t k = 0; k + 1 < h.size(); k += 2) a.push_back(h.substr(k, 2));
    t.Comando(a);
}

}  // namespace

TEST(Mappe, EscapeSequencesAreReadWhole) {
    struct {
        std::u32string seguito;
        bool completa;
        int tasto;
    } casi[] = {
        {U"", false, 27},              // nothing after the Esc: the Esc key
        {U"[", false, TASTO_INERTE},   {U"[1", false, TASTO_INERTE},  {U"[1;", false, TASTO_INERTE},
        {U"[11~", true, 0x3B00},       {U"[12~", true, 0x3C00},       {U"[13~", true, 0x3D00},
        {U"[14~", true, 0x3E00},       {U"[15~", true, 0x3F00},       {U"[17~", true, 0x4000},
        {U"[21~", true, 0x4400},       {U"[16~", true, TASTO_INERTE}, {U"[23~", true, TASTO_INERTE},
        {U"[[", false, TASTO_INERTE},  {U"[[A", true, 0x3B00},        {U"[[E", true, 0x3F00},
        {U"[[F", true, TASTO_INERTE},  {U"OP", true, 0x3B00},         {U"OS", true, 0x3E00},
        {U"OA", true, 0x4800},         {U"OD", true, 0x4B00},         {U"[A", true, 0x4800},
        {U"[B", true, 0x5000},         {U"[C", true, 0x4D00},         {U"[D", true, 0x4B00},
        {U"O", false, TASTO_INERTE},   {U"OH", true, TASTO_INERTE},   {U"O2P", true, TASTO_INERTE},
        {U"[1~", true, TASTO_INERTE},  {U"[4~", true, TASTO_INERTE},  {U"[2~", true, TASTO_INERTE},
        {U"[5~", true, TASTO_INERTE},  {U"[H", true, TASTO_INERTE},   {U"[F", true, TASTO_INERTE},
        {U"[1;5H", true, TASTO_INERTE}, {U"[15;2~", true, TASTO_INERTE}, {U"[1;2A", true, TASTO_INERTE},
        {U"[200~", true, TASTO_INERTE}, {U"x", true, TASTO_INERTE},   {U"é", true, TASTO_INERTE},
        {U"[" + std::u32string(40, U'1'), true, TASTO_INERTE},
    };
    for (auto &c : casi) {
        std::string nome(c.seguito.begin(), c.seguito.end());
        // A sequence cut short is still complete at the ceiling, however it goes on.
        bool attesa = c.completa || c.seguito.size() >= 32;
        EXPECT_EQ(SequenzaCompleta(c.seguito), attesa) << nome;
        EXPECT_EQ(TastoDaSequenza(c.seguito), c.tasto) << nome;
    }
}

class TipoDiTerminale : public ::testing::TestWithParam<const char *> {};

// Every key reaches the program as one PC value, the same on every terminal
// type: the sequences a terminal type does not describe are read whole,
// never as an Esc followed by letters.
TEST_P(TipoDiTerminale, EveryKeyIsOneValue) {
    const char *tipo = GetParam();
    tmux::Tmux t(KARNELIO_PROVA_TERMINALE, 80, 25, tipo);
    ASSERT_TRUE(t.Avviato());
    ASSERT_TRUE(t.Attendi("╔═"));
    struct {
        Invio invio;
        const char *valore;
    } casi[] = {
        {{"Home"}, "FF00"},    {{"End"}, "FF00"},      {{"IC"}, "FF00"},     {{"DC"}, "FF00"},
        {{"PPage"}, "FF00"},   {{"NPage"}, "FF00"},    {{"M-x"}, "FF00"},    {{"F11"}, "FF00"},
        {{"F12"}, "FF00"},     {{"F1"}, "3B00"},       {{"F2"}, "3C00"},     {{"F3"}, "3D00"},
        {{"F4"}, "3E00"},      {{"F5"}, "3F00"},       {{"F6"}, "4000"},     {{"F10"}, "4400"},
        {{"Up"}, "4800"},      {{"Left"}, "4B00"},     {{"Escape"}, "001B"}, {{"a"}, "0061"},
        // The F-keys of other terminal types, typed as their bytes.
        {{"xterm F1", "1b4f50"}, "3B00"},     {{"xterm F4", "1b4f53"}, "3E00"},
        {{"vt220 F1", "1b5b31317e"}, "3B00"}, {{"vt220 F5", "1b5b31357e"}, "3F00"},
        {{"linux F1", "1b5b5b41"}, "3B00"},   {{"linux F5", "1b5b5b45"}, "3F00"},
        {{"Shift+F5", "1b5b31353b327e"}, "FF00"}, {{"Ctrl+Home", "1b5b313b3548"}, "FF00"},
        {{"CSI Up", "1b5b41"}, "4800"},       {{"Alt+é", "1bc3a9"}, "FF00"},
    };
    int n = 0;
    for (auto &c : casi) {
        Invia(t, c.invio);
        std::string atteso = "TASTO " + std::to_string(++n) + ": " + c.valore + " ";
        ASSERT_TRUE(t.Attendi(atteso)) << tipo << ", " << c.invio.nome << "\n" << t.Schermo();
    }
    // Two Esc keys in one write are two keys, and nothing more.
    Invia(t, {"Esc Esc", "1b1b"});
    n += 2;
    EXPECT_TRUE(t.Attendi("TASTO " + std::to_string(n) + ": 001B ")) << tipo << "\n" << t.Schermo();
    t.Tasti({"F2"});
    EXPECT_TRUE(t.Attendi("TASTO " + std::to_string(++n) + ": 3C00 ")) << tipo << "\n" << t.Schermo();
}

// The program itself: in the menu the keys without a use do nothing (no
// question to leave), F1 to F5 open their screens; in a field they add no
// letter and leave no edit.
TEST_P(TipoDiTerminale, KeysWithoutAUseDoNothingAndF1ToF5Work) {
    const char *tipo = GetParam();
    const std::vector<std::string> inerti = {"Home", "End", "IC", "PPage", "NPage", "M-x", "F11"};
    // The terminal type as the program sees it in its environment.
    Sessione s(1, "TERM=" + std::string(tipo) + " " + PROGRAMMA);
    ASSERT_TRUE(s.Avviata());
    s.Deponi("KARNELIO.DAT", Elenco(3));
    s.Via();
    ASSERT_TRUE(s.Accedi(PAROLA));
    for (const std::string &k : inerti) {
        s.Tasti({k});
        s.Tasti({"F5"});
        ASSERT_TRUE(s.Vede("*** Informazioni ***")) << tipo << ", " << k;
        EXPECT_FALSE(s.Mostra("Vuoi uscire veramente")) << tipo << ", " << k;
        s.Tasti({"Escape"});
        ASSERT_TRUE(s.Vede("*** Menù Principale ***")) << tipo << ", " << k;
    }
    struct {
        const char *tasto, *titolo;
    } schermi[] = {{"F2", "*** Visualizzazione Dati ***"}, {"F3", "*** Ricerca/Cancella Dati ***"},
                   {"F4", "*** Opzioni ***"}, {"F5", "*** Informazioni ***"}};
    for (auto &c : schermi) {
        s.Tasti({c.tasto});
        ASSERT_TRUE(s.Vede(c.titolo)) << tipo << ", " << c.tasto;
        s.Tasti({std::string(c.tasto) == "F2" ? "t" : "Escape"});
        if (std::string(c.tasto) == "F3") {
            ASSERT_TRUE(s.Vede(" Vuoi tornare al menù ? [S]i [N]o")) << tipo;
            s.Scrivi("s");
        }
        ASSERT_TRUE(s.Vede("*** Menù Principale ***")) << tipo << ", " << c.tasto;
    }
    s.Tasti({"F1"});
    ASSERT_TRUE(s.Vede("*** Inserimento Dati ***")) << tipo;
    s.Scrivi("a");
    ASSERT_TRUE(s.Vede("[a_")) << tipo;
    for (const std::string &k : inerti) s.Tasti({k});
    // The function keys too: refused in a field, none an Esc.
    s.Tasti({"F1", "F2", "F3", "F4", "F5"});
    s.Scrivi("b");
    ASSERT_TRUE(s.Vede("[ab_")) << tipo;
    EXPECT_FALSE(s.Mostra("Vuoi tornare al menù")) << tipo;
    ASSERT_TRUE(s.EscSi(" Vuoi tornare al menù ? [S]i [N]o"));
    ASSERT_TRUE(s.EsciConBackup());
    EXPECT_EQ(s.Leggi("KARNELIO.DAT"), Elenco(3));
}

INSTANTIATE_TEST_SUITE_P(Tipi, TipoDiTerminale, ::testing::ValuesIn(TIPI),
                         [](const ::testing::TestParamInfo<const char *> &i) {
                             std::string n;
                             for (const char *p = i.param; *p; ++p) n += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return n;
                         });

// Most terminals open at 80 x 24: the screen without its footer row, every
// screen and key as at 25 rows; the same cells once the terminal grows.
TEST(Terminale24, TheDefault80x24ShowsAllButTheFooter) {
    Sessione s(1, PROGRAMMA, 80, 24);
    ASSERT_TRUE(s.Avviata());
    s.Deponi("KARNELIO.DAT", Elenco(15));
    s.Via();
    ASSERT_TRUE(s.Vede("Inserisci parola d'ordine: [________________]"));
    EXPECT_EQ(s.Formato("#{cursor_flag} #{cursor_x},#{cursor_y}"), "1 45,11");   // as at 25 rows
    ASSERT_TRUE(s.Accedi(PAROLA));
    EXPECT_EQ(s.Riga(1).rfind("          ╔", 0), 0u) << s.Schermo();
    EXPECT_NE(s.Riga(23).find("■ Premi [F1 F2 F3 F4 F5 F6] per scegliere o [Esc] per uscire."), std::string::npos);
    EXPECT_EQ(s.Schermo().find("Progetto Karnelio"), std::string::npos);
    s.Tasti({"F1"});
    ASSERT_TRUE(s.Vede("*** Inserimento Dati ***"));
    ASSERT_TRUE(s.Record("Aaron", "Zoe", "0612"));
    ASSERT_TRUE(s.EscSi(" Vuoi tornare al menù ? [S]i [N]o"));
    s.Tasti({"F2"});
    ASSERT_TRUE(s.Vede("[ Pagina: 1 ]"));
    ASSERT_TRUE(s.Vede("[AARON"));
    s.Tasti({"Down", "Down"});
    ASSERT_TRUE(s.Finche([&] { return s.Riga(9).rfind("[COGNOME000002", 0) == 0; }, "the mark on the third row"));
    const tmux::Celle a24 = s.Griglia(80, 24);
    const std::string cursore = s.Formato("#{cursor_x},#{cursor_y}");

    s.Ridimensiona(80, 25);
    ASSERT_TRUE(s.Vede("V.DEMO   Progetto Karnelio 2026"));
    const tmux::Celle a25 = s.Griglia(80, 25);
    for (int r = 0; r < 24; ++r)
        for (int c = 0; c < 80; ++c) {
            const tmux::Cella &x = a24[r][c], &y = a25[r][c];
            ASSERT_TRUE(x.glifo == y.glifo && x.fg == y.fg && x.bg == y.bg)
                << "cell " << c + 1 << "," << r + 1 << ": '" << x.glifo << "' at 24 rows, '" << y.glifo << "' at 25";
        }
    EXPECT_EQ(s.Formato("#{cursor_x},#{cursor_y}"), cursore);

    s.Ridimensiona(80, 24);
    ASSERT_TRUE(s.Finche([&] { return !s.Mostra("Progetto Karnelio"); }, "the footer gone again"));
    s.Tasti({"Enter"});
    ASSERT_TRUE(s.Vede("*** Visualizzazione Dati ***"));
    ASSERT_TRUE(s.Vede("[COGNOME000002"));
    s.Scrivi("t");
    ASSERT_TRUE(s.Vede("[ Pagina: 1 ]"));
    s.Scrivi("t");
    ASSERT_TRUE(s.EsciConBackup());
    EXPECT_TRUE(TerminaleRestituito(s));
    EXPECT_EQ(s.Leggi("KARNELIO.DAT"), Byte("AARON", "ZOE", "0612") + Elenco(15));
}

// Below 80 x 24 the notice says what is needed and what there is; Esc or
// Ctrl+C leaves from it, the terminal as it was, the files untouched. No
// other key is taken.
TEST(Terminale24, TheNoticeBelowItLeavesWithEscOrCtrlC) {
    struct {
        const char *tasto;
        int stato;
    } casi[] = {{"Escape", 0}, {"C-c", 128 + SIGINT}};
    for (auto c : casi) {
        Sessione s(1, PROGRAMMA, 70, 20);
        ASSERT_TRUE(s.Avviata());
        s.Deponi("KARNELIO.DAT", Elenco(2));
        s.Via();
        ASSERT_TRUE(s.Vede("80 x 24 minimo, ora 70 x 20"));
        EXPECT_TRUE(s.Vede("[Esc] esci"));
        s.Tasti({"F1"});
        s.Scrivi(PAROLA);
        s.Tasti({"Enter"});
        s.Tasti({c.tasto});
        ASSERT_TRUE(s.Vede(Fine(1, c.stato))) << c.tasto;
        EXPECT_TRUE(TerminaleRestituito(s)) << c.tasto;
        EXPECT_EQ(s.Leggi("KARNELIO.DAT"), Elenco(2));
        EXPECT_FALSE(fs::exists(s.File("KARNELIO.BAK")));
    }
}
