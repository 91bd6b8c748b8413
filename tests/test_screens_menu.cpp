/*
 * Drives the main menu with scripted keys and a fixed clock, then compares the text screen, ESCI
 * and the data file with what is expected. One call of Menu() takes one menu key and returns once
 * the screen or dialog it opened has been left. The drawing is kept between calls: a key without
 * action leaves it alone, while an action makes the next call draw it again. Where a test just
 * wants the menu drawn, it scripts F6, which does nothing.
 */
#include "schermi.h"

using MenuPrincipale = Schermi;

namespace {

// The fields run from year down to second. PRIMA has single digits that must appear unpadded, as
// 5/3/1998 - 9:5:3; DOPO differs from it in each field, so the two status lines can't be confused.
const Orologio PRIMA{1998, 3, 5, 9, 5, 3}, DOPO{2001, 12, 24, 23, 59, 58};

struct Voce {
    int riga;
    const char *visibile;   // the item line with its red label in place
    const char *rosso;
};
const Voce VOCI[] = {
    {3, "[ F1 ]          Inserimento", "F1"},
    {5, "[ F2 ]          Visualizzazione", "F2"},
    {7, "[ F3 ]          Ricerca/Cancella", "F3"},
    {9, "[ F4 ]          Opzioni", "F4"},
    {11, "[ F5 ]          Informazioni", "F5"},
    {14, "[ Esc ]         Esci", "Esc"},
};

}  // namespace

TEST_F(MenuPrincipale, DrawsItemsRedLabelsAndStatusLines) {
    Archivio({});
    SeamOrologio(PRIMA);
    // 1572864000 is exactly 1500 times 1048576, hence the 1500 MBytes expected below.
    SeamSpazioLibero(1572864000ull);
    SeamTasti({tasti::F6});
    Menu();
    EXPECT_NE(SeamRiga(2).find("*** Men\x97 Principale ***"), std::string::npos);
    EXPECT_NE(SeamRiga(23).find("Premi [F1 F2 F3 F4 F5 F6] per scegliere o [Esc] per uscire."), std::string::npos);
    for (const Voce &v : VOCI) {
        SCOPED_TRACE(v.visibile);
        std::string testo = v.visibile;
        EXPECT_EQ(TW(22, v.riga, static_cast<int>(testo.size()) + 1), testo + " ");
        int n = static_cast<int>(strlen(v.rosso));
        EXPECT_EQ(W(22, v.riga).attr, BLU_CIANO);
        // The label starts two cells into the item, after the bracket and a blank: F1 fills
        // columns 24 and 25, Esc 24 to 26, and the next cell must be blue again.
        for (int i = 0; i < n; ++i) EXPECT_EQ(W(24 + i, v.riga).attr, ROSSO_CIANO);
        EXPECT_EQ(W(24 + n, v.riga).attr, BLU_CIANO);
    }
    EXPECT_EQ(TW(4, 18, 36), "[ Spazio su Hard Disk: 1500 MBytes ]");
    EXPECT_EQ(TW(51, 18, 20), "[ 5/3/1998 - 9:5:3 ]");
    EXPECT_EQ(ESCI, 0);
}

TEST_F(MenuPrincipale, KeysWithoutActionChangeNothingNotEvenTheClock) {
    Archivio(Numerati(2));
    SeamOrologio(PRIMA);
    SeamTasti({tasti::F6});
    Menu();
    // The clock moves on after the first drawing, so a call that redrew the menu would show
    // 24/12/2001 and fail the comparison below.
    SeamOrologio(DOPO);
    SeamSpazioLibero(1048575);
    for (int k : {tasti::F6, tasti::F7, tasti::F10, tasti::SU, tasti::GIU, tasti::SINISTRA, tasti::DESTRA,
                  tasti::ENTER, tasti::SPAZIO, tasti::BACKSPACE, int('x'), int('S'), int('n')}) {
        SCOPED_TRACE(k);
        std::string prima = Schermo();
        SeamTasto(k);
        Menu();
        EXPECT_EQ(Schermo(), prima);
        EXPECT_EQ(SeamTastiInCoda(), 0u);
    }
    EXPECT_EQ(TW(51, 18, 20), "[ 5/3/1998 - 9:5:3 ]");
    EXPECT_EQ(ESCI, 0);
    EXPECT_EQ(Dat(), Disco(Numerati(2)));
}

