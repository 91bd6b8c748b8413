// The about screen: the whole screen as it must stand, and only Esc leaving.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "console/gui.h"
#include "prova.h"
#include "schermi.h"
#include "settings/extra.h"

namespace {

constexpr uint8_t A_BLU = 0x31;

// The screen is drawn and left during SetUp, so a test starts with the finished picture in place
// and the queued Esc already consumed.
class About : public Prova {
protected:
    void SetUp() override {
        Prova::SetUp();
        SeamPremuti(true);
        // Fixed clock and disk values keep the run independent of the machine. Neither appears in
        // the expected screen: the year in its bottom line is 2026, although the clock says 1998.
        SeamOrologio({1998, 3, 5, 9, 5, 3});
        SeamSpazioLibero(1572864000ull);
        // The key has to be queued before the call, because Informazioni waits for one before it
        // returns.
        SeamTasti({tasti::ESC});
        Informazioni();
    }
};

}  // namespace

TEST_F(About, FrameTitleAndHelp) {
    EXPECT_EQ(SeamTestoA(31, 2, 20), "*** Informazioni ***");
    // Byte 0x97 is the accented letter in the program's character set. The table below writes the
    // same word as menù and has _k convert it, because the screen holds one byte per cell.
    EXPECT_EQ(SeamTestoA(6, 23, 33), "Premi [Esc] per tornare al men\x97. ");
    EXPECT_EQ(SeamTestoA(35, 25, 6), "V.DEMO");
}

