// The program as its users meet it: build/karnelio on a real 80 x 25
// terminal (tmux), driven with the keys a user presses, checked on the cells
// the terminal shows and on the files left in its directory.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "archivio.h"
#include "console/cp437.h"
#include "console/gui.h"
#include "console/mappe.h"
#include "sessione.h"
#include "tmux.h"

using namespace e2e;

namespace {

fs::perms Permessi(const fs::path &p) { return fs::status(p).permissions() & fs::perms::all; }

// Where the 80 x 25 screen starts, 0-based, on a terminal of that size.
int Scarto(int terminale, int schermo) { return (terminale - schermo) / 2; }

// A terminal of colonne x righe shows schermo (the same screen captured at
// 80 x 25) centred, glyphs and colours alike, and a blank on black elsewhere.
AssertionResult Centrato(const tmux::Celle &t, const tmux::Celle &schermo, int colonne, int righe) {
    const int sx = Scarto(colonne, 80), sy = Scarto(righe, 25);
    for (int r = 0; r < righe; ++r)
        for (int c = 0; c < colonne; ++c) {
            const tmux::Cella &g = t[r][c];
            bool dentro = c >= sx && c < sx + 80 && r >= sy && r < sy + 25;
            tmux::Cella e;
            if (dentro) e = schermo[r - sy][c - sx];
            else e.bg = Colore256(NERO);
            if (g.glifo != e.glifo || g.bg != e.bg || (dentro && (g.fg != e.fg || g.lampeggio != e.lampeggio)))
                return AssertionFailure() << colonne << " x " << righe << ", cell " << c + 1 << "," << r + 1 << ": '"
                                          << g.glifo << "' " << g.fg << "/" << g.bg << ", wanted '" << e.glifo
                                          << "' " << e.fg << "/" << e.bg;
        }
    return AssertionSuccess();
}

// Waits for the terminal of colonne x righe to show schermo centred; a
// resize reaches the program a moment after tmux has made it.
AssertionResult AttendiCentrato(const Sessione &s, const tmux::Celle &schermo, int colonne, int righe) {
    AssertionResult r = AssertionFailure();
    tmux::Finche([&] { return bool(r = Centrato(s.Griglia(colonne, righe), schermo, colonne, righe)); });
    return r;
}

// The terminal's cells once two captures in a row agree, so that a screen
// still being written is not taken half drawn.
tmux::Celle Fermo(const Sessione &s, int colonne, int righe) {
    std::string prima, ora = s.Colori();
    tmux::Finche([&] {
        prima = ora;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ora = s.Colori();
        return ora == prima;
    });
    return s.Griglia(colonne, righe);
}

// tmux's cursor position moved by the screen's offset on a terminal of colonne x righe.
std::string Spostato(const std::string &cursore, int colonne, int righe) {
    size_t v = cursore.find(',');
    return std::to_string(std::stoi(cursore.substr(0, v)) + Scarto(colonne, 80)) + "," +
           std::to_string(std::stoi(cursore.substr(v + 1)) + Scarto(righe, 25));
}

}  // namespace

