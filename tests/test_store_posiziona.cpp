// Record numbers, positioning and sequential reading.
#include <climits>
#include <functional>

#include "archivio.h"

namespace {

const Terna R1{"ALFA", "ANNA", "1"}, R2{"BETA", FF20, "0612345678"}, R3{"GAMMA", "LIA", "55"};
// What a failed read leaves in a zeroed DATI. A stored blank field comes back as filler, so a
// record of blanks does not look like this.
const Terna NIENTE{"", "", ""};

// The stream as reading p - 1 records one by one from the start leaves it.
FILE *RiletturaDaCapo(int32_t p) {
    // A stream of its own, so FD does not move; the caller closes it.
    FILE *g = fopen(NOME_DATI, "rb");
    DATI d;
    // For p below 2 nothing is read. Failed reads are let pass on purpose: with three records, p =
    // 5 makes a fourth read that fails and sets the end-of-file flag, a state Posiziona must
    // reproduce.
    for (int32_t j = 1; j <= p - 1; ++j) LeggiBlocco(g, &d);
    return g;
}

}  // namespace

class Posizioni : public Archivio {
protected:
    void SetUp() override {
        Archivio::SetUp();
        Apri({R1, R2, R3});
    }
};

TEST_F(Posizioni, PosAndEndOfFileStates) {
    // Builds a step that reads k records from the start. The inner lambda holds k by value because
    // it runs after leggi has returned.
    auto leggi = [](int k) {
        return [k] {
            Posiziona(1);
            for (int i = 0; i < k; ++i) Prossimo();
        };
    };
    struct Caso {
        const char *stato;
        std::function<void()> fai;
        // The record read last, or 1 at the start, not the one that comes next. A read stops short
        // of its record's final byte, so Posiziona(3), which stands as after two reads, gives 2.
        int32_t pos;
        // Set only once a read has failed: Posiziona(4) amounts to three good reads and leaves it
        // clear, Posiziona(5) to a fourth that fails. forward reaches the end without reading,
        // hence position 4 with the flag clear.
        bool fine;
        Terna dopo;   // what the next read yields (NIENTE: it fails)
    } casi[] = {
        {"just opened", [] {}, 1, false, R1},
        {"Posiziona(-7)", [] { Posiziona(-7); }, 1, false, R1},
        {"Posiziona(0)", [] { Posiziona(0); }, 1, false, R1},
        {"Posiziona(1)", [] { Posiziona(1); }, 1, false, R1},
        {"Posiziona(2)", [] { Posiziona(2); }, 1, false, R2},
        {"Posiziona(3)", [] { Posiziona(3); }, 2, false, R3},
        {"Posiziona(n + 1)", [] { Posiziona(4); }, 3, false, NIENTE},
        {"Posiziona(n + 2)", [] { Posiziona(5); }, 4, true, NIENTE},
        {"Posiziona(INT32_MAX)", [] { Posiziona(INT32_MAX); }, 4, true, NIENTE},
        {"after record 1", leggi(1), 1, false, R2},
        {"after the last record", leggi(3), 3, false, NIENTE},
        {"after a failed read", leggi(4), 4, true, NIENTE},
        {"forward", [] { forward(FD); }, 4, false, NIENTE},
        {"Posiziona after the end was met", [leggi] { leggi(4)(); Posiziona(2); }, 1, false, R2},
    };
    for (const Caso &c : casi) {
        SCOPED_TRACE(c.stato);
        // Clears the end-of-file flag and the position left by the row before, on which "just
        // opened" would otherwise depend.
        rewind(FD);
        c.fai();
        EXPECT_EQ(Pos(FD), c.pos);
        EXPECT_EQ(feof(FD) != 0, c.fine);
        EXPECT_EQ(Last(FD), 4);
        Terna t = Prossimo();
        if (c.dopo == NIENTE) {
            EXPECT_TRUE(feof(FD));
            // The failed read has moved FD to the very end, even where the row began at 3, inside
            // the last record.
            EXPECT_EQ(Pos(FD), Last(FD));
        } else {
            EXPECT_EQ(t, c.dopo);
        }
    }
}

// Posiziona by seeking leaves the stream as the record-by-record re-read does.
TEST_F(Posizioni, SeekMatchesTheReRead) {
    // Covers numbers below 1, which mean the start, the records and the place after them (1 to 4),
    // and numbers past the end (5 to 7).
    for (int32_t p = -2; p <= 7; ++p) {
        SCOPED_TRACE(p);
        // Changes the state left by the round before, since Posiziona must not depend on where FD
        // stood.
        Prossimo();
        Posiziona(p);
        FILE *g = RiletturaDaCapo(p);
        EXPECT_EQ(Pos(FD), Pos(g));
        EXPECT_EQ(feof(FD) != 0, feof(g) != 0);
        for (int i = 0; i < 2; ++i) {
            DATI a, b;
            // A read that meets the end leaves the fields as they were; without zeroing, the
            // comparison would be of indeterminate bytes.
            memset(&a, 0, sizeof a);
            memset(&b, 0, sizeof b);
            LeggiBlocco(FD, &a);
            LeggiBlocco(g, &b);
            EXPECT_EQ(DiRec(a), DiRec(b));
            EXPECT_EQ(Pos(FD), Pos(g));
            EXPECT_EQ(feof(FD) != 0, feof(g) != 0);
        }
        fclose(g);
    }
}

