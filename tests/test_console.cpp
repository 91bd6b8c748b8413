#include <climits>
#include <ctime>
#include <filesystem>
#include <vector>

#include "console/cp437.h"
#include "prova.h"

using Console = Prova;

TEST_F(Console, LiteralsBecomeCp437Bytes) {
    EXPECT_STREQ("Menù"_k, "Men\x97");
    EXPECT_STREQ("é ■ ╔═╗║╚╝ ╙─╜╟╢"_k, "\x82 \xFE \xC9\xCD\xBB\xBA\xC8\xBC \xD3\xC4\xBD\xC7\xB6");
    for (int b = 1; b < 256; ++b) {
        if (b == 0xFF || (b >= 0x20 && b < 0x7F)) continue;
        EXPECT_EQ(cp437::Byte(cp437::GLIFI[b]), b) << "byte " << b;
    }
}

TEST_F(Console, OutputWrapsAtTheWindowEdgeAndScrollsAtItsBottom) {
    window(10, 5, 14, 7);
    textbackground(1);
    textcolor(14);
    clrscr();
    cprintf("ABCDEFGHIJKLMNO");
    EXPECT_EQ(Righe(SCHERMO, 10, 5, 5, 3), "FGHIJ|KLMNO|     |");  // the 15th byte filled the window: it scrolled
    cprintf("PQ");
    EXPECT_EQ(Righe(SCHERMO, 10, 5, 5, 3), "FGHIJ|KLMNO|PQ   |");
    EXPECT_EQ(wherex(), 3);
    EXPECT_EQ(wherey(), 3);
    EXPECT_EQ(SeamCella(10, 7).attr, 0x1E);
    EXPECT_EQ(SeamCella(9, 5).car, ' ');  // outside the window nothing moved
    EXPECT_EQ(SeamCella(9, 5).attr, 0x07);
    EXPECT_EQ(SeamCella(15, 6).attr, 0x07);
}

TEST_F(Console, ControlBytes) {
    window(5, 5, 20, 10);
    clrscr();
    cprintf("ab\x08\x08\x08X");        // 8 stops at the left edge
    EXPECT_EQ(SeamTestoA(5, 5, 3), "Xb ");
    cprintf("\rYZ\nW");                // 13 to the left edge, 10 one row down only
    EXPECT_EQ(SeamTestoA(5, 5, 3), "YZ ");
    EXPECT_EQ(SeamTestoA(5, 6, 4), "  W ");
    int campanelli = SeamCampanelli();
    cprintf("\a");
    EXPECT_EQ(SeamCampanelli(), campanelli + 1);
    EXPECT_EQ(wherex(), 4);            // the bell does not move the cursor
    cprintf("%c", 0xFF);
    EXPECT_EQ(SeamCella(8, 6).car, 0xFF);
    window(5, 5, 8, 6);
    clrscr();
    cprintf("ab");
    gotoxy(3, 2);
    cprintf("c\n");                    // 10 on the bottom row scrolls, the column stays
    EXPECT_EQ(Righe(SCHERMO, 5, 5, 4, 2), "  c |    |");
    EXPECT_EQ(wherex(), 4);
    EXPECT_EQ(wherey(), 2);
}

TEST_F(Console, InvalidWindowsAndPositionsAreIgnored) {
    window(3, 3, 10, 10);
    gotoxy(2, 2);
    struct { int l, t, r, b; } sbagliate[] = {{0, 1, 80, 25}, {1, 0, 80, 25}, {1, 1, 81, 25},
                                              {1, 1, 80, 26}, {5, 5, 4, 6}, {5, 5, 6, 4}};
    for (auto w : sbagliate) window(w.l, w.t, w.r, w.b);
    EXPECT_EQ(wherex(), 2);            // window() would have homed the cursor
    gotoxy(9, 1);                      // column 9 lies outside the 8-wide window
    gotoxy(1, 9);
    gotoxy(0, 1);
    for (int far : {INT_MAX, INT_MIN}) {
        gotoxy(far, 1);
        gotoxy(1, far);
    }
    EXPECT_EQ(wherex(), 2);
    EXPECT_EQ(wherey(), 2);
    cprintf("Q");
    EXPECT_EQ(SeamCella(4, 4).car, 'Q');
}

TEST_F(Console, ColoursAndClearing) {
    textcolor(14 + 128);
    textbackground(4);
    window(20, 10, 60, 14);
    clrscr();
    EXPECT_EQ(SeamCella(20, 10).attr, 0xCE);
    EXPECT_EQ(SeamCella(60, 14).attr, 0xCE);
    EXPECT_EQ(SeamCella(61, 14).attr, 0x07);
    textcolor(1);                      // the background stays
    cprintf("x");
    EXPECT_EQ(SeamCella(20, 10).attr, 0x41);
    textbackground(3 + 8);             // only three background bits
    cprintf("y");
    EXPECT_EQ(SeamCella(21, 10).attr, 0x31);
}

TEST_F(Console, StandardOutputKeepsTheColoursOfTheCells) {
    textbackground(3);
    textcolor(1);
    window(1, 4, 80, 21);
    clrscr();
    textcolor(14);
    textbackground(4);
    gotoxy(79, 2);
    stdprintf("AB");                   // ignores the window's colours, wraps at the screen edge
    EXPECT_EQ(SeamCella(79, 5).car, 'A');
    EXPECT_EQ(SeamCella(80, 5).car, 'B');
    EXPECT_EQ(SeamCella(80, 5).attr, 0x31);
    EXPECT_EQ(SeamCursoreX(), 1);
    EXPECT_EQ(SeamCursoreY(), 6);
}

TEST_F(Console, ScriptedKeysArePeekedThenTaken) {
    SeamTasti({'a', tasti::F1});
    EXPECT_EQ(bioskey(1), 'a');        // peeking leaves the key queued
    EXPECT_EQ(bioskey(0), 'a');
    EXPECT_EQ(bioskey(0), 0x3B00);
    EXPECT_EQ(bioskey(1), 0);
    EXPECT_THROW(bioskey(0), SeamTastiFiniti);
    SeamTasto(0);                      // a key with value 0 is still a waiting key
    EXPECT_NE(bioskey(1), 0);
    EXPECT_EQ(bioskey(0), 0);
}

// Unless a test fixes them, the clock and the free space are the system's:
// the local time of day and the bytes this user may still write here.
TEST_F(Console, ClockAndFreeSpaceComeFromTheSystem) {
    auto ora = [] {
        time_t t = time(nullptr);
        struct tm tm {};
        localtime_r(&t, &tm);
        return std::vector<int>{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
    };
    auto prima = ora();
    Orologio o = Adesso();
    auto dopo = ora();
    std::vector<int> letto = {o.anno, o.mese, o.giorno, o.ora, o.minuti, o.secondi};
    EXPECT_TRUE(letto >= prima && letto <= dopo) << ::testing::PrintToString(letto);

    // Others may write on this file system meanwhile: a margin of 64 MiB.
    auto libero = [] { return std::filesystem::space(".").available; };
    uint64_t a = libero(), s = SpazioLibero(), b = libero();
    const uint64_t margine = 64ull << 20;
    EXPECT_GE(s + margine, std::min(a, b));
    EXPECT_LE(s, std::max(a, b) + margine);
    EXPECT_GT(s, 0u);
}