TEST_F(MenuPrincipale, EveryRowDispatchesThenTheMenuIsDrawnAfresh) {
    struct Caso {
        const char *nome;
        int record;             // records in the data file
        int32_t tetto;          // record ceiling
        uint64_t libero;        // free bytes
        std::vector<int> tasti; // the menu key, then what ends the screen or dialog
        std::string titolo;     // title of the screen opened, or
        std::string dialogo;    // text of the dialog shown
        int esci;
    };
    const int32_t T = 35087719;
    const uint64_t MOLTO = 1ull << 40;
    // Stray keys in a dialog must be swallowed: 'x' and Enter don't answer the exit question, and
    // S doesn't close a warning. F1 is already refused with two records under a ceiling of 3.
    const Caso casi[] = {
        {"F1 data entry", 2, T, MOLTO, {tasti::F1, tasti::ESC, 'S'}, "Inserimento Dati", "", 0},
        {"F2 page list", 2, T, MOLTO, {tasti::F2, 'T'}, "Visualizzazione Dati", "", 0},
        {"F3 search", 2, T, MOLTO, {tasti::F3, tasti::ESC, 's'}, "Ricerca/Cancella Dati", "", 0},
        {"F4 options", 0, T, MOLTO, {tasti::F4, tasti::ESC}, "Opzioni", "", 0},
        {"F5 about", 0, T, MOLTO, {tasti::F5, tasti::ESC}, "Informazioni", "", 0},
        {"Esc then N", 2, T, MOLTO, {tasti::ESC, 'N'}, "", " Vuoi uscire veramente ? [S]i [N]o", 0},
        {"Esc then n", 2, T, MOLTO, {tasti::ESC, 'x', tasti::ENTER, 'n'}, "", " Vuoi uscire veramente ? [S]i [N]o", 0},
        {"Esc then S", 2, T, MOLTO, {tasti::ESC, 'S'}, "", " Vuoi uscire veramente ? [S]i [N]o", 1},
        {"Esc then s", 0, T, MOLTO, {tasti::ESC, tasti::F1, 's'}, "", " Vuoi uscire veramente ? [S]i [N]o", 1},
        {"F2 empty archive", 0, T, MOLTO, {tasti::F2, 'S', tasti::ESC}, "", " L'archivio é vuoto ! [Esc] Torna"_k, 0},
        {"F3 empty archive", 0, T, MOLTO, {tasti::F3, tasti::ENTER, tasti::ESC}, "", " L'archivio é vuoto ! [Esc] Torna"_k, 0},
        {"F1 archive full", 2, 3, MOLTO, {tasti::F1, 'S', tasti::ESC}, "", "  Archivio pieno ! [Esc] Torna", 0},
        {"F1 disk full", 1, T, 2 * 57 + 62, {tasti::F1, tasti::ESC}, "", "   Hard Disk Pieno ! [Esc] Torna", 0},
    };
    for (const Caso &c : casi) {
        SCOPED_TRACE(c.nome);
        // The cases share one fixture, so leftovers of the previous one are cleared first; ESCI
        // would otherwise stay 1 after an exit confirmed with S.
        MenuAzzera();
        ESCI = 0;
        Archivio(Numerati(c.record));
        MAXBLOCCHI = c.tetto;
        SeamSpazioLibero(c.libero);
        SeamOrologio(PRIMA);
        SeamRegistra(true);
        for (int k : c.tasti) SeamTasto(k);
        Menu();
        // every key was asked for once: nothing was opened behind a refusal
        EXPECT_EQ(SeamSchermate(), c.tasti.size());
        EXPECT_EQ(SeamTastiInCoda(), 0u);
        // Screen 0 is the menu waiting for its key, so screen 1 is what that key opened.
        if (!c.titolo.empty()) {
            EXPECT_TRUE(Titolo(1, c.titolo)) << SeamSchermataRiga(1, 2);
        }
        if (!c.dialogo.empty()) {
            EXPECT_EQ(Dialogo(1, static_cast<int>(c.dialogo.size())), c.dialogo);
        }
        EXPECT_EQ(ESCI, c.esci);
        EXPECT_EQ(Dat(), Disco(Numerati(c.record)));

        // No MenuAzzera() here: the later date appears because the action itself made a new
        // drawing due, even when ESCI is 1.
        SeamOrologio(DOPO);
        SeamTasto(tasti::F6);
        Menu();
        EXPECT_NE(SeamRiga(2).find("*** Men\x97 Principale ***"), std::string::npos);
        EXPECT_EQ(TW(22, 14, 20), "[ Esc ]         Esci");
        EXPECT_EQ(TW(51, 18, 25), "[ 24/12/2001 - 23:59:58 ]");
    }
}

TEST_F(MenuPrincipale, PressedKeysOutliveTheDroppingOfTypedAheadOnes) {
    SeamTasti({'a', 'b'});
    CancellaTasti();
    EXPECT_EQ(SeamTastiInCoda(), 2u);
    EXPECT_EQ(Tasto(), 'a');
    // The 'b' still queued now stops counting as pressed, so the same call that spared it drops
    // it.
    SeamPremuti(false);
    CancellaTasti();
    EXPECT_EQ(SeamTastiInCoda(), 0u);
}