// First start, records typed in, browsed, found and deleted, the options,
// the about screen, leaving with and without the backup, and the password
// changed in one run guarding the next.
TEST(E2e, AWholeLifeOfTheAddressBook) {
    Sessione s(3);
    ASSERT_TRUE(s.Avviata());
    s.Via();

    // First start: both files made before the login is shown.
    ASSERT_TRUE(s.Vede("Inserisci parola d'ordine: [________________]"));
    EXPECT_EQ(fs::file_size(s.File("KARNELIO.DAT")), 0u);
    EXPECT_EQ(s.Leggi("KARNELIO.OPT"), OPZIONI(1, PREDEFINITA));
    EXPECT_EQ(Permessi(s.File("KARNELIO.OPT")), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_TRUE(s.Cella(16, 10, "╔", GIALLO, ROSSO));
    EXPECT_TRUE(s.Cella(22, 11, "V", GIALLO, ROSSO));
    EXPECT_EQ(s.Riga(1), "");                        // the rest of the screen cleared
    EXPECT_EQ(s.Formato("#{cursor_flag} #{cursor_x},#{cursor_y}"), "1 45,11");   // on the first underscore
    ASSERT_TRUE(s.Accedi(PAROLA));

    // The menu as the terminal shows it.
    std::string doppia;
    for (int i = 0; i < 58; ++i) doppia += "═";
    EXPECT_EQ(s.Riga(1), "          ╔" + doppia + "╗");
    EXPECT_EQ(s.Riga(2), "          ║                 *** Menù Principale ***                  ║");
    EXPECT_TRUE(s.Cella(11, 1, "╔", BIANCO, BLU));
    EXPECT_TRUE(s.Cella(29, 2, "*", BIANCO, BLU));
    EXPECT_TRUE(s.Cella(1, 1, " ", NERO, GRIGIO));
    EXPECT_TRUE(s.Cella(3, 5, "║", BLU, CIANO));
    EXPECT_TRUE(s.Cella(23, 6, "[", BLU, CIANO));
    EXPECT_TRUE(s.Cella(25, 6, "F", ROSSO, CIANO));
    EXPECT_TRUE(s.Cella(25, 14, "F", ROSSO, CIANO));
    EXPECT_NE(s.Riga(14).find("[ F5 ]          Informazioni"), std::string::npos) << s.Riga(14);
    EXPECT_TRUE(s.Cella(4, 23, "■", GIALLO, BLU));
    EXPECT_NE(s.Riga(23).find("■ Premi [F1 F2 F3 F4 F5 F6] per scegliere o [Esc] per uscire."), std::string::npos);

    // Nothing to list or search yet.
    for (const char *f : {"F2", "F3"}) {
        s.Tasti({f});
        ASSERT_TRUE(s.Vede("L'archivio é vuoto ! [Esc] Torna")) << f;
        s.Tasti({"Escape"});
        ASSERT_TRUE(s.Finche([&] { return !s.Mostra("vuoto"); }, "the menu again")) << f;
    }

    // Five records, one surname with a space, one first name with an accented
    // letter, one telephone number left blank, a typing slip mended with Backspace.
    s.Tasti({"F1"});
    ASSERT_TRUE(s.Vede("*** Inserimento Dati ***"));
    EXPECT_TRUE(s.Cella(7, 20, "E", ROSSO, CIANO));   // "[ Esc ] Torna al menù", Esc in red
    ASSERT_TRUE(s.Record("Rossi", "Mario", "0612345"));
    ASSERT_TRUE(s.Record("Bianchi", "Noè", "0298765"));
    s.Scrivi("Verdx");
    ASSERT_TRUE(s.Vede("[Verdx_"));
    s.Tasti({"BSpace"});
    ASSERT_TRUE(s.Vede("[Verd_"));
    s.Scrivi("i");
    ASSERT_TRUE(s.Vede("[Verdi_"));
    s.Tasti({"Enter"});
    ASSERT_TRUE(s.Campo("Giuseppe"));
    ASSERT_TRUE(s.Campo(""));
    ASSERT_TRUE(s.Memorizza());
    ASSERT_TRUE(s.Record("de luca", "anna", "0611111"));
    ASSERT_TRUE(s.Record("Rossi", "Anna", "0611"));
    ASSERT_TRUE(s.EscSi(" Vuoi tornare al menù ? [S]i [N]o"));
    ASSERT_TRUE(s.Vede("*** Menù Principale ***"));

    const std::string BIANCHI = Byte("BIANCHI", "NOè"_k, "0298765"), DE_LUCA = Byte("DE\xFFLUCA", "ANNA", "0611111"),
                      ROSSI_A = Byte("ROSSI", "ANNA", "0611"), ROSSI_M = Byte("ROSSI", "MARIO", "0612345"),
                      VERDI = Byte("VERDI", "GIUSEPPE", "");
    EXPECT_EQ(s.Leggi("KARNELIO.DAT"), BIANCHI + DE_LUCA + ROSSI_A + ROSSI_M + VERDI);
    EXPECT_EQ(s.Leggi("KARNELIO.DAT").substr(22, 8), "NO\x8A\r\n   ");   // è as its code page byte

    // The page list: the records in order, the legend's glyphs, the row mark.
    s.Tasti({"F2"});
    ASSERT_TRUE(s.Vede("[ Pagina: 1 ]"));
    EXPECT_EQ(s.Riga(7), "[BIANCHI              NOè                  0298765                             ]");
    EXPECT_EQ(s.Riga(8), " DE LUCA              ANNA                 0611111");
    EXPECT_NE(s.Riga(20).find("[◄ PAGINA ►] [▲ RECORD ▼ ◄┘] [S]tampa [T]orna al menù"), std::string::npos)
        << s.Riga(20);
    EXPECT_TRUE(s.Cella(5, 20, "◄", ROSSO, CIANO));
    EXPECT_TRUE(s.Cella(1, 7, "[", GIALLO, CIANO));
    EXPECT_TRUE(s.Cella(23, 7, "N", BLU, CIANO));
    s.Tasti({"Down", "Down"});
    ASSERT_TRUE(s.Finche([&] { return s.Riga(9).rfind("[ROSSI", 0) == 0; }, "the mark on row 3"));
    EXPECT_EQ(s.Riga(7).rfind(" BIANCHI", 0), 0u);

    // Open row 3, step on and back, return to the same page.
    s.Tasti({"Enter"});
    ASSERT_TRUE(s.Vede("[◄ RECORD ►] [C]ancella [S]tampa [T]orna indietro"));
    EXPECT_TRUE(s.Mostra("COGNOME: [ROSSI_______________]")) << s.Schermo();
    EXPECT_TRUE(s.Mostra("NOME:    [ANNA________________]"));
    s.Tasti({"Right"});
    ASSERT_TRUE(s.Vede("NOME:    [MARIO_______________]"));
    s.Tasti({"Right"});
    ASSERT_TRUE(s.Vede("COGNOME: [VERDI_______________]"));
    EXPECT_TRUE(s.Mostra("TEL.:    [          ]"));    // the blank number shows as blanks
    s.Tasti({"Left"});
    ASSERT_TRUE(s.Vede("NOME:    [MARIO_______________]"));
    s.Scrivi("t");
    ASSERT_TRUE(s.Vede("[ Pagina: 1 ]"));
    ASSERT_TRUE(s.Finche([&] { return s.Riga(9).rfind("[ROSSI", 0) == 0; }, "the mark kept on row 3"));
    s.Scrivi("t");
    ASSERT_TRUE(s.Vede("*** Menù Principale ***"));

    // Search by surname, step to the second match, delete it.
    s.Tasti({"F3"});
    ASSERT_TRUE(s.Vede("*** Ricerca/Cancella Dati ***"));
    ASSERT_TRUE(s.Campo("ros"));
    ASSERT_TRUE(s.Vede("[◄ RECORD ►] [R]icerca [C]ancella [S]tampa [T]orna al menù"));
    EXPECT_TRUE(s.Mostra("NOME:    [ANNA________________]"));
    EXPECT_TRUE(s.Cella(6, 20, "◄", ROSSO, CIANO));
    s.Tasti({"Right"});
    ASSERT_TRUE(s.Vede("NOME:    [MARIO_______________]"));
    s.Scrivi("c");
    ASSERT_TRUE(s.Vede(" Lo cancello veramente ? [S]i [N]o"));
    EXPECT_TRUE(s.Cella(21, 10, "╔", GIALLO, ROSSO));
    s.Scrivi("s");
    ASSERT_TRUE(s.Finche([&] { return s.Mostra("[ Esc ] Torna al menù") && s.Mostra(FORM_VUOTO); }, "a new search"));
    EXPECT_EQ(s.Leggi("KARNELIO.DAT"), BIANCHI + DE_LUCA + ROSSI_A + VERDI);
    // Then by first name, with its accented letter.
    ASSERT_TRUE(s.Campo(""));
    ASSERT_TRUE(s.Campo("noè"));
    ASSERT_TRUE(s.Vede("COGNOME: [BIANCHI_____________]"));
    s.Scrivi("t");
    ASSERT_TRUE(s.Vede("*** Menù Principale ***"));

    // Leave: the backup is on.
    ASSERT_TRUE(s.EscSi(" Vuoi uscire veramente ? [S]i [N]o"));
    ASSERT_TRUE(s.Vede("Backup ultimato ! [Esc] esci"));
    const std::string prima = BIANCHI + DE_LUCA + ROSSI_A + VERDI;
    EXPECT_EQ(s.Leggi("KARNELIO.DAT"), prima);
    EXPECT_EQ(s.Leggi("KARNELIO.BAK"), prima);
    s.Tasti({"Escape"});

    // Second run: backup off, password changed, the about screen, one more record.
    ASSERT_TRUE(s.Accedi(PAROLA));
    s.Tasti({"F4"});
    ASSERT_TRUE(s.Vede("[ F2 ]          Backup dei dati <SI>"));
    EXPECT_TRUE(s.Cella(56, 8, "S", ROSSO, CIANO));
    s.Tasti({"F2"});
    ASSERT_TRUE(s.Vede("[ F2 ]          Backup dei dati <NO>"));
    EXPECT_EQ(s.Leggi("KARNELIO.OPT"), OPZIONI(0, PREDEFINITA));
    s.Tasti({"F1"});
    ASSERT_TRUE(s.Vede("Inserisci parola d'ordine: [________________]"));
    EXPECT_TRUE(s.Mostra("*** Opzioni ***"));            // the dialog over the options screen
    ASSERT_TRUE(s.Segreto(PAROLA));
    const std::string NUOVA = "Nuova parola d'ordine: [____|___________]";
    ASSERT_TRUE(s.Vede(NUOVA));
    ASSERT_TRUE(s.Segreto("corta"));                       // five letters: asked again
    ASSERT_TRUE(s.Finche([&] { return s.Mostra(NUOVA); }, "the prompt again"));
    ASSERT_TRUE(s.Segreto("segreta"));
    ASSERT_TRUE(s.Vede("Riscrivila !: [________________]"));
    ASSERT_TRUE(s.Segreto("segreta"));
    ASSERT_TRUE(s.Vede("Parola d'ordine cambiata ! [Esc] torna"));
    EXPECT_EQ(s.Leggi("KARNELIO.OPT"), OPZIONI(0, "SEGRETA"));
    EXPECT_EQ(Permessi(s.File("KARNELIO.OPT")), fs::perms::owner_read | fs::perms::owner_write);
    s.Tasti({"Escape"});
    ASSERT_TRUE(s.Vede("[ F2 ]          Backup dei dati <NO>"));
    s.Tasti({"Escape"});
    ASSERT_TRUE(s.Vede("*** Menù Principale ***"));

    s.Tasti({"F5"});
    ASSERT_TRUE(s.Vede("*** Informazioni ***"));
    EXPECT_TRUE(s.Mostra("░░░▒▒▒▓▓▓▓████ ████ ██ ▀███▀"));
    EXPECT_TRUE(s.Cella(45, 18, "B", GIALLO, BLU, true));
    EXPECT_TRUE(s.Cella(43, 20, "A", GIALLO, CIANO, true));
    EXPECT_NE(s.Riga(23).find("■ Premi [Esc] per tornare al menù."), std::string::npos);
    s.Tasti({"Escape"});
    ASSERT_TRUE(s.Vede("*** Menù Principale ***"));

    s.Tasti({"F1"});
    ASSERT_TRUE(s.Record("Gialli", "Luca", "0123"));
    ASSERT_TRUE(s.EscSi(" Vuoi tornare al menù ? [S]i [N]o"));
    ASSERT_TRUE(s.Vede("*** Menù Principale ***"));
    ASSERT_TRUE(s.EscSi(" Vuoi uscire veramente ? [S]i [N]o"));

    // Third run, reached with no backup dialog waiting: the old password is
    // refused, the new one opens the menu.
    ASSERT_TRUE(s.Vede("Inserisci parola d'ordine: [________________]"));
    const std::string GIALLI = Byte("GIALLI", "LUCA", "0123");
    EXPECT_EQ(s.Leggi("KARNELIO.DAT"), BIANCHI + DE_LUCA + GIALLI + ROSSI_A + VERDI);
    EXPECT_EQ(s.Leggi("KARNELIO.BAK"), prima);           // left as the last backup made it
    ASSERT_TRUE(s.Segreto(PAROLA));
    ASSERT_TRUE(s.Finche([&] { return s.Mostra("Inserisci parola d'ordine: [________________]"); },
                         "the second attempt"));
    EXPECT_FALSE(s.Mostra("Principale"));
    ASSERT_TRUE(s.Accedi("segreta"));
    ASSERT_TRUE(s.EscSi(" Vuoi uscire veramente ? [S]i [N]o"));
    ASSERT_TRUE(s.Vede(Fine(3, 0)));
    EXPECT_TRUE(s.Mostra(Fine(1, 0))) << s.Schermo();
    EXPECT_TRUE(s.Mostra(Fine(2, 0))) << s.Schermo();
    EXPECT_TRUE(TerminaleRestituito(s));
    EXPECT_FALSE(fs::exists(s.File("KARNELIO.TMP")));
}

// Too small a terminal shows a notice and takes no keys; once large enough
// again the screen is back exactly as it was.
TEST(E2e, ResizedBelowTheScreenAndBack) {
    Sessione s;
    ASSERT_TRUE(s.Avviata());
    s.Deponi("KARNELIO.DAT", Elenco(15));
    s.Via();
    ASSERT_TRUE(s.Accedi(PAROLA));
    s.Tasti({"F2"});
    ASSERT_TRUE(s.Vede("[ Pagina: 1 ]"));
    const std::string testo = s.Schermo(), colori = s.Colori(), cursore = s.Formato("#{cursor_x},#{cursor_y}");
    const tmux::Celle celle = s.Griglia();

    // Centred in what there is: the notice moves with each size, and tells it.
    struct {
        int colonne, righe, riga, colonna;
    } piccoli[] = {{79, 25, 13, 27}, {80, 23, 12, 27}, {50, 10, 5, 12}};
    for (auto p : piccoli) {
        const std::string avviso = "80 x 24 minimo, ora " + std::to_string(p.colonne) + " x " + std::to_string(p.righe);
        s.Ridimensiona(p.colonne, p.righe);
        ASSERT_TRUE(s.Finche([&] { return s.Riga(p.riga).find(avviso) == static_cast<size_t>(p.colonna - 1); },
                             "the notice at " + std::to_string(p.colonne) + " x " + std::to_string(p.righe)));
        EXPECT_FALSE(s.Mostra("═"));
        EXPECT_EQ(s.Formato("#{cursor_flag}"), "0");
        s.Scrivi("t");                      // blind: not taken, the page list stays
    }

    // Larger than needed: the screen centred on black.
    s.Ridimensiona(100, 30);
    ASSERT_TRUE(AttendiCentrato(s, celle, 100, 30));
    EXPECT_EQ(s.Formato("#{cursor_flag} #{cursor_x},#{cursor_y}"), "1 " + Spostato(cursore, 100, 30));

    s.Ridimensiona(80, 25);
    ASSERT_TRUE(s.Finche([&] { return s.Schermo() == testo; }, "the screen as it was"));
    EXPECT_EQ(s.Colori(), colori);
    EXPECT_EQ(s.Formato("#{cursor_flag} #{cursor_x},#{cursor_y}"), "1 " + cursore);

    // The page list still has the keyboard: the blind keys were dropped.
    s.Tasti({"Right"});
    ASSERT_TRUE(s.Vede("[ Pagina: 2 ]"));
    EXPECT_EQ(s.Riga(7).rfind("[COGNOME000013", 0), 0u) << s.Riga(7);
    s.Scrivi("t");
    ASSERT_TRUE(s.EsciConBackup());
    EXPECT_TRUE(TerminaleRestituito(s));
}

// Started on a terminal larger than the screen, a maximised window say: the
// 80 x 25 screen centred on black, the cursor with it, the keys taken; the
// same cells at exactly 80 x 25, the notice below, centred again once larger.
TEST(E2e, CentredOnALargerTerminal) {
    struct {
        int colonne, righe;
    } casi[] = {{120, 40}, {81, 26}, {200, 50}};
    for (auto k : casi) {
        SCOPED_TRACE(std::to_string(k.colonne) + " x " + std::to_string(k.righe));
        const int sx = Scarto(k.colonne, 80), sy = Scarto(k.righe, 25);
        Sessione s(1, PROGRAMMA, k.colonne, k.righe);
        ASSERT_TRUE(s.Avviata());
        s.Deponi("KARNELIO.DAT", Elenco(15));
        s.Via();
        ASSERT_TRUE(s.Vede("Inserisci parola d'ordine: [________________]"));
        const tmux::Cella angolo = s.Griglia(k.colonne, k.righe)[sy + 9][sx + 15];   // (16, 10) of the screen
        EXPECT_TRUE(angolo.glifo == "╔" && angolo.fg == Colore256(GIALLO) && angolo.bg == Colore256(ROSSO))
            << angolo.glifo << " " << angolo.fg << "/" << angolo.bg << "\n" << s.Schermo();
        EXPECT_EQ(s.Formato("#{cursor_flag} #{cursor_x},#{cursor_y}"), "1 " + Spostato("45,11", k.colonne, k.righe));
        ASSERT_TRUE(s.Accedi(PAROLA));
        s.Tasti({"F2"});
        ASSERT_TRUE(s.Vede("[ Pagina: 1 ]"));
        ASSERT_TRUE(s.Finche([&] { return s.Riga(sy + 7).find("[COGNOME000001") == static_cast<size_t>(sx); },
                             "the marked row at the offset"));
        const tmux::Celle centrato = Fermo(s, k.colonne, k.righe);
        const std::string cursore = s.Formato("#{cursor_x},#{cursor_y}");

        // Exactly 80 x 25: the same cells fill the terminal, the cursor on the same cell of the screen.
        s.Ridimensiona(80, 25);
        ASSERT_TRUE(s.Finche([&] { return s.Riga(7).rfind("[COGNOME000001", 0) == 0 && s.Riga(1).rfind("          ╔", 0) == 0; },
                             "the screen at 80 x 25"));
        const tmux::Celle celle = Fermo(s, 80, 25);
        EXPECT_TRUE(Centrato(centrato, celle, k.colonne, k.righe));
        EXPECT_EQ(Spostato(s.Formato("#{cursor_x},#{cursor_y}"), k.colonne, k.righe), cursore);

        s.Ridimensiona(79, 25);
        ASSERT_TRUE(s.Vede("80 x 24 minimo, ora 79 x 25"));
        s.Ridimensiona(k.colonne, k.righe);
        ASSERT_TRUE(AttendiCentrato(s, celle, k.colonne, k.righe));
        EXPECT_EQ(s.Formato("#{cursor_flag} #{cursor_x},#{cursor_y}"), "1 " + cursore);

        // Keys as ever, the new page drawn at the same offset.
        s.Tasti({"Right"});
        ASSERT_TRUE(s.Finche([&] { return s.Riga(sy + 7).find("[COGNOME000013") == static_cast<size_t>(sx); },
                             "page 2 at the offset"));
        s.Scrivi("t");
        ASSERT_TRUE(s.EsciConBackup());
        EXPECT_TRUE(TerminaleRestituito(s));
    }
}

// A termination or hang-up signal while a screen is open ends the program at
// its next key wait: the terminal given back, the data file as it was.
TEST(E2e, TerminationSignalsOnAnOpenScreen) {
    struct Passo {
        std::vector<std::string> tasti;
        std::string testo, atteso;   // typed after the keys; shown once they are taken
    };
    const Passo LISTA = {{"F2"}, "", "[ Pagina: 1 ]"}, MODULO = {{"F1"}, "", FORM_VUOTO};
    struct Caso {
        int segnale;
        const char *dove;
        std::vector<Passo> passi;
    } casi[] = {
        {SIGTERM, "page list", {LISTA, {{"Right"}, "", "[ Pagina: 2 ]"}}},
        {SIGHUP, "page list", {LISTA}},
        {SIGTERM, "data entry, a field half typed", {MODULO, {{}, "Nuov", "[Nuov_"}}},
        {SIGHUP, "store question", {MODULO, {{}, "Nuovo\rNome\r12\r", "Memorizzo ?"}}},
        {SIGTERM, "viewer", {LISTA, {{"Down", "Enter"}, "", "[◄ RECORD ►] [C]ancella"}}},
    };
    const std::string dati = Elenco(20);
    for (const Caso &c : casi) {
        Sessione s;
        ASSERT_TRUE(s.Avviata());
        s.Deponi("KARNELIO.DAT", dati);
        s.Via();
        ASSERT_TRUE(s.Accedi(PAROLA)) << c.dove;
        for (const Passo &p : c.passi) {
            if (!p.tasti.empty()) s.Tasti(p.tasti);
            if (!p.testo.empty()) s.Scrivi(p.testo);
            ASSERT_TRUE(s.Vede(p.atteso)) << c.dove;
        }
        pid_t p = s.Programma();
        ASSERT_GT(p, 0) << c.dove;
        kill(p, c.segnale);
        ASSERT_TRUE(s.Vede(Fine(1, 128 + c.segnale))) << c.dove;
        EXPECT_TRUE(TerminaleRestituito(s)) << c.dove;
        EXPECT_EQ(s.Leggi("KARNELIO.DAT"), dati) << c.dove;
        EXPECT_EQ(s.Leggi("KARNELIO.OPT"), OPZIONI(1, PREDEFINITA)) << c.dove;
        EXPECT_FALSE(fs::exists(s.File("KARNELIO.TMP"))) << c.dove;
        EXPECT_FALSE(fs::exists(s.File("KARNELIO.BAK"))) << c.dove;   // no backup on the way out
    }
}

// Ctrl+C is an ordinary key on this terminal: it interrupts nothing, neither
// the menu nor the line editor nor a record being written into a large file.
TEST(E2e, CtrlCInterruptsNothing) {
    const std::string dati = Elenco(100000);
    Sessione s;
    ASSERT_TRUE(s.Avviata());
    s.Deponi("KARNELIO.DAT", dati);
    s.Via();
    ASSERT_TRUE(s.Accedi(PAROLA));

    // In the menu it does nothing, nor do the other keys a terminal would
    // turn into signals: the next key still opens the data entry.
    s.Tasti({"C-c", "C-\\", "C-z", "F1"});
    ASSERT_TRUE(s.Vede("*** Inserimento Dati ***"));

    // In a field it is a character like any other (the glyph of byte 3).
    s.Scrivi("Aa");
    s.Tasti({"C-c"});
    s.Scrivi("b");
    ASSERT_TRUE(s.Vede("[Aa♥b_"));
    s.Tasti({"Enter"});
    ASSERT_TRUE(s.Campo("Carlo"));
    ASSERT_TRUE(s.Campo(""));
    ASSERT_TRUE(s.Vede("Memorizzo ?"));
    s.Tasti({"C-c"});                        // no answer to the question
    s.Scrivi("s");

    // The record sorts first, so the whole file is written anew; Ctrl+C
    // while that goes on.
    s.InScrittura(dati.size());
    s.Tasti({"C-c", "C-c", "C-c"});
    ASSERT_TRUE(s.Finche([&] { return s.Mostra(FORM_VUOTO) || s.Mostra("[\u2665"); }, "the form after storing"));
    const std::string atteso = Byte("AA\x03" "B", "CARLO", "") + dati;
    EXPECT_EQ(s.Leggi("KARNELIO.DAT"), atteso);
    EXPECT_FALSE(fs::exists(s.File("KARNELIO.TMP")));

    ASSERT_TRUE(s.EscSi(" Vuoi tornare al menù ? [S]i [N]o"));
    ASSERT_TRUE(s.EsciConBackup());
    EXPECT_TRUE(TerminaleRestituito(s));
    EXPECT_EQ(s.Leggi("KARNELIO.DAT"), atteso);
    EXPECT_EQ(s.Leggi("KARNELIO.BAK"), atteso);
}

// A signal that comes while a record is being written ends the program only
// once the write is complete: the new record is in the data file.
TEST(E2e, ASignalDuringAWriteWaitsForIt) {
    const std::string dati = Elenco(100000);
    for (int segnale : {SIGTERM, SIGHUP}) {
        Sessione s;
        ASSERT_TRUE(s.Avviata());
        s.Deponi("KARNELIO.DAT", dati);
        s.Via();
        ASSERT_TRUE(s.Accedi(PAROLA));
        s.Tasti({"F1"});
        ASSERT_TRUE(s.Vede(FORM_VUOTO));
        ASSERT_TRUE(s.Campo("Abate"));
        ASSERT_TRUE(s.Campo("Ugo"));
        ASSERT_TRUE(s.Campo("0101"));
        ASSERT_TRUE(s.Vede("Memorizzo ?"));
        pid_t p = s.Programma();
        ASSERT_GT(p, 0);
        s.Scrivi("s");
        // The record sorts first: the whole file is written anew beside it.
        s.InScrittura(dati.size());
        kill(p, segnale);
        ASSERT_TRUE(s.Vede(Fine(1, 128 + segnale))) << segnale;
        EXPECT_TRUE(TerminaleRestituito(s)) << segnale;
        EXPECT_EQ(s.Leggi("KARNELIO.DAT"), Byte("ABATE", "UGO", "0101") + dati) << segnale;
        EXPECT_FALSE(fs::exists(s.File("KARNELIO.TMP"))) << segnale;
    }
}

// What a screen shows before a disk access or the backup copy reaches the
// terminal before the work starts, not only at the next key; so does a beep.
TEST(E2e, WhatADiskAccessShowsReachesTheTerminal) {
    Sessione s;
    ASSERT_TRUE(s.Avviata());
    s.Deponi("KARNELIO.DAT", Elenco(20));
    s.RegistraUscita();
    s.Via();
    ASSERT_TRUE(s.Accedi(PAROLA));
    auto Scritto = [&](const std::string &testo) {
        return s.Finche([&] { return s.Uscita().find(testo) != std::string::npos; }, "written: " + testo);
    };
    s.Tasti({"F2"});
    ASSERT_TRUE(s.Vede("[ Pagina: 1 ]"));
    EXPECT_TRUE(Scritto("[LETTURA]"));
    s.Tasti({"Enter"});
    ASSERT_TRUE(s.Vede("[◄ RECORD ►] [C]ancella"));
    EXPECT_EQ(s.Uscita().find('\a'), std::string::npos);
    s.Tasti({"Left"});                       // on record 1
    EXPECT_TRUE(Scritto("\a"));
    s.Scrivi("t");
    ASSERT_TRUE(s.Vede("[ Pagina: 1 ]"));
    s.Scrivi("t");
    ASSERT_TRUE(s.Vede("*** Menù Principale ***"));
    s.Tasti({"F1"});
    ASSERT_TRUE(s.Vede(FORM_VUOTO));
    EXPECT_EQ(s.Uscita().find("[SCRITTURA]"), std::string::npos);
    ASSERT_TRUE(s.Record("Abate", "Ugo", "0101"));
    EXPECT_TRUE(Scritto("[SCRITTURA]"));
    ASSERT_TRUE(s.EscSi(" Vuoi tornare al menù ? [S]i [N]o"));
    ASSERT_TRUE(s.EsciConBackup());
    EXPECT_TRUE(Scritto("Attendere, Backup in corso"));
}
