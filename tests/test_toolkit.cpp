/*
 * Checks the text-screen routines by feeding keys, a clock and a disk size through the Seam calls,
 * then reading back characters, attributes, the cursor and the bell count. Table comes first in
 * the drawing tests because it paints the screen and leaves active the window that later gotoxy
 * and cprintf calls write into. SeamCella, SeamTestoA and SeamRiga take screen positions, while W
 * and TW take window ones: after Table(0, ...) window cell (1,1) is screen cell (2,4), after
 * Table(1, ...) it is (1,4). The window, the cursor, the key queue and FLAG outlive a single call,
 * so the order of calls matters.
 */
#include <cstdint>
#include <cstring>
#include <vector>

#include "console/gui.h"
#include "prova.h"
#include "schermi.h"

using Toolkit = Prova;

namespace {

// The content window as the screens leave it, with the surname field drawn.
void CampoCognome() {
    // The cursor must end on the first cell after the bracket, since Input edits from wherever it
    // stands: the label takes columns 4 to 12, the bracket 13, the text 14 to 33.
    Table(0, "Inserimento Dati", "aiuto");
    FieldTable(nullptr);
    gotoxy(14, 3);
}

}  // namespace

// A non-zero low byte is the key code and the high byte is dropped, so 0x1C0D gives 13. With a
// zero low byte the code is 256 plus the high byte: 0x3B00 gives 256 + 59 = 315.
TEST_F(Toolkit, TastoTurnsBiosValuesIntoKeyCodes) {
    struct { int bios, codice; } casi[] = {{'a', 97}, {'A', 65}, {0x3B00, 315}, {0x4B00, 331},
                                           {0x5000, 336}, {0x82, 130}, {0x1C0D, 13}, {0x4400, 324}};
    for (auto c : casi) {
        SeamTasto(c.bios);
        EXPECT_EQ(Tasto(), c.codice) << std::hex << c.bios;
    }
}

TEST_F(Toolkit, CancellaTastiEmptiesTheQueueAndBeepRingsOnce) {
    // On an empty queue the call must return at once instead of waiting for a key.
    CancellaTasti();
    SeamTasti({'a', 'b', tasti::F1});
    CancellaTasti();
    EXPECT_EQ(SeamTastiInCoda(), 0u);
    Beep();
    EXPECT_EQ(SeamCampanelli(), 1);
}

TEST_F(Toolkit, InputTabPlacesLabelBracketsAndUnderscores) {
    Table(0, "x", "y");
    // The nine-character label starts in column 4, so the opening bracket falls on 4 + 9 = 13 and
    // the closing one on 13 + 20 + 1 = 34.
    InputTab(4, 3, "COGNOME: ", 20);
    EXPECT_EQ(TW(4, 3, 31), "COGNOME: [____________________]");
    EXPECT_EQ(W(13, 3).car, '[');
    EXPECT_EQ(W(34, 3).car, ']');
}

