// Deletion by record number.
#include "archivio.h"

namespace {

// In name order, with three twins differing only in number, so deleting record 3 shows that
// position picks the record, not name.
const std::vector<Terna> CINQUE = {{"BIANCHI", "ANNA", "1"}, {"ROSSI", "LUCA", "2"},
                                   {"ROSSI", "LUCA", "3"},   {"ROSSI", "LUCA", "4"},
                                   {"VERDI", FF20, "5"}};

}  // namespace

TEST_F(Archivio, DeleteByNumber) {
    struct Caso {
        const char *quale;
        std::vector<Terna> file;
        int32_t p;
        std::vector<size_t> restano;   // indexes into file
    } casi[] = {
        {"first", CINQUE, 1, {1, 2, 3, 4}},
        {"last", CINQUE, 5, {0, 1, 2, 3}},
        {"a twin", CINQUE, 3, {0, 1, 3, 4}},
        {"the only one", {CINQUE[0]}, 1, {}},
        {"Last", CINQUE, 6, {0, 1, 2, 3, 4}},
        {"zero", CINQUE, 0, {0, 1, 2, 3, 4}},
        {"negative", CINQUE, -1, {0, 1, 2, 3, 4}},
        {"beyond Last", CINQUE, 99, {0, 1, 2, 3, 4}},
        {"from an empty file", {}, 1, {}},
    };
    for (const Caso &c : casi) {
        SCOPED_TRACE(c.quale);
        Apri(c.file);
        forward(FD);
        // Numbers outside the file also return 1 and change nothing; 0 is what the write-failure
        // tests expect.
        EXPECT_EQ(Delete(c.p), 1);
        std::vector<Terna> atteso;
        // Record numbers start at 1, these indexes at 0: deleting 3 drops index 2.
        for (size_t i : c.restano) atteso.push_back(c.file[i]);
        EXPECT_EQ(Leggi(NOME_DATI), File(atteso));
        EXPECT_FALSE(Esiste(NOME_TMP));
        EXPECT_EQ(ftell(FD), 0);
        EXPECT_FALSE(feof(FD));
        // Last is one past the count: four records left give 5, none give 1.
        EXPECT_EQ(Last(FD), static_cast<int32_t>(atteso.size() + 1));
        for (const Terna &t : atteso) EXPECT_EQ(Prossimo(), t);
        // End of file shows only once a read finds no further record.
        Prossimo();
        EXPECT_TRUE(feof(FD));
        fclose(FD);
        FD = nullptr;
    }
}
