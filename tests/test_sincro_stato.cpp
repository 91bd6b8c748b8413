// KARNELIO.STATO, the state a sync leaves for each collection the book has
// synced with: written and read back as it was, whatever bytes its fields
// hold and whatever line ends an editor gave it; the form syncs wrote
// before still read; refused when it is not one the program wrote.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "core/globali.h"
#include "sincro/sincro.h"
#include "store/proc.h"
#include "stato_campi.h"

namespace {

class Stato : public ::testing::Test {
protected:
    std::filesystem::path cartella_, prima_;
    void SetUp() override {
        char modello[] = "/tmp/karnelio-stato-XXXXXX";
        ASSERT_NE(mkdtemp(modello), nullptr);
        cartella_ = modello;
        prima_ = std::filesystem::current_path();
        std::filesystem::current_path(cartella_);
    }
    void TearDown() override {
        std::filesystem::current_path(prima_);
        std::error_code ec;
        std::filesystem::remove_all(cartella_, ec);
    }
    static void Scrivi(const std::string &s) { std::ofstream(NOME_STATO, std::ios::binary) << s; }
    static std::string Letto() {
        std::ifstream f(NOME_STATO, std::ios::binary);
        return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
    }
};

// Every byte, a record's 57 and their nibbles among them.
std::string OgniByte() {
    std::string s;
    for (int i = 0; i < 256; ++i) s += static_cast<char>(i);
    return s;
}


}  // namespace

TEST_F(Stato, EachCollectionsPartComesBackAsItWasWrittenWhateverBytesItsFieldsHold) {
    STATO v;
    EXPECT_EQ(LeggiStato(v), 0) << "no state before the first sync";
    std::string ogni(LUNGREC, '\0');
    for (int i = 0; i < LUNGREC; ++i) ogni[i] = static_cast<char>(i * 37 + 200);   // every nibble, 0 and 0xFF among them
    const std::string tutti = OgniByte();
    STATO scritto;
    scritto.rubriche = {
        {"http://anna@127.0.0.1:5232/anna/rubrica/", "http://radicale.org/ns/sync/5c1e", "basic",
         {{"/anna/rubrica/a%20b.vcf", "\"1-abc\"", "urn:uuid:da6b 8c;x,y:z", ogni},
          {"/anna/rubrica/c.vcf", "W/\"x\"", "", std::string(LUNGREC, ' ')},
          // A server's ETag with a tab, a UID with CR LF and bytes that are no UTF-8.
          {"/anna/rubrica/d\t\r\n*%.vcf", "\"a\tb\"", "uid\r\nseconda\xff\xfe\t*", ogni},
          // A card that gave no record.
          {"/anna/rubrica/saltata.vcf", "\"7\"", "saltata", ""},
          {tutti, tutti, tutti, ogni}}},
        {"https://mario%40casa.it@dav.example.org/rubriche/lavoro/", tutti, "digest", {}},
        {"http://127.0.0.1:8000/user/contacts/addressbook/", "", "", {{"*", "", "*", ogni}}},
    };
    ASSERT_EQ(ScriviStato(scritto), 1);
    // Kept as printable ASCII, one line a collection and a pair.
    const std::string testo = Letto();
    for (unsigned char b : testo) EXPECT_TRUE(b == '\t' || b == '\n' || (b >= 0x20 && b < 0x7f)) << static_cast<int>(b);
    EXPECT_EQ(std::count(testo.begin(), testo.end(), '\n'), 1 + 3 + 6);
    ASSERT_EQ(LeggiStato(v), 1);
    EXPECT_EQ(CampiStato(v), CampiStato(scritto));
    EXPECT_EQ(v.vecchio, 0);
    std::string t;
    ASSERT_EQ(TestoStato(v, t), 1);
    EXPECT_EQ(t, testo) << "written back, the same text";

    // One collection's part replaced, another added; every other as it was.
    STATO atteso = scritto;
    atteso.rubriche[1] = {scritto.rubriche[1].url, "nuovo", "basic", {{"/x.vcf", "\"2\"", "x", ogni}}};
    ASSERT_EQ(ScriviStato(scritto, scritto.rubriche[1].url, atteso.rubriche[1].coppie, "nuovo", "basic"), 1);
    ASSERT_EQ(LeggiStato(v), 1);
    EXPECT_EQ(CampiStato(v), CampiStato(atteso));
    atteso.rubriche.push_back({"http://127.0.0.1:1/altra/", "t", "", {}});
    ASSERT_EQ(ScriviStato(v, "http://127.0.0.1:1/altra/", {}, "t", ""), 1);
    ASSERT_EQ(LeggiStato(v), 1);
    EXPECT_EQ(CampiStato(v), CampiStato(atteso));

    ASSERT_EQ(ScriviStato(STATO()), 1);
    EXPECT_EQ(LeggiStato(v), 1);
    EXPECT_TRUE(v.rubriche.empty());
}

