// The options file KARNELIO.OPT: its bytes, the scramble table, round trips,
// damaged files and the safe replacement.
#include <sys/stat.h>

#include <filesystem>
#include <vector>

#include "impostazioni.h"
#include "prova.h"
#include "settings/extra.h"

namespace {

// The tests work on the program's own globals, BACKUP and PASSWORD. Round trips save them,
// overwrite both with other values and then load, so a match afterwards can come only from the
// file.
class FileOpt : public Prova {
protected:
    void SetUp() override {
        Prova::SetUp();
        ImpostaCodici();
    }
    // Stops at the first zero byte, so whatever lies in PASSWORD behind the terminator does not
    // show here and has to be checked on the buffer itself.
    static std::string Letto() { return std::string(PASSWORD); }
    // The directory order is unspecified: the result can be compared directly with a list of one
    // name, but a longer list would need sorting first.
    static std::vector<std::string> Cartella() {
        std::vector<std::string> v;
        for (auto &e : std::filesystem::directory_iterator(".")) v.push_back(e.path().filename());
        return v;
    }
};

// The characters that must survive the file: every byte from 33 up, that is
// the printable ones, the code page's upper half that the keyboard types
// (à è é ì ò ù ...) and the blank filler 0xFF.
std::vector<unsigned char> Garantiti() {
    std::vector<unsigned char> v;
    // The counter is an int because an unsigned char would wrap from 255 to 0 and the loop would
    // not end.
    for (int k = 33; k <= 255; ++k) v.push_back(static_cast<unsigned char>(k));
    return v;
}

}  // namespace

// Reading drops a 13 and takes a 26 as the end of the file, so a character scrambled to either
// would be lost or cut the password short. A 10 is allowed, since it is written as 13 10 and comes
// back.
TEST_F(FileOpt, NoTableEntryScramblesAGuaranteedCharacterTo13Or26) {
    for (int i = 0; i < 16; ++i)
        for (unsigned char k : Garantiti()) {
            int b = (CODE[i] + k) & 0xFF;
            EXPECT_NE(b, 13) << "position " << i << " character " << int(k);
            EXPECT_NE(b, 26) << "position " << i << " character " << int(k);
        }
}

TEST_F(FileOpt, BytesForPasswordsOfEveryLength) {
    // Every options file on disk holds these bytes: the scramble table is fixed for good.
    struct Caso {
        int backup;
        // The file is the header followed by 16 scrambled bytes; positions past the password hold
        // the bare table bytes, which is why the shorter rows end alike. Some literals are split
        // because a hex escape swallows the hex digits after it: the A following \xFF would become
        // part of the escape.
        std::string pw, intestazione, file;
    } casi[] = {
        {1, "", "1 0 ", "1 0 \x07\x0B\x02\xFD\x09\x04\x0C\xFA\x05\x0D\x01\xFF\x08\x03\xFB\x06"},
        {1, "RO\xFF" "A", "1 4 ", "1 4 YZ\x01>\x09\x04\x0C\xFA\x05\x0D\x01\xFF\x08\x03\xFB\x06"},
        {0, "ABC\xFF" "EF", "0 6 ", "0 6 HME\xFCNJ\x0C\xFA\x05\x0D\x01\xFF\x08\x03\xFB\x06"},
        {1, "ABCDEFGHIJKLMNOP", "1 16 ", "1 16 HMEANJSBNWLKUQJV"},
        {1, "LUNA", "1 4 ", "1 4 S`P>\x09\x04\x0C\xFA\x05\x0D\x01\xFF\x08\x03\xFB\x06"},
        {5, "PIPPO1", "5 6 ", "5 6 WTRMX5\x0C\xFA\x05\x0D\x01\xFF\x08\x03\xFB\x06"},
        // A scrambled 10 goes to disk as 13 10.
        {1, "\x03XY", "1 3 ", "1 3 \x0D\x0A" "c[\xFD\x09\x04\x0C\xFA\x05\x0D\x01\xFF\x08\x03\xFB\x06"},
    };
    for (const auto &c : casi) {
        SCOPED_TRACE(::testing::PrintToString(c.pw));
        BACKUP = static_cast<int16_t>(c.backup);
        ImpostaPassword(c.pw);
        ScriviOpt();
        std::string f = Leggi(NOME_OPT);
        EXPECT_EQ(f.substr(0, c.intestazione.size()), c.intestazione);
        EXPECT_EQ(f, c.file);
        EXPECT_EQ(FileOpzioni(c.backup, c.pw), c.file);   // the tests' own encoder agrees
        // No row uses 7 or this password, so a load that left either global alone would be
        // noticed.
        BACKUP = 7;
        ImpostaPassword("QUALCOSA");
        LeggiOpt();
        EXPECT_EQ(Letto(), c.pw);
        EXPECT_EQ(BACKUP, c.backup);
    }
    // The empty password stores the low bytes of the table themselves.
    BACKUP = 1;
    ImpostaPassword("");
    ScriviOpt();
    std::string f = Leggi(NOME_OPT);
    ASSERT_EQ(f.size(), 4u + 16u);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(static_cast<unsigned char>(f[4 + i]), CODE[i] & 0xFF);
}

