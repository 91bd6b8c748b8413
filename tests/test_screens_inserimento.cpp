/*
 * Scripted keys drive Inserimento() from an archive of known records, and the checks then read the
 * file's bytes and the screens. The archive and the key queue must be set before the call, since
 * the form takes its input from that queue until it returns. Where screens are recorded, screen n
 * is what stood while key n, counted from 0, was awaited, so positions in the key script double as
 * screen indices.
 */
#include "schermi.h"

using DataEntry = Schermi;

// A macro, not a constant, so that it joins the neighbouring string literals at compile time.
#define ESCAPE "\x1b"

namespace {

const std::string MSG_ESC = " [ Esc ] Torna al men\x97";
// One byte per screen cell, so size() also serves as the width to read back.
const std::string DOMANDA = " Memorizzo ? [S]i [N]o [I]ndietro [T]orna al men\x97";

}  // namespace

TEST_F(DataEntry, StoresDiscardsGoesBackAndLeaves) {
    const uint64_t MOLTO = 1ull << 40;
    struct Caso {
        const char *nome;
        std::vector<Rec> prima;
        std::string tasti;
        std::vector<Rec> dopo;
        // Rows that stop at dopo get this ceiling and ample free space; the last two rows lower
        // one of them to force a refusal.
        int32_t tetto = 35087719;
        uint64_t libero = MOLTO;
    };
    const Rec BIANCHI{"bianchi", "anna", "0611"}, VERDI{"verdi", "", ""};
    // Going back appends to the kept text: "ros" then "si" gives ROSSI, "1" then "2" gives 12. Esc
    // answered with N restarts at the surname, so that row needs one Enter before "rio" completes
    // "ma". With a ceiling of 3 the second record is stored and the third refused; after a refusal
    // a lone Esc ends the form, with no S to confirm.
    const Caso casi[] = {
        {"store; the question ignores Esc and other keys", {},
         "rossi\rmario\r12345\r" ESCAPE "x\rS" ESCAPE "S", {{"ROSSI", "MARIO", "12345"}}},
        {"discard", {BIANCHI}, "rossi\r\r\rn" ESCAPE "S", {BIANCHI}},
        {"back keeps the fields and edits after them", {},
         "ros\rma\r1\ri" "si\rrio\r2\rs" ESCAPE "s", {{"ROSSI", "MARIO", "12"}}},
        {"to the menu stores nothing", {BIANCHI}, "rossi\rmario\r1\rT", {BIANCHI}},
        {"to the menu, lower case", {}, "rossi\r\r\rt", {}},
        {"Esc in the first name, no, then go on", {},
         "rossi\rma" ESCAPE "N" "\rrio\r9\rS" ESCAPE "S", {{"ROSSI", "MARIO", "9"}}},
        {"Esc then yes stores nothing", {BIANCHI}, "rossi\r" ESCAPE "S", {BIANCHI}},
        {"Esc then n, then yes", {}, "ab" ESCAPE "n" ESCAPE "s", {}},
        {"an all-empty form asks nothing", {}, "\r\r\r" ESCAPE "S", {}},
        {"a field of spaces counts", {}, "  \r\r\rS" ESCAPE "S", {{"  ", "", ""}}},
        {"only a phone number sorts first", {BIANCHI}, "\r\r555\rS" ESCAPE "S", {{"", "", "555"}, BIANCHI}},
        {"several records in a row, sorted", {},
         "verdi\r\r\rSbianchi\ranna\r0611\rSrossi\r\r\rS" ESCAPE "S", {BIANCHI, {"ROSSI", "", ""}, VERDI}},
        {"the archive becomes full at S", {BIANCHI}, "rossi\r\r\rSverdi\r\r\rS" ESCAPE,
         {BIANCHI, {"ROSSI", "", ""}}, 3},
        {"the disk is full at S", {BIANCHI}, "rossi\r\r\rS" ESCAPE, {BIANCHI}, 35087719, 2 * 57 + 62},
    };
    for (const Caso &c : casi) {
        SCOPED_TRACE(c.nome);
        Archivio(c.prima);
        // Set on every pass, or the ceiling of 3 would carry over into the disk-full row.
        MAXBLOCCHI = c.tetto;
        SeamSpazioLibero(c.libero);
        SeamTesto(c.tasti);
        Inserimento();
        EXPECT_EQ(SeamTastiInCoda(), 0u);   // it ended on the last key, not before
        EXPECT_EQ(FLAG, 0);
        // Comparing the whole file also catches a wrong order or a leftover record.
        EXPECT_EQ(Dat(), Disco(c.dopo));
    }
}

