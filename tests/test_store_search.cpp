// Prefix search forwards and backwards, and where it leaves FD.
#include <algorithm>
#include <functional>
#include <random>

#include "archivio.h"

using namespace std::string_literals;

namespace {

// Twenty characters, the full width of FIELD1, so the stored field has no room for filler.
const std::string ZETA20 = "ZETAZETAZETAZETAZETA";
// ROSSI begins three neighbouring records (2, 3, 4) and ANNA three scattered ones (1, 5, 6), so
// the nearest match differs with the start and the direction. SEI[k] is record k + 1, hence what
// is read after record k.
const std::vector<Terna> SEI = {
    {"BIANCHI", "ANNA", "0611"},   {"ROSSI", "LUCA", "0622"},         {"ROSSI", "MARIO", "0633"},
    {"ROSSINI", FF20, "0644"},     {"VERDI", "ANNA", "1234567890"},  {ZETA20, "ANNA\xFFMARIA", "0666"},
};
const Terna NIENTE{"", "", ""};

// Record k (1-based) read last, as the screens leave FD.
std::function<void()> Dopo(int32_t k) {
    // k is held by value, as the step runs long after Dopo has returned.
    return [k] {
        Posiziona(k);
        DATI d;
        LeggiBlocco(FD, &d);
    };
}

}  // namespace

TEST_F(Archivio, SearchFoundAndNotFoundPositions) {
    auto da_capo = [] { rewind(FD); };
    // No surname begins with NESSUNO, so from wherever FD stands this runs to the end and leaves
    // the end-of-file flag set. The result is null, which free accepts.
    auto fallita = [] { free(Search(1, "NESSUNO", 0)); };
    struct Caso {
        const char *come;
        std::function<void()> prima;
        int n;
        std::string str;
        int fl;
        size_t trovato;   // record number, 0 for none
        // On a find, the number of the record found. A forward miss gives 7, one past the six
        // records; a backward miss gives 1, the last record examined. Backward, the search starts
        // at Pos - 1: after Posiziona(4) Pos is 3, so record 2 is the first one tried.
        int32_t pos;
        // Only a forward miss sets the flag. A backward search clears one left by an earlier
        // failure, as its first step is to reposition.
        bool fine;
        Terna dopo;       // what the next read yields
    } casi[] = {
        {"forward from the start examines record 1", da_capo, 1, "B", 0, 1, 1, false, SEI[1]},
        {"forward nearest after", da_capo, 1, "ROSSI", 0, 2, 2, false, SEI[2]},
        {"forward after record 2", Dopo(2), 1, "ROSSI", 0, 3, 3, false, SEI[3]},
        {"forward after record 3", Dopo(3), 1, "ROSSI", 0, 4, 4, false, SEI[4]},
        {"forward after Posiziona(4)", [] { Posiziona(4); }, 1, "ROSSI", 0, 4, 4, false, SEI[4]},
        {"forward not found", Dopo(4), 1, "ROSSI", 0, 0, 7, true, NIENTE},
        {"forward after a failed one", fallita, 1, "B", 0, 0, 7, true, NIENTE},
        {"forward after the last record", Dopo(6), 3, "0", 0, 0, 7, true, NIENTE},
        {"backward after a failed forward", fallita, 1, "ROSSI", 1, 4, 4, false, SEI[4]},
        {"backward after record 2 examines record 1", Dopo(2), 1, "BIANCHI", 1, 1, 1, false, SEI[1]},
        {"backward from record 2 not found", Dopo(2), 1, "ROSSI", 1, 0, 1, false, SEI[1]},
        {"backward after Posiziona(4)", [] { Posiziona(4); }, 1, "ROSSI", 1, 2, 2, false, SEI[2]},
        {"backward nearest before", Dopo(5), 2, "ANNA", 1, 1, 1, false, SEI[1]},
        {"backward not found", Dopo(6), 1, "X", 1, 0, 1, false, SEI[1]},
        {"whole field", da_capo, 2, "ANNA", 0, 1, 1, false, SEI[1]},
        {"space inside", da_capo, 2, "ANNA\xFF", 0, 6, 6, false, NIENTE},
        {"full-width field", da_capo, 1, ZETA20, 0, 6, 6, false, NIENTE},
        {"longer than the field", da_capo, 1, ZETA20 + "A", 0, 0, 7, true, NIENTE},
        {"full-width number", da_capo, 3, "1234567890", 0, 5, 5, false, SEI[5]},
        {"longer than the number", da_capo, 3, "12345678901", 0, 0, 7, true, NIENTE},
        {"spaces find a blank field", da_capo, 2, "\xFF\xFF", 0, 4, 4, false, SEI[4]},
        {"no such field forward", da_capo, 0, "B", 0, 0, 7, true, NIENTE},
        {"no such field backward", fallita, 4, "B", 1, 0, 1, false, SEI[1]},
    };
    // Opened once for the whole table: the searches do not change the file, and each row sets its
    // own starting position.
    Apri(SEI);
    for (const Caso &c : casi) {
        SCOPED_TRACE(c.come);
        c.prima();
        DATI *r = Search(c.n, c.str.c_str(), c.fl);
        if (c.trovato == 0) {
            EXPECT_EQ(r, nullptr);
        } else {
            ASSERT_NE(r, nullptr);
            EXPECT_EQ(DiRec(*r), SEI[c.trovato - 1]);
        }
        free(r);
        EXPECT_EQ(Pos(FD), c.pos);
        EXPECT_EQ(feof(FD) != 0, c.fine);
        // Reading on shows where FD really stands, which Pos alone cannot: it is 1 both before and
        // after record 1.
        Terna t = Prossimo();
        if (c.dopo == NIENTE)
            EXPECT_TRUE(feof(FD));
        else
            EXPECT_EQ(t, c.dopo);
    }
}