TEST_F(Stato, WhatTheReaderWouldRefuseIsNeverWrittenTheOldStateKept) {
    const std::string ogni(LUNGREC, 'R');
    STATO buono;
    buono.rubriche = {{"http://127.0.0.1:1/a/", "t", "basic", {{"/a/1.vcf", "\"1\"", "u", ogni}}}};
    ASSERT_EQ(ScriviStato(buono), 1);
    const std::string prima = Letto();
    const struct {
        const char *caso;
        STATO_RUBRICA r;
    } casi[] = {
        {"no href", {"http://127.0.0.1:1/b/", "", "", {{"", "\"1\"", "u", ogni}}}},
        {"a record of 56 bytes", {"http://127.0.0.1:1/b/", "", "", {{"/b/1.vcf", "\"1\"", "u", ogni.substr(1)}}}},
        {"an authentication not known", {"http://127.0.0.1:1/b/", "", "ntlm", {}}},
        {"two parts of one collection", buono.rubriche[0]},
    };
    for (const auto &c : casi) {
        SCOPED_TRACE(c.caso);
        STATO s = buono;
        s.rubriche.push_back(c.r);
        std::string t;
        errno = 0;
        EXPECT_EQ(TestoStato(s, t), 0);
        EXPECT_EQ(errno, EINVAL);
        EXPECT_EQ(ScriviStato(s), 0);
        // Put in its own place, the same part is no second one.
        EXPECT_EQ(ScriviStato(buono, c.r.url, c.r.coppie, c.r.token, c.r.metodo), c.r.url == buono.rubriche[0].url);
        EXPECT_EQ(Letto(), prima);
    }
}

TEST_F(Stato, AFileNotOfThisFormIsRefused) {
    const std::string hex(2 * LUNGREC, 'a'), r = "*\thttp://x/a/\t\t\n";
    const struct {
        const char *caso;
        std::string testo;
    } casi[] = {
        {"empty", ""},
        {"another header", "KARNELIO.STATO 3\n"},
        {"a header run on", "KARNELIO.STATO 10\n"},
        {"a header run on, today's", "KARNELIO.STATO 2\tx\n"},
        // The older form.
        {"a line cut short", "KARNELIO.STATO 1\n/a.vcf\t\"1\"\t" + hex + "\tu"},
        {"a field missing", "KARNELIO.STATO 1\n/a.vcf\t" + hex + "\tu\n"},
        {"a record too short", "KARNELIO.STATO 1\n/a.vcf\t\"1\"\t" + hex.substr(2) + "\tu\n"},
        {"not hexadecimal", "KARNELIO.STATO 1\n/a.vcf\t\"1\"\t" + hex.substr(1) + "g\tu\n"},
        {"no href", "KARNELIO.STATO 1\n\t\"1\"\t" + hex + "\tu\n"},
        {"a tab and no token", "KARNELIO.STATO 1\t\n"},
        {"no line end after the header", "KARNELIO.STATO 1\thttp://x/sync/1"},
        {"an authentication not known", "KARNELIO.STATO 1\thttp://x/sync/1\tntlm\n"},
        // Today's.
        {"a pair before any collection", "KARNELIO.STATO 2\n/a.vcf\t\"1\"\t" + hex + "\tu\n"},
        {"a collection's line cut short", "KARNELIO.STATO 2\n*\thttp://x/a/\t\t"},
        {"a collection's field missing", "KARNELIO.STATO 2\n*\thttp://x/a/\t\n"},
        {"a collection's field too many", "KARNELIO.STATO 2\n*\thttp://x/a/\t\t\t\n"},
        {"a collection twice", "KARNELIO.STATO 2\n" + r + r},
        {"its authentication not known", "KARNELIO.STATO 2\n*\thttp://x/a/\tt\tntlm\n"},
        {"a pair's field too many", "KARNELIO.STATO 2\n" + r + "/a.vcf\t\"1\"\t" + hex + "\tu\tv\n"},
        {"a pair's record too short", "KARNELIO.STATO 2\n" + r + "/a.vcf\t\"1\"\t" + hex.substr(2) + "\tu\n"},
        {"a pair without href", "KARNELIO.STATO 2\n" + r + "\t\"1\"\t" + hex + "\tu\n"},
        {"an escape cut short", "KARNELIO.STATO 2\n" + r + "/a.vcf\t\"1\"\t" + hex + "\tu%4\n"},
        {"an escape not hexadecimal", "KARNELIO.STATO 2\n" + r + "/a%zz.vcf\t\"1\"\t" + hex + "\tu\n"},
        {"a pair cut short", "KARNELIO.STATO 2\n" + r + "/a.vcf\t\"1\"\t" + hex + "\tu"},
    };
    for (const auto &c : casi) {
        SCOPED_TRACE(c.caso);
        Scrivi(c.testo);
        STATO v;
        EXPECT_EQ(LeggiStato(v), -1);
        EXPECT_TRUE(v.rubriche.empty());
    }
    for (const std::string &t : {"KARNELIO.STATO 1\n/a.vcf\t\"1\"\t" + hex + "\tu\n",
                                 "KARNELIO.STATO 2\n" + r + "/a.vcf\t\"1\"\t" + hex + "\tu\n", std::string("KARNELIO.STATO 2\n")}) {
        Scrivi(t);
        STATO v;
        EXPECT_EQ(LeggiStato(v), 1) << "not a false alarm: " << t;
    }
}

