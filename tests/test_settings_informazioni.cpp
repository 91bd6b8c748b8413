// The about screen: its elements in their places and colours, and only Esc leaving.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "console/gui.h"
#include "prova.h"
#include "settings/extra.h"

namespace {

// Content window (2,4,79,21).
Cella C(int c, int r) { return SeamCella(c + 1, r + 3); }
std::string CT(int c, int r, int len) { return SeamTestoA(c + 1, r + 3, len); }

constexpr uint8_t A_BLU = 0x31, A_ROSSO = 0x34, A_VERDE = 0x3A, LAMPO_CIANO = 0xBE, LAMPO_BLU = 0x9E;

bool Blocco(uint8_t c) { return c == 0xDB || c == 0xDC || c == 0xDF || c == 0xDD || c == 0xDE; }
bool Ombra(uint8_t c) { return c == 0xB0 || c == 0xB1 || c == 0xB2; }

std::vector<Cella> Schermo() {
    std::vector<Cella> v;
    for (int y = 1; y <= RIGHE; ++y)
        for (int x = 1; x <= COLONNE; ++x) v.push_back(SeamCella(x, y));
    return v;
}

bool Uguali(const std::vector<Cella> &a, const std::vector<Cella> &b) {
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].car != b[i].car || a[i].attr != b[i].attr) return false;
    return a.size() == b.size();
}

class About : public Prova {
protected:
    void SetUp() override {
        Prova::SetUp();
        SeamPremuti(true);
        SeamTasti({tasti::ESC});
        Informazioni();
    }
};

}  // namespace

TEST_F(About, FrameTitleAndHelp) {
    EXPECT_EQ(SeamTestoA(31, 2, 20), "*** Informazioni ***");
    EXPECT_EQ(SeamTestoA(6, 23, 33), "Premi [Esc] per tornare al men\x97. ");
    EXPECT_EQ(SeamTestoA(35, 25, 6), "V.DEMO");
}

TEST_F(About, NoticeAndCreditsNameTheProjectInRows2To7) {
    std::string tutto;
    for (int r = 2; r <= 7; ++r) {
        tutto += CT(1, r, 78);
        EXPECT_EQ(C(2, r).car, 0xBA);
        EXPECT_EQ(C(77, r).car, 0xBA);
        for (int c = 3; c <= 76; ++c) EXPECT_EQ(C(c, r).attr, A_BLU) << c << "," << r;
    }
    EXPECT_NE(tutto.find("Karnelio"), std::string::npos);
    EXPECT_NE(tutto.find("V.DEMO"), std::string::npos);
    EXPECT_GE(std::count_if(tutto.begin(), tutto.end(), [](char ch) { return isalpha(static_cast<unsigned char>(ch)); }), 60);
    // Rows 8 to 17 outside the logo hold nothing written.
    for (int r = 8; r <= 17; ++r) {
        EXPECT_EQ(CT(3, r, 12), std::string(12, ' ')) << r;
        EXPECT_EQ(CT(64, r, 13), std::string(13, ' ')) << r;
    }
}

TEST_F(About, CaptionOfNineCharactersInRed) {
    std::string s = CT(54, 11, 10);
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(C(54 + i, 11).attr, A_ROSSO) << i;
        if (i % 2) {
            EXPECT_EQ(s[static_cast<size_t>(i)], ' ') << i;
        } else {
            EXPECT_TRUE(isupper(static_cast<unsigned char>(s[static_cast<size_t>(i)]))) << i;
        }
    }
    EXPECT_EQ(s[9], ' ');
    EXPECT_NE(C(54 + 9, 11).attr, A_ROSSO);
}

