// The codecs of the contacts modes and the passage to the stored form, run
// in the test process: the readers over inputs shaped like real exports, the
// writers over awkward records.
#include <unicode/ucnv.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "archivio.h"
#include "console/cp437.h"
#include "modi/modi.h"
#include "scambio/scambio.h"
#include "store/interno.h"

namespace {

struct Atteso {
    std::string cognome, nome, telefono;
    long riga;
    bool operator==(const Atteso &) const = default;
};
std::ostream &operator<<(std::ostream &o, const Atteso &a) {
    return o << a.riga << ":{" << a.cognome << "|" << a.nome << "|" << a.telefono << "}";
}

std::vector<Atteso> Di(const std::vector<CONTATTO> &c) {
    std::vector<Atteso> r;
    for (const auto &x : c) r.push_back({x.cognome, x.nome, x.telefono, x.riga});
    return r;
}

}  // namespace

TEST(FormaNome, EachNameAsTheLineEditorStoresIt) {
    struct Caso {
        const char *ingresso;
        int w, taglia;
        std::string uscita;
        int esito;
    } casi[] = {
        {"Rossi", 20, 0, "ROSSI", F_UGUALE},
        {"de Rossi", 20, 0, "DE\xFFROSSI", F_UGUALE},
        {" anna  maria", 20, 0, "\xFF" "ANNA\xFF\xFFMARIA", F_UGUALE},
        {"   ", 20, 0, "", F_UGUALE},
        {"", 20, 0, "", F_UGUALE},
        {"Niccolò", 20, 0, "NICCOL\x95", F_UGUALE},        // accented letters keep their case, as typed
        {"É", 20, 0, "\x90", F_UGUALE},
        {"Ren\xC3\xA9", 20, 0, "REN\x82", F_UGUALE},
        {"Rene\xCC\x81", 20, 0, "REN\x82", F_UGUALE},       // decomposed: NFC first
        {"Łukasz", 20, 0, "LUKASZ", F_CAMBIATO},
        {"Ștefan", 20, 0, "STEFAN", F_CAMBIATO},
        {"Èrica", 20, 0, "\x8A" "RICA", F_UGUALE},         // no capital È in the code page: its small letter
        {"O'Brien-Smith", 20, 0, "O'BRIEN-SMITH", F_UGUALE},
        {"Rossi\tBianchi", 20, 0, "ROSSI\xFF" "BIANCHI", F_UGUALE},
        {"Anna😀", 20, 0, "", F_INTRADUCIBILE},
        {"€uro", 20, 0, "", F_INTRADUCIBILE},
        {"a_b", 20, 0, "", F_INTRADUCIBILE},               // the editor refuses "_"
        {"a\x01" "b", 20, 0, "", F_INTRADUCIBILE},
        {"ABCDEFGHIJKLMNOPQRSTU", 20, 0, "", F_LUNGO},
        {"ABCDEFGHIJKLMNOPQRSTU", 20, 1, "ABCDEFGHIJKLMNOPQRST", F_CAMBIATO},
        {"ABCDEFGHIJKLMNOPQRST", 20, 0, "ABCDEFGHIJKLMNOPQRST", F_UGUALE},
        {"èèèèèèèèèèèèèèèèèèèè", 20, 0, std::string(20, '\x8A'), F_UGUALE},   // 40 bytes of UTF-8, 20 letters
        // Typographic punctuation as the keyboard's ASCII.
        {"D’Amico", 20, 0, "D'AMICO", F_CAMBIATO},
        {"‘O’ ‚x′", 20, 0, "'O'\xFF'X'", F_CAMBIATO},
        {"“Gino” „x", 20, 0, "\"GINO\"\xFF\"X", F_CAMBIATO},
        {"Rossi–Bianchi—Neri", 20, 0, "ROSSI-BIANCHI-NERI", F_CAMBIATO},
        {"Anna…", 20, 0, "ANNA...", F_CAMBIATO},
        {"Anna\u00A0Maria", 20, 0, "ANNA\xFFMARIA", F_UGUALE},
    };
    for (const auto &c : casi) {
        SCOPED_TRACE(c.ingresso);
        std::string out, perche;
        EXPECT_EQ(FormaNome(c.ingresso, c.w, c.taglia, out, perche), c.esito);
        if (c.esito != F_INTRADUCIBILE && c.esito != F_LUNGO) {
            EXPECT_EQ(out, c.uscita);
        }
        // A fault is told; a change is shown by its result, a cut said too.
        EXPECT_EQ(perche.empty(), c.esito == F_UGUALE || (c.esito == F_CAMBIATO && !c.taglia)) << perche;
    }
}

TEST(FormaTelefono, KeptAsWrittenWhenItFitsElseShortenedNeverCut) {
    struct Caso {
        const char *ingresso;
        int taglia;
        std::string uscita;
        int esito;
        const char *perche;
    } casi[] = {
        {"0612345678", 0, "0612345678", F_UGUALE, ""},
        {"06 123 456", 0, "06\xFF" "123\xFF" "456", F_UGUALE, ""},
        {"+39 333", 0, "+39\xFF" "333", F_UGUALE, ""},
        {"+39 06 1234 5678", 0, "0612345678", F_CAMBIATO, ""},
        {"0039 333 1234567", 0, "3331234567", F_CAMBIATO, ""},
        {"(06) 123-45.67", 0, "061234567", F_CAMBIATO, ""},
        {"+39-333-1234567", 0, "3331234567", F_CAMBIATO, ""},
        {"06–1234", 0, "06-1234", F_CAMBIATO, ""},
        // An extension is dropped.
        {"06 1234 ext. 5", 0, "06\xFF" "1234", F_CAMBIATO, "interno tolto"},
        {"06 1234 ext 55", 0, "06\xFF" "1234", F_CAMBIATO, "interno tolto"},
        {"06 1234 int. 5", 0, "06\xFF" "1234", F_CAMBIATO, "interno tolto"},
        {"061234x5", 0, "061234", F_CAMBIATO, "interno tolto"},
        {"06 1234;ext=5", 0, "06\xFF" "1234", F_CAMBIATO, "interno tolto"},
        {"+39 06 1234 5678 int. 12", 0, "0612345678", F_CAMBIATO, "interno tolto"},
        // Anything else is no number.
        {"tel:0612", 0, "", F_CAMBIATO, "non è un numero"},
        {"int. 12 ab", 0, "", F_CAMBIATO, "non è un numero"},
        {"3,47E+09", 0, "", F_CAMBIATO, "non è un numero"},
        {"casa", 0, "", F_CAMBIATO, "non è un numero"},
        {"06+1234", 0, "", F_CAMBIATO, "non è un numero"},
        {"- -", 0, "", F_CAMBIATO, "non è un numero"},
        // One that does not fit is left out, never cut into another number.
        {"(06) 1234-56789", 0, "", F_CAMBIATO, "più lungo di 10 caratteri"},
        {"(06) 1234-56789", 1, "", F_CAMBIATO, "più lungo di 10 caratteri"},
        {"+1 (555) 010-9999", 1, "", F_CAMBIATO, "più lungo di 10 caratteri"},
        {"+44 20 7946 0958", 0, "", F_CAMBIATO, "più lungo di 10 caratteri"},   // only the Italian prefix is dropped
        {"", 0, "", F_UGUALE, ""},
        {"06 ♥", 0, "", F_INTRADUCIBILE, "carattere «♥» non rappresentabile"},
    };
    for (const auto &c : casi) {
        SCOPED_TRACE(c.ingresso);
        std::string out, perche;
        EXPECT_EQ(FormaTelefono(c.ingresso, c.taglia, out, perche), c.esito);
        if (c.esito != F_INTRADUCIBILE) {
            EXPECT_EQ(out, c.uscita);
        }
        EXPECT_EQ(perche, c.perche);
    }
}

TEST(FormaParola, ThePasswordAsTheLoginDialogReadsIt) {
    EXPECT_EQ(FormaParola("luna"), "LUNA");
    EXPECT_EQ(FormaParola("Luna Rossa"), "LUNA\xFFROSSA");
    EXPECT_EQ(FormaParola("città"), "CITT\x85");
    EXPECT_EQ(FormaParola("abcdefghijklmnopq"), "ABCDEFGHIJKLMNOP");   // the field holds 16
    EXPECT_EQ(FormaParola(std::string("lu\0na", 5)), std::string("LU\0NA", 5));   // never equal to a password
}

