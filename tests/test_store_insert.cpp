// The three roads of Insert: empty file, append, rebuild.
#include <filesystem>

#include "archivio.h"

namespace {

// VERDI's second field is given in its stored form, so that what Prossimo reads back can be
// compared with TRE as it stands.
const std::vector<Terna> TRE = {{"BIANCHI", "ANNA", "1"}, {"ROSSI", "LUCA", "2"}, {"VERDI", FF20, "3"}};

}  // namespace

TEST_F(Archivio, InsertIntoEmptyFileWritesInPlace) {
    Apri(std::string());
    ino_t prima = Inode(NOME_DATI);
    DATI d = Rec("ROSSI", "MARIO", "0612");
    EXPECT_EQ(Insert(&d), 1);
    EXPECT_EQ(Leggi(NOME_DATI), Byte("ROSSI", "MARIO", "0612"));
    EXPECT_EQ(Inode(NOME_DATI), prima);
    EXPECT_FALSE(Esiste(NOME_TMP));
    // Pos gives 1 at the start and also once record 1 has been read; the read below tells the two
    // apart.
    EXPECT_EQ(Pos(FD), 1);
    EXPECT_EQ(Prossimo(), (Terna{"ROSSI", "MARIO", "0612"}));
}

TEST_F(Archivio, InsertLastAppendsWithoutRebuild) {
    Apri(TRE);
    ino_t prima = Inode(NOME_DATI);
    // Moves FD off the start, so that offset 0 after Insert shows it was put back there.
    Prossimo();
    DATI d = Rec("ZANI", "", "4");
    EXPECT_EQ(Insert(&d), 1);
    EXPECT_EQ(Leggi(NOME_DATI), File(TRE) + Byte("ZANI", "", "4"));
    EXPECT_EQ(Inode(NOME_DATI), prima);
    EXPECT_FALSE(Esiste(NOME_TMP));
    EXPECT_EQ(ftell(FD), 0);
    EXPECT_FALSE(feof(FD));
    EXPECT_EQ(Prossimo(), TRE[0]);
}

TEST_F(Archivio, InsertFirstAndMiddleRebuild) {
    struct Caso {
        Terna nuovo;
        // Record number, from 1, that the new record takes. The key ROSSI LUCA is record 2
        // already, so its twin "2b" goes after it, at 3.
        size_t posto;
    } casi[] = {{{"ALBERTI", "", "0"}, 1}, {{"MORO", "", "9"}, 2}, {{"ROSSI", "LUCA", "2b"}, 3}};
    for (const Caso &c : casi) {
        SCOPED_TRACE(c.posto);
        Apri(TRE);
        std::filesystem::permissions(NOME_DATI, std::filesystem::perms(0640));
        ino_t prima = Inode(NOME_DATI);
        // A leftover of an earlier run is simply replaced.
        Scrivi(NOME_TMP, "avanzo");
        forward(FD);
        DATI d = Rec(c.nuovo.f1, c.nuovo.f2, c.nuovo.f3);
        EXPECT_EQ(Insert(&d), 1);
        std::vector<Terna> atteso = TRE;
        atteso.insert(atteso.begin() + static_cast<long>(c.posto - 1),
                      {c.nuovo.f1, c.nuovo.f2.empty() ? FF20 : c.nuovo.f2, c.nuovo.f3});
        EXPECT_EQ(Leggi(NOME_DATI), File(atteso));
        // A changed inode means that another file took the name, so the 0640 set above has to be
        // carried over to it.
        EXPECT_NE(Inode(NOME_DATI), prima);
        EXPECT_FALSE(Esiste(NOME_TMP));
        EXPECT_EQ(std::filesystem::status(NOME_DATI).permissions(), std::filesystem::perms(0640));
        // FD is the new file, at its start.
        EXPECT_EQ(ftell(FD), 0);
        // Three records and the new one make four; Last is the count plus one.
        EXPECT_EQ(Last(FD), 5);
        for (const Terna &t : atteso) EXPECT_EQ(Prossimo(), t);
        fclose(FD);
        FD = nullptr;
    }
}