// The result is upper case while the screen keeps letters as typed; only the initial text already
// shows in capitals. Arrow keys are stored by their scan code: 0x4B, 0x4D, 0x48 and 0x50 are the
// letters K, M, H and P. In the bell case three fillers and an "a" go in, two backspaces take out
// the "a" and one filler, and "b" follows the two that remain.
TEST_F(Toolkit, InputEditsAtTheEnd) {
    const int BS = tasti::BACKSPACE, EN = tasti::ENTER;
    struct Caso {
        const char *nome;
        int lun;
        const char *iniziale;
        std::vector<int> tasti;
        // Literals here are split after \xFF when the next letter is a hex digit, as in "\xFF\xFF"
        // "B"; unsplit, the escape would swallow that letter.
        std::string risultato;
        // For the 10-wide field these 20 cells also cover the closing bracket and nine blanks, so
        // a letter written past the end would show.
        std::string schermo;  // the 20 field cells afterwards
    } casi[] = {
        {"space becomes the filler", 20, "", {'r', 'o', ' ', 's', EN}, "RO\xFFS", "ro\xFFs________________"},
        {"backspace at every length", 20, "ABC", {BS, BS, BS, BS, EN}, "", "____________________"},
        {"eleventh letter refused", 10, "", {'a','b','c','d','e','f','g','h','i','j','k', EN},
         "ABCDEFGHIJ", "abcdefghij]         "},
        {"backspace on a full text", 10, "", {'a','b','c','d','e','f','g','h','i','j', BS, 'z', EN},
         "ABCDEFGHIZ", "abcdefghiz]         "},
        {"refused keys, extended keys append", 20, "", {'_', tasti::F1, tasti::F2, tasti::F3, tasti::F4,
         tasti::F5, tasti::F6, tasti::F7, tasti::F8, tasti::F9, tasti::F10, tasti::SINISTRA,
         tasti::DESTRA, tasti::SU, tasti::GIU, EN}, "KMHP", "KMHP________________"},
        {"accented letters kept", 20, "", {0x82, 0x85, 0x87, 'x', EN}, "\x82\x85\x87X", "\x82\x85\x87x________________"},
        {"whitespace keys stored as filler", 20, "", {9, 10, 11, 12, 0x2000, 0x0000, 0x0900, EN},
         std::string(7, '\xFF'), std::string(7, '\xFF') + std::string(13, '_')},
        // Ctrl+G and the extended keys whose code ends in 7 or 8 would ring the
        // bell or step the cursor back instead of showing a glyph.
        {"bell and step-back keys stored as filler", 20, "", {7, 0x0700, 0x0800, 'a', BS, BS, 'b', EN},
         "\xFF\xFF" "B", "\xFF\xFF" "b_________________"},
        {"initial text continued", 20, "DE", {'a', EN}, "DEA", "DEa_________________"},
        {"enter on an empty text", 20, "", {EN}, "", "____________________"},
    };
    for (auto &c : casi) {
        SCOPED_TRACE(c.nome);
        CampoCognome();
        if (c.lun == 10) {  // a 10-wide field: the telephone's
            gotoxy(14, 7);
        }
        int riga = c.lun == 10 ? 7 : 3;
        // The whole list, with its closing Enter, is queued before Input runs, because Input reads
        // keys until one ends the edit.
        for (int k : c.tasti) SeamTasto(k);
        // FLAG is global and Input does not clear it, so it is reset here for the later check to
        // speak of this edit alone.
        FLAG = 0;
        int campanelli = SeamCampanelli();
        std::string r = Input(c.lun, c.iniziale);
        EXPECT_EQ(r, c.risultato);
        EXPECT_EQ(TW(14, riga, 20), c.schermo);
        // A backspace on an empty text must not step left over the bracket.
        EXPECT_EQ(W(13, riga).car, '[');
        EXPECT_EQ(FLAG, 0);
        EXPECT_EQ(SeamCampanelli(), campanelli);  // refused keys are not sounded either
        EXPECT_EQ(r.find('\0'), std::string::npos);
    }
}

TEST_F(Toolkit, BackspaceAtEveryLength) {
    const std::string lettere = "abcdefghij";
    // The bound is inclusive: 0 tests the empty field and 10 the full one, where the cursor has no
    // free cell left.
    for (size_t n = 0; n <= lettere.size(); ++n) {
        SCOPED_TRACE(n);
        CampoCognome();
        gotoxy(14, 7);
        SeamTesto(lettere.substr(0, n));
        SeamTasti({tasti::BACKSPACE, tasti::ENTER});
        // The size is unsigned, so 0 - 1 would wrap to a huge length; an empty field simply stays
        // empty.
        size_t resta = n ? n - 1 : 0;
        std::string atteso = std::string("ABCDEFGHIJ").substr(0, resta);
        EXPECT_EQ(Input(10, ""), atteso);
        std::string campo = lettere.substr(0, resta);
        campo.append(10 - resta, '_');
        EXPECT_EQ(TW(14, 7, 10), campo);
        EXPECT_EQ(W(13, 7).car, '[');
        EXPECT_EQ(W(24, 7).car, ']');
        // This is a screen column, one more than the window's: with 9 letters left it is 24, which
        // is window column 23, the last cell of the field.
        EXPECT_EQ(SeamCursoreX(), 15 + static_cast<int>(resta));  // on the first free cell
    }
}

TEST_F(Toolkit, EscEndsTheEditAndStaysSet) {
    CampoCognome();
    SeamTasti({'a', 'b', tasti::ESC});
    // Esc still returns the text typed so far, so a caller can tell it from Enter only by FLAG.
    EXPECT_STREQ(Input(20, ""), "AB");
    EXPECT_EQ(FLAG, 1);
    SeamTasti({'c', tasti::ENTER});
    EXPECT_STREQ(Input(20, ""), "C");
    EXPECT_EQ(FLAG, 1);                // only the screens clear it
}