TEST_F(DataEntry, FormMessagesAndRedLetters) {
    Archivio({});
    SeamRegistra(true);
    SeamTesto("rossi\rmario\r123\rT");
    Inserimento();
    // before the first key: frame, empty form, Esc message
    EXPECT_TRUE(Titolo(0, "Inserimento Dati"));
    EXPECT_NE(SeamSchermataRiga(0, 23).find(
                  "Usa la tastiera per inserire i dati e [INVIO] per passare al successivo."),
              std::string::npos);
    EXPECT_EQ(SW(0, 3, 17, 22), MSG_ESC);
    EXPECT_EQ(Modulo(0, 3, 20), Campo("", 20));
    EXPECT_EQ(Modulo(0, 7, 10), Campo("", 10));
    // the echo runs in the fields, then the question stands in the message row
    EXPECT_EQ(Modulo(5, 3, 20), Campo("rossi", 20));
    EXPECT_EQ(ModuloOra(3, 20), Campo("rossi", 20));
    EXPECT_EQ(ModuloOra(5, 20), Campo("mario", 20));
    EXPECT_EQ(ModuloOra(7, 10), Campo("123", 10));
    EXPECT_EQ(TW(3, 17, static_cast<int>(DOMANDA.size())), DOMANDA);
    for (int x = 3; x < 3 + static_cast<int>(DOMANDA.size()); ++x) {
        // The letters in brackets: S is at index 14 of the text, which starts in column 3, hence
        // 17.
        bool rosso = x == 17 || x == 22 || x == 27 || x == 38;
        EXPECT_EQ(W(x, 17).attr, rosso ? ROSSO_CIANO : GIALLO_CIANO) << x;
    }
    EXPECT_EQ(Dat(), "");

    // after Esc and a yes the form with its Esc message is still there under the dialog
    SeamTesto(ESCAPE "S");
    Inserimento();
    EXPECT_EQ(TW(3, 17, static_cast<int>(MSG_ESC.size())), MSG_ESC);
    // "Esc" fills indices 3 to 5 of the message; columns 5 and 9 are the blanks beside it and must
    // stay yellow.
    for (int x = 6; x <= 8; ++x) EXPECT_EQ(W(x, 17).attr, ROSSO_CIANO);
    EXPECT_EQ(W(5, 17).attr, GIALLO_CIANO);
    EXPECT_EQ(W(9, 17).attr, GIALLO_CIANO);
}

TEST_F(DataEntry, RedrawsKeepWhatWasTyped) {
    Archivio({});
    SeamRegistra(true);
    // key waits:  0-5       6    7-9    10   11   12-13 14  15   16-18    19
    SeamTesto("rossi\r" "\r" "12\r" "I" "\r" "ma" ESCAPE "N" "\r\r\r" "T");
    Inserimento();
    // Fatal on a mismatch, because the indices below mean nothing if the number of key reads
    // differs.
    ASSERT_EQ(SeamSchermate(), 20u);
    // back (I): the form comes again with the typed fields and the Esc message
    EXPECT_EQ(Modulo(11, 3, 20), Campo("ROSSI", 20));
    EXPECT_EQ(Modulo(11, 5, 20), Campo("", 20));
    EXPECT_EQ(Modulo(11, 7, 10), Campo("12", 10));
    EXPECT_EQ(SW(11, 3, 17, 22), MSG_ESC);
    // Esc in the first name: the return question in the narrow dialog
    EXPECT_EQ(Dialogo(15, 33), " Vuoi tornare al men\x97 ? [S]i [N]o");
    // no: surname, the partial first name and the earlier phone are back, the box is gone
    EXPECT_EQ(Modulo(16, 3, 20), Campo("ROSSI", 20));
    // "ma" had not been confirmed with Enter when Esc came, yet it survives, redrawn in capitals.
    EXPECT_EQ(Modulo(16, 5, 20), Campo("MA", 20));
    EXPECT_EQ(Modulo(16, 7, 10), Campo("12", 10));
    EXPECT_EQ(Dialogo(16, 33).find("Vuoi"), std::string::npos);
    EXPECT_EQ(Dat(), "");
}

