// Key order: Compara, and where Insert puts a record.
#include "archivio.h"

TEST(Ordine, ComparaOrderAndInPlaceChanges) {
    struct Caso {
        std::string a, b;
        int segno;
        std::string a_dopo, b_dopo;
    } casi[] = {
        {"DE", "DE\xFFROSSI", -1, "DE", "DE\xFFROSSI"},
        {"DE\xFFROSSI", "DEA", -1, "DE\xFFROSSI", "DEA"},
        {"DEA", "DE", 1, "DEA", "DE"},
        {"ROSSI", "ROSSI", 0, "ROSSI", "ROSSI"},
        // Blank: empty or filler only, a run of spaces; a blank str1 grows to l.
        {"", "A", -1, FF20, "A"},
        {"\xFF\xFF", "0", -1, FF20, "0"},
        {"", FF20, 0, FF20, FF20},
        {FF20, "", 1, FF20, ""},
        {"A", "", 1, "A", ""},
        // Digits before letters, no case folding, bytes above 0x7F after Z.
        {"9", "A", -1, "9", "A"},
        {"Z", "a", -1, "Z", "a"},
        {"Z", "\x8A", -1, "Z", "\x8A"},
        {"\x8A", "ZZZZ", 1, "\x8A", "ZZZZ"},
        // A space compares as the filler it becomes.
        {"A B", "A\xFF" "B", 0, "A\xFF" "B", "A\xFF" "B"},
        {"A", "A B", -1, "A", "A\xFF" "B"},
        // Bytes below the space sort before a blank field.
        {"\x01", FF20, -1, "\x01", FF20},
        // Not blank (a real space is no filler), yet blank once changed.
        {" \xFF", "A", -1, "\xFF\xFF", "A"},
    };
    for (const Caso &c : casi) {
        SCOPED_TRACE(::testing::PrintToString(c.a) + " vs " + ::testing::PrintToString(c.b));
        char a[32] = {0}, b[32] = {0};
        memcpy(a, c.a.data(), c.a.size());
        memcpy(b, c.b.data(), c.b.size());
        int r = Compara(a, b, 20);
        EXPECT_EQ((r > 0) - (r < 0), c.segno);
        EXPECT_EQ(std::string(a), c.a_dopo);
        EXPECT_EQ(std::string(b), c.b_dopo);
    }
    char corto[32] = {0};
    EXPECT_LT(Compara(corto, const_cast<char *>(std::string("A").data()), 5), 0);
    EXPECT_EQ(std::string(corto), std::string(5, '\xFF'));
}

namespace {

const std::vector<Terna> BASE = {
    {FF20, FF20, "1"},         {"1ROSSI", "X", "2"},      {"DE", "ANNA", "3"},
    {"DE", "LUCA", "4"},       {"DE", "LUCA", "5"},       {"DE\xFFROSSI", "MARIO", "6"},
    {"DEA", FF20, "7"},        {"DEA", "BICE", "8"},      {"ZORRO", "A", "9"},
    {"\x8A" "LBA", "B", "10"},
};

Terna Memorizzato(const Terna &t) {
    auto f = [](std::string s, size_t w) {
        for (char &c : s)
            if (c == ' ') c = '\xFF';
        return s.find_first_not_of('\xFF') == std::string::npos ? std::string(w, '\xFF') : s;
    };
    return {f(t.f1, 20), f(t.f2, 20), f(t.f3, 10)};
}

}  // namespace