TEST_F(Posizioni, VisualizeSteps) {
    auto v = [](int fl) {
        DATI *r = Visualize(fl);
        Terna t = DiRec(*r);
        free(r);
        return t;
    };
    // Back from a rewind, or from record 1, yields record 1.
    EXPECT_EQ(v(1), R1);
    // Pos is 1 after record 1, so a step back asks for record 0, which is the start, and reads
    // record 1 again.
    EXPECT_EQ(v(1), R1);
    EXPECT_EQ(Pos(FD), 1);
    EXPECT_EQ(v(0), R2);
    EXPECT_EQ(v(0), R3);
    // FD stands in record 3, so the step back goes to record 2 and reads it, leaving Pos at 2.
    EXPECT_EQ(v(1), R2);
    EXPECT_EQ(Pos(FD), 2);
    // Any other value reads nothing.
    long prima = ftell(FD);
    // The call still returns a record, all zero, which the caller has to free.
    EXPECT_EQ(v(2), NIENTE);
    EXPECT_EQ(v(-1), NIENTE);
    EXPECT_EQ(ftell(FD), prima);
    EXPECT_EQ(v(0), R3);
    EXPECT_EQ(v(0), NIENTE);
    EXPECT_TRUE(feof(FD));
}

TEST_F(Posizioni, VisualizingPastTheEnd) {
    std::vector<Terna> visti;
    for (int i = 0; i < 6; ++i) {
        DATI *r = Visualizing();
        visti.push_back(DiRec(*r));
        free(r);
        // The third read stops inside its record, so the end is not met yet; the fourth call meets
        // it, and the last two find the flag already set.
        if (i == 2) {
            EXPECT_EQ(Pos(FD), 3);
            EXPECT_FALSE(feof(FD));
        }
    }
    EXPECT_EQ(visti, (std::vector<Terna>{R1, R2, R3, NIENTE, NIENTE, NIENTE}));
    EXPECT_TRUE(feof(FD));
    EXPECT_EQ(Pos(FD), 4);
    EXPECT_EQ(ftell(FD), 3 * 57);
}

TEST_F(Posizioni, LastCountsOnlyWhatReachedTheFile) {
    DATI d = Rec("ZETA");
    forward(FD);
    ScriviBlocco(FD, &d);
    EXPECT_EQ(Last(FD), 4);
    // Offset 171 plus the 57 bytes written is 228, and 228 / 57 + 1 = 5. Last goes by the file's
    // length, still 171, which gives 4 until fflush.
    EXPECT_EQ(Pos(FD), 5);   // the buffered bytes count as written
    fflush(FD);
    EXPECT_EQ(Last(FD), 5);
    EXPECT_EQ(LunghezzaFile(FD), 4 * 57);
}

TEST_F(Archivio, EmptyFilePositions) {
    Apri(std::string());
    EXPECT_EQ(Last(FD), 1);
    EXPECT_EQ(Pos(FD), 1);
    for (int32_t p : {-1, 0, 1, 2, 9}) {
        SCOPED_TRACE(p);
        Posiziona(p);
        EXPECT_EQ(ftell(FD), 0);
        EXPECT_EQ(Pos(FD), 1);
        // From p = 2 on at least one record would have to be passed, and the first read already
        // fails.
        EXPECT_EQ(feof(FD) != 0, p >= 2);
    }
    Posiziona(1);
    DATI *a = Visualize(0);
    EXPECT_EQ(DiRec(*a), NIENTE);
    EXPECT_TRUE(feof(FD));
    DATI *b = Visualizing();
    EXPECT_EQ(DiRec(*b), NIENTE);
    free(a);
    free(b);
}

// A whole pass a series at a time: the records in file order, as LeggiBlocco
// reads them; a cut-off last record is none; FD stays where it stood.
TEST_F(Archivio, SeriesReadTheWholeFileWithoutMovingFD) {
    std::vector<Terna> v;
    for (int k = 1; k <= 2500; ++k) v.push_back({"C" + std::to_string(k), k % 7 ? "N" : FF20, std::to_string(k)});
    // 30 of a record's 57 bytes: enough to hold a whole first field, yet not to count as a record.
    Apri(File(v) + Byte("TAGLIATO", "X", "1").substr(0, 30));
    Posiziona(2500);
    Prossimo();
    Prossimo();   // the cut-off record: the end of the file is met
    ASSERT_TRUE(feof(FD));
    off_t prima = ftello(FD);
    static DATI serie[SERIE];
    struct Caso {
        int64_t primo;
        int n, letti;
    };
    // From 2049 there are 2500 - 2048 = 452 records left. A request above SERIE is cut to SERIE,
    // the size of the array, and record 0 gives -1, unlike the 0 of a start past the end.
    for (const Caso &c : {Caso{1, SERIE, SERIE}, Caso{1025, SERIE, SERIE}, Caso{2049, SERIE, 452},
                          Caso{2400, 5, 5}, Caso{2501, SERIE, 0}, Caso{1, SERIE + 10, SERIE}, Caso{0, 1, -1}}) {
        SCOPED_TRACE(c.primo);
        ASSERT_EQ(LeggiSerie(c.primo, serie, c.n), c.letti);
        for (int i = 0; i < c.letti; ++i) ASSERT_EQ(DiRec(serie[i]), v[static_cast<size_t>(c.primo - 1 + i)]) << i;
        EXPECT_EQ(ftello(FD), prima);
        // A seek on FD and back would restore the offset but clear this flag.
        EXPECT_TRUE(feof(FD));
    }
}