TEST(CampoInUtf8, TheFieldAsTheScreenShowsIt) {
    EXPECT_EQ(CampoInUtf8("DE\xFFROSSI\xFF\xFF"), "DE ROSSI");
    EXPECT_EQ(CampoInUtf8(FF20.c_str()), "");
    EXPECT_EQ(CampoInUtf8("\xFFNICCOL\x95"), " NICCOLò");
    EXPECT_EQ(CampoInUtf8("\x90\xE1\x84"), "Éßä");
    // Every byte of the upper half comes back through the line editor's own reading.
    for (int b = 0x80; b < 0xFF; ++b) {
        char s[2] = {static_cast<char>(b), 0};
        std::string out, perche;
        EXPECT_EQ(FormaNome(CampoInUtf8(s), 20, 0, out, perche), F_UGUALE) << b;
        EXPECT_EQ(out, s) << b;
    }
}

// The one code page table against ICU's ibm-437, both ways, for every byte
// and every code point. The program differs on purpose: 0x00 and the filler
// 0xFF show as blanks (ICU: U+0000, U+00A0, and U+00A0 is typed as nothing);
// the control bytes show their glyphs, which ICU has for no byte (ICU: the
// controls, 0x1A, 0x1C and 0x7F turned round; controls are typed as
// nothing); 0xE6 shows as the micro sign, which the keyboard gives, and is
// ICU's Greek mu in the files.
// What a server or another program sends, as the report shows it.
TEST(Visibile, ControlsAndBrokenUtf8EscapedTextKept) {
    const std::pair<std::string, std::string> casi[] = {
        {"Nicolò Rossi", "Nicolò Rossi"},
        {"\x1b]0;titolo\x07", "\\x1b]0;titolo\\x07"},
        {"\x1b[2J", "\\x1b[2J"},
        {"a\r\nb\tc\x7f", "a\\x0d\\x0ab\\x09c\\x7f"},
        {"\xc2\x9b" "31m", "\\xc2\\x9b31m"},          // C1 CSI in UTF-8
        {"\xe0\x80\xaf", "\\xe0\\x80\\xaf"},      // overlong
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},      // a surrogate
        {"caf\xe9", "caf\\xe9"},                  // Latin-1, not UTF-8
        {"\xf0\x9f\x8d\x95", "\xf0\x9f\x8d\x95"},  // an emoji
        {"c:\\x1b", "c:\\\\x1b"},                  // a backslash cannot forge an escape
        {std::string("a\0b", 3), "a\\x00b"},
    };
    for (const auto &[dentro, atteso] : casi) EXPECT_EQ(Visibile(dentro), atteso) << dentro;
}

TEST(Cp437, TheTableIsIcusIbm437) {
    UErrorCode e = U_ZERO_ERROR;
    std::unique_ptr<UConverter, void (*)(UConverter *)> c(ucnv_open("ibm-437", &e), ucnv_close);
    ASSERT_TRUE(U_SUCCESS(e));
    ucnv_setFromUCallBack(c.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &e);
    ucnv_setToUCallBack(c.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &e);
    auto Icu = [&](UChar32 u) {
        UChar s[2];
        int32_t n = 0;
        U16_APPEND_UNSAFE(s, n, u);
        char b[4];
        UErrorCode e = U_ZERO_ERROR;
        ucnv_reset(c.get());
        int32_t l = ucnv_fromUChars(c.get(), b, sizeof b, s, n, &e);
        return U_SUCCESS(e) && l == 1 ? static_cast<unsigned char>(b[0]) : -1;
    };
    auto Controllo = [](int b) { return b < 0x20 || b == 0x7F; };
    for (int b = 0; b < 256; ++b) {
        SCOPED_TRACE(b);
        char x = static_cast<char>(b);
        UChar u[2];
        e = U_ZERO_ERROR;
        ucnv_reset(c.get());
        ASSERT_EQ(ucnv_toUChars(c.get(), u, 2, &x, 1, &e), 1);
        const char32_t icu = u[0], schermo = cp437::GLIFI[b], testo = cp437::InTesto(static_cast<unsigned char>(b));
        if (b == 0 || b == 0xFF) {
            EXPECT_EQ(schermo, U' ');
        } else if (Controllo(b)) {
            EXPECT_EQ(icu, b == 0x1A ? 0x1C : b == 0x1C ? 0x7F : b == 0x7F ? 0x1A : b);
            EXPECT_EQ(Icu(static_cast<UChar32>(schermo)), -1);
        } else {
            EXPECT_EQ(schermo, b == 0xE6 ? U'\u00B5' : icu);
        }
        EXPECT_EQ(testo, b == 0xE6 ? icu : schermo);
        std::string utf8;
        icu::UnicodeString(static_cast<UChar32>(testo)).toUTF8String(utf8);
        EXPECT_EQ(std::string(cp437::UTF8_TESTO[b].b, cp437::UTF8_TESTO[b].n), utf8);
        char glifo[4];
        utf8.clear();
        icu::UnicodeString(static_cast<UChar32>(schermo)).toUTF8String(utf8);
        EXPECT_EQ(std::string(glifo, static_cast<size_t>(cp437::Utf8(static_cast<unsigned char>(b), glifo))), utf8);
    }
    for (UChar32 u = 0; u < 0x110000; ++u) {
        if (U_IS_SURROGATE(u)) continue;
        int schermo = Icu(u);
        if (Controllo(u) || u == 0xA0) schermo = -1;
        for (int b = 1; b < 0x80; ++b)
            if (Controllo(b) && u == static_cast<UChar32>(cp437::GLIFI[b])) schermo = b;
        int testo = schermo;
        if (u == 0xB5) schermo = 0xE6, testo = -1;
        if (u == 0x3BC) schermo = -1, testo = 0xE6;
        ASSERT_EQ(cp437::Byte(static_cast<char32_t>(u)), schermo) << u;
        ASSERT_EQ(cp437::ByteInTesto(static_cast<char32_t>(u)), testo) << u;
    }
}

namespace {

// The writer's text for a record of these fields, as the store writes it.
std::string Uscita(const DATI *r, int vcard, long n = 1) {
    unsigned char b[LUNGREC];
    FormattaBlocco(r, b);
    char buf[USCITA_RECORD];
    return std::string(buf, RecordInUscita(b, vcard, n, buf));
}

}  // namespace

// The UIDs here are known answers, worked out apart from the program with
// Python's hashlib over the name space and the records' bytes.
TEST(RecordInUscita, Version30WithEscapesAndFolding) {
    auto VcardDi = [](const DATI *r) { return Uscita(r, 1); };
    DATI r = Rec("D'ANGELO;\\", "ANNA,MARIA", "06\xFF" "1234");
    EXPECT_EQ(VcardDi(&r),
              "BEGIN:VCARD\r\nVERSION:3.0\r\nN:D'ANGELO\\;\\\\;ANNA\\,MARIA;;;\r\nFN:ANNA\\,MARIA D'ANGELO\\;\\\\\r\n"
              "TEL:06 1234\r\nUID:a0d6f48a-2d29-51ca-bb23-aab0a49a36a2\r\nEND:VCARD\r\n");
    DATI senza = Rec("ROSSI", FF20, FF10);
    EXPECT_EQ(VcardDi(&senza),
              "BEGIN:VCARD\r\nVERSION:3.0\r\nN:ROSSI;;;;\r\nFN:ROSSI\r\nUID:4cf076b2-d0d3-5596-96ff-08073be1b741\r\nEND:VCARD\r\n");
    // The second of identical records has a UID of its own.
    DATI bianchi = Rec("BIANCHI", "ANNA", "0612");
    EXPECT_NE(Uscita(&bianchi, 1, 1).find("UID:4d20c9ec-dbdf-5d7f-8552-4d0255f67f86\r\n"), std::string::npos);
    EXPECT_NE(Uscita(&bianchi, 1, 2).find("UID:5e80e168-fa56-5923-925d-2381f0d75349\r\n"), std::string::npos);
    // A nameless record is known by its number, and read back without a name.
    DATI numero = Rec(FF20, FF20, "333\xFF" "1234");
    std::string solo = VcardDi(&numero);
    EXPECT_NE(solo.find("\r\nFN:333 1234\r\n"), std::string::npos) << solo;
    std::vector<CONTATTO> letti;
    std::vector<NOTA> dette;
    LeggiVcard(solo, letti, dette);
    ASSERT_EQ(letti.size(), 1u);
    EXPECT_EQ(letti[0].cognome + "|" + letti[0].nome + "|" + letti[0].telefono, "||333 1234");
    // 20 + 20 two-byte letters: the N line is folded at 75 octets, between characters.
    DATI lungo = Rec(std::string(20, '\x8A'), std::string(20, '\x85'), "1");
    std::string v = VcardDi(&lungo);
    size_t n = v.find("\r\nN:") + 2, fine = v.find("\r\nFN:");
    std::string riga = v.substr(n, fine - n);
    size_t piega = riga.find("\r\n ");
    ASSERT_NE(piega, std::string::npos) << riga;
    EXPECT_LE(piega, 75u);
    // In upper case: the code page has no È or À, and the import reads them back as è and à.
    std::string e, a;
    for (int i = 0; i < 20; ++i) e += "È", a += "À";
    EXPECT_EQ(riga.substr(0, piega) + riga.substr(piega + 3), "N:" + e + ";" + a + ";;;");
    std::vector<CONTATTO> c;
    std::vector<NOTA> note;
    LeggiVcard(v, c, note);
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].cognome.size(), 40u);
    EXPECT_TRUE(note.empty());
}