TEST_F(FileOpt, FirstStartWritesTheDefaultPassword) {
    Inizializza();
    std::string pw = KARNELIO_DEFAULT_PASSWORD;
    EXPECT_EQ(Leggi(NOME_OPT), FileOpzioni(1, pw));
    // Four characters cover the whole header only while the default password has fewer than ten
    // characters; from ten on the length takes two digits.
    EXPECT_EQ(Leggi(NOME_OPT).substr(0, 4), "1 " + std::to_string(pw.size()) + " ");
}

TEST_F(FileOpt, AScrambled10GoesToDiskAs13_10AndReadsBack) {
    // Solves (CODE[0] + k) & 0xFF == 10 for k. With 7 as the low byte of the first entry, k is 3.
    unsigned char k = static_cast<unsigned char>((10 - CODE[0]) & 0xFF);
    // A zero would end the password before its first character.
    ASSERT_NE(k, 0);
    std::string pw = std::string(1, static_cast<char>(k)) + "XY";
    ImpostaPassword(pw);
    ScriviOpt();
    std::string f = Leggi(NOME_OPT);
    EXPECT_EQ(f.size(), 4u + 16u + 1u);
    EXPECT_EQ(f.substr(4, 2), "\r\n");
    ImpostaPassword("");
    LeggiOpt();
    EXPECT_EQ(Letto(), pw);
}

TEST_F(FileOpt, EveryGuaranteedCharacterRoundTripsAtEveryPosition) {
    auto g = Garantiti();
    // Password j holds g[(j + p) % n] at position p: over all j every
    // character stands once at every position.
    for (size_t j = 0; j < g.size(); ++j) {
        std::string pw;
        // The modulo wraps the last passwords round to the start: with 223 characters, j = 222
        // takes 255 at position 0 and 33 at position 1.
        for (size_t p = 0; p < 16; ++p) pw += static_cast<char>(g[(j + p) % g.size()]);
        BACKUP = static_cast<int16_t>(j % 2);
        ImpostaPassword(pw);
        ScriviOpt();
        ImpostaPassword("");
        BACKUP = 7;
        LeggiOpt();
        ASSERT_EQ(Letto(), pw) << "password " << j;
        ASSERT_EQ(BACKUP, static_cast<int16_t>(j % 2));
    }
}

// The switch is kept as a number and not reduced to 0 or 1.
TEST_F(FileOpt, ASwitchOf5IsReadAndWrittenBack) {
    Scrivi(NOME_OPT, FileOpzioni(5, "PIPPO1"));
    LeggiOpt();
    EXPECT_EQ(BACKUP, 5);
    EXPECT_EQ(Letto(), "PIPPO1");
    ScriviOpt();
    EXPECT_EQ(Leggi(NOME_OPT), FileOpzioni(5, "PIPPO1"));
}

TEST_F(FileOpt, BytesPastThePasswordEndAreNeverRead) {
    std::string f = FileOpzioni(1, "ABCDEF");
    // The tail starts at index 10, after 4 header and 6 password bytes: i = 10 gives 13, 11 gives
    // 0, 12 gives 26.
    for (size_t i = 4 + 6; i < f.size(); ++i) f[i] = static_cast<char>(0x1A - (i % 3) * 13);  // 26, 13, 0
    Scrivi(NOME_OPT, f);
    LeggiOpt();
    EXPECT_EQ(Letto(), "ABCDEF");
}