TEST_F(Toolkit, InputStartsFromItsOwnLastResult) {
    CampoCognome();
    SeamTasti({'a', 'b', tasti::ENTER});
    const char *prima = Input(20, "");
    gotoxy(14, 3);
    SeamTasti({'c', tasti::ENTER});
    // The initial text is the pointer Input itself returned, so Input must take its contents
    // before overwriting its result; clearing first would give "C" instead of "ABC".
    EXPECT_STREQ(Input(20, prima), "ABC");
    EXPECT_EQ(TW(14, 3, 4), "ABc_");
}

namespace {

// Every cell of the double frame with corners (l,t) and (r,b), screen cells.
void VerificaCornice(int l, int t, int r, int b) {
    SCOPED_TRACE(testing::Message() << "frame " << l << "," << t << "-" << r << "," << b);
    std::string alto(static_cast<size_t>(r - l + 1), '\xCD'), basso = alto;
    alto.front() = '\xC9', alto.back() = '\xBB';
    basso.front() = '\xC8', basso.back() = '\xBC';
    EXPECT_EQ(SeamTestoA(l, t, r - l + 1), alto);
    EXPECT_EQ(SeamTestoA(l, b, r - l + 1), basso);
    for (int y = t + 1; y < b; ++y) {
        EXPECT_EQ(SeamCella(l, y).car, 0xBA) << y;
        EXPECT_EQ(SeamCella(r, y).car, 0xBA) << y;
    }
}

// Expected attribute of every screen cell right after Table.
uint8_t Regione(int fl, int x, int y) {
    if (x >= 10 && x <= 71 && y <= 3) return 0x1F;
    if (y >= 22 && y <= 24) return 0x1E;
    if (y >= 4 && y <= 21 && (fl == 1 || (x >= 2 && x <= 79))) return 0x31;
    return 0x70;
}

}  // namespace

TEST_F(Toolkit, TableDrawsEveryRegionInItsColours) {
    for (int fl : {0, 1}) {
        SCOPED_TRACE(fl);
        Table(fl, "Menù Principale"_k, "Premi [F1] per scegliere.");
        for (int y = 1; y <= 25; ++y)
            for (int x = 1; x <= 80; ++x)
                ASSERT_EQ(SeamCella(x, y).attr, Regione(fl, x, y)) << x << "," << y;
        // title band frame and centred title
        EXPECT_EQ(SeamTestoA(11, 1, 3), "\xC9\xCD\xCD");
        EXPECT_EQ(SeamCella(70, 1).car, 0xBB);
        EXPECT_EQ(SeamCella(11, 2).car, 0xBA);
        EXPECT_EQ(SeamCella(70, 2).car, 0xBA);
        EXPECT_EQ(SeamCella(11, 3).car, 0xC8);
        EXPECT_EQ(SeamCella(70, 3).car, 0xBC);
        // Centring rounds down: 23 characters leave 57 columns, 28 of them to the left, so the
        // title starts in column 29. The _k literal turns ù into the single byte 0x97, which keeps
        // the length right.
        EXPECT_EQ(SeamTestoA(29, 2, 23), "*** Men\x97 Principale ***");
        EXPECT_EQ(SeamCella(28, 2).car, ' ');
        // help band: bullet in column 4, text from 6
        EXPECT_EQ(SeamTestoA(2, 22, 2), "\xC9\xCD");
        EXPECT_EQ(SeamCella(79, 24).car, 0xBC);
        EXPECT_EQ(SeamTestoA(3, 23, 10), " \xFE Premi [");
        VerificaCornice(11, 1, 70, 3);
        VerificaCornice(2, 22, 79, 24);
        // Layout 0 frames the whole work area; layout 1 has a double frame only around the message
        // box at the bottom.
        if (fl == 0) VerificaCornice(3, 4, 78, 21);
        else VerificaCornice(2, 19, 79, 21);
        // the inside of the work area is left blank
        EXPECT_EQ(SeamTestoA(4, 10, 74), std::string(74, ' '));
        // footer
        EXPECT_EQ(SeamTestoA(35, 25, 6), "V.DEMO");
        EXPECT_EQ(SeamCella(80, 25).car, ' ');
        EXPECT_EQ(SeamCella(1, 25).car, ' ');
    }
}