TEST(RecordInUscita, CsvQuotedOnlyWhereNeeded) {
    auto CsvDi = [](const DATI *r) { return Uscita(r, U_CSV); };
    auto Excel = [](const DATI *r) { return Uscita(r, U_CSV_EXCEL); };
    DATI a = Rec("ROSSI", "ANNA", "0612");
    DATI b = Rec("D\"ANGELO", "ANNA,MARIA", FF10);
    DATI c = Rec("\xFF" "A\xFF" "B", FF20, "1");
    DATI d = Rec("A;B", "\x95\x84", "1");   // ò upper-cased, ä left (the import reads Ä as Ä)
    EXPECT_EQ(CsvDi(&a), "ROSSI,ANNA,0612\r\n");
    EXPECT_EQ(CsvDi(&b), "\"D\"\"ANGELO\",\"ANNA,MARIA\",\r\n");
    EXPECT_EQ(CsvDi(&c), " A B,,1\r\n");
    EXPECT_EQ(CsvDi(&d), "A;B,Òä,1\r\n");
    // For spreadsheets: the semicolon separates and is what is quoted.
    EXPECT_EQ(Excel(&a), "ROSSI;ANNA;0612\r\n");
    EXPECT_EQ(Excel(&b), "\"D\"\"ANGELO\";ANNA,MARIA;\r\n");
    EXPECT_EQ(Excel(&d), "\"A;B\";Òä;1\r\n");
    EXPECT_EQ(std::string(Intestazione(U_CSV_EXCEL)), "\xEF\xBB\xBF" "Cognome;Nome;Telefono\r\n");
}

TEST(LeggiVcard, EveryVersionAndItsWays) {
    struct Caso {
        const char *nome;
        std::string testo;
        std::vector<Atteso> attesi;
        size_t note;
    } casi[] = {
        {"3.0 as phones write it",
         "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Rossi;Mario;Luigi;Dott.;\r\nFN:Dott. Mario Luigi Rossi\r\n"
         "TEL;TYPE=CELL:333 1234567\r\nTEL;TYPE=HOME,PREF:06 123456\r\nEND:VCARD\r\n",
         {{"Rossi", "Mario Luigi", "06 123456", 1}}, 0},
        {"2.1 quoted-printable, Latin-1, soft line break",
         "BEGIN:VCARD\r\nVERSION:2.1\r\nN;CHARSET=ISO-8859-1;ENCODING=QUOTED-PRINTABLE:Fabbr=EC;Nicol=\r\n=F2\r\n"
         "TEL;CELL:111\r\nTEL;WORK;PREF:222\r\nEND:VCARD\r\n",
         {{"Fabbrì", "Nicolò", "222", 1}}, 0},
        {"2.1 Windows-1252 and UTF-8 QP",
         "BEGIN:VCARD\nVERSION:2.1\nN;CHARSET=WINDOWS-1252:D\x92" "Amico;Luca\nFN;CHARSET=UTF-8;QUOTED-PRINTABLE:Luca D=E2=80=99Amico\nEND:VCARD\n",
         {{"D’Amico", "Luca", "", 1}}, 0},
        {"4.0 tel URI, PREF=1, groups, lower case, folding, LF",
         "begin:vcard\nversion:4.0\nn:Bianchi;Anna;;;\nitem1.tel;value=uri;type=work:tel:+39-02-1\n"
         "item2.TEL;VALUE=uri;PREF=1:tel:+39-02-\n 7654321\nend:vcard\n",
         {{"Bianchi", "Anna", "+39-02-7654321", 1}}, 0},
        {"tel: URIs and tel: as text",
         "BEGIN:VCARD\r\nVERSION:3.0\r\nN:A;B\r\nTEL;VALUE=uri:tel:0612;ext=5\r\nEND:VCARD\r\n"
         "BEGIN:VCARD\r\nVERSION:3.0\r\nN:C;D\r\nTEL:TEL:4ABC\r\nEND:VCARD\r\n",
         {{"A", "B", "0612", 1}, {"C", "D", "TEL:4ABC", 6}}, 0},
        {"escapes in N and FN",
         "BEGIN:VCARD\r\nVERSION:3.0\r\nN:De\\, Santis\\;;Maria\\\\Anna;;;\r\nFN:x\r\nEND:VCARD\r\n",
         {{"De, Santis;", "Maria\\Anna", "", 1}}, 0},
        {"no N: the last word of FN is the surname",
         "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Gian Maria Volonté\r\nTEL:1\r\nEND:VCARD\r\n"
         "BEGIN:VCARD\r\nVERSION:3.0\r\nN:;;;;\r\nFN:Cher\r\nEND:VCARD\r\n",
         {{"Volonté", "Gian Maria", "1", 1}, {"Cher", "", "", 6}}, 0},
        {"neither N nor FN: the organisation",
         "BEGIN:VCARD\r\nVERSION:3.0\r\nORG:Idraulica Srl;Ufficio\r\nTEL:0612\r\nEND:VCARD\r\n",
         {{"Idraulica Srl", "", "0612", 1}}, 0},
        {"torn input and stray lines",
         "garbage\r\nBEGIN:VCARD\r\nN:A;B\r\nno colon here\r\nBEGIN:VCARD\r\nN:C;D\r\n",
         {{"A", "B", "", 2}}, 4},   // two stray lines, two cards without an end: the one the end cuts off is none
        {"properties passed over, with their soft line breaks and folds",
         "BEGIN:VCARD\r\nVERSION:2.1\r\nNOTE;ENCODING=QUOTED-PRINTABLE:una nota=\r\nTEL:999=\r\nfine\r\n"
         "PHOTO;ENCODING=BASE64:AAAA\r\n BBBB\r\nN:Neri;Ada\r\nTEL:1\r\nEND:VCARD\r\n",
         {{"Neri", "Ada", "1", 1}}, 0},
        {"a charset we do not read, bytes not in the charset named",
         "BEGIN:VCARD\r\nN;CHARSET=KOI8-R:\xF0\xC5\xD4\xD2\r\nFN;CHARSET=UTF-8:Pi\xE8ro\r\nORG:Ditta\r\nEND:VCARD\r\n",
         {{"Ditta", "", "", 1}}, 2},
        {"nothing at all", "", {}, 0},
        {"a name in one field: by its comma, else the last word with its particles",
         "BEGIN:VCARD\r\nFN:Rossi, Mario\r\nEND:VCARD\r\nBEGIN:VCARD\r\nFN:Anna Maria De Luca\r\nEND:VCARD\r\n"
         "BEGIN:VCARD\r\nFN:  Pia  della   Valle \r\nEND:VCARD\r\nBEGIN:VCARD\r\nFN:Ludwig van Beethoven\r\nEND:VCARD\r\n"
         "BEGIN:VCARD\r\nFN:Gabriele d' Annunzio\r\nEND:VCARD\r\nBEGIN:VCARD\r\nFN:De Luca\r\nEND:VCARD\r\n"
         "BEGIN:VCARD\r\nFN:Rossi\\, Mario\r\nEND:VCARD\r\nBEGIN:VCARD\r\nFN:Anna\u00A0De\u00A0Luca\r\nEND:VCARD\r\n",
         {{"Rossi", "Mario", "", 1}, {"De Luca", "Anna Maria", "", 4}, {"della Valle", "Pia", "", 7},
          {"van Beethoven", "Ludwig", "", 10}, {"d' Annunzio", "Gabriele", "", 13}, {"De Luca", "", "", 16},
          {"Rossi", "Mario", "", 19}, {"De Luca", "Anna", "", 22}}, 0},
        {"an organisation alone: whole, as the surname, in every shape",
         "BEGIN:VCARD\r\nN:;;;;\r\nFN:Pizzeria da Gino\r\nORG:Pizzeria da Gino\r\nEND:VCARD\r\n"
         "BEGIN:VCARD\r\nFN:PIZZERIA DA GINO\r\nORG:Pizzeria da Gino;Cucina\r\nEND:VCARD\r\n"
         "BEGIN:VCARD\r\nFN:Anna Rossi\r\nORG:Pizzeria da Gino\r\nEND:VCARD\r\n",
         {{"Pizzeria da Gino", "", "", 1}, {"Pizzeria da Gino", "", "", 6}, {"Rossi", "Anna", "", 10}}, 0},
        {"one phone priority: preferred, mobile, home, work, other; fax and pager last",
         "BEGIN:VCARD\r\nN:A;B\r\nTEL;TYPE=FAX:1\r\nTEL;TYPE=WORK:2\r\nTEL;TYPE=HOME:3\r\nTEL;TYPE=CELL:4\r\nEND:VCARD\r\n"
         "BEGIN:VCARD\r\nN:C;D\r\nTEL;TYPE=CELL:5\r\nTEL;TYPE=VOICE,PREF:6\r\nEND:VCARD\r\n"
         "BEGIN:VCARD\r\nN:E;F\r\nTEL;TYPE=FAX,PREF:7\r\nTEL;PAGER:8\r\nTEL:9\r\nEND:VCARD\r\n"
         "BEGIN:VCARD\r\nVERSION:4.0\r\nN:G;H\r\nTEL;TYPE=work:10\r\nTEL;PREF=2;TYPE=cell:11\r\nTEL;PREF=1:12\r\nEND:VCARD\r\n"
         "BEGIN:VCARD\r\nN:I;L\r\nTEL;TYPE=FAX:13\r\nTEL;TYPE=PAGER:14\r\nEND:VCARD\r\n"
         "BEGIN:VCARD\r\nN:M;N\r\nTEL:15\r\nTEL:16\r\nitem1.TEL;TYPE=HOME:17\r\nEND:VCARD\r\n",
         {{"A", "B", "4", 1}, {"C", "D", "6", 8}, {"E", "F", "9", 13}, {"G", "H", "12", 19}, {"I", "L", "13", 26},
          {"M", "N", "17", 31}}, 0},
    };
    for (const auto &c : casi) {
        SCOPED_TRACE(c.nome);
        std::vector<CONTATTO> contatti;
        std::vector<NOTA> note;
        LeggiVcard(c.testo, contatti, note);
        EXPECT_EQ(Di(contatti), c.attesi);
        EXPECT_EQ(note.size(), c.note);
    }
}

