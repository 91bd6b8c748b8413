// The two halves of the power-cut check on their own: what the disk room's
// recorder logs for an append, a rebuild, an options save and a first start,
// and the states the generator draws from a log made by hand.
#include <random>

#include "caduta.h"
#include "operazioni.h"
#include "store/guasti.h"

namespace {

using caduta::File;

VoceDisco Voce(int op, const std::string &nome, uint64_t inode = 0, int64_t da = 0, const std::string &byte = "",
               const std::string &nuovo = "") {
    VoceDisco v;
    v.op = op, v.nome = nome, v.inode = inode, v.da = da, v.byte = byte, v.nuovo = nuovo;
    return v;
}

uint64_t Inode(const char *nome) {
    struct stat st;
    return stat(nome, &st) == 0 ? static_cast<uint64_t>(st.st_ino) : 0;
}

std::string Descrivi(const std::vector<VoceDisco> &voci) {
    const char *nomi[] = {"create", "write", "truncate", "fsync", "rename", "unlink", "dirsync", "close"};
    std::string s;
    for (const VoceDisco &v : voci) {
        s += std::string(nomi[v.op]) + " " + v.nome;
        if (v.op == R_RINOMINA) s += " " + v.nuovo;
        if (v.op == R_SCRIVI) s += " @" + std::to_string(v.da) + "+" + std::to_string(v.byte.size());
        if (v.op == R_TRONCA) s += " " + std::to_string(v.da);
        s += "; ";
    }
    return s;
}

}  // namespace

using RegistroCadute = OperazioniDisco;

TEST_F(RegistroCadute, AnAppendAndARebuildAreLoggedCallByCall) {
    ImpostaCodici();
    const std::vector<Rec> archivio = Numerati(71);
    const std::vector<Operazione> operazioni = Operazioni(archivio);
    struct {
        size_t op;
        std::string atteso;
    } casi[] = {
        {0, "write KARNELIO.DAT @4047+57; fsync KARNELIO.DAT; "},
        {1, "create KARNELIO.TMP; write KARNELIO.TMP @0+57; write KARNELIO.TMP @57+4047; fsync KARNELIO.TMP; "
            "close KARNELIO.TMP; rename KARNELIO.TMP KARNELIO.DAT; dirsync .; "},
        {3, "create KARNELIO.OPT.NEW; write KARNELIO.OPT.NEW @0+" + std::to_string(FileOpzioni(0, PREDEFINITA).size()) +
                "; fsync KARNELIO.OPT.NEW; close KARNELIO.OPT.NEW; "
            "rename KARNELIO.OPT.NEW KARNELIO.OPT; dirsync .; "},
    };
    for (const auto &c : casi) {
        const Operazione &op = operazioni[c.op];
        SCOPED_TRACE(op.nome);
        Stato prima = Prepara(archivio);
        // A leftover of an earlier crash is removed, and that is logged too.
        if (c.op == 1) Scrivi(NOME_TMP, "avanzo");
        RegistroDisco r;
        DiscoRegistra(&r);
        Esegui(op);
        DiscoRegistra(nullptr);
        ASSERT_EQ(Ora(), op.dopo(prima));
        std::string atteso = c.atteso;
        if (c.op == 1) atteso = "unlink KARNELIO.TMP; " + atteso;
        EXPECT_EQ(Descrivi(r.voci), atteso);
        // The bytes logged are the bytes written, and each call names its file's inode.
        if (c.op == 0) {
            EXPECT_EQ(r.voci[0].byte, Disco(Rec{"ZZZ", "", ""}));
            EXPECT_EQ(r.voci[0].inode, Inode(NOME_DATI));
            EXPECT_EQ(r.voci[1].inode, Inode(NOME_DATI));
        }
        if (c.op == 1) {
            EXPECT_EQ(r.voci[2].byte + r.voci[3].byte, Leggi(NOME_DATI));
            EXPECT_EQ(r.voci[1].inode, Inode(NOME_DATI));
        }
    }
}

