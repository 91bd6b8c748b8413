// The record format: the 57 bytes of a record, and reading them back.
#include "archivio.h"

using namespace std::string_literals;

using Formato = Archivio;

TEST_F(Formato, WorkedExampleBytesAndReadBack) {
    DATI d = Rec("ROSSI", "", "5551234");
    Apri(std::string());
    ScriviBlocco(FD, &d);
    fflush(FD);
    const std::string atteso = std::string("ROSSI\r\n") + std::string(15, ' ') +
                               std::string(20, '\xFF') + "\r\n" + "5551234\r\n" + "   " + " ";
    ASSERT_EQ(atteso.size(), 57u);
    EXPECT_EQ(Leggi(NOME_DATI), atteso);

    rewind(FD);
    DATI *r = ResetDati();
    EXPECT_EQ(LeggiBlocco(FD, r), r);
    EXPECT_EQ(DiRec(*r), (Terna{"ROSSI", FF20, "5551234"}));
    // The stream stands at the CR behind the telephone number.
    EXPECT_EQ(ftell(FD), 44 + 7);
    EXPECT_FALSE(feof(FD));
    free(r);
}

TEST_F(Formato, FieldAreas) {
    struct Caso {
        Terna in;
        std::string byte;
        Terna letto;
    } casi[] = {
        // Full-width fields: CR LF follows at once, no fill.
        {{"ABCDEFGHIJKLMNOPQRST", "NOMENOMENOMENOMENOME", "0123456789"},
         "ABCDEFGHIJKLMNOPQRST\r\nNOMENOMENOMENOMENOME\r\n0123456789\r\n ",
         {"ABCDEFGHIJKLMNOPQRST", "NOMENOMENOMENOMENOME", "0123456789"}},
        // All blank, whether empty or a few filler bytes.
        {{"", "\xFF\xFF", ""},
         FF20 + "\r\n" + FF20 + "\r\n" + FF10 + "\r\n ",
         {FF20, FF20, FF10}},
        // A space inside a name is a filler byte, one token.
        {{"DE\xFFROSSI", "ANNA\xFFMARIA", "06\xFF" "123"},
         "DE\xFFROSSI\r\n" + std::string(12, ' ') + "ANNA\xFFMARIA\r\n" + std::string(10, ' ') +
             "06\xFF" "123\r\n" + std::string(4, ' ') + " ",
         {"DE\xFFROSSI", "ANNA\xFFMARIA", "06\xFF" "123"}},
        // Bytes above 0x7F and below 0x20 that are not white space are text.
        {{"\x8A\x01Z", "\x97", "1"},
         "\x8A\x01Z\r\n" + std::string(17, ' ') + "\x97\r\n" + std::string(19, ' ') + "1\r\n" +
             std::string(9, ' ') + " ",
         {"\x8A\x01Z", "\x97", "1"}},
        // White space handed in by a caller goes out as filler, so the record
        // still reads back as three fields; only white space is blank.
        {{"A B", "\t", "1 2"},
         "A\xFF" "B\r\n" + std::string(17, ' ') + FF20 + "\r\n" + "1\xFF" "2\r\n" +
             std::string(7, ' ') + " ",
         {"A\xFF" "B", FF20, "1\xFF" "2"}},
    };
    for (const Caso &c : casi) {
        SCOPED_TRACE(::testing::PrintToString(c.in));
        Apri(std::string());
        DATI d = Rec(c.in.f1, c.in.f2, c.in.f3);
        ScriviBlocco(FD, &d);
        fflush(FD);
        ASSERT_EQ(c.byte.size(), 57u);
        EXPECT_EQ(Leggi(NOME_DATI), c.byte);
        rewind(FD);
        EXPECT_EQ(Prossimo(), c.letto);
        fclose(FD);
        FD = nullptr;
    }
}

TEST_F(Formato, SeveralRecordsRoundTrip) {
    std::vector<Terna> v = {{"BIANCHI", "LUCA", "0612345678"},
                            {"", "", ""},
                            {"VERDI", "", "1"},
                            {"ZZZZZZZZZZZZZZZZZZZZ", "\xFF", "99"}};
    Apri(std::string());
    for (const Terna &t : v) {
        DATI d = Rec(t.f1, t.f2, t.f3);
        ScriviBlocco(FD, &d);
    }
    fflush(FD);
    EXPECT_EQ(Leggi(NOME_DATI), File(v));
    EXPECT_EQ(Leggi(NOME_DATI).size(), 4u * 57u);
    std::vector<Terna> attesi = {{"BIANCHI", "LUCA", "0612345678"},
                                 {FF20, FF20, FF10},
                                 {"VERDI", FF20, "1"},
                                 {"ZZZZZZZZZZZZZZZZZZZZ", FF20, "99"}};
    EXPECT_EQ(Contenuto(), attesi);
}

TEST_F(Formato, ReadingAtTheEndKeepsTheFields) {
    Apri(Byte("ROSSI", "MARIO", "123"));
    DATI *r = ResetDati();
    LeggiBlocco(FD, r);
    EXPECT_FALSE(feof(FD));
    // Only fill spaces and the closing space are left.
    LeggiBlocco(FD, r);
    EXPECT_TRUE(feof(FD));
    EXPECT_EQ(DiRec(*r), (Terna{"ROSSI", "MARIO", "123"}));
    // At the very end, a fresh record stays empty.
    DATI *vuoto = ResetDati();
    LeggiBlocco(FD, vuoto);
    EXPECT_TRUE(feof(FD));
    EXPECT_EQ(DiRec(*vuoto), (Terna{"", "", ""}));
    EXPECT_EQ(ftell(FD), 57);
    free(r);
    free(vuoto);
}

TEST_F(Formato, OverLongTokensAreCutAtTheWidth) {
    // A foreign file: tokens longer than their fields, and a stray NUL.
    std::string lungo1(35, 'A'), lungo3(25, '7');
    Apri(lungo1 + "\r\nMARIO\r\n" + lungo3 + "\r\n " + "BB\0CC\r\nX\r\n1\r\n "s);
    DATI *r = ResetDati();
    LeggiBlocco(FD, r);
    EXPECT_EQ(DiRec(*r), (Terna{std::string(20, 'A'), "MARIO", std::string(10, '7')}));
    // The rest of each token is skipped; its end is the next byte.
    EXPECT_EQ(ftell(FD), 35 + 2 + 5 + 2 + 25);
    EXPECT_EQ(getc(FD), '\r');
    ungetc('\r', FD);
    // A NUL ends a token and is passed over like white space.
    LeggiBlocco(FD, r);
    EXPECT_EQ(DiRec(*r), (Terna{"BB", "CC", "X"}));
    free(r);
}

TEST_F(Formato, ResetDatiAndSoloSpazi) {
    DATI *r = ResetDati();
    const char *p = reinterpret_cast<const char *>(r);
    EXPECT_EQ(std::string(p, sizeof(DATI)), std::string(sizeof(DATI), '\0'));
    free(r);

    struct {
        const char *s;
        int bianco;
    } casi[] = {{"", 1},    {"\xFF", 1},       {"\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 1},
                {"A", 0},   {"\xFF" "A", 0}, {"A\xFF", 0},
                {" ", 0},   {"\xFF ", 0}};
    for (auto &c : casi) EXPECT_EQ(SoloSpazi(c.s), c.bianco) << ::testing::PrintToString(c.s);
}