TEST(LeggiCsv, OurOwnAndTheUsualExports) {
    struct Caso {
        const char *nome;
        std::string testo;
        std::vector<Atteso> attesi;
        size_t note = 0;
    } casi[] = {
        {"our own export", "Cognome,Nome,Telefono\r\nROSSI,MARIO,0612\r\n\"D\"\"ANGELO\",\"ANNA,MARIA\",\r\n",
         {{"ROSSI", "MARIO", "0612", 2}, {"D\"ANGELO", "ANNA,MARIA", "", 3}}, 1},
        {"web contacts service",
         "Name,Given Name,Additional Name,Family Name,Organization 1 - Name,Phone 1 - Type,Phone 1 - Value\n"
         "Anna Maria Bianchi,Anna,Maria,Bianchi,,Mobile,+39 333 1234567 ::: 06 123\n"
         ",,,,Pizzeria Da Gino,Work,0811\n",
         {{"Bianchi", "Anna Maria", "+39 333 1234567", 2}, {"Pizzeria Da Gino", "", "0811", 3}}, 1},
        {"desktop mail program",
         "\"First Name\",\"Middle Name\",\"Last Name\",\"Business Phone\",\"Home Phone\",\"Mobile Phone\"\r\n"
         "\"Luca\",\"\",\"Verdi\",\"\",\"\",\"347 0000000\"\r\n",
         {{"Verdi", "Luca", "347 0000000", 2}}, 1},
        {"spreadsheet set to Italian, with BOM and a line break inside quotes",
         "\xEF\xBB\xBFNome;Cognome;Cellulare\r\nGiulia;\"Neri\r\nMarchi\";3201112223\r\nPaolo;Gialli;\r\n",
         {{"Neri  Marchi", "Giulia", "3201112223", 2}, {"Gialli", "Paolo", "", 4}}, 1},
        {"no header: surname, first name, telephone",
         "Rossi,Mario,0612\nBianchi,,\n\n,Anna\n",
         {{"Rossi", "Mario", "0612", 1}, {"Bianchi", "", "", 2}, {"", "Anna", "", 4}}},
        {"header only", "Cognome,Nome,Telefono\r\n", {}, 1},
        {"unterminated quote", "Cognome,Nome\r\n\"Rossi,Mario\r\n", {{"Rossi,Mario", "", "", 2}}, 2},
        {"cells padded with form feeds and no-break spaces",
         "Cognome,Nome,Telefono\r\n\f\xC2\xA0Rossi\xC2\xA0, \"\xC2\xA0Mario\v\",\t0612\f\r\n", {{"Rossi", "Mario", "0612", 2}}, 1},
        {"tab-separated, cells trimmed, names in one column, an organisation alone",
         "Full Name\tOrganization Name\tWork Phone\tTelefono casa\tMobile Number\n"
         " Rossi, Mario \t\t 06 1 \t06 2\t\nAnna Maria De Luca\tACME\t06 3\t\t333 4\n\tPizzeria da Gino\t5\t\t\n"
         "Pizzeria da Gino\tPizzeria da Gino\t\t\t\n",
         {{"Rossi", "Mario", "06 2", 2}, {"De Luca", "Anna Maria", "333 4", 3}, {"Pizzeria da Gino", "", "5", 4},
          {"Pizzeria da Gino", "", "", 5}}, 1},
        {"First and Last, Italian columns, the number's kind from its row",
         "First,Last,Azienda,Phone 1 - Type,Phone 1 - Value,Phone 2 - Type,Phone 2 - Value,Phone 3 - Type,Phone 3 - Value\n"
         "Ada,Neri,,Work Fax,1,Work,2,Home,3\nUgo,Bassi,,Mobile,4,* Other,5,,\nPia,Zani,,Pager,6,Fax,7,,\n",
         {{"Neri", "Ada", "3", 2}, {"Bassi", "Ugo", "5", 3}, {"Zani", "Pia", "7", 4}}, 1},
    };
    for (const auto &c : casi) {
        SCOPED_TRACE(c.nome);
        std::string testo;
        ASSERT_EQ(DecodificaTesto(c.testo.compare(0, 3, "\xEF\xBB\xBF") ? c.testo : c.testo.substr(3), "", testo), 1);
        std::vector<CONTATTO> contatti;
        std::vector<NOTA> note;
        LeggiCsv(testo, contatti, note);
        EXPECT_EQ(Di(contatti), c.attesi);
        EXPECT_EQ(note.size(), c.note);
    }
}

TEST(DecodificaTesto, Utf8OrElseWindows1252) {
    std::string u;
    EXPECT_EQ(DecodificaTesto("Citt\xC3\xA0", "", u), 1);
    EXPECT_EQ(u, "Città");
    EXPECT_EQ(DecodificaTesto("Citt\xE0 \x80", "", u), 1);
    EXPECT_EQ(u, "Città €");
    EXPECT_EQ(DecodificaTesto("Citt\xE0", "iso-8859-1", u), 1);
    EXPECT_EQ(u, "Città");
    EXPECT_EQ(DecodificaTesto("x", "KOI8-R", u), 0);
    EXPECT_EQ(DecodificaTesto("Citt\xE0", "UTF-8", u), 0);
    EXPECT_TRUE(SembraVcard("\xEF\xBB\xBF\r\n begin:vcard\r\n"));
    EXPECT_FALSE(SembraVcard("Cognome,Nome\r\nBEGIN:VCARD\r\n"));
}

// The key order on the fields is the order of Compara.
TEST(ConfrontaChiavi, TheOrderOfCompara) {
    const std::vector<Terna> recs = {{FF20, FF20, "1"}, {FF20, "A", "1"},  {"DE", FF20, "1"},   {"DE\xFFROSSI", "A", "1"},
                                     {"DEA", FF20, "1"}, {"DEA", "B", "1"}, {"1", "X", "1"},     {"\x8A", FF20, "1"},
                                     {"Z", "Z", "1"},    {"Z", "Z\xFF" "A", "1"}, {"Z", "ZA", "1"}};
    for (const auto &a : recs)
        for (const auto &b : recs) {
            DATI x = Rec(a.f1, a.f2, a.f3), y = Rec(b.f1, b.f2, b.f3);
            DATI cx = x, cy = y;
            int c = Compara(cx.FIELD1, cy.FIELD1, 20);
            if (c == 0) c = Compara(cx.FIELD2, cy.FIELD2, 20);
            int n = ConfrontaChiavi(&x, &y);
            EXPECT_EQ((c > 0) - (c < 0), (n > 0) - (n < 0)) << a << " " << b;
        }
}