TEST_F(About, LetteringRowsTheirLengthsAndShadeTrails) {
    const int lunghezza[] = {30, 31, 29, 28, 30}, bianchi[] = {7, -1, 3, -1, 0};
    for (int i = 0; i < 5; ++i) {
        int r = 9 + i;
        SCOPED_TRACE(r);
        EXPECT_NE(C(14, r).attr, A_VERDE);
        for (int c = 15; c < 15 + lunghezza[i]; ++c) {
            EXPECT_EQ(C(c, r).attr, A_VERDE) << c;
            EXPECT_TRUE(C(c, r).car == ' ' || Blocco(C(c, r).car) || Ombra(C(c, r).car)) << c;
        }
        EXPECT_NE(C(15 + lunghezza[i], r).attr, A_VERDE);
        if (bianchi[i] < 0) continue;
        EXPECT_EQ(CT(15, r, bianchi[i]), std::string(static_cast<size_t>(bianchi[i]), ' '));
        // light, medium and dark shades, never lighter again, then the full block
        int c = 15 + bianchi[i];
        uint8_t prima = 0;
        std::string visti;
        for (; Ombra(C(c, r).car); ++c) {
            EXPECT_GE(C(c, r).car, prima) << c;
            prima = C(c, r).car;
            if (visti.find(static_cast<char>(prima)) == std::string::npos) visti += static_cast<char>(prima);
        }
        EXPECT_EQ(visti, "\xB0\xB1\xB2");
        EXPECT_EQ(C(c, r).car, 0xDB);
    }
}

TEST_F(About, DiscUnderTheLetteringAndTheClimbingWord) {
    // 11 by 5 of blue blocks; on rows 12 and 13 the lettering covers its left edge.
    int alto = 0, basso = 0, largo = 0;
    for (int r = 11; r <= 17; ++r)
        for (int c = 41; c <= 53; ++c) {
            Cella k = C(c, r);
            if (k.attr != A_BLU || !Blocco(k.car)) continue;
            EXPECT_TRUE(c >= 42 && c <= 52 && r >= 12 && r <= 16) << c << "," << r;
            alto = alto ? alto : r;
            basso = r;
        }
    for (int c = 42; c <= 52; ++c) largo += C(c, 14).attr == A_BLU && Blocco(C(c, 14).car);
    EXPECT_EQ(alto, 12);
    EXPECT_EQ(basso, 16);
    EXPECT_EQ(largo, 11 - 1);   // the widest row, less the cell of the last letter
    EXPECT_EQ(C(42, 12).attr, A_VERDE);
    for (int c = 42; c <= 44; ++c) EXPECT_EQ(C(c, 13).attr, A_VERDE) << c;
    struct {
        int c, r;
        uint8_t attr;
    } lettere[] = {{42, 17, LAMPO_CIANO}, {43, 16, LAMPO_CIANO}, {44, 15, LAMPO_BLU}, {45, 14, LAMPO_BLU}};
    std::string parola;
    for (auto l : lettere) {
        EXPECT_EQ(C(l.c, l.r).attr, l.attr) << l.c;
        EXPECT_TRUE(isupper(C(l.c, l.r).car)) << l.c;
        parola += static_cast<char>(C(l.c, l.r).car);
    }
    EXPECT_NE(parola, KARNELIO_DEFAULT_PASSWORD);
    for (int y = 1; y <= RIGHE; ++y) EXPECT_EQ(SeamRiga(y).find(KARNELIO_DEFAULT_PASSWORD), std::string::npos);
    // Blue on cyan again afterwards.
    gotoxy(3, 17);
    cprintf("z");
    EXPECT_EQ(C(3, 17).attr, A_BLU);
}

TEST_F(About, OnlyEscLeavesAndEachVisitDrawsAfresh) {
    auto primo = Schermo();
    int backup = BACKUP;
    std::string password = PASSWORD;
    Table(1, "Altro", "altro");
    SeamRegistra(true);
    SeamTasti({'x', tasti::ENTER, tasti::F1, tasti::F5, tasti::SU, tasti::ESC, 'z'});
    Informazioni();
    EXPECT_EQ(SeamTastiInCoda(), 1u);
    EXPECT_TRUE(Uguali(Schermo(), primo));
    for (size_t k = 1; k < SeamSchermate(); ++k)
        for (int y = 1; y <= RIGHE; ++y) EXPECT_EQ(SeamSchermataRiga(k, y), SeamSchermataRiga(0, y)) << k;
    EXPECT_EQ(BACKUP, backup);
    EXPECT_EQ(PASSWORD, password);
    EXPECT_TRUE(std::filesystem::is_empty("."));
}