TEST_F(FileOpt, DamagedFilesGiveDefaultsAndNeverMoreThan16Characters) {
    std::string lunga = FileOpzioni(1, "ABCDEFGHIJKLMNOP");
    // Both headers are five characters long, so the scrambled bytes stay in place. With the 30
    // added below, 46 bytes follow a claimed length of 40, and the limit of 16 must come from the
    // reader, not from the end of the file.
    lunga.replace(0, 5, "0 40 ");
    lunga += std::string(30, 'Z');
    std::string corta = FileOpzioni(0, "ABCDEFGH").substr(0, 4 + 3);   // 3 of 8 bytes
    std::string sei = FileOpzioni(1, "ABCDEF"), tre = FileOpzioni(1, "ABC");
    // The header still says 6, but the 26 stands after two scrambled bytes, so only AB is read.
    std::string con26 = sei.substr(0, 4 + 2) + "\x1A" + sei.substr(4 + 2);
    // The dropped 13s must not count as positions: B and C still have to be unscrambled with
    // entries 1 and 2.
    std::string con13 = tre.substr(0, 4 + 1) + "\r\r" + tre.substr(4 + 1);
    struct Caso {
        const char *nome;
        std::string file;
        int backup;   // -1: any non-zero value
        std::string pw;
    } casi[] = {
        {"empty", "", 1, ""},
        {"switch only", "0", 0, ""},
        {"header only", "0 5 ", 0, ""},
        {"length above 16", lunga, 0, "ABCDEFGHIJKLMNOP"},
        {"negative length", "1 -3 " + FileOpzioni(1, "ABC").substr(4), 1, ""},
        {"ends early", corta, 0, "ABC"},
        {"26 ends the file", con26, 1, "AB"},
        {"13 is dropped", con13, 1, "ABC"},
        {"garbage", "\x01\x02xyz 7 \xFF\xFE", 1, ""},
        {"huge switch", "99999999999 0 ", -1, ""},
    };
    for (const auto &c : casi) {
        BACKUP = 1;
        ImpostaPassword("QUALCOSA");
        // QUALCOSA fills bytes 0 to 7; this covers 8 to 16, its terminator included.
        memset(PASSWORD + 8, 'Q', 9);   // the buffer's tail too must come back zero
        Scrivi(NOME_OPT, c.file);
        LeggiOpt();
        if (c.backup < 0)
            EXPECT_NE(BACKUP, 0) << c.nome;
        else
            EXPECT_EQ(BACKUP, c.backup) << c.nome;
        EXPECT_EQ(Letto(), c.pw) << c.nome;
        EXPECT_EQ(PASSWORD[16], 0) << c.nome;
    }
}

TEST_F(FileOpt, ReplacedWhole_OwnerOnly_NoTemporaryLeft) {
    // Under this mask a file created with the usual 0666 would come out as 0644, so the 0600
    // expected below has to be set by the save itself.
    umask(022);
    // Longer than the 20 bytes about to be saved, so that writing over it without truncating would
    // leave a tail of x.
    Scrivi(NOME_OPT, std::string(100, 'x'));
    chmod(NOME_OPT, 0644);
    Scrivi(NOME_OPT ".NEW", "stale");   // a leftover of an interrupted save
    chmod(NOME_OPT ".NEW", 0666);
    ImpostaPassword("ABCDEF");
    ScriviOpt();
    struct stat st {};
    ASSERT_EQ(stat(NOME_OPT, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(Leggi(NOME_OPT), FileOpzioni(1, "ABCDEF"));
    EXPECT_EQ(Cartella(), std::vector<std::string>{NOME_OPT});
}

TEST_F(FileOpt, AFailedSaveLeavesTheOldFile) {
    Scrivi(NOME_OPT, FileOpzioni(0, "VECCHIA"));
    ImpostaPassword("NUOVAPAROLA");
    {
        // A complete options file takes at least 20 bytes, twice this limit. The inner block ends
        // the limit before the files are checked.
        LimiteFile limite(10);
        ScriviOpt();
    }
    EXPECT_EQ(Leggi(NOME_OPT), FileOpzioni(0, "VECCHIA"));
    // The failed save must also take its partly written temporary away.
    EXPECT_EQ(Cartella(), std::vector<std::string>{NOME_OPT});
}