// Read a few contacts at a time, an input gives what it gives read whole.
TEST(Lettore, BatchesGiveWhatTheWholeInputGives) {
    std::string vcf, csv = "Nome;Cognome;Telefono\r\n";
    for (int i = 0; i < 10; ++i) {
        vcf += "BEGIN:VCARD\r\nN:C" + std::to_string(i) + ";N\r\n" + (i % 3 ? "" : "stray\r\n") + "END:VCARD\r\n";
        csv += "N;C" + std::to_string(i) + (i % 4 ? ";1\r\n" : ";\"a\r\nb\"\r\n\r\n");
    }
    vcf += "BEGIN:VCARD\r\nN:X;Y\r\n";   // no end
    csv += "\"aperte";
    for (int vcard : {1, 0}) {
        SCOPED_TRACE(vcard);
        const std::string &t = vcard ? vcf : csv;
        std::vector<CONTATTO> tutti, aPezzi;
        std::vector<NOTA> nt, np;
        if (vcard) LeggiVcard(t, tutti, nt);
        else LeggiCsv(t, tutti, nt);
        ASSERT_EQ(tutti.size(), vcard ? 10u : 11u);   // the card the end cuts off is no contact
        for (size_t quanti : {1, 3, 4}) {
            LETTORE l;
            aPezzi.clear(), np.clear();
            int chiamate = 0;
            for (int ancora = 1; ancora; ++chiamate) {
                size_t prima = aPezzi.size();
                ancora = vcard ? LeggiVcard(t, l, quanti, aPezzi, np) : LeggiCsv(t, l, quanti, aPezzi, np);
                EXPECT_LE(aPezzi.size() - prima, quanti);
            }
            EXPECT_GE(chiamate, static_cast<int>(tutti.size() / quanti));
            EXPECT_EQ(Di(aPezzi), Di(tutti)) << quanti;
            ASSERT_EQ(np.size(), nt.size()) << quanti;
            for (size_t i = 0; i < np.size(); ++i) EXPECT_EQ(np[i].riga, nt[i].riga);
        }
    }
}

namespace {

// A field area in the layout of a text, whatever the text holds.
std::string Corta(const std::string &testo, size_t w) { return testo + "\r\n" + std::string(w - testo.size(), ' '); }

// Records as a data file may hold them: well formed with awkward fields, then
// each of a few with every byte value put at every one of its positions.
std::vector<std::string> RecordDiProva() {
    std::string box(20, '\xC4'), accenti = "\x8A\x85\x97\x82\x8D\x95\x87\x81";   // three-byte glyphs; èàùéìòçü
    const std::vector<std::string> basi = {
        Byte("ROSSI", "MARIO", "0612"),          Byte(FF20, FF20, FF10),
        Byte("ABCDEFGHIJKLMNOPQRST", "DE\xFFROSSI", "0123456789"),
        Byte("D'ANGELO;\\", "ANNA,MARIA", "06\xFF" "1234"), Byte("D\"ANGELO", FF20, "\xFF" "1\xFF"),
        Byte(box, box, std::string(10, '\xC4')), Byte(accenti, "\xFF" + accenti + "\xFF\xFF", "1"),
        Byte("\xFF" "A", "A\xFF", FF10),         Byte("A", "B", "C"),
        Byte(std::string(20, ';'), std::string(20, '"'), std::string(10, ',')),
        // Blank fields short of the full run of filler, which the program never writes.
        Corta("\xFF", 20) + Area("A", 20) + Area("1", 10) + " ",
        Corta(std::string(19, '\xFF'), 20) + Area("A", 20) + Area("1", 10) + " ",
        Area("A", 20) + Corta("\xFF\xFF", 20) + Area("1", 10) + " ",
        Area("A", 20) + Corta(std::string(19, '\xFF'), 20) + Area("1", 10) + " ",
        Area("A", 20) + Area("B", 20) + Corta(std::string(9, '\xFF'), 10) + " "};
    std::vector<std::string> r = basi;
    for (int b = 1; b < 256; ++b) {
        std::string c(1, static_cast<char>(b));
        r.push_back(Byte(std::string(20, c[0]), std::string(20, c[0]), "1" + c));
        r.push_back(Byte(c + "A", "A" + c + "A", c));
    }
    for (size_t k : {0u, 2u, 6u})
        for (size_t i = 0; i < LUNGREC; ++i)
            for (int v = 0; v < 256; ++v) {
                std::string m = basi[k];
                m[i] = static_cast<char>(v);
                r.push_back(m);
            }
    return r;
}

const unsigned char *Dati(const std::string &s) { return reinterpret_cast<const unsigned char *>(s.data()); }


// Records to be judged in every pair: a sample of the well-formed ones, and
// single-letter names.
std::vector<std::string> DaAppaiare(const std::vector<std::string> &ben) {
    std::vector<std::string> coppie(ben.begin(), ben.begin() + 520);
    for (int b = 1; b < 256; ++b) coppie.push_back(Byte(std::string(1, static_cast<char>(b)), "A", "1"));
    // Surnames whose first difference falls inside the first 8 bytes or past
    // them, on the filler, on a byte above 0x7F, at the end of the shorter text.
    const std::string lettere[] = {"A", "B", "\xFF", "\x8A", "\xC4"};
    for (const std::string prefisso : {"", "ABCDEF", "ABCDEFG", "ABCDEFGH"})
        for (const auto &x : lettere) {
            coppie.push_back(Byte(prefisso + x, "A", "1"));
            for (const auto &y : lettere) {
                coppie.push_back(Byte(prefisso + x + y, x, "1"));
                coppie.push_back(Byte(prefisso + x + y + "A", "B", "1"));
            }
        }
    return coppie;
}

}  // namespace

// Every well-formed test record that the keyboard could have typed (no
// lower-case ASCII, underscore or glyph of the lower half), with a number
// that is a number (digits and the usual separators), written as vCard
// and as CSV and read back as the import reads it, is the record again: its
// fields as the screen shows them (trailing blanks dropped, and in CSV the
// leading ones, which its reading trims).
TEST(RecordInUscita, EveryTypedRecordReadsBackAsItself) {
    auto Digitabile = [](const char *f) {
        for (; *f; ++f) {
            unsigned char c = static_cast<unsigned char>(*f);
            if (c < 0x21 || (c >= 'a' && c <= 'z') || c == '_' || c == 0x7F) return false;
        }
        return true;
    };
    auto Numero = [](const char *f) {
        return strspn(f, "0123456789-./()\xFF") == strlen(f) && (strpbrk(f, "0123456789") || strspn(f, "\xFF") == strlen(f));
    };
    long letti = 0;
    for (const auto &m : RecordDiProva()) {
        DATI r;
        if (!RecordBenFormato(Dati(m), &r) || !Digitabile(r.FIELD1) || !Digitabile(r.FIELD2) || !Digitabile(r.FIELD3) ||
            !Numero(r.FIELD3))
            continue;
        for (int vcard = 0; vcard < 2; ++vcard) {
            // CSV cells are read trimmed of their leading blanks too.
            std::string atteso[3];
            for (int k = 0; k < 3; ++k) {
                std::string f = k == 0 ? r.FIELD1 : k == 1 ? r.FIELD2 : r.FIELD3;
                while (!f.empty() && static_cast<unsigned char>(f.back()) == FILLER) f.pop_back();
                while (!vcard && !f.empty() && static_cast<unsigned char>(f[0]) == FILLER) f.erase(0, 1);
                atteso[k] = f;
            }
            if (atteso[0].empty() && atteso[1].empty() && atteso[2].empty()) continue;   // no contact to give
            DATI d = Immagazzinato(atteso[0], atteso[1], atteso[2]);
            unsigned char voluto[LUNGREC];
            FormattaBlocco(&d, voluto);
            char buf[USCITA_RECORD];
            std::string testo = (vcard ? "" : INTESTAZIONE_CSV) + std::string(buf, RecordInUscita(Dati(m), vcard, 1, buf));
            std::vector<CONTATTO> c;
            std::vector<NOTA> note;
            if (vcard) LeggiVcard(testo, c, note);
            else LeggiCsv(testo, c, note);
            ASSERT_EQ(c.size(), 1u) << testo;
            std::string f[3], perche;
            ASSERT_EQ(FormaNome(c[0].cognome, 20, 0, f[0], perche), F_UGUALE) << testo;
            ASSERT_EQ(FormaNome(c[0].nome, 20, 0, f[1], perche), F_UGUALE) << testo;
            ASSERT_EQ(FormaTelefono(c[0].telefono, 0, f[2], perche), F_UGUALE) << testo;
            DATI x = Immagazzinato(f[0], f[1], f[2]);
            unsigned char letto[LUNGREC];
            FormattaBlocco(&x, letto);
            ASSERT_EQ(std::string(reinterpret_cast<char *>(letto), LUNGREC), std::string(reinterpret_cast<char *>(voluto), LUNGREC)) << testo;
            ++letti;
        }
    }
    EXPECT_GT(letti, 1000);
}