TEST_F(Archivio, InsertPlacesByKey) {
    struct Caso {
        Terna nuovo;
        size_t posto;   // record number it takes
    } casi[] = {
        {{"DE\xFFROSSI", "ANNA", "n"}, 6},  {{"DE\xFFROSSI", "ZZZ", "n"}, 7},
        {{"DE ROSSI", "ANNA", "n"}, 6},     {{"", "X", "n"}, 2},
        {{"", "", "n"}, 2},                 {{"\xFF\xFF", "", "n"}, 2},
        {{"0", "A", "n"}, 2},               {{"A", "", "n"}, 3},
        {{"DE", "", "n"}, 3},               {{"DE", "BRUNO", "n"}, 4},
        {{"DE", "LUCA", "n"}, 6},           {{"DE", "M", "n"}, 6},
        {{"DEA", "", "n"}, 8},              {{"DEA", "A", "n"}, 8},
        {{"Z", "", "n"}, 9},                {{"ZZ", "", "n"}, 10},
        {{"\x8A" "LBA", "A", "n"}, 10},     {{"\x8A" "LBA", "C", "n"}, 11},
        {{"\x8B", "", "n"}, 11},
    };
    for (const Caso &c : casi) {
        SCOPED_TRACE(::testing::PrintToString(c.nuovo));
        Apri(BASE);
        DATI d = Rec(c.nuovo.f1, c.nuovo.f2, c.nuovo.f3);
        EXPECT_EQ(Insert(&d), 1);
        std::vector<Terna> atteso = BASE;
        atteso.insert(atteso.begin() + static_cast<long>(c.posto - 1), Memorizzato(c.nuovo));
        EXPECT_EQ(Contenuto(), atteso);
        EXPECT_EQ(ftell(FD), 0);
        EXPECT_EQ(Pos(FD), 1);
        EXPECT_EQ(Prossimo(), atteso[0]);
        EXPECT_FALSE(Esiste(NOME_TMP));
        fclose(FD);
        FD = nullptr;
    }
}

TEST_F(Archivio, TwinsKeepInsertionOrder) {
    Apri({{"ALFA", "", "0"}, {"ROSSI", "ANNA", "0"}, {"VERDI", "", "0"}});
    for (const char *tel : {"1", "2", "3"}) {
        DATI d = Rec("ROSSI", "MARIO", tel);
        ASSERT_EQ(Insert(&d), 1);
    }
    DATI d = Rec("ROSSI", "", "4");
    ASSERT_EQ(Insert(&d), 1);
    EXPECT_EQ(Contenuto(), (std::vector<Terna>{{"ALFA", FF20, "0"},
                                                {"ROSSI", FF20, "4"},
                                                {"ROSSI", "ANNA", "0"},
                                                {"ROSSI", "MARIO", "1"},
                                                {"ROSSI", "MARIO", "2"},
                                                {"ROSSI", "MARIO", "3"},
                                                {"VERDI", FF20, "0"}}));
}

// What the comparisons leave in the caller's record.
TEST_F(Archivio, InsertChangesTheCallersKeysAsItsComparisons) {
    struct Caso {
        std::vector<Terna> file;
        Terna nuovo;
        std::string f1_dopo, f2_dopo;
        size_t posto;
    } casi[] = {
        // An empty file: nothing is compared, the file still holds filler.
        {{}, {"", "", "1"}, "", "", 1},
        // A blank surname is compared; the first name only when the surname
        // has an equal in the file.
        {{{"ROSSI", "", "0"}}, {"", "", "1"}, FF20, "", 1},
        {{{"ROSSI", "", "0"}}, {"ROSSI", "", "1"}, "ROSSI", FF20, 2},
        {{{"ROSSI", "", "0"}}, {"ROSSI X", "A B", "1"}, "ROSSI\xFFX", "A B", 2},
        {{{"ROSSI", "A", "0"}}, {"ROSSI", "A B", "1"}, "ROSSI", "A\xFF" "B", 2},
        // Two real spaces are no blank until the first comparison makes them
        // filler: once against a blank twin they sort before it ...
        {{{"DE", "", "1"}, {"DE", "", "2"}}, {"DE", "  ", "n"}, "DE", "\xFF\xFF", 1},
        // ... while from the second comparison on they are a blank field.
        {{{"DE", "\x01", "1"}, {"DE", "", "2"}, {"DE", "B", "3"}},
         {"DE", "  ", "n"}, "DE", FF20, 3},
        {{{"DE", "\x01", "1"}}, {"DE", "  ", "n"}, "DE", "\xFF\xFF", 2},
    };
    for (const Caso &c : casi) {
        SCOPED_TRACE(::testing::PrintToString(c.nuovo));
        Apri(c.file);
        DATI d = Rec(c.nuovo.f1, c.nuovo.f2, c.nuovo.f3);
        EXPECT_EQ(Insert(&d), 1);
        EXPECT_EQ(std::string(d.FIELD1), c.f1_dopo);
        EXPECT_EQ(std::string(d.FIELD2), c.f2_dopo);
        std::vector<Terna> atteso;
        for (const Terna &t : c.file) atteso.push_back(Memorizzato(t));
        atteso.insert(atteso.begin() + static_cast<long>(c.posto - 1), Memorizzato(c.nuovo));
        EXPECT_EQ(Contenuto(), atteso);
        fclose(FD);
        FD = nullptr;
    }
}
