// Writes that really fail (a file size limit, a temporary file that cannot
// be created): the data file stays byte for byte as it was, FD stays usable.
#include <sys/resource.h>

#include <csignal>
#include <filesystem>

#include "archivio.h"

namespace {

const std::vector<Terna> CINQUE = {{"BIANCHI", "ANNA", "1"}, {"NERI", FF20, "2"}, {"ROSSI", "LUCA", "3"},
                                   {"VERDI", "ANNA", "4"},   {"VIOLA", "EVA", "5"}};

}  // namespace

class Guasti : public Archivio {
protected:
    std::string prima_;
    ino_t inode_ = 0;

    void SetUp() override {
        Archivio::SetUp();
        Apri(CINQUE);
        prima_ = Leggi(NOME_DATI);
        inode_ = Inode(NOME_DATI);
        Prossimo();
    }

    // After a failure: the same file, nothing left beside it, FD at its start.
    void Intatto() {
        EXPECT_EQ(Leggi(NOME_DATI), prima_);
        EXPECT_EQ(Inode(NOME_DATI), inode_);
        EXPECT_FALSE(std::filesystem::is_regular_file(NOME_TMP));
        ASSERT_NE(FD, nullptr);
        EXPECT_EQ(ftell(FD), 0);
        EXPECT_FALSE(feof(FD));
        EXPECT_FALSE(ferror(FD));
        EXPECT_EQ(Last(FD), 6);
        for (const Terna &t : CINQUE) EXPECT_EQ(Prossimo(), t);
        rewind(FD);
    }
};

TEST_F(Guasti, AppendCutShortIsTakenBack) {
    const int64_t l = static_cast<int64_t>(prima_.size());
    for (int64_t spazio : {int64_t{0}, int64_t{1}, int64_t{30}, int64_t{56}}) {
        SCOPED_TRACE(spazio);
        DATI d = Rec("ZANI", "", "9");
        {
            LimiteFile limite(static_cast<rlim_t>(l + spazio));
            EXPECT_EQ(Insert(&d), 0);
        }
        Intatto();
    }
    // Once there is room again the same stream appends the whole record and
    // no stale byte of the failed attempts follows it.
    DATI d = Rec("ZANI", "", "9");
    EXPECT_EQ(Insert(&d), 1);
    fclose(FD);
    FD = nullptr;
    EXPECT_EQ(Leggi(NOME_DATI), prima_ + Byte("ZANI", "", "9"));
}

TEST_F(Guasti, RebuildThatCannotBeWrittenLeavesTheFile) {
    const rlim_t l = prima_.size();
    for (rlim_t limite : {rlim_t{0}, rlim_t{100}, l, l + 56}) {
        SCOPED_TRACE(limite);
        {
            LimiteFile lim(limite);
            DATI primo = Rec("ALBERTI", "", "0");
            EXPECT_EQ(Insert(&primo), 0);
            Intatto();
            DATI mezzo = Rec("PINI", "", "0");
            EXPECT_EQ(Insert(&mezzo), 0);
            Intatto();
            if (limite < l - 57) {
                EXPECT_EQ(Delete(2), 0);
            }
            Intatto();
        }
    }
    EXPECT_EQ(Delete(2), 1);
    EXPECT_EQ(Leggi(NOME_DATI), File({CINQUE[0], CINQUE[2], CINQUE[3], CINQUE[4]}));
}

TEST_F(Guasti, TemporaryFileThatCannotBeCreated) {
    std::filesystem::create_directory(NOME_TMP);
    DATI primo = Rec("ALBERTI", "", "0");
    EXPECT_EQ(Insert(&primo), 0);
    Intatto();
    EXPECT_EQ(Delete(1), 0);
    Intatto();
    // Appends do not need it.
    DATI ultimo = Rec("ZANI", "", "9");
    EXPECT_EQ(Insert(&ultimo), 1);
    EXPECT_EQ(Leggi(NOME_DATI), prima_ + Byte("ZANI", "", "9"));
}

TEST_F(Archivio, FirstRecordThatCannotBeWritten) {
    Apri(std::string());
    DATI d = Rec("ROSSI", "", "1");
    {
        LimiteFile limite(10);
        EXPECT_EQ(Insert(&d), 0);
    }
    EXPECT_EQ(Leggi(NOME_DATI), "");
    EXPECT_EQ(ftell(FD), 0);
    EXPECT_FALSE(ferror(FD));
    EXPECT_EQ(Insert(&d), 1);
    EXPECT_EQ(Leggi(NOME_DATI), Byte("ROSSI", "", "1"));
}
