// KARNELIO.STATO, the state a sync leaves: written and read back as it was,
// refused when it is not one the program wrote.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/globali.h"
#include "sincro/sincro.h"
#include "store/proc.h"

namespace {

// Each test runs in a new directory that becomes the current one, because ScriviStato, LeggiStato
// and Scrivi are given no path and meet wherever the process stands. Good states are made with
// ScriviStato; malformed or older ones are laid down byte by byte with Scrivi.
class Stato : public ::testing::Test {
protected:
    std::filesystem::path cartella_, prima_;
    void SetUp() override {
        // mkdtemp writes the name it chose over the X's, so this must be a writable array and not
        // a string literal.
        char modello[] = "/tmp/karnelio-stato-XXXXXX";
        ASSERT_NE(mkdtemp(modello), nullptr);
        cartella_ = modello;
        prima_ = std::filesystem::current_path();
        std::filesystem::current_path(cartella_);
    }
    void TearDown() override {
        // Step out before the directory is removed, or the next test in this process would start
        // in one that is gone.
        std::filesystem::current_path(prima_);
        std::error_code ec;
        std::filesystem::remove_all(cartella_, ec);
    }
    // The temporary stream closes at the end of the statement, so the bytes are in the file before
    // a LeggiStato that follows.
    static void Scrivi(const std::string &s) { std::ofstream(NOME_STATO, std::ios::binary) << s; }
};

}  // namespace

TEST_F(Stato, PairsComeBackAsTheyWereWritten) {
    std::vector<COPPIA> v;
    EXPECT_EQ(LeggiStato(v), 0) << "no state before the first sync";
    std::string ogni(LUNGREC, '\0');
    for (int i = 0; i < LUNGREC; ++i) ogni[i] = static_cast<char>(i * 37 + 200);   // every nibble, 0 and 0xFF among them
    const std::vector<COPPIA> scritte = {
        {"/anna/rubrica/a%20b.vcf", "\"1-abc\"", "urn:uuid:da6b 8c;x,y:z", ogni},
        {"/anna/rubrica/c.vcf", "W/\"x\"", "", std::string(LUNGREC, ' ')},
    };
    ASSERT_EQ(ScriviStato(scritte), 1);
    ASSERT_EQ(LeggiStato(v), 1);
    ASSERT_EQ(v.size(), scritte.size());
    for (size_t i = 0; i < v.size(); ++i) {
        EXPECT_EQ(v[i].href, scritte[i].href);
        EXPECT_EQ(v[i].etag, scritte[i].etag);
        EXPECT_EQ(v[i].uid, scritte[i].uid);
        EXPECT_EQ(v[i].record, scritte[i].record);
    }
    ASSERT_EQ(ScriviStato({}), 1);
    // v still holds the two pairs read above: finding it empty shows that reading replaces its
    // contents. The 1 tells a state without pairs from the 0 of no state at all.
    EXPECT_EQ(LeggiStato(v), 1);
    EXPECT_TRUE(v.empty());
    // A field that a line could not hold is refused, the old state kept.
    ASSERT_EQ(ScriviStato(scritte), 1);
    // The escape is a carriage return, so the uid is "due", CR, "ighe".
    EXPECT_EQ(ScriviStato({{"/a.vcf", "\"1\"", "due\righe", ogni}}), 0);
    ASSERT_EQ(LeggiStato(v), 1);
    EXPECT_EQ(v.size(), 2u);
}

TEST_F(Stato, AFileNotOfThisFormIsRefused) {
    const std::string hex(2 * LUNGREC, 'a');
    // The good form is the header line, then href, etag, 2 * LUNGREC hexadecimal digits and uid,
    // parted by tabs. "a record too short" loses two digits, one whole byte; "not hexadecimal"
    // trades one digit for a g, so its length stays right and the digit alone is at fault.
    const struct {
        const char *caso;
        std::string testo;
    } casi[] = {
        {"empty", ""},
        {"another header", "KARNELIO.STATO 2\n"},
        {"a line cut short", "KARNELIO.STATO 1\n/a.vcf\t\"1\"\t" + hex + "\tu"},
        {"a field missing", "KARNELIO.STATO 1\n/a.vcf\t" + hex + "\tu\n"},
        {"a record too short", "KARNELIO.STATO 1\n/a.vcf\t\"1\"\t" + hex.substr(2) + "\tu\n"},
        {"not hexadecimal", "KARNELIO.STATO 1\n/a.vcf\t\"1\"\t" + hex.substr(1) + "g\tu\n"},
        {"no href", "KARNELIO.STATO 1\n\t\"1\"\t" + hex + "\tu\n"},
        {"a header run on", "KARNELIO.STATO 10\n"},
        {"a tab and no token", "KARNELIO.STATO 1\t\n"},
        {"no line end after the header", "KARNELIO.STATO 1\thttp://x/sync/1"},
        {"an authentication not known", "KARNELIO.STATO 1\thttp://x/sync/1\tntlm\n"},
    };
    for (const auto &c : casi) {
        SCOPED_TRACE(c.caso);
        Scrivi(c.testo);
        std::vector<COPPIA> v;
        EXPECT_EQ(LeggiStato(v), -1);
    }
    Scrivi("KARNELIO.STATO 1\n/a.vcf\t\"1\"\t" + hex + "\tu\n");
    std::vector<COPPIA> v;
    EXPECT_EQ(LeggiStato(v), 1) << "not a false alarm";
}

TEST_F(Stato, TheServersTokenAndAuthenticationComeBackWithThePairsAndAStateWithoutThemStillReads) {
    // The byte 0x44 is 'D', so these digits stand for the record of LUNGREC D's expected below.
    const std::string hex(2 * LUNGREC, '4');
    const std::vector<COPPIA> coppie = {{"/a.vcf", "\"1\"", "u", std::string(LUNGREC, 'D')}};
    for (const std::string token : {"http://radicale.org/ns/sync/5c1e", "data:,7f3a9b", ""})
        for (const std::string metodo : {"", "basic", "digest"}) {
            SCOPED_TRACE(token + " " + metodo);
            ASSERT_EQ(ScriviStato(coppie, token, metodo), 1);
            std::vector<COPPIA> v;
            // Both start with a value that was never written, so an empty token or method must be
            // stored by LeggiStato and not merely left alone.
            std::string letto = "vecchio", come = "vecchio";
            ASSERT_EQ(LeggiStato(v, &letto, &come), 1);
            EXPECT_EQ(letto, token);
            EXPECT_EQ(come, metodo);
            ASSERT_EQ(v.size(), 1u);
            EXPECT_EQ(v[0].record, coppie[0].record);
        }
    // As every sync wrote it before there were tokens: a state without one.
    Scrivi("KARNELIO.STATO 1\n/a.vcf\t\"1\"\t" + hex + "\tu\n");
    std::vector<COPPIA> v;
    std::string letto = "vecchio";
    ASSERT_EQ(LeggiStato(v, &letto), 1);
    EXPECT_EQ(letto, "");
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].record, std::string(LUNGREC, 'D'));
    // A token a line could not hold is refused, the old state kept.
    EXPECT_EQ(ScriviStato(coppie, "a\nb"), 0);
    ASSERT_EQ(LeggiStato(v, &letto), 1);
    EXPECT_EQ(letto, "");
}