// A replace by hand: the new file created, 10000 bytes written (two page
// boundaries inside), synced, renamed over the old one, the directory synced.
TEST(GeneratoreCadute, EveryStateOfAReplaceByHand) {
    const std::string vecchio = "old", nuovo(10000, 'n');
    caduta::Disco prima;
    prima.nomi["DAT"] = 1;
    prima.dati[1] = vecchio;
    const std::vector<VoceDisco> voci = {
        Voce(R_CREA, "TMP", 2),          Voce(R_SCRIVI, "TMP", 2, 0, nuovo), Voce(R_SINCRONIZZA, "TMP", 2),
        Voce(R_RINOMINA, "TMP", 0, 0, "", "DAT"), Voce(R_SINCRONIZZA_CARTELLA, "."),
    };
    const caduta::Generatore g(prima, voci);
    ASSERT_EQ(g.Punti(), 6u);
    const File solo_vecchio = {{"DAT", vecchio}};
    auto con = [&](const std::string &tmp) { return File{{"DAT", vecchio}, {"TMP", tmp}}; };
    const std::vector<std::vector<File>> attesi = {
        {solo_vecchio},
        {solo_vecchio, con("")},
        {solo_vecchio, con(""), con(nuovo), con(nuovo.substr(0, 4096)), con(nuovo.substr(0, 8192))},
        {solo_vecchio, con(nuovo)},
        {solo_vecchio, con(nuovo), File{{"DAT", nuovo}}},
        {File{{"DAT", nuovo}}},
    };
    std::mt19937_64 caso(1);
    for (size_t k = 0; k < g.Punti(); ++k) {
        std::vector<File> v = g.Stati(k, 1000, 0, caso);
        std::set<File> avuti(v.begin(), v.end()), voluti(attesi[k].begin(), attesi[k].end());
        EXPECT_EQ(v.size(), avuti.size()) << k;   // no state twice
        EXPECT_EQ(avuti, voluti) << "point " << k;
    }

    // Past the limit: the extremes, then random choices, all of them states
    // the enumeration also gives.
    uint64_t modi = 0;
    std::vector<File> campione = g.Stati(2, 3, 50, caso, &modi);
    EXPECT_GT(modi, 3u);
    std::set<File> tutti(attesi[2].begin(), attesi[2].end());
    for (const File &f : campione) EXPECT_TRUE(tutti.count(f));
    std::set<File> visti(campione.begin(), campione.end());
    EXPECT_TRUE(visti.count(solo_vecchio));
    EXPECT_TRUE(visti.count(con(nuovo)));
}

// An append and a cut on a durable file: each there or not, the append
// also cut at the page boundary it crosses; an fsync makes both stay.
TEST(GeneratoreCadute, WritesAndTruncatesAfterTheLastSync) {
    const std::string vecchio(4090, 'v');
    caduta::Disco prima;
    prima.nomi["DAT"] = 7;
    prima.dati[7] = vecchio;
    const std::vector<VoceDisco> voci = {Voce(R_SCRIVI, "DAT", 7, 4090, std::string(10, 'a')),
                                         Voce(R_TRONCA, "DAT", 7, 4095), Voce(R_SINCRONIZZA, "DAT", 7)};
    const caduta::Generatore g(prima, voci);
    std::mt19937_64 caso(1);
    std::vector<File> v = g.Stati(2, 1000, 0, caso);
    std::set<std::string> dati;
    for (const File &f : v) dati.insert(f.at("DAT"));
    const std::set<std::string> voluti = {
        vecchio,                                      // neither
        vecchio + std::string(10, 'a'),               // the write alone
        vecchio + std::string(6, 'a'),                // the write cut at 4096
        vecchio + std::string(5, '\0'),               // the cut alone: the file grows with zeros
        vecchio + std::string(5, 'a'),                // the write (whole or cut), then the cut
    };
    EXPECT_EQ(dati, voluti);
    std::vector<File> fine = g.Stati(3, 1000, 0, caso);
    ASSERT_EQ(fine.size(), 1u);
    EXPECT_EQ(fine[0].at("DAT"), vecchio + std::string(5, 'a'));
}

// The state the power-cut check showed: a first start, then one record
// appended and synced in the file alone; unless the new data file's entry
// was synced with its directory, a power cut could take the file, and the
// record with it. The first start's log ends with that directory sync.
TEST_F(RegistroCadute, TheFirstStartMakesTheNewDataFileDurable) {
    ImpostaCodici();
    RegistroDisco r;
    DiscoRegistra(&r);
    Inizializza();
    DiscoRegistra(nullptr);
    EXPECT_EQ(Descrivi(r.voci),
              "create KARNELIO.OPT.NEW; write KARNELIO.OPT.NEW @0+" + std::to_string(FileOpzioni(1, PREDEFINITA).size()) +
                  "; fsync KARNELIO.OPT.NEW; close KARNELIO.OPT.NEW; "
              "rename KARNELIO.OPT.NEW KARNELIO.OPT; dirsync .; create KARNELIO.DAT; close KARNELIO.DAT; dirsync .; ");
}
