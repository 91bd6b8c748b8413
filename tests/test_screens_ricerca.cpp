/*
 * Runs the search screen from scripted keys against a small archive and checks the screens
 * recorded on the way, the beeps and the data file left behind. A screen is recorded at each wait
 * for a key, so screen k is what was shown when key k, counted from 0, was asked for, and the
 * number of screens equals the number of keys used. A script must therefore also contain the keys
 * that leave the screen: T from a result, or Esc and S from the form.
 */
#include "schermi.h"

using SearchScreen = Schermi;

// Kept as a literal of its own because a \x escape takes in all the hex digits that follow it:
// written in one string, "\x1b" before "ab" would become a single, different escape.
#define ESCAPE "\x1b"

namespace {

// The archive of these tests, in file order (records 1 to 7).
const std::vector<Rec> RUBRICA = {
    {"", "zoe", "0600"},        {"bianchi", "anna", "0611"}, {"rossi", "luca", "0622"},
    {"rossi", "mario", "0633"}, {"rossini", "pia", "0644"},  {"verdi", "", "0666"},
    {"verdi", "anna", "0655"},
};

const std::string MSG_ESC = " [ Esc ] Torna al men\x97";

// Scripted keys: the typed text, then the extended or special keys given.
void Tasti(const std::string &testo, std::initializer_list<int> poi = {}) {
    SeamTesto(testo);
    SeamTasti(poi);
}

}  // namespace

TEST_F(SearchScreen, FindsByTheFirstFieldTyped) {
    struct Caso {
        const char *nome, *tasti;
        int trovato;    // record shown, 0 for none
    };
    // Enter on an empty field moves on to the next, while a field holding just spaces counts as
    // filled and finds a blank one. Text matches from the start of the field, and the first hit in
    // file order wins: "anna" gives record 2, not 7.
    const Caso casi[] = {
        {"surname", "ross\r", 3},
        {"whole surname", "rossini\r", 5},
        {"longer than any surname", "bianchiz\r", 0},
        {"first name", "\ranna\r", 2},
        {"telephone", "\r\r0655\r", 7},
        {"surname of spaces", " \r", 1},
        {"first name of spaces", "\r  \r", 6},
        {"no match", "zzz\r", 0},
    };
    for (const Caso &c : casi) {
        SCOPED_TRACE(c.nome);
        Scena(RUBRICA);
        Tasti(c.tasti, {'T'});
        Ricerca();
        // only the fields up to the first one filled were asked, then one key
        size_t attesa = strlen(c.tasti);
        // For "rossini\r" that is 8 keys of text and the final T, so 9 waits, with the result on
        // screen 8.
        ASSERT_EQ(SeamSchermate(), attesa + 1);
        if (c.trovato)
            EXPECT_TRUE(Mostra(attesa, RUBRICA[static_cast<size_t>(c.trovato - 1)]));
        else
            EXPECT_TRUE(MostraVuoto(attesa));
        EXPECT_EQ(SeamCampanelli(), 0);
        EXPECT_EQ(Dat(), Disco(RUBRICA));
    }
}

TEST_F(SearchScreen, LayoutAndLegend) {
    Archivio(RUBRICA);
    SeamRegistra(true);
    Tasti("ross\r", {'T'});
    Ricerca();
    EXPECT_TRUE(Titolo(0, "Ricerca/Cancella Dati"));
    EXPECT_NE(SeamSchermataRiga(0, 23).find("Usa [INVIO] per posizionarti e la tastiera per iniziare la ricerca."),
              std::string::npos);
    EXPECT_EQ(SW(0, 3, 17, 22), MSG_ESC);
    EXPECT_TRUE(MostraVuoto(0));
    const std::string legenda = " [\x11 RECORD \x10] [R]icerca [C]ancella [S]tampa [T]orna al men\x97";
    EXPECT_EQ(TW(3, 17, static_cast<int>(legenda.size())), legenda);
    for (int x = 4; x < 3 + static_cast<int>(legenda.size()); ++x) {
        // The legend starts at column 3 with a blank, which puts the arrows and RECORD at 5 to 14
        // and the letters R, C, S and T at 18, 28, 39 and 48. Rewording it moves these columns.
        bool rosso = (x >= 5 && x <= 14) || x == 18 || x == 28 || x == 39 || x == 48;
        EXPECT_EQ(W(x, 17).attr, rosso ? ROSSO_CIANO : GIALLO_CIANO) << x;
    }
    EXPECT_EQ(TW(65, 17, 11), std::string(11, ' '));
}