TEST_F(DataEntry, EmptyFormComesBackWithoutTheQuestion) {
    Archivio({});
    SeamRegistra(true);
    SeamTesto("\r\r\r" ESCAPE "S");
    Inserimento();
    ASSERT_EQ(SeamSchermate(), 5u);
    EXPECT_EQ(SW(3, 3, 17, 22), MSG_ESC);
    // Read at the question's full width, as it is longer than the Esc message.
    EXPECT_EQ(SW(3, 3, 17, static_cast<int>(DOMANDA.size())).find("Memorizzo"), std::string::npos);
}

TEST_F(DataEntry, FailedWriteSaysSoAndKeepsTheForm) {
    const Rec BIANCHI{"bianchi", "anna", "0611"}, VERDI{"verdi", "", ""};
    // The new record lands last, first or in the middle, so a failure is tried at each position.
    struct Caso {
        const char *nome;
        Rec tipo;       // as typed
        std::vector<Rec> dopo;
    } casi[] = {{"append", {"zeta", "", ""}, {BIANCHI, VERDI, {"ZETA", "", ""}}},
                {"rebuild", {"aaa", "", ""}, {{"AAA", "", ""}, BIANCHI, VERDI}},
                {"middle", {"mario", "", ""}, {BIANCHI, {"MARIO", "", ""}, VERDI}},
                // the blank fields stay as typed, not as the sorting compares them
                {"only a phone number", {"", "", "555"}, {{"", "", "555"}, BIANCHI, VERDI}},
                {"a surname of spaces", {"  ", "", ""}, {{"  ", "", ""}, BIANCHI, VERDI}},
                {"an equal surname, no first name", {"bianchi", "", "1"}, {{"BIANCHI", "", "1"}, BIANCHI, VERDI}}};
    for (const Caso &c : casi) {
        SCOPED_TRACE(c.nome);
        Archivio({BIANCHI, VERDI});
        // Serves both as the size limit for the failing run and as the content expected after it.
        const std::string prima = Dat();
        const std::string tasti = c.tipo.cognome + "\r" + c.tipo.nome + "\r" + c.tipo.tel + "\rS";
        SeamRegistra(true);
        // Esc closes the error notice, three Enters pass the kept fields, and T leaves without
        // storing.
        SeamTesto(tasti + ESCAPE "\r\r\rT");
        {
            // The inner braces end the limit before the second attempt, which has to succeed.
            LimiteFile limite(prima.size());
            Inserimento();
        }
        EXPECT_EQ(SeamTastiInCoda(), 0u);
        EXPECT_EQ(Dat(), prima);
        EXPECT_FALSE(Esiste(NOME_TMP));
        // For "zeta" the script has 8 keys, so S is key 7, the notice is screen 8 and the redrawn
        // form screen 9.
        size_t s = tasti.size() - 1;      // the wait for S; then the notice
        EXPECT_EQ(Dialogo(s + 1, 34), " Errore di scrittura ! [Esc] Torna");
        EXPECT_EQ(Modulo(s + 2, 3, 20), Campo(Memorizzato(c.tipo.cognome), 20));
        EXPECT_EQ(Modulo(s + 2, 5, 20), Campo(Memorizzato(c.tipo.nome), 20));
        EXPECT_EQ(Modulo(s + 2, 7, 10), Campo(Memorizzato(c.tipo.tel), 10));
        EXPECT_EQ(SW(s + 2, 3, 17, 22), MSG_ESC);
        // the file stays usable: the same record goes in once the disk takes it
        SeamTesto(tasti + ESCAPE "S");
        Inserimento();
        EXPECT_EQ(Dat(), Disco(c.dopo));
    }
}