// The strict judge against a round trip through the store: well formed is
// exactly what FormattaBlocco writes for what LeggiBlocco reads, over every
// byte value at every position of a few records; the lengths and the fields
// given are those read.
TEST(MisureRecord, WellFormedIsWhatTheStoreWritesForWhatItReads) {
    long ben = 0, mal = 0;
    for (const auto &m : RecordDiProva()) {
        DATI letto;
        memset(&letto, 0, sizeof letto);
        LeggiBloccoMemoria(Dati(m), LUNGREC, &letto);
        unsigned char scritto[LUNGREC];
        FormattaBlocco(&letto, scritto);
        int atteso = memcmp(scritto, Dati(m), LUNGREC) == 0;
        int l[3] = {-1, -1, -1};
        ASSERT_EQ(MisureRecord(Dati(m), l), atteso) << testing::PrintToString(m);
        DATI r;
        memset(&r, 0x55, sizeof r);
        ASSERT_EQ(RecordBenFormato(Dati(m), &r), atteso) << testing::PrintToString(m);
        if (!atteso) {
            ++mal;
            continue;
        }
        ++ben;
        ASSERT_EQ(DiRec(r), DiRec(letto)) << testing::PrintToString(m);
        EXPECT_EQ(l[0], static_cast<int>(strlen(letto.FIELD1)));
        EXPECT_EQ(l[1], static_cast<int>(strlen(letto.FIELD2)));
        EXPECT_EQ(l[2], static_cast<int>(strlen(letto.FIELD3)));
    }
    EXPECT_GT(ben, 1000);
    EXPECT_GT(mal, 1000);
}

// The key order, on the records' bytes and on their fields, against the
// plain reading of it: surname then first name, the filler made a space,
// compared as bytes.
TEST(ConfrontaRecord, TheNamesComparedWithTheFillerAsASpace) {
    std::vector<std::string> ben;
    for (const auto &m : RecordDiProva()) {
        DATI r;
        if (RecordBenFormato(Dati(m), &r)) ben.push_back(m);
    }
    auto Piana = [](const char *s) {
        std::string t(s);
        for (char &c : t)
            if (c == '\xFF') c = ' ';
        return t;
    };
    long minori = 0, uguali = 0, maggiori = 0;
    const auto coppie = DaAppaiare(ben);
    for (const auto &a : coppie)
        for (const auto &b : coppie) {
            DATI x, y;
            int la[3], lb[3];
            if (!RecordBenFormato(Dati(a), &x) || !RecordBenFormato(Dati(b), &y)) continue;
            ASSERT_TRUE(MisureRecord(Dati(a), la) && MisureRecord(Dati(b), lb));
            int c = Piana(x.FIELD1).compare(Piana(y.FIELD1));
            if (!c) c = Piana(x.FIELD2).compare(Piana(y.FIELD2));
            c = (c > 0) - (c < 0);
            int n = ConfrontaRecord(Dati(a), la, Dati(b), lb), d = ConfrontaChiavi(&x, &y);
            ASSERT_EQ(c, (n > 0) - (n < 0)) << DiRec(x) << " " << DiRec(y);
            ASSERT_EQ(c, (d > 0) - (d < 0)) << DiRec(x) << " " << DiRec(y);
            (c < 0 ? minori : c ? maggiori : uguali)++;
        }
    EXPECT_GT(minori, 100000);
    EXPECT_GT(maggiori, 100000);
    EXPECT_GT(uguali, 1000);   // each with itself, and twins
}

// What export writes for each record is what the writers give for the
// record as the screens read it.
// The plain reading of a property (no parameters, ASCII, no escapes) against
// the full one: the same value given with a charset parameter and one letter
// escaped, which the format reads as the letter itself.
TEST(LeggiVcard, PlainValuesReadAsTheirLabelledAndEscapedForms) {
    auto Protetto = [](std::string v) {
        for (size_t i = 0; i < v.size(); ++i)
            if (isalpha(static_cast<unsigned char>(v[i])) && v[i] != 'n' && v[i] != 'N') return v.substr(0, i) + '\\' + v.substr(i);
        return v;
    };
    const char *valori[] = {"Rossi",        "de Rossi",   "  ",           "",          "Città",      "Łukasiewicz",
                            "Nguyễn",       "a\tb",       "Anna;Maria",   "x;y;z;w",   "Mario;;Luigi", ";Solo",
                            "Kim;Min♥",     "O'Neil;Ada", "ß;Groß",       "Ro,ssi;A",  " ; ;\t",     "+39 333 123",
                            "06\t12",       "☎ 12",       "(06) 1234-5",  "Città Alta", "Rossi\r"};
    int letti = 0;
    for (const char *v : valori) {
        SCOPED_TRACE(v);
        for (const char *nome : {"N", "FN", "TEL", "ORG"}) {
            std::string piana = std::string("BEGIN:VCARD\r\n") + nome + ":" + v + "\r\nTEL:1\r\nEND:VCARD\r\n";
            std::string piena = std::string("BEGIN:VCARD\r\n") + nome + ";CHARSET=UTF-8:" + Protetto(v) +
                                "\r\nTEL;CHARSET=UTF-8:\\1\r\nEND:VCARD\r\n";
            std::vector<CONTATTO> a, b;
            std::vector<NOTA> na, nb;
            LeggiVcard(piana, a, na);
            LeggiVcard(piena, b, nb);
            ASSERT_EQ(a.size(), 1u);
            EXPECT_EQ(Di(a), Di(b)) << nome;
            EXPECT_EQ(na.size(), nb.size()) << nome;
            letti += !a[0].cognome.empty() || !a[0].nome.empty();
        }
    }
    EXPECT_GT(letti, 40);
}

// A contact's fields stored without writing the record, against the record
// written and read back.
TEST(Immagazzinato, AsTheRecordWrittenAndReadBack) {
    const std::string FF = "\xFF";
    const std::vector<std::string> campi = {"",  "ROSSI", FF, FF + FF, FF + "A", "DE" + FF + "ROSSI", std::string(20, 'X'),
                                            std::string(25, 'Y'), std::string(20, '\xFF'), "CITT\x85", "A B", "A\tB",
                                            " ", "\r\n", std::string("A\0B", 3), "0612", "+39" + FF + "333"};
    int uguali = 0;
    for (const auto &a : campi)
        for (const auto &b : campi)
            for (const auto &c : {std::string(""), std::string("0612"), std::string(12, '9'), FF, std::string("1 2")}) {
                DATI x = Immagazzinato(a, b, c), y = ImmagazzinatoScritto(a, b, c);
                EXPECT_EQ(memcmp(&x, &y, sizeof x), 0) << a << "|" << b << "|" << c;
                uguali += memcmp(&x, &y, sizeof x) == 0 && strcmp(x.FIELD1, a.c_str()) != 0;
            }
    EXPECT_GT(uguali, 0);   // some fields do change on the way: blanks become a run of filler
}

namespace {

// A change of number and name in place, and the card it must give.
struct Cambio {
    const char *come;
    std::string carta, numero;
    const char *cognome, *nome;
    std::string attesa;
};

// The one contact a card's text gives.
CONTATTO UnoSolo(const std::string &carta) {
    std::vector<CONTATTO> contatti;
    std::vector<NOTA> note;
    LeggiVcard(carta, contatti, note);
    EXPECT_EQ(contatti.size(), 1u) << carta;
    return contatti.empty() ? CONTATTO{} : contatti[0];
}

// Each change gives its card, which the reader reads as the new number
// and, where asked, the new name (as it reads those values alone).
void Cambia(const std::vector<Cambio> &casi) {
    for (const Cambio &c : casi) {
        SCOPED_TRACE(c.come);
        std::string cognome = c.cognome ? c.cognome : "", nome = c.nome ? c.nome : "", fuori;
        ASSERT_EQ(CambiaNumero(c.carta, c.numero, c.cognome ? &cognome : nullptr, c.nome ? &nome : nullptr, fuori), 1);
        EXPECT_EQ(fuori, c.attesa);
        const CONTATTO letto = UnoSolo(fuori);
        EXPECT_EQ(letto.telefono, c.numero);
        if (!c.cognome) continue;
        const CONTATTO voluto = UnoSolo("BEGIN:VCARD\r\nN:" + cognome + ";" + nome + ";;;\r\nEND:VCARD\r\n");
        EXPECT_EQ(letto.cognome, voluto.cognome);
        EXPECT_EQ(letto.nome, voluto.nome);
    }
}

}  // namespace