TEST_F(Toolkit, TableContentAndListWindows) {
    Table(0, "Ricerca/Cancella Dati", "h");
    EXPECT_EQ(SeamTestoA(26, 2, 4), "*** ");
    EXPECT_EQ(SeamCella(3, 4).car, 0xC9);
    EXPECT_EQ(SeamCella(78, 4).car, 0xBB);
    EXPECT_EQ(SeamCella(3, 21).car, 0xC8);
    EXPECT_EQ(SeamCella(78, 21).car, 0xBC);
    // The content window begins one column left of its frame, so this margin belongs to the window
    // but stays blank.
    EXPECT_EQ(SeamCella(2, 10).car, ' ');
    gotoxy(1, 1);
    cprintf("Z");                      // the content window stays active, blue on cyan
    EXPECT_EQ(SeamCella(2, 4).car, 'Z');
    EXPECT_EQ(SeamCella(2, 4).attr, 0x31);

    Table(1, "Visualizzazione Dati", "h");
    // The column-title band has a double top and sides but a single bottom line, hence the mixed
    // corners 0xD3 and 0xBD.
    std::string alto(80, '\xCD'), basso(80, '\xC4');
    alto.front() = '\xC9', alto.back() = '\xBB';
    basso.front() = '\xD3', basso.back() = '\xBD';
    EXPECT_EQ(SeamRiga(4), alto);
    EXPECT_EQ(SeamCella(1, 5).car, 0xBA);
    EXPECT_EQ(SeamCella(80, 5).car, 0xBA);
    EXPECT_EQ(SeamCella(80, 5).attr, 0x31);
    EXPECT_EQ(SeamRiga(6), basso);
    EXPECT_EQ(SeamCella(2, 19).car, 0xC9);
    EXPECT_EQ(SeamCella(79, 21).car, 0xBC);
    gotoxy(1, 1);
    cprintf("Z");
    EXPECT_EQ(SeamCella(1, 4).car, 'Z');
}

TEST_F(Toolkit, MessageLeavesTheTailOfALongerText) {
    Table(0, "t", "h");
    Message("ABCDEFGH");
    Message("XY");
    // Message overwrites from column 4 and does not blank the rest of the row, so a shorter text
    // keeps the end of the longer one: "XY" over "ABCDEFGH" leaves "CDEFGH" behind it.
    EXPECT_EQ(TW(3, 17, 10), " XYCDEFGH ");
    EXPECT_EQ(W(4, 17).attr, 0x3E);
    cprintf("b");                      // blue again afterwards
    EXPECT_EQ(W(6, 17).attr, 0x31);
}

TEST_F(Toolkit, AccessIndicatorShowsAndClears) {
    for (const char *s : {"LETTURA", "SCRITTURA"}) {
        SCOPED_TRACE(s);
        Table(0, "t", "h");
        // The two added cells are the brackets: LETTURA fills columns 65 to 73, so 64 + n is its
        // last cell and 65 + n the first one outside.
        int n = static_cast<int>(strlen(s)) + 2;
        Accesso(0, s);
        EXPECT_EQ(TW(65, 17, n), std::string("[") + s + "]");
        EXPECT_EQ(W(65, 17).attr, 0x4E);
        EXPECT_EQ(W(64 + n, 17).attr, 0x4E);
        EXPECT_EQ(W(65 + n, 17).attr, 0x31);
        cprintf("b");                  // blue on cyan again afterwards
        EXPECT_EQ(W(65 + n, 17).attr, 0x31);
        SeamTasti({'a', 'b', 'c'});
        Accesso(1, "");
        // Clearing covers 11 cells, the width of the longer "[SCRITTURA]", whichever label was
        // shown. It also discards keys typed during the access.
        EXPECT_EQ(TW(65, 17, 11), std::string(11, ' '));
        EXPECT_EQ(W(65, 17).attr, 0x31);
        EXPECT_EQ(SeamTastiInCoda(), 0u);
    }
}

// Only 0 and 1 are acted on; any other flag tried here must leave both the row and the waiting
// keys alone.
TEST_F(Toolkit, AccessoWithAnotherFlagDoesNothing) {
    Table(0, "t", "h");
    std::string riga = SeamRiga(20);
    SeamTasti({'a'});
    for (int fl : {-1, 2}) Accesso(fl, "LETTURA");
    EXPECT_EQ(SeamRiga(20), riga);
    EXPECT_EQ(W(65, 17).attr, 0x31);
    EXPECT_EQ(SeamTastiInCoda(), 1u);
}