TEST_F(SearchScreen, StepsThroughMatchesInFileOrderAndBeepsAtBothEnds) {
    const int D = tasti::DESTRA, S = tasti::SINISTRA;
    Archivio(RUBRICA);
    SeamRegistra(true);
    Tasti("ross\r", {D, D, D, S, S, S, D, 'T'});
    Ricerca();
    // Record numbers on display at waits 5 to 12. The third Right finds nothing after 5 and the
    // third Left nothing before 3, so those two numbers appear twice, once for each beep.
    const int mostrati[] = {3, 4, 5, 5, 4, 3, 3, 4};
    ASSERT_EQ(SeamSchermate(), 5u + 8u);
    for (size_t i = 0; i < 8; ++i) EXPECT_TRUE(Mostra(5 + i, RUBRICA[static_cast<size_t>(mostrati[i] - 1)]));
    for (int r = 1; r <= 25; ++r) {
        EXPECT_EQ(SeamSchermataRiga(8, r), SeamSchermataRiga(7, r));    // the beep at the last match
        EXPECT_EQ(SeamSchermataRiga(11, r), SeamSchermataRiga(10, r));  // and at the first
    }
    EXPECT_EQ(SeamCampanelli(), 2);
    // Record 4 is on display at the end, so the next surname read from the file is that of record
    // 5.
    EXPECT_EQ(Prossimo(), "ROSSINI");   // the file is left on the match shown
}

TEST_F(SearchScreen, ArrowsKeyLettersAndNewSearches) {
    const int D = tasti::DESTRA, S = tasti::SINISTRA;
    struct Caso {
        const char *nome;
        std::string testo;
        std::vector<int> tasti;     // after the text; the last one leaves
        int beep;
        size_t attese;
        std::vector<Rec> dopo;
    };
    // senzaN is the archive without record N, counted from 1, hence the offset of N - 1.
    std::vector<Rec> senza1 = RUBRICA, senza3 = RUBRICA, senza4 = RUBRICA, senza5 = RUBRICA;
    senza1.erase(senza1.begin());
    senza3.erase(senza3.begin() + 2);
    senza4.erase(senza4.begin() + 3);
    senza5.erase(senza5.begin() + 4);
    const Caso casi[] = {
        {"no match: arrows beep, C is ignored", "zzz\r", {S, D, 'C', 'S', 's', tasti::ESC, 'T'}, 2, 11, RUBRICA},
        {"R asks a new text", "ross\r", {'R', '\r', 'a', 'n', 'n', 'a', '\r', 't'}, 0, 13, RUBRICA},
        {"C then N: nothing goes, a new text is asked", "ross\r", {'C', 'N', 27, 'S'}, 0, 9, RUBRICA},
        {"C then S after stepping: the match on display goes", "ross\r", {D, 'C', 'S', 27, 's'}, 0, 10, senza4},
        {"Left at a first match on record 1 keeps it, C then S deletes it", " \r", {S, 'C', 'S', 27, 'S'}, 1, 7,
         senza1},
        // a step that finds nothing puts the file back on the match on display
        {"Left at the first match, then C and S delete it", "ross\r", {S, 'C', 'S', 27, 'S'}, 1, 10, senza3},
        {"Right at the last match, then C and S delete it", "ross\r", {D, D, D, 'C', 'S', 27, 'S'}, 1, 12, senza5},
    };
    // After a deletion, or a refused one, the form is back, so those cases leave with 27 (Esc) and
    // S instead of T. The count in attese is text plus keys: "ross\r" with five more makes 10.
    for (const Caso &c : casi) {
        SCOPED_TRACE(c.nome);
        Scena(RUBRICA);
        SeamTesto(c.testo);
        for (int k : c.tasti) SeamTasto(k);
        Ricerca();
        EXPECT_EQ(SeamSchermate(), c.attese);
        EXPECT_EQ(SeamTastiInCoda(), 0u);
        EXPECT_EQ(SeamCampanelli(), c.beep);
        EXPECT_EQ(Dat(), Disco(c.dopo));
        EXPECT_EQ(FLAG, 0);
    }
}