// A card's number changed in place: the TEL the reader takes the number from
// (by the phone priority) gets the new value, its group, parameters and line
// end kept; the name only when asked; every other byte as it was.
TEST(CambiaNumero, OnlyTheChosenNumberAndTheNameAskedForChange) {
    const std::string testa = "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Rossi;Mario;;;\r\nFN:Mario Rossi\r\n";
    const std::string coda = "EMAIL;TYPE=INTERNET:mario@example.org\r\nEND:VCARD\r\n";
    const std::string lungo = "item2.TEL;TYPE=WORK;X-SERVIZIO=\"centralino dell'ufficio, via Roma 1\";X-PRIMO=1:";
    Cambia({
        {"parameters kept", testa + "TEL;TYPE=CELL,VOICE:333 1234567\r\n" + coda, "0612", nullptr, nullptr,
         testa + "TEL;TYPE=CELL,VOICE:0612\r\n" + coda},
        {"LF line ends",
         "BEGIN:VCARD\nVERSION:3.0\nN:Rossi;Mario;;;\nTEL;type=cell:333\nNOTE:una nota\nEND:VCARD\n", "0612", nullptr,
         nullptr, "BEGIN:VCARD\nVERSION:3.0\nN:Rossi;Mario;;;\nTEL;type=cell:0612\nNOTE:una nota\nEND:VCARD\n"},
        {"the preferred of two, the other kept",
         testa + "TEL;TYPE=HOME:0611\r\nTEL;TYPE=pref:0622\r\n" + coda, "0633", nullptr, nullptr,
         testa + "TEL;TYPE=HOME:0611\r\nTEL;TYPE=pref:0633\r\n" + coda},
        {"a mobile before a fax", testa + "TEL;TYPE=FAX:0611\r\nTEL;TYPE=CELL:333\r\n" + coda, "0612", nullptr,
         nullptr, testa + "TEL;TYPE=FAX:0611\r\nTEL;TYPE=CELL:0612\r\n" + coda},
        {"a grouped TEL keeps its group",
         testa + "TEL;TYPE=HOME:0611\r\nitem1.TEL;type=pref:+39 02 1234\r\nitem1.X-ABLabel:ufficio\r\n" + coda, "0612",
         nullptr, nullptr,
         testa + "TEL;TYPE=HOME:0611\r\nitem1.TEL;type=pref:0612\r\nitem1.X-ABLabel:ufficio\r\n" + coda},
        {"a folded line unfolded when it fits", testa + "TEL;TYPE=CELL:333 12\r\n 34567\r\n" + coda, "0612", nullptr,
         nullptr, testa + "TEL;TYPE=CELL:0612\r\n" + coda},
        {"refolded at 75 octets when it does not",
         testa + lungo.substr(0, 50) + "\r\n " + lungo.substr(50) + "06 1234\r\n" + coda, "0612345678", nullptr,
         nullptr, testa + (lungo + "0612345678").substr(0, 75) + "\r\n " + (lungo + "0612345678").substr(75) + "\r\n" + coda},
        {"a tel: URI stays one",
         "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Mario Rossi\r\nTEL;VALUE=uri;TYPE=\"cell,voice\":tel:+39-333-1234567;ext=2\r\n"
         "END:VCARD\r\n",
         "0612", nullptr, nullptr,
         "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Mario Rossi\r\nTEL;VALUE=uri;TYPE=\"cell,voice\":tel:0612\r\nEND:VCARD\r\n"},
        {"a card without a number gets one", testa + coda, "0612", nullptr, nullptr,
         testa + "EMAIL;TYPE=INTERNET:mario@example.org\r\nTEL:0612\r\nEND:VCARD\r\n"},
        {"the name where asked", testa + "TEL;TYPE=CELL:333\r\n" + coda, "0612", "DE ROSSI", "MARIO\\, JR",
         "BEGIN:VCARD\r\nVERSION:3.0\r\nN:DE ROSSI;MARIO\\, JR;;;\r\nFN:MARIO\\, JR DE ROSSI\r\nTEL;TYPE=CELL:0612\r\n" +
             coda},
        {"a card of the usual shape, a blank line after it",
         "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Rossi;Mario;;;\r\nEMAIL:m@example.org\r\nTEL:333\r\nEND:VCARD\r\n\r\n",
         "0612", nullptr, nullptr,
         "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Rossi;Mario;;;\r\nEMAIL:m@example.org\r\nTEL:0612\r\nEND:VCARD\r\n\r\n"},
        {"a name the card lacks", "BEGIN:VCARD\nVERSION:3.0\nORG:Ditta\nTEL:333\nEND:VCARD\n", "0612", "ROSSI", "",
         "BEGIN:VCARD\nVERSION:3.0\nORG:Ditta\nTEL:0612\nN:ROSSI;;;;\nFN:ROSSI\nEND:VCARD\n"},
    });
    // Not one card of one contact: nothing to change.
    std::string fuori;
    for (const std::string &carta : {testa + coda + testa + coda, testa + "TEL:333\r\n", std::string()})
        EXPECT_EQ(CambiaNumero(carta, "0612", nullptr, nullptr, fuori), 0) << carta;
}

// The values written are UTF-8 and plain: a property rewritten loses the
// charset and encoding its old value was in, and keeps its other parameters.
TEST(CambiaNumero, TheRewrittenPropertiesLoseTheirCharsetAndEncoding) {
    const std::string testa = "BEGIN:VCARD\r\nVERSION:2.1\r\n", coda = "EMAIL:n@example.org\r\nEND:VCARD\r\n";
    Cambia({
        {"Latin-1", testa + "N;CHARSET=ISO-8859-1:Rossi;Nicol\xF2\r\nFN;CHARSET=ISO-8859-1:Nicol\xF2 Rossi\r\nTEL:333\r\n" + coda,
         "0612", "ROSSI", "NICOLÒ", testa + "N:ROSSI;NICOLÒ;;;\r\nFN:NICOLÒ ROSSI\r\nTEL:0612\r\n" + coda},
        {"quoted-printable UTF-8",
         testa + "N;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:Rossi;Nicol=C3=B2;;;\r\n"
                 "FN;ENCODING=QUOTED-PRINTABLE;CHARSET=UTF-8:Nicol=C3=B2 Rossi\r\nTEL:333\r\n" + coda,
         "0612", "ROSSI", "NICOLÒ", testa + "N:ROSSI;NICOLÒ;;;\r\nFN:NICOLÒ ROSSI\r\nTEL:0612\r\n" + coda},
        {"2.1's bare word, the types kept", testa + "N:Rossi;Mario\r\nTEL;CELL;QUOTED-PRINTABLE:=33=33=33\r\n" + coda,
         "0612", nullptr, nullptr, testa + "N:Rossi;Mario\r\nTEL;CELL:0612\r\n" + coda},
        {"any case, a group and another parameter kept",
         testa + "N:Rossi;Nicolo\r\nitem1.FN;language=it;charset=windows-1252:Nicol\xF2\r\nTEL;encoding=8bit:333\r\n" + coda,
         "0612", "ROSSI", "NICOLÒ", testa + "N:ROSSI;NICOLÒ;;;\r\nitem1.FN;language=it:NICOLÒ ROSSI\r\nTEL:0612\r\n" + coda},
        {"only those parameters, by their whole names",
         testa + "N:Rossi;Mario\r\nTEL;C=1;ENC;CHARSETS=2;;=3;ENCODING=B;charset=utf-8:333\r\n" + coda, "0612", nullptr,
         nullptr, testa + "N:Rossi;Mario\r\nTEL;C=1;ENC;CHARSETS=2;;=3:0612\r\n" + coda},
        {"a quoted parameter is one",
         testa + "N:Rossi;Mario\r\nTEL;X-NOTA=\"a;CHARSET=b:c\";ENCODING=QUOTED-PRINTABLE;TYPE=HOME:=33\r\n" + coda, "0612",
         nullptr, nullptr, testa + "N:Rossi;Mario\r\nTEL;X-NOTA=\"a;CHARSET=b:c\";TYPE=HOME:0612\r\n" + coda},
    });
}