TEST_F(Toolkit, TempoAndMemoria) {
    Table(0, "t", "h");
    SeamOrologio({1998, 3, 5, 9, 5, 3});
    Tempo();
    // The day comes before the month and nothing is padded with zeros. The text takes 20 cells,
    // and the 21st shows the bottom frame line continuing beside it.
    EXPECT_EQ(TW(51, 18, 21), "[ 5/3/1998 - 9:5:3 ]\xCD");
    EXPECT_EQ(W(51, 18).attr, 0x31);
    // The figure is bytes divided by 1048576, rounded down: 1572864000 gives 1500, and one byte
    // short of a megabyte gives 0. A count above INT64_MAX is held at that limit before dividing.
    struct { uint64_t libero; int64_t hd; const char *testo; } casi[] = {
        {1572864000ull, 1572864000, "[ Spazio su Hard Disk: 1500 MBytes ]"},
        {1048575ull, 1048575, "[ Spazio su Hard Disk: 0 MBytes ]\xCD\xCD\xCD"},
        {5ull << 30, 5ll << 30, "[ Spazio su Hard Disk: 5120 MBytes ]"},
        // More than 63 bits of free bytes: the largest count, never a negative one.
        {UINT64_MAX, INT64_MAX, "[ Spazio su Hard Disk: 8796093022207 MBytes ]"},
    };
    for (auto c : casi) {
        // The frame is redrawn for each case because a shorter text would leave the end of the
        // previous one; the second case expects frame characters after its bracket.
        Table(0, "t", "h");
        SeamSpazioLibero(c.libero);
        EXPECT_EQ(HDFree(), c.hd);
        Memoria();
        EXPECT_EQ(TW(4, 18, static_cast<int>(strlen(c.testo))), c.testo);
    }
}

TEST_F(Toolkit, FieldTableDrawsTheFormAndTheRecord) {
    Table(0, "t", "h");
    DATI r{};
    strcpy(r.FIELD1, "DE\xFFROSSI");
    strcpy(r.FIELD2, "MARIO");
    strcpy(r.FIELD3, "0612345");
    FieldTable(&r);
    // 0xC7 and 0xB6 join the single separator line to the double sides of the frame, at window
    // columns 2 and 77.
    EXPECT_EQ(W(2, 16).car, 0xC7);
    EXPECT_EQ(TW(3, 16, 74), std::string(74, '\xC4'));
    EXPECT_EQ(W(77, 16).car, 0xB6);
    EXPECT_EQ(TW(4, 3, 31), "COGNOME: [DE\xFFROSSI____________]");
    EXPECT_EQ(TW(4, 5, 31), "NOME:    [MARIO_______________]");
    EXPECT_EQ(TW(4, 7, 21), "TEL.:    [0612345___]");
    FieldTable(nullptr);               // the empty boxes cover the record before
    EXPECT_EQ(TW(4, 3, 31), "COGNOME: [____________________]");
}

TEST_F(Toolkit, VisualArrowMarksExactlyOneRow) {
    Table(1, "t", "h");
    // Lists the marked rows, counting a row only when it has both brackets. List rows 1 to 12 are
    // screen rows 7 to 18, so a mark left behind by a move would add a second number.
    auto marcate = [] {
        std::string s;
        for (int r = 4; r <= 15; ++r)
            if (SeamCella(1, r + 3).car == '[' && SeamCella(80, r + 3).car == ']') s += std::to_string(r - 3) + " ";
        return s;
    };
    VisualArrow(1);
    EXPECT_EQ(marcate(), "1 ");
    EXPECT_EQ(SeamCella(1, 6).car, 0xD3);   // column-title band untouched
    EXPECT_EQ(SeamCella(80, 6).car, 0xBD);
    EXPECT_EQ(SeamCella(1, 7).attr, 0x3E);
    VisualArrow(2);
    EXPECT_EQ(marcate(), "2 ");
    // The mark moves one row at a time down to the last row, then back up and down again, so the
    // old mark must be erased in both directions.
    for (int r = 3; r <= 12; ++r) VisualArrow(r);
    EXPECT_EQ(marcate(), "12 ");
    VisualArrow(11);
    EXPECT_EQ(marcate(), "11 ");
    VisualArrow(12);
    EXPECT_EQ(marcate(), "12 ");
    // Erasing around row 12 must stop at the list's end, just as row 1 must spare the title band
    // above it.
    EXPECT_EQ(SeamCella(1, 19).attr, 0x31);  // message box row untouched
    EXPECT_EQ(SeamCella(80, 19).attr, 0x31);
    gotoxy(5, 5);
    cprintf("b");                            // blue again afterwards
    EXPECT_EQ(SeamCella(5, 8).attr, 0x31);
}
