#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "console/gui.h"
#include "prova.h"

class Dialoghi : public Prova {
protected:
    void SetUp() override {
        Prova::SetUp();
        MAXBLOCCHI = 2000000000 / LUNGREC;
    }
    // A data file of n records, open in FD.
    void Archivio(int n) {
        FILE *f = fopen(NOME_DATI, "wb");
        DATI r{};
        for (int i = 0; i < n; ++i) {
            snprintf(r.FIELD1, sizeof r.FIELD1, "N%03d", i);
            ScriviBlocco(f, &r);
        }
        fclose(f);
        FD = fopen(NOME_DATI, "r+b");
        ASSERT_NE(FD, nullptr);
    }
    // The window and colours a dialog leaves in force.
    static void VerificaFinestraStretta() {
        gotoxy(1, 1);
        cprintf("Z");
        EXPECT_EQ(SeamCella(20, 10).car, 'Z');
        EXPECT_EQ(SeamCella(20, 10).attr, 0x4E);
    }
};

TEST_F(Dialoghi, RequestIgnoresEveryKeyButYesAndNo) {
    SeamTasti({'x', tasti::ENTER, tasti::ESC, tasti::F1, 's'});
    EXPECT_EQ(Request(" Vuoi uscire veramente ? [S]i [N]o"), 1);
    EXPECT_EQ(TestoIn(STRETTA, 4, 3, 34), " Vuoi uscire veramente ? [S]i [N]o");
    EXPECT_EQ(SeamCella(21, 10).car, 0xC9);
    EXPECT_EQ(SeamCella(59, 14).car, 0xBC);
    EXPECT_EQ(SeamTastiInCoda(), 0u);
    VerificaFinestraStretta();
    for (int k : {'N', 'n'}) {
        SeamTasti({'S' + 1, k});
        EXPECT_EQ(Request("?"), 0);
    }
    SeamTasto('S');
    EXPECT_EQ(Request("?"), 1);
}

TEST_F(Dialoghi, PienoChecksTheCeilingThenTheDisk) {
    Archivio(10);  // 570 bytes: the reserve is 2 * 570 + 63 = 1203
    SeamSpazioLibero(1203);
    Table(0, "t", "h");
    std::string prima = Celle();
    EXPECT_EQ(Pieno(FD), 0);
    EXPECT_EQ(Celle(), prima);            // nothing drawn
    SeamSpazioLibero(1202);
    SeamTasti({'S', tasti::ENTER, tasti::F1, tasti::ESC});
    EXPECT_EQ(Pieno(FD), 1);
    EXPECT_EQ(SeamTastiInCoda(), 0u);
    EXPECT_EQ(TestoIn(STRETTA, 4, 3, 32), "   Hard Disk Pieno ! [Esc] Torna");
    VerificaFinestraStretta();

    MAXBLOCCHI = 11;  // Last is 11: the archive is full, whatever the disk holds
    for (uint64_t libero : {1ull << 40, 0ull}) {
        SeamSpazioLibero(libero);
        SeamTasti({tasti::ENTER, tasti::ESC});
        EXPECT_EQ(Pieno(FD), 1);
        EXPECT_EQ(TestoIn(STRETTA, 4, 3, 30), "  Archivio pieno ! [Esc] Torna");
        EXPECT_EQ(TestoIn(STRETTA, 34, 3, 7), "      \xBA");  // the rest of the row cleared up to the frame
        VerificaFinestraStretta();
    }
}

TEST_F(Dialoghi, PienoOnAnEmptyFileNeedsSixtyThreeBytes) {
    Archivio(0);
    SeamSpazioLibero(63);
    EXPECT_EQ(Pieno(FD), 0);
    SeamSpazioLibero(62);
    SeamTasto(tasti::ESC);
    EXPECT_EQ(Pieno(FD), 1);
}

TEST_F(Dialoghi, PienoAtTheRealCeilingOnASparseFile) {
    Archivio(0);
    // MAXBLOCCHI - 1 records: about 2 GB, but sparse, so it costs no disk.
    ASSERT_EQ(ftruncate(fileno(FD), static_cast<off_t>(LUNGREC) * (MAXBLOCCHI - 1)), 0);
    SeamSpazioLibero(1ull << 40);
    SeamTasto(tasti::ESC);
    EXPECT_EQ(Pieno(FD), 1);
    EXPECT_EQ(TestoIn(STRETTA, 4, 3, 30), "  Archivio pieno ! [Esc] Torna");
    // One record fewer leaves room; the reserve past 2 GB is computed in 64 bits.
    ASSERT_EQ(ftruncate(fileno(FD), static_cast<off_t>(LUNGREC) * (MAXBLOCCHI - 2)), 0);
    int64_t riserva = 2 * static_cast<int64_t>(LUNGREC) * (MAXBLOCCHI - 2) + 63;
    SeamSpazioLibero(static_cast<uint64_t>(riserva));
    EXPECT_EQ(Pieno(FD), 0);
    SeamSpazioLibero(static_cast<uint64_t>(riserva - 1));
    SeamTasto(tasti::ESC);
    EXPECT_EQ(Pieno(FD), 1);
    EXPECT_EQ(TestoIn(STRETTA, 4, 3, 32), "   Hard Disk Pieno ! [Esc] Torna");
    // A file already past the ceiling (2,000,000,003 bytes: one record more
    // and a piece) is full too, whatever the disk holds, and so is one far
    // beyond the range of a record number.
    for (int64_t byte : {int64_t{2000000003}, int64_t{LUNGREC} * (int64_t{1} << 32)}) {
        SCOPED_TRACE(byte);
        ASSERT_EQ(ftruncate(fileno(FD), static_cast<off_t>(byte)), 0);
        SeamSpazioLibero(1ull << 62);
        SeamTasto(tasti::ESC);
        EXPECT_EQ(Pieno(FD), 1);
        EXPECT_EQ(TestoIn(STRETTA, 4, 3, 30), "  Archivio pieno ! [Esc] Torna");
    }
}

TEST_F(Dialoghi, VuotoSpeaksOnlyOfAnEmptyFile) {
    Archivio(1);
    Table(0, "t", "h");
    std::string prima = Celle();
    EXPECT_EQ(Vuoto(FD), 0);
    EXPECT_EQ(Celle(), prima);              // the screen is unchanged
    gotoxy(1, 1);
    cprintf("Z");                             // and the content window still in force
    EXPECT_EQ(SeamCella(2, 4).car, 'Z');
    fclose(FD);
    FD = nullptr;
    Archivio(0);
    SeamTasti({'S', tasti::F1, tasti::ESC});
    EXPECT_EQ(Vuoto(FD), 1);
    EXPECT_EQ(TestoIn(STRETTA, 4, 3, 33), " L'archivio \x82 vuoto ! [Esc] Torna");
    EXPECT_EQ(SeamTastiInCoda(), 0u);
    VerificaFinestraStretta();
}