// As every sync wrote it before a book could sync with several collections:
// one collection's, its URL not told, its token and authentication (or
// none) on the first line, its fields raw.
TEST_F(Stato, TheOlderFormIsReadAsOneCollectionsStateAndWrittenBackInTodays) {
    const std::string hex(2 * LUNGREC, '4'), rec(LUNGREC, 'D');
    const struct {
        std::string testa, token, metodo;
    } casi[] = {
        {"KARNELIO.STATO 1", "", ""},
        {"KARNELIO.STATO 1\thttp://radicale.org/ns/sync/5c1e", "http://radicale.org/ns/sync/5c1e", ""},
        {"KARNELIO.STATO 1\tdata:,7f3a9b\tbasic", "data:,7f3a9b", "basic"},
        {"KARNELIO.STATO 1\tdata:,7f3a9b\tdigest", "data:,7f3a9b", "digest"},
    };
    for (const auto &c : casi) {
        SCOPED_TRACE(c.testa);
        // A '%' and a '*' in the older form are themselves.
        Scrivi(c.testa + "\n/a%20b.vcf\t\"1\"\t" + hex + "\tu*%41\n/c.vcf\t\t\t\n");
        STATO v;
        ASSERT_EQ(LeggiStato(v), 1);
        EXPECT_EQ(v.vecchio, 1);
        const std::vector<std::vector<std::string>> atteso = {
            {"*", "", c.token, c.metodo}, {"/a%20b.vcf", "\"1\"", rec, "u*%41"}, {"/c.vcf", "", "", ""}};
        EXPECT_EQ(CampiStato(v), atteso);
        ASSERT_EQ(ScriviStato(v), 1);
        STATO w;
        ASSERT_EQ(LeggiStato(w), 1);
        EXPECT_EQ(w.vecchio, 0);
        EXPECT_EQ(CampiStato(w), atteso);
    }
}

// An editor, or a copy through Windows, that gave the file CR LF line ends:
// read as LF, and written back.
TEST_F(Stato, CrLfLineEndsAreReadAsLfAndTheStateWrittenBack) {
    const std::string hex(2 * LUNGREC, '4'), rec(LUNGREC, 'D');
    const struct {
        const char *caso;
        std::string testo;
        std::vector<std::vector<std::string>> atteso;
    } casi[] = {
        {"the older form", "KARNELIO.STATO 1\tt\tbasic\r\n/a.vcf\t\"1\"\t" + hex + "\tu\r\n",
         {{"*", "", "t", "basic"}, {"/a.vcf", "\"1\"", rec, "u"}}},
        {"today's", "KARNELIO.STATO 2\r\n*\thttp://x/a/\tt\tdigest\r\n/a.vcf\t\"1\"\t" + hex + "\tu%0d\r\n",
         {{"*", "http://x/a/", "t", "digest"}, {"/a.vcf", "\"1\"", rec, "u\r"}}},
    };
    for (const auto &c : casi) {
        SCOPED_TRACE(c.caso);
        Scrivi(c.testo);
        STATO v;
        ASSERT_EQ(LeggiStato(v), 1);
        EXPECT_EQ(CampiStato(v), c.atteso);
        ASSERT_EQ(ScriviStato(v), 1) << strerror(errno);
        ASSERT_EQ(LeggiStato(v), 1);
        EXPECT_EQ(CampiStato(v), c.atteso);
        EXPECT_EQ(Letto().find('\r'), std::string::npos);
    }
}