TEST_F(SearchScreen, DeleteThenANewSearchFromTheStart) {
    Archivio(RUBRICA);
    SeamRegistra(true);
    // waits 0-4 text | 5 ROSSI LUCA | 6 question | 7-11 new text | 12 ROSSI MARIO | 13 ROSSINI
    Tasti("ross\rCSross\r", {tasti::DESTRA, 'T'});
    Ricerca();
    ASSERT_EQ(SeamSchermate(), 14u);
    EXPECT_EQ(Dialogo(6, 34), " Lo cancello veramente ? [S]i [N]o");
    EXPECT_TRUE(Titolo(7, "Ricerca/Cancella Dati"));
    EXPECT_TRUE(MostraVuoto(7));
    EXPECT_EQ(SW(7, 3, 17, 22), MSG_ESC);
    // With record 3 gone the same text now stops at the old record 4; RUBRICA still has the old
    // numbering, so its index 3 is the right one here.
    EXPECT_TRUE(Mostra(12, RUBRICA[3]));
    EXPECT_TRUE(Mostra(13, RUBRICA[4]));
    std::vector<Rec> resto = RUBRICA;
    resto.erase(resto.begin() + 2);
    EXPECT_EQ(Dat(), Disco(resto));
}

TEST_F(SearchScreen, DeletingTheLastRecordThenSearchingEndsTheScreen) {
    Archivio(Numerati(1));
    SeamRegistra(true);
    // waits 0-3 text | 4 the record | 5 question | 6-7 new text | 8 warning
    Tasti("cog\rCsx\r", {tasti::ESC});
    Ricerca();
    ASSERT_EQ(SeamSchermate(), 9u);
    EXPECT_TRUE(Mostra(4, Numerato(1)));
    // The form is still offered on an archive that has just become empty; the warning comes when
    // the search is started, and its Esc ends the screen without the usual question.
    EXPECT_EQ(Dialogo(8, 33), " L'archivio é vuoto ! [Esc] Torna"_k);
    EXPECT_EQ(Dat(), "");
    EXPECT_EQ(SeamTastiInCoda(), 0u);
}

TEST_F(SearchScreen, EscInAnyFieldThenNoOrYesAndAnEmptyForm) {
    Archivio(RUBRICA);
    SeamRegistra(true);
    // waits 0 Esc | 1 no | 2-4 ab Esc | 5 no | 6-7 Enter Esc | 8 no | 9-11 all empty | 12-13 Enter Enter
    //       14 Esc | 15 yes
    Tasti(ESCAPE "N" "ab" ESCAPE "n" "\r" ESCAPE "N" "\r\r\r" "\r\r" ESCAPE "S");
    Ricerca();
    ASSERT_EQ(SeamSchermate(), 16u);
    for (size_t k : {1u, 5u, 8u, 15u}) EXPECT_EQ(Dialogo(k, 33), " Vuoi tornare al men\x97 ? [S]i [N]o") << k;
    // Answering no drops what was typed, here "ab", and starts again from the surname. Three
    // Enters on empty fields start no search either: wait 12 is a new form.
    for (size_t k : {2u, 6u, 9u, 12u}) {
        EXPECT_TRUE(MostraVuoto(k));          // a new, empty search form each time
        EXPECT_EQ(SW(k, 3, 17, 22), MSG_ESC);
        EXPECT_EQ(Dialogo(k, 33).find("Vuoi"), std::string::npos);
    }
    EXPECT_EQ(FLAG, 0);
    EXPECT_EQ(SeamTastiInCoda(), 0u);
    EXPECT_EQ(Dat(), Disco(RUBRICA));
}

TEST_F(SearchScreen, FailedDeletionSaysSoAndAsksANewText) {
    Archivio(RUBRICA);
    const std::string prima = Dat();
    SeamRegistra(true);
    // waits 0-4 text | 5 match | 6 question | 7 notice | 8-12 new text | 13 the same match
    Tasti("ross\rCS" ESCAPE "ross\rT");
    {
        // The limit lives for this block alone, so it is gone before the checks below read the
        // data file.
        LimiteFile limite(57);
        Ricerca();
    }
    ASSERT_EQ(SeamSchermate(), 14u);
    EXPECT_EQ(Dialogo(7, 34), " Errore di scrittura ! [Esc] Torna");
    // The notice stands under a shorter title than the form; the full one must be back at the next
    // wait.
    EXPECT_TRUE(Titolo(7, "Ricerca Dati"));
    EXPECT_TRUE(Titolo(8, "Ricerca/Cancella Dati"));
    EXPECT_TRUE(MostraVuoto(8));
    EXPECT_TRUE(Mostra(13, RUBRICA[2]));
    EXPECT_EQ(Dat(), prima);
    // A deletion that fails must not leave its temporary file behind, besides keeping the data
    // file byte for byte.
    EXPECT_FALSE(Esiste(NOME_TMP));
}