// The whole screen, glyph by glyph and colour by colour: the frame, the
// notice and credits, the caption, the lettering with its shade trails, the
// disc and the climbing word, and nothing else.
TEST_F(About, TheWholeScreen) {
    // The array stores pointers, so the converted strings must stay alive until the comparison
    // loop further down has finished.
    const char *const testo[RIGHE] = {
        "          ╔══════════════════════════════════════════════════════════╗          "_k,
        "          ║                   *** Informazioni ***                   ║          "_k,
        "          ╚══════════════════════════════════════════════════════════╝          "_k,
        "  ╔══════════════════════════════════════════════════════════════════════════╗  "_k,
        "  ║           KARNELIO  V.DEMO  -  Rubrica di indirizzi e telefoni           ║  "_k,
        "  ║                    Un programma del progetto Karnelio                    ║  "_k,
        "  ║                                                                          ║  "_k,
        "  ║            Programmazione ...... gruppo di sviluppo Karnelio             ║  "_k,
        "  ║            Grafica e testi ..... gruppo di sviluppo Karnelio             ║  "_k,
        "  ║            Prove ............... gruppo di sviluppo Karnelio             ║  "_k,
        "  ║                                                                          ║  "_k,
        "  ║                   ░▒▓████ █    ██ ▄███▄                                  ║  "_k,
        "  ║                      █    █    ██ █   █                                  ║  "_k,
        "  ║               ░░▒▒▓▓▓███  █    ██ █   █           C I E L O              ║  "_k,
        "  ║                      █    █    ██ █   █  ▄▄▄▄▄                           ║  "_k,
        "  ║            ░░░▒▒▒▓▓▓▓████ ████ ██ ▀███▀  ██████▄                         ║  "_k,
        "  ║                                       ███A███████                        ║  "_k,
        "  ║                                        ▀B██████▀                         ║  "_k,
        "  ║                                        L ▀▀▀▀▀                           ║  "_k,
        "  ║                                       A                                  ║  "_k,
        "  ╚══════════════════════════════════════════════════════════════════════════╝  "_k,
        " ╔════════════════════════════════════════════════════════════════════════════╗ "_k,
        " ║ ■ Premi [Esc] per tornare al menù.                                         ║ "_k,
        " ╚════════════════════════════════════════════════════════════════════════════╝ "_k,
        "                                  V.DEMO   Progetto Karnelio 2026               "_k,
    };
    // This map runs parallel to testo, one letter per cell. It also covers blanks: a space drawn
    // in the wrong colour passes the text comparison and fails here. The three framed bands reach
    // one cell beyond their frames on both sides; the title frame starts in column 11, for
    // instance, and its white band in column 10.
    const char *const colori[RIGHE] = {
        "gggggggggwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwggggggggg",
        "gggggggggwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwggggggggg",
        "gggggggggwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwggggggggg",
        "gbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbg",
        "gbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbg",
        "gbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbg",
        "gbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbg",
        "gbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbg",
        "gbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbg",
        "gbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbg",
        "gbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbg",
        "gbbbbbbbbbbbbbbvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbg",
        "gbbbbbbbbbbbbbbvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbg",
        "gbbbbbbbbbbbbbbvvvvvvvvvvvvvvvvvvvvvvvvvvvvvbbbbbbbbbbrrrrrrrrrbbbbbbbbbbbbbbbbg",
        "gbbbbbbbbbbbbbbvvvvvvvvvvvvvvvvvvvvvvvvvvvvbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbg",
        "gbbbbbbbbbbbbbbvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbg",
        "gbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbBbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbg",
        "gbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbBbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbg",
        "gbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbCbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbg",
        "gbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbCbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbg",
        "gbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbg",
        "yyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyy",
        "yyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyy",
        "yyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyy",
        "gggggggggggggggggggggggggggggggggggggggggggggggggggggggggggggggggggggggggggggggg",
    };
    // One letter a colour: g grey band, w white title band, y yellow help band,
    // on cyan b blue, v light green, r red, and blinking yellow C on cyan, B on blue.
    auto lettera = [](uint8_t attr) {
        // In a text attribute the top bit is blink, the next three bits are the background and the
        // low four the foreground. 0xBE is thus 0x80 + 0x30 + 0x0E, blinking yellow on cyan, and
        // 0x9E is the same on blue.
        switch (attr) {
            case 0x70: return 'g';
            case 0x1F: return 'w';
            case 0x1E: return 'y';
            case 0x31: return 'b';
            case 0x3A: return 'v';
            case 0x34: return 'r';
            case 0xBE: return 'C';
            case 0x9E: return 'B';
            // No row of colori contains a question mark, so an unexpected attribute always shows
            // up as a mismatch in its row.
            default: return '?';
        }
    };
    for (int y = 1; y <= RIGHE; ++y) {
        // Screen coordinates start at 1 and the tables at 0, hence y - 1.
        EXPECT_EQ(SeamRiga(y), testo[y - 1]) << "row " << y;
        std::string c;
        // The letters are gathered into one string per row, so a wrong colour is reported once
        // with the whole row visible, not cell by cell.
        for (int x = 1; x <= COLONNE; ++x) c += lettera(SeamCella(x, y).attr);
        EXPECT_EQ(c, colori[y - 1]) << "row " << y;
    }
    // Whatever the configured password, the art never spells it.
    for (int y = 1; y <= RIGHE; ++y) EXPECT_EQ(SeamRiga(y).find(KARNELIO_DEFAULT_PASSWORD), std::string::npos) << y;
    std::string parola;
    // The word climbs diagonally, one column right and one line up per letter, so the row search
    // above cannot find it. Window cell (42, 17) is screen cell (43, 20), and the fourth letter
    // stands at screen cell (46, 17).
    for (int i = 0; i < 4; ++i) parola += static_cast<char>(W(42 + i, 17 - i).car);
    EXPECT_NE(parola, KARNELIO_DEFAULT_PASSWORD);
    // Blue on cyan again afterwards.
    gotoxy(3, 17);
    // Printing one character reveals the text colour left in force. If the red or blinking yellow
    // of the art were still active, later output would inherit it.
    cprintf("z");
    EXPECT_EQ(W(3, 17).attr, A_BLU);
}

TEST_F(About, OnlyEscLeavesAndEachVisitDrawsAfresh) {
    // Keeps the picture from the visit made in SetUp, to compare with the second one.
    std::string primo = SchermoIntero();
    int backup = BACKUP;
    std::string password = PASSWORD;
    // Another screen is drawn over the first, so the later match can only come from a complete
    // redraw.
    Table(1, "Altro", "altro");
    SeamRegistra(true);
    // The 'z' after Esc must still be queued at the end, which shows that Esc left at once and
    // that the five keys before it did not.
    SeamTasti({'x', tasti::ENTER, tasti::F1, tasti::F5, tasti::SU, tasti::ESC, 'z'});
    Informazioni();
    EXPECT_EQ(SeamTastiInCoda(), 1u);
    EXPECT_EQ(SchermoIntero(), primo);
    // Screen 0 is the picture before the first key. Later waits must show the same rows, so the
    // ignored keys cause no visible change.
    for (size_t k = 1; k < SeamSchermate(); ++k)
        for (int y = 1; y <= RIGHE; ++y) EXPECT_EQ(SeamSchermataRiga(k, y), SeamSchermataRiga(0, y)) << k;
    EXPECT_EQ(BACKUP, backup);
    EXPECT_EQ(PASSWORD, password);
    // The visit must leave nothing on disk: neither an options file nor a data file may appear in
    // the working directory.
    EXPECT_TRUE(std::filesystem::is_empty("."));
}