TEST_F(Archivio, SearchThatExaminesNothingLeavesFdAlone) {
    Apri(SEI);
    struct {
        std::function<void()> prima;
        int fl;
    } casi[] = {{[] { rewind(FD); }, 1}, {Dopo(1), 1}, {Dopo(3), 2}, {Dopo(3), -1}};
    for (auto &c : casi) {
        c.prima();
        long prima = ftell(FD);
        // "B" begins record 1, yet after Dopo(1) nothing is found: the record just read is not
        // examined again. From Dopo(3) a backward search would find it, so null there shows that 2
        // and -1 are not taken as a direction.
        EXPECT_EQ(Search(1, "B", c.fl), nullptr);
        EXPECT_EQ(ftell(FD), prima);
        EXPECT_FALSE(feof(FD));
    }
}

// A file of many blocks: every match is found once, in order, both ways.
TEST_F(Archivio, SearchAcrossBlocks) {
    // Both ends of the file and the neighbours of multiples of 16384. A record skipped or found
    // twice there would make the lists below differ.
    const std::vector<int32_t> segnati = {1, 2, 16383, 16384, 16385, 32768, 32769, 39999, 40000};
    std::string file;
    for (int32_t i = 1; i <= 40000; ++i) {
        char nome[16];
        // Padding to six digits gives every name the same length, so that a prefix picks a run of
        // consecutive records.
        snprintf(nome, sizeof nome, "C%06d", i);
        bool s = std::find(segnati.begin(), segnati.end(), i) != segnati.end();
        file += Byte(nome, s ? "SEGNATO" : "ALTRO", "1");
    }
    Apri(file);
    std::vector<int32_t> avanti, indietro;
    // Each search goes on after the record found by the one before, and Pos is then that record's
    // number. The null at the end of the file stops the loop.
    while (DATI *r = Search(2, "SEGN", 0)) {
        avanti.push_back(Pos(FD));
        EXPECT_EQ(std::string(r->FIELD2), "SEGNATO");
        free(r);
    }
    EXPECT_EQ(Pos(FD), 40001);
    // Starts from the end that the failed forward search left behind. Finds come in descending
    // order, so each is put in front to match segnati.
    while (DATI *r = Search(2, "SEGN", 1)) {
        indietro.insert(indietro.begin(), Pos(FD));
        free(r);
    }
    // Record 1 is itself a match; with Pos at 1 the next search has nothing before it and returns
    // null.
    EXPECT_EQ(Pos(FD), 1);
    EXPECT_EQ(avanti, segnati);
    EXPECT_EQ(indietro, segnati);
    Posiziona(20000);
    // The prefix fits records 32700 to 32799, and the first of them after 20000 is the one
    // expected.
    DATI *r = Search(1, "C0327", 0);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(std::string(r->FIELD1), "C032700");
    free(r);
}

// A damaged file never breaks the search: what it returns does match.
TEST_F(Archivio, SearchOnDamagedFiles) {
    // The fixed seed gives the same files and searches on every run, so the count checked at the
    // end does not vary by chance.
    std::mt19937 rng(7);
    // The s suffix keeps the final zero byte, which a plain literal converted to a string would
    // lose.
    const std::string alfabeto = "AB \r\n\xFF\0"s;
    int trovati = 0;
    for (int prova = 0; prova < 200; ++prova) {
        std::string file;
        // From 0 to 399 bytes: an empty file, a fragment of a record, or at most seven times 57.
        size_t l = rng() % 400;
        for (size_t i = 0; i < l; ++i) file += alfabeto[rng() % alfabeto.size()];
        Apri(file);
        // FD is not reset between steps, so searches in both directions start from whatever place
        // the last one left.
        for (int passo = 0; passo < 20; ++passo) {
            int n = 1 + static_cast<int>(rng() % 3);
            std::string str = rng() % 2 ? "A" : "AB";
            DATI *r = Search(n, str.c_str(), static_cast<int>(rng() % 2));
            if (r) {
                const char *campo = n == 1 ? r->FIELD1 : n == 2 ? r->FIELD2 : r->FIELD3;
                // No particular record is expected, only that a returned one has the prefix in the
                // field searched.
                EXPECT_EQ(Confronta(str.c_str(), campo), 1);
                ++trovati;
                free(r);
            }
        }
        fclose(FD);
        FD = nullptr;
    }
    // The check above runs only on finds; this makes sure that enough of the 4000 searches reach
    // it.
    EXPECT_GT(trovati, 100);
}

TEST(Confronta, PrefixTest) {
    EXPECT_EQ(Confronta("ROS", "ROSSI"), 1);
    EXPECT_EQ(Confronta("ROSSI", "ROSSI"), 1);
    EXPECT_EQ(Confronta("ROSSIX", "ROSSI"), 0);
    EXPECT_EQ(Confronta("R\xFF", "R\xFFS"), 1);
    EXPECT_EQ(Confronta("ROSA", "ROSSI"), 0);
    EXPECT_EQ(Confronta("r", "ROSSI"), 0);
    // An empty field has no filler to match. A blank field read from the file does, which is how a
    // search for spaces finds it.
    EXPECT_EQ(Confronta("\xFF", ""), 0);
    EXPECT_EQ(Confronta("", "ROSSI"), 1);
}