// The change stays inside the card the reader reads the contact from, and
// finds its properties as the reader does: lines folded and soft-broken
// quoted-printable values read whole, the card ended by the END that ends
// it there, a name compared whole, past its group.
TEST(CambiaNumero, OnlyInsideTheCardAsTheReaderReadsItsLines) {
    const std::string v3 = "BEGIN:VCARD\r\nVERSION:3.0\r\n", fine = "END:VCARD\r\n";
    Cambia({
        {"an N before the card", "N:Fuori;;;;\r\n" + v3 + "FN:Mario\r\nTEL:333\r\n" + fine, "0612", "ROSSI", "MARIO",
         "N:Fuori;;;;\r\n" + v3 + "FN:MARIO ROSSI\r\nTEL:0612\r\nN:ROSSI;MARIO;;;\r\n" + fine},
        {"an N and FN after it", v3 + "ORG:Ditta\r\nTEL:333\r\n" + fine + "N:Fuori;;;;\r\nFN:Fuori\r\n", "0612", "ROSSI",
         "MARIO", v3 + "ORG:Ditta\r\nTEL:0612\r\nN:ROSSI;MARIO;;;\r\nFN:MARIO ROSSI\r\n" + fine + "N:Fuori;;;;\r\nFN:Fuori\r\n"},
        {"an END before it", fine + v3 + "N:Rossi;Mario;;;\r\n" + fine, "0612", nullptr, nullptr,
         fine + v3 + "N:Rossi;Mario;;;\r\nTEL:0612\r\n" + fine},
        {"ENDs that end no card", v3 + "N:Rossi;Mario;;;\r\nEND;X-A=1:ALTRO\r\nEND:VCARDARD\r\n" + fine, "0612", nullptr,
         nullptr, v3 + "N:Rossi;Mario;;;\r\nEND;X-A=1:ALTRO\r\nEND:VCARDARD\r\nTEL:0612\r\n" + fine},
        {"an END with a group and a parameter ends it",
         v3 + "N:Rossi;Mario;;;\r\nx.end;X-A=1:vcard\r\nNOTE:fuori\r\n" + fine, "0612", nullptr, nullptr,
         v3 + "N:Rossi;Mario;;;\r\nTEL:0612\r\nx.end;X-A=1:vcard\r\nNOTE:fuori\r\n" + fine},
        {"an N inside a soft-broken note",
         "BEGIN:VCARD\r\nVERSION:2.1\r\nFN:Mario\r\nNOTE;ENCODING=QUOTED-PRINTABLE:una=\r\nN:nota\r\nTEL:333\r\n" + fine,
         "0612", "ROSSI", "MARIO",
         "BEGIN:VCARD\r\nVERSION:2.1\r\nFN:MARIO ROSSI\r\nNOTE;ENCODING=QUOTED-PRINTABLE:una=\r\nN:nota\r\nTEL:0612\r\n"
         "N:ROSSI;MARIO;;;\r\n" + fine},
        {"a TEL inside a soft-broken note is none",
         "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Rossi;Mario\r\nNOTE;QUOTED-PRINTABLE:una=\r\nTEL:333\r\n" + fine, "0612", nullptr,
         nullptr, "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Rossi;Mario\r\nNOTE;QUOTED-PRINTABLE:una=\r\nTEL:333\r\nTEL:0612\r\n" + fine},
        {"an END inside a soft-broken note ends nothing",
         v3 + "N:Rossi;Mario;;;\r\nNOTE;ENCODING=QUOTED-PRINTABLE:una=\r\n" + fine + fine, "0612", nullptr, nullptr,
         v3 + "N:Rossi;Mario;;;\r\nNOTE;ENCODING=QUOTED-PRINTABLE:una=\r\n" + fine + "TEL:0612\r\n" + fine},
        {"a soft-broken number, the line after it kept",
         "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Rossi;Mario\r\nTEL;ENCODING=QUOTED-PRINTABLE:33=\r\n3\r\n" + fine, "0612", nullptr,
         nullptr, "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Rossi;Mario\r\nTEL:0612\r\n" + fine},
        {"a value ending in = that is not quoted-printable",
         v3 + "N:Rossi;Mario;;;\r\nTEL;X-NOTA=QUOTED-PRINTABLE:333=\r\n" + fine, "0612", nullptr, nullptr,
         v3 + "N:Rossi;Mario;;;\r\nTEL;X-NOTA=QUOTED-PRINTABLE:0612\r\n" + fine},
        {"names past their group, never a longer one",
         v3 + "NICKNAME:Mario\r\nX-N:Rossi\r\nitem1.N:Rossi;Mario;;;\r\nFN-X:Mario\r\nTE\r\n L;TYPE=CELL:333\r\n" + fine,
         "0612", "ROSSI", "MARIO",
         v3 + "NICKNAME:Mario\r\nX-N:Rossi\r\nitem1.N:ROSSI;MARIO;;;\r\nFN-X:Mario\r\nTEL;TYPE=CELL:0612\r\nFN:MARIO ROSSI\r\n" +
             fine},
        {"tel: in a 3.0 card's value is part of it", v3 + "N:Rossi;Mario;;;\r\nTEL;TYPE=CELL:tel:+39 333\r\n" + fine,
         "0612", nullptr, nullptr, v3 + "N:Rossi;Mario;;;\r\nTEL;TYPE=CELL:0612\r\n" + fine},
        {"a 4.0 card's tel: URI", "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Mario\r\nTEL:tel:+39333\r\n" + fine, "0612", nullptr,
         nullptr, "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Mario\r\nTEL:tel:0612\r\n" + fine},
    });
}

// A card whose properties the change cannot find as the reader reads them
// is not changed (the sync then lets the server's card win): never a card
// with a second number beside one the reader could not read.
TEST(CambiaNumero, ACardItCannotReadAsTheReaderDoesIsNotChanged) {
    const std::string testa = "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Rossi;Mario;;;\r\n", fine = "END:VCARD\r\n";
    const struct {
        const char *come;
        std::string carta;
    } casi[] = {
        {"a number in an unknown charset", testa + "TEL;CHARSET=X-NESSUNO:333\r\n" + fine},
        {"a number that is not the UTF-8 it says", testa + "TEL;CHARSET=UTF-8:33\xFF\r\n" + fine},
        {"a line after a soft-broken number that would fold onto it",
         testa + "TEL;ENCODING=QUOTED-PRINTABLE:33=\r\n3\r\n X-NOTA\r\n" + fine},
        {"a card without END", testa + "TEL:333\r\n" + testa + "TEL:444\r\n"},
        {"a number whose line begins with a blank once unfolded", testa + "\r\n  x.TEL:333\r\n" + fine},
        {"a number whose line would pass the reader's limit",
         testa + "TEL;X-A=" + std::string(LIMITE_RIGA - 10, 'a') + ":3\r\n" + fine},
    };
    for (const auto &c : casi) {
        std::string fuori;
        EXPECT_EQ(CambiaNumero(c.carta, "0612", nullptr, nullptr, fuori), 0) << c.come << "\n" << fuori;
    }
}

// Only a card holding a name, one number and the lines every card has may
// be deleted with its record: anything more would be lost with it.
TEST(SoloNostri, ANameOneNumberAndTheLinesEveryCardHasNothingMore) {
    const std::string testa = "BEGIN:VCARD\r\nVERSION:3.0\r\nPRODID:-//Altro//IT\r\nUID:u-1\r\nREV:20270101T000000Z\r\n"
                              "N:Rossi;Mario;;;\r\nFN:Mario\r\n  Rossi\r\nTEL;TYPE=CELL:333\r\n",
                      fine = "END:VCARD\r\n";
    const struct {
        const char *come;
        std::string carta;
        int solo;
    } casi[] = {
        {"only ours", testa + fine, 1},
        {"ours in lower case, grouped", "begin:vcard\nversion:3.0\nitem1.n:Rossi;;;;\nitem1.tel:333\nend:vcard\n", 1},
        {"a second number", testa + "TEL;TYPE=HOME:0612\r\n" + fine, 0},
        {"a second number grouped, lower case", testa + "item2.tel:0612\r\n" + fine, 0},
        {"an e-mail", testa + "EMAIL:m@example.org\r\n" + fine, 0},
        {"an address", testa + "ADR;TYPE=HOME:;;Via Roma 1;Roma;;;\r\n" + fine, 0},
        {"a photo", testa + "PHOTO;ENCODING=b;TYPE=JPEG:QUJD\r\n REVG\r\n" + fine, 0},
        {"a note", testa + "NOTE:una nota\r\n" + fine, 0},
        {"another program's property", testa + "X-SKYPE:mario\r\n" + fine, 0},
    };
    for (const auto &c : casi) EXPECT_EQ(SoloNostri(c.carta), c.solo) << c.come;
}

TEST(CampoInVcard, TheFieldAsTheExportWritesItsValue) {
    EXPECT_EQ(CampoInVcard("DE\xFFROSSI\xFF\xFF"), "DE ROSSI");
    EXPECT_EQ(CampoInVcard("A,B;C\\D"), "A\\,B\\;C\\\\D");
    EXPECT_EQ(CampoInVcard("NICCOL\x95"), "NICCOLÒ");
    EXPECT_EQ(CampoInVcard(""), "");
}

TEST(UidScheda, TheCardsUidAsItsTextGivesIt) {
    const struct {
        const char *caso, *vcard, *uid;
    } casi[] = {
        {"plain", "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:abc-1\r\nN:A;;;;\r\nEND:VCARD\r\n", "abc-1"},
        {"folded", "BEGIN:VCARD\r\nUID:abc\r\n -1\r\n\tx\r\nEND:VCARD\r\n", "abc-1x"},
        {"bare line ends, last line", "BEGIN:VCARD\nN:A\nUID:z:y", "z:y"},
        {"lower case, a group, a parameter", "BEGIN:VCARD\r\nitem1.uid;VALUE=TEXT:u\\;v\r\nEND:VCARD\r\n", "u\\;v"},
        {"none", "BEGIN:VCARD\r\nN:UID:no\r\nX-UID:no\r\nEND:VCARD\r\n", ""},
    };
    for (const auto &c : casi) EXPECT_EQ(UidScheda(c.vcard), c.uid) << c.caso;
}
